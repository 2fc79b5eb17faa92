#pragma once

#include <QImage>
#include <cstdint>

namespace engine {

// Scale modes of windows and surfaces.
constexpr int vbTwips = 1;
constexpr int vbPixels = 3;

// The window that holds a test surface: the engine switches its units to
// pixels and makes it stay on top.
class WindowObject {
public:
    virtual ~WindowObject() = default;

    virtual void setScaleMode(int mode) = 0;
    virtual std::intptr_t hwnd() = 0;
};

// The picture surface the engine measures. Point reads the stored image while
// AutoRedraw is true and what the display shows while it is false; a point
// outside the inner area reads -1. Colours are 0x00BBGGRR.
class TestObject {
public:
    virtual ~TestObject() = default;

    virtual void setAutoRedraw(bool on) = 0;
    virtual void setScaleMode(int mode) = 0;
    virtual void setAutoSize(bool on) = 0;
    virtual WindowObject& Parent() = 0;
    virtual void Cls() = 0;
    virtual void Move(double left, double top) = 0;
    virtual void setPicture(const QImage& picture) = 0;
    virtual float ScaleWidth() const = 0;
    virtual float ScaleHeight() const = 0;
    virtual std::int32_t Point(float x, float y) = 0;
    // The points (x, y), (x, y + 1) ... (x, y + count - 1) into out, each as
    // Point reads it. A pass reads a picture a column at a time through here.
    virtual void PointColumn(float x, float y, std::int32_t count, std::int32_t* out) {
        for (std::int32_t i = 0; i < count; ++i)
            out[i] = Point(x, y + static_cast<float>(i));
    }
    // Which of the points PointColumn just read while AutoRedraw was false the
    // display cannot vouch for: painted again since they were recorded, or
    // outside what was read back. out[i] is 1 for such a point, 0 for one
    // that was read; the engine never compares an unchecked point with its
    // record, nor lends it the recorded colour. A surface whose every point
    // is read from the display has none.
    virtual void UncheckedColumn(float x, float y, std::int32_t count, std::uint8_t* out) {
        (void)x;
        (void)y;
        for (std::int32_t i = 0; i < count; ++i)
            out[i] = 0;
    }
};

} // namespace engine
