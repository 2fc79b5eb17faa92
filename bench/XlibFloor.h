#pragma once

// The floor of the display figures: the test window's work done the plainest
// way, straight through Xlib. A full-screen window and a child holding the
// picture, both with no background, as Qt makes its windows: the server paints
// nothing where a move uncovers the window, for the floor as for the product.
// The picture is painted with one XPutImage, recorded with one copy, and
// checked with one XGetImage and a compare of every point, behind the same
// cover check the product makes: a second connection that hears whether
// anything covered or exposed the picture, asked once per read.

#include <QImage>
#include <QPoint>
#include <QSize>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <vector>

class XlibFloor {
public:
    XlibFloor(QSize screen, int side) : screen_(screen), side_(side) {
        makeWindows();
        ShowBlack();
    }
    ~XlibFloor() {
        XDestroyWindow(d_, top_);
        XCloseDisplay(d_);
        XCloseDisplay(watch_);
    }
    XlibFloor(const XlibFloor&) = delete;
    XlibFloor& operator=(const XlibFloor&) = delete;

    // The windows made anew, and not shown: as a new main window's first
    // run finds them.
    void MakeWindowsAgain() {
        XDestroyWindow(d_, top_);
        makeWindows();
    }

    // Above every other window, and a new cover period started: for the
    // interleaved figures, whose product windows come and go in between.
    void Show() {
        XMapRaised(d_, top_);
        XSync(d_, False);
        coverCheck();
        covered_ = false;
    }
    void Hide() {
        XUnmapWindow(d_, top_);
        XSync(d_, False);
    }
    // Shown as a run's window appears, black all over: the server paints it
    // as it maps it. The moves that follow find no background again.
    void ShowBlack() {
        XSetWindowBackground(d_, top_, BlackPixel(d_, DefaultScreen(d_)));
        Show();
        XSetWindowBackgroundPixmap(d_, top_, None);
    }

    // A run's pass over one picture: painted, recorded, moved round the
    // orbit from its first place, and checked. False unless it came back
    // clean.
    bool Pass(const QImage& picture, const std::vector<QPoint>& orbit) {
        Moves({orbit.front()});
        Paint(picture);
        Record(picture);
        Moves(orbit);
        return Check() == 0;
    }

    void Paint(const QImage& rgb32) {
        XImage* image = XCreateImage(
            d_, DefaultVisual(d_, DefaultScreen(d_)), 24, ZPixmap, 0,
            const_cast<char*>(reinterpret_cast<const char*>(rgb32.constBits())), rgb32.width(),
            rgb32.height(), 32, int(rgb32.bytesPerLine()));
        XPutImage(d_, child_, DefaultGC(d_, DefaultScreen(d_)), image, 0, 0, 0, 0,
                  unsigned(rgb32.width()), unsigned(rgb32.height()));
        image->data = nullptr;
        XDestroyImage(image);
    }

    // The picture's colours, copied as they are.
    void Record(const QImage& rgb32) {
        recorded_.resize(std::size_t(side_) * side_);
        for (int y = 0; y < side_; ++y)
            std::memcpy(&recorded_[std::size_t(y) * side_], rgb32.constScanLine(y),
                        std::size_t(side_) * 4);
    }

    void Moves(const std::vector<QPoint>& points) {
        for (const QPoint& p : points)
            XMoveWindow(d_, child_, p.x(), p.y());
        XSync(d_, False);
    }

    // Points that came back in another colour; -1 when the picture was
    // covered, which the product never counts either.
    int Check() {
        XImage* image = XGetImage(d_, child_, 0, 0, unsigned(side_), unsigned(side_), AllPlanes,
                                  ZPixmap);
        coverCheck();
        int differ = 0;
        for (int y = 0; y < side_; ++y) {
            const auto* shown =
                reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
            const std::uint32_t* expected = &recorded_[std::size_t(y) * side_];
            for (int x = 0; x < side_; ++x)
                differ += ((shown[x] ^ expected[x]) & 0xffffffu) != 0;
        }
        XDestroyImage(image);
        return covered_ ? -1 : differ;
    }

private:
    // A full-screen window and the picture's child in it, mapped inside it;
    // the child with no background, as Qt's windows have (ShowBlack gives the
    // full-screen one its black for as long as it is shown).
    void makeWindows() {
        const int s = DefaultScreen(d_);
        top_ = XCreateSimpleWindow(d_, RootWindow(d_, s), 0, 0, unsigned(screen_.width()),
                                   unsigned(screen_.height()), 0, 0, BlackPixel(d_, s));
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        XChangeWindowAttributes(d_, top_, CWOverrideRedirect, &attrs);
        child_ = XCreateSimpleWindow(d_, top_, 100, 100, unsigned(side_), unsigned(side_), 0, 0,
                                     BlackPixel(d_, s));
        XSetWindowBackgroundPixmap(d_, child_, None);
        XMapWindow(d_, child_);
        XSync(d_, False);
        XSelectInput(watch_, child_, VisibilityChangeMask | ExposureMask);
        XSync(watch_, False);
    }

    // One round trip on the watching connection: every event it was sent
    // before the answer is read by then.
    void coverCheck() {
        XWindowAttributes a;
        XGetWindowAttributes(watch_, child_, &a);
        while (XPending(watch_)) {
            XEvent e;
            XNextEvent(watch_, &e);
            if (e.type == Expose ||
                (e.type == VisibilityNotify && e.xvisibility.state != VisibilityUnobscured))
                covered_ = true;
        }
        covered_ = covered_ || a.map_state != IsViewable;
    }

    Display* d_ = XOpenDisplay(nullptr);
    Display* watch_ = XOpenDisplay(nullptr);
    Window top_ = 0, child_ = 0;
    QSize screen_;
    int side_;
    std::vector<std::uint32_t> recorded_;
    bool covered_ = false;
};
