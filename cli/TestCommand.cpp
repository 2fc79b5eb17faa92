#include "cli/TestCommand.h"

#include "engine/ConsoleObject.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "report/Maps.h"
#include "report/Report.h"
#include "run/RunPlan.h"
#include "run/Runner.h"
#include "windows/test/DisplayInstrument.h"
#include "windows/test/TestHost.h"
#include "windows/test/frmTest.h"

#include <QFileInfo>
#include <cstdio>

namespace cli {

namespace {

// The console of a run from the command line: each line goes to standard
// output as it is written and is not kept.
class StreamConsole : public engine::ConsoleObject {
public:
    void setLocked(bool) override {}
    QString Text() const override { return {}; }
    void setText(const QString& text) override {
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        std::fputs(shown.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    void setSelStart(int) override {}
};

} // namespace

run::RunSettings SettingsFor(const Options& options, const QString& instrument) {
    run::RunSettings settings;
    settings.instrument = instrument;
    settings.reportPath = options.report;
    settings.arguments = options.arguments;
    return settings;
}

int RunTest(const Options& options) {
    const QString folder = options.bitmaps.isEmpty() ? platform::AppPath() : options.bitmaps;
    engine::clsCorvane corvane(folder);
    windows::EngineHost host(corvane);
    windows::frmTest test(host);

    run::RunPlan plan;
    plan.passes = options.passes;
    plan.minutes = options.minutes;
    plan.stopOnArtifact = options.stopOnArtifact;
    plan.passSummaries = options.minutes || options.passes > 1;
    windows::DisplayInstrument display(test, plan);
    // The bitmaps are looked for before anything starts; a folder without
    // any is a run that cannot start, and its report says so.
    display.prepare = [&]() -> std::optional<QString> {
        if (!QFileInfo(folder).isDir())
            return QStringLiteral("%1 is not a folder.").arg(folder);
        QStringList names;
        try {
            names = platform::ListFiles(folder, QStringLiteral("*.bmp"));
        } catch (const platform::Error& e) {
            return QStringLiteral("cannot read the folder %1: %2").arg(folder, e.Description());
        }
        if (names.isEmpty())
            return QStringLiteral("no test bitmap (*.bmp) in %1").arg(folder);
        // A screen that only the CPU draws tests no card's display: a clean
        // run there would certify nothing the user owns. (Asked here only
        // when it decides: the answer can take a second, and the screen
        // saver is not yet kept away.)
        if (!options.allowSoftware) {
            run::DisplayInfo screen = run::DescribeDisplay(false);
            run::DescribeRenderer(screen);
            if (screen.software)
                return QStringLiteral("The X screen %1 is drawn by %2, a software renderer: no "
                                      "graphics card's display would be tested. Add "
                                      "--allow-software to run on it anyway.")
                    .arg(screen.name, screen.renderer);
        }
        // The engine's console speaks once there is a run to speak of.
        corvane.SetConsoleObject(std::make_shared<StreamConsole>());
        for (const QString& name : names)
            corvane.AddBitmap(corvane.GetPath() + name);
        return std::nullopt;
    };

    run::RunSettings settings = SettingsFor(options, QStringLiteral("display"));
    if (!options.map.isEmpty()) {
        settings.folders << options.map;
        settings.finish = [&]() -> std::optional<QString> {
            QString error;
            if (!report::WriteMaps(options.map, test.LastRun(), folder, &error))
                return error;
            return std::nullopt;
        };
    }
    run::Runner runner(display, settings);
    return run::Runner::ExitStatus(runner.Run());
}

} // namespace cli
