// Stray pixels drawn from a connection of their own, so that the toolkit's
// connection never hears of them.
#include "display/StrayPoints.h"

#include "platform/Error.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include <poll.h>

namespace display {

using platform::Error;
namespace err = platform::err;

namespace {
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Draws the points into the window, and makes a round trip: the server has
// carried out everything sent before it.
void drawOn(xcb_connection_t* c, xcb_window_t target,
            const std::vector<std::pair<QPoint, QRgb>>& points) {
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, target, 0, nullptr);
    for (const auto& [p, colour] : points) {
        // A 24-bit true-colour window takes 0xRRGGBB as its pixel value.
        const std::uint32_t pixel = colour & 0xFFFFFFu;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
        const xcb_point_t point{static_cast<std::int16_t>(p.x()), static_cast<std::int16_t>(p.y())};
        xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, target, gc, 1, &point);
    }
    xcb_free_gc(c, gc);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
} // namespace

void DrawStrayPoints(std::uintptr_t window, const std::vector<std::pair<QPoint, QRgb>>& points) {
    std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(nullptr, nullptr));
    if (!c || xcb_connection_has_error(c.get()))
        throw Error(err::DisplayUnreadable);
    drawOn(c.get(), static_cast<xcb_window_t>(window), points);
    if (xcb_connection_has_error(c.get()))
        throw Error(err::DisplayUnreadable);
}

struct StrayPointsAtMove::State {
    std::unique_ptr<xcb_connection_t, Disconnect> c;
    xcb_window_t window = 0;
    int move = 0;
    int seen = 0;
    bool drawn = false;
    std::vector<std::pair<QPoint, QRgb>> points;
    std::thread watcher;
    std::atomic<bool> giveUp{false};

    void roundTrip() {
        std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    }

    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c.get())) {
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY &&
                reinterpret_cast<xcb_configure_notify_event_t*>(event)->window == window && !drawn)
                ++seen;
            std::free(event);
            if (seen >= move && !drawn) {
                drawOn(c.get(), window, points);
                drawn = true;
            }
        }
    }

    void run() {
        const int fd = xcb_get_file_descriptor(c.get());
        for (;;) {
            // Asked to stop: what the server reported before the asker's
            // sync is read, after one more round trip, before giving up.
            const bool last = giveUp.load();
            if (last)
                roundTrip();
            drain();
            if (last || xcb_connection_has_error(c.get()))
                return;
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, 5);
        }
    }
};

StrayPointsAtMove::StrayPointsAtMove(std::uintptr_t window, int move,
                                     std::vector<std::pair<QPoint, QRgb>> points)
    : state_(std::make_unique<State>()) {
    state_->c.reset(xcb_connect(nullptr, nullptr));
    if (!state_->c || xcb_connection_has_error(state_->c.get()))
        throw Error(err::DisplayUnreadable);
    state_->window = static_cast<xcb_window_t>(window);
    state_->move = move;
    state_->points = std::move(points);
    // Watching before the first move is asked for: a round trip makes sure.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(state_->c.get(), state_->window, XCB_CW_EVENT_MASK, &mask);
    std::free(
        xcb_get_input_focus_reply(state_->c.get(), xcb_get_input_focus(state_->c.get()), nullptr));
    state_->watcher = std::thread([s = state_.get()] { s->run(); });
}

StrayPointsAtMove::~StrayPointsAtMove() {
    Wait();
}

bool StrayPointsAtMove::Wait() {
    if (state_->watcher.joinable()) {
        state_->giveUp = true;
        state_->watcher.join();
    }
    return state_->drawn;
}

} // namespace display
