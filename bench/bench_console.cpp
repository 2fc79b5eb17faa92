// The cost of one console line on the main window, after so many lines were
// already written: an endurance run writes one per pass, about 100,000 in an
// hour, so this cost must not grow with the lines before it. Beside it, the
// floor: the same line added straight to a bare Qt text view.
#include "assets/AppIcon.h"
#include "platform/Application.h"
#include "windows/main/frmMain.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

QString passLine(long long pass) {
    return QStringLiteral("Pass %1: 0 artifacts in 3 bitmaps, 0.04 s").arg(pass);
}

void BM_ConsoleLine(benchmark::State& state) {
    QTemporaryDir dir;
    assets::Noise(20).save(dir.filePath("a.bmp"), "BMP");
    platform::testing::SetAppPath(dir.path());
    windows::frmMain main;
    main.Show();
    if (!QTest::qWaitForWindowExposed(main.Widget())) {
        state.SkipWithError("the window was not shown; figures would mean nothing");
        return;
    }
    long long pass = 0;
    for (; pass < state.range(0); ++pass)
        main.Corvane->ConsoleTextAdd(passLine(pass));
    QCoreApplication::processEvents();
    for (auto _ : state)
        main.Corvane->ConsoleTextAdd(passLine(++pass));
    state.counters["lines_kept"] = double(main.txtConsole->Text().count(QStringLiteral("\r\n")));
}

void BM_FloorPlainTextEditLine(benchmark::State& state) {
    QPlainTextEdit edit;
    edit.setMaximumBlockCount(1001);
    edit.resize(457, 177);
    edit.show();
    if (!QTest::qWaitForWindowExposed(&edit)) {
        state.SkipWithError("the window was not shown; figures would mean nothing");
        return;
    }
    long long pass = 0;
    for (; pass < state.range(0); ++pass)
        edit.appendPlainText(passLine(pass));
    QCoreApplication::processEvents();
    for (auto _ : state)
        edit.appendPlainText(passLine(++pass));
}

} // namespace

BENCHMARK(BM_ConsoleLine)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorPlainTextEditLine)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (!platform::PrepareEnvironment())
        return 2;
    platform::Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
