#include "gpu/GpuInstrument.h"

#include "display/DisplayBackend.h"
#include "gpu/Renderer.h"
#include "platform/Application.h"
#include "platform/DisplayLoss.h"
#include "platform/Error.h"
#include "platform/GlWindow.h"
#include "report/Evidence.h"
#include "report/Report.h"
#include "run/RunPlan.h"
#include "run/Runner.h"
#include "run/StopSource.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <stdexcept>

namespace gpu {

QString RendererName() {
    // On a display that went away the driver would crash making the surface.
    platform::CheckDisplay();
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    const QString name = Renderer::RendererString() + QLatin1Char('\n') + Renderer::VendorString();
    context.doneCurrent();
    return name;
}

GpuInstrument::GpuInstrument(Settings settings) : settings_(settings) {}

std::optional<QString> GpuInstrument::Refusal() {
    // A first look, before any window is shown; the run judges again on the
    // context that draws.
    const QString probed = RendererName();
    renderer_ = probed.section(QLatin1Char('\n'), 0, 0);
    const QString software = SoftwareRenderer(probed);
    if (software.isEmpty() || settings_.allowSoftware)
        return std::nullopt;
    return SoftwareRefusal(software);
}

std::optional<run::DeviceInfo> GpuInstrument::Device() const {
    const QString name = result_.renderer.isEmpty() ? renderer_ : result_.renderer;
    if (name.isEmpty())
        return std::nullopt;
    const bool software = !SoftwareRenderer(name + QLatin1Char('\n') + result_.vendor).isEmpty();
    return run::DeviceInfo{name, software ? QStringLiteral("cpu") : QString(), software};
}

void GpuInstrument::Run(run::RunContext& ctx) {
    GpuSettings settings;
    settings.seconds = settings_.seconds;
    settings.load = settings_.load;
    settings.intensity = settings_.intensity;
    settings.allowSoftware = settings_.allowSoftware;
    settings.stopRequested = [&] { return ctx.StopRequested(); };
    ran_ = true;
    QElapsedTimer copied;
    try {
        platform::GlWindow window;
        window.Open(QStringLiteral("Quorrel GPU test"));
        GpuTest test(window, settings);
        test.SetNotes([&] { return ctx.Notes(); });
        result_ = test.Run([&](const GpuResult& now) {
            ctx.Progress(GpuTest::ProgressCounts(now, settings.seconds));
            // The report on disk follows the run; copying what it needs a
            // few times a second costs nothing beside the frames.
            if (!copied.isValid() || copied.elapsed() >= 500) {
                copied.start();
                result_ = now;
            }
            ctx.Checkpoint();
        });
    } catch (const platform::Error& e) {
        throw std::runtime_error(QStringLiteral("the GPU test could not run: %1 (error %2)")
                                     .arg(e.Description())
                                     .arg(e.Number())
                                     .toStdString());
    }
    stopped_ = result_.stopped;
    // Escape on the test's own window stops the run as a signal does.
    if (stopped_)
        run::stop::Request();
    // A read-back that failed mid-run: what was counted is kept.
    if (!result_.error.isEmpty())
        throw std::runtime_error(
            QStringLiteral("the GPU test could not go on: %1").arg(result_.error).toStdString());
}

std::optional<QString> GpuInstrument::Fault() const {
    if (result_.fault)
        return result_.fault->Line();
    if (result_.checkLost > 0)
        return result_.CheckLostLine();
    return std::nullopt;
}

QJsonObject GpuInstrument::Section() const {
    if (!ran_)
        return {};
    QJsonObject gpu = result_.ToJson();
    // A card that fails everywhere is counted in full and listed in part.
    QJsonArray listed = gpu[QStringLiteral("mismatch_list")].toArray();
    const bool complete = listed.size() <= kMismatchesListed &&
                          result_.kept.size() == static_cast<std::size_t>(result_.mismatches);
    while (listed.size() > kMismatchesListed)
        listed.removeLast();
    gpu[QStringLiteral("mismatch_list")] = listed;
    gpu[QStringLiteral("mismatch_list_complete")] = complete;
    return QJsonObject{
        {QStringLiteral("gpu"), gpu},
        {QStringLiteral("first_artifact_seconds"),
         result_.firstMismatchSeconds ? QJsonValue(*result_.firstMismatchSeconds) : QJsonValue()},
        {QStringLiteral("display"),
         report::DisplayJson(run::DescribeDisplay(display::CompositorRunning()))},
    };
}

QStringList GpuInstrument::Summary() const {
    if (!ran_ || result_.renderer.isEmpty())
        return {};
    QStringList lines = result_.SummaryLines();
    if (stopped_ || result_.stopped) {
        lines << run::StoppedByUserText();
        return lines;
    }
    // A run that checked nothing has no score and no verdict: the reason
    // it ended says why.
    if (!Concluded() && result_.mismatches == 0 && !result_.fault)
        return lines;
    lines << QString() << QStringLiteral("Score is %1 QuorrelMarks").arg(result_.mismatches)
          << run::VerdictSentence(result_.mismatches != 0 || result_.fault ||
                                  result_.checkLost > 0);
    return lines;
}

QJsonObject GpuInstrument::Evidence() const {
    return report::Evidence(Record());
}

run::RunRecord GpuInstrument::Record() const {
    run::RunRecord record;
    record.Start({});
    record.instrument = run::kGpuInstrument;
    // Every second of the run, begun, counts: a clean second is a point at 0.
    const auto seconds = static_cast<std::size_t>(std::ceil(result_.seconds));
    for (std::size_t second = 0; second < seconds; ++second)
        record.AddErrors(std::min<double>(double(second) + 1, result_.seconds),
                         second < result_.perSecond.size()
                             ? static_cast<std::int64_t>(result_.perSecond[second])
                             : 0);
    record.Finish(result_.seconds);
    return record;
}

} // namespace gpu
