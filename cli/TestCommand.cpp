#include "cli/TestCommand.h"

#include "cli/CardCommand.h"
#include "cli/Outputs.h"

#include "display/DisplayInstrument.h"
#include "display/TestHost.h"
#include "display/frmTest.h"
#include "engine/ConsoleObject.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Error.h"
#include "platform/Terminal.h"
#include "report/Maps.h"
#include "report/OutputFile.h"
#include "report/Report.h"
#include "run/FileName.h"
#include "run/RunPlan.h"
#include "run/Runner.h"

#include <QImageReader>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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
        platform::terminal::ConsoleText(shown);
    }
    void setSelStart(int) override {}
};

} // namespace

run::RunSettings SettingsFor(const Options& options, const QString& instrument) {
    run::RunSettings settings;
    settings.instrument = instrument;
    settings.reportPath = options.report;
    // Standard output carries the report, so the console's lines go aside.
    if (options.report == QLatin1String("-"))
        platform::terminal::SendConsoleToStderr();
    settings.arguments = options.arguments;
    settings.keep = options.keep;
    settings.label = options.label;
    return settings;
}

namespace {

// A folder whose name is not UTF-8 text cannot be named to the toolkit; it
// is reached through a descriptor opened with its very bytes, which lives as
// long as the program.
QString reachableFolder(const QString& folder) {
    if (run::QtCanOpen(folder))
        return folder;
    const int fd = ::open(run::EncodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return folder;
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// The *.bmp files whose names are not UTF-8 text, which the toolkit cannot
// open: each is said, never passed over in silence.
QStringList unreachableBitmaps(const QString& folder) {
    QStringList names;
    DIR* dir = ::opendir(run::EncodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = run::DecodeName(QByteArray(entry->d_name));
        if (!run::QtCanOpen(name) && !name.startsWith(QLatin1Char('.')) &&
            name.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive))
            names << name;
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// The most a PNG of the picture's size can take: no compression at all.
qint64 pngBound(const QSize& size) {
    return 4 * qint64(size.width()) * size.height() + size.height() + 4096;
}

} // namespace

int RunTest(const Options& options) {
    // The program's own bitmaps and the user's, or only those of --bitmaps;
    // the program's folder as the toolkit names it unless its name is not
    // text.
    QStringList given = options.bitmaps.isEmpty() ? platform::BitmapFolders()
                                                  : QStringList{options.bitmaps};
    if (options.bitmaps.isEmpty() && !run::QtCanOpen(ProgramFolder()) &&
        given.constFirst() == platform::AppPath())
        given.first() = ProgramFolder();
    QStringList folders;
    for (const QString& g : given)
        folders << reachableFolder(g);
    const QString& folder = folders.constFirst();
    engine::clsCorvane corvane(folder);
    windows::EngineHost host(corvane);
    windows::frmTest test(host);

    run::RunPlan plan;
    plan.passes = options.passes;
    plan.minutes = options.minutes;
    plan.stopOnArtifact = options.stopOnArtifact;
    plan.passSummaries = options.minutes || options.passes > 1;
    plan.namesSoftwareScreen = false;
    windows::DisplayInstrument display(test, plan);
    // The bitmaps are looked for before anything starts; a folder without
    // any is a run that cannot start, and its report says so.
    display.prepare = [&]() -> std::optional<QString> {
        const QString shown = run::ShowName(given.constFirst());
        if (const std::optional<QString> problem = platform::FolderProblem(folder))
            return QStringLiteral("cannot list the folder %1: %2").arg(shown, *problem);
        QStringList bitmaps;
        QStringList notes;
        try {
            bitmaps = platform::ListBitmaps(folders, &notes);
        } catch (const platform::Error& e) {
            return QStringLiteral("cannot list the folder %1: %2").arg(shown, e.Description());
        }
        for (const QString& note : notes)
            platform::Warn(note);
        for (const QString& f : folders)
            for (const QString& name : unreachableBitmaps(f))
                platform::Warn(QStringLiteral("the bitmap %1 is not tested: its name is not UTF-8 "
                                              "text, which the toolkit cannot open. Rename it to "
                                              "test it.")
                                   .arg(run::ShowName(name)));
        if (bitmaps.isEmpty()) {
            QStringList looked;
            for (const QString& g : given)
                looked << run::ShowName(g);
            return QStringLiteral("no test bitmap (*.bmp) in %1")
                .arg(looked.join(QStringLiteral(" or in ")));
        }
        // A file that cannot be a test bitmap here is passed over, with its
        // reason, and the others are tested: one stray file does not cost a
        // whole run.
        QStringList usable;
        for (const QString& bitmap : bitmaps) {
            if (const std::optional<QString> problem = platform::BitmapProblem(bitmap))
                platform::Warn(QStringLiteral("%1 is not tested: %2").arg(bitmap, *problem));
            else
                usable << bitmap;
        }
        if (usable.isEmpty())
            return QStringLiteral("none of the %1 files named *.bmp can be tested")
                .arg(bitmaps.size());
        // The maps' size is known now: the disk must hold them at the end.
        if (!options.map.isEmpty()) {
            qint64 bytes = 0;
            for (const QString& bitmap : usable) {
                const QSize size = QImageReader(bitmap).size();
                const int scale = report::OverlayScale(size.width(), size.height());
                bytes += pngBound(size) + pngBound(size * scale);
            }
            const std::optional<qint64> free = report::FreeBytes(options.map);
            if (free && *free < bytes)
                return QStringLiteral("not enough space in %1 for the maps: %2 KiB free, up to %3 "
                                      "KiB needed")
                    .arg(run::ShowName(options.map))
                    .arg(*free / 1024)
                    .arg((bytes + 1023) / 1024);
        }
        // A screen that only the CPU draws tests no card's display: a clean
        // run there would certify nothing the user owns. (Asked here only
        // when it decides: the answer can take a second, and the screen
        // saver is not yet kept away.)
        if (!options.allowSoftware) {
            run::DisplayInfo screen = run::DescribeDisplay(false);
            run::DescribeRenderer(screen);
            if (screen.software) {
                // The report of the refused run names what it refused.
                if (!display.device)
                    display.device =
                        run::DeviceInfo{screen.renderer, QStringLiteral("cpu"), true};
                return QStringLiteral("The X screen %1 is drawn by %2, a software renderer: no "
                                      "graphics card's display would be tested. Add "
                                      "--allow-software to run on it anyway.")
                    .arg(screen.name, screen.renderer);
            }
        }
        // The engine's console speaks once there is a run to speak of.
        corvane.SetConsoleObject(std::make_shared<StreamConsole>());
        for (const QString& bitmap : usable)
            corvane.AddBitmap(bitmap);
        return std::nullopt;
    };

    run::RunSettings settings = SettingsFor(options, QStringLiteral("display"));
    // The card the display test watches: the one asked for, else the one
    // that drives the screen, else the default one.
    const CardChoice choice = ChooseCard(options, settings);
    if (choice.exit)
        return *choice.exit;
    std::optional<devices::Card> watched = choice.card;
    if (!options.device)
        if (const std::optional<devices::Card> screen = ScreenCard(choice.cards))
            watched = screen;
    if (watched)
        settings.card = watched->pci;
    display.device = ScreenDevice(choice.cards);
    if (!options.map.isEmpty()) {
        settings.folders << options.map;
        settings.finish = [&]() -> std::optional<QString> {
            QString error;
            if (!report::WriteMaps(options.map, test.LastRun(), folders, &error))
                return error;
            return std::nullopt;
        };
    }
    run::Runner runner(display, settings);
    return run::ExitStatus(runner.Run());
}

} // namespace cli
