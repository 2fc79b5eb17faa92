#pragma once

#include "run/Timeline.h"
#include "run/Verdict.h"
#include <QDateTime>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace run {

// The display a run was measured on.
struct DisplayInfo {
    QString name;
    int width = 0, height = 0; // device pixels
    int depth = 0;
    double scale = 1.0;
    bool compositing = false; // a compositing manager draws the screen
    QString server, serverVersion; // "Xwayland", or the X server's vendor
    bool xwayland = false;
    QString renderer;         // what draws the screen (an OpenGL renderer), empty if unknown
    bool software = false;    // no graphics card draws it (Xvfb, Xvnc)
};

// One check of one bitmap.
struct BitmapResult {
    QString file; // the file's name, without its folder
    int width = 0, height = 0;
    std::int64_t artifacts = 0;
    // Points the check could not compare: painted again between recording
    // and check (never stressed), covered, or outside what was read back.
    // Never counted as clean. 0 in a normal run.
    std::int64_t unchecked = 0;
    // Points compared with their record: the picture's other points.
    std::int64_t compared = 0;
};

struct PassResult {
    int pass = 0;            // counted from 1
    double startSeconds = 0; // since the run started
    double seconds = 0;      // how long the pass took
    std::vector<BitmapResult> bitmaps;
    std::int64_t Artifacts() const;
    std::int64_t Unchecked() const;
    std::int64_t Compared() const;
};

// Where one bitmap's artifacts were, over every check of it: how many times
// each point of the picture was counted.
struct ArtifactMap {
    QString file;
    int width = 0, height = 0;
    int checks = 0;
    std::int64_t artifacts = 0;        // over every check
    std::int64_t uncheckedPoints = 0;  // points some check could not measure, over every check
    std::vector<std::uint32_t> counts; // row by row, width * height
    std::uint32_t At(int x, int y) const { return counts[std::size_t(y) * width + x]; }
    // How many checks could not check each point; empty while none missed one.
    std::vector<std::uint32_t> unchecked;
    std::uint32_t UncheckedAt(int x, int y) const {
        return unchecked.empty() ? 0 : unchecked[std::size_t(y) * width + x];
    }
    // Points of the picture that no check compared.
    std::int64_t NeverCompared() const;
};

// How much of a run's pictures was compared: every point of every bitmap
// counted once, compared when some check of it compared it.
struct Coverage {
    std::int64_t points = 0;
    std::int64_t neverCompared = 0;
};

// A named series of samples taken during a run, [seconds, value].
struct Series {
    QString name, unit;
    std::vector<QPointF> samples;
    // Moments, not values: the chart marks each on the time axis.
    bool marks = false;
};

// Why a run ended early: the user (Escape, a close request, a signal), the
// first bitmap with artifacts (--stop-on-artifact), or a failure that kept it
// from going on (a bitmap that is not a picture, a covered window).
enum class StopKind { User, AtArtifact, Failure };
// The report's "stop_kind": "user", "at-artifact" or "failure".
QString StopKindName(StopKind kind);

// The instrument of a record of the GPU test, whose passes are the seconds of
// its run and whose artifacts are the pixels that came back wrong.
inline constexpr char kGpuInstrument[] = "GPU";

// What a run measured, kept once: the console's summary, the report, the
// artifact maps and the chart are all views of it.
class RunRecord {
public:
    // The first passes are listed whatever they found, then only the passes
    // that found artifacts, up to kArtifactPassesListed; past that they are
    // only counted. The last pass is listed too. So a week's run costs no
    // more than an hour's.
    static constexpr int kFirstPassesListed = 3;
    static constexpr int kArtifactPassesListed = 100;

    void Start(const DisplayInfo& display);
    void BeginPass(int pass, double atSeconds);
    // A bitmap was checked: its count and where its artifacts were, in the
    // picture's pixels.
    // The unchecked areas are the picture's points that were not measured.
    void AddCheck(int bitmap, const QString& file, int width, int height,
                  const std::vector<QPoint>& points, double atSeconds,
                  const std::vector<QRect>& unchecked = {});
    void EndPass(double atSeconds);
    // Errors found by an instrument without bitmaps (the GPU's mismatches),
    // counted at a moment of the run.
    void AddErrors(double atSeconds, std::int64_t count);
    // The run did not finish: why, in a sentence, and of which kind.
    void Stop(const QString& reason, StopKind kind = StopKind::Failure);
    void Finish(double atSeconds);

    // What the run compared and how it ended, for the one verdict rule.
    Findings Found() const;
    Verdict verdict() const { return Found().verdict(); }
    std::int64_t Total() const { return total_; }
    // Points compared and points that could not be, over every check.
    std::int64_t PointsCompared() const { return compared_; }
    std::int64_t PointsUnchecked() const { return unchecked_; }
    // Over the run's bitmaps, how many points no check compared.
    Coverage RunCoverage() const;
    bool Finished() const { return finished_; }
    // Passes begun, listed or not.
    int PassesDone() const { return passesDone_; }
    // Passes not in the list.
    int PassesNotListed() const { return passesDone_ - static_cast<int>(passes.size()); }
    // Artifacts over the run's time, in buckets that grow with the run.
    const Timeline& ArtifactsOverTime() const { return overTime_; }
    // Artifacts per pass (per second for the GPU test), where each ended:
    // the chart's points.
    const PointSeries& ArtifactsPerPass() const { return perPass_; }

    QString instrument; // empty for the window-move test; else kGpuInstrument
    QDateTime started;  // UTC
    double seconds = 0;
    std::optional<double> firstArtifactSeconds;
    std::optional<QString> stoppedReason;
    std::optional<StopKind> stopKind; // set with stoppedReason
    DisplayInfo display;
    std::vector<PassResult> passes; // as listed (see above)
    std::uint64_t moves = 0;        // picture moves the display carried out
    std::vector<ArtifactMap> maps;  // by bitmap index; empty for one never checked
    std::vector<Series> series;     // added by other instruments

private:
    // Drops the last pass from the list when it is not one to keep.
    void pruneLastPass();

    std::int64_t total_ = 0;
    std::int64_t compared_ = 0, unchecked_ = 0;
    bool finished_ = false;
    int passesDone_ = 0;
    int artifactPassesListed_ = 0;
    Timeline overTime_;
    PointSeries perPass_;
};

} // namespace run
