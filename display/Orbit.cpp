/*
 * Works out where the orbit puts the picture. Offsets tabulates the rounded ellipse once, Run adds
 * the centring for given sizes, and MovesFor keeps the result without consecutive repeats.
 * Position does the same sum for a single angle.
 */
#include "display/Orbit.h"

#include "platform/Error.h"

#include <cmath>
#include <optional>

namespace windows::orbit {

void RaiseOverflow() {
    throw platform::Error(platform::err::Overflow);
}

namespace {
// Screen y grows downward, hence the minus: 90 degrees gives (0, -30), above the centre. Offsets
// stay within 50 and 30, so they fit 8 bits.
Offset offsetAt(double a) {
    const double r = a * (3.1415 / 180);
    return Offset{static_cast<std::int8_t>(Round(std::cos(r) * 50)),
                  static_cast<std::int8_t>(Round(-std::sin(r) * 30))};
}
} // namespace

const std::vector<Offset>& Offsets() {
    static const std::vector<Offset> table = [] {
        std::vector<Offset> offsets;
        // The angle is a running sum, rounding error included; computing it as 1 + i * 0.01 could
        // tip an offset to the next pixel.
        for (double a = 1.0; a <= 720.0; a += 0.01)
            offsets.push_back(offsetAt(a));
        return offsets;
    }();
    return table;
}

std::shared_ptr<const Moves> MovesFor(const Sizes& sizes) {
    thread_local std::shared_ptr<const Moves> last;
    const auto same = [](const Sizes& a, const Sizes& b) {
        return a.formWidth == b.formWidth && a.formHeight == b.formHeight &&
               a.pictureWidth == b.pictureWidth && a.pictureHeight == b.pictureHeight;
    };
    if (last && same(last->sizes, sizes))
        return last;
    auto moves = std::make_shared<Moves>();
    moves->sizes = sizes;
    std::optional<QPoint> at;
    moves->passes = Run([&] { return sizes; },
                        [&](QPoint p) {
                            // Only a repeat of the previous place is dropped, so the second turn's
                            // places are stored again; dropped passes still count.
                            if (p == at)
                                return;
                            at = p;
                            moves->places.push_back(p);
                        });
    // Reached only if no place overflowed; otherwise the earlier moves stay cached.
    last = std::move(moves);
    return last;
}

QPointF KeepInside(QPointF place, const Sizes& s) {
    // A picture larger than the window keeps its top-left corner inside.
    const double maxLeft = qMax(0.0, s.formWidth - s.pictureWidth);
    // The floor of 0 keeps qBound's limits in order: window 300, picture 400 gives 0, not -100.
    const double maxTop = qMax(0.0, s.formHeight - s.pictureHeight);
    return QPointF(qBound(0.0, place.x(), maxLeft), qBound(0.0, place.y(), maxTop));
}

QPoint Position(double a, const Sizes& s) {
    const Offset offset = offsetAt(a);
    // Must match the sum in Run. Width 800, picture 301, offset 0: 400 - 150.5 = 249.5, rounded to
    // 250.
    const std::int32_t left = Round(offset.left + s.formWidth / 2 - s.pictureWidth / 2);
    const std::int32_t top = Round(offset.top + s.formHeight / 2 - s.pictureHeight / 2);
    return QPoint(left, top);
}

} // namespace windows::orbit
