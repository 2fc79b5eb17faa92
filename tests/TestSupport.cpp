/*
 * Gives the tests what they need to watch and drive the program's windows: a listener for text box
 * lines, test pictures, timers that answer modal dialogs, an X connection apart from Qt's, and a
 * window manager where none runs. A modal dialog holds the test inside its own event loop, so the
 * two dialog helpers start a timer beforehand; its ticks run in that loop, accept the dialog and
 * leave the outcome in a shared State. The X helpers that change something end with XSync, so the
 * server has handled the request before the test goes on.
 */
#include "tests/TestSupport.h"

#include "platform/Error.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace testsupport {

// The hook is told of lines in other text boxes too, so boxes are compared by address. The box is
// held by reference and must outlive the watch.
LineWatch::LineWatch(const platform::TextBox& box, std::function<void()> heard) {
    platform::testing::SetTextBoxLineHook(
        [&box, heard = std::move(heard)](const platform::TextBox& written) {
            if (&written == &box)
                heard();
        });
}

// Clears the hook rather than putting back an earlier one, so watches must not be nested.
LineWatch::~LineWatch() {
    platform::testing::SetTextBoxLineHook({});
}

// Only platform::Error is turned into a number; another exception passes through to the caller.
int ErrorNumberOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Error& e) {
        return e.Number();
    }
    return 0;
}

// Only the last line is examined. An empty list gains the replacement line, while a list holding
// just the matching line comes back empty, so a caller that takes last() needs a line before it.
QStringList WithoutSoftwareScreenLine(QStringList lines) {
    static const QRegularExpression line(
        QStringLiteral("^The X screen .+ is drawn by .+, a software renderer: no "
                       "graphics card's display was tested\\.$"));
    if (!lines.isEmpty() && line.match(lines.last()).hasMatch())
        lines.removeLast();
    else
        lines << QStringLiteral("(no line about the software renderer)");
    return lines;
}

// Green alone tells 256 rows apart, and blue then tells 256 columns apart, so colours are unique
// up to 256 x 256 and repeat beyond that. The point (1, 2) gets red 9, green 50 and blue 7.
QImage Pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(
                x, y, QColor((x * 7 + y) & 0xff, (y * 5 + 40) & 0xff, (x + y * 3) & 0xff));
    return image;
}

void WriteBitmap(const QString& path, const QImage& image) {
    // A failed QVERIFY2 returns from this helper only: the test is marked failed, but its caller
    // runs on.
    QVERIFY2(image.save(path, "BMP"), qPrintable(path));
}

struct MessageBoxCatcher::State {
    QTimer timer;
    bool caught = false;
    QString title, text;
};

MessageBoxCatcher::MessageBoxCatcher() : state_(std::make_shared<State>()) {
    // The timer belongs to State and its connection owns the lambda, so a shared pointer captured
    // there would keep State alive for ever.
    std::weak_ptr<State> weak = state_;
    state_->timer.setInterval(20);
    QObject::connect(&state_->timer, &QTimer::timeout, [weak] {
        auto state = weak.lock();
        if (!state || state->caught)
            return;
        // With no modal widget, or one of another kind, the cast gives null and the next tick, 20
        // ms later, tries again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Set before accept, so that a later tick leaves a second box alone: one catcher answers
        // one box.
        state->caught = true;
        state->title = box->windowTitle();
        state->text = box->text();
        box->accept();
    });
    state_->timer.start();
}

MessageBoxCatcher::~MessageBoxCatcher() = default;

// A box run by exec() is usually caught before the action returns, and then this only copies the
// result. Otherwise qWait keeps events running so that the timer can fire. On a timeout it returns
// false with both strings empty.
bool MessageBoxCatcher::Wait(int ms) {
    QDeadlineTimer deadline(ms);
    while (!state_->caught && !deadline.hasExpired())
        QTest::qWait(20);
    // The public strings are filled here and nowhere else, so they stay empty until Wait is
    // called.
    title = state_->title;
    text = state_->text;
    return state_->caught;
}

