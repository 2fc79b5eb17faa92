/*
 * Draws frames whose pixel values follow from place and seed into offscreen RGBA8 targets, then
 * has them checked on the card or read back to the CPU. Draw fills the target picked by Use;
 * BeginCheck counts its wrong pixels with an occlusion query, and CheckResult collects the count.
 * StartReadback copies the target into a pixel-pack buffer, which MapReadback later hands out.
 * Both routes end in a fence, and waitFence turns a reset, a stop request or a passed deadline
 * into an exception. The context current at construction must be current for the later calls too,
 * as the GL objects belong to it.
 */
#include "gpu/Renderer.h"

#include "run/RunningClock.h"

#include "gpu/PixelHash.h"
#include "platform/Error.h"

#include "platform/GlFunctions.h"

#include <QElapsedTimer>
#include <algorithm>
#include <iterator>

#ifndef GL_SAMPLES_PASSED
// Some GL headers lack these names; the values are those of the OpenGL registry.
#define GL_SAMPLES_PASSED 0x8914
#endif
#ifndef GL_GUILTY_CONTEXT_RESET
#define GL_GUILTY_CONTEXT_RESET 0x8253
#define GL_INNOCENT_CONTEXT_RESET 0x8254
#define GL_UNKNOWN_CONTEXT_RESET 0x8255
#endif

namespace gpu {

// One read-back buffer. A set fence means a copy was started and not yet waited for; mapped means
// the CPU holds a pointer into the buffer, which ends with the unmapping.
struct Renderer::Slot {
    GLuint buffer = 0;
    GLsync fence = nullptr;
    bool mapped = false;
};

// One texture to draw into, with what its check needs. There is a single query and a single fence,
// so a target has at most one check in flight.
struct Renderer::Target {
    GLuint framebuffer = 0, texture = 0;
    GLuint words = 0; // a view of the texture as one 32-bit word per pixel, or 0
    GLuint query = 0;
    GLsync fence = nullptr; // set while its check is in flight
};

namespace {

// Reports a missing ability or a failed call of OpenGL. A card that resets or stops answering is
// reported as a CardFault instead, so that callers can tell the two apart.
[[noreturn]] void fail(const QString& what) {
    throw platform::Error(platform::err::GraphicsUnavailable,
                          QStringLiteral("OpenGL rendering is not available: %1").arg(what));
}

// Short enough that a stop request is seen at once, long enough that a
// normal wait costs no extra calls.
constexpr GLuint64 kWaitSliceNs = 50'000'000;

} // namespace

// Compiles and links a program of two shaders; 0 with the log in `log`.
GLuint Renderer::link(const char* vertex, const char* fragment, QString* log) {
    // Returns 0 on failure, with the shader already deleted and the log filled in; on success the
    // log is left untouched.
    const auto compile = [&](GLenum type, const char* source) -> GLuint {
        const GLuint shader = gl_->glCreateShader(type);
        gl_->glShaderSource(shader, 1, &source, nullptr);
        gl_->glCompileShader(shader);
        GLint ok = GL_FALSE;
        gl_->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok)
            return shader;
        // Zeroed, so the text is terminated even if the driver writes nothing. A longer log is cut
        // to fit.
        char text[2048] = {};
        gl_->glGetShaderInfoLog(shader, sizeof text - 1, nullptr, text);
        *log = QString::fromUtf8(text).trimmed();
        gl_->glDeleteShader(shader);
        return 0;
    };
    const GLuint v = compile(GL_VERTEX_SHADER, vertex);
    if (!v)
        return 0;
    const GLuint f = compile(GL_FRAGMENT_SHADER, fragment);
    if (!f) {
        // The vertex shader is not yet attached to a program, so nothing else would free it.
        gl_->glDeleteShader(v);
        return 0;
    }
    const GLuint program = gl_->glCreateProgram();
    gl_->glAttachShader(program, v);
    gl_->glAttachShader(program, f);
    gl_->glLinkProgram(program);
    // A shader attached to a program is only marked for deletion here and goes away with the
    // program, so neither path below has to free it.
    gl_->glDeleteShader(v);
    gl_->glDeleteShader(f);
    GLint ok = GL_FALSE;
    gl_->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok)
        return program;
    char text[2048] = {};
    gl_->glGetProgramInfoLog(program, sizeof text - 1, nullptr, text);
    *log = QString::fromUtf8(text).trimmed();
    gl_->glDeleteProgram(program);
    return 0;
}

