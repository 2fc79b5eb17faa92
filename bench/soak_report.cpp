// A long `quorrel --test` run: its resident memory and the size of its
// report on disk after 1 and after 10 minutes (QUORREL_SOAK_MINUTES sets the
// length; the marks are at a tenth of it and at its end). A run's cost must
// not grow with its number of passes: the report stays within a few KiB per
// minute of buckets and a few MiB for a week.
// Prints the figures; exits non-zero when the run fails or the report is
// not what it should be.
#include "bench/Resident.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double minutes = qEnvironmentVariableIsSet("QUORREL_SOAK_MINUTES")
                               ? qEnvironmentVariable("QUORREL_SOAK_MINUTES").toDouble()
                               : 10.0;
    if (minutes <= 0) {
        std::fprintf(stderr, "QUORREL_SOAK_MINUTES must be above 0; figures would mean nothing\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString report = dir.filePath("soak.json");
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    // The run is kept, as a user's is, but not in the user's history.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUORREL_EXECUTABLE),
                  {"--test", "--allow-software", "--minutes", QString::number(minutes), "--report",
                   report});
    if (!program.waitForStarted()) {
        std::fprintf(stderr, "quorrel did not start; figures would mean nothing\n");
        return 2;
    }
    const QString pid = QString::number(program.processId());
    QElapsedTimer clock;
    clock.start();
    struct Mark {
        double seconds;
        long residentKiB = -1;
        qint64 reportBytes = -1;
    };
    Mark marks[] = {{minutes * 6}, {minutes * 60 - 2}};
    for (Mark& mark : marks) {
        while (clock.elapsed() < mark.seconds * 1000 && program.state() == QProcess::Running)
            program.waitForFinished(200);
        mark.residentKiB = ResidentKiB(pid);
        mark.reportBytes = QFileInfo(report).size();
    }
    program.waitForFinished(int(minutes * 60 * 1000) + 120000);
    QFile file(report);
    const QJsonObject json = file.open(QIODevice::ReadOnly)
                                 ? QJsonDocument::fromJson(file.readAll()).object()
                                 : QJsonObject();
    const qint64 finalBytes = QFileInfo(report).size();
    for (const Mark& mark : marks)
        std::printf("after %.1f min: resident %.1f MiB, report %.1f KiB\n", mark.seconds / 60,
                    mark.residentKiB / 1024.0, mark.reportBytes / 1024.0);
    std::printf("final report: %.1f KiB, %d passes, %d listed, verdict %s\n", finalBytes / 1024.0,
                json["passes_done"].toInt(), int(json["passes"].toArray().size()),
                qPrintable(json["verdict"].toString()));
    const bool ok = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0 &&
                    json["verdict"] == "clean" && marks[0].residentKiB > 0 &&
                    marks[1].residentKiB > 0 && finalBytes < 4 * 1024 * 1024;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
