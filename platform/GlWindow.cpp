/*
 * Runs OpenGL 3.3 on a chosen EGL device without a window system's OpenGL, and shows copies of the
 * frames in an ordinary window where there is a desktop. Open makes the context, then a
 * framebuffer of the screen's size, then the preview. The caller draws into that framebuffer and
 * calls SwapBuffers, which reads the pixels back and schedules a repaint that happens when events
 * are processed. The pointer behind CurrentGl is shared by the whole program: making a context
 * current sets it, and Close clears it before the context goes.
 */
#include "platform/GlWindow.h"

#include "platform/EglDevices.h"
#include "platform/DisplayLoss.h"
#include "platform/Error.h"
#include "platform/ScreenSaver.h"
#include "platform/WindowSystem.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSet>

namespace platform {

namespace {

// Points into the EglContext last made current; it owns nothing.
const GlFunctions* current = nullptr;

bool hasExtension(const char* list, const char* name) {
    if (!list)
        return false;
    // Spaces around both the list and the name make the match a whole word, so that
    // "EGL_EXT_device" is not found inside "EGL_EXT_device_drm". A null list, as a failed query
    // returns, counts as having no extensions.
    const QByteArray all = QByteArray(" ") + list + ' ';
    return all.contains(QByteArray(" ") + name + ' ');
}

[[noreturn]] void unavailable(const QString& why) {
    throw Error(err::GraphicsUnavailable,
                QStringLiteral("OpenGL 3.3 cannot be used on the device: %1").arg(why));
}

} // namespace

const GlFunctions* CurrentGl() {
    return current;
}

// The context on the device, with no surface: the frames live in
// framebuffer objects.
struct EglContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE; // a 1 x 1 pbuffer where surfaceless is not offered
    // CurrentGl hands out this member's address, so the object must stay where it is while it is
    // current.
    GlFunctions gl;
    QString renderer, version;

    ~EglContext() {
        // No display means nothing was initialised, so there is nothing to undo. Otherwise this
        // also cleans up after an open that failed halfway, which is why each handle is tested by
        // itself.
        if (display == EGL_NO_DISPLAY)
            return;
        // The context is released first, since EGL puts off destroying one that is still current.
        // The display goes last because the other calls need it.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        eglTerminate(display);
    }

