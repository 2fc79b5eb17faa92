#pragma once

#include "cli/CommandLine.h"

namespace cli {

// Runs the VRAM test from its module; returns the exit status.
int RunVramTest(const Options& options);

} // namespace cli
