// Writes the sample bitmaps and the icon into a folder, at build time.
#include "assets/AppIcon.h"

#include <QDir>
#include <cstdio>

// Exits with 2 for missing arguments, 1 when a save fails and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_assets BITMAP_FOLDER ICON_FILE\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The first save that fails stops the rest, while files already written stay. The folder must
    // exist, as QImage::save creates none.
    const bool ok =
        assets::ColourBars().save(out.filePath(QStringLiteral("colourbars.bmp")), "BMP") &&
        assets::Gradient().save(out.filePath(QStringLiteral("gradient.bmp")), "BMP") &&
        assets::Noise().save(out.filePath(QStringLiteral("noise.bmp")), "BMP") &&
        assets::AppIcon(128).save(QString::fromLocal8Bit(argv[2]), "PNG");
    if (!ok)
        std::fprintf(stderr, "make_assets: could not write the assets\n");
    return ok ? 0 : 1;
}
