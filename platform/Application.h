#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QApplication;

namespace platform {

// The title of message boxes that carry no title of their own.
QString AppTitle();

// The application folder, without a guaranteed trailing separator: the
// folder that holds the executable, as the system reports it; for an
// installed program, its shared data folder (PREFIX/share/quorrel), where the
// sample page lies.
QString AppPath();

// The folders whose *.bmp files are the test bitmaps, in the order they are
// tested: the application folder (for an installed program its bitmaps
// folder), then the user's own folder. A folder may not exist.
QStringList BitmapFolders();

// The user's own folder of test bitmaps: $XDG_DATA_HOME/quorrel/bitmaps
// (~/.local/share/quorrel/bitmaps when the variable is unset).
QString UserBitmapFolder();

// Ends the application at once; no further handler runs.
[[noreturn]] void End(int status);

// Processes the pending events once and returns.
void DoEvents();

// Run at the start of every DoEvents, before the events are processed, in
// the order they were added: an instrument that keeps work queued for the
// display settles it here, so the events that answer it are current.
void AddEventPointHook(void (*hook)());
// Run at the end of every DoEvents, once the events are processed.
void AddEventsDoneHook(void (*hook)());

// Counts every processing of events; whatever was read from the display
// before the count changed may be stale.
namespace detail {
extern std::atomic<std::uint64_t> eventEpoch;
}
inline std::uint64_t EventEpoch() {
    return detail::eventEpoch.load(std::memory_order_relaxed);
}
// Makes every turn of the event loop count in EventEpoch.
void WatchEventLoop();

// A modal message box with the OK button only. With echo, the text also goes
// to standard error, so that a start from a terminal says why it stopped.
enum class Echo { No, ToStderr };
void MsgBox(const QString& prompt, const QString& title, Echo echo = Echo::No);
// A question with Yes and No; true for Yes. No is the default answer.
bool AskYesNo(const QString& prompt, const QString& title);

// A modal dialog that asks for a number, with OK and Cancel. Returns false
// when the user cancelled; value holds the default going in and the answer
// coming out.
bool InputNumber(const QString& prompt, const QString& title, double& value, double minimum,
                 double maximum, int decimals);

// A modal dialog that asks for one of the choices, with OK and Cancel.
// Returns false when the user cancelled; chosen holds the default going in
// and the answer coming out.
bool InputChoice(const QString& prompt, const QString& title, const QStringList& choices,
                 int& chosen);

// Asks where to save a file; an empty answer when the user cancelled.
QString AskSaveFileName(const QString& title, const QString& proposed, const QString& filter);

// The display the program shows its windows on.
struct DisplayDescription {
    QString name;
    int width = 0, height = 0; // device pixels
    int depth = 0;
    double scale = 1.0;
    QString server, serverVersion; // "Xwayland" "22.1.9", or an X server's vendor
    bool xwayland = false;         // the X server of a Wayland desktop
};
DisplayDescription DescribeDisplay();

// What draws the X screen: the OpenGL renderer and vendor of a context on it
// ("llvmpipe (LLVM 15.0.6, 256 bits)" on a screen only the CPU draws, such
// as Xvfb's or Xvnc's); empty when none can be made. The first call loads
// the OpenGL driver, which can take a second.
std::pair<QString, QString> ScreenRenderer();

// A picture from a bitmap file. A missing file raises 53, an unreadable one
// 75, anything that is not a picture 481, and so does a picture larger than
// the screen, before it is decoded.
QImage LoadPicture(const QString& path);

// Why a file cannot be a test bitmap on this screen, in words for the user
// ("it is not a BMP file: it is a PNG picture"), from its header alone:
// nothing is decoded. Nothing when it may be one.
std::optional<QString> BitmapProblem(const QString& path);

// Starts a program with no shell in between, working in the application
// folder. Raises 53 when the file is missing and 70 when it cannot be run.
constexpr int vbNormalFocus = 1;
std::int64_t Shell(const QString& path, int windowStyle);

// Layout units: twips at the screen's logical resolution.
double TwipsPerPixel();
int TwipsToPixels(double twips);

// Run once before anything else: always picks X11 (XWayland on a Wayland
// desktop), says once on standard error when that overrides the platform the
// session exported, and says plainly when there is no display. False means:
// do not start.
bool PrepareEnvironment();

// Whether the X display can be opened at all; says why on standard error when
// it cannot (a display that is named but not there would otherwise abort the
// toolkit).
bool CanOpenDisplay();

// The toolkit's application object with the system's fonts and defaults.
class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    int Run();

private:
    std::unique_ptr<QApplication> app_;
};

// A function of a module that ships beside the executable, loaded on first
// use. Raises 48 when the module cannot be loaded or lacks the function.
void* ModuleFunction(const QString& module, const char* function);

// Readies what the embedded browser engine needs of the toolkit; run before
// the module that holds a browser is loaded.
void PrepareBrowserEngine();

// True when the program runs as root (its effective user is 0).
bool RunsAsRoot();

// One line on standard error, for the user who started the program from a
// terminal.
void Warn(const QString& line);

namespace testing {
// Lets tests run the windows against a folder of their own.
void SetAppPath(const QString& folder);
// Where tests find the modules that ship beside the executable.
void SetModuleFolder(const QString& folder);
// How long ago a picture file must have last changed for LoadPicture to keep
// its decoded picture (two seconds unless set).
void SetPictureSettleTime(std::int64_t nanoseconds);
// Makes RunsAsRoot true, as it is for root, for a test that runs as a user.
void PretendRoot(bool root);
} // namespace testing

} // namespace platform
