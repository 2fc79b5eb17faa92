#include "windows/test/Orbit.h"

#include "platform/Error.h"

#include <cmath>
#include <limits>

namespace windows::orbit {

std::int32_t Round(double value) {
    // nearbyint rounds in the current mode, which is to nearest with halves
    // to even unless someone changed it; nothing here does.
    const double rounded = std::nearbyint(value);
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
          rounded <= std::numeric_limits<std::int32_t>::max()))
        throw platform::Error(platform::err::Overflow);
    return static_cast<std::int32_t>(rounded);
}

QPoint Position(double a, const Sizes& s) {
    const double r = a * (3.1415 / 180);
    std::int32_t left = Round(std::cos(r) * 50);
    std::int32_t top = Round(-std::sin(r) * 30);
    left = Round(left + s.formWidth / 2 - s.pictureWidth / 2);
    top = Round(top + s.formHeight / 2 - s.pictureHeight / 2);
    return QPoint(left, top);
}

} // namespace windows::orbit
