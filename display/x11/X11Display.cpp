// The display backend on X11: moves and exposure bookkeeping on Qt's own xcb
// connection, and the read-back from the screen's pixels.
#include "display/DisplayBackend.h"
#include "platform/x11/Xcb.h"

#include "platform/Error.h"
#include "platform/WindowSystem.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace display {

using platform::Error;
namespace err = platform::err;

namespace {

using platform::x11::connection;
using platform::x11::FreeDeleter;

// The sequence number (low 16 bits, as events carry it) of a request that is
// sent after everything queued so far.
std::uint16_t markRequest(xcb_connection_t* c) {
    return static_cast<std::uint16_t>(xcb_no_operation(c).sequence);
}

// The sequence number of the last request on Qt's connection whose reply
// came back: the server had carried out everything up to it by then.
// Round trips are counted: two moments with the same count and only empty
// requests between them had nothing of Qt's connection carried out between.
struct RoundTrip {
    bool known = false;
    unsigned int sequence = 0;
    unsigned long count = 0;
};
RoundTrip& lastRoundTrip() {
    static RoundTrip last;
    return last;
}
void noteRoundTrip(unsigned int sequence) {
    RoundTrip& last = lastRoundTrip();
    // Answers taken out of order never move the mark back.
    const bool later = !last.known || static_cast<int>(sequence - last.sequence) > 0;
    last = RoundTrip{true, later ? sequence : last.sequence, last.count + 1};
}

struct Watched {
    std::uint16_t paintedAfter = 0; // the last full paint
    bool painted = false;
    // Paints of parts since the last full paint: each covers the exposures
    // of its part the server made before it (device pixels).
    std::vector<std::pair<std::uint16_t, QRegion>> partPaints;
    QRegion fresh; // device pixels exposed and not painted since
};

// Sequence numbers wrap at 16 bits; the distance tells the order.
bool after(std::uint16_t sequence, std::uint16_t mark) {
    return static_cast<std::int16_t>(sequence - mark) > 0;
}

QRect exposedRect(const xcb_expose_event_t* e) {
    return QRect(e->x, e->y, e->width, e->height);
}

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
        if (w.painted && !after(expose->sequence, w.paintedAfter))
            return false;
        QRegion exposed(exposedRect(expose));
        for (const auto& [mark, area] : w.partPaints)
            if (!after(expose->sequence, mark))
                exposed -= area;
        w.fresh += exposed;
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

// A connection of our own that watches whether other windows cover the test
// surface. Its events are read here, in order with its own round trips, so
// at any moment it can say what the server has reported so far; Qt never
// sees them.
class CoverWatcher {
public:
    ~CoverWatcher() {
        if (c_)
            xcb_disconnect(c_);
    }

    // The window must exist on the server already (the caller syncs Qt's
    // connection first).
    void watch(xcb_window_t id) {
        if (!connect())
            return;
        const std::uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE | XCB_EVENT_MASK_EXPOSURE;
        xcb_change_window_attributes(c_, id, XCB_CW_EVENT_MASK, &mask);
        windows_.insert(id, State{});
        // The server reports a change of visibility only: a window that shows
        // already is taken as wholly visible until it reports otherwise.
        if (update(id))
            windows_[id].visibility = XCB_VISIBILITY_UNOBSCURED;
    }
    void forget(xcb_window_t id) { windows_.remove(id); }

    // Starts a new period: covered unless wholly visible right now. After a
    // full repaint, what was exposed before it is painted again.
    void restart(xcb_window_t id, bool repainted) {
        if (!c_)
            return;
        auto it = windows_.find(id);
        if (it == windows_.end())
            return;
        // An event point asks what was exposed and then starts the new
        // period: when nothing was sent on Qt's connection in between, the
        // answer of that first round trip is still the present one.
        const bool viewable = current(id) ? viewable_ : update(id);
        it = windows_.find(id);
        if (repainted)
            it->exposed = QRegion();
        // A window not on the screen at all is not covered; it is reported
        // when it shows (and then it is read only once it shows).
        it->covered = viewable && it->visibility != XCB_VISIBILITY_UNOBSCURED;
    }

