#pragma once

#include "engine/TestObject.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <Qt>

#include <QWidget>

#include <chrono>
#include <optional>
#include <vector>

namespace platform {

// A native child window with this property true outlives its window's unload
// when the window is kept between loads: it is hidden and marked set aside
// (kSetAside) for the next load to take again.
inline constexpr char kKeptWithWindow[] = "platform.keptWithWindow";
inline constexpr char kSetAside[] = "platform.setAside";

class FormEvents;

constexpr int vbNormal = 0;
constexpr int vbMinimized = 1;
constexpr int vbMaximized = 2;

// Key codes and unload modes as the classic toolkit numbers them.
constexpr int vbKeyEscape = 27;
constexpr int vbFormControlMenu = 0;

// A top-level window in the classic manner. Show loads an unloaded window
// (building its controls and running Form_Load inside the call) and shows it;
// Unload destroys the window and its controls, and the next Show builds a
// fresh one. A window may unload itself inside its own Form_Load.
// A window that keeps its native window between loads (see
// KeepWindowBetweenLoads) is hidden rather than destroyed: its controls still
// go, and the next Show builds them again on the same window.
class Form : public engine::WindowObject {
public:
    Form();
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    void Show();
    void Unload();
    bool IsLoaded() const { return !widget_.isNull(); }
    bool IsVisible() const;

    int WindowState() const;
    void setWindowState(int state);

    int ScaleMode() const { return scaleMode_; }
    void setScaleMode(int mode) override;
    float ScaleLeft() const { return 0.0f; }
    float ScaleTop() const { return 0.0f; }
    float ScaleWidth() const;
    float ScaleHeight() const;
    // Units of the current scale mode per logical pixel.
    double UnitsPerPixel() const;

    std::intptr_t hwnd() override;

    // The window's widget while it is loaded, else null.
    QWidget* Widget() const { return widget_.data(); }

protected:
    // Builds the window's look and its controls on a fresh widget.
    virtual void InitializeComponent() = 0;
    virtual void Form_Load() {}
    virtual void Form_Resize() {}
    // A request to close the window (its close button, Alt+F4, the window
    // manager): setting Cancel to non-zero keeps the window.
    virtual void Form_QueryUnload(int& Cancel, int UnloadMode) {
        (void)Cancel;
        (void)UnloadMode;
    }
    // A key pressed in the window. Only Escape is passed on so far.
    virtual void Form_KeyDown(int KeyCode, int Shift) {
        (void)KeyCode;
        (void)Shift;
    }

    // Design-time properties, used inside InitializeComponent.
    void SetCaption(const QString& caption);
    void SetBackColor(const QColor& colour);
    void SetWindowFlags(Qt::WindowFlags flags);
    // The inner area in twips; the window opens centred on the screen or at
    // the given place.
    void SetClientSize(double widthTwips, double heightTwips);
    void SetPosition(double leftTwips, double topTwips);
    void SetStartUpCentred();
    void SetStartMaximized();
    void SetFixedBorder();
    // Called once, in the constructor: Unload hides the bare window and keeps
    // it for the next Show within `keepFor`, which then spends nothing on
    // making a window, its drawing buffers and their first trip to the
    // display server. Worth it for a large window shown again and again, such
    // as a full-screen one; after `keepFor` unused, its memory goes back.
    void KeepWindowBetweenLoads(std::chrono::milliseconds keepFor);

private:
    friend class FormEvents;
    void Load();
    void ShowWidget();

    QPointer<QWidget> widget_;
    QPointer<QWidget> kept_;
    std::optional<std::chrono::milliseconds> keepFor_;
    unsigned keptTimes_ = 0;
    bool reused_ = false; // this load is on a kept window
    FormEvents* events_ = nullptr;
    int scaleMode_ = engine::vbTwips;
    bool loading_ = false;
    bool centred_ = false;
    bool maximized_ = false;
    bool shownOnce_ = false;
};

// While it lives, the program's other windows that lie wholly under the given
// window are not painted: nobody sees them, and their paints cost the display
// server time. As it goes they are painted again, all over.
class PaintingPausedUnder {
public:
    explicit PaintingPausedUnder(const Form& cover);
    ~PaintingPausedUnder();
    PaintingPausedUnder(const PaintingPausedUnder&) = delete;
    PaintingPausedUnder& operator=(const PaintingPausedUnder&) = delete;

private:
    std::vector<QPointer<QWidget>> paused_;
};

} // namespace platform
