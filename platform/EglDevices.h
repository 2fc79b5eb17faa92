#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace platform {

// One device of EGL's device enumeration: a card behind a DRM node, or
// Mesa's software device.
struct EglDevice {
    int index = 0;   // in EGL's enumeration
    QString drmNode; // "/dev/dri/card0"; empty when EGL does not say
    bool software = false;
    // From an OpenGL context made on it only to ask; empty when none could
    // be made.
    QString renderer, version;
};

struct EglDeviceList {
    std::vector<EglDevice> devices;
    QString error; // EGL cannot enumerate its devices at all
};

// The devices EGL can draw on, with no display server: EGL_EXT_device_enumeration
// with EGL_EXT_device_drm or EGL_MESA_device_software, and
// EGL_EXT_platform_device for a context on each.
EglDeviceList EglDevices();

// The device drawn on when none is asked for: the first that is not
// software, else the software one; only one an OpenGL context could be made
// on.
std::optional<int> DefaultEglDevice(const EglDeviceList& list);

} // namespace platform
