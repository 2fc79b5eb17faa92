#pragma once

#include <QImage>

namespace assets {
// The application icon, drawn here: a picture on its orbit, in the program's
// teal and green.
QImage AppIcon(int size = 32);

// The sample test bitmaps, 200 x 200, chosen so that corruption shows:
// hard colour edges, a smooth gradient, and fine noise.
QImage ColourBars(int size = 200);
QImage Gradient(int size = 200);
QImage Noise(int size = 200);
} // namespace assets
