#include "vram/VramTest.h"

#include "run/RunPlan.h"
#include "vram/Pattern.h"
#include "vram/check_spv.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vram {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint32_t kLocalSize = 256;
// Each invocation walks the chunk with a stride of the whole dispatch. More
// groups than this only add the cost of starting them (measured on lavapipe,
// 256 MiB: 4,096 groups checked at 0.18 of the copy rate, 1,024 at 0.16 and
// 65,535 at 0.07).
constexpr std::uint32_t kMostGroups = 4096;
// The shader reads and writes memory four words (16 bytes) at a time, so
// every chunk holds a whole number of them.
constexpr std::uint64_t kQuadBytes = 16;
// Errors each chunk's section keeps per pass; the rest are counted.
constexpr std::uint32_t kSectionCapacity = 64;
constexpr std::uint32_t kSectionHeaderWords = 2 + 32;
// How long the host waits at a time before it looks for a stop request.
constexpr std::uint64_t kSliceNanoseconds = 50'000'000;
// Before any step was timed, a step is expected to move at least this fast.
constexpr double kSlowestBytesPerSecond = 100e6;
// Word indexes are hashed 32 bits at a time, so no chunk crosses 2^32 words.
constexpr std::uint64_t kSeedSpan = std::uint64_t{4} << 32;
// What the host reads back and checks itself after each pass: small beside a
// pass over the memory, large enough to hold many of the card's verdicts.
constexpr std::uint64_t kSliceBytes = kMiB;
// One slice in this many ends at the last byte, in the last chunk's uneven
// tail, besides the first slice of every run.
constexpr std::uint64_t kLastChunkEvery = 4;

struct StepConstants {
    std::uint32_t words, firstWord, checkSeed, checkInvert, writeSeed, writeInvert, mode, capacity;
};