// ---- FileDialogAnswer

struct FileDialogAnswer::State {
    QTimer timer;
    QString path;
    bool answered = false;
    QString title;
};

// Must exist before the action that opens the dialog, since that action does not return until the
// dialog closes. The polling is the same as in MessageBoxCatcher.
FileDialogAnswer::FileDialogAnswer(const QString& path) : state_(std::make_shared<State>()) {
    state_->path = path;
    std::weak_ptr<State> weak = state_;
    state_->timer.setInterval(20);
    QObject::connect(&state_->timer, &QTimer::timeout, [weak] {
        auto state = weak.lock();
        if (!state || state->answered)
            return;
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // One object answers one dialog; a later dialog stays open unless another helper answers
        // it.
        state->answered = true;
        state->title = dialog->windowTitle();
        dialog->selectFile(state->path);
        // The dialog's own line edit is what it saves to; the list of the
        // folder, still loading, may put the proposed name back in it after
        // selectFile, so the name is typed again right before Save.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(state->path);
        // QFileDialog declares accept protected, while QDialog has it public. The call is virtual,
        // so the file dialog's own accept still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    state_->timer.start();
}

FileDialogAnswer::~FileDialogAnswer() = default;

bool FileDialogAnswer::Answered() const {
    return state_->answered;
}

QString FileDialogAnswer::Title() const {
    return state_->title;
}

// ---- XPainter

#define DPY static_cast<Display*>(display_)

// Opens the display named by DISPLAY. The result is null when that fails, and the drawing and
// query methods need an open display.
XPainter::XPainter() : display_(XOpenDisplay(nullptr)) {}

XPainter::~XPainter() {
    if (display_)
        XCloseDisplay(DPY);
}

// The colour is used directly as a pixel value, which equals 0xRRGGBB on the usual 24-bit
// true-colour visual.
void XPainter::DrawPoints(unsigned long window, const std::vector<QPoint>& points,
                          unsigned colour) {
    GC gc = XCreateGC(DPY, window, 0, nullptr);
    XSetForeground(DPY, gc, colour);
    // One request for all of them: the server draws them at once.
    std::vector<XPoint> xpoints;
    // The X protocol carries coordinates as 16-bit signed numbers, hence the narrowing.
    for (const QPoint& p : points)
        xpoints.push_back(XPoint{static_cast<short>(p.x()), static_cast<short>(p.y())});
    XDrawPoints(DPY, window, gc, xpoints.data(), static_cast<int>(xpoints.size()), CoordModeOrigin);
    XFreeGC(DPY, gc);
    XSync(DPY, False);
}

// A failed read gives 0xffffffff, which no pixel that was read can equal, because the mask below
// leaves at most 0xffffff.
unsigned XPainter::PixelAt(unsigned long window, int x, int y) {
    XImage* image = XGetImage(DPY, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xffffffffu;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<unsigned>(pixel & 0xffffff);
}

// Under a window manager that puts windows in frames, the parent is the frame and this is the
// offset inside it; RootPosition gives the place on the screen.
QPoint XPainter::WindowPosition(unsigned long window) {
    Window root;
    int x = 0, y = 0;
    unsigned w, h, border, depth;
    XGetGeometry(DPY, window, &root, &x, &y, &w, &h, &border, &depth);
    return QPoint(x, y);
}

QSize XPainter::WindowSize(unsigned long window) {
    Window root;
    int x = 0, y = 0;
    // Zeroed so that a failed query yields an empty size instead of stray values.
    unsigned w = 0, h = 0, border, depth;
    XGetGeometry(DPY, window, &root, &x, &y, &w, &h, &border, &depth);
    return QSize(int(w), int(h));
}

bool XPainter::Viewable(unsigned long window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(DPY, window, &attributes) && attributes.map_state == IsViewable;
}

namespace {
// The names in a window's property that holds a list of atoms.
QStringList atomNames(Display* d, Window window, const char* property) {
    QStringList names;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 1024 atoms are read. A property of another type
    // succeeds with a count of 0 and gives an empty list.
    if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 1024, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
        // Xlib hands back 32-bit items as an array of long, whatever the size of long, so the cast
        // to Atom is right on 64-bit systems too.
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            names << QString::fromLatin1(name);
            XFree(name);
        }
        XFree(data);
    }
    return names;
}
} // namespace

// Reads the property of exactly the window given, so pass the client window and not a frame around
// it.
QStringList XPainter::NetWmState(unsigned long window) {
    return atomNames(DPY, window, "_NET_WM_STATE");
}

bool XPainter::WaitForNetWmState(unsigned long window, const QString& state, int timeoutMs) {
    // Selected before the first read: a change that falls between reading and waiting then still
    // leaves an event to wake the loop.
    XSelectInput(DPY, window, PropertyChangeMask);
    XSync(DPY, False);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (NetWmState(window).contains(state))
            return true;
        // XPending also reads what has arrived into Xlib's queue. Polling the socket while events
        // sit in that queue could sleep through them.
        while (!XPending(DPY)) {
            if (deadline.hasExpired())
                return false;
            // Waits at least 1 ms; a deadline that has run out is noticed at the top of the next
            // pass.
            pollfd wait{ConnectionNumber(DPY), POLLIN, 0};
            ::poll(&wait, 1, int(qMax<qint64>(1, deadline.remainingTime())));
        }
        XEvent event;
        // The event's content does not matter, since each one simply causes the state to be read
        // again.
        XNextEvent(DPY, &event);
    }
}

