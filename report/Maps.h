#pragma once

#include "run/RunRecord.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace report {

// The colour of a point of a map: black where no check counted an artifact;
// full red where one check did, so that a single artifact is plain to see;
// brightening toward yellow the more of the bitmap's checks counted it, on a
// logarithmic scale so that a long run still tells 2 from 20.
QRgb MapColour(std::uint32_t count, int checks);

// A point that some check could not measure (painted again before it was
// checked) and that no check counted is blue: it is not known to be clean.
inline constexpr QRgb kUncheckedColour = 0xff0050ffu;

// One bitmap's artifact map, as large as the picture.
QImage MapImage(const run::ArtifactMap& map);

// The long side an overlay reaches at least, scaled up by a whole factor.
inline constexpr int kOverlayMinSide = 400;
// The whole factor that brings the longer of the two sides to at least
// kOverlayMinSide; 1 for a picture already that large.
int OverlayScale(int width, int height);

// The map over a greyed copy of the picture it was measured on, every point a
// square of scale pixels (OverlayScale unless given), so that one sees where
// on the picture the artifacts were. The picture must be the map's size.
QImage OverlayImage(const run::ArtifactMap& map, const QImage& picture, int scale = 0);
// An overlay made at scale 1, as a kept run carries it, brought to the size
// OverlayImage gives: every point a square. Any other size is left as it is.
QImage ScaledOverlay(const QImage& overlay, int mapWidth, int mapHeight);

// The picture as PNG, at zlib's fastest level: on maps and overlays as small
// as the default level and a third of the time to make. Empty when it cannot
// be made.
QByteArray PngBytes(const QImage& image);

// The overlay's file name beside the map DIR/<bitmap file name>.png.
QString OverlayFileName(const QString& bitmapFile);

// Writes DIR/<bitmap file name>.png and its overlay for every bitmap the run
// checked, creating the folder when needed. The pictures are read again from
// the first of bitmapFolders that has them, as the run found them.
bool WriteMaps(const QString& folder, const run::RunRecord& record,
               const QStringList& bitmapFolders, QString* error);

} // namespace report
