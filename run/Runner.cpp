#include "run/Runner.h"

#include "engine/Version.h"
#include "history/History.h"
#include "platform/Application.h"
#include "platform/DisplayLoss.h"
#include "platform/Terminal.h"
#include "report/HtmlReport.h"
#include "report/OutputFile.h"
#include "report/Report.h"
#include "run/FileName.h"
#include "run/RunPlan.h"
#include "run/StopSource.h"
#include "sensors/SensorSampler.h"
#include "sensors/SensorSeries.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace run {

namespace {

// A reader that went away leaves the run going; what it would have read is
// in the report.
void toConsole(const QString& text) {
    platform::terminal::ConsoleLine(text);
}

void toStderr(const QString& reason) {
    platform::terminal::ErrorLine(reason);
}

// "--report -": the report goes to standard output once, at the end.
bool toStandardOutput(const QString& path) {
    return path == QLatin1String("-");
}

QJsonObject program() {
    return QJsonObject{
        {QStringLiteral("name"), QStringLiteral("quorrel")},
        {QStringLiteral("version"),
         QStringLiteral("3 (Corvane %1 Engine)").arg(QLatin1String(engine::kCorvaneVersion))}};
}

// The keys every report has, whatever its instrument.
QJsonObject frame(const RunSettings& settings, const QString& verdict) {
    QJsonObject json{{QStringLiteral("program"), program()},
                     {QStringLiteral("instrument"), settings.instrument},
                     {QStringLiteral("options"), QJsonArray::fromStringList(settings.arguments)},
                     {QStringLiteral("verdict"), verdict}};
    if (!settings.label.isEmpty())
        json[QStringLiteral("label")] = settings.label;
    return json;
}

QJsonObject merged(QJsonObject json, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it)
        json[it.key()] = it.value();
    return json;
}

// Writes the report whole, or says why it could not. Its folder is the
// user's to make: a mistyped one is never created.
bool write(const QString& path, const QJsonObject& json, QString* error) {
    if (toStandardOutput(path)) {
        platform::terminal::ToStdout(QJsonDocument(json).toJson());
        return true;
    }
    if (const std::optional<QString> refusal =
            report::OutputRefusal(path, QStringLiteral("report"), {})) {
        if (error)
            *error = *refusal;
        return false;
    }
    return report::SaveReport(path, json, error);
}

// Room for the report beside the one written at the start: its lists and
// series are bounded, and the new file is written before the old one goes.
constexpr qint64 kReportRoom = 256 * 1024;

} // namespace

QJsonObject DeviceJson(const DeviceInfo& device) {
    const auto text = [](const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); };
    return QJsonObject{
        {QStringLiteral("name"), device.name},
        {QStringLiteral("type"), device.type},
        {QStringLiteral("software"), device.software},
        {QStringLiteral("pci_address"), text(device.pci)},
        {QStringLiteral("driver"), text(device.driver)},
        {QStringLiteral("memory_bytes"),
         device.memoryBytes ? QJsonValue(static_cast<double>(device.memoryBytes)) : QJsonValue()},
    };
}

DisplayInfo DescribeDisplay(bool compositing) {
    const platform::DisplayDescription d = platform::DescribeDisplay();
    // What draws it is asked apart (DescribeRenderer): the answer loads the
    // OpenGL driver.
    return DisplayInfo{d.name,   d.width,         d.height,   d.depth,     d.scale, compositing,
                       d.server, d.serverVersion, d.xwayland, QString(), false};
}

void DescribeRenderer(DisplayInfo& display) {
    const auto [renderer, vendor] = platform::ScreenRenderer();
    display.renderer = renderer;
    display.software = !SoftwareName(renderer + QLatin1Char('\n') + vendor).isEmpty();
}

