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
};

// What a GPU run measured.
struct GpuResult {
    QString renderer, driver;
    int width = 0, height = 0;
    int load = 0;
    std::uint64_t frames = 0; // frames read back and compared
    std::uint64_t pixelsCompared = 0;
    std::uint64_t mismatches = 0;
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
    // 1 when a mismatch was found; 2 when the run compared no frame or was
    // stopped by the user before its end; 0 otherwise.
    int ExitStatus() const;
};

struct GpuSettings {
    double seconds = 60;
    // Extra full-screen passes drawn before each checked frame.
    int load = 0;
    int readbackBuffers = 3;
    // Ends the run after this many frames were drawn, if it lasts that long.
    std::optional<std::uint64_t> frameLimit = std::nullopt;
    // Asked at every frame, beside the window's Escape: true stops the run.
    std::function<bool()> stopRequested = nullptr;
};

struct StageRates {
    double render = 0, readback = 0, compare = 0; // frame pixels per second
};

// Runs each stage of the pipeline alone for about the given time: drawing
// (with the load's extra passes) until the GPU has finished, reading a frame
// back into a mapped buffer, and comparing a frame on the CPU.
StageRates MeasureStages(Renderer& renderer, int load, double secondsPerStage);

// The GPU test on a full-screen OpenGL window: each frame is drawn by the
// shader, read back through a ring of pixel-pack buffers while the next ones
// are drawn, and compared on the CPU with the formula. Escape stops it.
class GpuTest {
public:
    GpuTest(platform::GlWindow& window, GpuSettings settings);
    virtual ~GpuTest();

    // Called at each frame's event point, after events were processed.
    using Progress = std::function<void(const GpuResult&)>;
    GpuResult Run(const Progress& progress = {});

    // Notes for the progress line (the sensors, say), asked for whenever the
    // line is shown.
    void SetNotes(std::function<QString()> notes) { notes_ = std::move(notes); }
    // "Frame 120 · 0 mismatches · 0:12 of 1:00 · <notes> · Esc stops"
    static QString ProgressText(const GpuResult& result, double seconds, const QString& notes);

protected:
    // Between drawing a frame and reading it back. The run itself does
    // nothing here.
    virtual void AfterDraw(std::uint64_t frame, Renderer& renderer);

private:
    platform::GlWindow& window_;
    GpuSettings settings_;
    std::function<QString()> notes_;
};

} // namespace gpu
