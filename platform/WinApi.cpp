#include "platform/WinApi.h"

#include "platform/WindowSystem.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace platform {

std::int32_t SetWindowPos(std::int32_t hwnd, std::int32_t hWndInsertAfter, std::int32_t x,
                          std::int32_t y, std::int32_t cx, std::int32_t cy, std::int32_t wFlags) {
    const auto id = static_cast<WId>(static_cast<std::uint32_t>(hwnd));
    QWindow* window = nullptr;
    for (QWindow* candidate : QGuiApplication::topLevelWindows())
        if (candidate->handle() && candidate->winId() == id)
            window = candidate;
    if (!window)
        return 0;
    QWidget* widget = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets())
        if (candidate->windowHandle() == window)
            widget = candidate;

    if (hWndInsertAfter == HWND_TOPMOST || hWndInsertAfter == HWND_NOTOPMOST) {
        const bool above = hWndInsertAfter == HWND_TOPMOST;
        // Let the widget know without recreating its window.
        if (widget)
            widget->overrideWindowFlags(above ? widget->windowFlags() | Qt::WindowStaysOnTopHint
                                              : widget->windowFlags() & ~Qt::WindowStaysOnTopHint);
        // Tell the window system: _NET_WM_STATE_ABOVE under a window manager,
        // and a raise where there is none. Qt's own flag is not used: changing
        // it on a window not yet shown makes Qt build the native window anew
        // when it shows, without the native children it had. The window
        // manager takes the state from a message once the window is mapped.
        auto apply = [window, above] {
            windowsystem::SetStaysOnTop(window, above);
            if (above)
                window->raise();
        };
        if (window->isVisible()) {
            apply();
        } else {
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection =
                QObject::connect(window, &QWindow::visibleChanged, window,
                                 [connection, apply, window](bool visible) {
                                     if (!visible)
                                         return;
                                     QObject::disconnect(*connection);
                                     // Qt says visible before it maps
                                     // the window: send the state
                                     // once the map has gone out.
                                     QMetaObject::invokeMethod(window, apply, Qt::QueuedConnection);
                                 });
        }
    }
    if (!(wFlags & SWP_NOMOVE))
        window->setPosition(x, y);
    if (!(wFlags & SWP_NOSIZE))
        window->resize(cx, cy);
    return 1;
}

} // namespace platform
