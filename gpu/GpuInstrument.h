#pragma once

#include "gpu/GpuTest.h"
#include "run/Instrument.h"
#include "run/RunRecord.h"

namespace gpu {

// The OpenGL renderer's name of EGL's device `device` (the one the test
// draws on without one), from a context made only to ask; empty when none
// can be made.
QString RendererName(std::optional<int> device = std::nullopt);

// The GPU test as an instrument of the runner.
class GpuInstrument : public run::Instrument {
public:
    struct Settings {
        double seconds = 60;
        int load = kDefaultLoad;
        // Runs on a software renderer too, where no graphics card is tested.
        bool allowSoftware = false;
        int intensity = kDefaultIntensity;
        // The card the run tests, as the machine's device list names it, and
        // its place in EGL's device list; none: whatever OpenGL gives.
        std::optional<run::DeviceInfo> card = std::nullopt;
        std::optional<int> egl = std::nullopt;
    };
    explicit GpuInstrument(Settings settings);

    std::optional<QString> Refusal() override;
    void Run(run::RunContext& ctx) override;
    std::uint64_t Errors() const override { return result_.mismatches; }
    // A card that stopped answering or was reset, or whose check on the card
    // did not cover every pixel.
    std::optional<QString> Fault() const override;
    bool Concluded() const override { return result_.frames > 0 || result_.passes > 0; }
    std::optional<run::DeviceInfo> Device() const override;
    QJsonObject Section() const override;
    QStringList Summary() const override;

    const GpuResult& Result() const { return result_; }
    // The run as the chart draws it: mismatches second by second; the
    // runner's sensor series go beside them.
    run::RunRecord Record() const;
    QJsonObject Evidence() const override;

    // How many mismatches the report lists; the rest are only counted.
    static constexpr int kMismatchesListed = 100;

protected:
    // The run's end as the runner is told of it: a stop on the test's own
    // window stops the run, a read-back that failed is why it ended.
    void Take(const GpuResult& result);

private:
    Settings settings_;
    QString renderer_;
    GpuResult result_;
    bool ran_ = false;
    bool stopped_ = false;
};

} // namespace gpu
