/*
 * Turns an angle in degrees into a picture's top-left corner, on an ellipse about the form's
 * centre.
 */
#include "windows/test/Orbit.h"

#include "platform/Error.h"

#include <cmath>

namespace windows::orbit {

void RaiseOverflow() {
    throw platform::Error(platform::err::Overflow);
}

QPoint Position(double a, const Sizes& s) {
    const double r = a * (3.1415 / 180);
    std::int32_t left = Round(std::cos(r) * 50);
    // Screen y grows downwards, so the sine is negated: 90 degrees gives -30, above the centre.
    std::int32_t top = Round(-std::sin(r) * 30);
    left = Round(left + s.formWidth / 2 - s.pictureWidth / 2);
    top = Round(top + s.formHeight / 2 - s.pictureHeight / 2);
    return QPoint(left, top);
}

} // namespace windows::orbit
