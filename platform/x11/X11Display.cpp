// The display backend on X11: moves and exposure bookkeeping on Qt's own xcb
// connection, and the read-back from the screen's pixels.
#include "platform/DisplayBackend.h"

#include "platform/Error.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::display {

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The sequence number (low 16 bits, as events carry it) of a request that is
// sent after everything queued so far.
std::uint16_t markRequest(xcb_connection_t* c) {
    return static_cast<std::uint16_t>(xcb_no_operation(c).sequence);
}

struct Watched {
    std::uint16_t paintedAfter = 0;
    bool painted = false;
    bool fresh = false;
};

// Sees the server's raw Expose events before Qt turns them into expose events
// without sequence numbers. An exposure generated before the server had
// carried out our last full repaint is already covered by it.
class ExposeFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_EXPOSE)
            return false;
        auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
        auto it = windows.find(expose->window);
        if (it == windows.end())
            return false;
        Watched& w = it.value();
        // Sequence numbers wrap at 16 bits; the distance tells the order.
        const auto after = static_cast<std::int16_t>(expose->sequence - w.paintedAfter);
        if (!w.painted || after > 0)
            w.fresh = true;
        return false;
    }

    QHash<xcb_window_t, Watched> windows;
};

ExposeFilter* exposeFilter() {
    static ExposeFilter* filter = [] {
        auto* f = new ExposeFilter;
        qGuiApp->installNativeEventFilter(f);
        return f;
    }();
    return filter;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

bool MoveNative(QWindow* window, QPoint devicePosition) {
    xcb_connection_t* c = connection();
    if (!c || !window->handle())
        return false;
    const std::uint32_t values[] = {static_cast<std::uint32_t>(devicePosition.x()),
                                    static_cast<std::uint32_t>(devicePosition.y())};
    xcb_configure_window(c, static_cast<xcb_window_t>(window->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    // Send the moves in small batches, so the server carries them out while
    // the caller works out the next ones.
    static unsigned queued = 0;
    if (++queued % 16 == 0)
        xcb_flush(c);
    return true;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, false, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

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

bool WaitUntilViewable(QWindow* window, int timeoutMs) {
    xcb_connection_t* c = connection();
    if (!c || !window || !window->handle())
        return true;
    const auto id = static_cast<xcb_window_t>(window->winId());
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, FreeDeleter> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
        if (!attributes)
            return false;
        if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::usleep(500);
    }
}

namespace {
QHash<xcb_window_t, std::uint32_t>& pausedMasks() {
    static QHash<xcb_window_t, std::uint32_t> masks;
    return masks;
}

// Stops the server from sending these events for the window, keeping what to
// restore.
void pauseEvents(xcb_connection_t* c, QWindow* window, std::uint32_t events) {
    if (!window || !window->handle())
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (pausedMasks().contains(id))
        return;
    std::unique_ptr<xcb_get_window_attributes_reply_t, FreeDeleter> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    if (!attributes || !(attributes->your_event_mask & events))
        return;
    const std::uint32_t mask = attributes->your_event_mask;
    pausedMasks().insert(id, mask);
    const std::uint32_t paused = mask & ~events;
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &paused);
}

void resumeEvents(xcb_connection_t* c, QWindow* window) {
    if (!window || !window->handle())
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto it = pausedMasks().constFind(id);
    if (it == pausedMasks().cend())
        return;
    const std::uint32_t mask = it.value();
    pausedMasks().erase(it);
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
}
} // namespace

void PauseMoveReports(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    pauseEvents(c, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    pauseEvents(c, window->parent(), XCB_EVENT_MASK_EXPOSURE);
}

void ResumeMoveReports(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    resumeEvents(c, window);
    resumeEvents(c, window->parent());
}

void ForgetPausedReports(std::uintptr_t handle) {
    pausedMasks().remove(static_cast<xcb_window_t>(handle));
}

bool CanConnect() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c)
        xcb_disconnect(c);
    return ok;
}

void Flush() {
    if (xcb_connection_t* c = connection())
        xcb_flush(c);
}

void Sync() {
    if (xcb_connection_t* c = connection()) {
        std::unique_ptr<xcb_get_input_focus_reply_t, FreeDeleter> reply(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

namespace {
// The visual of a window, when its pixels are 32-bit words of 8-bit red,
// green and blue in the order the image needs; else null.
bool isPlainTrueColour(xcb_connection_t* c, xcb_visualid_t visual, std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || (depth != 24 && depth != 32))
        return false;
    bool thirtyTwoBits = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            thirtyTwoBits = f.data->bits_per_pixel == 32;
    if (!thirtyTwoBits)
        return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                           v.data->blue_mask == 0xff;
    return false;
}

// One GetImage of the window itself: what the screen shows over its area.
QImage getImage(xcb_connection_t* c, QWindow* window, QSize deviceSize) {
    const auto id = static_cast<xcb_window_t>(window->winId());
    std::unique_ptr<xcb_generic_error_t, FreeDeleter> error;
    xcb_generic_error_t* e = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0,
                                          static_cast<std::uint16_t>(deviceSize.width()),
                                          static_cast<std::uint16_t>(deviceSize.height()), ~0u),
                            &e));
    error.reset(e);
    if (!reply || error || !isPlainTrueColour(c, reply->visual, reply->depth))
        return QImage();
    const int stride = deviceSize.width() * 4;
    if (xcb_get_image_data_length(reply.get()) < stride * deviceSize.height())
        return QImage();
    // Deep copy: the image outlives the reply's buffer.
    QImage image(deviceSize, QImage::Format_RGB32);
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    for (int y = 0; y < deviceSize.height(); ++y)
        std::memcpy(image.scanLine(y), data + y * stride, static_cast<std::size_t>(stride));
    return image;
}
} // namespace

QImage GrabShown(QWindow* window, QSize size) {
    if (!window || !window->handle() || size.isEmpty())
        throw Error(err::DisplayUnreadable);
    const QSize deviceSize = size * window->devicePixelRatio();
    QImage image;
    if (xcb_connection_t* c = connection()) {
        image = getImage(c, window, deviceSize);
    } else if (QScreen* screen = window->screen()) {
        image = screen->grabWindow(window->winId(), 0, 0, size.width(), size.height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
    }
    // Nothing readable (no server, a window not on the screen as a whole):
    // that is an error, never a picture.
    if (image.isNull() || image.width() < deviceSize.width() ||
        image.height() < deviceSize.height())
        throw Error(err::DisplayUnreadable);
    image.setDevicePixelRatio(1.0);
    return image;
}

void WatchExposures(QWindow* window) {
    if (!connection())
        return;
    exposeFilter()->windows.insert(static_cast<xcb_window_t>(window->winId()), Watched{});
}

void ForgetExposures(QWindow* window) {
    if (connection() && window->handle())
        exposeFilter()->windows.remove(static_cast<xcb_window_t>(window->winId()));
}

void MarkFullyPainted(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    auto it = exposeFilter()->windows.find(static_cast<xcb_window_t>(window->winId()));
    if (it == exposeFilter()->windows.end())
        return;
    // Marked before the paint's requests go out: an exposure the server made
    // before reaching this mark predates the repaint.
    it->paintedAfter = markRequest(c);
    it->painted = true;
    it->fresh = false;
}

bool TakeFreshExposure(QWindow* window) {
    if (!connection())
        return true;
    auto it = exposeFilter()->windows.find(static_cast<xcb_window_t>(window->winId()));
    if (it == exposeFilter()->windows.end())
        return true;
    const bool fresh = it->fresh || !it->painted;
    it->fresh = false;
    return fresh;
}

} // namespace platform::display
