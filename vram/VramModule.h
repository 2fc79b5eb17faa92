#pragma once

#include "run/Instrument.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace vram {

// What a VRAM run is asked to do.
struct VramSettings {
    std::optional<double> seconds;      // how long; a minute when not given
    std::optional<std::uint64_t> bytes; // exactly this much memory (--size)
    std::optional<int> device;          // the device's index in the list
    bool allowSoftware = false;
    // The card as the machine's device list names it, for the report.
    std::optional<run::DeviceInfo> card;
};

// One Vulkan device, as --list-devices shows it.
struct DeviceEntry {
    int index = 0;
    QString name;
    QString type; // "discrete", "integrated", "virtual", "CPU", "other"
    std::uint64_t deviceLocalBytes = 0;
    QString pciBus; // empty when the driver does not say
    bool isDefault = false;
    QString driver, driverVersion; // "radv", "Mesa 22.3.6"; empty when it does not say
};

struct DeviceList {
    std::vector<DeviceEntry> devices;
    QString error; // Vulkan could not be used at all
};

// What the self-test's faulty VRAM run found of the words it overwrote.
struct SelfTestOutcome {
    int found = 0;
    int unexpected = 0;
    QString device;
    QString error;
};

// The VRAM test ships as a module beside the executable, loaded only when a
// VRAM test or a device list is asked for, so that starting the program does
// not load the Vulkan loader or a driver.
inline constexpr char kVramModule[] = "quorrel_vram";
inline constexpr char kListDevices[] = "quorrel_vram_list_devices";
inline constexpr char kMakeVramTest[] = "quorrel_vram_make_test";
inline constexpr char kSelfTest[] = "quorrel_vram_self_test";
using ListDevicesFn = void (*)(DeviceList* out);
// The caller owns the instrument.
using MakeVramTestFn = run::Instrument* (*)(const VramSettings* settings);
// stop is the program's stop source, asked at every stop check of the run
// (the module has no copy of its own that a signal would reach); null for
// none.
using SelfTestFn = void (*)(int injected, bool (*stop)(), SelfTestOutcome* out);

// The device list as --list-devices prints it.
QString DeviceTable(const DeviceList& list);

} // namespace vram
