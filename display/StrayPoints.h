#pragma once

#include <QPoint>
#include <QRgb>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace display {

// Draws single pixels into a native window from a second connection to the
// display server, behind the toolkit's back, the way a faulty display
// corrupts what it shows; returns once the server has drawn them. Points are
// in device pixels of the window. Only the self-test does this. Raises
// err::DisplayUnreadable when the server cannot be reached.
void DrawStrayPoints(std::uintptr_t window, const std::vector<std::pair<QPoint, QRgb>>& points);

} // namespace display

namespace display {

// A second client that watches a window's moves from a connection of its own
// and draws the points (device pixels of the window) when the server reports
// the given move since the watch began, while the window goes on moving: a
// fault made in the middle of an orbit. Raises err::DisplayUnreadable when
// the server cannot be reached.
class StrayPointsAtMove {
public:
    StrayPointsAtMove(std::uintptr_t window, int move, std::vector<std::pair<QPoint, QRgb>> points);
    ~StrayPointsAtMove();
    StrayPointsAtMove(const StrayPointsAtMove&) = delete;
    StrayPointsAtMove& operator=(const StrayPointsAtMove&) = delete;

    // Waits until the points are drawn, or until the window stopped moving
    // short of that move (then false). Every move asked of the server before
    // the call has been carried out by then.
    bool Wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace display