// Whether a target's pixel, seen through a view as a 32-bit unsigned
// integer, is the word the CPU reads back: its red byte lowest. Texture views
// keep a texel's bits, but not every driver need store RGBA8 in that order;
// where one does not, the check unpacks the colour instead.
bool Renderer::wordsAsStored() {
    // The first target stands for all, since they share format and size. Its corner pixel is
    // overwritten, so this has to run before a frame is drawn that matters.
    Target& target = *targets_.front();
    const std::uint32_t word = 0x44332211u; // red 0x11 ... alpha 0x44
    // Clears errors left by earlier calls, so that the test at the end judges only the calls made
    // here.
    while (gl_->glGetError() != GL_NO_ERROR) {
    }
    // With an unpack buffer bound, the pointer given to the upload would be taken as an offset
    // into that buffer.
    gl_->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl_->glBindTexture(GL_TEXTURE_2D, target.texture);
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                         "\x11\x22\x33\x44");
    GLuint view = 0, fbo = 0;
    gl_->glGenTextures(1, &view);
    gl_->glTextureView(view, GL_TEXTURE_2D, target.texture, GL_R32UI, 0, 1, 0, 1);
    gl_->glGenFramebuffers(1, &fbo);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, view, 0);
    // Stays 0 if the view cannot be attached and read, which differs from the word, so such a
    // driver gets the check that unpacks colours.
    std::uint32_t seen = 0;
    if (gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl_->glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl_->glReadPixels(0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &seen);
    }
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_->glDeleteFramebuffers(1, &fbo);
    gl_->glDeleteTextures(1, &view);
    gl_->glBindTexture(GL_TEXTURE_2D, 0);
    return gl_->glGetError() == GL_NO_ERROR && seen == word;
}

