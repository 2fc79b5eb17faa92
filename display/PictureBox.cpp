#include "display/PictureBox.h"

#include "display/DisplayBackend.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Form.h"

#include <QBackingStore>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QSet>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace display {

using platform::Error;
namespace err = platform::err;

namespace {
// The pixel a coordinate falls in; anything far outside (or not a number)
// lands outside every surface.
int floorToInt(double v) {
    if (!(v > -1e9 && v < 1e9))
        return -1;
    return static_cast<int>(std::floor(v));
}

std::int32_t classicColour(QRgb rgb) {
    return static_cast<std::int32_t>((qBlue(rgb) << 16) | (qGreen(rgb) << 8) | qRed(rgb));
}

// On a screen scaled by s, device pixel d shows logical pixel floor(d / s):
// the surface paints each device pixel from that one logical pixel, and the
// read-back expects exactly that there.
int logicalOf(int device, double scale, int logicalCount) {
    return qMin(static_cast<int>(device / scale), logicalCount - 1);
}

// The device pixels a rectangle of logical pixels covers on a screen scaled
// by `scale`, and the logical pixels a rectangle of device pixels touches.
QRect deviceRect(const QRect& logical, double scale) {
    return QRect(QPoint(static_cast<int>(std::floor(logical.left() * scale)),
                        static_cast<int>(std::floor(logical.top() * scale))),
                 QPoint(static_cast<int>(std::ceil((logical.right() + 1) * scale)) - 1,
                        static_cast<int>(std::ceil((logical.bottom() + 1) * scale)) - 1));
}

QRect logicalRect(const QRect& device, double scale) {
    return QRect(QPoint(static_cast<int>(std::floor(device.left() / scale)),
                        static_cast<int>(std::floor(device.top() / scale))),
                 QPoint(static_cast<int>(std::ceil((device.right() + 1) / scale)) - 1,
                        static_cast<int>(std::ceil((device.bottom() + 1) / scale)) - 1));
}

// The picture at the device resolution, as the surface puts it on the screen.
QImage deviceImage(const QImage& stored, QSize deviceSize, double scale) {
    QImage image(deviceSize, QImage::Format_RGB32);
    if (image.isNull() || stored.isNull())
        return image;
    std::vector<int> columns(static_cast<std::size_t>(deviceSize.width()));
    for (int x = 0; x < deviceSize.width(); ++x)
        columns[static_cast<std::size_t>(x)] = logicalOf(x, scale, stored.width());
    for (int y = 0; y < deviceSize.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(
            stored.constScanLine(logicalOf(y, scale, stored.height())));
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < deviceSize.width(); ++x)
            to[x] = from[columns[static_cast<std::size_t>(x)]] | 0xff000000u;
    }
    return image;
}

// Every picture box alive, so that an event point can reach them.
QSet<PictureBox*>& liveBoxes() {
    static QSet<PictureBox*> boxes;
    return boxes;
}
} // namespace

// The native window behind the picture box, painted from the box's stored
// image with its own backing store.
class SurfaceWindow : public QWindow {
public:
    SurfaceWindow(QWindow* parent, PictureBox* owner, const QImage* image)
        : QWindow(parent), owner_(owner), image_(image),
          store_(std::make_unique<QBackingStore>(this)) {
        setSurfaceType(QSurface::RasterSurface);
        // A window kept between loads keeps this native window and its
        // buffer for the next picture box made on it: making and destroying
        // them cost about 3 ms a run.
        setProperty(platform::kKeptWithWindow, true);
    }
    ~SurfaceWindow() override {
        if (handle())
            ForgetExposures(this);
    }

    PictureBox* Owner() const { return owner_; }
    bool SetAside() const { return property(platform::kSetAside).toBool(); }
    // Left by its box, hidden: what it knew of exposures and covers is
    // forgotten, and it paints nothing until another box takes it.
    void Release() {
        setVisible(false);
        owner_ = nullptr;
        image_ = nullptr;
        repainted_ = QRegion();
        setProperty(platform::kSetAside, true);
        ForgetExposures(this);
    }
    // Taken by another picture box, as a new surface would be.
    void Adopt(PictureBox* owner, const QImage* image) {
        owner_ = owner;
        image_ = image;
        setProperty(platform::kSetAside, false);
        WatchExposures(this);
    }

