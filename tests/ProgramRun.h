#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// What a run of the program left: its exit status (-1 when it crashed or did
// not end in time), its output and the report it wrote, if asked for one.
struct ProgramRun {
    int status = -1;
    QString out, err;
    QJsonObject report;
};

// Waits for a started program to end and gathers what it left.
ProgramRun FinishProgram(QProcess& program, const QString& reportPath = {},
                         int timeoutMs = 180000);

// Runs a program to its end. `environment` holds NAME=value to set and NAME
// alone to take away from this process's environment.
ProgramRun RunProgram(const QString& program, const QStringList& arguments,
                      const QString& reportPath = {}, const QStringList& environment = {});

} // namespace testsupport
