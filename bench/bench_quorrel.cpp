// Figures for the measuring instrument and a whole test run, each beside the
// floor the same X server allows for the same work: pixels read straight from
// an image, the rectangle grabbed once with Xlib and compared, the same moves
// sent straight through Xlib.
#include "assets/AppIcon.h"
#include "bench/OrbitMoves.h"
#include "display/PictureBox.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Form.h"
#include "platform/WindowSystem.h"
#include "windows/main/frmMain.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <cstdio>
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

// Plain Xlib: a full-screen window and a 200 x 200 child holding the picture.
struct XlibScene {
    Display* d = XOpenDisplay(nullptr);
    Window top = 0, child = 0;
    std::vector<std::uint32_t> expected;
    XlibScene() {
        const int screen = DefaultScreen(d);
        top = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, screenRect().width(),
                                  screenRect().height(), 0, 0, BlackPixel(d, screen));
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        XChangeWindowAttributes(d, top, CWOverrideRedirect, &attrs);
        child = XCreateSimpleWindow(d, top, 100, 100, kSide, kSide, 0, 0, WhitePixel(d, screen));
        XMapWindow(d, child);
        XMapRaised(d, top);
        XSync(d, False);
        QTest::qWait(100);
        const QImage picture = assets::Noise(kSide).convertToFormat(QImage::Format_RGB32);
        XImage* image =
            XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                         const_cast<char*>(reinterpret_cast<const char*>(picture.constBits())),
                         kSide, kSide, 32, picture.bytesPerLine());
        XPutImage(d, child, DefaultGC(d, screen), image, 0, 0, 0, 0, kSide, kSide);
        image->data = nullptr;
        XDestroyImage(image);
        XSync(d, False);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                expected.push_back(picture.pixel(x, y) & 0xffffff);
    }
    ~XlibScene() {
        XDestroyWindow(d, top);
        XCloseDisplay(d);
    }
    int grabAndCompare() {
        XImage* image = XGetImage(d, child, 0, 0, kSide, kSide, AllPlanes, ZPixmap);
        int differ = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                differ += (XGetPixel(image, x, y) & 0xffffff) != expected[y * kSide + x];
        XDestroyImage(image);
        return differ;
    }
    void moves(const std::vector<QPoint>& points) {
        for (const QPoint& p : points)
            XMoveWindow(d, child, p.x(), p.y());
        XSync(d, False);
    }
};

void BM_RecordPass(benchmark::State& state) {
    Instrument& i = instrument();
    for (auto _ : state)
        i.corvane.RecordPixels();
}

void BM_RecordFloor(benchmark::State& state) {
    const QImage picture = assets::Noise(kSide).convertToFormat(QImage::Format_RGB32);
    std::vector<std::int32_t> grid(kSide * kSide);
    for (auto _ : state) {
        for (int x = 0; x < kSide; ++x)
            for (int y = 0; y < kSide; ++y)
                grid[x * kSide + y] = static_cast<std::int32_t>(picture.pixel(x, y) & 0xffffff);
        benchmark::DoNotOptimize(grid.data());
    }
}

void BM_CheckPass(benchmark::State& state) {
    Instrument& i = instrument();
    for (auto _ : state) {
        state.PauseTiming();
        platform::DoEvents(); // a fresh read of the display every time
        state.ResumeTiming();
        i.corvane.TestPixels(0);
    }
    state.counters["artifacts"] = i.corvane.GetScore(0);
}

void BM_CheckFloor(benchmark::State& state) {
    XlibScene scene;
    int differ = 0;
    for (auto _ : state)
        differ = scene.grabAndCompare();
    state.counters["artifacts"] = differ;
}

void BM_Orbit(benchmark::State& state) {
    Instrument& i = instrument();
    BenchForm& form = i.form;
    int passes = 0;
    for (auto _ : state) {
        passes = windows::orbit::Run(
            [&] {
                return windows::orbit::Sizes{form.ScaleWidth(), form.ScaleHeight(),
                                             form.pct->ScaleWidth(), form.pct->ScaleHeight()};
            },
            [&](QPoint p) { i.corvane.MoveTestObject(p.x(), p.y()); });
        platform::windowsystem::Sync();
    }
    state.counters["passes"] = passes;
    platform::DoEvents();
}

void BM_OrbitFloor(benchmark::State& state) {
    XlibScene scene;
    const std::vector<QPoint> points = orbitMoves();
    for (auto _ : state)
        scene.moves(points);
    state.counters["moves"] = double(points.size());
}

// A whole run of three bitmaps, from the click on Begin Test to the closed
// test window.
// Three 200 x 200 bitmaps in a folder of their own, the program's folder
// while they last.
struct ThreeBitmaps {
    QTemporaryDir dir;
    ThreeBitmaps() {
        assets::ColourBars(kSide).save(dir.filePath("a.bmp"), "BMP");
        assets::Gradient(kSide).save(dir.filePath("b.bmp"), "BMP");
        assets::Noise(kSide).save(dir.filePath("c.bmp"), "BMP");
        platform::testing::SetAppPath(dir.path());
    }
};

void showMain(windows::frmMain& main) {
    main.Show();
    if (!QTest::qWaitForWindowExposed(main.Widget()))
        std::fprintf(stderr, "the window was not shown; figures would mean nothing\n");
}

// Begin Test, clicked; the run ends inside the click.
void clickBeginTest(benchmark::State& state, windows::frmMain& main) {
    QTest::mouseClick(main.cmdBeginTest->Button(), Qt::LeftButton);
    if (main.lblScore->Caption() != QLatin1String("0 QuorrelMarks"))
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

void BM_WholeRunFloor(benchmark::State& state) {
    XlibScene scene;
    const std::vector<QPoint> points = orbitMoves();
    for (auto _ : state)
        for (int bitmap = 0; bitmap < 3; ++bitmap) {
            scene.moves(points);
            benchmark::DoNotOptimize(scene.grabAndCompare());
        }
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
    return 0;
}
