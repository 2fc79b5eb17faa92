#pragma once

#include "engine/TestObject.h"
#include "platform/Controls.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <cstdint>

namespace platform {
class Form;
}

namespace display {

class SurfaceWindow;

// The picture box: its own native child window on the display server, so
// that a Move is carried out by the server, which copies the pixels on the
// screen. It paints itself only when the server exposes it or its picture
// changes, never because it moved: what a move leaves on the screen stays
// there until it is read back.
class PictureBox : public engine::TestObject {
public:
    PictureBox(platform::Form& parent, const platform::TwipsRect& rect);
    ~PictureBox() override;

    void setVisible(bool visible);
    void setBackColor(const QColor& colour);

    void setAutoRedraw(bool on) override;
    void setScaleMode(int mode) override;
    int ScaleMode() const { return scaleMode_; }
    void setAutoSize(bool on) override;
    engine::WindowObject& Parent() override;
    void Cls() override;
    void Move(double left, double top) override;
    void setPicture(const QImage& picture) override;
    float ScaleWidth() const override;
    float ScaleHeight() const override;
    std::int32_t Point(float x, float y) override;
    void PointColumn(float x, float y, std::int32_t count, std::int32_t* out) override;
    void UncheckedColumn(float x, float y, std::int32_t count, std::uint8_t* out) override;
    // Paints the whole picture again: what the screen showed of it before no
    // longer counts, and nothing of it counts as painted again since.
    void Refresh();

    // Run at every event point, before the events are processed (the box
    // registers it with the toolkit's event pump): Qt learns where the
    // surfaces are, the server has carried out every move, and a new period
    // of watching for covering windows starts.
    static void PrepareEventPoint();
    // Run once the event point's events are processed: a surface Qt places
    // elsewhere than where its moves left it is told its place again.
    static void EventsDone();

    // The points of the picture that were painted again since it was last
    // painted whole (the server exposed them): they show the picture, but
    // were not stressed, so a check of them proves nothing. In pixels.
    QRegion Unchecked() const;

    // Position in the parent's pixels, and the native window (for tests).
    QPoint PixelPosition() const { return position_; }
    QWindow* NativeWindow() const;
    // The native window's handle on the display server.
    std::uintptr_t hwnd() const;
    // How many moves the display server was asked to carry out.
    std::uint64_t MovesMade() const { return moves_; }

private:
    SurfaceWindow* surface() const;
    // The surface while it is this box's and not set aside; else none.
    SurfaceWindow* own() const;
    // Leaves the surface to the next box made on its window: settled, and no
    // longer this box's.
    void giveUpSurface();
    // Whether the size changed.
    bool resizeTo(QSize size);
    void composeStoredImage();
    void dropGrab() { grabValid_ = false; }
    // Reads the screen for the coming Points, unless the last read still holds.
    void ensureGrab();
    // The stored colour and the colour shown of a pixel inside the box; the
    // second after ensureGrab, -1 for a pixel the read-back does not hold.
    QRgb storedAt(int px, int py) const;
    std::int32_t shownAt(int px, int py) const;
    // Whether the last read-back holds at least one device pixel of the point.
    bool inGrab(int px, int py) const;
    // The pixel a coordinate in the box's units falls in.
    int pixelOf(float v) const;
    void settle();
    double unitsPerPixel() const;

    platform::Form& parent_;
    QPointer<SurfaceWindow> surface_;
    QPoint position_;
    QSize size_;
    QColor back_;
    QImage picture_;
    QImage stored_; // the picture on the back colour, as large as the box
    const QRgb* storedBits_ = nullptr;
    qsizetype storedStride_ = 0;
    int scaleMode_ = engine::vbTwips;
    bool autoRedraw_ = false;
    bool autoSize_ = false;
    // One read of the screen answers every Point of a pass, until anything
    // that can change what the screen shows there.
    QImage grab_;
    const QRgb* grabBits_ = nullptr;
    qsizetype grabStride_ = 0;
    int grabWidth_ = 0;
    int grabHeight_ = 0;
    bool grabValid_ = false;
    double grabScale_ = 1.0;
    int grabRowsHeld_ = 0;
    int grabColumnsHeld_ = 0;
    bool quietMoves_ = false;
    QPointer<QWindow> quietParent_;
    QRect swept_; // what the quiet moves uncovered of the parent
    std::uint64_t moves_ = 0;
    std::uint64_t grabEpoch_ = 0;
};

} // namespace display
