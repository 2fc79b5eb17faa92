/*
 * Keeps the OpenGL entry points as a table of function pointers, so that code calls them through a
 * struct instead of linking to them. One macro lists the functions, and both the struct here and
 * the lookup in EglContext::open expand it, which keeps the members and the names looked up in
 * step. The lookup fills the table once its context is current, and CurrentGl then hands out its
 * address. The listed functions are required, and opening fails when one is missing; the three
 * members written out by hand are optional and have to be tested for null before use.
 */
#pragma once

// The OpenGL 3.3 core functions the GPU test calls, resolved from the
// context that draws (EGL's getProcAddress), so that nothing needs a window
// system's OpenGL.
#include <GL/glcorearb.h>

namespace platform {

// Each entry gives a function's name twice, because the preprocessor cannot change case: the first
// spelling makes the member and the string to look up, the second the pointer type from
// glcorearb.h. F(BindBuffer, BINDBUFFER) becomes the member glBindBuffer of type
// PFNGLBINDBUFFERPROC, found under "glBindBuffer". A wrong second spelling does not compile, as no
// such type exists. Adding an entry makes that function a requirement for opening the context, so
// one that a 3.3 context may lack belongs with the optional members instead. Every line but the
// last needs its closing backslash.
#define QUORREL_GL_FUNCTIONS(F)                                                                    \
    F(ActiveTexture, ACTIVETEXTURE)                                                                \
    F(AttachShader, ATTACHSHADER)                                                                  \
    F(BeginQuery, BEGINQUERY)                                                                      \
    F(BindBuffer, BINDBUFFER)                                                                      \
    F(BindFramebuffer, BINDFRAMEBUFFER)                                                            \
    F(BindRenderbuffer, BINDRENDERBUFFER)                                                          \
    F(BindTexture, BINDTEXTURE)                                                                    \
    F(BindVertexArray, BINDVERTEXARRAY)                                                            \
    F(BlitFramebuffer, BLITFRAMEBUFFER)                                                            \
    F(BufferData, BUFFERDATA)                                                                      \
    F(CheckFramebufferStatus, CHECKFRAMEBUFFERSTATUS)                                              \
    F(ClientWaitSync, CLIENTWAITSYNC)                                                              \
    F(ColorMask, COLORMASK)                                                                        \
    F(CompileShader, COMPILESHADER)                                                                \
    F(CreateProgram, CREATEPROGRAM)                                                                \
    F(CreateShader, CREATESHADER)                                                                  \
    F(DeleteBuffers, DELETEBUFFERS)                                                                \
    F(DeleteFramebuffers, DELETEFRAMEBUFFERS)                                                      \
    F(DeleteProgram, DELETEPROGRAM)                                                                \
    F(DeleteQueries, DELETEQUERIES)                                                                \
    F(DeleteRenderbuffers, DELETERENDERBUFFERS)                                                    \
    F(DeleteShader, DELETESHADER)                                                                  \
    F(DeleteSync, DELETESYNC)                                                                      \
    F(DeleteTextures, DELETETEXTURES)                                                              \
    F(DeleteVertexArrays, DELETEVERTEXARRAYS)                                                      \
    F(Disable, DISABLE)                                                                            \
    F(DrawArrays, DRAWARRAYS)                                                                      \
    F(EndQuery, ENDQUERY)                                                                          \
    F(FenceSync, FENCESYNC)                                                                        \
    F(Finish, FINISH)                                                                              \
    F(Flush, FLUSH)                                                                                \
    F(FramebufferRenderbuffer, FRAMEBUFFERRENDERBUFFER)                                            \
    F(FramebufferTexture2D, FRAMEBUFFERTEXTURE2D)                                                  \
    F(GenBuffers, GENBUFFERS)                                                                      \
    F(GenFramebuffers, GENFRAMEBUFFERS)                                                            \
    F(GenQueries, GENQUERIES)                                                                      \
    F(GenRenderbuffers, GENRENDERBUFFERS)                                                          \
    F(GenTextures, GENTEXTURES)                                                                    \
    F(GenVertexArrays, GENVERTEXARRAYS)                                                            \
    F(GetError, GETERROR)                                                                          \
    F(GetIntegerv, GETINTEGERV)                                                                    \
    F(GetProgramInfoLog, GETPROGRAMINFOLOG)                                                        \
    F(GetProgramiv, GETPROGRAMIV)                                                                  \
    F(GetQueryObjectuiv, GETQUERYOBJECTUIV)                                                        \
    F(GetShaderInfoLog, GETSHADERINFOLOG)                                                          \
    F(GetShaderiv, GETSHADERIV)                                                                    \
    F(GetString, GETSTRING)                                                                        \
    F(GetStringi, GETSTRINGI)                                                                      \
    F(GetUniformLocation, GETUNIFORMLOCATION)                                                      \
    F(LinkProgram, LINKPROGRAM)                                                                    \
    F(MapBufferRange, MAPBUFFERRANGE)                                                              \
    F(PixelStorei, PIXELSTOREI)                                                                    \
    F(ReadBuffer, READBUFFER)                                                                      \
    F(ReadPixels, READPIXELS)                                                                      \
    F(RenderbufferStorage, RENDERBUFFERSTORAGE)                                                    \
    F(ShaderSource, SHADERSOURCE)                                                                  \
    F(TexImage2D, TEXIMAGE2D)                                                                      \
    F(TexParameteri, TEXPARAMETERI)                                                                \
    F(TexSubImage2D, TEXSUBIMAGE2D)                                                                \
    F(Uniform1i, UNIFORM1I)                                                                        \
    F(Uniform1ui, UNIFORM1UI)                                                                      \
    F(Uniform2iv, UNIFORM2IV)                                                                      \
    F(UnmapBuffer, UNMAPBUFFER)                                                                    \
    F(UseProgram, USEPROGRAM)                                                                      \
    F(Viewport, VIEWPORT)

// The pointers start null and mean something only once EglContext::open has filled them. They
// belong to the context they were resolved for, and a call through them acts on whatever context
// is current on the calling thread, so that context has to be made current first. The table lives
// inside its EglContext; a pointer to it must not be kept after the window is closed.
struct GlFunctions {
// Pastes the two spellings into one member declaration with its null initialiser. The semicolon is
// part of the macro because the list puts nothing between its entries. It is undefined again right
// after its one use, so the helper name does not reach the files that include this header.
#define QUORREL_GL_MEMBER(name, upper) PFNGL##upper##PROC gl##name = nullptr;
    // Expands to one pointer member for each entry of the list, in the list's order.
    QUORREL_GL_FUNCTIONS(QUORREL_GL_MEMBER)
#undef QUORREL_GL_MEMBER
    // The driver's answer to whether the context was reset; null when the
    // context did not ask to be told (no robustness here).
    GLenum (*glGetGraphicsResetStatus)() = nullptr;
    // Immutable storage and texture views (GL_ARB_texture_storage and
    // GL_ARB_texture_view, core in 4.3); null when the context has not both.
    PFNGLTEXSTORAGE2DPROC glTexStorage2D = nullptr;
    // Set together with glTexStorage2D or not at all: EglContext::open clears both when either
    // cannot be resolved, so testing one of them for null answers for the pair. Both are looked up
    // only when the context names the two extensions, even if its version is 4.3 or later.
    PFNGLTEXTUREVIEWPROC glTextureView = nullptr;
};

// The functions of the context the GPU test made current (GlWindow); null
// when none is.
const GlFunctions* CurrentGl();

} // namespace platform
