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
};

} // namespace engine
