// Start-up time and resident memory of the real program, from the start of
// the process to its main window on the screen, beside a bare Qt window.
#include "bench/Resident.h"
#include "windows/main/frmMain.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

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

void startUntilShown(benchmark::State& state, const QString& program, const QByteArray& title) {
    Display* d = watcher();
    if (!d) {
        state.SkipWithError("no X display");
        return;
    }
    long rss = 0;
    for (auto _ : state) {
        const QByteArray path = program.toLocal8Bit();
        char* argv[] = {const_cast<char*>(path.constData()), nullptr};
        pid_t pid = 0;
        QElapsedTimer timer;
        timer.start();
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("could not start the program");
            break;
        }
        bool shown = false, ended = false;
        while (!(shown = viewableTitled(d, DefaultRootWindow(d), title)) && !ended &&
               timer.elapsed() < 20000) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            ended = waitpid(pid, nullptr, WNOHANG) == pid;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!shown) {
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            state.SkipWithError(ended ? "the program ended before it showed its window"
                                      : "the window was not shown within 20 s");
            break;
        }
        rss = ResidentKiB(QString::number(pid));
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    state.counters["rss_MiB"] = rss / 1024.0;
}

QString binDir() {
    return QStringLiteral(QUORREL_BIN_DIR);
}

void BM_StartQuorrel(benchmark::State& state) {
    startUntilShown(state, binDir() + QStringLiteral("/quorrel"),
                    windows::frmMain::Caption().toUtf8());
}

void BM_StartBareQtWindow(benchmark::State& state) {
    startUntilShown(state, QStringLiteral(QUORREL_BARE_WINDOW), "Bare Qt window");
}

} // namespace

BENCHMARK(BM_StartQuorrel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartBareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