Runner::Runner(Instrument& instrument, RunSettings settings)
    : instrument_(instrument), settings_(std::move(settings)) {
    if (!settings_.line)
        settings_.line = toConsole;
    if (!settings_.failure)
        settings_.failure = toStderr;
    // On a terminal only Ctrl+C reaches the run; Escape works on a window.
    if (!settings_.progress && platform::terminal::ProgressShown()) {
        settings_.progress = [](const QString& text) { platform::terminal::Progress(text); };
        settings_.howToStop = QStringLiteral("Ctrl+C stops");
    }
    if (settings_.howToStop.isEmpty())
        settings_.howToStop = QStringLiteral("Esc stops");
}

Runner::~Runner() = default;

int Runner::CannotStart(const RunSettings& settings, const QString& reason) {
    (settings.failure ? settings.failure : toStderr)(reason);
    QString error;
    if (toStandardOutput(settings.reportPath)) {
        // The one report a stream gets: why the run could not start.
        QJsonObject json = frame(settings, VerdictName(Verdict::Stopped));
        json[QStringLiteral("stopped_reason")] = reason;
        json[QStringLiteral("stop_kind")] = StopKindName(StopKind::Failure);
        write(settings.reportPath, json, &error);
    } else if (!WriteStopped(settings, reason, &error)) {
        toStderr(error);
    }
    return ExitStatus(Outcome::NoConclusion);
}

bool Runner::WriteStopped(const RunSettings& settings, const QString& reason, QString* error) {
    if (settings.reportPath.isEmpty() || toStandardOutput(settings.reportPath))
        return true;
    QJsonObject json = frame(settings, VerdictName(Verdict::Stopped));
    json[QStringLiteral("stopped_reason")] = reason;
    json[QStringLiteral("stop_kind")] = StopKindName(StopKind::Failure);
    return write(settings.reportPath, json, error);
}

QJsonObject Runner::Report() const {
    QJsonObject json = instrument_.Section();
    const QJsonObject common =
        frame(settings_, outcome_ ? VerdictName(found_.verdict()) : QStringLiteral("incomplete"));
    for (auto it = common.begin(); it != common.end(); ++it)
        json[it.key()] = it.value();
    json[QStringLiteral("total")] = static_cast<qint64>(instrument_.Errors());
    if (started_.isValid())
        json[QStringLiteral("started")] = started_.toString(Qt::ISODate);
    json[QStringLiteral("seconds")] = Elapsed();
    // The instrument's own reason (a run that ended at its first artifact)
    // and its kind stand unless the runner has one.
    if (reason_) {
        json[QStringLiteral("stopped_reason")] = *reason_;
        json[QStringLiteral("stop_kind")] = StopKindName(reasonKind_.value_or(StopKind::Failure));
    } else {
        if (!json.contains(QStringLiteral("stopped_reason")))
            json[QStringLiteral("stopped_reason")] = QJsonValue();
        if (json[QStringLiteral("stopped_reason")].isNull() ||
            !json.contains(QStringLiteral("stop_kind")))
            json[QStringLiteral("stop_kind")] = QJsonValue();
    }
    if (fault_)
        json[QStringLiteral("fault")] = *fault_;
    const std::optional<DeviceInfo> device = instrument_.Device();
    json[QStringLiteral("device")] = device ? QJsonValue(DeviceJson(*device)) : QJsonValue();
    json[QStringLiteral("software")] = device && device->software;
    if (sampler_) {
        const sensors::SensorLog log = sampler_->Log();
        json[QStringLiteral("sensors")] = log.ToJson();
        json[QStringLiteral("throttling")] = log.ThrottleJson();
    }
    return json;
}

QJsonObject Runner::Shared() const {
    return merged(Report(), evidence_);
}

std::vector<Series> Runner::SensorSeries() const {
    std::vector<Series> series;
    if (sampler_)
        sensors::AddSeries(sampler_->Log(), series);
    return series;
}

bool Runner::save(QString* error) {
    // A report to standard output is written once, whole, at the end: a
    // reader of a stream cannot take back what it was given.
    if (settings_.reportPath.isEmpty() ||
        (toStandardOutput(settings_.reportPath) && !outcome_))
        return true;
    // The page carries the chart and maps; the JSON stays the counts.
    return write(settings_.reportPath,
                 report::IsHtmlPath(settings_.reportPath) ? Shared() : Report(), error);
}

