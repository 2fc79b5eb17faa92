#pragma once

#include <QPoint>
#include <QPointF>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>
#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace windows::orbit {

// The nearest integer in the current rounding mode, as std::lrint gives it:
// one instruction where there is one, not a call into libm (the orbit rounds
// twice on each of its 71,901 passes).
inline long long NearestInteger(double value) {
#if defined(__x86_64__) && defined(__SSE2__)
    return _mm_cvtsd_si64(_mm_set_sd(value));
#else
    return std::llrint(value);
#endif
}

// The conversion to a 32-bit integer the orbit uses: nearest, halves to even.
// A value outside the 32-bit range raises error 6.
[[noreturn]] void RaiseOverflow();
inline std::int32_t Round(double value) {
    if (!(value > -2147483648.5 && value < 2147483647.5))
        RaiseOverflow();
    // The default rounding mode rounds halves to even.
    return static_cast<std::int32_t>(NearestInteger(value));
}

// The sizes the orbit's places are worked out from, all in pixels.
struct Sizes {
    double formWidth, formHeight, pictureWidth, pictureHeight;
};

// A place for the picture's top-left corner moved the least that keeps the
// whole picture inside the window; a place that fits is returned as it is.
QPointF KeepInside(QPointF place, const Sizes& sizes);

// Where the picture goes at angle a (degrees): on an ellipse 50 pixels across
// and 30 up and down around the window's centre, counter-clockwise on screen.
QPoint Position(double a, const Sizes& sizes);

// The ellipse's offsets, round(cos r * 50) and round(-sin r * 30), for every
// angle of the orbit in order. They never change, so they are worked out once
// instead of with a sine and a cosine on every pass of every orbit.
struct Offset {
    std::int8_t left, top;
};
const std::vector<Offset>& Offsets();

// Twice round, from 1 degree by steps of 0.01 while a <= 720: calls sizes()
// and move(position) once per pass and returns the number of passes. The
// same positions as Position(a, sizes()).
template <typename SizesFn, typename MoveFn> int Run(SizesFn&& sizes, MoveFn&& move) {
    int passes = 0;
    for (const Offset offset : Offsets()) {
        const Sizes s = sizes();
        move(QPoint(Round(offset.left + s.formWidth / 2 - s.pictureWidth / 2),
                    Round(offset.top + s.formHeight / 2 - s.pictureHeight / 2)));
        ++passes;
    }
    return passes;
}

// The places an orbit moves the picture to, in order, none twice in a row,
// and the number of passes that gave them.
struct Moves {
    Sizes sizes;
    std::vector<QPoint> places;
    int passes = 0;
};

// The moves of the orbit for these sizes. Most passes give the place the
// last one gave (the ellipse is a few hundred pixels round, walked in 71,901
// steps), and a move to where the picture is does nothing. They depend on
// nothing but the sizes, which a run keeps pass after pass: the moves of the
// last sizes asked for are kept, for this thread.
std::shared_ptr<const Moves> MovesFor(const Sizes& sizes);

// The orbit as a run makes it: the sizes read once (the window and the
// picture change size only in the toolkit's event loop, and the orbit runs
// none), and only the passes that move the picture passed on. Returns the
// number of passes.
template <typename MoveFn> int RunMoves(const Sizes& sizes, MoveFn&& move) {
    const std::shared_ptr<const Moves> moves = MovesFor(sizes);
    for (const QPoint p : moves->places)
        move(p);
    return moves->passes;
}

} // namespace windows::orbit