void check(VkResult result, const char* what) {
    if (result != VK_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed (VkResult " +
                                 std::to_string(static_cast<int>(result)) + ")");
}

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

QString sizeText(std::uint64_t bytes) {
    if (bytes >= kGiB)
        return QStringLiteral("%1 GiB").arg(static_cast<double>(bytes) / kGiB, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(static_cast<double>(bytes) / kMiB, 0, 'f', 0);
}

bool hasExtension(VkPhysicalDevice device, const char* name) {
    std::uint32_t n = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> all(n);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &n, all.data());
    return std::any_of(all.begin(), all.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

// An instance of its own for each use: the list and each run.
struct Instance {
    VkInstance handle = VK_NULL_HANDLE;
    Instance() {
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "quorrel";
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        check(vkCreateInstance(&info, nullptr, &handle), "Creating a Vulkan instance");
    }
    ~Instance() {
        if (handle)
            vkDestroyInstance(handle, nullptr);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    std::vector<VkPhysicalDevice> Devices() const {
        std::uint32_t n = 0;
        vkEnumeratePhysicalDevices(handle, &n, nullptr);
        std::vector<VkPhysicalDevice> all(n);
        vkEnumeratePhysicalDevices(handle, &n, all.data());
        // Only Vulkan 1.1 devices can run the test.
        std::erase_if(all, [](VkPhysicalDevice d) {
            VkPhysicalDeviceProperties p;
            vkGetPhysicalDeviceProperties(d, &p);
            return p.apiVersion < VK_API_VERSION_1_1;
        });
        return all;
    }
};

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
    if (hasBudget)
        props.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(device, &props);
    const VkPhysicalDeviceMemoryProperties& m = props.memoryProperties;
    std::uint32_t heap = 0;
    MemoryFacts facts;
    for (std::uint32_t h = 0; h < m.memoryHeapCount; ++h)
        if ((m.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) &&
            m.memoryHeaps[h].size > facts.heapBytes) {
            heap = h;
            facts.heapBytes = m.memoryHeaps[h].size;
        }
    if (hasBudget && budget.heapBudget[heap] > 0)
        facts.budgetFree = budget.heapBudget[heap] > budget.heapUsage[heap]
                               ? budget.heapBudget[heap] - budget.heapUsage[heap]
                               : 0;
    return {heap, facts};
}

} // namespace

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
        target = facts.heapBytes - margin;
    }
    return target / kMiB * kMiB;
}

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
            for (std::uint32_t h = 0; h < m.memoryHeapCount; ++h)
                if (m.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
                    e.deviceLocalBytes += m.memoryHeaps[h].size;
            if (hasExtension(devices[i], VK_EXT_PCI_BUS_INFO_EXTENSION_NAME)) {
                VkPhysicalDevicePCIBusInfoPropertiesEXT pci{};
                pci.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT;
                VkPhysicalDeviceProperties2 p2{};
                p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
                p2.pNext = &pci;
                vkGetPhysicalDeviceProperties2(devices[i], &p2);
                e.pciBus = QStringLiteral("%1:%2:%3.%4")
                               .arg(pci.pciDomain, 4, 16, QLatin1Char('0'))
                               .arg(pci.pciBus, 2, 16, QLatin1Char('0'))
                               .arg(pci.pciDevice, 2, 16, QLatin1Char('0'))
                               .arg(pci.pciFunction, 1, 16);
            }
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

struct VramTest::Vk {
    Instance instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    std::uint32_t heap = 0;
    MemoryFacts facts;
    VkPhysicalDeviceProperties properties{};
    std::uint64_t maxAllocation = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t family = 0;

    struct Chunk {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        std::uint64_t bytes = 0;
        std::uint64_t firstWord = 0;
        VkDescriptorSet set = VK_NULL_HANDLE;
        std::uint64_t section = 0; // byte offset of its errors
    };
    std::vector<Chunk> chunks;

    VkBuffer errorBuffer = VK_NULL_HANDLE;
    VkDeviceMemory errorMemory = VK_NULL_HANDLE;
    std::uint32_t* errorMap = nullptr;
    std::uint64_t sectionBytes = 0;

    // The host's copy of a slice of the memory, as the card's check read it.
    VkBuffer sliceBuffer = VK_NULL_HANDLE;
    VkDeviceMemory sliceMemory = VK_NULL_HANDLE;
    const std::uint32_t* sliceMap = nullptr;
    std::uint64_t sliceBytes = 0;

    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkShaderModule shader = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    bool faulted = false;

    ~Vk() {
        if (!device)
            return;
        // A device that stopped responding may never finish the work it
        // holds, and nothing it holds may be freed before it does; the
        // program ends soon after, so it is left as it is, with the instance
        // that holds its driver.
        if (faulted) {
            instance.handle = VK_NULL_HANDLE;
            return;
        }
        vkDeviceWaitIdle(device);
        if (fence)
            vkDestroyFence(device, fence, nullptr);
        if (commandPool)
            vkDestroyCommandPool(device, commandPool, nullptr);
        if (pipeline)
            vkDestroyPipeline(device, pipeline, nullptr);
        if (shader)
            vkDestroyShaderModule(device, shader, nullptr);
        if (pipelineLayout)
            vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
        if (pool)
            vkDestroyDescriptorPool(device, pool, nullptr);
        if (setLayout)
            vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        if (errorBuffer)
            vkDestroyBuffer(device, errorBuffer, nullptr);
        if (errorMemory)
            vkFreeMemory(device, errorMemory, nullptr);
        if (sliceBuffer)
            vkDestroyBuffer(device, sliceBuffer, nullptr);
        if (sliceMemory)
            vkFreeMemory(device, sliceMemory, nullptr);
        for (const Chunk& c : chunks) {
            vkDestroyBuffer(device, c.buffer, nullptr);
            vkFreeMemory(device, c.memory, nullptr);
        }
        vkDestroyDevice(device, nullptr);
    }
};

VramTest::VramTest(VramSettings settings, VramLimits limits)
    : settings_(std::move(settings)), limits_(limits) {
    try {
        vk_ = std::make_unique<Vk>();
        chooseDevice();
    } catch (const std::exception& e) {
        refusal_ =
            QStringLiteral("Vulkan cannot be used: %1").arg(QString::fromLocal8Bit(e.what()));
    }
}

VramTest::~VramTest() = default;

void VramTest::chooseDevice() {
    const std::vector<VkPhysicalDevice> devices = vk_->instance.Devices();
    if (devices.empty()) {
        refusal_ = QStringLiteral("No Vulkan 1.1 device was found.");
        return;
    }
    deviceIndex_ = settings_.device.value_or(defaultDevice(devices));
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
        const bool software = device_.software;
        device_ = *settings_.card;
        device_.software = device_.software || software;
    } else {
        // Its address, so that the sensors watch this card.
        for (const DeviceEntry& e : ListDevices().devices)
            if (e.index == deviceIndex_)
                device_.pci = e.pciBus;
    }
    if (device_.software && !settings_.allowSoftware)
        refusal_ = QStringLiteral("%1 is a software device (it runs on the CPU), not a graphics "
                                  "card; --allow-software tests it anyway.")
                       .arg(device_.name);
}

std::optional<QString> VramTest::Refusal() {
    return refusal_;
}

std::optional<run::DeviceInfo> VramTest::Device() const {
    if (device_.name.isEmpty())
        return std::nullopt;
    return device_;
}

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

    VkPhysicalDeviceMaintenance3Properties m3{};
    m3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
    VkPhysicalDeviceProperties2 p2{};
    p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    p2.pNext = &m3;
    vkGetPhysicalDeviceProperties2(v.physical, &p2);
    v.maxAllocation = m3.maxMemoryAllocationSize;
    std::tie(v.heap, v.facts) = memoryFacts(v.physical);
}

