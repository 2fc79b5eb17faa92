#pragma once

// What the X11 code of the toolkit and of the display share: Qt's own xcb
// connection, and the deleter of the replies xcb allocates.
#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::x11 {

// Qt's connection to the X server, or null where Qt does not use X. The
// command-line VRAM test runs under a QCoreApplication, which has no window
// system at all: the application is asked what it is, never assumed to be a
// QGuiApplication.
inline xcb_connection_t* connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    const auto lookUp = [app]() -> xcb_connection_t* {
        auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    };
    if (QThread::currentThread() != app->thread())
        return lookUp();
    // Asked for on every move of an orbit, and Qt finds the interface by
    // comparing names: on the application's thread it is kept for the
    // application's life.
    static QGuiApplication* known = nullptr;
    static xcb_connection_t* kept = nullptr;
    if (known != app) {
        known = app;
        kept = lookUp();
        QObject::connect(app, &QObject::destroyed, [] {
            known = nullptr;
            kept = nullptr;
        });
    }
    return kept;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Whether the server has an extension. Every extension is asked for before
// its first request: xcb answers a request of an absent one by closing the
// connection, and Xwayland, for one, lacks some that X.Org servers have.
// The answer is cached by xcb for the life of the connection.
inline bool HasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

} // namespace platform::x11
