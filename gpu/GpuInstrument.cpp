#include "gpu/GpuInstrument.h"

#include "devices/Enumerate.h"
#include "display/DisplayBackend.h"
#include "gpu/Renderer.h"
#include "platform/Application.h"
#include "platform/EglDevices.h"
#include "platform/Error.h"
#include "platform/GlWindow.h"
#include "platform/ScreenDevice.h"
#include "report/Evidence.h"
#include "report/Report.h"
#include "run/RunPlan.h"
#include "run/Runner.h"
#include "run/StopSource.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <stdexcept>

namespace gpu {

QString RendererName(std::optional<int> device) {
    const platform::EglDeviceList list = platform::EglDevices();
    if (!device)
        device = platform::DefaultEglDevice(list);
    for (const platform::EglDevice& d : list.devices)
        if (device && d.index == *device)
            return d.renderer;
    return {};
}

GpuInstrument::GpuInstrument(Settings settings) : settings_(settings) {}

std::optional<QString> GpuInstrument::Refusal() {
    // Without a card asked for, the machine's default one, as the command
    // line takes it; should EGL not reach it, EGL's own first device, named
    // by its renderer.
    if (!settings_.card) {
        const devices::Choice choice = devices::Choose(devices::Enumerate().cards, QString());
        if (choice.card && choice.card->egl) {
            settings_.card = choice.card->Info();
            settings_.egl = choice.card->egl;
        }
    }
    // The test draws on the card itself through EGL; a card EGL cannot draw
    // on is not tested by drawing on another.
    if (settings_.card && !settings_.egl)
        return QStringLiteral("%1 offers no OpenGL through EGL here: the GPU test cannot draw on "
                              "it ('quorrel --list-devices' says which instruments can use each "
                              "device).")
            .arg(settings_.card->name);
    renderer_ = RendererName(settings_.egl);
    const QString software = SoftwareRenderer(renderer_);
    if ((software.isEmpty() && !(settings_.card && settings_.card->software)) ||
        settings_.allowSoftware)
        return std::nullopt;
    if (software.isEmpty())
        return QStringLiteral("%1 is a software device: no graphics card would be tested. Add "
                              "--allow-software to run on it anyway.")
            .arg(settings_.card->name);
    return SoftwareRefusal(software);
}

std::optional<run::DeviceInfo> GpuInstrument::Device() const {
    if (settings_.card) {
        run::DeviceInfo card = *settings_.card;
        card.software =
            card.software || IsSoftwareRenderer(result_.renderer) || IsSoftwareRenderer(renderer_);
        return card;
    }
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
    settings.clock = [&] { return ctx.Elapsed(); };
    ran_ = true;
    QElapsedTimer copied;
    GpuResult ended;
    try {
        platform::GlWindow window;
        window.Open(QStringLiteral("Quorrel GPU test"), settings_.egl);
        GpuTest test(window, settings);
        test.SetNotes([&] { return ctx.Notes(); });
        ended = test.Run([&](const GpuResult& now) {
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
    Take(ended);
}

void GpuInstrument::Take(const GpuResult& result) {
    ran_ = true;
    result_ = result;
    stopped_ = result_.stopped;
    // A result that says it was stopped is a stop for the runner too, however
    // it came about.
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
        // Run with no display (over SSH), the test showed nothing anywhere.
        {QStringLiteral("display"),
         platform::HasDisplay()
             ? QJsonValue(report::DisplayJson(run::DescribeDisplay(display::CompositorRunning())))
             : QJsonValue()},
    };
}

QStringList GpuInstrument::Summary() const {
    if (!ran_ || result_.renderer.isEmpty())
        return {};
    run::Findings found;
    found.errors = result_.mismatches;
    found.fault = Fault().has_value();
    found.compared = Concluded();
    found.stopped = stopped_ || result_.stopped;
    // A read-back that failed mid-run ends it without a score: its reason is
    // said instead.
    found.failed = !result_.error.isEmpty();
    return result_.SummaryLines() +
           run::ClosingLines(found, static_cast<std::int64_t>(result_.mismatches));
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
    // A run stopped or cut short says so on its chart, never taken for a
    // whole run's.
    if (stopped_ || result_.stopped)
        record.Stop(run::StoppedByUserText(), run::StopKind::User);
    else if (!result_.error.isEmpty())
        record.Stop(result_.error, run::StopKind::Failure);
    record.Finish(result_.seconds);
    return record;
}

} // namespace gpu
