#include "gpu/Renderer.h"

#include "gpu/PixelHash.h"
#include "platform/Error.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

namespace gpu {

struct Renderer::Slot {
    GLuint buffer = 0;
    GLsync fence = nullptr;
    bool mapped = false;
};

namespace {

[[noreturn]] void fail(const QString& what) {
    throw platform::Error(platform::err::GraphicsUnavailable,
                          QStringLiteral("OpenGL rendering is not available: %1").arg(what));
}

} // namespace

Renderer::Renderer(QSize size, int readbackBuffers) : size_(size) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        fail(QStringLiteral("no current context"));
    if (size.isEmpty())
        fail(QStringLiteral("an empty frame"));
    gl_ = context->extraFunctions();

    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    format.setSamples(0);
    format.setTextureTarget(GL_TEXTURE_2D);
    format.setInternalTextureFormat(GL_RGBA8);
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(size, format);
    if (!fbo_->isValid())
        fail(QStringLiteral("no RGBA8 framebuffer object of %1 x %2")
                 .arg(size.width())
                 .arg(size.height()));

    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) ||
        !program_->link())
        fail(program_->log().trimmed());
    seedLocation_ = program_->uniformLocation("seed");
    if (seedLocation_ < 0)
        fail(QStringLiteral("the shader has no seed"));

    // A core profile draws nothing without a vertex array object, even one
    // with no attributes.
    vao_ = std::make_unique<QOpenGLVertexArrayObject>();
    if (!vao_->create())
        fail(QStringLiteral("no vertex array object"));

    const auto bytes = static_cast<GLsizeiptr>(size.width()) * size.height() * 4;
    for (int i = 0; i < std::max(2, readbackBuffers); ++i) {
        auto slot = std::make_unique<Slot>();
        gl_->glGenBuffers(1, &slot->buffer);
        gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot->buffer);
        gl_->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
        slots_.push_back(std::move(slot));
    }
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (gl_->glGetError() != GL_NO_ERROR)
        fail(QStringLiteral("no pixel-pack buffers of %1 bytes").arg(bytes));

    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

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

Renderer::~Renderer() {
    if (overlayTexture_) {
        gl_->glDeleteFramebuffers(1, &overlayFbo_);
        gl_->glDeleteTextures(1, &overlayTexture_);
    }
    for (auto& slot : slots_) {
        if (slot->mapped)
            UnmapReadback(static_cast<int>(&slot - slots_.data()));
        if (slot->fence)
            gl_->glDeleteSync(slot->fence);
        gl_->glDeleteBuffers(1, &slot->buffer);
    }
}

QString Renderer::RendererString() {
    auto* gl = QOpenGLContext::currentContext()->functions();
    return QString::fromLatin1(reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER)));
}

QString Renderer::DriverString() {
    auto* gl = QOpenGLContext::currentContext()->functions();
    return QString::fromLatin1(reinterpret_cast<const char*>(gl->glGetString(GL_VERSION)));
}

void Renderer::Draw(std::uint32_t seed, int extraPasses) {
    fbo_->bind();
    exactState();
    gl_->glViewport(0, 0, size_.width(), size_.height());
    program_->bind();
    vao_->bind();
    for (int pass = extraPasses; pass >= 0; --pass) {
        // Qt 6.4's setUniformValue(GLuint) does not set a uint uniform on
        // every driver; the GL call does.
        gl_->glUniform1ui(seedLocation_, pass == 0 ? seed : seed ^ (0x5BD1E995u * pass));
        gl_->glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    vao_->release();
    program_->release();
}

void Renderer::Overwrite(int x, int y, std::uint32_t value) {
    gl_->glBindTexture(GL_TEXTURE_2D, fbo_->texture());
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &value);
    gl_->glBindTexture(GL_TEXTURE_2D, 0);
}

void Renderer::StartReadback(int slotIndex) {
    Slot& slot = *slots_.at(static_cast<std::size_t>(slotIndex));
    if (slot.mapped)
        UnmapReadback(slotIndex);
    if (slot.fence) {
        gl_->glDeleteSync(slot.fence);
        slot.fence = nullptr;
    }
    fbo_->bind();
    gl_->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    gl_->glReadPixels(0, 0, size_.width(), size_.height(), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    slot.fence = gl_->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_->glFlush();
}

const std::uint32_t* Renderer::MapReadback(int slotIndex) {
    Slot& slot = *slots_.at(static_cast<std::size_t>(slotIndex));
    if (slot.fence) {
        while (gl_->glClientWaitSync(slot.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000) ==
               GL_TIMEOUT_EXPIRED) {
        }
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

void Renderer::UnmapReadback(int slotIndex) {
    Slot& slot = *slots_.at(static_cast<std::size_t>(slotIndex));
    if (!slot.mapped)
        return;
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    gl_->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    gl_->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    slot.mapped = false;
}

void Renderer::Present(unsigned framebuffer, QSize target, const QImage& overlay) {
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_->handle());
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
        gl_->glBlitFramebuffer(0, rows.height() - h, w, rows.height(), 0, target.height() - h, w,
                               target.height(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, fbo_->handle());
}

void Renderer::Finish() {
    gl_->glFinish();
}

} // namespace gpu