    void open(std::optional<int> wanted) {
        // These are extension functions, so they are looked up at run time; a null pointer means
        // that EGL cannot open a display on a device at all.
        const auto queryDevices =
            reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        const auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!queryDevices || !platformDisplay)
            unavailable(QStringLiteral("EGL offers no device platform"));
        int index = wanted.value_or(-1);
        // The devices are enumerated only when the caller named none, because that probing makes a
        // context on each device it can.
        if (!wanted) {
            const EglDeviceList list = EglDevices();
            index = DefaultEglDevice(list).value_or(-1);
            if (index < 0)
                unavailable(list.error.isEmpty() ? QStringLiteral("EGL lists no device")
                                                 : list.error);
        }
        EGLint count = 0;
        // The first query asks just for the number of devices. With a count of 2, indexes 0 and 1
        // pass, while 2 or a negative one is refused.
        if (!queryDevices(0, nullptr, &count) || index < 0 || index >= count)
            unavailable(QStringLiteral("EGL has no device %1").arg(index));
        std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
        // The second query writes back how many entries it filled. The index is compared again
        // because that may be fewer than before, and an entry past it holds no device.
        if (!queryDevices(count, devices.data(), &count) || index >= count)
            unavailable(QStringLiteral("EGL has no device %1").arg(index));
        display = platformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[std::size_t(index)], nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            // Reset so that the destructor does not terminate a display that was never
            // initialised.
            display = EGL_NO_DISPLAY;
            unavailable(QStringLiteral("its EGL display cannot be initialised"));
        }
        if (!eglBindAPI(EGL_OPENGL_API))
            unavailable(QStringLiteral("EGL cannot bind OpenGL"));
        const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
        EGLConfig config = EGL_NO_CONFIG_KHR;
        const bool surfaceless = hasExtension(extensions, "EGL_KHR_surfaceless_context");
        // A configuration is needed in two cases: the context cannot be made without one, or it
        // needs a pbuffer, which has to be made from one. With both extensions present it stays
        // EGL_NO_CONFIG_KHR.
        if (!hasExtension(extensions, "EGL_KHR_no_config_context") || !surfaceless) {
            const EGLint wantedConfig[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_BIT, EGL_NONE};
            EGLint found = 0;
            if (!eglChooseConfig(display, wantedConfig, &config, 1, &found) || found < 1)
                unavailable(QStringLiteral("EGL offers no configuration for OpenGL"));
        }
        // A card that the driver resets must be a finding, so the context
        // asks to be told (robustness), where the driver offers it.
        const bool robust = (major > 1 || minor >= 5) ||
                            hasExtension(extensions, "EGL_EXT_create_context_robustness");
        // EGL 1.5 took reset notification into its core under a key of its own; before that the
        // extension's key applies. Version 1.4 with the extension therefore uses the EXT key.
        const EGLint resetKey = (major > 1 || minor >= 5)
                                    ? EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY
                                    : EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT;
        const EGLint withReset[] = {EGL_CONTEXT_MAJOR_VERSION,
                                    3,
                                    EGL_CONTEXT_MINOR_VERSION,
                                    3,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                    resetKey,
                                    EGL_LOSE_CONTEXT_ON_RESET,
                                    EGL_NONE};
        const EGLint plain[] = {EGL_CONTEXT_MAJOR_VERSION,
                                3,
                                EGL_CONTEXT_MINOR_VERSION,
                                3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                EGL_NONE};
        // True only if the context was really made with reset notification. A driver may offer it
        // and still refuse the context, and then the plain attributes are tried.
        bool told = false;
        if (robust) {
            context = eglCreateContext(display, config, EGL_NO_CONTEXT, withReset);
            told = context != EGL_NO_CONTEXT;
        }
        if (context == EGL_NO_CONTEXT)
            context = eglCreateContext(display, config, EGL_NO_CONTEXT, plain);
        if (context == EGL_NO_CONTEXT)
            unavailable(QStringLiteral("no OpenGL 3.3 core context (EGL error 0x%1)")
                            .arg(eglGetError(), 0, 16));
        if (!surfaceless) {
            const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            surface = eglCreatePbufferSurface(display, config, size);
            if (surface == EGL_NO_SURFACE)
                unavailable(QStringLiteral("no surface to make the context current on"));
        }
        // The context must be current before the first OpenGL call below. Without a pbuffer the
        // surface is still EGL_NO_SURFACE, which the surfaceless extension allows.
        makeCurrent();
        bool missing = false;
#define QUORREL_GL_RESOLVE(name, upper)                                                            \
    gl.gl##name = reinterpret_cast<PFNGL##upper##PROC>(eglGetProcAddress("gl" #name));             \
    missing = missing || !gl.gl##name;
        // Goes through the whole list even after a miss; a single null pointer is enough to refuse
        // the device.
        QUORREL_GL_FUNCTIONS(QUORREL_GL_RESOLVE)
