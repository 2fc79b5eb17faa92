#pragma once

#include <QString>
#include <optional>

namespace platform {

// Whether the program runs on an X display (not headless, as the GPU test
// may over SSH).
bool HasDisplay();

// The PCI address of the device that drives the screen, as the X server
// tells it: the DRM device it hands its clients through DRI3. None where the
// server does not say (no DRI3: Xvfb, a server without a DRM device).
std::optional<QString> ScreenDrmDevice();

} // namespace platform