QStringList XPainter::ManagerSupports() {
    return atomNames(DPY, DefaultRootWindow(DPY), "_NET_SUPPORTED");
}

namespace {
// Every window below w, w itself included, that the test accepts.
template <typename Accept>
void collectWindows(Display* d, Window w, const Accept& accept, std::vector<unsigned long>& out) {
    // A window is listed before its descendants, and siblings come from the bottom of the stack to
    // the top.
    if (accept(w))
        out.push_back(w);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            collectWindows(d, children[i], accept, out);
        if (children)
            XFree(children);
    }
}
} // namespace

// Searches at every depth, because a window manager may have moved the client into a frame. The
// title's UTF-8 bytes must equal the raw bytes of WM_NAME.
std::vector<unsigned long> XPainter::WindowsTitled(const QString& title) {
    const QByteArray wanted = title.toUtf8();
    std::vector<unsigned long> found;
    collectWindows(
        DPY, DefaultRootWindow(DPY),
        [&](Window w) {
            XTextProperty text;
            bool match = false;
            if (XGetWMName(DPY, w, &text) && text.value) {
                match = QByteArray(reinterpret_cast<char*>(text.value), int(text.nitems)) == wanted;
                XFree(text.value);
            }
            return match;
        },
        found);
    return found;
}

std::vector<unsigned long> XPainter::WindowsOfClass(const QString& instance) {
    const QByteArray wanted = instance.toUtf8();
    std::vector<unsigned long> found;
    collectWindows(
        DPY, DefaultRootWindow(DPY),
        [&](Window w) {
            XClassHint hint{};
            bool match = false;
            if (XGetClassHint(DPY, w, &hint)) {
                // Compares the instance name, not the class name that the same property holds.
                match = hint.res_name && wanted == hint.res_name;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            return match;
        },
        found);
    return found;
}

std::vector<unsigned long> XPainter::Children(unsigned long window) {
    std::vector<unsigned long> found;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(DPY, window, &root, &parent, &children, &count)) {
        // With no children the pointer is null and the count 0, which makes an empty range.
        found.assign(children, children + count);
        if (children)
            XFree(children);
    }
    return found;
}

// Qt's connection in this same process is held up as well, so a Qt call that waits for the
// server's answer between grab and release would hang.
void XPainter::GrabServer(bool grab) {
    if (grab)
        XGrabServer(DPY);
    else
        XUngrabServer(DPY);
    XSync(DPY, False);
}

