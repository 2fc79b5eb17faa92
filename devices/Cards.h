#pragma once

#include "platform/EglDevices.h"
#include "run/Instrument.h"
#include "sensors/DrmCards.h"
#include "vram/VramModule.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace devices {

// One graphics device of the machine, whichever interfaces reach it: EGL
// (the GPU test's OpenGL), Vulkan (the VRAM test) and its sensors, joined by
// its PCI address.
struct Card {
    int index = 0;
    QString name;
    QString pci;    // "0000:03:00.0"; empty for a device on no PCI bus
    QString driver; // "amdgpu", "radv", "llvmpipe"
    QString driverVersion;
    std::uint64_t memoryBytes = 0;
    QString type = QStringLiteral("unknown"); // "discrete", "integrated", "virtual", "cpu"
    bool software = false;
    bool drivesScreen = false;
    std::optional<int> egl;    // its place in EGL's device list
    std::optional<int> vulkan; // its place in Vulkan's
    QString drmCard;           // "card0"
    QString sensors;           // "hwmon", "NVML", or empty for none

    // "GPU test (OpenGL)", "VRAM test (Vulkan)", "sensors (hwmon)": which
    // instruments can use it.
    QStringList Instruments() const;
    // As the reports name it.
    run::DeviceInfo Info() const;
};

// What each interface says of the machine.
struct Sources {
    std::vector<platform::EglDevice> egl;
    std::vector<vram::DeviceEntry> vulkan;
    std::vector<sensors::DrmCard> drm;
    // What NVML says of the card at a PCI address; none when NVML is absent.
    std::function<std::optional<QString>(const QString& pci)> nvmlName = {};
    std::function<std::uint64_t(const QString& pci)> nvmlMemory = {};
};

// One entry per device: the cards by PCI address first, then the software
// devices (an EGL and a Vulkan one of the same name are one device, the CPU).
std::vector<Card> Join(const Sources& sources);

// The card a run takes when none is asked for: the first discrete card, then
// the first integrated one, then any card, then a software device.
std::optional<int> DefaultCard(const std::vector<Card>& cards);

struct Choice {
    std::optional<Card> card;
    QString error; // why none: unknown or ambiguous
};
// The card `asked` names: its index, its PCI address (0000:03:00.0 or
// 03:00.0) or a fragment of its name that no other card's name holds. Empty:
// the default.
Choice Choose(const std::vector<Card>& cards, const QString& asked);

// The list as --list-devices prints it.
QString Table(const std::vector<Card>& cards);

} // namespace devices
