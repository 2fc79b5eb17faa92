// Figures for the measuring instrument and a whole test run, each beside the
// floor the same X server allows for the same work done the plainest way
// (XlibFloor.h): the picture copied as it is, the rectangle read back once
// and compared behind the same cover check, the same moves sent straight
// through Xlib, and a whole run that decodes, paints, records, moves and
// checks the same bitmaps. The Google Benchmark figures time each alone; the
// ratios come from the interleaved pairs printed after them.
#include "assets/AppIcon.h"
#include "bench/OrbitMoves.h"
#include "bench/Pairs.h"
#include "display/PictureBox.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Form.h"
#include "platform/WindowSystem.h"
#include "windows/main/frmMain.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

// Xlib after Qt: its macros (Bool, Status) break Qt's headers.
#include "bench/XlibFloor.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 200;

QRect screenRect() {
    return QGuiApplication::primaryScreen()->geometry();
}

// The orbit's distinct positions for a 200 x 200 picture on this screen.
std::vector<QPoint> orbitMoves() {
    return OrbitMoves(screenRect().size(), kSide);
}

// A full-screen black window with one picture box, as the test window has.
class BenchForm : public platform::Form {
public:
    std::shared_ptr<display::PictureBox> pct;

protected:
    void InitializeComponent() override {
        SetWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        SetBackColor(Qt::black);
        SetStartMaximized();
        SetClientSize(6900, 6030);
        pct = std::make_shared<display::PictureBox>(*this,
                                                    platform::TwipsRect{1800, 1440, 4335, 3495});
    }
};

struct Instrument {
    QTemporaryDir dir;
    BenchForm form;
    engine::clsCorvane corvane{dir.path()};
    Instrument() {
        assets::Noise(kSide).save(dir.filePath("noise.bmp"), "BMP");
        corvane.AddBitmap(dir.filePath("noise.bmp"));
        form.Show();
        corvane.SetTestObject(form.pct);
        corvane.LoadBitmap(0);
        if (!QTest::qWaitForWindowExposed(form.Widget()))
            std::fprintf(stderr, "the window was not shown; figures would mean nothing\n");
        QTest::qWait(100);
        corvane.RecordPixels();
    }
};

Instrument& instrument() {
    static Instrument* i = new Instrument;
    return *i;
}

// The floor's scene, made once and shown only while the floor is timed.
XlibFloor& floorScene() {
    static XlibFloor* f = [] {
        auto* scene = new XlibFloor(screenRect().size(), kSide);
        scene->Hide();
        return scene;
    }();
    return *f;
}

QImage noise() {
    return assets::Noise(kSide).convertToFormat(QImage::Format_RGB32);
}

void BM_RecordPass(benchmark::State& state) {
    Instrument& i = instrument();
    for (auto _ : state)
        i.corvane.RecordPixels();
}

void BM_RecordFloor(benchmark::State& state) {
    const QImage picture = noise();
    XlibFloor& scene = floorScene();
    for (auto _ : state)
        scene.Record(picture);
}

// The picture painted whole and recorded again, as a run does for every
// bitmap: the floor's window was over the product's in between, and what its
// going exposed is handled first.
void prepareCheck(Instrument& i) {
    platform::windowsystem::Sync();
    platform::DoEvents();
    i.corvane.LoadBitmap(0);
    platform::DoEvents();
    i.corvane.RecordPixels();
    platform::DoEvents();
}

void BM_CheckPass(benchmark::State& state) {
    Instrument& i = instrument();
    prepareCheck(i);
    for (auto _ : state) {
        state.PauseTiming();
        platform::DoEvents(); // a fresh read of the display every time
        state.ResumeTiming();
        i.corvane.TestPixels(0);
    }
    state.counters["artifacts"] = i.corvane.GetScore(0);
}

void BM_CheckFloor(benchmark::State& state) {
    XlibFloor& scene = floorScene();
    const QImage picture = noise();
    scene.Show();
    scene.Paint(picture);
    scene.Record(picture);
    int differ = 0;
    for (auto _ : state)
        differ = scene.Check();
    scene.Hide();
    if (differ != 0)
        state.SkipWithError("the floor's check was not clean: figures would mean nothing");
    state.counters["artifacts"] = differ;
}

