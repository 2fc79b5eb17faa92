#pragma once

#include "display/Orbit.h"

#include <QPoint>
#include <QSize>
#include <vector>

// The orbit's distinct positions, in order, for a square picture of the given
// side on a full-screen window of the given size: the moves the server
// really carries out.
inline std::vector<QPoint> OrbitMoves(QSize screen, int side) {
    std::vector<QPoint> moves;
    windows::orbit::RunMoves(windows::orbit::Sizes{double(screen.width()), double(screen.height()),
                                                   double(side), double(side)},
                             [&](QPoint p) { moves.push_back(p); });
    return moves;
}