    // Whether the window was covered at any time in this period, now included.
    bool covered(xcb_window_t id) {
        if (!windows_.contains(id))
            return false; // not watched: nothing known against it
        const bool viewable = update(id);
        const State& state = windows_[id];
        // A part uncovered and not painted again since shows what was over it.
        return viewable && (state.covered || !state.exposed.isEmpty() ||
                            state.visibility != XCB_VISIBILITY_UNOBSCURED);
    }

    // What of the window was exposed and not painted since, in device pixels.
    QRegion exposed(xcb_window_t id) {
        if (!windows_.contains(id))
            return QRegion();
        update(id);
        return windows_[id].exposed;
    }
    // A paint of part of the window: what it covered shows the picture again.
    void painted(xcb_window_t id, const QRegion& area) {
        if (!windows_.contains(id))
            return;
        update(id);
        windows_[id].exposed -= area;
    }

    // Whether this connection could not be made: then nothing is known of
    // covering windows, and no read may be trusted.
    bool failed() const { return failed_; }

private:
    struct State {
        // Not yet viewable when the watch starts.
        std::uint8_t visibility = XCB_VISIBILITY_FULLY_OBSCURED;
        bool covered = false;
        QRegion exposed; // device pixels
    };

    bool connect() {
        if (!c_ && !failed_) {
            c_ = xcb_connect(nullptr, nullptr);
            if (xcb_connection_has_error(c_)) {
                xcb_disconnect(c_);
                c_ = nullptr;
                failed_ = true;
            }
        }
        return c_;
    }

    // One round trip: every event the server sent this connection before its
    // reply is queued by then, and is read here. Returns whether the window
    // is viewable.
    bool update(xcb_window_t id) {
        if (!c_)
            return true;
        std::unique_ptr<xcb_get_window_attributes_reply_t, FreeDeleter> attributes(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id), nullptr));
        updated_ = id;
        updatedAt_ = lastRoundTrip().count;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_EXPOSE) {
                auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
                auto it = windows_.find(expose->window);
                if (it != windows_.end())
                    it->exposed += exposedRect(expose);
            } else if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
                auto* notify = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
                auto it = windows_.find(notify->window);
                if (it != windows_.end()) {
                    it->visibility = notify->state;
                    if (notify->state != XCB_VISIBILITY_UNOBSCURED)
                        it->covered = true;
                }
            }
            std::free(event);
        }
        viewable_ = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        return viewable_;
    }

    // Whether the last update was of this window and came after the last
    // round trip on Qt's connection, with nothing but empty requests sent
    // there since (the caller has just synced it).
    bool current(xcb_window_t id) const {
        return updated_ == id && lastRoundTrip().known && updatedAt_ == lastRoundTrip().count;
    }

    xcb_connection_t* c_ = nullptr;
    bool failed_ = false;
    xcb_window_t updated_ = 0;
    unsigned long updatedAt_ = 0;
    bool viewable_ = false;
    QHash<xcb_window_t, State> windows_;
};

CoverWatcher& coverWatcher() {
    static CoverWatcher watcher;
    return watcher;
}

// Qt's own event mask on windows whose moves are quiet, to give back after.
QHash<xcb_window_t, std::uint32_t>& quietMasks() {
    static QHash<xcb_window_t, std::uint32_t> masks;
    return masks;
}

} // namespace

void SyncDisplay() {
    xcb_connection_t* c = connection();
    if (!c)
        return; // no X server: nothing to wait for
    // A request that does nothing: its number says whether anything else was
    // sent since the last round trip, on any thread.
    RoundTrip& last = lastRoundTrip();
    const unsigned int mark = xcb_no_operation(c).sequence;
    if (last.known && mark == last.sequence + 1) {
        last.sequence = mark;
        return;
    }
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c);
    std::free(xcb_get_input_focus_reply(c, cookie, nullptr));
    noteRoundTrip(cookie.sequence);
}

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

