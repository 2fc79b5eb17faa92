#pragma once

#include "report/Evidence.h"
#include "run/Instrument.h"
#include "run/RunPlan.h"

#include <functional>

namespace windows {

class frmTest;

// The display run as an instrument of the runner: the test window's load
// step, with the runner's stop check, progress, sensors and report at its
// event points. Begin Test, the endurance test and --test all run it.
class DisplayInstrument : public run::Instrument {
public:
    DisplayInstrument(frmTest& test, run::RunPlan plan);

    // Checks before the run (the bitmaps are there); why it cannot run.
    std::function<std::optional<QString>()> prepare;
    // The device that drives the screen, for the report.
    std::optional<run::DeviceInfo> device;

    std::optional<QString> Refusal() override;
    void Run(run::RunContext& ctx) override;
    std::uint64_t Errors() const override;
    bool Concluded() const override;
    bool Unchecked() const override;
    QJsonObject Section() const override;
    QStringList Summary() const override { return {}; }
    // The GPU that drives the screen where the X server names it; else what
    // draws the X screen, and whether a card does.
    std::optional<run::DeviceInfo> Device() const override;
    QJsonObject Evidence() const override;

private:
    class Bridge;
    // The picture the run measured the bitmap on, as it loaded it; null when
    // it is gone.
    QImage pictureOf(int bitmap) const;

    frmTest& test_;
    run::RunPlan plan_;
    bool ran_ = false;
    report::EarlyMaps early_;
};

} // namespace windows
