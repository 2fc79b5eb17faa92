// The GPU test's pixels drawn and checked per second beside drawing alone at
// the same intensity, on the same full-screen window, timed in turn pair by
// pair in the same process; and the other stages alone: reading frames back
// and the CPU compare. Each stage alone is timed over at least a second;
// short sizing runs are left out.
#include "bench/Pairs.h"
#include "gpu/GpuTest.h"
#include "gpu/PixelHash.h"
#include "gpu/Renderer.h"
#include "platform/Application.h"
#include "platform/GlWindow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

platform::GlWindow* window = nullptr;
// Pixels per second, per repetition, by stage and intensity.
std::map<std::pair<std::string, int>, std::vector<double>> rates;
std::vector<double> shares; // pixels checked / pixels drawn, per run
constexpr double kLeastSeconds = 1.0;

// Keeps a measured run's rate when it lasted long enough to mean something.
void record(const char* stage, int intensity, double pixels,
            std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds >= kLeastSeconds)
        rates[{stage, intensity}].push_back(pixels / seconds);
}

double pixelsOf(QSize s) {
    return double(s.width()) * s.height();
}

void note(benchmark::State& state, double pixels) {
    state.SetItemsProcessed(static_cast<std::int64_t>(pixels));
    state.counters["px_per_s"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate);
}

// Passes drawn into the ring of targets, nothing read or checked, as fast as
// the driver takes them, for about the given time; the card is waited for
// only at the end. Pixels per second.
double drawAlone(int intensity, double seconds) {
    window->MakeCurrent();
    gpu::Renderer renderer(window->PixelSize(), 2);
    renderer.SetRounds(static_cast<std::uint32_t>(intensity));
    // The first pass pays for compiling the shader: not timed.
    renderer.Draw(gpu::FrameSeed(0));
    renderer.Finish();
    std::uint64_t pass = 1;
    double pixels = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto took = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (took() < seconds) {
        renderer.Use(static_cast<int>(pass % 3));
        renderer.Draw(gpu::FrameSeed(pass++));
        // Handed to the driver's threads at once, as the run hands each
        // pass with its check.
        window->Gl().glFlush();
        pixels += pixelsOf(renderer.Size());
    }
    renderer.Finish();
    return pixels / took();
}

// The whole GPU test as a run does it, at the default load, for about the
// given time: passes drawn and checked on the card, frames read back and
// compared on the CPU, the picture shown ten times a second, events
// processed. Pixels checked per second, or -1 when the run was not clean.
double drawAndCheck(int intensity, double seconds) {
    gpu::GpuTest test(*window,
                      {.seconds = seconds, .load = gpu::kDefaultLoad, .intensity = intensity});
    const gpu::GpuResult r = test.Run();
    if (r.mismatches != 0 || r.passes == 0 || r.fault || r.checkLost != 0 || !r.error.isEmpty() ||
        !r.checkedRate)
        return -1;
    const double checked = double(r.pixelsCheckedCpu + r.pixelsCheckedGpu);
    shares.push_back(checked / double(r.pixelsDrawn));
    // Over the drawing's time: the stages the test times first are not the run's work.
    return *r.checkedRate;
}

// Drawing alone and the whole run, in turn within one process, pair by pair:
// each iteration is one pair, whose order changes from pair to pair.
std::map<int, std::vector<double>> runOverDraw; // by intensity
void BM_DrawAloneAndRun(benchmark::State& state) {
    const int intensity = static_cast<int>(state.range(0));
    const double seconds = qEnvironmentVariableIsSet("QUORREL_GPU_SECONDS")
                               ? qEnvironmentVariable("QUORREL_GPU_SECONDS").toDouble()
                               : 3.0;
    bool drawFirst = true;
    for (auto _ : state) {
        double draw = 0, run = 0;
        if (drawFirst) {
            draw = drawAlone(intensity, seconds);
            run = drawAndCheck(intensity, seconds);
        } else {
            run = drawAndCheck(intensity, seconds);
            draw = drawAlone(intensity, seconds);
        }
        drawFirst = !drawFirst;
        if (run <= 0 || draw <= 0) {
            state.SkipWithError("the run was not clean: figures would mean nothing");
            break;
        }
        rates[{"draw", intensity}].push_back(draw);
        rates[{"run", intensity}].push_back(run);
        runOverDraw[intensity].push_back(run / draw);
    }
    state.counters["run_over_draw"] = SpreadOf(runOverDraw[intensity]).median;
}

void BM_ReadbackAlone(benchmark::State& state) {
    window->MakeCurrent();
    gpu::Renderer renderer(window->PixelSize(), 2);
    renderer.Draw(gpu::FrameSeed(0));
    renderer.Finish();
    double pixels = 0;
    int slot = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        renderer.StartReadback(slot);
        benchmark::DoNotOptimize(renderer.MapReadback(slot));
        renderer.UnmapReadback(slot);
        slot ^= 1;
        pixels += pixelsOf(renderer.Size());
    }
    record("readback", 0, pixels, start);
    note(state, pixels);
}

void BM_CompareAlone(benchmark::State& state) {
    const auto rounds = static_cast<std::uint32_t>(state.range(0));
    const QSize size = window->PixelSize();
    std::vector<std::uint32_t> frame(std::size_t(size.width()) * size.height());
    const std::uint32_t seed = gpu::FrameSeed(5);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            frame[std::size_t(y) * size.width() + x] = gpu::PixelValue(x, y, seed, rounds);
    double pixels = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto found = gpu::CompareFrameOnAllCores(
            frame.data(), size.width(), size.height(), seed, rounds, [](int, int, std::uint32_t) {},
            0);
        if (found != 0)
            state.SkipWithError("a clean frame compared unequal");
        pixels += pixelsOf(size);
    }
    record("compare", int(rounds), pixels, start);
    note(state, pixels);
}