Renderer::Renderer(QSize size, int readbackBuffers, int targets, const char* drawShader,
                   const char* checkShader, bool wordView)
    : size_(size) {
    gl_ = platform::CurrentGl();
    if (!gl_)
        fail(QStringLiteral("no current context"));
    if (size.isEmpty())
        fail(QStringLiteral("an empty frame"));

    // Immutable storage, so that the check can read each target through a
    // view as words (see wordsAsStored).
    const bool views = wordView && gl_->glTexStorage2D && gl_->glTextureView;
    // At least one target is made even if none is asked for, because targets_.front() is used
    // without a test.
    for (int i = 0; i < std::max(1, targets); ++i) {
        auto target = std::make_unique<Target>();
        gl_->glGenTextures(1, &target->texture);
        gl_->glBindTexture(GL_TEXTURE_2D, target->texture);
        if (views)
            gl_->glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, size.width(), size.height());
        else
            gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA,
                              GL_UNSIGNED_BYTE, nullptr);
        // Read texel by texel: nothing is filtered.
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl_->glBindTexture(GL_TEXTURE_2D, 0);
        gl_->glGenFramebuffers(1, &target->framebuffer);
        gl_->glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
        gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                    target->texture, 0);
        // Kept until the target is stored, then tested. A size beyond the driver's limits shows up
        // here.
        const bool complete =
            gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl_->glGenQueries(1, &target->query);
        targets_.push_back(std::move(target));
        if (!complete)
            fail(QStringLiteral("no RGBA8 framebuffer object of %1 x %2")
                     .arg(size.width())
                     .arg(size.height()));
    }

    QString log;
    program_ = link(kVertexShader, drawShader ? drawShader : kFragmentShader, &log);
    if (!program_)
        fail(log);
    // The location is -1 for a uniform the shader does not use as well as for one it does not
    // declare, so a draw shader passed in must really use both.
    seedLocation_ = gl_->glGetUniformLocation(program_, "seed");
    roundsLocation_ = gl_->glGetUniformLocation(program_, "rounds");
    if (seedLocation_ < 0 || roundsLocation_ < 0)
        fail(QStringLiteral("the shader has no seed or rounds"));

    // Views are given to all targets or to none, which lets the first one answer for all in
    // ChecksWords and when the check shader is built.
    if (views && wordsAsStored()) {
        for (auto& target : targets_) {
            gl_->glGenTextures(1, &target->words);
            gl_->glTextureView(target->words, GL_TEXTURE_2D, target->texture, GL_R32UI, 0, 1, 0, 1);
            gl_->glBindTexture(GL_TEXTURE_2D, target->words);
            // A view has sampling parameters of its own. The default minifying filter expects
            // mipmaps, and an integer texture cannot be filtered linearly, so without NEAREST the
            // texture would be incomplete and its reads undefined.
            gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl_->glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (gl_->glGetError() != GL_NO_ERROR)
            fail(QStringLiteral("no view of the targets as words"));
    }
    // The check reads words where the targets have views (QUORREL_WORDS),
    // and unpacks the colour where they have not.
    QByteArray checkSource(checkShader ? checkShader : kCheckShader);
    // The define goes in after the first line break, because GLSL wants its #version line ahead of
    // other directives.
    if (targets_.front()->words)
        checkSource.insert(checkSource.indexOf('\n') + 1, "#define QUORREL_WORDS 1\n");
    check_ = link(kVertexShader, checkSource.constData(), &log);
    if (!check_)
        fail(log);
    const auto uniform = [&](const char* name) { return gl_->glGetUniformLocation(check_, name); };
    plantedLocation_ = uniform("planted");
    plantedFlipLocation_ = uniform("plantedFlip");
    // glUniform calls act on the program in use, so it is bound first. These values hold for the
    // program's whole life; those that depend on rounds or seed are set in BeginCheck. Texture
    // unit 0 matches the GL_TEXTURE0 chosen there.
    gl_->glUseProgram(check_);
    gl_->glUniform1i(uniform("drawn"), 0);
    gl_->glUniform1ui(uniform("inverse1"), OddInverse(0x7FEB352Du));
    gl_->glUniform1ui(uniform("inverse2"), OddInverse(0x846CA68Bu));
    // The check multiplies by the negated constant and negates the product, as CheckRoute does: 0
    // - 0x9E3779B1 is 0x61C8864F, and 0 - x * 0x61C8864F equals x * 0x9E3779B1 modulo 2^32. It
    // thus reaches the same word through other products than the draw.
    gl_->glUniform1ui(uniform("negatedX"), 0u - 0x9E3779B1u);
    gl_->glUniform1ui(uniform("negatedY"), 0u - 0x85EBCA77u);
    gl_->glUseProgram(0);

    // The check pass writes nothing (its colour is masked); the target only
    // gives the pass its size.
    gl_->glGenRenderbuffers(1, &checkRenderbuffer_);
    gl_->glBindRenderbuffer(GL_RENDERBUFFER, checkRenderbuffer_);
    // One channel of one byte keeps this small, since no colour is ever stored in it.
    gl_->glRenderbufferStorage(GL_RENDERBUFFER, GL_R8, size.width(), size.height());
    gl_->glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl_->glGenFramebuffers(1, &checkFbo_);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, checkFbo_);
    gl_->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                   checkRenderbuffer_);
    if (gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        fail(QStringLiteral("no framebuffer for the check pass"));
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // A core profile draws nothing without a vertex array object, even one
    // with no attributes.
    gl_->glGenVertexArrays(1, &vao_);
    if (!vao_)
        fail(QStringLiteral("no vertex array object"));

    // One more buffer than the ring: the one a whole target is read through.
    const auto bytes = static_cast<GLsizeiptr>(size.width()) * size.height() * 4;
    // The ring has at least two buffers, so one can be filled while another is read. Asking for 1
    // gives 3 in all, and the last is kept out of the ring for ReadTarget.
    for (int i = 0; i < std::max(2, readbackBuffers) + 1; ++i) {
        auto slot = std::make_unique<Slot>();
        gl_->glGenBuffers(1, &slot->buffer);
        gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot->buffer);
        gl_->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
        slots_.push_back(std::move(slot));
    }
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // glBufferData returns nothing, so a failed allocation shows only as a GL error.
    if (gl_->glGetError() != GL_NO_ERROR)
        fail(QStringLiteral("no pixel-pack buffers of %1 bytes").arg(bytes));

    // A row takes exactly width * 4 bytes with no padding, as CompareFrame expects: pixel (x, y)
    // is word y * width + x.
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    // The driver tells of a reset only to a context that asked to be told.
    resetStatus_ = gl_->glGetGraphicsResetStatus;
}

