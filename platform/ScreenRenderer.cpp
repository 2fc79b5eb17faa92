/*
 * Reads the OpenGL renderer's name through a short-lived context on an offscreen surface, so no
 * window appears.
 */
#include "platform/ScreenDevice.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace platform {

bool HasDisplay() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

QString ScreenRenderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    const auto* text = context.functions()->glGetString(GL_RENDERER);
    // The GL implementation owns this text, so it is copied while the context lives; null gives an
    // empty name.
    const QString name =
        text ? QString::fromLatin1(reinterpret_cast<const char*>(text)) : QString();
    context.doneCurrent();
    return name;
}

} // namespace platform
