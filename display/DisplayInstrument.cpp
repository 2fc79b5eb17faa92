#include "display/DisplayInstrument.h"

#include "display/frmTest.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "report/Evidence.h"
#include "report/Report.h"
#include "run/Runner.h"

#include <stdexcept>

namespace windows {

namespace {
// The runner at the test window's event points.
class Bridge : public run::RunObserver {
public:
    explicit Bridge(run::RunContext& ctx) : ctx_(ctx) {}
    void EventPoint(const run::RunRecord&) override { ctx_.Checkpoint(); }
    void PassEnded(const run::RunRecord&) override { ctx_.Checkpoint(); }
    QString ProgressNote() override { return ctx_.Notes(); }
    void ProgressShown(const QString& where) override { ctx_.Progress(where); }
    bool StopRequested() override { return ctx_.StopRequested(); }

private:
    run::RunContext& ctx_;
};
} // namespace

DisplayInstrument::DisplayInstrument(frmTest& test, run::RunPlan plan)
    : test_(test), plan_(std::move(plan)) {}

std::optional<QString> DisplayInstrument::Refusal() {
    return prepare ? prepare() : std::nullopt;
}

void DisplayInstrument::Run(run::RunContext& ctx) {
    Bridge bridge(ctx);
    run::RunPlan plan = plan_;
    plan.observers.insert(plan.observers.begin(), &bridge);
    plan.clock = [&ctx] { return ctx.Elapsed(); };
    test_.SetPlan(plan);
    ran_ = true;
    try {
        test_.Show();
    } catch (const platform::Error& e) {
        throw std::runtime_error(QStringLiteral("the test window could not be shown: %1 (error %2)")
                                     .arg(e.Description())
                                     .arg(e.Number())
                                     .toStdString());
    }
    const run::RunRecord& record = test_.LastRun();
    if (!record.Finished())
        throw std::runtime_error("the test did not run.");
    // A bitmap that could not be tested ended the run: the runner says why.
    if (record.stopKind == run::StopKind::Failure)
        throw std::runtime_error(record.stoppedReason->toStdString());
}

std::uint64_t DisplayInstrument::Errors() const {
    return ran_ ? static_cast<std::uint64_t>(test_.LastRun().Total()) : 0;
}

bool DisplayInstrument::Concluded() const {
    if (!ran_)
        return false;
    const run::RunRecord& record = test_.LastRun();
    // A point of a bitmap that no pass compared is not known to be clean.
    return record.Finished() && !record.passes.empty() && !record.passes.front().bitmaps.empty() &&
           record.verdict() != run::Verdict::Unchecked;
}

bool DisplayInstrument::Unchecked() const {
    return ran_ && test_.LastRun().Finished() &&
           test_.LastRun().verdict() == run::Verdict::Unchecked;
}

std::optional<run::DeviceInfo> DisplayInstrument::Device() const {
    if (device)
        return device;
    // Known once the run is over.
    if (!ran_)
        return std::nullopt;
    const run::DisplayInfo& screen = test_.LastRun().display;
    if (screen.renderer.isEmpty())
        return std::nullopt;
    return run::DeviceInfo{screen.renderer,
                           screen.software ? QStringLiteral("cpu") : QString(), screen.software};
}

QJsonObject DisplayInstrument::Section() const {
    if (!ran_)
        return {};
    return report::ToJson(test_.LastRun());
}

} // namespace windows

namespace windows {

QJsonObject DisplayInstrument::Evidence() const {
    if (!ran_)
        return {};
    // The overlays are drawn on the pictures the run used, read again.
    engine::clsCorvane* engine = nullptr;
    try {
        engine = &test_.Host().Engine();
    } catch (const platform::Error&) {
    }
    return report::Evidence(test_.LastRun(), [engine](int bitmap) {
        if (!engine)
            return QImage();
        try {
            // As the run loaded it: a BMP only, and the decoded picture the
            // run kept while its file is unchanged.
            return platform::LoadPicture(engine->GetBitmapPath(static_cast<std::int16_t>(bitmap)));
        } catch (const platform::Error&) {
            return QImage();
        }
    });
}

} // namespace windows
