#include "windows/main/frmMain.h"

#include "assets/AppIcon.h"
#include "chart/ChartModule.h"
#include "display/DisplayInstrument.h"
#include "display/frmTest.h"
#include "engine/Version.h"
#include "gpu/GpuInstrument.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "run/Runner.h"
#include "run/StopSource.h"
#include "windows/chat/ChatModule.h"
#include "windows/history/frmHistory.h"
#include "windows/vram/frmVram.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <cmath>
#include <optional>

namespace windows {

using platform::TwipsRect;

namespace {
const QColor kGreen(0, 255, 0);
const QColor kTeal(0, 64, 64);
const QString kCompanion = QStringLiteral("ambrisk.exe");

// A run from the desktop: its lines on the console; its own window shows the
// progress.
run::RunSettings desktopSettings(const QString& instrument, engine::clsCorvane& corvane) {
    run::RunSettings settings;
    settings.instrument = instrument;
    settings.line = [&corvane](const QString& text) { corvane.ConsoleTextAdd(text); };
    settings.progress = [](const QString&) {};
    settings.failure = [](const QString&) {};
    return settings;
}

// How long a timed run should go, asked of the user: a tenth of a minute to
// a day. False when the user cancels.
bool askMinutes(const QString& test, const QString& named, double& minutes) {
    return platform::InputNumber(QStringLiteral("How many minutes should the %1 run?").arg(named),
                                 test, minutes, 0.1, 24 * 60, 1);
}
} // namespace

frmMain::frmMain() = default;

frmMain::~frmMain() {
    // The other windows go first: they reach this one while they unload.
    historyWindow_.reset();
    chartWindow_.reset();
    chatWindow_.reset();
    testWindow_.reset();
    vramWindow_.reset();
    Unload();
}

QString frmMain::Caption() {
    return QStringLiteral("Quorrel 3: Featuring the Corvane %1 Engine")
        .arg(QLatin1String(engine::kCorvaneVersion));
}

QString frmMain::AboutText() {
    return QStringLiteral("Quorrel 3, and Corvane Engine all by Zelkovar\r\n"
                          "You can now use your own test bitmaps by copying them to the program's "
                          "folder (please keep them 200x200 or below!!!)\r\n") +
           QLatin1String(kAuthorContact) + UserFolderLine();
}

// An installed program's folder is not the user's to write in: the About
// text and the no-bitmap message add, after their own lines, the folder that is.
QString frmMain::UserFolderLine() {
    return QStringLiteral("\r\n\r\nYour own test bitmaps can also go in %1/")
        .arg(platform::UserBitmapFolder());
}

engine::clsCorvane& frmMain::Engine() {
    if (!Corvane)
        throw platform::Error(platform::err::ObjectNotSet);
    return *Corvane;
}

void frmMain::ShowScore(const QString& caption) {
    lblScore->setCaption(caption);
}

bool frmMain::busy() const {
    // The VRAM window's run goes on inside its own window, with this one
    // still usable: nothing else starts until it ends.
    return (testWindow_ && testWindow_->IsLoaded()) || gpuRunning_ ||
           (vramWindow_ && vramWindow_->Running());
}

frmTest& frmMain::TestWindow() {
    if (!testWindow_)
        testWindow_ = std::make_unique<frmTest>(*this);
    return *testWindow_;
}

platform::Form& frmMain::ChatWindow() {
    if (!chatWindow_) {
        platform::PrepareBrowserEngine();
        auto make = reinterpret_cast<MakeChatWindow>(
            platform::ModuleFunction(QLatin1String(kChatModule), kMakeChatWindow));
        chatWindow_.reset(make(*this));
    }
    return *chatWindow_;
}

void frmMain::InitializeComponent() {
    SetCaption(Caption());
    SetWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    SetBackColor(kTeal);
    SetClientSize(7050, 6090);
    SetPosition(4890, 5085);
    SetFixedBorder();
    const QImage icon = assets::AppIcon(32);
    Widget()->setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    QWidget* form = platform::ContainerOf(*this);
    lblDescription = std::make_shared<platform::Label>(
        form, TwipsRect{840, 240, 3855, 495},
        QStringLiteral("%1: The best total stability tester.").arg(Caption()));
    lblDescription->setForeColor(kGreen);

    // The endurance test, in the header's empty right side.
    lblEndurance = std::make_shared<platform::Label>(form, TwipsRect{4920, 300, 1920, 255},
                                                     QStringLiteral("Endurance test..."));
    lblEndurance->setForeColor(kGreen);
    lblEndurance->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblEndurance->onClick([this] { lblEndurance_Click(); });
    // Beside it, the GPU test.
    lblGpuTest = std::make_shared<platform::Label>(form, TwipsRect{5760, 555, 1080, 255},
                                                   QStringLiteral("GPU test..."));
    lblGpuTest->setForeColor(kGreen);
    lblGpuTest->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblGpuTest->onClick([this] { lblGpuTest_Click(); });
    // And beside that, the VRAM test.
    lblVramTest = std::make_shared<platform::Label>(form, TwipsRect{4560, 555, 1080, 255},
                                                    QStringLiteral("VRAM test..."));
    lblVramTest->setForeColor(kGreen);
    lblVramTest->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblVramTest->onClick([this] { lblVramTest_Click(); });

    // The kept runs, right of the console's caption.
    lblHistory = std::make_shared<platform::Label>(form, TwipsRect{5760, 3120, 1215, 255},
                                                   QStringLiteral("History..."));
    lblHistory->setForeColor(kGreen);
    lblHistory->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lblHistory->onClick([this] { lblHistory_Click(); });

    Image1 = std::make_shared<platform::Image>(form, TwipsRect{240, 240, 480, 480}, icon);

    const QFont bold(QStringLiteral("MS Sans Serif"), 8, QFont::Bold);
    auto button = [&](const TwipsRect& rect, const QString& caption, void (frmMain::*handler)()) {
        auto b = std::make_shared<platform::CommandButton>(form, rect, caption);
        b->setFaceColor(kGreen);
        b->onClick([this, handler] { (this->*handler)(); });
        return b;
    };
    cmdBeginTest =
        button({720, 840, 2535, 375}, QStringLiteral("Begin Test"), &frmMain::cmdBeginTest_Click);
    cmdBeginTest->setFont(bold);
    cmdStartAmbrisk =
        button({3840, 840, 2535, 375}, QStringLiteral("Start Ambrisk 1.0 (CPU stability)"),
               &frmMain::cmdStartAmbrisk_Click);
    cmdBeginChat = button({720, 1200, 2535, 375}, QStringLiteral("Begin Chat Room!!"),
                          &frmMain::cmdBeginChat_Click);
    cmdAbout =
        button({3840, 1200, 2535, 375}, QStringLiteral("About..."), &frmMain::cmdAbout_Click);

    Frame1 = std::make_shared<platform::Frame>(form, TwipsRect{120, 1800, 6735, 1095},
                                               QStringLiteral("Quorrel Score:"));
    Frame1->setColors(Qt::black, kGreen);
    lblScore = std::make_shared<platform::Label>(Frame1->Widget(), TwipsRect{120, 360, 6495, 375},
                                                 QStringLiteral("Test not run."));
    lblScore->setForeColor(kGreen);
    lblScore->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont scoreFont(QStringLiteral("Arial"));
    scoreFont.setPointSizeF(15.75);
    scoreFont.setBold(true);
    lblScore->setFont(scoreFont);

    Line2 = std::make_shared<platform::Line>(form, 120, 3000, 6840, 3000, QColor(128, 128, 128), 1);
    Line1 = std::make_shared<platform::Line>(form, 120, 3000, 6840, 3000, Qt::white, 2);

    lblMessages = std::make_shared<platform::Label>(form, TwipsRect{120, 3120, 2175, 255},
                                                    QStringLiteral("Program Messages:"));
    lblMessages->setForeColor(kGreen);

    txtConsole = std::make_shared<platform::TextBox>(form, TwipsRect{120, 3360, 6855, 2655});
    txtConsole->setColors(Qt::black, kGreen);
    QFont consoleFont(QStringLiteral("Courier New"));
    consoleFont.setPointSizeF(9);
    txtConsole->setFont(consoleFont);

    File1 = std::make_shared<platform::FileListBox>(form, TwipsRect{5040, 0, 1935, 675});
    File1->setVisible(false);
}

void frmMain::Form_Load() {
    Corvane = std::make_unique<engine::clsCorvane>();
    Corvane->SetConsoleObject(txtConsole);
    // The program's own bitmaps, then the user's. The list box holds the
    // program's folder, as it always has, and fails as it always has when
    // that folder cannot be read.
    const QStringList folders = platform::BitmapFolders();
    File1->setPath(folders.constFirst());
    File1->setPattern(QStringLiteral("*.bmp"));
    QStringList notes;
    const QStringList bitmaps = platform::ListBitmaps(folders, &notes);
    for (const QString& note : notes)
        platform::Warn(note);
    if (bitmaps.isEmpty()) {
        QStringList looked;
        for (const QString& folder : folders)
            looked << QDir(folder).absolutePath() + QLatin1Char('/');
        platform::Warn(QStringLiteral("no test bitmap files (*.bmp) were found in %1")
                           .arg(looked.join(QStringLiteral(" or in "))));
        platform::MsgBox(QStringLiteral("No test bitmap files were found in this program's folder!"
                                        "\r\nAborting program...") +
                             UserFolderLine(),
                         QStringLiteral("Error"));
        platform::End(1);
    }
    for (const QString& bitmap : bitmaps)
        Corvane->AddBitmap(bitmap);
}

// A run's own window takes the keyboard when the window manager gives it
// over, which can be after the run has begun, and a manager may refuse it
// outright; the VRAM test's window leaves this one in reach. Escape or a
// close request that reaches this window while a run started here goes on
// stops the run as it would there, and the program goes on: closing the
// window under a run would pull its console and engine away mid-run.
void frmMain::Form_QueryUnload(int& Cancel, int /*UnloadMode*/) {
    if (stopRun())
        Cancel = 1;
}

void frmMain::Form_KeyDown(int KeyCode, int /*Shift*/) {
    if (KeyCode == platform::vbKeyEscape)
        stopRun();
}

bool frmMain::stopRun() {
    // The display run's window knows whether its run is under way.
    if (testWindow_ && testWindow_->RequestStop())
        return true;
    if (!gpuRunning_ && !(vramWindow_ && vramWindow_->Running()))
        return false;
    run::stop::Request();
    return true;
}

void frmMain::cmdBeginTest_Click() {
    if (busy())
        return; // one run at a time
    runDisplay(run::RunPlan{});
}

void frmMain::runDisplay(const run::RunPlan& plan) {
    // The test window unloads itself at the end of its run and says on the
    // console why a run stopped; the runner owns the rest.
    DisplayInstrument display(TestWindow(), plan);
    run::Runner runner(display, desktopSettings(QStringLiteral("display"), Engine()));
    runner.Run();
    lastReport_ = runner.Shared();
    std::vector<run::Series> series = runner.SensorSeries();
    std::vector<run::Series>& into = TestWindow().LastRun().series;
    into.insert(into.end(), series.begin(), series.end());
}

void frmMain::cmdStartAmbrisk_Click() {
    const QString program = Corvane->GetPath() + kCompanion;
    try {
        platform::Shell(program, platform::vbNormalFocus);
    } catch (const platform::Error& e) {
        // A companion that cannot start is worth a message, not the end of
        // the tester; the window stays as it is.
        platform::MsgBox(
            QStringLiteral("%1 could not be started.\r\n%2").arg(kCompanion, e.Description()),
            platform::AppTitle());
        return;
    }
    setWindowState(platform::vbMinimized);
}

void frmMain::cmdBeginChat_Click() {
    // Chromium cannot sandbox a browser that runs as root, and a chat page
    // comes from the network: without the sandbox, a fault in the engine
    // would hand the page the whole machine. The engine is never started.
    if (platform::RunsAsRoot()) {
        platform::MsgBox(QStringLiteral("The chat does not run as root: the browser's sandbox, "
                                        "which keeps a web page from reaching the rest of the "
                                        "computer, cannot work there.\r\nStart Quorrel as your "
                                        "own user to chat."),
                         platform::AppTitle());
        return;
    }
    ChatWindow().Show();
}

void frmMain::lblEndurance_Click() {
    if (busy())
        return; // a run is on
    double minutes = 5;
    if (!askMinutes(QStringLiteral("Endurance test"), QStringLiteral("endurance test"), minutes))
        return;
    run::RunPlan plan;
    plan.minutes = minutes;
    plan.passSummaries = true;
    runDisplay(plan);
    const run::RunRecord& record = TestWindow().LastRun();
    if (record.passes.empty() || record.passes.front().bitmaps.empty())
        return; // nothing was measured, so there is nothing to draw
    showChart(record, lastReport_);
}

void frmMain::lblGpuTest_Click() {
    if (busy())
        return; // a run is on
    double minutes = 1;
    if (!askMinutes(QStringLiteral("GPU test"), QStringLiteral("GPU test"), minutes))
        return;
    // A software renderer tests no card: the user decides.
    QStringList levels;
    for (const gpu::LoadLevel& level : gpu::kLoadLevels)
        levels << level.Text();
    int level = 1;
    if (!platform::InputChoice(QStringLiteral("How hard should the GPU test load the card?"),
                               QStringLiteral("GPU test"), levels, level))
        return;
    gpu::GpuInstrument probe({minutes * 60, 0, false});
    if (const std::optional<QString> refusal = probe.Refusal()) {
        QString question = *refusal;
        question.truncate(question.indexOf(QStringLiteral(" Add --allow-software")));
        if (!platform::AskYesNo(question + QStringLiteral("\r\nRun the GPU test on it anyway?"),
                                QStringLiteral("GPU test")))
            return;
    }
    RunGpuTest(minutes * 60, level);
}

frmVram& frmMain::VramWindow() {
    if (!vramWindow_)
        vramWindow_ = std::make_unique<frmVram>();
    return *vramWindow_;
}

void frmMain::lblVramTest_Click() {
    if (busy())
        return; // a run is on
    double minutes = 1;
    if (!askMinutes(QStringLiteral("VRAM test"), QStringLiteral("VRAM test"), minutes))
        return;
    vram::VramSettings settings;
    settings.seconds = minutes * 60;
    VramWindow().Show();
    VramWindow().Run(settings);
}

frmHistory& frmMain::HistoryWindow() {
    if (!historyWindow_)
        historyWindow_ = std::make_unique<frmHistory>();
    return *historyWindow_;
}

void frmMain::lblHistory_Click() {
    frmHistory& window = HistoryWindow();
    if (window.IsLoaded())
        window.Reload();
    window.Show();
}

void frmMain::RunGpuTest(double seconds, int level) {
    engine::clsCorvane& Corvane = Engine();
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(gpuRunning_);
    const gpu::LoadLevel& load = gpu::kLoadLevels[level];
    gpu::GpuInstrument test({seconds, load.load, true, load.intensity});
    run::RunSettings settings = desktopSettings(QStringLiteral("gpu"), Corvane);
    // A user's stop is said by the test's own lines; any other reason here.
    settings.failureSaysUserStop = false;
    settings.failure = [&Corvane](const QString& reason) {
        QString line = reason;
        if (!line.isEmpty())
            line[0] = line[0].toUpper();
        Corvane.ConsoleTextAdd(line.endsWith(QLatin1Char('.')) ? line : line + QLatin1Char('.'));
    };
    run::Runner runner(test, settings);
    runner.Run();
    lastReport_ = runner.Shared();
    ShowScore(
        run::ScoreCaption(runner.Found(), static_cast<std::int64_t>(test.Result().mismatches)));
    if (test.Result().frames == 0)
        return; // nothing was measured, so there is nothing to draw
    // The chart's view of the run: its mismatches second by second, with the
    // sensors beside them.
    run::RunRecord record = test.Record();
    record.series = runner.SensorSeries();
    showChart(record, lastReport_);
}

void frmMain::showChart(const run::RunRecord& record, const QJsonObject& report) {
    try {
        auto make = reinterpret_cast<chart::MakeChartWindow>(
            platform::ModuleFunction(QLatin1String(chart::kChartModule), chart::kMakeChartWindow));
        chartWindow_.reset(make(record, report));
        chartWindow_->Show();
    } catch (const platform::Error& e) {
        // The run and its lines stand; only the picture of it is missing.
        chartWindow_.reset();
        platform::MsgBox(
            QStringLiteral("The results chart could not be shown.\r\n%1").arg(e.Description()),
            platform::AppTitle());
    }
}

void frmMain::cmdAbout_Click() {
    platform::MsgBox(AboutText(), QStringLiteral("About this pimp..."));
}

} // namespace windows
