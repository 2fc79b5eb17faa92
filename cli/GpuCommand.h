#pragma once

#include "cli/CommandLine.h"

namespace cli {

// Runs the GPU test alone on a full-screen OpenGL window, with the sensors
// sampled beside it: a summary on standard output, progress on standard
// error when it is a terminal, the report as asked. Returns the exit status.
int RunGpuTest(const Options& options);

// Puts known faults into each instrument and prints what each found; exit
// status 0 only when every instrument found exactly those.
int RunSelfTest(const Options& options);

} // namespace cli
