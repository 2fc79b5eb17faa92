#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform {
class GlWindow;
}

namespace gpu {

class Renderer;

// One pixel of one frame that came back other than the formula says.
struct Mismatch {
    std::uint64_t frame;
    int x, y;                 // y counts down from the top row, as on the screen
    std::uint32_t difference; // expected XOR found
    double seconds;           // since the start, when the frame was drawn
    // Which of the frame's passes: 0 to load - 1 are checked on the card,
    // -1 is the frame itself, checked on the CPU.
    int pass = -1;
};

// The card stopped answering during the run.
struct GpuFault {
    enum class Kind { Hang, Reset };
    Kind kind = Kind::Hang;
    double seconds = 0; // since the start, when the unanswered wait began
    QString detail;     // for a reset: the driver's "guilty", "innocent" or "unknown"
    // "The graphics card stopped responding at 37.2 s."
    QString Line() const;
};

// The load's defaults: enough passes checked on the card per frame checked
// on the CPU, each with enough rounds, that a real card's arithmetic and not
// the CPU's compare sets the pace (see the README).
inline constexpr int kDefaultLoad = 32;
inline constexpr int kDefaultIntensity = 64;
inline constexpr int kMostLoad = 256;
inline constexpr int kMostIntensity = 1024;

// The load as the desktop offers it: three levels, each a pair of the
// command line's flags.
struct LoadLevel {
    const char* name;
    int load, intensity;
    // "Standard (--load 16 --intensity 32)"
    QString Text() const;
};
inline constexpr LoadLevel kLoadLevels[] = {
    {"Light", 4, 8}, {"Standard", kDefaultLoad, kDefaultIntensity}, {"Heavy", 64, 256}};

// The software renderer an OpenGL renderer string names ("llvmpipe",
// "softpipe", "swrast"), where no graphics card draws anything; empty for a
// graphics card.
QString SoftwareRenderer(const QString& renderer);
// "OpenGL here is drawn by llvmpipe, a software renderer: ... Add
// --allow-software to run on it anyway."
QString SoftwareRefusal(const QString& software);
inline bool IsSoftwareRenderer(const QString& renderer) {
    return !SoftwareRenderer(renderer).isEmpty();
}

// What a GPU run measured.
struct GpuResult {
    QString renderer, vendor, driver;
    QString software; // the software renderer that drew, empty for a card
    int width = 0, height = 0;
    int load = 0;
    int intensity = 0;
    std::uint64_t frames = 0; // frames read back and compared
    std::uint64_t pixelsCompared = 0;
    std::uint64_t mismatches = 0;
    // Passes checked on the card, and the pixels of every pass drawn and of
    // those checked each way. When the run ends normally, drawn is the sum
    // of the two checked counts.
    std::uint64_t passes = 0;
    std::uint64_t pixelsDrawn = 0, pixelsCheckedCpu = 0, pixelsCheckedGpu = 0;
    // Pixels the card's check counted as wrong that were right when read
    // back: the card miscomputed its own check. Counted in mismatches.
    std::uint64_t unlocated = 0;
    // Places planted in the passes checked on the card, where the check's
    // reference is wrong on purpose, and the passes whose check counted
    // fewer than its planted places plus the wrong pixels read back: a
    // check that did not cover every pixel (a dropped draw, a dead counter,
    // a check shader that did not run). A finding.
    std::uint64_t planted = 0;
    std::uint64_t checkLost = 0;
    std::optional<double> firstCheckLostSeconds;
    // The card stopped answering: the run ended there, a finding.
    std::optional<GpuFault> fault;
    // Why the run could not go on (a read-back that failed); what was
    // counted until then is kept.
    QString error;
    std::optional<double> firstMismatchSeconds;
    // Every mismatch up to kMismatchesKept; beyond that only counted, so a
    // card that fails everywhere cannot exhaust the memory.
    std::vector<Mismatch> kept;
    // All mismatches by the whole second in which their frame was drawn.
    std::vector<std::uint64_t> perSecond;
    double seconds = 0;
    bool stopped = false; // by the user
    // Frame pixels per second: each stage measured alone on this window
    // just before the run (drawing with the run's load and no read-back,
    // reading back, comparing on the CPU), and the run's own checked rate.
    std::optional<double> renderRate, readbackRate, compareRate, checkedRate;

