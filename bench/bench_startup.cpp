// Start-up time and resident memory of the real program, from the start of
// the process to its main window on the screen, beside a floor window: plain
// Qt widgets with the main window's own captions, in the same fonts, sizes
// and places (described here from a main window made for the purpose, read
// by floor_window). Both are started in turn, pair by pair.
#include "bench/Pairs.h"
#include "bench/Resident.h"
#include "platform/Application.h"
#include "windows/main/frmMain.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

bool viewableTitled(Display* d, Window w, const QByteArray& title) {
    XTextProperty text;
    bool found = false;
    if (XGetWMName(d, w, &text) && text.value) {
        if (QByteArray(reinterpret_cast<char*>(text.value), int(text.nitems)) == title) {
            XWindowAttributes a;
            found = XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
        }
        XFree(text.value);
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!found && XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i)
            found = viewableTitled(d, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

// Windows come and go while the tree is walked; an X error about one that
// just went is no reason to stop.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// One connection watches every start, for the life of the benchmark program.
Display* watcher() {
    static Display* d = [] {
        XSetErrorHandler(ignoreXError);
        return XOpenDisplay(nullptr);
    }();
    return d;
}

// One start: the seconds from the start of the process to its window on the
// screen, and its resident memory then; false with the reason on failure.
struct Start {
    double seconds = -1;
    long rssKiB = -1;
    const char* failure = nullptr;
};

Start startOnce(const QString& program, const QStringList& args, const QByteArray& title) {
    Display* d = watcher();
    if (!d)
        return {-1, -1, "no X display"};
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString& a : args)
        words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    QElapsedTimer timer;
    timer.start();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {-1, -1, "could not start the program"};
    bool shown = false, ended = false;
    while (!(shown = viewableTitled(d, DefaultRootWindow(d), title)) && !ended &&
           timer.elapsed() < 20000) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        ended = waitpid(pid, nullptr, WNOHANG) == pid;
    }
    Start start;
    start.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!shown) {
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        start.failure = ended ? "the program ended before it showed its window"
                              : "the window was not shown within 20 s";
        return start;
    }
    start.rssKiB = ResidentKiB(QString::number(pid));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Gone from the screen before the next start looks for its window.
    while (viewableTitled(d, DefaultRootWindow(d), title) && timer.elapsed() < 40000)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return start;
}

QString binDir() {
    return QStringLiteral(QUORREL_BIN_DIR);
}

QString quorrel() {
    return binDir() + QStringLiteral("/quorrel");
}

QByteArray title() {
    return windows::frmMain::Caption().toUtf8();
}

// The main window's text, as the floor window shows it.
QString floorDescription;

void startUntilShown(benchmark::State& state, const QString& program, const QStringList& args) {
    long rss = 0;
    for (auto _ : state) {
        const Start start = startOnce(program, args, title());
        if (start.failure) {
            state.SkipWithError(start.failure);
            break;
        }
        state.SetIterationTime(start.seconds);
        rss = start.rssKiB;
    }
    state.counters["rss_MiB"] = rss / 1024.0;
}

void BM_StartQuorrel(benchmark::State& state) {
    startUntilShown(state, quorrel(), {});
}

void BM_StartFloorWindow(benchmark::State& state) {
    startUntilShown(state, QStringLiteral(QUORREL_FLOOR_WINDOW), {floorDescription});
}

