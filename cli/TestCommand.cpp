#include "cli/TestCommand.h"

#include "cli/Outputs.h"

#include "engine/ConsoleObject.h"
#include "engine/clsCorvane.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "report/Maps.h"
#include "report/OutputFile.h"
#include "report/Report.h"
#include "run/FileName.h"
#include "run/RunPlan.h"
#include "windows/test/DisplayInstrument.h"
#include "windows/test/TestHost.h"
#include "windows/test/frmTest.h"

#include <QDir>
#include <QFileInfo>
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
    // The program's own folder, as the toolkit names it unless its name is
    // not text.
    const QString given = !options.bitmaps.isEmpty()        ? options.bitmaps
                          : run::QtCanOpen(ProgramFolder()) ? platform::AppPath()
                                                            : ProgramFolder();
    const QString folder = reachableFolder(given);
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
            return QStringLiteral("%1 is not a folder.").arg(run::ShowName(given));
        QStringList names;
        try {
            names = platform::ListFiles(folder, QStringLiteral("*.bmp"));
        } catch (const platform::Error& e) {
            return QStringLiteral("cannot read the folder %1: %2")
                .arg(run::ShowName(given), e.Description());
        }
        for (const QString& name : unreachableBitmaps(folder))
            std::fprintf(stderr,
                         "quorrel: the bitmap %s is not tested: its name is not UTF-8 text, "
                         "which the toolkit cannot open. Rename it to test it.\n",
                         run::ShowName(name).toLocal8Bit().constData());
        if (names.isEmpty())
            return QStringLiteral("no test bitmap (*.bmp) in %1").arg(run::ShowName(given));
        // The maps' size is known now: the disk must hold them at the end.
        if (!options.map.isEmpty()) {
            qint64 bytes = 0;
            for (const QString& name : names) {
                const QSize size = QImageReader(QDir(folder).filePath(name)).size();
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
