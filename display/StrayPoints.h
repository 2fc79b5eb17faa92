#pragma once

#include <QPoint>
#include <QRgb>
#include <cstdint>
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
