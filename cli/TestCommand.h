#pragma once

#include "cli/CommandLine.h"

#include <QJsonObject>
#include <functional>
#include <vector>

namespace run {
class RunObserver;
class RunRecord;
} // namespace run

namespace cli {

// What other instruments bring to a command-line run: observers of the run
// and extra sections for its report.
struct TestExtras {
    std::vector<run::RunObserver*> observers;
    std::function<QJsonObject(const run::RunRecord&)> reportSections;
};

// Runs the test on the display without the main window: the console's lines
// on standard output, progress on standard error when it is a terminal, the
// report and the maps as asked. Returns the exit status.
int RunTest(const Options& options, const TestExtras& extras = {});

} // namespace cli