// Asks the program to close the window, as a title bar's close button does; the program decides
// what follows.
void XPainter::CloseWindow(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(DPY, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(DPY, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(DPY, window, False, NoEventMask, &event);
    XSync(DPY, False);
}

void XPainter::PressKey(unsigned long window, unsigned long keysym) {
    XEvent event{};
    event.xkey.display = DPY;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(DPY);
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    // No modifier state is set, so only the key counts: XK_A finds the same key as XK_a and
    // arrives unshifted.
    event.xkey.keycode = XKeysymToKeycode(DPY, keysym);
    for (int type : {KeyPress, KeyRelease}) {
        event.xkey.type = type;
        XSendEvent(DPY, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(DPY, False);
}

QPoint XPainter::RootPosition(unsigned long window) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(DPY, window, DefaultRootWindow(DPY), 0, 0, &x, &y, &child);
    return QPoint(x, y);
}

// Override-redirect keeps the window manager from placing or framing the window, and the server
// paints its background without any drawing here. Pass the returned id to Uncover.
unsigned long XPainter::Cover(const QRect& area) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x00ff00;
    const Window w = XCreateWindow(
        DPY, DefaultRootWindow(DPY), area.x(), area.y(), static_cast<unsigned>(area.width()),
        static_cast<unsigned>(area.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(DPY, w);
    XSync(DPY, False);
    return w;
}

void XPainter::Uncover(unsigned long window) {
    XDestroyWindow(DPY, window);
    XSync(DPY, False);
}

// ---- WindowManager

namespace {
// Whether a window manager runs on the display (EWMH's check window).
// The window a window's property names; 0 when it names none or the window
// is gone.
Window windowIn(Display* d, Window w, Atom property) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return 0;
    // The count is 0 when the property has another type, even though the call succeeded.
    const Window named = count == 1 ? *reinterpret_cast<Window*>(data) : 0;
    XFree(data);
    return named;
}

// Xlib's default handler ends the process, which a check window that no longer exists would
// otherwise bring about.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

bool managerRuns(Display* d) {
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Window child = windowIn(d, DefaultRootWindow(d), check);
    if (!child)
        return false;
    // A manager that has gone leaves its property on the root behind (the
    // suite's server does not reset): only a check window that still names
    // itself belongs to a manager that runs.
    XSync(d, False);
    // The handler serves the whole process. The XSync before it leaves errors of earlier requests
    // to the previous handler, and the one after the query collects this query's own before that
    // handler returns.
    const auto previous = XSetErrorHandler(ignoreErrors);
    const bool live = windowIn(d, child, check) == child;
    XSync(d, False);
    XSetErrorHandler(previous);
    return live;
}
} // namespace

WindowManager::WindowManager() {
    Display* d = XOpenDisplay(nullptr);
    // A desktop's own manager (weston's, for Xwayland) is the one to test
    // under; openbox stands in only where there is none.
    if (d && managerRuns(d)) {
        running_ = true;
        XCloseDisplay(d);
        return;
    }
    process_.setProgram(QStringLiteral("openbox"));
    process_.setArguments({QStringLiteral("--sm-disable")});
    process_.start();
    if (!d || !process_.waitForStarted(5000)) {
        if (d)
            XCloseDisplay(d);
        return;
    }
    // Started does not yet mean managing: up to 250 looks, 20 ms apart, give openbox about 5
    // seconds to announce itself. If it never does, running_ stays false.
    for (int i = 0; i < 250 && !running_; ++i) {
        running_ = managerRuns(d);
        if (!running_)
            QTest::qWait(20);
    }
    XCloseDisplay(d);
    QTest::qWait(300);
}

WindowManager::~WindowManager() {
    // Also the case when a manager was already there: process_ was never started, and that manager
    // is left running.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    process_.waitForFinished(5000);
    // Let the windows settle back to an unmanaged display.
    QTest::qWait(100);
}

} // namespace testsupport