void BM_Orbit(benchmark::State& state) {
    Instrument& i = instrument();
    BenchForm& form = i.form;
    int passes = 0;
    for (auto _ : state) {
        passes = windows::orbit::RunMoves(
            windows::orbit::Sizes{form.ScaleWidth(), form.ScaleHeight(), form.pct->ScaleWidth(),
                                  form.pct->ScaleHeight()},
            [&](QPoint p) { i.corvane.MoveTestObject(p.x(), p.y()); });
        platform::windowsystem::Sync();
    }
    state.counters["passes"] = passes;
    platform::DoEvents();
}

void BM_OrbitFloor(benchmark::State& state) {
    XlibFloor& scene = floorScene();
    const std::vector<QPoint> points = orbitMoves();
    scene.Show();
    for (auto _ : state)
        scene.Moves(points);
    scene.Hide();
    state.counters["moves"] = double(points.size());
}

// A whole run of three bitmaps, from the click on Begin Test to the closed
// test window.
// Three 200 x 200 bitmaps in a folder of their own, the program's folder
// while they last.
struct ThreeBitmaps {
    static inline const QString kNames[] = {QStringLiteral("a.bmp"), QStringLiteral("b.bmp"),
                                            QStringLiteral("c.bmp")};
    QTemporaryDir dir;
    ThreeBitmaps() {
        assets::ColourBars(kSide).save(dir.filePath(kNames[0]), "BMP");
        assets::Gradient(kSide).save(dir.filePath(kNames[1]), "BMP");
        assets::Noise(kSide).save(dir.filePath(kNames[2]), "BMP");
        platform::testing::SetAppPath(dir.path());
    }
};

void showMain(windows::frmMain& main) {
    main.Show();
    if (!QTest::qWaitForWindowExposed(main.Widget()))
        std::fprintf(stderr, "the window was not shown; figures would mean nothing\n");
}

// Begin Test, clicked; the run ends inside the click. Whether it ended clean.
bool clickBeginTest(windows::frmMain& main) {
    QTest::mouseClick(main.cmdBeginTest->Button(), Qt::LeftButton);
    return main.lblScore->Caption() == QLatin1String("0 QuorrelMarks");
}

void clickBeginTest(benchmark::State& state, windows::frmMain& main) {
    if (!clickBeginTest(main))
        state.SkipWithError("the run did not end with a clean score");
}

void BM_WholeRun(benchmark::State& state) {
    const ThreeBitmaps bitmaps;
    windows::frmMain main;
    showMain(main);
    for (auto _ : state)
        clickBeginTest(state, main);
}

// The same, as the first run of a session: a new main window each time, so
// the test window is made anew rather than the one kept from the run before.
void BM_FirstRun(benchmark::State& state) {
    const ThreeBitmaps bitmaps;
    for (auto _ : state) {
        state.PauseTiming();
        auto main = std::make_unique<windows::frmMain>();
        showMain(*main);
        state.ResumeTiming();
        clickBeginTest(state, *main);
        state.PauseTiming();
        main.reset();
        platform::DoEvents();
        state.ResumeTiming();
    }
}

// The whole run's work, the plainest way: the full-screen window shown
// black, each bitmap decoded from its file and taken through a pass
// (XlibFloor::Pass), and the window taken away. Returns false when a check
// was not clean.
bool wholeRunFloor(XlibFloor& scene, const ThreeBitmaps& bitmaps,
                   const std::vector<QPoint>& points) {
    scene.ShowBlack();
    bool clean = true;
    for (const QString& name : ThreeBitmaps::kNames)
        clean = scene.Pass(QImage(bitmaps.dir.filePath(name)).convertToFormat(QImage::Format_RGB32),
                           points) &&
                clean;
    scene.Hide();
    return clean;
}

void BM_WholeRunFloor(benchmark::State& state) {
    const ThreeBitmaps bitmaps;
    XlibFloor& scene = floorScene();
    const std::vector<QPoint> points = orbitMoves();
    for (auto _ : state)
        if (!wholeRunFloor(scene, bitmaps, points))
            state.SkipWithError("the floor's run was not clean: figures would mean nothing");
}

