#pragma once

#include "cli/CommandLine.h"
#include "run/Runner.h"

namespace cli {

// The runner's settings for a run from the command line: the report as
// asked, the options as given, lines on standard output, progress on
// standard error when it is a terminal.
run::RunSettings SettingsFor(const Options& options, const QString& instrument);

// Runs the test on the display without the main window: the console's lines
// on standard output, progress on standard error when it is a terminal, the
// report and the maps as asked. Returns the exit status.
int RunTest(const Options& options);

} // namespace cli
