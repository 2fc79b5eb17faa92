/*
 * Paints the program's icon and three square sample bitmaps in code, each returned as a QImage of
 * the side asked for. The icon goes through QPainter on a scaled 32-unit grid; the samples are set
 * pixel by pixel with integer arithmetic, so their content depends only on the size.
 */
#include "assets/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <cstdint>

namespace assets {

QImage AppIcon(int size) {
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is placed on a 32 by 32 grid: at size 128 one unit is 4 pixels.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(0, 255, 0), 1));
    p.setBrush(QColor(0, 64, 64));
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 5, 5);
    // The orbit.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 255, 0, 170), 1.5, Qt::DashLine));
    p.drawEllipse(QPointF(16, 17), 11, 7);
    // The picture travelling on it, with a stray pixel: an artifact.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    const QColor bars[] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 0, 255)};
    for (int i = 0; i < 3; ++i)
        p.fillRect(QRect(19 + i * 3, 6, 3, 9), bars[i]);
    // The brush is still NoBrush, so this frames the bars without painting over them.
    p.drawRect(QRect(18, 5, 10, 10));
    p.fillRect(QRect(8, 22, 2, 2), QColor(255, 0, 255));
    p.end();
    return icon;
}

QImage ColourBars(int size) {
    QImage image(size, size, QImage::Format_RGB888);
    const QColor bars[] = {Qt::white,   Qt::yellow, Qt::cyan, Qt::green,
                           Qt::magenta, Qt::red,    Qt::blue, Qt::black};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // At size 200 a bar is 25 wide: x = 24 gives 0, x = 199 gives 7.
            const int bar = x * 8 / size;
            // The lower quarter steps through greys, where a bit lost in one
            // channel tints the grey.
            if (y >= size * 3 / 4) {
                const int grey = 255 * x / (size - 1);
                image.setPixelColor(x, y, QColor(grey, grey, grey));
            } else {
                image.setPixelColor(x, y, bars[bar]);
            }
        }
    return image;
}

// Red grows with x, green with y, and blue falls from 255 at the top left to 0 at the bottom
// right. size must be at least 2.
QImage Gradient(int size) {
    QImage image(size, size, QImage::Format_RGB888);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixelColor(x, y,
                                QColor(255 * x / (size - 1), 255 * y / (size - 1),
                                       255 - 255 * (x + y) / (2 * (size - 1))));
    return image;
}

QImage Noise(int size) {
    QImage image(size, size, QImage::Format_RGB888);
    // A fixed generator, so the sample is the same in every build.
    std::uint32_t state = 0x51f15eedu;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // One xorshift step per pixel, row by row: another loop order would give another
            // picture.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            image.setPixelColor(x, y,
                                QColor(state & 0xff, (state >> 8) & 0xff, (state >> 16) & 0xff));
        }
    return image;
}

} // namespace assets
