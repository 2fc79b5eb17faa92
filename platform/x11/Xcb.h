#pragma once

// What the X11 code of the toolkit and of the display share: Qt's own xcb
// connection, and the deleter of the replies xcb allocates.
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::x11 {

// Qt's connection to the X server, or null where Qt does not use X.
inline xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace platform::x11
