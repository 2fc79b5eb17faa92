/*
 * Settles where a run may write before the run begins. ClaimOutputs gathers the input files,
 * checks the report and map paths against them, and only then writes the "stopped" report, because
 * that write replaces the file being checked. ReportUsageError leaves the same kind of report when
 * parsing failed, working from the raw words since no usable Options exist then. Messages go to
 * standard error.
 */
#include "cli/Outputs.h"

#include "cli/TestCommand.h"
#include "platform/Controls.h"
#include "platform/Error.h"
#include "platform/ProgramFile.h"
#include "report/Maps.h"
#include "report/OutputFile.h"
#include "run/FileName.h"
#include "run/Runner.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace cli {

namespace {

// As a report path, a single dash means standard output, so there is no file to check or replace.
const QString kDash = QStringLiteral("-");

void say(const QString& line) {
    std::fprintf(stderr, "quorrel: %s\n", line.toLocal8Bit().constData());
}

// These names match the ones the run functions pass to SettingsFor, so a "stopped" report names
// the same instrument as the finished one would. A new test mode needs a case here, or it is
// reported as "display".
QString instrumentOf(const Options& options) {
    switch (options.mode) {
    case Options::Mode::GpuTest:
        return QStringLiteral("gpu");
    case Options::Mode::VramTest:
        return QStringLiteral("vram");
    case Options::Mode::SelfTest:
        return QStringLiteral("self-test");
    default:
        return QStringLiteral("display");
    }
}

// The test for a trailing slash keeps the root folder right: "/" and "a.bmp" give "/a.bmp", not
// "//a.bmp".
QString join(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

QString ProgramFolder() {
    const QByteArray path = platform::ProgramFile();
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QStringLiteral(".");
    // The root needs its own case: for "/quorrel" the slash is at 0 and left(0) would be empty,
    // while "/opt/q/quorrel" gives "/opt/q".
    return run::DecodeName(slash == 0 ? QByteArrayLiteral("/") : path.left(slash));
}

QStringList InputFiles(const Options& options) {
    // The program itself is read as it runs.
    QStringList files;
    if (const QByteArray exe = platform::ProgramFile(); !exe.isEmpty())
        files << run::DecodeName(exe);
    // Only the display test reads bitmaps; for the other modes the program is the whole list.
    if (options.mode != Options::Mode::Test)
        return files;
    const QString folder = options.bitmaps.isEmpty() ? ProgramFolder() : options.bitmaps;
    try {
        for (const QString& name : platform::ListFiles(folder, QStringLiteral("*.bmp")))
            files << join(folder, name);
    } catch (const platform::Error&) {
        // A folder that cannot be read is said by the run itself.
    }
    return files;
}

// An empty result means the run may go on; a value is the exit status to end with. Modes that run
// no test return at once and leave the files alone.
std::optional<int> ClaimOutputs(const Options& options) {
    if (options.mode != Options::Mode::Test && options.mode != Options::Mode::GpuTest &&
        options.mode != Options::Mode::VramTest && options.mode != Options::Mode::SelfTest)
        return std::nullopt;
    const QStringList inputs = InputFiles(options);
    const auto refuse = [&](const QString& line) {
        say(line);
        return std::optional<int>(run::ExitStatus(run::Outcome::NoConclusion));
    };
    if (!options.report.isEmpty() && options.report != kDash)
        if (const std::optional<QString> refusal =
                report::OutputRefusal(options.report, QStringLiteral("report"), inputs))
            return refuse(*refusal);
    if (!options.map.isEmpty()) {
        const QFileInfo folder(options.map);
        // A map folder that does not exist yet passes, and the name checks below are skipped
        // because it holds nothing to overwrite.
        if (folder.exists() && !folder.isDir())
            return refuse(QStringLiteral("the map folder %1 is not a folder.")
                              .arg(run::ShowName(options.map)));
        if (folder.isDir())
            for (const QString& input : inputs) {
                // Each input stands for two possible maps: "a.bmp" gives "a.bmp.png" and the
                // overlay's name, and both are checked.
                const QString name = QFileInfo(input).fileName();
                for (const QString& map : {join(options.map, name + QStringLiteral(".png")),
                                           join(options.map, report::OverlayFileName(name))})
                    if (const std::optional<QString> refusal =
                            report::OutputRefusal(map, QStringLiteral("map"), inputs))
                        return refuse(*refusal);
            }
    }
    // However the run ends from here (a display that goes away while the
    // toolkit starts, a signal, a crash), no old verdict stands for it.
    run::RunSettings settings = SettingsFor(options, instrumentOf(options));
    QString error;
    if (!run::Runner::WriteStopped(
            settings, QStringLiteral("the program ended before the run started"), &error)) {
        // If the old report cannot be replaced it is removed where possible, so it is not taken
        // for this run's; the run is refused either way.
        if (report::RemoveOwnReport(options.report))
            error += QStringLiteral(" (the old report there was removed)");
        return refuse(error);
    }
    return std::nullopt;
}

void ReportUsageError(const QStringList& arguments, const QString& error) {
    // The options were not understood, so only the report's own option is
    // looked for, in each form the parser takes.
    QString path;
    // Starts at 1 to skip the program's name. A later report option overrides an earlier one, and
    // "--report=x.txt" gives "x.txt" because mid skips the 8 characters of the name and the equals
    // sign.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        for (const QString& name : {QStringLiteral("--report"), QStringLiteral("-report")}) {
            if (a == name && i + 1 < arguments.size())
                path = arguments.at(i + 1);
            else if (a.startsWith(name + QLatin1Char('=')))
                path = a.mid(name.size() + 1);
        }
    }
    // Only a report this program wrote is replaced: a mistyped option must
    // never overwrite another file.
    if (path.isEmpty() || path == kDash || !report::IsOwnReport(path))
        return;
    run::RunSettings settings;
    // The mode was never parsed, so it is read from the raw words; with several test options
    // present, the first one in this chain wins.
    settings.instrument = arguments.contains(QStringLiteral("--gpu"))    ? QStringLiteral("gpu")
                          : arguments.contains(QStringLiteral("--vram")) ? QStringLiteral("vram")
                          : arguments.contains(QStringLiteral("--self-test"))
                              ? QStringLiteral("self-test")
                              : QStringLiteral("display");
    settings.reportPath = path;
    // Drops the program's name, as Options::arguments does.
    settings.arguments = arguments.mid(1);
    QString written;
    if (!run::Runner::WriteStopped(settings, QStringLiteral("bad option: %1").arg(error), &written))
        say(written);
}

} // namespace cli
