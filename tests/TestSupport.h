#pragma once

#include "platform/Application.h"
#include "platform/Controls.h"
#include "sensors/GpuSensors.h"
#include "tests/ProgramRun.h"

#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

// Runs a Qt Test class inside the program's own application object.
#define QUORREL_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char** argv) {                                                              \
        if (!platform::PrepareEnvironment())                                                       \
            return 2;                                                                              \
        platform::Application app(argc, argv);                                                     \
        platform::testing::SetModuleFolder(QStringLiteral(QUORREL_APP_DIR));                       \
        /* No card: what a run shows does not depend on the machine's cards. */                    \
        sensors::testing::SetDrmRoot(QStringLiteral("/nonexistent/drm"));                          \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

namespace testsupport {

// The number of the error an action raises; 0 when it raises none.
int ErrorNumberOf(const std::function<void()>& action);

// A picture of the given size with a distinct colour at every point.
QImage Pattern(int width, int height);

// Writes a 24-bit bitmap file.
void WriteBitmap(const QString& path, const QImage& image);

// The suite's X screens are drawn by the CPU, so a desktop run's verdict is
// followed by a line that says no card's display was tested. The console's
// lines without it; where it is missing, a line that says so takes its place,
// and the comparison of the console's last lines that follows fails.
QStringList WithoutSoftwareScreenLine(QStringList lines);

// Runs `heard` after every line the text box is given, as the program
// writes it: a console under the test window shows its lines only when the
// run ends, but a test acts at the stage a line names. Ends when destroyed.
class LineWatch {
public:
    LineWatch(const platform::TextBox& box, std::function<void()> heard);
    ~LineWatch();
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;
};

// Dismisses the next modal message box when it appears and keeps its title and
// text. Call Wait() after the action that shows it.
class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    ~MessageBoxCatcher();
    bool Wait(int ms = 10000);
    QString title, text;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Answers the next modal file dialog the moment it is shown, as a user who
// types the file's name and presses Save, and keeps the dialog's title.
class FileDialogAnswer {
public:
    explicit FileDialogAnswer(const QString& path);
    ~FileDialogAnswer();
    bool Answered() const;
    QString Title() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A second connection to the X server that draws into a window behind Qt's
// back, the way a faulty display corrupts what it shows.
class XPainter {
public:
    XPainter();
    ~XPainter();
    // Points in device pixels of the window; colour as 0xRRGGBB.
    void DrawPoints(unsigned long window, const std::vector<QPoint>& points, unsigned colour);
    // Reads one pixel of the window as the server shows it (0xRRGGBB).
    unsigned PixelAt(unsigned long window, int x, int y);
    // Where the server has the window, relative to its parent.
    QPoint WindowPosition(unsigned long window);
    QSize WindowSize(unsigned long window);
    // Whether the window and all its ancestors are mapped.
    bool Viewable(unsigned long window);
    // _NET_WM_STATE atom names of a top-level window (follows the frame's client).
    QStringList NetWmState(unsigned long window);
    // Waits until the window manager has put the state (an atom's name) in
    // the window's _NET_WM_STATE, hearing each change of its properties;
    // false when the time runs out first.
    bool WaitForNetWmState(unsigned long window, const QString& state, int timeoutMs);
    // What the window manager says it supports (EWMH _NET_SUPPORTED).
    QStringList ManagerSupports();
    // Top-level client windows whose title is exactly this.
    std::vector<unsigned long> WindowsTitled(const QString& title);
    void CloseWindow(unsigned long window);
    // Top-level windows whose WM_CLASS instance is this, and a window's
    // children, in stacking order.
    std::vector<unsigned long> WindowsOfClass(const QString& instance);
    std::vector<unsigned long> Children(unsigned long window);
    // Holds every other client's requests until released.
    void GrabServer(bool grab);
    // Sends a key press and release (an X keysym, such as XK_Escape) to a
    // window, as the server delivers typed keys.
    void PressKey(unsigned long window, unsigned long keysym);
    // Where the window's top-left corner is on the screen.
    QPoint RootPosition(unsigned long window);
    // Maps an override-redirect window (a window switcher, a notification)
    // over the given screen area; it is there when the call returns.
    unsigned long Cover(const QRect& area);
    void Uncover(unsigned long window);

private:
    void* display_;
};

// Openbox on the current display, for as long as the object lives.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    bool Running() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

} // namespace testsupport
