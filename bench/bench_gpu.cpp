// The GPU test's pixels checked per second beside each of its stages measured
// alone in the same run, on the same full-screen window: drawing the shader
// with no read-back, reading frames back, and the CPU compare. The pipeline
// should keep at least 0.7 of the slowest stage's rate.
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
std::map<std::string, std::vector<double>> rates; // pixels per second, per repetition

// Keeps a measured run's rate; the short runs the library makes to size its
// runs are left out.
void record(const char* stage, double pixels, std::chrono::steady_clock::time_point start) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds >= 0.25)
        rates[stage].push_back(pixels / seconds);
}

double pixelsOf(QSize s) {
    return double(s.width()) * s.height();
}

void note(benchmark::State& state, double pixels) {
    state.SetItemsProcessed(static_cast<std::int64_t>(pixels));
    state.counters["px_per_s"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate);
}

void BM_RenderAlone(benchmark::State& state) {
    window->MakeCurrent();
    gpu::Renderer renderer(window->PixelSize(), 2);
    std::uint64_t frame = 0;
    double pixels = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        renderer.Draw(gpu::FrameSeed(frame++), 0);
        renderer.Finish();
        pixels += pixelsOf(renderer.Size());
    }
    record("render", pixels, start);
    note(state, pixels);
}

void BM_ReadbackAlone(benchmark::State& state) {
    window->MakeCurrent();
    gpu::Renderer renderer(window->PixelSize(), 2);
    renderer.Draw(gpu::FrameSeed(0), 0);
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
    record("readback", pixels, start);
    note(state, pixels);
}

void BM_CompareAlone(benchmark::State& state) {
    const QSize size = window->PixelSize();
    std::vector<std::uint32_t> frame(std::size_t(size.width()) * size.height());
    const std::uint32_t seed = gpu::FrameSeed(5);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            frame[std::size_t(y) * size.width() + x] = gpu::PixelHash(x, y, seed);
    double pixels = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto found = gpu::CompareFrame(frame.data(), size.width(), size.height(), seed,
                                             [](int, int, std::uint32_t) {});
        if (found != 0)
            state.SkipWithError("a clean frame compared unequal");
        pixels += pixelsOf(size);
    }
    record("compare", pixels, start);
    note(state, pixels);
}

// The whole GPU test as a run does it: draw, read back through the ring,
// compare, show the picture ten times a second, process events.
void BM_GpuTest(benchmark::State& state) {
    double pixels = 0, seconds = 0;
    for (auto _ : state) {
        gpu::GpuTest test(*window, {.seconds = 2.0});
        const gpu::GpuResult r = test.Run();
        if (r.mismatches != 0 || r.frames == 0)
            state.SkipWithError("the run was not clean");
        state.SetIterationTime(r.seconds);
        pixels += double(r.pixelsCompared);
        seconds += r.seconds;
    }
    rates["pipeline"].push_back(pixels / seconds);
    note(state, pixels);
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

BENCHMARK(BM_RenderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadbackAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompareAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuTest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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

    const double slowest =
        std::min({median(rates["render"]), median(rates["readback"]), median(rates["compare"])});
    std::printf("\n%s, %d x %d\n", qPrintable(renderer), glWindow.PixelSize().width(),
                glWindow.PixelSize().height());
    for (const char* stage : {"render", "readback", "compare", "pipeline"})
        std::printf("%-9s %8.1f Mpixels/s (median of %zu)\n", stage, median(rates[stage]) / 1e6,
                    rates[stage].size());
    std::printf("pipeline / slowest stage: %.2f\n", median(rates["pipeline"]) / slowest);
    return 0;
}