void Runner::fail(const QString& reason, StopKind kind) {
    if (reason_)
        return;
    reason_ = reason;
    reasonKind_ = kind;
}

bool Runner::StopRequested() {
    // A display that went away ends the run here, before anything else
    // reads from it.
    if (platform::DisplayBroken())
        platform::DisplayLost();
    if (settings_.events)
        settings_.events();
    if (stop::Requested())
        stopped_ = true;
    return stopped_;
}

double Runner::Elapsed() const {
    if (seconds_)
        return *seconds_;
    return start_
               ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *start_).count()
               : 0.0;
}

QString Runner::Notes() const {
    return sampler_ ? sampler_->ProgressText() : QString();
}

void Runner::Progress(const QString& where) {
    // A line a frame would cost more than the frame.
    const double now = Elapsed();
    if (!settings_.progress || (lastProgress_ >= 0 && now - lastProgress_ < 0.1))
        return;
    lastProgress_ = now;
    settings_.progress(ProgressLine(where, {Notes()}, settings_.howToStop));
}

void Runner::Line(const QString& text) {
    settings_.line(text);
}

void Runner::sayThrottles() {
    if (!sampler_)
        return;
    for (const sensors::Throttle& t : sampler_->ThrottlesFrom(throttlesSaid_)) {
        ++throttlesSaid_;
        settings_.line(t.Line());
    }
}

void Runner::Checkpoint() {
    stop::NoteErrors(instrument_.Errors() != 0 || instrument_.Fault());
    sayThrottles();
    const double now = Elapsed();
    if (now - lastSave_ < settings_.checkpointSeconds)
        return;
    lastSave_ = now;
    // A report that could be written at the start and no longer can (a full
    // disk) is said once, by the save at the end; the run goes on.
    save(nullptr);
}

Outcome Runner::conclude() {
    fault_ = instrument_.Fault();
    found_.errors = instrument_.Errors();
    found_.fault = fault_.has_value();
    found_.compared = instrument_.Concluded();
    found_.unchecked = instrument_.Unchecked();
    found_.stopped = stopped_;
    found_.failed = found_.failed || (reason_ && reasonKind_ != StopKind::User);
    stop::NoteErrors(found_.errors != 0 || found_.fault);
    return found_.outcome();
}

