#pragma once

#include <QSize>
#include <QString>
#include <memory>

class QOpenGLContext;
class QWindow;

namespace platform {

class GlSurfaceWindow;
class ScreenSaverInhibitor;

// A full-screen window above the others, drawn with OpenGL 3.3 (core
// profile) through its own context. Escape or the window's close request
// asks the drawing loop to stop; the window itself stays until it is closed
// or destroyed.
class GlWindow {
public:
    GlWindow();
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // Shows the window on the whole screen and makes its context current.
    // Raises err::GraphicsUnavailable when no context can be made.
    void Open(const QString& title);
    void Close();

    QOpenGLContext* Context() const { return context_.get(); }
    void MakeCurrent();
    // The drawable size in device pixels.
    QSize PixelSize() const;
    // The framebuffer that shows on the window.
    unsigned DefaultFramebuffer() const;
    // Shows what was drawn into the default framebuffer.
    void SwapBuffers();

    // Processes pending events once; true when Escape or a close request has
    // come since the window was opened.
    bool PollStop();
    bool StopRequested() const;

    QWindow* Window() const;

private:
    std::unique_ptr<GlSurfaceWindow> window_;
    std::unique_ptr<QOpenGLContext> context_;
    // While the window shows, no screen saver comes over it.
    std::unique_ptr<ScreenSaverInhibitor> awake_;
};

} // namespace platform
