#include "platform/WinApi.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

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
        // Tell the window system (_NET_WM_STATE_ABOVE under a window manager),
        // and let the widget know without recreating its window.
        window->setFlag(Qt::WindowStaysOnTopHint, above);
        if (widget)
            widget->overrideWindowFlags(above ? widget->windowFlags() | Qt::WindowStaysOnTopHint
                                              : widget->windowFlags() & ~Qt::WindowStaysOnTopHint);
        if (above && window->isVisible())
            window->raise();
    }
    if (!(wFlags & SWP_NOMOVE))
        window->setPosition(x, y);
    if (!(wFlags & SWP_NOSIZE))
        window->resize(cx, cy);
    return 1;
}

} // namespace platform