#undef QUORREL_GL_RESOLVE
        if (missing)
            unavailable(QStringLiteral("the driver lacks OpenGL 3.3 functions"));
        // The condition both stores the pointer and tests it, so the loop stops at the first name
        // that resolves. Without notification the member stays null, which tells callers not to
        // ask.
        if (told)
            for (const char* name : {"glGetGraphicsResetStatus", "glGetGraphicsResetStatusKHR",
                                     "glGetGraphicsResetStatusARB"})
                if ((gl.glGetGraphicsResetStatus =
                         reinterpret_cast<GLenum (*)()>(eglGetProcAddress(name))))
                    break;
        // Mesa hands out an address for every name, so the extensions say
        // what the context really has.
        GLint extensionCount = 0;
        // A core profile has no single extension string to search, so the names are fetched one by
        // one by index.
        gl.glGetIntegerv(GL_NUM_EXTENSIONS, &extensionCount);
        QSet<QByteArray> glExtensions;
        for (GLint i = 0; i < extensionCount; ++i)
            if (const GLubyte* name = gl.glGetStringi(GL_EXTENSIONS, GLuint(i)))
                glExtensions.insert(QByteArray(reinterpret_cast<const char*>(name)));
        if (glExtensions.contains("GL_ARB_texture_storage") &&
            glExtensions.contains("GL_ARB_texture_view")) {
            gl.glTexStorage2D =
                reinterpret_cast<PFNGLTEXSTORAGE2DPROC>(eglGetProcAddress("glTexStorage2D"));
            gl.glTextureView =
                reinterpret_cast<PFNGLTEXTUREVIEWPROC>(eglGetProcAddress("glTextureView"));
            // Half of the pair is of no use, so both pointers are cleared if either is null.
            if (!gl.glTexStorage2D || !gl.glTextureView)
                gl.glTexStorage2D = nullptr, gl.glTextureView = nullptr;
        }
        const auto text = [&](GLenum name) {
            // A null answer becomes an empty string.
            const GLubyte* s = gl.glGetString(name);
            return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString();
        };
        renderer = text(GL_RENDERER);
        version = text(GL_VERSION);
    }

    void makeCurrent() {
        // The same surface serves for drawing and reading. On failure this throws before the
        // shared pointer changes, so CurrentGl does not name a context that could not be bound.
        if (!eglMakeCurrent(display, surface, surface, context))
            throw Error(err::GraphicsUnavailable,
                        QStringLiteral("The OpenGL context cannot be made current (EGL error 0x%1)")
                            .arg(eglGetError(), 0, 16));
        current = &gl;
    }
};

// Shows the frames the test presents, scaled to the screen. It is painted by
// the CPU from a copy: the card draws nothing for it.
class PreviewWindow : public QRasterWindow {
public:
    // May be empty, so it is tested before each call.
    std::function<void()> stop;
    QImage shown;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Black is all there is to see until the first frame has been copied. After that the image
        // is stretched over the whole window.
        painter.fillRect(QRect(QPoint(), size()), Qt::black);
        if (!shown.isNull())
            painter.drawImage(QRect(QPoint(), size()), shown);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && stop)
            stop();
        QRasterWindow::keyPressEvent(event);
    }
    bool event(QEvent* event) override {
        // The loop that draws ends the window; a close request only asks it
        // to stop.
        if (event->type() == QEvent::Close) {
            if (stop)
                stop();
            // The base class does not see the close request, so the window stays until
            // GlWindow::Close destroys it.
            event->ignore();
            return true;
        }
        return QRasterWindow::event(event);
    }
};

GlWindow::GlWindow() = default;

GlWindow::~GlWindow() {
    Close();
}

void GlWindow::Open(const QString& title, std::optional<int> device) {
    // Opening again starts from nothing: the earlier context, window and screen saver hold are
    // dropped first.
    Close();
    egl_ = std::make_unique<EglContext>();
    try {
        egl_->open(device);
    } catch (...) {
        Close();
        throw;
    }
    // A screen to show the frames on: a desktop's. Without one (over SSH, on
    // a headless machine) the frames are as large as a common screen.
    QScreen* screen = nullptr;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
        QGuiApplication::platformName() != QLatin1String("offscreen"))
        screen = QGuiApplication::primaryScreen();
    // The screen's size is in logical pixels, so it is multiplied by the scale: 1920 x 1080 at a
    // scale of 2 gives frames of 3840 x 2160.
    size_ = screen ? screen->size() * screen->devicePixelRatio() : kHeadlessSize;

    const GlFunctions& gl = egl_->gl;
    gl.glGenRenderbuffers(1, &screenRenderbuffer_);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, screenRenderbuffer_);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size_.width(), size_.height());
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.glGenFramebuffers(1, &screenFbo_);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, screenFbo_);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                 screenRenderbuffer_);
    // Close runs before the throw, while the context is still current, so that the two objects
    // made above are deleted and the window counts as closed. On success the framebuffer stays
    // bound.
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        Close();
        unavailable(
            QStringLiteral("no framebuffer of %1 x %2").arg(size_.width()).arg(size_.height()));
    }

    if (!screen)
        return;
    window_ = std::make_unique<PreviewWindow>();
    // A request set before Open has been waiting in stopRequest_.
    window_->stop = stopRequest_;
    window_->setTitle(title);
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setScreen(screen);
    window_->setGeometry(screen->geometry());
    // On a display that went away the toolkit would crash making the window.
    CheckDisplay();
    awake_ = std::make_unique<ScreenSaverInhibitor>(QStringLiteral("GPU stability test running"));
    window_->showFullScreen();
    window_->raise();
    window_->requestActivate();
    windowsystem::WaitUntilViewable(window_.get(), 1000);
    // Making and showing the window ran toolkit code, so the context is bound once more before the
    // caller draws.
    MakeCurrent();
}

