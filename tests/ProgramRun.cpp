/*
 * Runs a program as a child process and gathers its exit status, output and JSON report;
 * RunProgram sets up the environment and starts it, then leaves the waiting to FinishProgram.
 */
#include "tests/ProgramRun.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace testsupport {

ProgramRun FinishProgram(QProcess& program, const QString& reportPath, int timeoutMs) {
    ProgramRun run;
    // On a timeout the defaults go back: status -1, no output and an empty report.
    if (!program.waitForFinished(timeoutMs))
        return run;
    run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(program.readAllStandardError());
    QFile file(reportPath);
    if (!reportPath.isEmpty() && file.open(QIODevice::ReadOnly))
        run.report = QJsonDocument::fromJson(file.readAll()).object();
    return run;
}

ProgramRun RunProgram(const QString& path, const QStringList& arguments, const QString& reportPath,
                      const QStringList& environment) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        // Only the first equals sign splits: A=b=c sets A to b=c, and A= sets it to an empty
        // value.
        if (entry.contains(QLatin1Char('=')))
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        else
            env.remove(entry);
    }
    program.setProcessEnvironment(env);
    program.start(path, arguments);
    return FinishProgram(program, reportPath);
}

} // namespace testsupport
