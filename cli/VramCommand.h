#pragma once

#include "cli/CommandLine.h"

namespace cli {

// Prints the Vulkan devices: index, name, type, device-local memory, PCI bus
// and the default one. Exit status 2 when Vulkan cannot be used.
int ListVramDevices();

// Runs the VRAM test from its module; returns the exit status.
int RunVramTest(const Options& options);

} // namespace cli