    // The whole picture, as the box sets it: everything shows the picture,
    // and nothing was painted again since.
    void paintAll() {
        if (!handle() || size().isEmpty() || !image_)
            return;
        MarkFullyPainted(this);
        repainted_ = QRegion();
        // The server keeps nothing drawn on a window it does not show (the
        // box or its window hidden): the exposure that comes when it shows
        // paints it then.
        for (const QWindow* w = this; w; w = w->parent())
            if (!w->isVisible())
                return;
        paint(QRect(QPoint(), size()));
    }

    // Only what the server exposed (device pixels): everything else still
    // shows what the moves left there. What is painted here was not stressed
    // since its recording, so the box never counts it as checked.
    void paintExposed(const QRegion& exposedDevice) {
        if (!handle() || size().isEmpty() || exposedDevice.isEmpty() || !image_)
            return;
        const double scale = devicePixelRatio();
        QRegion logical;
        for (const QRect& r : exposedDevice)
            logical += logicalRect(r, scale);
        logical &= QRect(QPoint(), size());
        if (logical.isEmpty())
            return;
        QRegion device;
        for (const QRect& r : logical)
            device += deviceRect(r, scale);
        MarkPainted(this, device | exposedDevice);
        repainted_ += logical;
        paint(logical);
    }

    // What was painted again since the picture was last painted whole, in
    // the picture's pixels.
    const QRegion& Repainted() const { return repainted_; }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Expose && isExposed())
            paintExposed(TakeFreshExposure(this));
        return QWindow::event(e);
    }

private:
    void paint(const QRegion& area) {
        store_->resize(size());
        store_->beginPaint(area);
        QPaintDevice* device = store_->paintDevice();
        const double scale = devicePixelRatio();
        auto* target =
            device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
        const QSize deviceSize = target ? target->size() : size() * scale;
        // Unscaled, the stored image is the picture on the screen already
        // (RGB32 is opaque by definition): no copy of it is made.
        const QImage picture =
            scale == 1.0 && image_->size() == deviceSize && image_->format() == QImage::Format_RGB32
                ? *image_
                : deviceImage(*image_, deviceSize, scale);
        if (target && target->depth() == 32 && target->size() == picture.size() &&
            (target->format() == QImage::Format_RGB32 ||
             target->format() == QImage::Format_ARGB32 ||
             target->format() == QImage::Format_ARGB32_Premultiplied)) {
            // Pixel for pixel, so the screen shows exactly what the read-back
            // expects, at any scale.
            for (const QRect& r : area) {
                const QRect d = deviceRect(r, scale) & picture.rect();
                for (int y = d.top(); y <= d.bottom(); ++y)
                    std::memcpy(target->scanLine(y) + d.left() * 4,
                                picture.constScanLine(y) + d.left() * 4,
                                static_cast<std::size_t>(d.width()) * 4);
            }
        } else {
            QImage scaled = picture;
            scaled.setDevicePixelRatio(scale);
            QPainter painter(device);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.setClipRegion(area);
            painter.drawImage(QPointF(0, 0), scaled);
        }
        store_->endPaint();
        store_->flush(area);
        // The paint is on the screen before anything else happens: Qt may
        // keep the request in its buffer, and a picture recorded as shown
        // must not be put there later, over what happened to it meanwhile.
        SyncDisplay();
    }

    PictureBox* owner_;
    const QImage* image_;
    std::unique_ptr<QBackingStore> store_;
    QRegion repainted_;
};

PictureBox::PictureBox(platform::Form& parent, const platform::TwipsRect& rect)
    : parent_(parent), back_(QGuiApplication::palette().color(QPalette::Base)) {
    platform::WatchEventLoop();
    static const bool hooked = (platform::AddEventPointHook(&PictureBox::PrepareEventPoint),
                                platform::AddEventsDoneHook(&PictureBox::EventsDone), true);
    (void)hooked;
    QWidget* top = platform::ContainerOf(parent);
    top->winId(); // the surface needs its parent's native window
    using platform::TwipsToPixels;
    position_ = QPoint(TwipsToPixels(rect.left), TwipsToPixels(rect.top));
    size_ = QSize(TwipsToPixels(rect.width), TwipsToPixels(rect.height));
    // The surface a box of the window's last load left, set aside when the
    // window was unloaded; else a new one.
    for (QWindow* child : top->windowHandle()->findChildren<QWindow*>(Qt::FindDirectChildrenOnly))
        if (auto* left = dynamic_cast<SurfaceWindow*>(child); left && left->SetAside()) {
            if (PictureBox* before = left->Owner(); before && liveBoxes().contains(before))
                before->giveUpSurface();
            else
                left->Release();
            surface_ = left;
            surface_->Adopt(this, &stored_);
            surface_->setGeometry(QRect(position_, size_));
            break;
        }
    if (!surface_) {
        surface_ = new SurfaceWindow(top->windowHandle(), this, &stored_);
        surface_->setGeometry(QRect(position_, size_));
        surface_->create();
        WatchExposures(surface_);
    }
    composeStoredImage();
    setVisible(true);
    liveBoxes().insert(this);
}

