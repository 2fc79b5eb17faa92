/*
 * Binds a small set of NVML functions at run time with dlopen and dlsym, and reads one card at a
 * time through them. Load fills the table of function pointers and initialises the library; the
 * object owning that table shuts the library down and closes it when its last shared_ptr goes.
 * Describe and Read first turn the PCI address into a device handle, then ask for each value
 * separately, so a value that is missing or refused leaves the others intact. Throttling and
 * ThrottleNames work on plain bits and need no library.
 */
#include "sensors/Nvml.h"

#include <QByteArray>
#include <dlfcn.h>
#include <type_traits>

namespace sensors {

namespace {

// The few declarations of NVML's C interface this program calls, as its
// documentation gives them, so that building needs nothing from NVIDIA.
using Return = int; // nvmlReturn_t: 0 is NVML_SUCCESS
using Device = void*;
constexpr Return kSuccess = 0;
constexpr int kTemperatureGpu = 0;
constexpr int kClockGraphics = 0;
constexpr int kClockMemory = 2;
struct Memory {
    unsigned long long total, free, used;
};

constexpr std::uint64_t kSwPowerCap = 0x4;
constexpr std::uint64_t kHwSlowdown = 0x8;
constexpr std::uint64_t kSwThermal = 0x20;
constexpr std::uint64_t kHwThermal = 0x40;
constexpr std::uint64_t kHwPowerBrake = 0x80;

QString& libraryPath() {
    static QString path;
    return path;
}

} // namespace

// A pointer stays null when the library lacks its symbol, so the optional ones are tested before
// each call. The signatures must match the library's C interface exactly: dlsym returns an untyped
// address and the compiler cannot check them.
struct Nvml::Api {
    void* library = nullptr;
    Return (*init)() = nullptr;
    Return (*shutdown)() = nullptr;
    Return (*byPci)(const char*, Device*) = nullptr;
    Return (*name)(Device, char*, unsigned) = nullptr;
    Return (*memory)(Device, Memory*) = nullptr;
    Return (*driverVersion)(char*, unsigned) = nullptr;
    Return (*temperature)(Device, int, unsigned*) = nullptr;
    Return (*clock)(Device, int, unsigned*) = nullptr;
    Return (*power)(Device, unsigned*) = nullptr;
    Return (*fan)(Device, unsigned*) = nullptr;
    Return (*throttle)(Device, unsigned long long*) = nullptr;
};

void testing::SetNvmlLibrary(const QString& path) {
    libraryPath() = path;
}

std::shared_ptr<Nvml> Nvml::Load() {
    const QByteArray path =
        libraryPath().isEmpty() ? QByteArray(kLibrary) : libraryPath().toLocal8Bit();
    void* library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto api = std::make_unique<Api>();
    api->library = library;
    // The older name is tried only when the newer one is absent. The cast takes its type from the
    // slot, so a signature is written once, in Api.
    const auto find = [&](auto& slot, const char* name, const char* older = nullptr) {
        void* f = dlsym(library, name);
        if (!f && older)
            f = dlsym(library, older);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(f);
    };
    find(api->init, "nvmlInit_v2", "nvmlInit");
    find(api->shutdown, "nvmlShutdown");
    find(api->byPci, "nvmlDeviceGetHandleByPciBusId_v2", "nvmlDeviceGetHandleByPciBusId");
    find(api->name, "nvmlDeviceGetName");
    find(api->memory, "nvmlDeviceGetMemoryInfo");
    find(api->driverVersion, "nvmlSystemGetDriverVersion");
    find(api->temperature, "nvmlDeviceGetTemperature");
    find(api->clock, "nvmlDeviceGetClockInfo");
    find(api->power, "nvmlDeviceGetPowerUsage");
    find(api->fan, "nvmlDeviceGetFanSpeed");
    find(api->throttle, "nvmlDeviceGetCurrentClocksEventReasons",
         "nvmlDeviceGetCurrentClocksThrottleReasons");
    // Without these three it cannot name a card; the readings are each
    // optional, as a card may lack a fan or a power sensor.
    if (!api->init || !api->shutdown || !api->byPci || api->init() != kSuccess) {
        // nvmlShutdown is not called on this path, because init was either never reached or did
        // not succeed.
        dlclose(library);
        return nullptr;
    }
    std::shared_ptr<Nvml> nvml(new Nvml);
    nvml->api_ = std::move(api);
    return nvml;
}

Nvml::~Nvml() {
    if (api_) {
        // Shutdown must come before dlclose, which may unmap the code this pointer leads to.
        api_->shutdown();
        dlclose(api_->library);
    }
}

// Null stands for both an empty address and one the library does not find; callers treat the two
// alike.
void* Nvml::handleOf(const QString& pci) const {
    Device device = nullptr;
    if (pci.isEmpty() || api_->byPci(pci.toLatin1().constData(), &device) != kSuccess)
        return nullptr;
    return device;
}

std::optional<Nvml::Card> Nvml::Describe(const QString& pci) const {
    Device device = handleOf(pci);
    if (!device)
        return std::nullopt;
    Card card;
    // The library is offered 95 of the 96 zeroed bytes, so the last stays zero and ends the text.
    char text[96] = {};
    if (api_->name && api_->name(device, text, sizeof text - 1) == kSuccess)
        card.name = QString::fromUtf8(text);
    Memory memory{};
    if (api_->memory && api_->memory(device, &memory) == kSuccess)
        card.memoryBytes = memory.total;
    char version[96] = {};
    if (api_->driverVersion && api_->driverVersion(version, sizeof version - 1) == kSuccess)
        card.driverVersion = QString::fromUtf8(version);
    return card;
}

Nvml::Reading Nvml::Read(const QString& pci) const {
    Reading r;
    Device device = handleOf(pci);
    if (!device)
        return r;
    // One variable serves several queries, so it is copied only after a success; otherwise a
    // failed query would pass on the previous reading.
    unsigned value = 0;
    if (api_->temperature && api_->temperature(device, kTemperatureGpu, &value) == kSuccess)
        r.temperature = value;
    if (api_->clock && api_->clock(device, kClockGraphics, &value) == kSuccess)
        r.coreClock = value;
    if (api_->clock && api_->clock(device, kClockMemory, &value) == kSuccess)
        r.memoryClock = value;
    if (api_->power && api_->power(device, &value) == kSuccess)
        r.power = value / 1000.0; // milliwatts
    if (api_->fan && api_->fan(device, &value) == kSuccess)
        r.fan = value;
    unsigned long long reasons = 0;
    if (api_->throttle && api_->throttle(device, &reasons) == kSuccess)
        r.throttleReasons = reasons;
    return r;
}

// Bits outside the mask are dropped: 0x41 gives 0x40, and 0x1 gives 0, which counts as running
// free.
std::uint64_t Nvml::Throttling(std::uint64_t reasons) {
    return reasons & (kSwPowerCap | kHwSlowdown | kSwThermal | kHwThermal | kHwPowerBrake);
}

// Names come in the order of this table: 0x44 gives "power cap", then "thermal (hardware)". Bits
// not listed add nothing, so a nonzero value can still give an empty list.
QStringList Nvml::ThrottleNames(std::uint64_t reasons) {
    QStringList names;
    for (const auto& [bit, name] :
         {std::pair{kSwPowerCap, "power cap"}, std::pair{kHwSlowdown, "hardware slowdown"},
          std::pair{kSwThermal, "thermal (software)"}, std::pair{kHwThermal, "thermal (hardware)"},
          std::pair{kHwPowerBrake, "power brake"}})
        if (reasons & bit)
            names << QLatin1String(name);
    return names;
}

} // namespace sensors
