#include "platform/GlWindow.h"

#include "platform/DisplayLoss.h"
#include "platform/Error.h"
#include "platform/ScreenSaver.h"
#include "platform/WindowSystem.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

namespace platform {

class GlSurfaceWindow : public QWindow {
public:
    GlSurfaceWindow() { setSurfaceType(QSurface::OpenGLSurface); }
    bool stop = false;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape)
            stop = true;
        QWindow::keyPressEvent(event);
    }
    bool event(QEvent* event) override {
        // The loop that draws ends the window; a close request only asks it
        // to stop, so nothing draws into a window that is gone.
        if (event->type() == QEvent::Close) {
            stop = true;
            event->ignore();
            return true;
        }
        return QWindow::event(event);
    }
};

GlWindow::GlWindow() = default;

GlWindow::~GlWindow() {
    Close();
}

void GlWindow::Open(const QString& title) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSamples(0);
    // Frames are paced by the work, never by the display's refresh.
    format.setSwapInterval(0);
    // A card that the driver resets must be a finding, so the context asks
    // to be told (GL robustness), where the driver offers it.
    format.setOption(QSurfaceFormat::ResetNotification);

    window_ = std::make_unique<GlSurfaceWindow>();
    window_->setFormat(format);
    window_->setTitle(title);
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw Error(err::GraphicsUnavailable, QStringLiteral("There is no screen to draw on"));
    window_->setScreen(screen);
    window_->setGeometry(screen->geometry());
    // On a display that went away the driver would crash making the window
    // or its context.
    CheckDisplay();
    window_->create();
    CheckDisplay();

    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(format);
    if (!context_->create()) {
        Close();
        throw Error(err::GraphicsUnavailable);
    }
    const QSurfaceFormat got = context_->format();
    if (got.renderableType() != QSurfaceFormat::OpenGL ||
        std::make_pair(got.majorVersion(), got.minorVersion()) < std::make_pair(3, 3)) {
        Close();
        throw Error(err::GraphicsUnavailable);
    }

    awake_ = std::make_unique<ScreenSaverInhibitor>(QStringLiteral("GPU stability test running"));
    window_->showFullScreen();
    window_->raise();
    window_->requestActivate();
    windowsystem::WaitUntilViewable(window_.get(), 1000);
    MakeCurrent();
}

void GlWindow::Close() {
    if (context_ && window_)
        context_->doneCurrent();
    context_.reset();
    window_.reset();
    awake_.reset();
}

void GlWindow::MakeCurrent() {
    if (!context_ || !context_->makeCurrent(window_.get()))
        throw Error(err::GraphicsUnavailable);
}

QSize GlWindow::PixelSize() const {
    return window_ ? window_->size() * window_->devicePixelRatio() : QSize();
}

unsigned GlWindow::DefaultFramebuffer() const {
    return context_ ? context_->defaultFramebufferObject() : 0;
}

void GlWindow::SwapBuffers() {
    if (context_ && window_ && window_->isExposed())
        context_->swapBuffers(window_.get());
}

bool GlWindow::PollStop() {
    QCoreApplication::processEvents();
    return StopRequested();
}

bool GlWindow::StopRequested() const {
    return window_ && window_->stop;
}

QWindow* GlWindow::Window() const {
    return window_.get();
}

} // namespace platform