// One GetImage of the window itself: what the screen shows over its area,
// asked for here and taken with takeImage.
xcb_get_image_cookie_t askImage(xcb_connection_t* c, xcb_window_t id, QSize deviceSize) {
    return xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0,
                         static_cast<std::uint16_t>(deviceSize.width()),
                         static_cast<std::uint16_t>(deviceSize.height()), ~0u);
}

QImage takeImage(xcb_connection_t* c, xcb_get_image_cookie_t cookie, QSize deviceSize) {
    std::unique_ptr<xcb_generic_error_t, FreeDeleter> error;
    xcb_generic_error_t* e = nullptr;
    std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> reply(xcb_get_image_reply(c, cookie, &e));
    error.reset(e);
    if (reply || error)
        noteRoundTrip(cookie.sequence);
    if (!reply || error || !isPlainTrueColour(c, reply->visual, reply->depth))
        return QImage();
    const int stride = deviceSize.width() * 4;
    if (xcb_get_image_data_length(reply.get()) < stride * deviceSize.height())
        return QImage();
    // The image reads the reply's own buffer, and frees it when it goes.
    std::uint8_t* data = xcb_get_image_data(reply.get());
    return QImage(
        data, deviceSize.width(), deviceSize.height(), stride, QImage::Format_RGB32,
        [](void* buffer) { std::free(buffer); }, reply.release());
}
// The size the server last gave for each window read, so that the next read
// can ask for the picture together with the size and place, in one round
// trip. Only a guess: a read that finds another size asks again.
QHash<xcb_window_t, QSize>& lastReadSizes() {
    static QHash<xcb_window_t, QSize> sizes;
    return sizes;
}
} // namespace