    static constexpr std::size_t kMismatchesKept = 10000;

    // The report's "gpu" object.
    QJsonObject ToJson() const;
    // What the run found, for the console: the renderer, the counts, the
    // first mismatch if any.
    QStringList SummaryLines() const;
    // "3 of 96 passes checked on the card counted fewer wrong pixels than
    // were planted in them: the card's check did not cover every pixel."
    QString CheckLostLine() const;
};

struct GpuSettings {
    double seconds = 60;
    // Full-screen passes drawn and checked on the card before each frame
    // that is checked on the CPU.
    int load = 0;
    int readbackBuffers = 3;
    // Ends the run after this many frames were drawn, if it lasts that long.
    std::optional<std::uint64_t> frameLimit = std::nullopt;
    // Rounds of the dependent chain every pixel of every pass computes.
    int intensity = 0;
    // Asked at every event point and while waiting on the card: true ends
    // the run there, keeping what was counted. Without one, the program's
    // stop source (Escape on the window, its close request, a signal).
    std::function<bool()> stopRequested = {};
    // The run's clock, in seconds since it began: the runner's, so that the
    // mismatches' times, the chart's seconds and the sensors' agree. Without
    // one, the test counts from the start of Run(). Either way `seconds` is
    // the drawing's length, after the stages are timed.
    std::function<double()> clock = {};
    // How long a wait on the card may last before it counts as hung, and
    // stand-ins for the driver for tests (see WaitPolicy).
    double deadlineSeconds = 10;
    std::function<unsigned(void* fence, std::uint64_t timeoutNs)> clientWait = {};
    std::function<unsigned()> resetStatus = {};
    // False: a context drawn by a software renderer ends the run before it
    // starts (platform::Error).
    bool allowSoftware = true;
    // Stands in for kCheckShader in tests that need a check that does not
    // run (see Renderer).
    const char* checkShader = nullptr;
};

struct StageRates {
    double render = 0, readback = 0, compare = 0; // frame pixels per second
};

// Runs each stage of the pipeline alone for about the given time: drawing
// one pass at the renderer's rounds until the GPU has finished, reading a
// frame back into a mapped buffer, and comparing a frame on the CPU.
StageRates MeasureStages(Renderer& renderer, double secondsPerStage);

// The GPU test on a full-screen OpenGL window. Each frame is preceded by
// `load` passes, each checked on the card right after it is drawn (a check
// pass by another route, wrong pixels counted by an occlusion query, with a
// few planted places chosen anew for each pass where the reference is wrong
// on purpose; a pass that counts more than those is read back and located on
// the CPU, one that counts fewer is a check that did not run). The frame itself is read
// back through a ring of pixel-pack buffers while the next ones are drawn,
// and compared on the CPU with the formula. Escape stops it.
class GpuTest {
public:
    GpuTest(platform::GlWindow& window, GpuSettings settings);
    virtual ~GpuTest();

    // Called at each frame's event point, after events were processed.
    using Progress = std::function<void(const GpuResult&)>;
    // Throws platform::Error when the test cannot start; a failure once it
    // runs ends it with GpuResult::error set and everything counted kept.
    GpuResult Run(const Progress& progress = {});
    // What the run has counted so far, mid-run too.
    const GpuResult& Result() const { return result_; }

    // Notes for the progress line (the sensors, say), asked for whenever the
    // line is shown.
    void SetNotes(std::function<QString()> notes) { notes_ = std::move(notes); }
    // "Frame 120 · 0 mismatches · 0:12 of 1:00", what the runner's progress
    // line says of the run; the window's line adds the notes and the way out
    // (run::ProgressLine).
    static QString ProgressCounts(const GpuResult& result, double seconds);

protected:
    // Between drawing a frame and reading it back. The run itself does
    // nothing here.
    virtual void AfterDraw(std::uint64_t frame, Renderer& renderer);
    // Between drawing a pass checked on the card and its check.
    virtual void AfterPassDraw(std::uint64_t frame, int pass, Renderer& renderer);

private:
    bool stopAsked() const;
    platform::GlWindow& window_;
    GpuSettings settings_;
    GpuResult result_;
    std::function<QString()> notes_;
};

} // namespace gpu
