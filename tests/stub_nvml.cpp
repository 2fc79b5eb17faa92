// A stand-in for NVIDIA's management library, with the few entry points the
// program calls: one card at 0000:03:00.0 whose readings are fixed, and
// whose clock is held down for heat once the file named by
// STUB_NVML_THROTTLE exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {
int card;
constexpr int kSuccess = 0, kNotFound = 6, kUninitialized = 1;
bool initialised = false;
struct Memory {
    unsigned long long total, free, used;
};
bool isCard(void* device) {
    return device == &card;
}
} // namespace

extern "C" {
int nvmlInit_v2() {
    initialised = true;
    return kSuccess;
}
int nvmlShutdown() {
    initialised = false;
    return kSuccess;
}
int nvmlDeviceGetHandleByPciBusId_v2(const char* pci, void** device) {
    if (!initialised)
        return kUninitialized;
    if (std::strcmp(pci, "0000:03:00.0") != 0)
        return kNotFound;
    *device = &card;
    return kSuccess;
}
int nvmlDeviceGetName(void* device, char* name, unsigned length) {
    if (!isCard(device))
        return kNotFound;
    std::snprintf(name, length, "%s", "Stub GeForce 9000");
    return kSuccess;
}
int nvmlDeviceGetMemoryInfo(void* device, Memory* memory) {
    if (!isCard(device))
        return kNotFound;
    *memory = {8ull << 30, 7ull << 30, 1ull << 30};
    return kSuccess;
}
int nvmlSystemGetDriverVersion(char* version, unsigned length) {
    std::snprintf(version, length, "%s", "999.01");
    return kSuccess;
}
int nvmlDeviceGetTemperature(void* device, int, unsigned* value) {
    if (!isCard(device))
        return kNotFound;
    *value = 71;
    return kSuccess;
}
int nvmlDeviceGetClockInfo(void* device, int type, unsigned* value) {
    if (!isCard(device))
        return kNotFound;
    *value = type == 0 ? 1905 : 9501;
    return kSuccess;
}
int nvmlDeviceGetPowerUsage(void* device, unsigned* value) {
    if (!isCard(device))
        return kNotFound;
    *value = 250500; // milliwatts
    return kSuccess;
}
int nvmlDeviceGetFanSpeed(void* device, unsigned* value) {
    if (!isCard(device))
        return kNotFound;
    *value = 64;
    return kSuccess;
}
int nvmlDeviceGetCurrentClocksThrottleReasons(void* device, unsigned long long* reasons) {
    if (!isCard(device))
        return kNotFound;
    // The GPU idles (no throttle) until the test says the card is hot.
    const char* flag = std::getenv("STUB_NVML_THROTTLE");
    struct stat st;
    *reasons = flag && stat(flag, &st) == 0 ? 0x40 | 0x1 : 0x1;
    return kSuccess;
}
}
