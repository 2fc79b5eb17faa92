#include "platform/Form.h"

#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Error.h"
#include "platform/WindowSystem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace platform {

// Turns the widget's events into the form's handlers, at the dispatch
// boundary, so that no error escapes into Qt.
class FormEvents : public QObject {
public:
    FormEvents(Form* form, QWidget* widget) : QObject(widget), form_(form), widget_(widget) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget_ || form_->widget_ != widget_)
            return false;
        switch (event->type()) {
        case QEvent::Resize:
            Dispatch([this] { form_->Form_Resize(); });
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
                const int shift = int((key->modifiers() & Qt::ShiftModifier) ? 1 : 0) |
                                  int((key->modifiers() & Qt::ControlModifier) ? 2 : 0) |
                                  int((key->modifiers() & Qt::AltModifier) ? 4 : 0);
                Dispatch([this, shift] { form_->Form_KeyDown(vbKeyEscape, shift); });
            }
            break;
        }
        case QEvent::Close: {
            int cancel = 0;
            Dispatch([this, &cancel] { form_->Form_QueryUnload(cancel, vbFormControlMenu); });
            if (cancel != 0) {
                event->ignore();
                return true;
            }
            if (form_->loading_) {
                // The window's own load step is still running: it closes
                // itself when it is done.
                event->ignore();
                return true;
            }
            // Closing a window unloads it; the widget must not be destroyed
            // inside its own event, so the unload runs next.
            QTimer::singleShot(0, form_->widget_.data(), [form = form_, w = widget_] {
                if (form->widget_ == w)
                    form->Unload();
            });
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    Form* form_;
    QWidget* widget_;
};

Form::Form() = default;

Form::~Form() {
    Unload();
    delete kept_.data();
}

void Form::Show() {
    if (!IsLoaded()) {
        Load();
        // The load step may have unloaded the window; then there is nothing
        // left to show.
        if (!IsLoaded())
            return;
    }
    ShowWidget();
}

void Form::Load() {
    QWidget* widget = kept_.data();
    kept_.clear();
    reused_ = widget != nullptr;
    if (!widget)
        widget = new QWidget(nullptr);
    widget->setAttribute(Qt::WA_QuitOnClose, true);
    widget_ = widget;
    events_ = new FormEvents(this, widget);
    widget->installEventFilter(events_);
    scaleMode_ = engine::vbTwips;
    shownOnce_ = false;
    loading_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loading_};
    try {
        InitializeComponent();
    } catch (...) {
        // A window that could not be built is not left loaded half-made.
        Unload();
        throw;
    }
    Form_Load();
}

void Form::ShowWidget() {
    QWidget* widget = widget_.data();
    if (!shownOnce_) {
        shownOnce_ = true;
        // A kept window is mapped again only once the window manager has
        // finished with its last unmap.
        if (reused_)
            windowsystem::WaitUntilWithdrawn(widget->windowHandle(), 1000);
        QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
        if (maximized_) {
            // Cover the screen ourselves too, for a display with no window
            // manager to maximize the window.
            widget->setGeometry(screen->geometry());
            widget->setWindowState(widget->windowState() | Qt::WindowMaximized);
        } else if (centred_) {
            const QRect area = screen->availableGeometry();
            const QSize size = widget->size();
            widget->move(area.x() + (area.width() - size.width()) / 2,
                         area.y() + (area.height() - size.height()) / 2);
        }
    }
    widget->show();
    widget->raise();
    widget->activateWindow();
    // Shown means on the screen when Show returns, as the classic toolkit has
    // it: under a window manager the map takes a round trip through it, and
    // a test must not start on a window the display does not show yet.
    windowsystem::WaitUntilViewable(widget->windowHandle(), 1000);
    // A window that covers the screen is shown at its full size: what is
    // placed in it next is placed for the size the server gave it, not for
    // one Qt has not yet heard is gone.
    if (maximized_)
        windowsystem::CatchUp(10000);
}

