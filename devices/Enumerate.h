#pragma once

#include "devices/Cards.h"

namespace devices {

// The machine's graphics devices, asked of EGL, Vulkan (through the VRAM
// test's module), the kernel's DRM cards and NVML. Needs no display.
struct Machine {
    std::vector<Card> cards;
    // What could not be asked, for instance "Vulkan: ..."; the list holds
    // what the others said.
    QStringList problems;
};
Machine Enumerate();

} // namespace devices