PictureBox::~PictureBox() {
    liveBoxes().remove(this);
    giveUpSurface();
}

void PictureBox::giveUpSurface() {
    if (surface_.isNull())
        return;
    if (surface_->Owner() == this) {
        settle();
        surface_->Release();
    }
    surface_.clear();
}

SurfaceWindow* PictureBox::own() const {
    SurfaceWindow* window = surface_.data();
    return window && window->Owner() == this && !window->SetAside() ? window : nullptr;
}

void PictureBox::PrepareEventPoint() {
    for (PictureBox* box : std::as_const(liveBoxes()))
        if (box->own())
            box->settle();
    // Everything asked of the display is carried out before the events that
    // answer it are processed, and before anyone else looks at the screen.
    SyncDisplay();
    for (PictureBox* box : std::as_const(liveBoxes())) {
        SurfaceWindow* window = box->own();
        if (!window)
            continue;
        // The pending repaints of this event point, done now rather than
        // whenever Qt's reader thread hands the exposure over, and only of
        // what was exposed: the rest keeps what the moves left there.
        window->paintExposed(ExposedSinceRepaint(window));
        StartCoverWatch(window);
    }
}

void PictureBox::EventsDone() {
    // Qt's reader thread may hand over a move the server reported before the
    // moves went quiet only now, after the surface was placed: Qt would take
    // that old place for the present one, and put the surface back there at
    // the next resize of its window.
    for (PictureBox* box : std::as_const(liveBoxes())) {
        SurfaceWindow* window = box->own();
        if (window && !box->quietMoves_ && window->position() != box->position_)
            window->setPosition(box->position_);
    }
}

void PictureBox::settle() {
    if (!quietMoves_)
        return;
    quietMoves_ = false;
    SurfaceWindow* window = surface_.data();
    SetMovesQuiet(window, false);
    // Qt learns where the moves left the surface, so nothing it does later
    // (a resize or layout of the window) puts it back at a place of the past.
    window->setPosition(position_);
    if (quietParent_) {
        SetExposuresQuiet(quietParent_, false);
        if (QWidget* form = parent_.Widget())
            form->update(swept_);
    }
    quietParent_.clear();
    swept_ = QRect();
}

SurfaceWindow* PictureBox::surface() const {
    SurfaceWindow* window = own();
    if (!window)
        throw Error(err::ObjectNotSet);
    return window;
}

QRegion PictureBox::Unchecked() const {
    const SurfaceWindow* window = own();
    if (!window)
        return QRegion();
    return window->Repainted() & QRect(QPoint(), size_);
}

QWindow* PictureBox::NativeWindow() const {
    return own();
}

std::uintptr_t PictureBox::hwnd() const {
    return static_cast<std::uintptr_t>(surface()->winId());
}

void PictureBox::setVisible(bool visible) {
    SurfaceWindow* window = surface();
    settle();
    window->setVisible(visible);
    dropGrab();
}

void PictureBox::setBackColor(const QColor& colour) {
    back_ = colour;
    Cls();
}

double PictureBox::unitsPerPixel() const {
    return scaleMode_ == engine::vbPixels ? 1.0 : platform::TwipsPerPixel();
}

void PictureBox::setAutoRedraw(bool on) {
    surface();
    // The stored image is the current picture already: it is composed again
    // whenever the picture, the back colour or the size changes.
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
    surface();
    settle();
    composeStoredImage();
    surface()->paintAll();
    dropGrab();
}

void PictureBox::Refresh() {
    surface();
    settle();
    surface()->paintAll();
    dropGrab();
}

void PictureBox::Move(double left, double top) {
    SurfaceWindow* window = surface();
    const double perPixel = parent_.UnitsPerPixel();
    const QPoint target(static_cast<int>(std::lround(left / perPixel)),
                        static_cast<int>(std::lround(top / perPixel)));
    if (target == position_)
        return; // nothing for the server to copy
    dropGrab();
    // Qt hears of the orbit's moves once, when they end, not of each one;
    // the strips they uncover of the window are repainted then too.
    if (!quietMoves_) {
        const OrbitQuiet quiet = SetOrbitQuiet(window);
        quietMoves_ = quiet.moves;
        if (quiet.moves && quiet.parentExposures)
            quietParent_ = window->parent();
        swept_ = QRect(position_, size_);
    }
    swept_ |= QRect(target, size_);
    ++moves_;
    position_ = target;
    if (!MoveNative(window, target * window->devicePixelRatio()))
        window->setPosition(target);
}

