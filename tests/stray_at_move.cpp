// Loaded into a program ahead of libxcb (LD_PRELOAD) by the tests that run
// the program: at the program's nth move of a window (a configure of its x
// and y alone), before that move is sent, a connection of its own draws
// points into the window, or maps a window over the whole screen that stays
// until the program ends, and waits until the server has done it. The
// picture has been recorded by then (a recording waits for the server's
// answer) and the moves after it are still to come, so this happens while
// the picture moves, however fast the program and however the server shares
// its time; a second client that only watches the moves cannot promise that.
//
//   QUORREL_STRAY_MOVE    n, counted per window from the program's start
//   QUORREL_STRAY_POINTS  "x,y,RRGGBB;..." in device pixels of the window
//   QUORREL_STRAY_COVER   set: the screen is covered instead
//   QUORREL_STRAY_DONE    a file written with the window's id once done
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <dlfcn.h>

namespace {

struct Point {
    std::int16_t x, y;
    std::uint32_t colour;
};

std::vector<Point> pointsFromEnvironment() {
    std::vector<Point> points;
    const char* text = std::getenv("QUORREL_STRAY_POINTS");
    for (const char* at = text; at && *at;) {
        int x = 0, y = 0, used = 0;
        unsigned colour = 0;
        if (std::sscanf(at, "%d,%d,%x%n", &x, &y, &colour, &used) != 3)
            break;
        points.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), colour});
        at += used;
        if (*at == ';')
            ++at;
    }
    return points;
}

// The points drawn into the window, or the screen covered; true once the
// server has done it.
bool strayAt(xcb_connection_t* c, xcb_window_t window) {
    if (std::getenv("QUORREL_STRAY_COVER")) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t cover = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0,
                          screen->width_in_pixels, screen->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, cover);
    } else {
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        for (const Point& p : pointsFromEnvironment()) {
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &p.colour);
            const xcb_point_t point{p.x, p.y};
            xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, window, gc, 1, &point);
        }
        xcb_free_gc(c, gc);
    }
    // The answer comes once the server has done everything before it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return xcb_connection_has_error(c) == 0;
}

void atMove(xcb_window_t window) {
    // Kept open: a cover goes with the connection that made it.
    static xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0 || !strayAt(c, window))
        return;
    if (const char* done = std::getenv("QUORREL_STRAY_DONE"))
        if (std::FILE* f = std::fopen(done, "w")) {
            std::fprintf(f, "%u\n", window);
            std::fclose(f);
        }
}

} // namespace

extern "C" xcb_void_cookie_t xcb_configure_window(xcb_connection_t* c, xcb_window_t window,
                                                  std::uint16_t mask, const void* values) {
    using Configure =
        xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t, std::uint16_t, const void*);
    static const auto next = reinterpret_cast<Configure>(dlsym(RTLD_NEXT, "xcb_configure_window"));
    if (mask == (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y)) {
        static std::mutex guard;
        static std::map<xcb_window_t, int> moves;
        static bool drawn = false;
        const char* at = std::getenv("QUORREL_STRAY_MOVE");
        const std::lock_guard<std::mutex> lock(guard);
        if (!drawn && at && ++moves[window] == std::atoi(at)) {
            drawn = true;
            atMove(window);
        }
    }
    return next(c, window, mask, values);
}
