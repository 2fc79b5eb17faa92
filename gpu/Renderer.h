#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;
class QOpenGLExtraFunctions;

namespace gpu {

// The GPU side of the test on the current OpenGL context: the RGBA8
// framebuffer object the frames are drawn into, the shader, and a ring of
// pixel-pack buffers that read frames back while later ones are drawn.
// Nothing is filtered, blended or multisampled, so every pixel has exactly
// one right value.
class Renderer {
public:
    Renderer(QSize size, int readbackBuffers);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    QSize Size() const { return size_; }
    int Buffers() const { return static_cast<int>(slots_.size()); }
    static QString RendererString();
    static QString DriverString();

    // Draws a frame with the seed; extra passes draw the whole frame first
    // with other seeds, to load the card.
    void Draw(std::uint32_t seed, int extraPasses);
    // Replaces one pixel of the drawn frame (framebuffer coordinates).
    void Overwrite(int x, int y, std::uint32_t value);
    // Starts reading the drawn frame into a buffer of the ring; returns at
    // once where the driver can copy in the background.
    void StartReadback(int slot);
    // Waits for a buffer's frame and maps it: rows bottom first, one word
    // per pixel. Unmap before the slot is used again.
    const std::uint32_t* MapReadback(int slot);
    void UnmapReadback(int slot);
    // Shows the frame on the window's framebuffer, scaled to its size, with
    // a line of text (an image) over its top left corner.
    void Present(unsigned framebuffer, QSize target, const QImage& overlay = {});
    // Waits until the GPU has finished everything sent so far.
    void Finish();

private:
    struct Slot;
    void exactState();
    QOpenGLExtraFunctions* gl_;
    QSize size_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    std::unique_ptr<QOpenGLVertexArrayObject> vao_;
    int seedLocation_ = -1;
    unsigned overlayTexture_ = 0, overlayFbo_ = 0;
    std::vector<std::unique_ptr<Slot>> slots_;
};

} // namespace gpu
