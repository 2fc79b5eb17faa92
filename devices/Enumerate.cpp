/*
 * Asks EGL, Vulkan and the kernel's DRM cards what they see, then leaves the merging to Join. A
 * failed EGL or Vulkan query only adds a line to the problems, so the devices the other sources
 * report still come back. NVML comes last, because loading it depends on the PCI addresses in the
 * DRM and Vulkan lists.
 */
#include "devices/Enumerate.h"

#include "platform/Application.h"
#include "platform/Error.h"
#include "sensors/GpuSensors.h"
#include "sensors/Nvml.h"

namespace devices {

Machine Enumerate() {
    Machine machine;
    Sources sources;
    const platform::EglDeviceList egl = platform::EglDevices();
    sources.egl = egl.devices;
    if (!egl.error.isEmpty())
        machine.problems << QStringLiteral("OpenGL: %1").arg(egl.error);
    vram::DeviceList vulkan;
    try {
        // The module fills the list through the pointer; a platform::Error thrown here becomes the
        // list's error text and is reported below like any other.
        reinterpret_cast<vram::ListDevicesFn>(platform::ModuleFunction(
            QLatin1String(vram::kVramModule), vram::kListDevices))(&vulkan);
    } catch (const platform::Error& e) {
        vulkan.error =
            QStringLiteral("the VRAM test's module could not be loaded: %1").arg(e.Description());
    }
    sources.vulkan = vulkan.devices;
    if (!vulkan.error.isEmpty())
        machine.problems << QStringLiteral("Vulkan: %1").arg(vulkan.error);
    sources.drm = sensors::DrmCards(sensors::DrmRoot());
    // NVML is asked only of a machine with a card on the PCI bus.
    std::shared_ptr<sensors::Nvml> nvml;
    const auto anyPci = [&] {
        for (const auto& d : sources.drm)
            if (!d.pci.isEmpty())
                return true;
        for (const auto& v : sources.vulkan)
            if (!v.pciBus.isEmpty())
                return true;
        return false;
    };
    if (anyPci())
        nvml = sensors::Nvml::Load();
    // Without NVML both callbacks stay empty. They hold nvml by reference, so they work only until
    // this function returns; the cards carry neither of them.
    if (nvml) {
        sources.nvmlName = [&](const QString& pci) -> std::optional<QString> {
            if (const auto card = nvml->Describe(pci))
                return card->name;
            return std::nullopt;
        };
        sources.nvmlMemory = [&](const QString& pci) -> std::uint64_t {
            const auto card = nvml->Describe(pci);
            return card ? card->memoryBytes : 0;
        };
    }
    machine.cards = Join(sources);
    return machine;
}

} // namespace devices
