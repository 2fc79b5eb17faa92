#pragma once

#include "cli/CommandLine.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

// The folder that holds the program, from the kernel's own link to it, with
// its name kept as bytes (run::DecodeName); no application object needed.
QString ProgramFolder();

// The files a run reads (the program, the display run's bitmaps): no output
// may be one.
QStringList InputFiles(const Options& options);

// Before anything else can fail: refuses outputs that are not regular files
// or that are the run's own inputs, and replaces an old report at --report
// by one saying "stopped", so that it never stands for this run, however it
// ends. Gives the exit status when the run must not go on.
std::optional<int> ClaimOutputs(const Options& options);

// A bad option: an old report of this program at --report's path says so,
// with the reason, instead of standing for a run that never started.
void ReportUsageError(const QStringList& arguments, const QString& error);

} // namespace cli