// Draw and BeginCheck both call this, so state left by other code cannot reach them. Blending,
// dithering and sRGB conversion would alter values; the scissor, depth and stencil tests would
// drop fragments, which in a check would leave wrong pixels uncounted.
void Renderer::exactState() {
    // Nothing may change a fragment's value on its way to memory.
    gl_->glDisable(GL_BLEND);
    gl_->glDisable(GL_DITHER);
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glDisable(GL_STENCIL_TEST);
    gl_->glDisable(GL_MULTISAMPLE);
    gl_->glDisable(GL_FRAMEBUFFER_SRGB);
    gl_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Needs the context to be current. The overlay's texture and framebuffer are created together, so
// one test covers both.
Renderer::~Renderer() {
    if (overlayTexture_) {
        gl_->glDeleteFramebuffers(1, &overlayFbo_);
        gl_->glDeleteTextures(1, &overlayTexture_);
    }
    for (auto& slot : slots_) {
        // The pointer into a mapped buffer ends here, so no caller may still be reading a frame.
        if (slot->mapped)
            UnmapReadback(static_cast<int>(&slot - slots_.data()));
        if (slot->fence)
            gl_->glDeleteSync(slot->fence);
        gl_->glDeleteBuffers(1, &slot->buffer);
    }
    for (auto& target : targets_) {
        if (target->fence)
            gl_->glDeleteSync(target->fence);
        gl_->glDeleteQueries(1, &target->query);
        gl_->glDeleteFramebuffers(1, &target->framebuffer);
        if (target->words)
            gl_->glDeleteTextures(1, &target->words);
        gl_->glDeleteTextures(1, &target->texture);
    }
    gl_->glDeleteFramebuffers(1, &checkFbo_);
    gl_->glDeleteRenderbuffers(1, &checkRenderbuffer_);
    if (vao_)
        gl_->glDeleteVertexArrays(1, &vao_);
    if (program_)
        gl_->glDeleteProgram(program_);
    if (check_)
        gl_->glDeleteProgram(check_);
}

// Asks the context that is current now, not one kept by a Renderer; the string is empty when there
// is none.
QString Renderer::RendererString() {
    const platform::GlFunctions* gl = platform::CurrentGl();
    const GLubyte* s = gl ? gl->glGetString(GL_RENDERER) : nullptr;
    return s ? QString::fromLatin1(reinterpret_cast<const char*>(s)) : QString();
}

QString Renderer::VendorString() {
    const platform::GlFunctions* gl = platform::CurrentGl();
    const GLubyte* s = gl ? gl->glGetString(GL_VENDOR) : nullptr;
    return s ? QString::fromLatin1(reinterpret_cast<const char*>(s)) : QString();
}

// Uses the GL_VERSION string, in which drivers commonly put their own version after that of
// OpenGL.
QString Renderer::DriverString() {
    const platform::GlFunctions* gl = platform::CurrentGl();
    const GLubyte* s = gl ? gl->glGetString(GL_VERSION) : nullptr;
    return s ? QString::fromLatin1(reinterpret_cast<const char*>(s)) : QString();
}

bool Renderer::ChecksWords() const {
    return targets_.front()->words != 0;
}

// Only notes the choice, without a GL call; Draw, Overwrite, BeginCheck, StartReadback and Present
// act on it. Numbers wrap, so a running frame count will do: with 3 targets, 7 picks target 1. The
// number must not be negative.
void Renderer::Use(int target) {
    current_ = target % Targets();
}

// Draws one triangle with no vertex attributes, so the vertex shader has to derive the corners
// from the vertex number. The number of rounds comes from rounds_ and must be unchanged when the
// check or the comparison follows.
void Renderer::Draw(std::uint32_t seed) {
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, targets_[std::size_t(current_)]->framebuffer);
    exactState();
    gl_->glViewport(0, 0, size_.width(), size_.height());
    gl_->glUseProgram(program_);
    gl_->glBindVertexArray(vao_);
    gl_->glUniform1ui(roundsLocation_, rounds_);
    gl_->glUniform1ui(seedLocation_, seed);
    gl_->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_->glBindVertexArray(0);
    gl_->glUseProgram(0);
}

