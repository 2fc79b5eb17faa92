/*
 * Turns a run's artifact counts into pictures: a plain map for each checked bitmap, and an overlay
 * that puts the same colours on a greyed copy of the picture. MapColour picks the colour of a
 * counted point for both, so the two agree. WriteMaps drives the work bitmap by bitmap: it saves
 * the map, finds and rereads the source picture, compares its size with the map's and then saves
 * the overlay. Both images are encoded in memory by PngBytes and reach the disk through
 * WriteWhole.
 */
#include "report/Maps.h"

#include "report/OutputFile.h"
#include "run/FileName.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <cmath>

namespace report {

QRgb MapColour(std::uint32_t count, int checks) {
    if (count == 0)
        return qRgb(0, 0, 0);
    // From red at one count to yellow at a count in every check.
    double toYellow = 0;
    // A single count skips this and stays pure red. Above that the share is log(count) /
    // log(checks): 2 counts in 20 checks give 0.23 and a green of 59, 20 in 20 give 255. With one
    // check the divisor would be log(1) = 0, hence the separate case.
    if (count > 1)
        toYellow =
            checks > 1 ? std::min(1.0, std::log(double(count)) / std::log(double(checks))) : 1.0;
    return qRgb(255, qRound(255 * toYellow), 0);
}

QImage MapImage(const run::ArtifactMap& map) {
    QImage image(qMax(0, map.width), qMax(0, map.height), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // A count wins over an unchecked mark: blue appears only where the count is 0.
        for (int x = 0; x < image.width(); ++x)
            line[x] = map.At(x, y) == 0 && map.UncheckedAt(x, y) != 0
                          ? kUncheckedColour
                          : MapColour(map.At(x, y), map.checks);
    }
    return image;
}

int OverlayScale(int width, int height) {
    const int longSide = qMax(width, height);
    if (longSide <= 0)
        return 1;
    // The division rounds up, so a long side of 150 gives (400 + 149) / 150 = 3 and an overlay 450
    // pixels long; rounding down would stop short of the minimum.
    return qMax(1, (kOverlayMinSide + longSide - 1) / longSide);
}

QImage OverlayImage(const run::ArtifactMap& map, const QImage& picture, int scale) {
    if (scale <= 0)
        scale = OverlayScale(map.width, map.height);
    // The rows below are read as QRgb, which needs a 32-bit format whatever the BMP used. They are
    // indexed by map coordinates without a range check, so the caller has to compare the sizes
    // first, as WriteMaps does.
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    QImage image(qMax(0, map.width) * scale, qMax(0, map.height) * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Integer division gives each map point its square: at scale 3, rows 3 to 5 all read map
        // row 1.
        const int py = y / scale;
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(py));
        for (int x = 0; x < image.width(); ++x) {
            const int px = x / scale;
            const std::uint32_t count = map.At(px, py);
            if (count != 0) {
                line[x] = MapColour(count, map.checks);
            } else if (map.UncheckedAt(px, py) != 0) {
                line[x] = kUncheckedColour;
            } else {
                // Grey and dimmed, darker than any artifact's colour, so that
                // the picture shows where one is without being taken for one.
                const int grey = 40 + qGray(from[px]) / 2;
                line[x] = qRgb(grey, grey, grey);
            }
        }
    }
    return image;
}

QImage ScaledOverlay(const QImage& overlay, int mapWidth, int mapHeight) {
    const int scale = OverlayScale(mapWidth, mapHeight);
    if (scale == 1 || overlay.size() != QSize(mapWidth, mapHeight))
        return overlay;
    // Fast transformation repeats pixels without blending, so no colours arise that MapColour
    // would not give.
    return overlay.scaled(mapWidth * scale, mapHeight * scale, Qt::IgnoreAspectRatio,
                          Qt::FastTransformation);
}

QByteArray PngBytes(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    // Qt's PNG quality 80 is zlib's level 1.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", 80))
        return {};
    return png;
}

QString OverlayFileName(const QString& bitmapFile) {
    return bitmapFile + QStringLiteral(".overlay.png");
}

namespace {

bool savePng(const QString& path, const QImage& image, QString* error) {
    // Encoding comes before the file is touched, so a picture that cannot be encoded leaves an
    // existing file as it was.
    const QByteArray png = PngBytes(image);
    QString why;
    if (png.isEmpty())
        why = QStringLiteral("%1: the picture could not be made").arg(run::ShowName(path));
    else if (WriteWhole(path, png, &why))
        return true;
    if (error)
        *error = QStringLiteral("cannot write the map %1").arg(why);
    return false;
}

} // namespace

bool WriteMaps(const QString& folder, const run::RunRecord& record,
               const QStringList& bitmapFolders, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create the map folder %1").arg(folder);
        return false;
    }
    // A failed save ends the loop at once, while a missing or changed picture only clears this
    // flag, so the remaining bitmaps still get their maps.
    bool written = true;
    for (const run::ArtifactMap& map : record.maps) {
        if (map.checks == 0 || map.file.isEmpty())
            continue;
        const QDir out(folder);
        if (!savePng(out.filePath(map.file + QStringLiteral(".png")), MapImage(map), error))
            return false;
        // The map stands even when its picture has gone or changed since the
        // run; the overlay is then not made, and the error says why.
        // The first folder that has it, as when the bitmaps were listed.
        QString picturePath = QDir(bitmapFolders.value(0)).filePath(map.file);
        for (const QString& bitmapFolder : bitmapFolders) {
            const QString candidate = QDir(bitmapFolder).filePath(map.file);
            if (QFileInfo::exists(candidate)) {
                picturePath = candidate;
                break;
            }
        }
        // A bitmap is read as a BMP only, as the run read it.
        QImageReader reader(picturePath, "bmp");
        reader.setAutoDetectImageFormat(false);
        const QImage picture = reader.read();
        if (picture.isNull() || picture.size() != QSize(map.width, map.height)) {
            // Only the first picture that fails is reported; later ones do not replace its
            // message.
            if (error && written)
                *error = QStringLiteral("cannot make the overlay of %1: the picture %2 %3")
                             .arg(map.file, picturePath,
                                  picture.isNull() ? QStringLiteral("cannot be read")
                                                   : QStringLiteral("has changed since the run"));
            written = false;
            continue;
        }
        if (!savePng(out.filePath(OverlayFileName(map.file)), OverlayImage(map, picture), error))
            return false;
    }
    return written;
}

} // namespace report
