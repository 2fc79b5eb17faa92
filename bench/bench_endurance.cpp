// Sustained picture moves per second over a one-minute endurance run, beside
// the rate at which the same X server carries out the same moves sent
// straight through Xlib to a window with the same background, measured in the
// same process before and after it: the moves alone, and whole passes (each
// picture painted, recorded, moved and checked, as the run's passes do).
#include "assets/AppIcon.h"
#include "bench/OrbitMoves.h"
#include "display/frmTest.h"
#include "platform/Application.h"
#include "run/RunPlan.h"
#include "windows/main/frmMain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

// Xlib after Qt: its macros (Bool, Status) break Qt's headers.
#include "bench/XlibFloor.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSide = 200;

// The orbit's real moves for a 200 x 200 picture on this screen.
std::vector<QPoint> orbitMoves() {
    return OrbitMoves(QGuiApplication::primaryScreen()->geometry().size(), kSide);
}

// The same moves of a 200 x 200 child of a full-screen window through plain
// Xlib, with the test window's background (XlibFloor.h), for about the given
// time; returns moves per second.
double xlibMovesPerSecond(double seconds) {
    XlibFloor scene(QGuiApplication::primaryScreen()->geometry().size(), kSide);
    const std::vector<QPoint> points = orbitMoves();
    long long moves = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < static_cast<qint64>(seconds * 1e9)) {
        scene.Moves(points);
        moves += static_cast<long long>(points.size());
    }
    return double(moves) / (double(clock.nsecsElapsed()) / 1e9);
}

// The same passes as the product's, through plain Xlib: each picture
// painted, recorded, moved round the orbit and checked, in turn, for about
// the given time; returns moves per second over all of it. The moves-only
// rate above leaves out the painting and the checks, which an endurance
// pass cannot leave out.
double xlibPassesMovesPerSecond(double seconds, const std::vector<QImage>& pictures) {
    XlibFloor scene(QGuiApplication::primaryScreen()->geometry().size(), kSide);
    const std::vector<QPoint> points = orbitMoves();
    long long moves = 0;
    bool clean = true;
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < static_cast<qint64>(seconds * 1e9))
        for (const QImage& picture : pictures) {
            clean = scene.Pass(picture, points) && clean;
            moves += static_cast<long long>(points.size()) + 1;
        }
    return clean ? double(moves) / (double(clock.nsecsElapsed()) / 1e9) : -1;
}

void BM_EnduranceMoves(benchmark::State& state) {
    const double minutes = double(state.range(0)) / 60.0;
    // The Xlib rate is taken for a sixth of the run before it and after it.
    const double xlibSeconds = std::max(1.0, double(state.range(0)) / 6.0);
    QTemporaryDir dir;
    assets::ColourBars(kSide).save(dir.filePath("a.bmp"), "BMP");
    assets::Gradient(kSide).save(dir.filePath("b.bmp"), "BMP");
    assets::Noise(kSide).save(dir.filePath("c.bmp"), "BMP");
    platform::testing::SetAppPath(dir.path());
    std::vector<QImage> pictures;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        pictures.push_back(
            QImage(dir.filePath(QLatin1String(name)), "BMP").convertToFormat(QImage::Format_RGB32));
    windows::frmMain main;
    main.Show();
    if (!QTest::qWaitForWindowExposed(main.Widget()))
        state.SkipWithError("the window was not shown; figures would mean nothing");

    double enduranceRate = 0, xlibRate = 0, passesRate = 0;
    for (auto _ : state) {
        const double passesBefore = xlibPassesMovesPerSecond(xlibSeconds, pictures);
        const double before = xlibMovesPerSecond(xlibSeconds);
        run::RunPlan plan;
        plan.minutes = minutes;
        plan.passSummaries = true;
        main.TestWindow().SetPlan(plan);
        main.TestWindow().Show();
        const run::RunRecord& record = main.TestWindow().LastRun();
        if (record.verdict() != run::Verdict::Clean)
            state.SkipWithError("the endurance run did not end clean");
        enduranceRate = double(record.moves) / record.seconds;
        const double after = xlibMovesPerSecond(xlibSeconds);
        const double passesAfter = xlibPassesMovesPerSecond(xlibSeconds, pictures);
        xlibRate = (before + after) / 2;
        passesRate = (passesBefore + passesAfter) / 2;
        if (passesBefore <= 0 || passesAfter <= 0)
            state.SkipWithError("the floor's passes were not clean: figures would mean nothing");
        state.counters["passes"] = double(record.passes.size());
        state.counters["moves"] = double(record.moves);
        state.counters["xlib_before"] = before;
        state.counters["xlib_after"] = after;
    }
    state.counters["moves_per_s"] = enduranceRate;
    state.counters["xlib_moves_per_s"] = xlibRate;
    state.counters["ratio"] = enduranceRate / xlibRate;
    state.counters["xlib_passes_moves_per_s"] = passesRate;
    state.counters["ratio_to_passes"] = enduranceRate / passesRate;
}

} // namespace

int main(int argc, char** argv) {
    if (!platform::PrepareEnvironment())
        return 2;
    platform::Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // One run of one minute; the suite's smoke run asks for a few seconds.
    const int seconds = qEnvironmentVariableIsSet("QUORREL_ENDURANCE_SECONDS")
                            ? qEnvironmentVariableIntValue("QUORREL_ENDURANCE_SECONDS")
                            : 60;
    benchmark::RegisterBenchmark("BM_EnduranceMoves", BM_EnduranceMoves)
        ->Arg(std::max(1, seconds))
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
