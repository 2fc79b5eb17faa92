// The VRAM test's device: the machine's list, the choice of one, its
// memory and the chunks taken from it.
#include "run/RunPlan.h"
#include "vram/VramTest.h"
#include "vram/VulkanState.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vram {

namespace {

QString typeName(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return QStringLiteral("discrete");
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return QStringLiteral("integrated");
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return QStringLiteral("virtual");
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return QStringLiteral("CPU");
    default:
        return QStringLiteral("other");
    }
}

// The first call, with no array, asks for the number of extensions and the second fills an array
// of that size. A device that reports none gives an empty array and so false.
bool hasExtension(VkPhysicalDevice device, const char* name) {
    std::uint32_t n = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> all(n);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &n, all.data());
    return std::any_of(all.begin(), all.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

// The wanted type is the outer loop, so a discrete card wins wherever it stands in the list: for
// an integrated device at 0 and a discrete one at 1 the result is 1. With neither type present the
// first device is taken, and an empty list gives -1.
int defaultDevice(const std::vector<VkPhysicalDevice>& devices) {
    for (VkPhysicalDeviceType wanted :
         {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU})
        for (std::size_t i = 0; i < devices.size(); ++i) {
            VkPhysicalDeviceProperties p;
            vkGetPhysicalDeviceProperties(devices[i], &p);
            if (p.deviceType == wanted)
                return static_cast<int>(i);
        }
    return devices.empty() ? -1 : 0;
}

// The largest device-local heap, and what the driver's budget says is free
// in it.
std::pair<std::uint32_t, MemoryFacts> memoryFacts(VkPhysicalDevice device) {
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 props{};
    props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    const bool hasBudget = hasExtension(device, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    // The budget structure is chained in only where the device offers the extension; otherwise it
    // stays zeroed and is not read below.
    if (hasBudget)
        props.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(device, &props);
    const VkPhysicalDeviceMemoryProperties& m = props.memoryProperties;
    std::uint32_t heap = 0;
    MemoryFacts facts;
    // The comparison is strict, so of two heaps of equal size the first is kept. With no
    // device-local heap at all, heapBytes keeps its initial value.
    for (std::uint32_t h = 0; h < m.memoryHeapCount; ++h)
        if ((m.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) &&
            m.memoryHeaps[h].size > facts.heapBytes) {
            heap = h;
            facts.heapBytes = m.memoryHeaps[h].size;
        }
    // A reported budget of 0 counts as no budget. Usage can exceed the budget, and the subtraction
    // is unsigned, so that case is set to 0 instead of wrapping to a huge number.
    if (hasBudget && budget.heapBudget[heap] > 0)
        facts.budgetFree = budget.heapBudget[heap] > budget.heapUsage[heap]
                               ? budget.heapBudget[heap] - budget.heapUsage[heap]
                               : 0;
    return {heap, facts};
}

} // namespace

// Decides how many bytes to aim for from three sources in turn: the size asked for, the driver's
// budget, or the heap's size less a margin. A size asked for is returned without the rounding that
// the other two get at the end.
std::uint64_t TargetBytes(const MemoryFacts& facts, std::optional<std::uint64_t> asked) {
    // More than the heap cannot be device-local memory, whatever a driver
    // that overcommits would allocate.
    if (asked)
        return std::min(*asked, facts.heapBytes);
    std::uint64_t target = 0;
    if (facts.budgetFree) {
        // The budget already leaves the rest of the system its share; a
        // little slack for what others allocate while the test runs.
        target = *facts.budgetFree - *facts.budgetFree / 20;
    } else {
        // Without a budget, the desktop's own use is unknown.
        const std::uint64_t margin =
            std::min(std::max(facts.heapBytes / 10, 512 * kMiB), facts.heapBytes / 2);
        // The margin is a tenth of the heap, at least 512 MiB but at most half the heap. A heap of
        // 8192 MiB leaves 7372 MiB after rounding; one of 512 MiB gives up half and leaves 256
        // MiB.
        target = facts.heapBytes - margin;
    }
    return target / kMiB * kMiB;
}

// An entry's index is its place in instance.Devices(), the same numbering chooseDevice uses for
// the device setting. An exception does not leave this function: its text goes into list.error,
// and entries already added stay in the list.
DeviceList ListDevices() {
    DeviceList list;
    try {
        Instance instance;
        const std::vector<VkPhysicalDevice> devices = instance.Devices();
        const int chosen = defaultDevice(devices);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            VkPhysicalDeviceProperties p;
            vkGetPhysicalDeviceProperties(devices[i], &p);
            DeviceEntry e;
            e.index = static_cast<int>(i);
            e.name = QString::fromUtf8(p.deviceName);
            e.type = typeName(p.deviceType);
            e.isDefault = e.index == chosen;
            VkPhysicalDeviceMemoryProperties m;
            vkGetPhysicalDeviceMemoryProperties(devices[i], &m);
            // Adds up every device-local heap, whereas memoryFacts picks the largest one, so the
            // listed size can be more than a test can take.
            for (std::uint32_t h = 0; h < m.memoryHeapCount; ++h)
                if (m.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
                    e.deviceLocalBytes += m.memoryHeaps[h].size;
            // Without this extension pciBus stays empty, which the device table shows as a dash.
            if (hasExtension(devices[i], VK_EXT_PCI_BUS_INFO_EXTENSION_NAME)) {
                VkPhysicalDevicePCIBusInfoPropertiesEXT pci{};
                pci.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT;
                VkPhysicalDeviceProperties2 p2{};
                p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
                p2.pNext = &pci;
                vkGetPhysicalDeviceProperties2(devices[i], &p2);
                // Domain 0, bus 10, device 0, function 1 gives 0000:0a:00.1: the fields are
                // hexadecimal and padded with zeros.
                e.pciBus = QStringLiteral("%1:%2:%3.%4")
                               .arg(pci.pciDomain, 4, 16, QLatin1Char('0'))
                               .arg(pci.pciBus, 2, 16, QLatin1Char('0'))
                               .arg(pci.pciDevice, 2, 16, QLatin1Char('0'))
                               .arg(pci.pciFunction, 1, 16);
            }
            // The driver's properties are core from Vulkan 1.2 on; an older device can answer the
            // same query through the extension.
            if (p.apiVersion >= VK_API_VERSION_1_2 ||
                hasExtension(devices[i], VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME)) {
                VkPhysicalDeviceDriverProperties driver{};
                driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
                VkPhysicalDeviceProperties2 p2{};
                p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
                p2.pNext = &driver;
                vkGetPhysicalDeviceProperties2(devices[i], &p2);
                e.driver = QString::fromUtf8(driver.driverName);
                e.driverVersion = QString::fromUtf8(driver.driverInfo);
            }
            list.devices.push_back(e);
        }
    } catch (const std::exception& e) {
        list.error = QString::fromLocal8Bit(e.what());
    }
    return list;
}

// Settles which physical device the run uses and fills vk_->physical, its properties and device_.
// A device that cannot be used is reported through refusal_ and not thrown, so the caller has to
// ask Refusal() before running.
void VramTest::chooseDevice() {
    const std::vector<VkPhysicalDevice> devices = vk_->instance.Devices();
    if (devices.empty()) {
        refusal_ = QStringLiteral("No Vulkan 1.1 device was found.");
        return;
    }
    deviceIndex_ = settings_.device.value_or(defaultDevice(devices));
    // The default is in range here because the list is not empty; this catches an index from the
    // settings that is negative or past the end.
    if (deviceIndex_ < 0 || deviceIndex_ >= static_cast<int>(devices.size())) {
        refusal_ = QStringLiteral("There is no Vulkan device %1 ('quorrel --list-devices' lists "
                                  "them).")
                       .arg(deviceIndex_);
        return;
    }
    vk_->physical = devices[deviceIndex_];
    vkGetPhysicalDeviceProperties(vk_->physical, &vk_->properties);
    device_.name = QString::fromUtf8(vk_->properties.deviceName);
    device_.type = typeName(vk_->properties.deviceType).toLower();
    // Every device of the CPU type, and any named as a software renderer
    // whatever type it claims.
    device_.software = vk_->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ||
                       !run::SoftwareName(device_.name).isEmpty();
    // The card chosen from the machine's one list names itself the same way
    // in every instrument's report; Vulkan's device type still judges it.
    if (settings_.card) {
        // Kept aside because the next assignment replaces device_ whole. The device counts as
        // software if either the card's own facts or the check above says so.
        const bool software = device_.software;
        device_ = *settings_.card;
        device_.software = device_.software || software;
    } else {
        // Its address, so that the sensors watch this card.
        for (const DeviceEntry& e : ListDevices().devices)
            if (e.index == deviceIndex_)
                device_.pci = e.pciBus;
    }
    // This refusal comes after device_ is filled, so Device() can still name the device that was
    // turned down.
    if (device_.software && !settings_.allowSoftware)
        refusal_ = QStringLiteral("%1 is a software device (it runs on the CPU), not a graphics "
                                  "card; --allow-software tests it anyway.")
                       .arg(device_.name);
}

std::optional<QString> VramTest::Refusal() {
    return refusal_;
}

// An empty name stands for no device chosen, as when chooseDevice returned before picking one.
std::optional<run::DeviceInfo> VramTest::Device() const {
    if (device_.name.isEmpty())
        return std::nullopt;
    return device_;
}

// Opens the logical device with one compute queue and reads the limits and memory facts that
// allocate works from. It needs vk_->physical from chooseDevice. Failures are thrown here, not put
// in refusal_.
void VramTest::createDevice() {
    Vk& v = *vk_;
    std::uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(v.physical, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vkGetPhysicalDeviceQueueFamilyProperties(v.physical, &n, families.data());
    const auto compute = std::find_if(families.begin(), families.end(), [](const auto& f) {
        return (f.queueFlags & VK_QUEUE_COMPUTE_BIT) != 0;
    });
    if (compute == families.end())
        throw std::runtime_error("the device has no compute queue");
    // The family's position in the array is the index Vulkan knows it by.
    v.family = static_cast<std::uint32_t>(compute - families.begin());

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = v.family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    check(vkCreateDevice(v.physical, &info, nullptr, &v.device), "Creating the Vulkan device");
    vkGetDeviceQueue(v.device, v.family, 0, &v.queue);

    // This structure is core in Vulkan 1.1, so it is asked for without an extension check.
    VkPhysicalDeviceMaintenance3Properties m3{};
    m3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
    VkPhysicalDeviceProperties2 p2{};
    p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    p2.pNext = &m3;
    vkGetPhysicalDeviceProperties2(v.physical, &p2);
    v.maxAllocation = m3.maxMemoryAllocationSize;
    std::tie(v.heap, v.facts) = memoryFacts(v.physical);
}

// The chunk loop gets its memory through this call, and any result but VK_SUCCESS ends the loop
// there.
VkResult VramTest::AllocateChunk(const VkMemoryAllocateInfo& info, VkDeviceMemory* memory) {
    return vkAllocateMemory(vk_->device, &info, nullptr, memory);
}

// Takes the target in chunks, each one buffer bound to its own memory, until the target is
// reached, the driver refuses or a stop is asked for. Chunks follow one another without gaps: each
// starts at the word where the bytes taken so far end. With a limit of 4 GiB, a target of 10 GiB
// becomes chunks of 4, 4 and 2 GiB, and a refusal of the third leaves 8 GiB to test.
void VramTest::allocate(run::RunContext& ctx) {
    Vk& v = *vk_;
    // Rounded down to whole quads, so that the last chunk can be made of whole quads too.
    allocation_.target = TargetBytes(v.facts, settings_.bytes) / kQuadBytes * kQuadBytes;
    allocation_.source = settings_.bytes      ? QStringLiteral("size")
                         : v.facts.budgetFree ? QStringLiteral("budget")
                                              : QStringLiteral("heap");
    // A chunk is one allocation and one storage buffer, so the smaller of the two limits bounds
    // it.
    std::uint64_t chunkLimit =
        std::min<std::uint64_t>(v.maxAllocation, v.properties.limits.maxStorageBufferRange);
    if (limits_.chunkBytes)
        chunkLimit = std::min(chunkLimit, limits_.chunkBytes);
    // Rounded down to a multiple of 65536, so 100000 becomes 65536. A limit below 65536 would
    // round to 0, and the lower bound of one quad keeps the loop moving.
    chunkLimit = std::max<std::uint64_t>(chunkLimit / 65536 * 65536, kQuadBytes);

    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(v.physical, &memory);
    while (allocation_.taken < allocation_.target && !ctx.StopRequested()) {
        const std::uint64_t offset = allocation_.taken;
        std::uint64_t bytes = std::min(chunkLimit, allocation_.target - offset);
        // Cuts the chunk at the next multiple of kSeedSpan, because a chunk is given one seed per
        // pass. If that multiple is 1 MiB away, the chunk is at most 1 MiB and the next one starts
        // on the boundary.
        bytes = std::min(bytes, kSeedSpan - offset % kSeedSpan) / kQuadBytes * kQuadBytes;
        if (bytes == 0)
            break;
        Vk::Chunk c;
        c.bytes = bytes;
        c.firstWord = offset / 4;
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = bytes;
        info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                     VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (vkCreateBuffer(v.device, &info, nullptr, &c.buffer) != VK_SUCCESS) {
            allocation_.refused = true;
            break;
        }
        VkMemoryRequirements needs;
        vkGetBufferMemoryRequirements(v.device, c.buffer, &needs);
        // UINT32_MAX means that no type has matched yet, and the loop ends at the first match. The
        // type must suit the buffer, be device-local and lie in the heap the target was worked out
        // from.
        std::uint32_t type = UINT32_MAX;
        for (std::uint32_t t = 0; t < memory.memoryTypeCount && type == UINT32_MAX; ++t)
            if ((needs.memoryTypeBits & (1u << t)) && memory.memoryTypes[t].heapIndex == v.heap &&
                (memory.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
                type = t;
        VkMemoryAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        // The driver may need more than the buffer's own size. That extra is allocated but not
        // tested, and allocation_.taken does not count it.
        alloc.allocationSize = needs.size;
        alloc.memoryTypeIndex = type;
        // A refusal ends the allocation, never the run: what was given is
        // tested.
        if (type == UINT32_MAX || AllocateChunk(alloc, &c.memory) != VK_SUCCESS ||
            vkBindBufferMemory(v.device, c.buffer, c.memory, 0) != VK_SUCCESS) {
            // There is memory to give back when the allocation succeeded and the binding then
            // failed.
            if (c.memory)
                vkFreeMemory(v.device, c.memory, nullptr);
            vkDestroyBuffer(v.device, c.buffer, nullptr);
            allocation_.refused = true;
            break;
        }
        // Added only once the buffer is bound, so every chunk in the list has memory behind it and
        // taken is the sum of their bytes.
        v.chunks.push_back(c);
        allocation_.taken += bytes;
        ++allocation_.chunks;
    }
    if (allocation_.taken < allocation_.target && !allocation_.refused)
        stopped_ = true; // asked to stop while it allocated
    // Taking nothing is an error unless a stop was the reason. The message tells a driver that
    // refused the first chunk from a target that was 0 to begin with.
    if (allocation_.taken == 0 && !stopped_)
        throw std::runtime_error(allocation_.refused
                                     ? "the driver gave no device-local memory for the test"
                                     : "there is no device-local memory to test");
}

} // namespace vram