// Replaces one pixel of the current target without drawing. The bytes go in memory order, so on a
// little-endian processor 0x44332211 sets red to 0x11 and alpha to 0x44. As in the hash, y counts
// from the bottom row.
void Renderer::Overwrite(int x, int y, std::uint32_t value) {
    gl_->glBindTexture(GL_TEXTURE_2D, targets_[std::size_t(current_)]->texture);
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &value);
    gl_->glBindTexture(GL_TEXTURE_2D, 0);
}

// Starts the check and returns without waiting for its count. If flip is not 0, each planted place
// whose pixel is right counts as wrong, so a faultless pass with two planted places gives 2.
void Renderer::BeginCheck(std::uint32_t seed, const std::vector<Place>& planted,
                          std::uint32_t flip) {
    Target& target = *targets_[std::size_t(current_)];
    // An earlier check of this target is finished first, since its fence and query are about to be
    // reused. Its count is not kept; a caller who wants it must call CheckResult before.
    if (target.fence)
        CheckResult(current_);
    // Uses the present rounds_, which must be the value the target was drawn with, or right pixels
    // would count as wrong. For zero rounds the map is multiplier 1 and addend 0, and the inverse
    // is 1 too.
    const ChainMap chain = ComposeChain(rounds_);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, checkFbo_);
    exactState();
    // Has to come after exactState, which switches colour writes on. Masked fragments still count
    // in the occlusion query.
    gl_->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl_->glViewport(0, 0, size_.width(), size_.height());
    gl_->glUseProgram(check_);
    gl_->glUniform1ui(gl_->glGetUniformLocation(check_, "chainAddend"), chain.addend);
    gl_->glUniform1ui(gl_->glGetUniformLocation(check_, "chainInverse"),
                      OddInverse(chain.multiplier));
    // The seed's term is the same for every pixel, so it is multiplied once here and not in each
    // fragment.
    gl_->glUniform1ui(gl_->glGetUniformLocation(check_, "seedWord"), seed * 0xC2B2AE3Du);
    // Each place in its row's slot; no pixel is at (-1, -1).
    GLint places[2 * kMostPlanted];
    std::fill(std::begin(places), std::end(places), -1);
    // A slot holds one place, so a later place with the same slot replaces the earlier one and the
    // expected count falls by one.
    for (const Place& p : planted) {
        const int slot = PlantedSlot(p.y);
        places[2 * slot] = p.x;
        places[2 * slot + 1] = p.y;
    }
    gl_->glUniform2iv(plantedLocation_, kMostPlanted, places);
    gl_->glUniform1ui(plantedFlipLocation_, flip);
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, target.words ? target.words : target.texture);
    gl_->glBindVertexArray(vao_);
    // GL_SAMPLES_PASSED gives a count, not just whether any fragment passed, so the result is the
    // number of pixels the shader did not discard.
    gl_->glBeginQuery(GL_SAMPLES_PASSED, target.query);
    gl_->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_->glEndQuery(GL_SAMPLES_PASSED);
    gl_->glBindVertexArray(0);
    gl_->glBindTexture(GL_TEXTURE_2D, 0);
    gl_->glUseProgram(0);
    gl_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Issued after the query ends, so a signalled fence covers the whole check. The flush sends
    // the commands to the card now; otherwise they could sit in the driver's queue until someone
    // waits.
    target.fence = gl_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_->glFlush();
}