// The seconds the work took, or -1 when it failed.
double secondsOf(const std::function<bool()>& work) {
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    try {
        ok = work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return ok ? seconds : -1;
}

// The product and its floor in turn, pair by pair (see Pairs.h).
bool interleavedFigures() {
    const int pairs = PairCount(15);
    std::printf("\nInterleaved pairs, product then floor or floor then product:\n");
    bool ok = true;
    Instrument& i = instrument();
    XlibFloor& scene = floorScene();
    const QImage picture = noise();
    constexpr int kRecords = 200;
    ok = PrintPairs("recording pass",
                    Interleave(
                        pairs,
                        [&] {
                            return secondsOf([&] {
                                       for (int n = 0; n < kRecords; ++n)
                                           i.corvane.RecordPixels();
                                       return true;
                                   }) /
                                   kRecords;
                        },
                        [&] {
                            return secondsOf([&] {
                                       for (int n = 0; n < kRecords; ++n)
                                           scene.Record(picture);
                                       return true;
                                   }) /
                                   kRecords;
                        }),
                    1e3, "ms") &&
         ok;
    ok = PrintPairs("checking pass",
                    Interleave(
                        pairs,
                        [&] {
                            prepareCheck(i);
                            return secondsOf([&] {
                                i.corvane.TestPixels(0);
                                return i.corvane.GetScore(0) == 0;
                            });
                        },
                        [&] {
                            scene.Show();
                            scene.Paint(picture);
                            scene.Record(picture);
                            const double s = secondsOf([&] { return scene.Check() == 0; });
                            scene.Hide();
                            return s;
                        }),
                    1e3, "ms") &&
         ok;
    const std::vector<QPoint> points = orbitMoves();
    ok = PrintPairs("orbit",
                    Interleave(
                        pairs,
                        [&] {
                            platform::DoEvents();
                            BenchForm& form = i.form;
                            return secondsOf([&] {
                                windows::orbit::RunMoves(
                                    windows::orbit::Sizes{form.ScaleWidth(), form.ScaleHeight(),
                                                          form.pct->ScaleWidth(),
                                                          form.pct->ScaleHeight()},
                                    [&](QPoint p) { i.corvane.MoveTestObject(p.x(), p.y()); });
                                platform::windowsystem::Sync();
                                return true;
                            });
                        },
                        [&] {
                            scene.Show();
                            const double s = secondsOf([&] {
                                scene.Moves(points);
                                return true;
                            });
                            scene.Hide();
                            return s;
                        }),
                    1e3, "ms") &&
         ok;
    // The whole runs show their own test window: the instrument's goes.
    i.form.Widget()->hide();
    platform::DoEvents();
    const ThreeBitmaps bitmaps;
    const auto floorRun = [&] {
        return secondsOf([&] { return wholeRunFloor(scene, bitmaps, points); });
    };
    {
        windows::frmMain main;
        showMain(main);
        ok = PrintPairs("whole run",
                        Interleave(
                            pairs,
                            [&] {
                                platform::DoEvents();
                                return secondsOf([&] { return clickBeginTest(main); });
                            },
                            floorRun),
                        1e3, "ms") &&
             ok;
    }
    platform::DoEvents();
    // A first run makes its windows, the floor's too.
    const auto firstFloorRun = [&] {
        return secondsOf([&] {
            scene.MakeWindowsAgain();
            return wholeRunFloor(scene, bitmaps, points);
        });
    };
    ok = PrintPairs("first run of a main window",
                    Interleave(
                        pairs,
                        [&] {
                            auto main = std::make_unique<windows::frmMain>();
                            showMain(*main);
                            const double s = secondsOf([&] { return clickBeginTest(*main); });
                            main.reset();
                            platform::DoEvents();
                            return s;
                        },
                        firstFloorRun),
                    1e3, "ms") &&
         ok;
    return ok;
}

} // namespace

BENCHMARK(BM_RecordPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Orbit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrbitFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeRunFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (!platform::PrepareEnvironment())
        return 2;
    platform::Application app(argc, argv);
    // The runs are kept, as a user's are, but not in the user's history.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!interleavedFigures())
        return 1;
    return 0;
}