void Form::Unload() {
    QWidget* widget = widget_.data();
    if (!widget)
        return;
    widget_.clear();
    FormEvents* events = events_;
    events_ = nullptr;
    widget->hide();
    if (!keepFor_) {
        delete widget;
        return;
    }
    // The window goes back to bare: no handler, no controls, and no native
    // child windows left over from this load but those set aside, hidden,
    // for the next load to take (a picture box's surface).
    delete events;
    qDeleteAll(widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    if (QWindow* native = widget->windowHandle())
        for (QWindow* child : native->findChildren<QWindow*>(Qt::FindDirectChildrenOnly))
            if (child->property(kKeptWithWindow).toBool()) {
                child->hide();
                child->setProperty(kSetAside, true);
            } else {
                delete child;
            }
    kept_ = widget;
    // Gone unless shown again in time; a timer of an earlier keeping does not
    // count for this one.
    const unsigned keeping = ++keptTimes_;
    QTimer::singleShot(*keepFor_, widget, [this, widget, keeping] {
        if (kept_ == widget && keptTimes_ == keeping) {
            kept_.clear();
            widget->deleteLater();
        }
    });
}

void Form::KeepWindowBetweenLoads(std::chrono::milliseconds keepFor) {
    keepFor_ = keepFor;
}

bool Form::IsVisible() const {
    return IsLoaded() && widget_->isVisible();
}

int Form::WindowState() const {
    if (!IsLoaded())
        return vbNormal;
    const Qt::WindowStates state = widget_->windowState();
    if (state & Qt::WindowMinimized)
        return vbMinimized;
    if (state & Qt::WindowMaximized)
        return vbMaximized;
    return vbNormal;
}

void Form::setWindowState(int state) {
    if (!IsLoaded())
        throw Error(err::ObjectNotSet);
    switch (state) {
    case vbMinimized:
        widget_->setWindowState((widget_->windowState() & ~Qt::WindowMaximized) |
                                Qt::WindowMinimized);
        break;
    case vbMaximized:
        widget_->setWindowState(Qt::WindowMaximized);
        break;
    case vbNormal:
        widget_->setWindowState(Qt::WindowNoState);
        break;
    default:
        throw Error(err::InvalidCall);
    }
}

void Form::setScaleMode(int mode) {
    if (mode != engine::vbTwips && mode != engine::vbPixels)
        throw Error(err::InvalidCall);
    scaleMode_ = mode;
}

double Form::UnitsPerPixel() const {
    return scaleMode_ == engine::vbPixels ? 1.0 : TwipsPerPixel();
}

float Form::ScaleWidth() const {
    if (!IsLoaded())
        throw Error(err::ObjectNotSet);
    return static_cast<float>(widget_->width() * UnitsPerPixel());
}

float Form::ScaleHeight() const {
    if (!IsLoaded())
        throw Error(err::ObjectNotSet);
    return static_cast<float>(widget_->height() * UnitsPerPixel());
}

std::intptr_t Form::hwnd() {
    if (!IsLoaded())
        throw Error(err::ObjectNotSet);
    return static_cast<std::intptr_t>(widget_->winId());
}

void Form::SetCaption(const QString& caption) {
    widget_->setWindowTitle(caption);
}

void Form::SetBackColor(const QColor& colour) {
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, colour);
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
}

void Form::SetWindowFlags(Qt::WindowFlags flags) {
    widget_->setWindowFlags(flags);
}

void Form::SetClientSize(double widthTwips, double heightTwips) {
    widget_->resize(TwipsToPixels(widthTwips), TwipsToPixels(heightTwips));
}

void Form::SetPosition(double leftTwips, double topTwips) {
    widget_->move(TwipsToPixels(leftTwips), TwipsToPixels(topTwips));
    centred_ = false;
}

void Form::SetStartUpCentred() {
    centred_ = true;
}

void Form::SetStartMaximized() {
    maximized_ = true;
}

void Form::SetFixedBorder() {
    widget_->setFixedSize(widget_->size());
}

PaintingPausedUnder::PaintingPausedUnder(const Form& cover) {
    QWidget* over = cover.Widget();
    if (!over || !over->isVisible())
        return;
    const QRect covered = over->frameGeometry();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != over && window->isVisible() && window->updatesEnabled() &&
            covered.contains(window->frameGeometry())) {
            window->setUpdatesEnabled(false);
            paused_.emplace_back(window);
        }
}

PaintingPausedUnder::~PaintingPausedUnder() {
    for (const QPointer<QWidget>& window : paused_)
        if (window) {
            TextBox::ShowUnshownLines(window);
            window->setUpdatesEnabled(true);
        }
}

} // namespace platform
