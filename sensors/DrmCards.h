#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace sensors {

// A PCI address as the kernel writes it, "0000:03:00.0", from either that
// form or the short one, "03:00.0"; empty when the text is no PCI address.
QString NormalPciAddress(const QString& text);

// One DRM card as the kernel's sysfs describes it.
struct DrmCard {
    QString card;                // "card0"
    QString pci;                 // "0000:03:00.0"; empty for a device not on PCI
    QString driver;              // "amdgpu", "i915", "nvidia", ...
    QString pciId;               // "1002:73BF"
    bool bootVga = false;        // the firmware's console was on it
    bool connected = false;      // a connector of it has a screen plugged in
    std::uint64_t vramBytes = 0; // where the driver says (amdgpu)
    bool hwmon = false;          // it has a hwmon folder
};

// The DRM cards under a root laid out like /sys/class/drm, in natural order
// (card2 before card10). Connectors (card0-DP-1) are not cards.
std::vector<DrmCard> DrmCards(const QString& root);

} // namespace sensors
