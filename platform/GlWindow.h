#pragma once

#include "platform/GlFunctions.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace platform {

class PreviewWindow;
class ScreenSaverInhibitor;
struct EglContext;

// Where the GPU test draws: an OpenGL 3.3 core context on one EGL device (a
// card, or Mesa's software device), made through EGL's device platform with
// no surface at all, so it needs no display server and draws on the card
// asked for, not on whichever one the desktop's OpenGL uses. Frames are
// drawn into framebuffer objects. Where there is a screen, a full-screen
// window above the others shows what is presented, scaled; Escape or its
// close request asks for a stop, through the request its user gives it.
class GlWindow {
public:
    GlWindow();
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // Makes the context on EGL's device `device` (its place in EGL's list;
    // without one, the first card, else the software device), makes it
    // current and, where there is a screen, shows the window. The frames are
    // the screen's size in device pixels, or kHeadlessSize without one.
    // Raises err::GraphicsUnavailable when no context can be made.
    void Open(const QString& title, std::optional<int> device = std::nullopt);
    void Close();

    static constexpr QSize kHeadlessSize{1920, 1080};

    void MakeCurrent();
    // The frame size in device pixels.
    QSize PixelSize() const;
    // The framebuffer whose picture the window shows.
    unsigned DefaultFramebuffer() const;
    // Shows what was presented into DefaultFramebuffer() on the window.
    void SwapBuffers();
    // The functions of the context.
    const GlFunctions& Gl() const;
    // The context's GL_RENDERER and GL_VERSION.
    QString Renderer() const;
    QString Version() const;

    // What Escape or a close request on the window does: the program's one
    // stop request, so that the drawing loop stops as every other run does.
    void SetStopRequest(std::function<void()> request);
    // Processes pending events once: Escape and a close request come in here.
    void ProcessEvents();

    // The window that shows the frames; null without a screen.
    QWindow* Window() const;
    // What the window shows now (for tests); null before the first swap.
    QImage Shown() const;

private:
    std::unique_ptr<EglContext> egl_;
    std::unique_ptr<PreviewWindow> window_;
    QSize size_;
    std::function<void()> stopRequest_;
    unsigned screenFbo_ = 0, screenRenderbuffer_ = 0;
    // While the window shows, no screen saver comes over it.
    std::unique_ptr<ScreenSaverInhibitor> awake_;
};

} // namespace platform
