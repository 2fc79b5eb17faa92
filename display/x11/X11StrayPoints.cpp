// Stray pixels drawn from a connection of their own, so that the toolkit's
// connection never hears of them.
#include "display/StrayPoints.h"

#include "platform/Error.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace display {

using platform::Error;
namespace err = platform::err;

void DrawStrayPoints(std::uintptr_t window, const std::vector<std::pair<QPoint, QRgb>>& points) {
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(nullptr, nullptr));
    if (!c || xcb_connection_has_error(c.get()))
        throw Error(err::DisplayUnreadable);
    const auto target = static_cast<xcb_window_t>(window);
    const xcb_gcontext_t gc = xcb_generate_id(c.get());
    xcb_create_gc(c.get(), gc, target, 0, nullptr);
    for (const auto& [p, colour] : points) {
        // A 24-bit true-colour window takes 0xRRGGBB as its pixel value.
        const std::uint32_t pixel = colour & 0xFFFFFFu;
        xcb_change_gc(c.get(), gc, XCB_GC_FOREGROUND, &pixel);
        const xcb_point_t point{static_cast<std::int16_t>(p.x()), static_cast<std::int16_t>(p.y())};
        xcb_poly_point(c.get(), XCB_COORD_MODE_ORIGIN, target, gc, 1, &point);
    }
    xcb_free_gc(c.get(), gc);
    // A round trip: the server has carried out everything sent before it.
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    if (xcb_connection_has_error(c.get()))
        throw Error(err::DisplayUnreadable);
}

} // namespace display