bool Renderer::CheckPending(int target) const {
    return targets_.at(std::size_t(target))->fence != nullptr;
}

// Returns 0 both for a pass with nothing wrong and for a target with no check in flight;
// CheckPending tells them apart. If the wait throws, the fence stays set and the check still
// counts as pending.
std::uint64_t Renderer::CheckResult(int index) {
    Target& target = *targets_.at(std::size_t(index));
    if (!target.fence)
        return 0;
    // Reading a query result blocks until it is there, with no way to notice a stop or a hang.
    // Waiting on the fence first keeps the waiting where both are watched.
    waitFence(target.fence);
    gl_->glDeleteSync(target.fence);
    target.fence = nullptr;
    GLuint wrong = 0;
    gl_->glGetQueryObjectuiv(target.query, GL_QUERY_RESULT, &wrong);
    return wrong;
}

// Waits in slices of 50 ms, about 20 a second, and looks for trouble after each one that ends
// unsignalled. The caller keeps the fence and deletes it, also when this throws.
void Renderer::waitFence(void* handle) {
    auto fence = static_cast<GLsync>(handle);
    // Only the time the program ran: a process stopped and continued while
    // it waited is not a card that stopped answering.
    run::RunningClock clock;
    for (;;) {
        const GLenum answer =
            waits_.clientWait
                ? waits_.clientWait(fence, kWaitSliceNs)
                : gl_->glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitSliceNs);
        if (answer == GL_ALREADY_SIGNALED || answer == GL_CONDITION_SATISFIED)
            return;
        try {
            // Asked before the wait's own failure is looked at, because a lost context can make
            // the wait fail too, and the reset is the more telling cause.
            CheckReset();
        } catch (CardFault& f) {
            // CheckReset does not know how long the wait took. The fault is caught by reference,
            // so the plain throw passes on the same object with the time filled in.
            f.waited = clock.Seconds(run::kLongestWaitStretch);
            throw;
        }
        if (answer == GL_WAIT_FAILED)
            fail(QStringLiteral("waiting for the card failed"));
        if (waits_.stop && waits_.stop())
            throw WaitStopped();
        // Looked at only between slices, so a hang may be reported up to about one slice after the
        // deadline.
        if (const double waited = clock.Seconds(run::kLongestWaitStretch);
            waited >= waits_.deadlineSeconds)
            throw CardFault(CardFault::Kind::Hang, QString(), waited);
    }
}

// Throws if the card was reset, otherwise returns at once. The replacement in waits_ goes first,
// then the driver's function; with neither, the status is 0, the value for no reset.
void Renderer::CheckReset() {
    const unsigned status = waits_.resetStatus ? waits_.resetStatus()
                            : resetStatus_     ? resetStatus_()
                                               : 0u;
    if (status == 0)
        return;
    throw CardFault(CardFault::Kind::Reset,
                    status == GL_GUILTY_CONTEXT_RESET     ? QStringLiteral("guilty")
                    : status == GL_INNOCENT_CONTEXT_RESET ? QStringLiteral("innocent")
                                                          : QStringLiteral("unknown"));
}

// Queues a copy of the current target into the slot's buffer. Commands run in order, so later
// draws to the target do not change the copy.
void Renderer::StartReadback(int slotIndex) {
    Slot& slot = *slots_.at(static_cast<std::size_t>(slotIndex));
    // A buffer may not be written by glReadPixels while it is mapped. Any pointer handed out for
    // this slot is invalid from here on.
    if (slot.mapped)
        UnmapReadback(slotIndex);
    // The old fence is dropped without waiting, so a copy nobody mapped is simply overwritten.
    if (slot.fence) {
        gl_->glDeleteSync(slot.fence);
        slot.fence = nullptr;
    }
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, targets_[std::size_t(current_)]->framebuffer);
    gl_->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, and the call need
    // not wait for the pixels.
    gl_->glReadPixels(0, 0, size_.width(), size_.height(), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    slot.fence = gl_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_->glFlush();
}

