#pragma once

#include "engine/clsCorvane.h"
#include "platform/Controls.h"
#include "platform/Form.h"
#include "run/RunPlan.h"
#include "run/RunRecord.h"

#include "display/TestHost.h"
#include <QJsonObject>

#include <QJsonObject>
#include <memory>

namespace windows {

class frmTest;
class frmVram;
class frmHistory;

// The contact address in the About message.
inline constexpr char kAuthorContact[] = "zelkovar@quorrel.example";

// The startup window: it owns the engine for the life of the application,
// shows the score and the console, and holds the four commands.
class frmMain : public platform::Form, public TestHost {
public:
    frmMain();
    ~frmMain() override;

    std::unique_ptr<engine::clsCorvane> Corvane;

    std::shared_ptr<platform::Label> lblDescription;
    std::shared_ptr<platform::Label> lblEndurance;
    std::shared_ptr<platform::Label> lblGpuTest;
    std::shared_ptr<platform::Label> lblVramTest;
    std::shared_ptr<platform::Label> lblHistory;
    std::shared_ptr<platform::Image> Image1;
    std::shared_ptr<platform::CommandButton> cmdBeginTest;
    std::shared_ptr<platform::CommandButton> cmdStartAmbrisk;
    std::shared_ptr<platform::CommandButton> cmdBeginChat;
    std::shared_ptr<platform::CommandButton> cmdAbout;
    std::shared_ptr<platform::Frame> Frame1;
    std::shared_ptr<platform::Label> lblScore;
    std::shared_ptr<platform::Line> Line2;
    std::shared_ptr<platform::Line> Line1;
    std::shared_ptr<platform::Label> lblMessages;
    std::shared_ptr<platform::TextBox> txtConsole;
    std::shared_ptr<platform::FileListBox> File1;

    // The other windows, each made once and given this window.
    frmTest& TestWindow();
    // The chat window lives in a module of its own, loaded with the first
    // chat: the browser engine costs nothing until someone wants to chat.
    platform::Form& ChatWindow();

    void cmdBeginTest_Click();
    void cmdStartAmbrisk_Click();
    void cmdBeginChat_Click();
    void cmdAbout_Click();
    void lblEndurance_Click();
    void lblGpuTest_Click();
    void lblVramTest_Click();
    void lblHistory_Click();
    // The kept runs, made once; read again each time it is asked for.
    frmHistory& HistoryWindow();
    // The VRAM test's small window, made once.
    frmVram& VramWindow();
    // Whether a run is on: the display test, the GPU test or the VRAM test.
    bool busy() const;
    // The GPU test on its own full-screen window, for so many seconds, with
    // the sensors beside it; the console, the score panel and the chart show
    // what it found. The level is one of gpu::kLoadLevels.
    void RunGpuTest(double seconds, int level = 1);

    // The report of the last run, as the command line would write it.
    const QJsonObject& LastReport() const { return lastReport_; }

    // The chart of the last endurance run, while it is open; else null.
    platform::Form* ChartWindow() const { return chartWindow_.get(); }

    // The test window's host: the engine and the score panel.
    engine::clsCorvane& Engine() override;
    void ShowScore(const QString& caption) override;

    static QString Caption();
    static QString AboutText();
    // The line that names the user's own folder of test bitmaps.
    static QString UserFolderLine();

protected:
    void InitializeComponent() override;
    void Form_Load() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;
    void Form_KeyDown(int KeyCode, int Shift) override;

private:
    std::unique_ptr<frmTest> testWindow_;
    std::unique_ptr<platform::Form> chatWindow_;
    std::unique_ptr<platform::Form> chartWindow_;
    std::unique_ptr<frmVram> vramWindow_;
    std::unique_ptr<frmHistory> historyWindow_;
    bool gpuRunning_ = false;
    QJsonObject lastReport_;
    void showChart(const run::RunRecord& record, const QJsonObject& report);
    // A run of the test window through the runner; the record's sensor
    // series added for the chart.
    void runDisplay(const run::RunPlan& plan);
    // Asks the run started here, if one goes on, to stop; whether one does.
    bool stopRun();
};

} // namespace windows