void GlWindow::Close() {
    if (egl_ && egl_->display != EGL_NO_DISPLAY && egl_->context != EGL_NO_CONTEXT) {
        // The two names can only be deleted in their own context. If it is not the current one,
        // they are left to go with the context when it is destroyed.
        if (eglGetCurrentContext() == egl_->context || current == &egl_->gl) {
            egl_->makeCurrent();
            if (screenFbo_)
                egl_->gl.glDeleteFramebuffers(1, &screenFbo_);
            if (screenRenderbuffer_)
                egl_->gl.glDeleteRenderbuffers(1, &screenRenderbuffer_);
        }
    }
    screenFbo_ = screenRenderbuffer_ = 0;
    // Has to come before the reset below, or CurrentGl would return a pointer into a destroyed
    // object.
    if (egl_ && current == &egl_->gl)
        current = nullptr;
    egl_.reset();
    window_.reset();
    awake_.reset();
}

void GlWindow::MakeCurrent() {
    if (!egl_)
        throw Error(err::GraphicsUnavailable);
    egl_->makeCurrent();
}

QSize GlWindow::PixelSize() const {
    return egl_ ? size_ : QSize();
}

unsigned GlWindow::DefaultFramebuffer() const {
    return screenFbo_;
}

// Needs an open window; unlike PixelSize or Renderer it has no answer for a closed one.
const GlFunctions& GlWindow::Gl() const {
    return egl_->gl;
}

QString GlWindow::Renderer() const {
    return egl_ ? egl_->renderer : QString();
}

QString GlWindow::Version() const {
    return egl_ ? egl_->version : QString();
}

void GlWindow::SwapBuffers() {
    // Without a preview, or while it is not exposed, the costly read back is skipped and the frame
    // simply stays in the framebuffer.
    if (!egl_ || !window_ || !window_->isExposed())
        return;
    const GlFunctions& gl = egl_->gl;
    QImage image(size_, QImage::Format_RGBA8888);
    // Binds only the read target, so the caller's draw framebuffer is kept.
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, screenFbo_);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Four bytes a pixel keep each row a multiple of 4, so OpenGL's rows match the image's without
    // padding: 1366 pixels take 5464 bytes. No buffer may be bound to GL_PIXEL_PACK_BUFFER here,
    // as the pointer would then be taken for an offset into it.
    gl.glReadPixels(0, 0, size_.width(), size_.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    // OpenGL's rows run from the bottom up.
    window_->shown = std::move(image).mirrored();
    window_->update();
}

void GlWindow::SetStopRequest(std::function<void()> request) {
    // Kept here as well as in the window, so it can be set before Open and outlasts a Close.
    stopRequest_ = std::move(request);
    if (window_)
        window_->stop = stopRequest_;
}

void GlWindow::ProcessEvents() {
    // The loop that draws has to call this regularly: the preview's repaints, the Escape key and
    // close requests are handled in it.
    QCoreApplication::processEvents();
}

// Null without a desktop or when closed. The window remains owned here and goes with Close.
QWindow* GlWindow::Window() const {
    return window_.get();
}

// A null image until SwapBuffers has copied a first frame.
QImage GlWindow::Shown() const {
    return window_ ? window_->shown : QImage();
}

} // namespace platform
