#include "platform/PictureBox.h"

#include "platform/Application.h"
#include "platform/DisplayBackend.h"
#include "platform/Error.h"
#include "platform/Form.h"

#include <QBackingStore>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QSet>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <memory>
#include <utility>

namespace platform {

namespace {
// The pixel a coordinate falls in; anything far outside (or not a number)
// lands outside every surface.
int floorToInt(double v) {
    if (!(v > -1e9 && v < 1e9))
        return -1;
    const int i = static_cast<int>(v);
    return v < i ? i - 1 : i;
}

// Nearest, halves away from zero, as lround; whole numbers (every orbit step)
// take no library call.
int roundToInt(double v) {
    if (v > -1e9 && v < 1e9 && v == static_cast<double>(static_cast<int>(v)))
        return static_cast<int>(v);
    return static_cast<int>(std::lround(v));
}

std::int32_t classicColour(QRgb rgb) {
    return static_cast<std::int32_t>((qBlue(rgb) << 16) | (qGreen(rgb) << 8) | qRed(rgb));
}
} // namespace

// The native window behind the picture box, painted from the box's stored
// image with its own backing store.
class SurfaceWindow : public QWindow {
public:
    SurfaceWindow(QWindow* parent, const QImage* image)
        : QWindow(parent), image_(image), store_(std::make_unique<QBackingStore>(this)) {
        setSurfaceType(QSurface::RasterSurface);
    }
    ~SurfaceWindow() override {
        if (handle())
            display::ForgetExposures(this);
    }

    void paintAll() {
        if (!handle() || size().isEmpty())
            return;
        display::MarkFullyPainted(this);
        const QRect area(QPoint(), size());
        store_->resize(size());
        store_->beginPaint(area);
        {
            QPainter painter(store_->paintDevice());
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(area, *image_);
        }
        store_->endPaint();
        store_->flush(area);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Expose && isExposed() && display::TakeFreshExposure(this))
            paintAll();
        return QWindow::event(e);
    }

private:
    const QImage* image_;
    std::unique_ptr<QBackingStore> store_;
};

PictureBox::PictureBox(Form& parent, const TwipsRect& rect)
    : parent_(parent), back_(QGuiApplication::palette().color(QPalette::Base)) {
    WatchEventLoop();
    QWidget* top = ContainerOf(parent);
    top->winId(); // the surface needs its parent's native window
    surface_ = new SurfaceWindow(top->windowHandle(), &stored_);
    position_ = QPoint(TwipsToPixels(rect.left), TwipsToPixels(rect.top));
    size_ = QSize(TwipsToPixels(rect.width), TwipsToPixels(rect.height));
    surface_->setGeometry(QRect(position_, size_));
    surface_->create();
    display::WatchExposures(surface_);
    composeStoredImage();
    setVisible(true);
}

namespace {
// The boxes whose moves are in flight.
QSet<PictureBox*>& moving() {
    static QSet<PictureBox*> boxes;
    return boxes;
}
} // namespace

void SettleAllMoves() {
    const QSet<PictureBox*> boxes = std::exchange(moving(), {});
    for (PictureBox* box : boxes)
        box->settleMoves();
}

void PictureBox::settleMoves() {
    moving().remove(this);
    if (pausedSurface_) {
        display::ResumeMoveReports(pausedSurface_);
        // The toolkit heard nothing of the moves: tell it where the surface
        // is, so that nothing it does later puts the surface back.
        if (pausedSurface_->position() != position_)
            pausedSurface_->setPosition(position_);
        if (QWidget* form = parent_.Widget())
            form->update(swept_);
    } else {
        for (std::uintptr_t handle : pausedHandles_)
            if (handle != 0)
                display::ForgetPausedReports(handle);
    }
    pausedSurface_.clear();
    pausedHandles_ = {0, 0};
    swept_ = QRect();
}

PictureBox::~PictureBox() {
    settleMoves();
}

SurfaceWindow* PictureBox::surface() const {
    if (surface_.isNull())
        throw Error(err::ObjectNotSet);
    return surface_.data();
}

QWindow* PictureBox::NativeWindow() const {
    return surface_.data();
}

std::uintptr_t PictureBox::hwnd() const {
    return static_cast<std::uintptr_t>(surface()->winId());
}

void PictureBox::setVisible(bool visible) {
    settleMoves();
    surface()->setVisible(visible);
    dropGrab();
}

void PictureBox::setBackColor(const QColor& colour) {
    back_ = colour;
    Cls();
}

double PictureBox::unitsPerPixel() const {
    return scaleMode_ == engine::vbPixels ? 1.0 : TwipsPerPixel();
}