// Waits for the slot's copy and returns its words, bottom row first. The pointer holds until
// UnmapReadback or the next StartReadback of the slot, and the slot must be unmapped before it is
// mapped again.
const std::uint32_t* Renderer::MapReadback(int slotIndex) {
    Slot& slot = *slots_.at(static_cast<std::size_t>(slotIndex));
    if (slot.fence) {
        // Mapping would block on an unfinished copy inside the driver, out of reach of the
        // deadline and the stop request, so the fence is waited for first.
        waitFence(slot.fence);
        gl_->glDeleteSync(slot.fence);
        slot.fence = nullptr;
    }
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    const auto bytes = static_cast<GLsizeiptr>(size_.width()) * size_.height() * 4;
    void* data = gl_->glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT);
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!data)
        fail(QStringLiteral("a read-back buffer could not be mapped"));
    slot.mapped = true;
    return static_cast<const std::uint32_t*>(data);
}

// Does nothing for a slot that is not mapped, so it may be called more than once.
void Renderer::UnmapReadback(int slotIndex) {
    Slot& slot = *slots_.at(static_cast<std::size_t>(slotIndex));
    if (!slot.mapped)
        return;
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    gl_->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    slot.mapped = false;
}

// Reads any target at once through the extra buffer behind the ring, leaving copies under way in
// the ring untouched. The words stay valid until EndReadTarget or the next ReadTarget.
const std::uint32_t* Renderer::ReadTarget(int target) {
    const int before = current_;
    Use(target);
    StartReadback(Buffers());
    // Restored before the mapping, whose wait may throw, so the caller's choice of target survives
    // a fault.
    current_ = before;
    return MapReadback(Buffers());
}

void Renderer::EndReadTarget() {
    UnmapReadback(Buffers());
}

// Copies the current target to the given framebuffer, stretched to its size by nearest pixel, then
// lays the overlay over the top left corner. The target itself is only read.
void Renderer::Present(unsigned framebuffer, QSize target, const QImage& overlay) {
    const GLuint fbo = targets_[std::size_t(current_)]->framebuffer;
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl_->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl_->glBlitFramebuffer(0, 0, size_.width(), size_.height(), 0, 0, target.width(),
                           target.height(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (!overlay.isNull()) {
        // Copied, never drawn with blending: nothing here may change how
        // the frames themselves are drawn.
        const QImage rows = overlay.convertToFormat(QImage::Format_RGBA8888).mirrored();
        if (!overlayTexture_) {
            gl_->glGenTextures(1, &overlayTexture_);
            gl_->glGenFramebuffers(1, &overlayFbo_);
        }
        gl_->glBindTexture(GL_TEXTURE_2D, overlayTexture_);
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rows.width(), rows.height(), 0, GL_RGBA,
                          GL_UNSIGNED_BYTE, rows.constBits());
        gl_->glBindTexture(GL_TEXTURE_2D, 0);
        gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, overlayFbo_);
        gl_->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                    overlayTexture_, 0);
        const int w = std::min(rows.width(), target.width());
        const int h = std::min(rows.height(), target.height());
        // After mirroring, the image's top row is the last row of the texture, so the source is
        // taken from that end. An overlay of 400 x 300 on a target of 1000 x 200 gives w = 400 and
        // h = 200: rows 100 to 300 are copied and the image's lower 100 rows are cut off.
        gl_->glBlitFramebuffer(0, rows.height() - h, w, rows.height(), 0, target.height() - h, w,
                               target.height(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Binds the target for reading and drawing again, so later calls do not land in the window or
    // the overlay by chance.
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
}

// Waits for all commands issued so far, as glFinish would, but through waitFence, so a stop
// request, a reset or a hang ends it with an exception.
void Renderer::Finish() {
    GLsync fence = gl_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    try {
        waitFence(fence);
    } catch (...) {
        // No member holds this fence, so it must be deleted here before the exception goes on.
        gl_->glDeleteSync(fence);
        throw;
    }
    gl_->glDeleteSync(fence);
}

} // namespace gpu