Outcome Runner::Run() {
    stop::ClearUserRequest();
    started_ = QDateTime::currentDateTimeUtc();
    start_ = std::chrono::steady_clock::now();

    // The outputs first, by making them: an old report never stands for this
    // run, and one that cannot be written is found before the run, not after.
    // From here a lost display is this run's outcome, said with the time.
    platform::SetDisplayLostHandler([this] { return displayLost(); });
    QString error;
    if (!save(&error)) {
        // An old report must not stand for a run that could not write its own.
        if (report::RemoveOwnReport(settings_.reportPath))
            error += QStringLiteral(" (the old report there was removed)");
        settings_.failure(error);
        seconds_ = 0.0;
        found_.failed = true;
        outcome_ = found_.outcome();
        return finished();
    }
    for (const QString& folder : settings_.folders)
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable())
            fail(QStringLiteral("cannot write into the folder %1").arg(folder));
    // What the outputs will take at the end, where it can be known, is
    // looked for now: a disk that cannot hold them is found before the run.
    std::vector<std::pair<QString, qint64>> room = settings_.room;
    if (!settings_.reportPath.isEmpty() && settings_.reportPath != QLatin1String("-"))
        room.emplace_back(report::FolderOf(settings_.reportPath), kReportRoom);
    for (const auto& [folder, bytes] : room) {
        if (reason_)
            break;
        const std::optional<qint64> free = report::FreeBytes(folder);
        if (free && *free < bytes)
            fail(QStringLiteral("not enough space in %1 for the run's outputs: %2 KiB free, up "
                                "to %3 KiB needed")
                     .arg(ShowName(folder))
                     .arg(*free / 1024)
                     .arg((bytes + 1023) / 1024));
    }
    if (!reason_)
        if (const std::optional<QString> refusal = instrument_.Refusal())
            fail(*refusal);

    const bool ran = !reason_;
    if (ran) {
        if (settings_.sensors) {
            // The sensors of the device the instrument tests, once it has
            // said which: none of a software device's, none of another card's.
            std::optional<QString> card = settings_.card;
            if (const std::optional<DeviceInfo> device = instrument_.Device(); !card && device) {
                if (device->software)
                    card = QString();
                else if (!device->pci.isEmpty())
                    card = device->pci;
            }
            sampler_ = std::make_unique<sensors::SensorSampler>(
                sensors::DrmRoot(), std::chrono::seconds(1), card, *start_);
        }
        running_ = true;
        try {
            instrument_.Run(*this);
        } catch (const std::exception& e) {
            // Work that failed because the display went away failed for that.
            if (platform::DisplayBroken())
                platform::DisplayLost();
            fail(QString::fromUtf8(e.what()));
        }
        if (platform::DisplayBroken())
            platform::DisplayLost();
        running_ = false;
        if (sampler_)
            sampler_->Stop();
        sayThrottles();
        platform::terminal::EndProgress();
        StopRequested();
        for (const QString& line : instrument_.Summary())
            settings_.line(line);
        if (stopped_)
            fail(StoppedByUserText(), StopKind::User);
        if (settings_.finish)
            if (const std::optional<QString> written = settings_.finish())
                fail(*written);
    }
    seconds_ = Elapsed();
    outcome_ = conclude();
    // A run that ends with no conclusion always says why; one that left
    // points unchecked said how much it compared on its console.
    if (*outcome_ == Outcome::NoConclusion && !reason_ && !instrument_.Unchecked() &&
        instrument_.Section().value(QStringLiteral("stopped_reason")).toString().isEmpty())
        fail(QStringLiteral("the run ended before it had checked anything: the time given is "
                            "too short for one whole pass. Give it more time."));
    if (ran)
        evidence_ = instrument_.Evidence();
    // A device that stopped responding is a finding: the console says it.
    if (fault_)
        settings_.line(*fault_);
    if (reason_ && (settings_.failureSaysUserStop || reasonKind_ != StopKind::User))
        settings_.failure(*reason_);
    if (!save(&error)) {
        // The report on disk still says "incomplete"; the run is no
        // conclusion unless the hardware already showed errors.
        settings_.failure(error);
        found_.failed = true;
        outcome_ = found_.outcome();
    }
    // Every run that ran is kept, whatever its outcome: a history that left
    // out the failures would make a sweep look cleaner than it was. A run
    // the history cannot take keeps its outcome; the line says why.
    if (ran && settings_.keep) {
        const history::Kept kept = history::Keep(Shared(), started_);
        if (!kept.error.isEmpty())
            settings_.failure(kept.error);
    }
    return finished();
}

Outcome Runner::finished() {
    // The run is over: a display lost now changes nothing of its outcome.
    platform::SetDisplayLostHandler([status = ExitStatus(*outcome_)] { return status; });
    return *outcome_;
}

int Runner::displayLost() {
    const double at = Elapsed();
    if (sampler_)
        sampler_->Stop();
    platform::terminal::EndProgress();
    reasonKind_ = StopKind::Failure;
    reason_ = QStringLiteral("The display connection was lost at %1 s: no conclusion.")
                  .arg(at, 0, 'f', 1);
    seconds_ = at;
    outcome_ = conclude();
    if (*outcome_ == Outcome::Errors)
        reason_ = QStringLiteral("The display connection was lost at %1 s.").arg(at, 0, 'f', 1);
    if (fault_)
        settings_.line(*fault_);
    settings_.failure(*reason_);
    QString error;
    if (!save(&error))
        settings_.failure(error);
    return ExitStatus(*outcome_);
}

} // namespace run
