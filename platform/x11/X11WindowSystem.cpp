// The window system on X11: what the toolkit's windows need of the server
// beyond what Qt offers, on Qt's own xcb connection.
#include "platform/WindowSystem.h"
#include "platform/x11/Xcb.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace platform::windowsystem {

namespace {
using platform::x11::connection;
using platform::x11::FreeDeleter;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, false, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

void SetStaysOnTop(QWindow* window, bool above) {
    xcb_connection_t* c = connection();
    if (!c || !window->handle())
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->winId());
    event.type = internAtom(c, "_NET_WM_STATE");
    event.data.data32[0] = above ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
    event.data.data32[1] = internAtom(c, "_NET_WM_STATE_ABOVE");
    event.data.data32[3] = 1; // from a normal application
    xcb_send_event(c, false, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

namespace {
// Asks the server about a window until `ask` has an answer (true when what
// is waited for has come, false when the window cannot be asked) or the
// time is up, without processing any event. No window system window: nothing
// to wait for.
template <typename Ask> bool waitUntil(QWindow* window, int timeoutMs, Ask ask) {
    xcb_connection_t* c = connection();
    if (!c || !window || !window->handle())
        return true;
    const auto id = static_cast<xcb_window_t>(window->winId());
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (const std::optional<bool> answer = ask(c, id))
            return *answer;
        if (deadline.hasExpired())
            return false;
        QThread::usleep(500);
    }
}
} // namespace

bool WaitUntilViewable(QWindow* window, int timeoutMs) {
    return waitUntil(
        window, timeoutMs, [](xcb_connection_t* c, xcb_window_t id) -> std::optional<bool> {
            std::unique_ptr<xcb_get_window_attributes_reply_t, FreeDeleter> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
            if (!attributes)
                return false;
            if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                return true;
            return std::nullopt;
        });
}

namespace {
// Sees the marks CatchUp sends itself, in order with every other event of
// Qt's connection, and keeps them from Qt.
class CatchUpMarks : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* mark = static_cast<const xcb_client_message_event_t*>(message);
        if (mark->window != window || mark->type != atom || mark->format != 32)
            return false;
        seen = std::max(seen, mark->data.data32[0]);
        return true;
    }

    xcb_atom_t atom = XCB_ATOM_NONE;
    xcb_window_t window = 0; // never shown; only the marks go to it
    std::uint32_t sent = 0, seen = 0;
};
} // namespace

bool CatchUp(int timeoutMs) {
    xcb_connection_t* c = connection();
    if (!c)
        return true;
    if (xcb_connection_has_error(c))
        return false;
    static CatchUpMarks* marks = [c] {
        auto* m = new CatchUpMarks;
        m->atom = internAtom(c, "_QUORREL_CATCH_UP");
        m->window = xcb_generate_id(c);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m->window, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        QCoreApplication::instance()->installNativeEventFilter(m);
        return m;
    }();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = marks->window;
    event.type = marks->atom;
    const std::uint32_t mark = ++marks->sent;
    event.data.data32[0] = mark;
    // With no event mask, the event goes to the client that made the window:
    // back to this connection, behind everything the server sent it so far.
    xcb_send_event(c, false, marks->window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    QDeadlineTimer deadline(timeoutMs);
    while (marks->seen < mark) {
        if (deadline.hasExpired() || xcb_connection_has_error(c))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (marks->seen < mark)
            QThread::usleep(500);
    }
    // What the events before the mark changed (a window's geometry) is
    // delivered to the windows too.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

bool WaitUntilWithdrawn(QWindow* window, int timeoutMs) {
    return waitUntil(
        window, timeoutMs, [](xcb_connection_t* c, xcb_window_t id) -> std::optional<bool> {
            static const xcb_atom_t wmState = internAtom(c, "WM_STATE");
            std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(xcb_get_property_reply(
                c, xcb_get_property(c, false, id, wmState, XCB_ATOM_ANY, 0, 1), nullptr));
            if (!reply)
                return false;
            // No manager ever set it, or it has been taken off: the manager
            // has nothing more to do with the window. 0 is WithdrawnState.
            if (reply->type == XCB_ATOM_NONE || xcb_get_property_value_length(reply.get()) < 4 ||
                *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) == 0)
                return true;
            return std::nullopt;
        });
}

ServerDescription DescribeServer() {
    ServerDescription d;
    xcb_connection_t* c = connection();
    if (!c || xcb_connection_has_error(c))
        return d;
    // The server does not change while the program is connected to it: it is
    // asked once (every run asks, to know whether it is Xwayland).
    static xcb_connection_t* describedFor = nullptr;
    static ServerDescription described;
    if (describedFor == c)
        return described;
    const xcb_setup_t* setup = xcb_get_setup(c);
    d.name = QString::fromLatin1(xcb_setup_vendor(setup), xcb_setup_vendor_length(setup));
    // X.Org's release number: major, minor, patch and sub-patch, as
    // 1 22 01 009 for 1.22.1.9.
    const std::uint32_t r = setup->release_number;
    const unsigned major = r / 10000000, minor = r / 100000 % 100, patch = r / 1000 % 100,
                   sub = r % 1000;
    // Xwayland since 23.1 says so with an extension of its own (a query
    // about an extension is a core request, safe on every server); before
    // that, by the names it gives its RandR outputs, which Qt reads where
    // the server has RandR.
    std::unique_ptr<xcb_query_extension_reply_t, FreeDeleter> xwayland(xcb_query_extension_reply(
        c, xcb_query_extension(c, 8, "XWAYLAND"), nullptr));
    d.xwayland = xwayland && xwayland->present;
    if (!d.xwayland)
        for (const QScreen* screen : QGuiApplication::screens())
            d.xwayland = d.xwayland || screen->name().startsWith(QLatin1String("XWAYLAND"));
    if (d.xwayland) {
        // Xwayland carries on the release numbers of the X.Org server it
        // was split from: 1.22.1.9 is Xwayland 22.1.9.
        d.name = QStringLiteral("Xwayland");
        d.version = QStringLiteral("%1.%2.%3").arg(minor).arg(patch).arg(sub);
    } else {
        d.version = QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(patch).arg(sub);
    }
    describedFor = c;
    described = d;
    return d;
}

void Sync() {
    if (xcb_connection_t* c = connection()) {
        std::unique_ptr<xcb_get_input_focus_reply_t, FreeDeleter> reply(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

bool ConnectionBroken(bool ask) {
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    if (ask && xcb_connection_has_error(c) == 0)
        Sync();
    return xcb_connection_has_error(c) != 0;
}

namespace {
void (*g_lost)() = nullptr;
int onXlibIoError(Display*) {
    g_lost();
    std::abort(); // lost never returns
}
} // namespace

void WatchConnection(void (*lost)()) {
    g_lost = lost;
    XSetIOErrorHandler(onXlibIoError);
}

namespace {
xcb_connection_t*& probe() {
    static xcb_connection_t* c = nullptr;
    return c;
}
} // namespace

bool CanConnect() {
    EndProbe();
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c) != 0) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    probe() = c;
    return true;
}

void EndProbe() {
    if (xcb_connection_t*& c = probe()) {
        xcb_disconnect(c);
        c = nullptr;
    }
}

} // namespace platform::windowsystem