// Every widget of a shown main window that carries text, with its place,
// size and font, and the window's own caption, size and font.
QByteArray describeMainWindow() {
    // The program's own folder, with the bitmaps it finds at start.
    platform::testing::SetAppPath(binDir());
    windows::frmMain main;
    main.Show();
    QWidget* window = main.Widget();
    if (!QTest::qWaitForWindowExposed(window))
        return {};
    QJsonArray widgets;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        QString kind, text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            kind = QStringLiteral("label");
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            kind = QStringLiteral("button");
            text = button->text();
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            kind = QStringLiteral("group");
            text = group->title();
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
            kind = QStringLiteral("text");
            text = edit->toPlainText();
        }
        if (kind.isEmpty() || !w->isVisibleTo(window))
            continue;
        const QRect r(w->mapTo(window, QPoint()), w->size());
        widgets.append(QJsonObject{{QStringLiteral("kind"), kind},
                                   {QStringLiteral("text"), text},
                                   {QStringLiteral("font"), w->font().toString()},
                                   {QStringLiteral("x"), r.x()},
                                   {QStringLiteral("y"), r.y()},
                                   {QStringLiteral("width"), r.width()},
                                   {QStringLiteral("height"), r.height()}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("title"), window->windowTitle()},
                                     {QStringLiteral("font"), window->font().toString()},
                                     {QStringLiteral("width"), window->width()},
                                     {QStringLiteral("height"), window->height()},
                                     {QStringLiteral("widgets"), widgets}})
        .toJson();
}

// Quorrel and the floor window started in turn.
bool interleavedFigures() {
    std::vector<double> q, f, ratios, rq, rf, rssRatios;
    const int pairs = PairCount(10);
    for (int i = 0; i < pairs; ++i) {
        Start a, b;
        if (i % 2 == 0) {
            a = startOnce(quorrel(), {}, title());
            b = startOnce(QStringLiteral(QUORREL_FLOOR_WINDOW), {floorDescription}, title());
        } else {
            b = startOnce(QStringLiteral(QUORREL_FLOOR_WINDOW), {floorDescription}, title());
            a = startOnce(quorrel(), {}, title());
        }
        if (a.failure || b.failure || a.rssKiB <= 0 || b.rssKiB <= 0) {
            std::printf("start-up failed (%s): figures would mean nothing\n",
                        a.failure ? a.failure : b.failure ? b.failure : "no resident memory");
            return false;
        }
        q.push_back(a.seconds);
        f.push_back(b.seconds);
        ratios.push_back(a.seconds / b.seconds);
        rq.push_back(a.rssKiB / 1024.0);
        rf.push_back(b.rssKiB / 1024.0);
        rssRatios.push_back(double(a.rssKiB) / double(b.rssKiB));
    }
    const auto line = [&](const char* what, const std::vector<double>& a,
                          const std::vector<double>& b, const std::vector<double>& r,
                          double scale, const char* unit) {
        const Spread sa = SpreadOf(a), sb = SpreadOf(b), sr = SpreadOf(r);
        std::printf("%-30s %8.1f %s (%.1f to %.1f)  floor %8.1f %s (%.1f to %.1f)  ratio %.2f "
                    "(%.2f to %.2f), %d pairs\n",
                    what, sa.median * scale, unit, sa.low * scale, sa.high * scale,
                    sb.median * scale, unit, sb.low * scale, sb.high * scale, sr.median, sr.low,
                    sr.high, pairs);
    };
    std::printf("\nInterleaved pairs, Quorrel then the floor window or the floor window then "
                "Quorrel:\n");
    line("start to main window shown", q, f, ratios, 1e3, "ms");
    line("resident memory then", rq, rf, rssRatios, 1, "MiB");
    return true;
}

} // namespace

BENCHMARK(BM_StartQuorrel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartFloorWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    if (!platform::PrepareEnvironment())
        return 2;
    QTemporaryDir dir;
    {
        platform::Application app(argc, argv);
        // The runs of the window described here are not the user's.
        qputenv("XDG_STATE_HOME", dir.path().toLocal8Bit());
        const QByteArray description = describeMainWindow();
        floorDescription = dir.filePath(QStringLiteral("floor.json"));
        QFile file(floorDescription);
        if (description.isEmpty() || !file.open(QIODevice::WriteOnly) ||
            file.write(description) != description.size()) {
            std::printf("the main window could not be described: figures would mean nothing\n");
            return 1;
        }
        qunsetenv("XDG_STATE_HOME");
        std::printf("The floor window shows the main window's %lld captions.\n",
                    static_cast<long long>(QJsonDocument::fromJson(description)
                                               .object()
                                               .value(QStringLiteral("widgets"))
                                               .toArray()
                                               .size()));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return interleavedFigures() ? 0 : 1;
}