void PictureBox::setAutoRedraw(bool on) {
    surface();
    if (on && !autoRedraw_)
        composeStoredImage(); // the stored image starts with the current picture
    autoRedraw_ = on;
    dropGrab();
}

void PictureBox::setScaleMode(int mode) {
    if (mode != engine::vbTwips && mode != engine::vbPixels)
        throw Error(err::InvalidCall);
    scaleMode_ = mode;
}

void PictureBox::setAutoSize(bool on) {
    autoSize_ = on;
    if (on && !picture_.isNull())
        resizeTo(picture_.size());
}

engine::WindowObject& PictureBox::Parent() {
    surface();
    return parent_;
}

void PictureBox::Cls() {
    settleMoves();
    composeStoredImage();
    surface()->paintAll();
    dropGrab();
}

void PictureBox::Move(double left, double top) {
    SurfaceWindow* window = surface();
    const double perPixel = parent_.UnitsPerPixel();
    const QPoint target(roundToInt(left / perPixel), roundToInt(top / perPixel));
    if (target == position_)
        return; // nothing for the server to copy
    if (!pausedSurface_ && window->handle() && window->parent() && window->parent()->handle()) {
        // The first of a series of moves.
        pausedSurface_ = window;
        pausedHandles_ = {static_cast<std::uintptr_t>(window->winId()),
                          static_cast<std::uintptr_t>(window->parent()->winId())};
        display::PauseMoveReports(window);
        moving().insert(this);
        swept_ = QRect(position_, size_);
    }
    swept_ |= QRect(target, size_);
    position_ = target;
    ++moves_;
    dropGrab();
    if (!display::MoveNative(window, target * window->devicePixelRatio()))
        window->setPosition(target);
}

void PictureBox::setPicture(const QImage& picture) {
    SurfaceWindow* window = surface();
    settleMoves();
    picture_ = picture.convertToFormat(QImage::Format_RGB32);
    if (autoSize_)
        resizeTo(picture_.size());
    composeStoredImage();
    window->paintAll();
    dropGrab();
}

void PictureBox::resizeTo(QSize size) {
    if (size == size_)
        return;
    size_ = size;
    // Position and size go together, so a position Qt has not yet heard of
    // from the server is not undone.
    surface()->setGeometry(QRect(position_, size_));
    dropGrab();
}

void PictureBox::composeStoredImage() {
    stored_ = QImage(size_, QImage::Format_RGB32);
    stored_.fill(back_);
    if (!picture_.isNull()) {
        QPainter painter(&stored_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, picture_);
    }
    storedBits_ = reinterpret_cast<const QRgb*>(std::as_const(stored_).constBits());
    storedStride_ = stored_.bytesPerLine() / 4;
}

float PictureBox::ScaleWidth() const {
    surface();
    return static_cast<float>(size_.width() * unitsPerPixel());
}

float PictureBox::ScaleHeight() const {
    surface();
    return static_cast<float>(size_.height() * unitsPerPixel());
}

std::int32_t PictureBox::Point(float x, float y) {
    SurfaceWindow* window = surface();
    // A pass reads every point of the box through here, so it stays lean.
    int px, py;
    if (scaleMode_ == engine::vbPixels) {
        px = floorToInt(x);
        py = floorToInt(y);
    } else {
        const double perPixel = unitsPerPixel();
        px = floorToInt(x / perPixel);
        py = floorToInt(y / perPixel);
    }
    if (px < 0 || py < 0 || px >= size_.width() || py >= size_.height())
        return -1;
    const QRgb stored = storedBits_[py * storedStride_ + px] | 0xff000000u;
    if (autoRedraw_)
        return classicColour(stored);

    if (!grabValid_ || grabEpoch_ != EventEpoch()) {
        settleMoves();
        grab_ = display::GrabShown(window, size_);
        grabBits_ = reinterpret_cast<const QRgb*>(std::as_const(grab_).constBits());
        grabStride_ = grab_.bytesPerLine() / 4;
        grabRatio_ = qMax(1, qRound(window->devicePixelRatio()));
        grabEpoch_ = EventEpoch();
        grabValid_ = true;
    }
    // On a scaled screen one point covers a block of device pixels: the point
    // shows another colour when any pixel of its block does.
    const int ratio = grabRatio_;
    for (int dy = 0; dy < ratio; ++dy) {
        const QRgb* line = grabBits_ + (py * ratio + dy) * grabStride_;
        for (int dx = 0; dx < ratio; ++dx) {
            const QRgb shown = line[px * ratio + dx] | 0xff000000u;
            if (shown != stored)
                return classicColour(shown);
        }
    }
    return classicColour(stored);
}

} // namespace platform