QImage GrabShown(QWindow* window) {
    if (!window || !window->handle())
        throw Error(err::DisplayUnreadable);
    QImage image;
    xcb_connection_t* c = connection();
    if (!c) {
        if (QScreen* screen = window->screen())
            image =
                screen->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        if (image.isNull())
            throw Error(err::DisplayUnreadable);
        image.setDevicePixelRatio(1.0);
        return image;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The window's size as the server has it: on a fractional scale Qt
    // rounds, and a read past the window's edge is refused.
    // Where the window is on its root is asked at once, of the first screen's
    // root (the only one on nearly every display); a window on another
    // screen is asked again.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The picture in the size of the last read, asked for first; its answer
    // is dropped when the read stops early or the size turns out otherwise.
    struct EarlyImage {
        xcb_connection_t* c;
        std::optional<xcb_get_image_cookie_t> cookie;
        QSize size;
        ~EarlyImage() {
            if (cookie)
                xcb_discard_reply(c, cookie->sequence);
        }
    } early{c, std::nullopt, lastReadSizes().value(id)};
    if (early.size.isValid())
        early.cookie = askImage(c, id, early.size);
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, id);
    const xcb_translate_coordinates_cookie_t onFirstRoot =
        xcb_translate_coordinates(c, id, screen->root, 0, 0);
    std::unique_ptr<xcb_get_geometry_reply_t, FreeDeleter> geometry(
        xcb_get_geometry_reply(c, geometryCookie, nullptr));
    std::unique_ptr<xcb_translate_coordinates_reply_t, FreeDeleter> onRoot(
        xcb_translate_coordinates_reply(c, onFirstRoot, nullptr));
    if (onRoot)
        noteRoundTrip(onFirstRoot.sequence);
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        throw Error(err::DisplayUnreadable);
    if (geometry->root != screen->root)
        onRoot.reset(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
        if (s.data->root == geometry->root)
            screen = s.data;
    // Only what the screen shows can be read: a window not wholly on it is
    // unreadable, which is not the same as covered.
    if (!onRoot || onRoot->dst_x < 0 || onRoot->dst_y < 0 ||
        onRoot->dst_x + geometry->width > screen->width_in_pixels ||
        onRoot->dst_y + geometry->height > screen->height_in_pixels)
        throw Error(err::DisplayUnreadable);
    const QSize size(geometry->width, geometry->height);
    lastReadSizes().insert(id, size);
    if (early.cookie && early.size == size)
        image = takeImage(c, *std::exchange(early.cookie, std::nullopt), size);
    else
        image = takeImage(c, askImage(c, id, size), size);
    if (image.isNull())
        throw Error(err::DisplayUnreadable);
    // What another window put over the picture is not the display's doing:
    // such a read never becomes a count.
    if (coverWatcher().failed())
        throw Error(err::CoverUnwatched);
    if (coverWatcher().covered(id))
        throw Error(err::SurfaceCovered);
    return image;
}

namespace {
// A window whose events are to be stopped for Qt's connection, with the
// question for its present mask already sent.
struct QuietRequest {
    xcb_window_t id = 0;
    std::uint32_t events = 0;
    bool asked = false;
    xcb_get_window_attributes_cookie_t cookie{};
};

QuietRequest askQuiet(xcb_connection_t* c, QWindow* window, std::uint32_t events) {
    QuietRequest request;
    if (!c || !window || !window->handle())
        return request;
    request.id = static_cast<xcb_window_t>(window->winId());
    request.events = events;
    if (!quietMasks().contains(request.id)) {
        request.cookie = xcb_get_window_attributes(c, request.id);
        request.asked = true;
    }
    return request;
}

// Takes the answer to an askQuiet, keeping the mask to restore; false when
// the window's events could not be stopped.
bool takeQuiet(xcb_connection_t* c, const QuietRequest& request) {
    if (!request.id)
        return false;
    if (!request.asked)
        return true; // quiet already
    // The reply carries the event mask of the asking connection: Qt's.
    std::unique_ptr<xcb_get_window_attributes_reply_t, FreeDeleter> attributes(
        xcb_get_window_attributes_reply(c, request.cookie, nullptr));
    if (!attributes)
        return false;
    quietMasks().insert(request.id, attributes->your_event_mask);
    const std::uint32_t mask = attributes->your_event_mask & ~request.events;
    xcb_change_window_attributes(c, request.id, XCB_CW_EVENT_MASK, &mask);
    return true;
}

// Stops (or starts again) the given events of a window for Qt's connection,
// keeping the mask to restore.
bool setQuiet(QWindow* window, bool quiet, std::uint32_t events) {
    xcb_connection_t* c = connection();
    if (!c || !window || !window->handle())
        return false;
    if (quiet)
        return takeQuiet(c, askQuiet(c, window, events));
    auto& masks = quietMasks();
    const auto id = static_cast<xcb_window_t>(window->winId());
    auto it = masks.find(id);
    if (it == masks.end())
        return false;
    const std::uint32_t mask = it.value();
    masks.erase(it);
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
    return true;
}
} // namespace

bool SetMovesQuiet(QWindow* window, bool quiet) {
    return setQuiet(window, quiet, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
}

bool SetExposuresQuiet(QWindow* window, bool quiet) {
    return setQuiet(window, quiet, XCB_EVENT_MASK_EXPOSURE);
}

OrbitQuiet SetOrbitQuiet(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c || !window)
        return OrbitQuiet{};
    // Both questions go out before either answer is awaited: one round trip.
    const QuietRequest moves = askQuiet(c, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    const QuietRequest exposures = askQuiet(c, window->parent(), XCB_EVENT_MASK_EXPOSURE);
    OrbitQuiet quiet;
    quiet.moves = takeQuiet(c, moves);
    if (!quiet.moves) {
        if (exposures.asked)
            xcb_discard_reply(c, exposures.cookie.sequence);
        return quiet;
    }
    quiet.parentExposures = takeQuiet(c, exposures);
    return quiet;
}

namespace {
void restartCoverWatch(QWindow* window, bool repainted) {
    if (!connection() || !window || !window->handle())
        return;
    // Whatever was sent on Qt's connection has been carried out first.
    SyncDisplay();
    coverWatcher().restart(static_cast<xcb_window_t>(window->winId()), repainted);
}
} // namespace

void StartCoverWatch(QWindow* window) {
    restartCoverWatch(window, false);
}

QRegion ExposedSinceRepaint(QWindow* window) {
    if (!connection() || !window || !window->handle())
        return QRegion();
    SyncDisplay();
    return coverWatcher().exposed(static_cast<xcb_window_t>(window->winId()));
}

void WatchExposures(QWindow* window) {
    if (!connection())
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    exposeFilter()->windows.insert(id, Watched{});
    SyncDisplay(); // the window exists on the server before another connection names it
    coverWatcher().watch(id);
}

void ForgetExposures(QWindow* window) {
    if (connection() && window->handle()) {
        const auto id = static_cast<xcb_window_t>(window->winId());
        exposeFilter()->windows.remove(id);
        coverWatcher().forget(id);
        quietMasks().remove(id);
        lastReadSizes().remove(id);
        // A window that goes while its moves are quiet gives its parent back
        // its exposures.
        SetExposuresQuiet(window->parent(), false);
    }
}

void MarkFullyPainted(QWindow* window) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    auto it = exposeFilter()->windows.find(static_cast<xcb_window_t>(window->winId()));
    if (it == exposeFilter()->windows.end())
        return;
    // A full repaint puts the whole picture back where it is visible: what
    // covered it before no longer matters, what covers it now does.
    restartCoverWatch(window, true);
    it = exposeFilter()->windows.find(static_cast<xcb_window_t>(window->winId()));
    // Marked before the paint's requests go out: an exposure the server made
    // before reaching this mark predates the repaint.
    it->paintedAfter = markRequest(c);
    it->painted = true;
    it->partPaints.clear();
    it->fresh = QRegion();
}

void MarkPainted(QWindow* window, const QRegion& area) {
    xcb_connection_t* c = connection();
    if (!c || !window->handle())
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    SyncDisplay();
    coverWatcher().painted(id, area);
    auto it = exposeFilter()->windows.find(id);
    if (it == exposeFilter()->windows.end())
        return;
    it->partPaints.emplace_back(markRequest(c), area);
    it->fresh -= area;
}

QRegion TakeFreshExposure(QWindow* window) {
    const QRegion everything(0, 0, 1 << 15, 1 << 15);
    if (!connection())
        return everything;
    auto it = exposeFilter()->windows.find(static_cast<xcb_window_t>(window->winId()));
    if (it == exposeFilter()->windows.end())
        return everything;
    const QRegion fresh = it->painted ? it->fresh : everything;
    it->fresh = QRegion();
    return fresh;
}

bool CompositorRunning() {
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // The screen the display name points at; a compositing manager owns the
    // selection _NET_WM_CM_S<screen> of the screen it draws (EWMH).
    int screen = 0;
    char* host = nullptr;
    int displayNumber = 0;
    if (xcb_parse_display(nullptr, &host, &displayNumber, &screen))
        std::free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // An atom, once named, stays for as long as the server runs: it is asked
    // for once it exists. Until then nobody has named the selection, so
    // nobody owns it.
    static xcb_connection_t* namedFor = nullptr;
    static xcb_atom_t selection = XCB_ATOM_NONE;
    if (namedFor != c) {
        std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> atom(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, true, static_cast<std::uint16_t>(name.size()), name.constData()),
            nullptr));
        if (!atom || atom->atom == XCB_ATOM_NONE)
            return false;
        namedFor = c;
        selection = atom->atom;
    }
    std::unique_ptr<xcb_get_selection_owner_reply_t, FreeDeleter> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace display
