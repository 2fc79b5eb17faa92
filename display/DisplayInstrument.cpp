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

// The runner at the test window's event points; and once a bitmap's check in
// the run's last pass is made, its map is final and is encoded while the
// run goes on.
class DisplayInstrument::Bridge : public run::RunObserver {
public:
    Bridge(DisplayInstrument& instrument, run::RunContext& ctx)
        : instrument_(instrument), ctx_(ctx) {}
    void EventPoint(const run::RunRecord&) override { ctx_.Checkpoint(); }
    void PassEnded(const run::RunRecord&) override { ctx_.Checkpoint(); }
    // In the last pass, a clean map's encoding starts with the picture's
    // orbit, and stands if the check finds the map clean.
    void Recorded(const run::Moment& moment) override {
        if (lastPass(moment))
            instrument_.early_.StartClean(moment.bitmap, instrument_.pictureOf(moment.bitmap));
    }
    void Checked(const run::Moment& moment, const run::RunRecord& record) override {
        if (!lastPass(moment) || std::size_t(moment.bitmap) >= record.maps.size())
            return;
        instrument_.early_.Start(moment.bitmap, record.maps[std::size_t(moment.bitmap)],
                                 instrument_.pictureOf(moment.bitmap));
    }
    QString ProgressNote() override { return ctx_.Notes(); }
    void ProgressShown(const QString& where) override { ctx_.Progress(where); }
    bool StopRequested() override { return ctx_.StopRequested(); }

private:
    bool lastPass(const run::Moment& moment) const {
        const run::RunPlan& plan = instrument_.plan_;
        return !plan.minutes && moment.pass >= plan.passes;
    }

    DisplayInstrument& instrument_;
    run::RunContext& ctx_;
};

DisplayInstrument::DisplayInstrument(frmTest& test, run::RunPlan plan)
    : test_(test), plan_(std::move(plan)) {}

std::optional<QString> DisplayInstrument::Refusal() {
    return prepare ? prepare() : std::nullopt;
}

void DisplayInstrument::Run(run::RunContext& ctx) {
    early_.Clear();
    Bridge bridge(*this, ctx);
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

QImage DisplayInstrument::pictureOf(int bitmap) const {
    try {
        // As the run loaded it: a BMP only, and the decoded picture the run
        // kept while its file is unchanged.
        return platform::LoadPicture(
            test_.Host().Engine().GetBitmapPath(static_cast<std::int16_t>(bitmap)));
    } catch (const platform::Error&) {
        return QImage();
    }
}

QJsonObject DisplayInstrument::Evidence() const {
    if (!ran_)
        return {};
    // The overlays are drawn on the pictures the run used, read again.
    return report::Evidence(
        test_.LastRun(), [this](int bitmap) { return pictureOf(bitmap); }, &early_);
}

} // namespace windows
