#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

namespace sensors {

// The NVIDIA Management Library, loaded when first asked for, the one way to
// read an NVIDIA card's sensors (its driver has no hwmon). A machine without
// it has no NVML and says nothing: that is no fault.
class Nvml {
public:
    // The library as the driver installs it; tests give a stub of their own.
    static constexpr char kLibrary[] = "libnvidia-ml.so.1";

    // The loaded library, or null when it cannot be loaded or initialised.
    static std::shared_ptr<Nvml> Load();
    ~Nvml();
    Nvml(const Nvml&) = delete;
    Nvml& operator=(const Nvml&) = delete;

    struct Card {
        QString name;
        std::uint64_t memoryBytes = 0;
        QString driverVersion;
    };
    // The card at a PCI address ("0000:03:00.0"), if NVML knows it.
    std::optional<Card> Describe(const QString& pci) const;

    struct Reading {
        std::optional<double> temperature; // °C
        std::optional<double> coreClock;   // MHz
        std::optional<double> memoryClock; // MHz
        std::optional<double> power;       // W
        std::optional<double> fan;         // %
        std::optional<std::uint64_t> throttleReasons;
    };
    Reading Read(const QString& pci) const;

    // The reasons that mean the clock fell below what the card was set to
    // run at: power or heat, the software's limit or the hardware's. An idle
    // card, application clock settings, sync boost and the display clock are
    // not a throttle.
    static std::uint64_t Throttling(std::uint64_t reasons);
    // "power cap, thermal (hardware)"
    static QStringList ThrottleNames(std::uint64_t reasons);

    struct Api;

private:
    Nvml() = default;
    void* handleOf(const QString& pci) const;
    std::unique_ptr<Api> api_;
};

namespace testing {
// The library the program's runs load in place of kLibrary; an empty path
// brings back the real one.
void SetNvmlLibrary(const QString& path);
} // namespace testing

} // namespace sensors
