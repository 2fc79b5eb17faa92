#pragma once

// What the parts of the VRAM test share: its sizes and limits, the Vulkan
// objects of a run and the helpers every part calls. Only the test's own
// files include it.
#include "vram/VramTest.h"

#include <QString>
#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace vram {

inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kGiB = 1024 * kMiB;
inline constexpr std::uint32_t kLocalSize = 256;
// Each invocation walks the chunk with a stride of the whole dispatch. More
// groups than this only add the cost of starting them (measured on lavapipe,
// 256 MiB: 4,096 groups checked at 0.18 of the copy rate, 1,024 at 0.16 and
// 65,535 at 0.07).
inline constexpr std::uint32_t kMostGroups = 4096;
// On a device that runs the shader on the CPU, where the groups run a few at
// a time, what each invocation costs before and after its walk weighs more:
// fewer groups, each walking further (lavapipe, 128 MiB chunks, one thread:
// the check 1.29 GiB/s at 1,024 groups, 1.09 at 4,096, the plain read and
// write of the same bytes no slower; at 512 that plain pass a third slower).
inline constexpr std::uint32_t kMostGroupsOnCpu = 1024;
inline std::uint32_t MostGroups(const VkPhysicalDeviceProperties& p) {
    return std::min(p.limits.maxComputeWorkGroupCount[0],
                    p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ? kMostGroupsOnCpu : kMostGroups);
}
// The shader reads and writes memory four words (16 bytes) at a time, so
// every chunk holds a whole number of them.
inline constexpr std::uint64_t kQuadBytes = 16;
// Errors each chunk's section keeps per pass; the rest are counted.
inline constexpr std::uint32_t kSectionCapacity = 64;
// A section: the count of wrong words (the n-th took slot n - 1), a count per
// bit, then the kept errors as (index, expected, actual).
inline constexpr std::uint32_t kSectionHeaderWords = 1 + 32;
// How long the host waits at a time before it looks for a stop request.
inline constexpr std::uint64_t kSliceNanoseconds = 50'000'000;
// Before any step was timed, a step is expected to move at least this fast.
inline constexpr double kSlowestBytesPerSecond = 100e6;
// Word indexes are hashed 32 bits at a time, so no chunk crosses 2^32 words.
inline constexpr std::uint64_t kSeedSpan = std::uint64_t{4} << 32;
// What the host reads back and checks itself after each pass: small beside a
// pass over the memory, large enough to hold many of the card's verdicts.
inline constexpr std::uint64_t kSliceBytes = kMiB;
// One slice in this many ends at the last byte, in the last chunk's uneven
// tail, besides the first slice of every run.
inline constexpr std::uint64_t kLastChunkEvery = 4;

inline void check(VkResult result, const char* what) {
    if (result != VK_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed (VkResult " +
                                 std::to_string(static_cast<int>(result)) + ")");
}

inline QString sizeText(std::uint64_t bytes) {
    if (bytes >= kGiB)
        return QStringLiteral("%1 GiB").arg(static_cast<double>(bytes) / kGiB, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(static_cast<double>(bytes) / kMiB, 0, 'f', 0);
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
    // One for each kind of pass: write only, check and complement, check
    // and write the next pattern.
    std::array<VkPipeline, 3> pipelines{};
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
        for (VkPipeline pipeline : pipelines)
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

} // namespace vram