// The check of one drawn pass on the card, with no planted place and with
// the most a run plants, interleaved on the same pass: what the planted
// places cost the check (the read-back they call for comes only with real
// mismatches).
std::vector<double> checkPlain, checkPlanted; // seconds per check
void BM_CheckPlanted(benchmark::State& state) {
    window->MakeCurrent();
    gpu::Renderer renderer(window->PixelSize(), 2);
    renderer.SetRounds(gpu::kDefaultIntensity);
    const QSize size = renderer.Size();
    std::vector<gpu::Place> planted;
    // Spread over the target, each in rows of a slot of its own.
    for (int i = 0; i < 6; ++i)
        planted.push_back({size.width() * (i + 1) / 8, (size.height() * (i + 1) / 8 & ~7) + i});
    // The first check of each kind pays for compiling its shader: not timed.
    renderer.Use(0);
    renderer.Draw(gpu::FrameSeed(0));
    for (const bool plant : {false, true}) {
        renderer.BeginCheck(gpu::FrameSeed(0), plant ? planted : std::vector<gpu::Place>{}, 1u);
        renderer.CheckResult(0);
    }
    std::uint64_t pass = 0;
    for (auto _ : state) {
        const std::uint32_t seed = gpu::FrameSeed(pass++);
        renderer.Use(0);
        renderer.Draw(seed);
        renderer.Finish();
        for (const bool plant : {pass % 2 == 0, pass % 2 != 0}) {
            const auto start = std::chrono::steady_clock::now();
            renderer.BeginCheck(seed, plant ? planted : std::vector<gpu::Place>{}, 0x1234567u);
            const std::uint64_t counted = renderer.CheckResult(0);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (counted != (plant ? planted.size() : 0))
                state.SkipWithError("the check did not count its planted places");
            (plant ? checkPlanted : checkPlain).push_back(took);
        }
    }
    note(state, double(state.iterations()) * pixelsOf(size));
}

double median(std::vector<double> v) {
    return SpreadOf(std::move(v)).median;
}

const std::vector<std::int64_t> kIntensities = {8, gpu::kDefaultIntensity};

} // namespace

BENCHMARK(BM_ReadbackAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kLeastSeconds);
BENCHMARK(BM_CompareAlone)
    ->ArgsProduct({kIntensities})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(kLeastSeconds);
BENCHMARK(BM_CheckPlanted)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(kLeastSeconds);
BENCHMARK(BM_DrawAloneAndRun)
    ->ArgsProduct({kIntensities})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(PairCount(5));

int main(int argc, char** argv) {
    if (!platform::PrepareEnvironment())
        return 2;
    platform::Application app(argc, argv);
    platform::GlWindow glWindow;
    glWindow.Open(QStringLiteral("Quorrel GPU benchmark"));
    window = &glWindow;
    glWindow.MakeCurrent();
    const QString renderer = gpu::Renderer::RendererString();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%s, %d x %d, load %d (passes checked on the card per frame checked on the "
                "CPU)\n",
                qPrintable(renderer), glWindow.PixelSize().width(), glWindow.PixelSize().height(),
                gpu::kDefaultLoad);
    const auto spread = [](const std::vector<double>& v) {
        if (v.empty())
            return std::string("no run of a second or more");
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        char text[96];
        std::snprintf(text, sizeof text, "median of %zu, %.1f to %.1f", v.size(), *low / 1e6,
                      *high / 1e6);
        return std::string(text);
    };
    std::printf("%-34s %10.1f Mpixels/s (%s)\n", "read back alone",
                median(rates[{"readback", 0}]) / 1e6, spread(rates[{"readback", 0}]).c_str());
    for (const std::int64_t k : kIntensities) {
        const int i = static_cast<int>(k);
        std::printf("intensity %d\n", i);
        for (const auto& [stage, label] : {std::pair{"draw", "  drawn alone"},
                                           std::pair{"compare", "  compared on the CPU alone"},
                                           std::pair{"run", "  drawn and checked (the run)"}})
            std::printf("%-34s %10.1f Mpixels/s (%s)\n", label, median(rates[{stage, i}]) / 1e6,
                        spread(rates[{stage, i}]).c_str());
        if (!runOverDraw[i].empty()) {
            const Spread r = SpreadOf(runOverDraw[i]);
            std::printf("  drawn and checked / drawn alone: %.2f (median of %zu pairs, %.2f to "
                        "%.2f)\n",
                        r.median, runOverDraw[i].size(), r.low, r.high);
        }
    }
    if (!checkPlain.empty()) {
        std::vector<double> ratios;
        for (std::size_t n = 0; n < std::min(checkPlain.size(), checkPlanted.size()); ++n)
            ratios.push_back(checkPlanted[n] / checkPlain[n]);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("check of a pass on the card at intensity %d: %.3f ms, with 6 planted places "
                    "%.3f ms; ratio %.3f (median of %zu pairs, %.3f to %.3f)\n",
                    gpu::kDefaultIntensity, median(checkPlain) * 1e3, median(checkPlanted) * 1e3,
                    median(ratios), ratios.size(), *low, *high);
    }
    if (!shares.empty()) {
        const auto [low, high] = std::minmax_element(shares.begin(), shares.end());
        std::printf("share of drawn pixels checked: %.6f to %.6f\n", *low, *high);
    }
    return 0;
}
