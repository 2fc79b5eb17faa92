#pragma once

#include "platform/Controls.h"
#include "platform/Form.h"
#include "run/Instrument.h"
#include "vram/VramModule.h"

#include <QJsonObject>
#include <memory>

namespace windows {

// A small window for the VRAM test from the desktop: the progress while it
// runs, a Stop button, then what it found and "Save report...". The test
// needs no full-screen window: it draws nothing.
class frmVram : public platform::Form {
public:
    frmVram();
    ~frmVram() override;

    std::shared_ptr<platform::Label> lblProgress;
    std::shared_ptr<platform::TextBox> txtResults;
    std::shared_ptr<platform::CommandButton> cmdStop;
    std::shared_ptr<platform::CommandButton> cmdSaveReport;

    // Loads the VRAM module and runs the test on this window, which must be
    // shown; returns when the run ends, with its outcome.
    run::Outcome Run(const vram::VramSettings& settings);
    bool Running() const { return running_; }
    // The report of the last run, as "Save report..." writes it.
    const QJsonObject& Report() const { return report_; }
    bool SaveReport(const QString& path, QString* error) const;

    void cmdStop_Click();
    void cmdSaveReport_Click();

    static QString Caption();

protected:
    void InitializeComponent() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;

private:
    void addLine(const QString& line);
    bool running_ = false;
    QJsonObject report_;
};

} // namespace windows
