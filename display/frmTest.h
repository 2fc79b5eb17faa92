#pragma once

#include "display/PictureBox.h"
#include "display/TestHost.h"
#include "platform/Controls.h"
#include "platform/Form.h"
#include "run/RunPlan.h"
#include "run/RunRecord.h"

#include <QElapsedTimer>
#include <memory>

namespace windows {

// The full-screen test window. Its load step is the whole test: every bitmap
// is shown, recorded, sent round the orbit, read back from the display and
// counted, once or pass after pass as planned; then the window unloads
// itself. Escape or a close request stops the run at its next event point.
class frmTest : public platform::Form {
public:
    explicit frmTest(TestHost& host);
    ~frmTest() override;

    std::shared_ptr<display::PictureBox> pctTest;
    std::shared_ptr<platform::Label> lblStatus;
    std::shared_ptr<platform::Label> lblProgress;

    // The plan of the next run only; after it, a run is one pass again.
    void SetPlan(run::RunPlan plan);
    // What the last run measured.
    const run::RunRecord& LastRun() const { return record_; }
    TestHost& Host() const { return host_; }
    run::RunRecord& LastRun() { return record_; }

    // Stops the run at its next event point, as Escape in this window does.
    // False when no run is going on.
    bool RequestStop();

    static QString StoppedByUserText();
    // Why a run ended at its first artifact, as the plan asked.
    static QString StoppedAtArtifactText();

protected:
    void InitializeComponent() override;
    void Form_Load() override;
    void Form_Resize() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;
    void Form_KeyDown(int KeyCode, int Shift) override;

private:
    void Orbit();
    // Moves the surface, at its picture's size, inside the window when it
    // reaches past it, and paints it whole there.
    void KeepPictureInside();
    // An event point: the events were processed; a stop asked for there
    // ends the run.
    void EventPoint();
    void ShowProgress(int bitmap, int bitmaps, int pass);
    void ReportStop(int bitmap, const QString& reason);
    double Elapsed() const;

    TestHost& host_;
    run::RunPlan plan_;
    run::RunPlan running_;
    run::RunRecord record_;
    QElapsedTimer clock_;
    bool inRun_ = false;
};

} // namespace windows