void PictureBox::setPicture(const QImage& picture) {
    SurfaceWindow* window = surface();
    settle();
    picture_ = picture.convertToFormat(QImage::Format_RGB32);
    // A new size composes the stored image already.
    if (!autoSize_ || !resizeTo(picture_.size()))
        composeStoredImage();
    window->paintAll();
    dropGrab();
}

bool PictureBox::resizeTo(QSize size) {
    if (size == size_)
        return false;
    size_ = size;
    settle();
    // What a Point reads as the picture is always as large as the box.
    composeStoredImage();
    // Position and size go together, so a position Qt has not yet heard of
    // from the server is not undone.
    surface()->setGeometry(QRect(position_, size_));
    dropGrab();
    return true;
}

void PictureBox::composeStoredImage() {
    // A picture as large as the box covers all of the back colour: it is the
    // stored image as it is, shared, never written.
    if (picture_.size() == size_ && picture_.format() == QImage::Format_RGB32) {
        stored_ = picture_;
        storedBits_ = reinterpret_cast<const QRgb*>(std::as_const(stored_).constBits());
        storedStride_ = stored_.bytesPerLine() / 4;
        return;
    }
    // In place when the size stays, as it does from one picture to the next.
    if (stored_.size() != size_ || stored_.format() != QImage::Format_RGB32)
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

int PictureBox::pixelOf(float v) const {
    return scaleMode_ == engine::vbPixels ? floorToInt(v) : floorToInt(v / unitsPerPixel());
}

std::int32_t PictureBox::Point(float x, float y) {
    surface();
    const int px = pixelOf(x);
    const int py = pixelOf(y);
    if (px < 0 || py < 0 || px >= size_.width() || py >= size_.height())
        return -1;
    if (autoRedraw_)
        return classicColour(storedAt(px, py));
    ensureGrab();
    return shownAt(px, py);
}

void PictureBox::PointColumn(float x, float y, std::int32_t count, std::int32_t* out) {
    // A pass reads every point of the box through here, so it stays lean:
    // whole pixels of a column are read straight from the stored image or
    // the read-back.
    if (scaleMode_ != engine::vbPixels || count <= 0 || y != std::floor(y) ||
        std::fabs(y) + float(count) >= 16777216.0f) {
        engine::TestObject::PointColumn(x, y, count, out);
        return;
    }
    surface();
    const int px = floorToInt(x);
    const int py0 = floorToInt(y);
    // The rows of the column inside the box, [first, last).
    const bool inside = px >= 0 && px < size_.width();
    const int first = inside ? qBound(0, -py0, count) : count;
    const int last = inside ? qBound(first, size_.height() - py0, count) : count;
    std::fill(out, out + first, -1);
    std::fill(out + last, out + count, -1);
    if (first == last)
        return;
    if (autoRedraw_) {
        const QRgb* stored = storedBits_ + px;
        for (int i = first; i < last; ++i)
            out[i] = classicColour(stored[(py0 + i) * storedStride_]);
        return;
    }
    ensureGrab();
    int i = first;
    // Unscaled, the rows the read-back holds are read straight from it.
    if (grabScale_ == 1.0 && px < grabWidth_) {
        const int read = qBound(first, grabHeight_ - py0, last);
        const QRgb* shown = grabBits_ + px;
        for (; i < read; ++i)
            out[i] = classicColour(shown[(py0 + i) * grabStride_] | 0xff000000u);
    }
    for (; i < last; ++i)
        out[i] = shownAt(px, py0 + i);
}

void PictureBox::UncheckedColumn(float x, float y, std::int32_t count, std::uint8_t* out) {
    std::fill(out, out + qMax(0, count), std::uint8_t(0));
    if (autoRedraw_ || count <= 0)
        return;
    SurfaceWindow* window = surface();
    ensureGrab();
    const int px = pixelOf(x);
    if (px < 0 || px >= size_.width())
        return; // outside the box: -1, as Point reads it, never a point of the picture
    const QRegion& repainted = window->Repainted();
    if (scaleMode_ == engine::vbPixels && y == std::floor(y) &&
        std::fabs(y) + float(count) < 16777216.0f) {
        // Whole pixels of a column, as a pass reads them: the rows to mark
        // are worked out as ranges, not point by point.
        const int py0 = floorToInt(y);
        // Rows [from, to) of the picture, where they fall in the column.
        const auto mark = [&](int from, int to) {
            const int a = qBound(0, from - py0, count);
            const int b = qBound(a, to - py0, count);
            std::fill(out + a, out + b, std::uint8_t(1));
        };
        const int held = px < grabColumnsHeld_ ? grabRowsHeld_ : 0;
        mark(held, size_.height());
        for (const QRect& r : repainted)
            if (r.left() <= px && px <= r.right())
                mark(qMax(r.top(), 0), qMin(r.bottom() + 1, size_.height()));
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const int py = pixelOf(y + static_cast<float>(i));
        if (py < 0 || py >= size_.height())
            continue;
        // Painted again since the recording shows the picture, unstressed;
        // a point the read-back does not hold was not read at all.
        if (!inGrab(px, py) || (!repainted.isEmpty() && repainted.contains(QPoint(px, py))))
            out[i] = 1;
    }
}

bool PictureBox::inGrab(int px, int py) const {
    if (grabScale_ == 1.0)
        return px < grabWidth_ && py < grabHeight_;
    return static_cast<int>(std::floor(px * grabScale_)) < grabWidth_ &&
           static_cast<int>(std::floor(py * grabScale_)) < grabHeight_;
}

QRgb PictureBox::storedAt(int px, int py) const {
    return storedBits_[py * storedStride_ + px] | 0xff000000u;
}

void PictureBox::ensureGrab() {
    if (grabValid_ && grabEpoch_ == platform::EventEpoch())
        return;
    SurfaceWindow* window = surface();
    settle();
    // A picture painted again all over since its recording holds nothing
    // that was stressed: there is nothing to check.
    if (QRegion(QRect(QPoint(), size_)).subtracted(window->Repainted()).isEmpty())
        throw Error(err::NothingChecked);
    grab_ = GrabShown(window);
    grabBits_ = reinterpret_cast<const QRgb*>(std::as_const(grab_).constBits());
    grabStride_ = grab_.bytesPerLine() / 4;
    grabWidth_ = grab_.width();
    grabHeight_ = grab_.height();
    grabScale_ = window->devicePixelRatio();
    grabEpoch_ = platform::EventEpoch();
    grabValid_ = true;
    // The picture's rows and columns that have a device pixel in the
    // read-back: a prefix of each, since inGrab only grows with them.
    grabRowsHeld_ = 0;
    while (grabRowsHeld_ < size_.height() && inGrab(0, grabRowsHeld_))
        ++grabRowsHeld_;
    grabColumnsHeld_ = 0;
    while (grabColumnsHeld_ < size_.width() && inGrab(grabColumnsHeld_, 0))
        ++grabColumnsHeld_;
}

std::int32_t PictureBox::shownAt(int px, int py) const {
    const QRgb stored = storedAt(px, py);
    // On a scaled screen the point covers the device pixels from floor(x*s)
    // to ceil((x+1)*s)-1. It shows another colour when one of them differs
    // from what the surface put there; a pixel it shares with a neighbour may
    // rightly show the neighbour's colour.
    const double s = grabScale_;
    // A point the read-back does not hold is not lent the colour it should
    // show: it reads as no colour, and the check counts it unchecked.
    if (!inGrab(px, py))
        return -1;
    if (s == 1.0) {
        // Unscaled, a point is one device pixel.
        const QRgb shown = grabBits_[py * grabStride_ + px] | 0xff000000u;
        return classicColour(shown);
    }
    const int x0 = static_cast<int>(std::floor(px * s));
    const int y0 = static_cast<int>(std::floor(py * s));
    const int x1 = qMin(static_cast<int>(std::ceil((px + 1) * s)) - 1, grabWidth_ - 1);
    const int y1 = qMin(static_cast<int>(std::ceil((py + 1) * s)) - 1, grabHeight_ - 1);
    for (int dy = y0; dy <= y1; ++dy) {
        const QRgb* line = grabBits_ + dy * grabStride_;
        const QRgb* expectedLine = storedBits_ + logicalOf(dy, s, size_.height()) * storedStride_;
        for (int dx = x0; dx <= x1; ++dx) {
            const QRgb shown = line[dx] | 0xff000000u;
            if (shown == stored)
                continue;
            const QRgb expected = expectedLine[logicalOf(dx, s, size_.width())] | 0xff000000u;
            if (shown != expected)
                return classicColour(shown);
        }
    }
    return classicColour(stored);
}

} // namespace display
