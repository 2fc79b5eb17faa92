#pragma once

#include "run/Instrument.h"
#include "run/RunRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sensors {
class SensorSampler;
}

namespace run {

// Where a run's words go and which files it writes.
struct RunSettings {
    // The report's "instrument": "display", "gpu", "self-test", ...
    QString instrument;
    // The JSON report; empty for none; "-" for standard output, written once
    // at the end (console lines then go to standard error).
    QString reportPath;
    // Folders the run writes into at its end (the artifact maps): made
    // before the run, so that one that cannot be made is found at once.
    QStringList folders;
    // The options as the user gave them, for the report.
    QStringList arguments;
    // Console lines; by default standard output.
    std::function<void(const QString&)> line;
    // The progress line; by default standard error, rewritten in place, when
    // it is a terminal; nothing otherwise. Console lines and reasons never
    // land in the middle of it.
    std::function<void(const QString&)> progress;
    // Why the run could not go on or was stopped; by default standard error,
    // as "quorrel: <reason>".
    std::function<void(const QString&)> failure;
    // Whether a stop asked for by the user is said through `failure` too:
    // not where the instrument's own lines already say it.
    bool failureSaysUserStop = true;
    // How the user stops the run, at the end of the progress line: "Esc
    // stops" on a test window by default, "Ctrl+C stops" on a terminal.
    QString howToStop;
    // A window's events, processed at every stop check of a run that shows
    // no window of its own (the desktop VRAM test): its Stop button and its
    // close request come in there.
    std::function<void()> events;
    // The sensors beside the run, and whose: the tested card's PCI address
    // (an empty one for a device that is no card); without one, the device
    // the instrument names once it may run, else every card's.
    bool sensors = true;
    std::optional<QString> card;
    // How often the report on disk is rewritten while the run goes on.
    double checkpointSeconds = 10;
    // The run is kept in the history ($XDG_STATE_HOME/quorrel/runs) when it
    // ends, with the user's note.
    bool keep = true;
    QString label;
    // After the run, before the final report: the files the run writes at
    // its end (the artifact maps); gives why one could not be written.
    std::function<std::optional<QString>()> finish;
    // What the files written at the end take at most, by folder: checked
    // before the run, so that a disk that cannot hold them is found then.
    std::vector<std::pair<QString, qint64>> room;
};

// The one way every instrument runs: it checks the outputs by creating them,
// asks the instrument whether it may run, runs it with the stop source, the
// progress line and the sensors, keeps the report on disk true at every
// moment, and gives the one exit status.
class Runner : private RunContext {
public:
    Runner(Instrument& instrument, RunSettings settings);
    ~Runner() override;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    Outcome Run();

    // The report as it stands: "incomplete" while the run goes on.
    QJsonObject Report() const;
    // The report with the instrument's evidence (the chart's points and the
    // maps) once the run has ended: what the history keeps and the page to
    // share shows.
    QJsonObject Shared() const;
    // Why the run ended early, if it did.
    const std::optional<QString>& Reason() const { return reason_; }
    // What the run compared and how it ended, once it has: the one rule's
    // input for the score panel and the score lines.
    const Findings& Found() const { return found_; }
    // The sensors' readings, as the record's series for the chart.
    std::vector<Series> SensorSeries() const;

    // A run that cannot even start (no display to run on): its report says
    // so, with verdict "stopped" and the reason; the reason on standard
    // error. Returns the exit status.
    static int CannotStart(const RunSettings& settings, const QString& reason);
    // Writes that report without a word: before anything else can fail, so
    // that no old report stands for this run. False, and why, when it
    // cannot be written.
    static bool WriteStopped(const RunSettings& settings, const QString& reason, QString* error);


private:
    bool StopRequested() override;
    double Elapsed() const override;
    void Progress(const QString& where) override;
    QString Notes() const override;
    void Line(const QString& text) override;
    void Checkpoint() override;

    // Decides the outcome from what the instrument found and how the run
    // ended.
    Outcome conclude();
    // Says on the console each throttle of the card not said yet.
    void sayThrottles();
    Outcome finished();
    int displayLost();
    bool save(QString* error);
    void fail(const QString& reason, StopKind kind = StopKind::Failure);

    Instrument& instrument_;
    RunSettings settings_;
    std::unique_ptr<sensors::SensorSampler> sampler_;
    // The run's one clock: every time of its report, its chart and its
    // console is counted from here, the sensors' too.
    std::optional<std::chrono::steady_clock::time_point> start_;
    QDateTime started_;
    double lastSave_ = 0, lastProgress_ = -1;
    std::optional<double> seconds_; // frozen at the end
    bool running_ = false;
    bool stopped_ = false;
    std::optional<Outcome> outcome_;
    Findings found_;
    std::optional<QString> reason_;
    std::optional<StopKind> reasonKind_;
    std::optional<QString> fault_;
    std::size_t throttlesSaid_ = 0;
    // The instrument's chart and maps, for the page and the history; made
    // once, at the end.
    QJsonObject evidence_;
};

// The report's "device" object: the same in every instrument's report.
QJsonObject DeviceJson(const DeviceInfo& device);

// The display a run was measured on; whether a compositing manager draws it
// is the display instrument's to find out.
DisplayInfo DescribeDisplay(bool compositing);
// Adds what draws the screen, and whether a card does (see
// platform::ScreenRenderer: the first call can take a second).
void DescribeRenderer(DisplayInfo& display);

} // namespace run