VkResult VramTest::AllocateChunk(const VkMemoryAllocateInfo& info, VkDeviceMemory* memory) {
    return vkAllocateMemory(vk_->device, &info, nullptr, memory);
}

VkResult VramTest::WaitSlice(VkFence fence, std::uint64_t nanoseconds) {
    return vkWaitForFences(vk_->device, 1, &fence, VK_TRUE, nanoseconds);
}

void VramTest::allocate(run::RunContext& ctx) {
    Vk& v = *vk_;
    allocation_.target = TargetBytes(v.facts, settings_.bytes) / kQuadBytes * kQuadBytes;
    allocation_.source = settings_.bytes      ? QStringLiteral("size")
                         : v.facts.budgetFree ? QStringLiteral("budget")
                                              : QStringLiteral("heap");
    std::uint64_t chunkLimit =
        std::min<std::uint64_t>(v.maxAllocation, v.properties.limits.maxStorageBufferRange);
    if (limits_.chunkBytes)
        chunkLimit = std::min(chunkLimit, limits_.chunkBytes);
    chunkLimit = std::max<std::uint64_t>(chunkLimit / 65536 * 65536, kQuadBytes);

    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(v.physical, &memory);
    while (allocation_.taken < allocation_.target && !ctx.StopRequested()) {
        const std::uint64_t offset = allocation_.taken;
        std::uint64_t bytes = std::min(chunkLimit, allocation_.target - offset);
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
        std::uint32_t type = UINT32_MAX;
        for (std::uint32_t t = 0; t < memory.memoryTypeCount && type == UINT32_MAX; ++t)
            if ((needs.memoryTypeBits & (1u << t)) && memory.memoryTypes[t].heapIndex == v.heap &&
                (memory.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
                type = t;
        VkMemoryAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        alloc.allocationSize = needs.size;
        alloc.memoryTypeIndex = type;
        // A refusal ends the allocation, never the run: what was given is
        // tested.
        if (type == UINT32_MAX || AllocateChunk(alloc, &c.memory) != VK_SUCCESS ||
            vkBindBufferMemory(v.device, c.buffer, c.memory, 0) != VK_SUCCESS) {
            if (c.memory)
                vkFreeMemory(v.device, c.memory, nullptr);
            vkDestroyBuffer(v.device, c.buffer, nullptr);
            allocation_.refused = true;
            break;
        }
        v.chunks.push_back(c);
        allocation_.taken += bytes;
        ++allocation_.chunks;
    }
    if (allocation_.taken < allocation_.target && !allocation_.refused)
        stopped_ = true; // asked to stop while it allocated
    if (allocation_.taken == 0 && !stopped_)
        throw std::runtime_error(allocation_.refused
                                     ? "the driver gave no device-local memory for the test"
                                     : "there is no device-local memory to test");
}

void VramTest::createPipeline() {
    Vk& v = *vk_;
    // The errors: a small host-visible buffer, one section per chunk.
    const std::uint64_t align =
        std::max<std::uint64_t>(v.properties.limits.minStorageBufferOffsetAlignment, 16);
    v.sectionBytes = ((kSectionHeaderWords + 3 * kSectionCapacity) * 4 + align - 1) / align * align;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = v.sectionBytes * v.chunks.size();
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    check(vkCreateBuffer(v.device, &info, nullptr, &v.errorBuffer), "Creating the error buffer");
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(v.device, v.errorBuffer, &needs);
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(v.physical, &memory);
    const VkMemoryPropertyFlags wanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    std::uint32_t type = UINT32_MAX;
    for (std::uint32_t t = 0; t < memory.memoryTypeCount && type == UINT32_MAX; ++t)
        if ((needs.memoryTypeBits & (1u << t)) &&
            (memory.memoryTypes[t].propertyFlags & wanted) == wanted)
            type = t;
    if (type == UINT32_MAX)
        throw std::runtime_error("the device has no host-visible memory for the error buffer");
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = type;
    check(vkAllocateMemory(v.device, &alloc, nullptr, &v.errorMemory),
          "Allocating the error buffer");
    check(vkBindBufferMemory(v.device, v.errorBuffer, v.errorMemory, 0),
          "Binding the error buffer");
    void* mapped = nullptr;
    check(vkMapMemory(v.device, v.errorMemory, 0, VK_WHOLE_SIZE, 0, &mapped),
          "Mapping the error buffer");
    v.errorMap = static_cast<std::uint32_t*>(mapped);

    v.sliceBytes = std::min(kSliceBytes, allocation_.taken);
    VkBufferCreateInfo slice{};
    slice.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    slice.size = v.sliceBytes;
    slice.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    check(vkCreateBuffer(v.device, &slice, nullptr, &v.sliceBuffer), "Creating the slice buffer");
    vkGetBufferMemoryRequirements(v.device, v.sliceBuffer, &needs);
    type = UINT32_MAX;
    for (std::uint32_t t = 0; t < memory.memoryTypeCount && type == UINT32_MAX; ++t)
        if ((needs.memoryTypeBits & (1u << t)) &&
            (memory.memoryTypes[t].propertyFlags & wanted) == wanted)
            type = t;
    if (type == UINT32_MAX)
        throw std::runtime_error("the device has no host-visible memory for the slice buffer");
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = type;
    check(vkAllocateMemory(v.device, &alloc, nullptr, &v.sliceMemory),
          "Allocating the slice buffer");
    check(vkBindBufferMemory(v.device, v.sliceBuffer, v.sliceMemory, 0),
          "Binding the slice buffer");
    void* sliceMapped = nullptr;
    check(vkMapMemory(v.device, v.sliceMemory, 0, VK_WHOLE_SIZE, 0, &sliceMapped),
          "Mapping the slice buffer");
    v.sliceMap = static_cast<const std::uint32_t*>(sliceMapped);
    randomState_ = QRandomGenerator::system()->generate64();

    VkDescriptorSetLayoutBinding bindings[2]{};
    for (std::uint32_t b = 0; b < 2; ++b) {
        bindings[b].binding = b;
        bindings[b].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[b].descriptorCount = 1;
        bindings[b].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layout.bindingCount = 2;
    layout.pBindings = bindings;
    check(vkCreateDescriptorSetLayout(v.device, &layout, nullptr, &v.setLayout),
          "Creating the descriptor set layout");
    const auto sets = static_cast<std::uint32_t>(v.chunks.size());
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * sets};
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.maxSets = sets;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    check(vkCreateDescriptorPool(v.device, &pool, nullptr, &v.pool),
          "Creating the descriptor pool");
    for (std::size_t i = 0; i < v.chunks.size(); ++i) {
        Vk::Chunk& c = v.chunks[i];
        c.section = i * v.sectionBytes;
        VkDescriptorSetAllocateInfo set{};
        set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        set.descriptorPool = v.pool;
        set.descriptorSetCount = 1;
        set.pSetLayouts = &v.setLayout;
        check(vkAllocateDescriptorSets(v.device, &set, &c.set), "Allocating a descriptor set");
        VkDescriptorBufferInfo buffers[2] = {{c.buffer, 0, c.bytes},
                                             {v.errorBuffer, c.section, v.sectionBytes}};
        VkWriteDescriptorSet writes[2]{};
        for (std::uint32_t b = 0; b < 2; ++b) {
            writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[b].dstSet = c.set;
            writes[b].dstBinding = b;
            writes[b].descriptorCount = 1;
            writes[b].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[b].pBufferInfo = &buffers[b];
        }
        vkUpdateDescriptorSets(v.device, 2, writes, 0, nullptr);
    }

    VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(StepConstants)};
    VkPipelineLayoutCreateInfo pipelineLayout{};
    pipelineLayout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipelineLayout.setLayoutCount = 1;
    pipelineLayout.pSetLayouts = &v.setLayout;
    pipelineLayout.pushConstantRangeCount = 1;
    pipelineLayout.pPushConstantRanges = &push;
    check(vkCreatePipelineLayout(v.device, &pipelineLayout, nullptr, &v.pipelineLayout),
          "Creating the pipeline layout");
    VkShaderModuleCreateInfo shader{};
    shader.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    shader.codeSize = sizeof(kCheckShader);
    shader.pCode = kCheckShader;
    check(vkCreateShaderModule(v.device, &shader, nullptr, &v.shader), "Creating the shader");
    VkComputePipelineCreateInfo pipeline{};
    pipeline.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipeline.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline.stage.module = v.shader;
    pipeline.stage.pName = "main";
    pipeline.layout = v.pipelineLayout;
    check(vkCreateComputePipelines(v.device, VK_NULL_HANDLE, 1, &pipeline, nullptr, &v.pipeline),
          "Creating the compute pipeline");

    VkCommandPoolCreateInfo commandPool{};
    commandPool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    commandPool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    commandPool.queueFamilyIndex = v.family;
    check(vkCreateCommandPool(v.device, &commandPool, nullptr, &v.commandPool),
          "Creating the command pool");
    VkCommandBufferAllocateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cb.commandPool = v.commandPool;
    cb.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb.commandBufferCount = 1;
    check(vkAllocateCommandBuffers(v.device, &cb, &v.cb), "Allocating a command buffer");
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    check(vkCreateFence(v.device, &fence, nullptr, &v.fence), "Creating a fence");
}

namespace {

void barrier(VkCommandBuffer cb, VkPipelineStageFlags from, VkAccessFlags fromAccess,
             VkPipelineStageFlags to, VkAccessFlags toAccess) {
    VkMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    b.srcAccessMask = fromAccess;
    b.dstAccessMask = toAccess;
    vkCmdPipelineBarrier(cb, from, to, 0, 1, &b, 0, nullptr, 0, nullptr);
}

constexpr VkPipelineStageFlags kWork =
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
constexpr VkAccessFlags kWorkWrites = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
constexpr VkAccessFlags kWorkAccess = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                                      VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;

} // namespace

void VramTest::OverwriteWord(VkCommandBuffer cb, std::uint64_t word, std::uint32_t value) {
    for (const Vk::Chunk& c : vk_->chunks)
        if (word >= c.firstWord && word < c.firstWord + c.bytes / 4) {
            vkCmdUpdateBuffer(cb, c.buffer, (word - c.firstWord) * 4, 4, &value);
            return;
        }
}

VramTest::Wait VramTest::wait(run::RunContext& ctx, VkFence fence, double estimate,
                              run::RunningClock& clock) {
    // Ten times the slowest step so far; the estimate (at the slowest rate a
    // device is expected to move) only until a step was timed. It is far
    // longer than any real step, so it must not stand for the whole run: on
    // 8 GiB it would let a hung card go unnoticed for some fifteen minutes.
    const double slowest = slowestStep_ > 0 ? slowestStep_ : estimate;
    const double deadline = limits_.deadlineSeconds + 10 * slowest;
    for (;;) {
        const VkResult r = WaitSlice(fence, kSliceNanoseconds);
        if (r == VK_SUCCESS)
            return Wait::Done;
        if (r != VK_TIMEOUT)
            return Wait::Lost;
        // Only the time the program ran counts: a process stopped while it
        // waited is not a device that stopped responding.
        if (clock.Seconds() > deadline)
            return Wait::Late;
        // The work in flight is finished and counted first: the device holds
        // the memory until it is done anyway.
        if (!stopped_ && ctx.StopRequested())
            stopped_ = true;
    }
}

void VramTest::lost(double at) {
    vk_->faulted = true;
    fault_ = QStringLiteral("The graphics card stopped responding at %1 s.").arg(at, 0, 'f', 1);
}

bool VramTest::step(run::RunContext& ctx, std::uint64_t pass, bool checks) {
    Vk& v = *vk_;
    std::memset(v.errorMap, 0, v.sectionBytes * v.chunks.size());
    check(vkResetCommandBuffer(v.cb, 0), "Resetting the command buffer");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(v.cb, &begin), "Recording a pass");
    barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
    std::pair<std::uint64_t, std::uint64_t> slice{0, 0};
    if (checks) {
        BeforeCheck(v.cb, pass);
        barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
    }
    if (checks && limits_.hostCheck) {
        // The slice the host checks, copied as the card's check will read it.
        slice = chooseSlice();
        for (const Vk::Chunk& c : v.chunks)
            if (slice.first >= c.firstWord && slice.first < c.firstWord + c.bytes / 4) {
                VkBufferCopy region{};
                region.srcOffset = (slice.first - c.firstWord) * 4;
                region.size = slice.second * 4;
                vkCmdCopyBuffer(v.cb, c.buffer, v.sliceBuffer, 1, &region);
            }
        barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
        AfterSliceCopy(v.cb, pass, slice.first, slice.second);
        barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
    }
    vkCmdBindPipeline(v.cb, VK_PIPELINE_BIND_POINT_COMPUTE, v.pipeline);
    const std::uint32_t maxGroups =
        std::min<std::uint32_t>(v.properties.limits.maxComputeWorkGroupCount[0], kMostGroups);
    for (const Vk::Chunk& c : v.chunks) {
        const auto high = static_cast<std::uint32_t>(c.firstWord >> 32);
        StepConstants k{};
        k.words = static_cast<std::uint32_t>(c.bytes / 4);
        k.firstWord = static_cast<std::uint32_t>(c.firstWord);
        if (checks) {
            k.checkSeed = PassSeed(pass - 1, high);
            k.checkInvert = PassInvert(pass - 1);
        }
        k.writeSeed = PassSeed(pass, high);
        k.writeInvert = PassInvert(pass);
        k.mode = checks ? 1 : 0;
        k.capacity = kSectionCapacity;
        vkCmdBindDescriptorSets(v.cb, VK_PIPELINE_BIND_POINT_COMPUTE, v.pipelineLayout, 0, 1,
                                &c.set, 0, nullptr);
        vkCmdPushConstants(v.cb, v.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof k, &k);
        const std::uint64_t groups = (k.words / 4 + kLocalSize - 1) / kLocalSize;
        vkCmdDispatch(v.cb, static_cast<std::uint32_t>(std::min<std::uint64_t>(groups, maxGroups)),
                      1, 1);
    }
    barrier(v.cb, kWork, kWorkWrites, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
    check(vkEndCommandBuffer(v.cb), "Recording a pass");

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &v.cb;
    const double submitted = ctx.Elapsed();
    run::RunningClock started;
    VkResult r = vkQueueSubmit(v.queue, 1, &submit, v.fence);
    const Wait w = r == VK_SUCCESS
                       ? wait(ctx, v.fence, allocation_.taken / kSlowestBytesPerSecond, started)
                   : r == VK_ERROR_DEVICE_LOST ? Wait::Lost
                                               : (check(r, "Submitting a pass"), Wait::Lost);
    if (w != Wait::Done) {
        lost(submitted);
        return false;
    }
    const double took = started.Seconds();
    slowestStep_ = std::max(slowestStep_, took);
    check(vkResetFences(v.device, 1, &v.fence), "Resetting a fence");
    if (!checks)
        return true;

    ++passes_;
    checkSeconds_ += took;
    std::uint64_t errors = 0;
    std::array<std::uint64_t, 32> byBit{};
    std::vector<BadWord> kept;
    for (const Vk::Chunk& c : v.chunks) {
        const std::uint32_t* section = v.errorMap + c.section / 4;
        errors += section[0];
        for (int b = 0; b < 32; ++b)
            byBit[b] += section[2 + b];
        const std::uint32_t listed = std::min(section[1], kSectionCapacity);
        for (std::uint32_t i = 0; i < listed; ++i) {
            const std::uint32_t* e = section + kSectionHeaderWords + 3 * i;
            kept.push_back({(c.firstWord + e[0]) * 4, e[1], e[2], pass});
        }
    }
    tally_.AddPass(errors, byBit, std::move(kept), ctx.Elapsed());
    crossCheck(pass, slice.first, slice.second);
    return true;
}

std::pair<std::uint64_t, std::uint64_t> VramTest::chooseSlice() {
    const Vk& v = *vk_;
    // splitmix64: a fresh place every pass from a seed the system gave.
    randomState_ += 0x9e3779b97f4a7c15ull;
    std::uint64_t r = randomState_;
    r = (r ^ (r >> 30)) * 0xbf58476d1ce4e5b9ull;
    r = (r ^ (r >> 27)) * 0x94d049bb133111ebull;
    r ^= r >> 31;
    const std::uint64_t sliceWords = v.sliceBytes / 4;
    if (host_.slices == 0 || r % kLastChunkEvery == 0) {
        const Vk::Chunk& last = v.chunks.back();
        const std::uint64_t words = std::min(sliceWords, last.bytes / 4);
        return {last.firstWord + last.bytes / 4 - words, words};
    }
    r /= kLastChunkEvery;
    const Vk::Chunk& c = v.chunks[(r & 0xffffffffu) % v.chunks.size()];
    const std::uint64_t words = std::min(sliceWords, c.bytes / 4);
    const std::uint64_t places = c.bytes / 4 - words + 1;
    return {c.firstWord + (r >> 32) % places, words};
}

void VramTest::crossCheck(std::uint64_t pass, std::uint64_t firstWord, std::uint64_t words) {
    const Vk& v = *vk_;
    if (words == 0)
        return;
    run::RunningClock started;
    ErrorTally host;
    CheckWords(std::span<const std::uint32_t>(v.sliceMap, words), firstWord, pass - 1, host, 0);
    // The card's verdict on the same words: the errors it listed there. Its
    // list of the chunk is whole unless it found more than it keeps; then
    // only its count bounds the host's.
    std::uint64_t cardCount = 0;
    bool whole = true;
    std::vector<std::uint64_t> cardAddresses;
    for (const Vk::Chunk& c : v.chunks) {
        if (firstWord < c.firstWord || firstWord >= c.firstWord + c.bytes / 4)
            continue;
        const std::uint32_t* section = v.errorMap + c.section / 4;
        whole = section[0] <= kSectionCapacity;
        cardCount = section[0];
        for (std::uint32_t i = 0; i < std::min(section[1], kSectionCapacity); ++i) {
            const std::uint64_t word = c.firstWord + section[kSectionHeaderWords + 3 * i];
            if (word >= firstWord && word < firstWord + words)
                cardAddresses.push_back(word * 4);
        }
    }
    std::vector<std::uint64_t> hostAddresses;
    for (const BadWord& w : host.Kept())
        hostAddresses.push_back(w.address);
    std::sort(cardAddresses.begin(), cardAddresses.end());
    const bool agree =
        whole ? host.Errors() == cardAddresses.size() &&
                    (host.NotListed() > 0 || hostAddresses == cardAddresses)
              : host.Errors() <= cardCount;
    ++host_.slices;
    host_.bytes += words * 4;
    host_.seconds += started.Seconds();
    if (firstWord + words == TestedWords())
        ++host_.lastChunkSlices;
    if (agree)
        return;
    ++host_.disagreements;
    if (!host_.first)
        host_.first =
            QStringLiteral("The card's check disagreed with the host's at pass %1: in the %2 bytes "
                           "at 0x%3 the card counted %4 wrong words, the host %5.")
                .arg(pass)
                .arg(words * 4)
                .arg(firstWord * 4, 10, 16, QLatin1Char('0'))
                .arg(whole ? static_cast<qulonglong>(cardAddresses.size())
                           : static_cast<qulonglong>(cardCount))
                .arg(static_cast<qulonglong>(host.Errors()));
}

void VramTest::SpoilSliceWord(VkCommandBuffer cb, std::uint64_t index, std::uint32_t value) {
    if (index < vk_->sliceBytes / 4)
        vkCmdUpdateBuffer(cb, vk_->sliceBuffer, index * 4, 4, &value);
}

std::optional<QString> VramTest::Fault() const {
    if (fault_)
        return fault_;
    return host_.first;
}

void VramTest::measureCopyRate(run::RunContext& ctx) {
    Vk& v = *vk_;
    // From one chunk to the next, or from one half of the only chunk to the
    // other: a copy as large as the test's own steps.
    const Vk::Chunk& from = v.chunks.front();
    const Vk::Chunk& to = v.chunks.size() > 1 ? v.chunks[1] : v.chunks.front();
    VkBufferCopy region{};
    region.size = v.chunks.size() > 1 ? std::min(from.bytes, to.bytes) : from.bytes / 8 * 4;
    region.dstOffset = v.chunks.size() > 1 ? 0 : region.size;
    if (region.size == 0)
        return;
    std::vector<double> rates;
    for (int i = 0; i < 3 && !ctx.StopRequested(); ++i) {
        check(vkResetCommandBuffer(v.cb, 0), "Resetting the command buffer");
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        check(vkBeginCommandBuffer(v.cb, &begin), "Recording a copy");
        barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
        vkCmdCopyBuffer(v.cb, from.buffer, to.buffer, 1, &region);
        check(vkEndCommandBuffer(v.cb), "Recording a copy");
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &v.cb;
        const double submitted = ctx.Elapsed();
        run::RunningClock started;
        const VkResult r = vkQueueSubmit(v.queue, 1, &submit, v.fence);
        if (r != VK_SUCCESS ||
            wait(ctx, v.fence, region.size / kSlowestBytesPerSecond, started) != Wait::Done) {
            lost(submitted);
            return;
        }
        const double took = started.Seconds();
        check(vkResetFences(v.device, 1, &v.fence), "Resetting a fence");
        if (took > 0)
            rates.push_back(region.size / took);
    }
    if (rates.empty())
        return;
    std::sort(rates.begin(), rates.end());
    copyRate_ = rates[rates.size() / 2];
}

void VramTest::Run(run::RunContext& ctx) {
    if (refusal_)
        throw std::runtime_error(refusal_->toStdString());
    const double seconds = settings_.seconds.value_or(60);
    createDevice();
    allocate(ctx);
    if (stopped_)
        return;
    createPipeline();
    QString taken =
        QStringLiteral("Testing %1 of %2 in %3 %4")
            .arg(sizeText(allocation_.taken), device_.name)
            .arg(allocation_.chunks)
            .arg(allocation_.chunks == 1 ? QStringLiteral("chunk") : QStringLiteral("chunks"));
    // A size asked for that the device cannot hold is cut, and the user is
    // told: a run must not seem to have tested more than it did.
    if (settings_.bytes && *settings_.bytes > allocation_.target)
        taken += QStringLiteral(" (%1 was asked for; the device's memory holds %2)")
                     .arg(sizeText(*settings_.bytes), sizeText(vk_->facts.heapBytes));
    if (allocation_.refused)
        taken += QStringLiteral(" (the driver refused more memory; %1 was the target)")
                     .arg(sizeText(allocation_.target));
    ctx.Line(taken + QLatin1Char('.'));

    measureCopyRate(ctx);
    if (fault_ || ctx.StopRequested())
        return;
    bool ok = step(ctx, 0, false);
    if (ok)
        ++writes_;
    for (std::uint64_t pass = 1; ok && !stopped_; ++pass) {
        ctx.Progress(ProgressText(ctx.Elapsed()));
        ctx.Checkpoint();
        // The time is up only once the pattern and its complement were both
        // checked everywhere.
        if (limits_.passes ? passes_ >= *limits_.passes
                           : ctx.Elapsed() >= seconds && passes_ >= kPassesToConclude)
            break;
        if (ctx.StopRequested())
            break;
        ok = step(ctx, pass, true);
        if (ok)
            ++writes_;
        seconds_ = ctx.Elapsed();
    }
    seconds_ = ctx.Elapsed();
    ctx.Progress(ProgressText(seconds_));
    ctx.Checkpoint();
}

std::optional<double> VramTest::CheckedRate() const {
    if (passes_ == 0 || checkSeconds_ <= 0)
        return std::nullopt;
    return static_cast<double>(passes_) * allocation_.taken / checkSeconds_;
}

QString VramTest::ProgressText(double elapsed) const {
    const double seconds = settings_.seconds.value_or(60);
    return QStringList{
        QStringLiteral("VRAM %1").arg(sizeText(allocation_.taken)),
        QStringLiteral("pass %1").arg(passes_),
        tally_.Errors() == 1
            ? QStringLiteral("1 error")
            : QStringLiteral("%1 errors").arg(static_cast<qulonglong>(tally_.Errors())),
        QStringLiteral("%1 of %2").arg(run::ClockText(elapsed), run::ClockText(std::ceil(seconds)))}
        .join(QStringLiteral(" \u00b7 "));
}

QJsonObject VramTest::Section() const {
    auto optional = [](std::optional<double> v) { return v ? QJsonValue(*v) : QJsonValue(); };
    QJsonObject vram = tally_.ToJson();
    vram[QStringLiteral("device")] = device_.name;
    vram[QStringLiteral("type")] = device_.type;
    vram[QStringLiteral("software")] = device_.software;
    vram[QStringLiteral("bytes_tested")] = static_cast<double>(allocation_.taken);
    vram[QStringLiteral("memory")] =
        QJsonObject{{QStringLiteral("asked_bytes"),
                     settings_.bytes ? QJsonValue(static_cast<double>(*settings_.bytes))
                                     : QJsonValue()},
                    {QStringLiteral("target_bytes"), static_cast<double>(allocation_.target)},
                    {QStringLiteral("from"), allocation_.source},
                    {QStringLiteral("chunks"), allocation_.chunks},
                    {QStringLiteral("refused"), allocation_.refused}};
    vram[QStringLiteral("passes")] = static_cast<double>(passes_);
    vram[QStringLiteral("bytes_written")] = static_cast<double>(writes_ * allocation_.taken);
    vram[QStringLiteral("bytes_read")] = static_cast<double>(passes_ * allocation_.taken);
    vram[QStringLiteral("seconds")] = seconds_;
    vram[QStringLiteral("host_check")] =
        QJsonObject{{QStringLiteral("slices"), static_cast<double>(host_.slices)},
                    {QStringLiteral("bytes"), static_cast<double>(host_.bytes)},
                    {QStringLiteral("last_chunk_slices"),
                     static_cast<double>(host_.lastChunkSlices)},
                    {QStringLiteral("disagreements"), static_cast<double>(host_.disagreements)}};
    vram[QStringLiteral("rates")] =
        QJsonObject{{QStringLiteral("checked_bytes_per_second"), optional(CheckedRate())},
                    {QStringLiteral("copy_bytes_per_second"), optional(copyRate_)}};
    return QJsonObject{{QStringLiteral("vram"), vram}};
}

QStringList VramTest::Summary() const {
    auto rate = [](std::optional<double> r) {
        return r ? QStringLiteral("%1 GiB/s").arg(*r / kGiB, 0, 'f', 2)
                 : QStringLiteral("not measured");
    };
    QStringList lines;
    lines << QStringLiteral("VRAM test on %1: %2, %3, %4 errors in %5 s")
                 .arg(device_.name, sizeText(allocation_.taken))
                 .arg(passes_ == 1 ? QStringLiteral("1 pass")
                                   : QStringLiteral("%1 passes").arg(passes_))
                 .arg(static_cast<qulonglong>(tally_.Errors()))
                 .arg(seconds_, 0, 'f', 1)
          << QStringLiteral("Checked %1; the device copies %2")
                 .arg(rate(CheckedRate()), rate(copyRate_));
    if (!tally_.Kept().empty()) {
        const BadWord& w = tally_.Kept().front();
        lines << QStringLiteral("First error at %1 s: address 0x%2, expected 0x%3, found 0x%4, "
                                "pass %5")
                     .arg(*tally_.FirstErrorSeconds(), 0, 'f', 1)
                     .arg(w.address, 10, 16, QLatin1Char('0'))
                     .arg(w.expected, 8, 16, QLatin1Char('0'))
                     .arg(w.actual, 8, 16, QLatin1Char('0'))
                     .arg(w.pass);
    }
    if (host_.slices > 0 && !host_.first)
        lines << QStringLiteral("The host read back %1 in %2 slices and agreed with the card's "
                                "check on every one.")
                     .arg(sizeText(host_.bytes))
                     .arg(host_.slices);
    if (passes_ < kPassesToConclude && !fault_)
        lines << QStringLiteral("The pattern and its complement were not both checked: no "
                                "conclusion.");
    lines << tally_.BitTable();
    return lines;
}

} // namespace vram
