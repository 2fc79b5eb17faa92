/*
 * Measures how fast a compute shader gets through a given amount of device memory, in bytes per
 * second over repeated passes. PlainComputeRate holds one Vk and hands it to run, which fills it
 * in order of dependency: instance, device, buffers with their memory, pipeline, descriptor sets,
 * command buffer and fence. run then records a single pass over the chunks, submits that recording
 * again and again, and divides the bytes by the time. Failures travel as exceptions: Vk's
 * destructor releases what was made so far, and PlainComputeRate turns the message into the
 * failure text of its result.
 */
#include "bench/VramFloor.h"

#include "plain_spv.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kLocalSize = 256;
// As the test dispatches (MostGroups in vram/VulkanState.h).
constexpr std::uint32_t kMostGroups = 4096, kMostGroupsOnCpu = 1024;

// Throws on anything but VK_SUCCESS, including codes Vulkan does not class as errors: a fence wait
// that runs out returns VK_TIMEOUT and ends the run with "Waiting for a pass failed (2)".
void check(VkResult r, const char* what) {
    if (r != VK_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed (" + std::to_string(r) + ")");
}

// Everything the floor made, destroyed in reverse on every way out.
struct Vk {
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    struct Chunk {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
        std::uint64_t bytes = 0;
    };
    std::vector<Chunk> chunks;
    VkShaderModule shader = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    // Works from a half-built state: handles not reached yet are null, which Vulkan's destroy and
    // free calls ignore. Descriptor sets and the command buffer go with their pools, so they are
    // not freed one by one.
    ~Vk() {
        if (device) {
            // After a wait that timed out the GPU may still be working, and objects in use must
            // not be destroyed.
            vkDeviceWaitIdle(device);
            vkDestroyFence(device, fence, nullptr);
            vkDestroyCommandPool(device, commandPool, nullptr);
            vkDestroyDescriptorPool(device, pool, nullptr);
            vkDestroyPipeline(device, pipeline, nullptr);
            vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
            vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
            vkDestroyShaderModule(device, shader, nullptr);
            for (const Chunk& c : chunks) {
                vkDestroyBuffer(device, c.buffer, nullptr);
                vkFreeMemory(device, c.memory, nullptr);
            }
            vkDestroyDevice(device, nullptr);
        }
        if (instance)
            vkDestroyInstance(instance, nullptr);
    }
};

// Returns the rate over `passes` timed passes, which must be at least 1. Objects are stored in v
// as they are made, so that a throw midway still gets them destroyed.
double run(Vk& v, const QString& deviceName, std::uint64_t bytes, int passes) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    // Version 1.1 made vkGetPhysicalDeviceProperties2 and the maintenance3 limits core; both are
    // used below.
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    check(vkCreateInstance(&instanceInfo, nullptr, &v.instance), "Creating an instance");

    std::uint32_t n = 0;
    vkEnumeratePhysicalDevices(v.instance, &n, nullptr);
    std::vector<VkPhysicalDevice> all(n);
    vkEnumeratePhysicalDevices(v.instance, &n, all.data());
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    for (VkPhysicalDevice d : all) {
        // The break leaves properties filled in for the chosen device, whose limits and type are
        // read again further down. Of two devices with the same name the first is taken.
        vkGetPhysicalDeviceProperties(d, &properties);
        if (QString::fromUtf8(properties.deviceName) == deviceName) {
            physical = d;
            break;
        }
    }
    if (!physical)
        throw std::runtime_error("the test's device is not among the floor's");

    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> family(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, family.data());
    std::uint32_t queueFamily = UINT32_MAX;
    // The first family that can compute is taken. The command pool below must use the same one, as
    // its command buffer goes to this queue.
    for (std::uint32_t f = 0; f < families && queueFamily == UINT32_MAX; ++f)
        if (family[f].queueFlags & VK_QUEUE_COMPUTE_BIT)
            queueFamily = f;
    if (queueFamily == UINT32_MAX)
        throw std::runtime_error("the device has no compute queue");
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    check(vkCreateDevice(physical, &deviceInfo, nullptr, &v.device), "Creating the device");
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(v.device, queueFamily, 0, &queue);

    // Chunks as large as one storage buffer may be, whole quads each.
    VkPhysicalDeviceMaintenance3Properties m3{};
    m3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
    VkPhysicalDeviceProperties2 p2{};
    p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    p2.pNext = &m3;
    vkGetPhysicalDeviceProperties2(physical, &p2);
    // Rounds the smaller limit down to whole 16-byte quads: 4294967295 gives 4294967280. Staying
    // within maxStorageBufferRange also keeps a chunk's quad count within 32 bits.
    const std::uint64_t chunkLimit =
        std::min<std::uint64_t>(m3.maxMemoryAllocationSize, properties.limits.maxStorageBufferRange) /
        16 * 16;
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);
    // A remainder under 16 bytes is dropped, so 100 bytes become 96, and fewer than 16 make no
    // chunk at all. The last chunk holds whatever the full ones leave.
    for (std::uint64_t left = bytes / 16 * 16; left > 0;) {
        Vk::Chunk c;
        c.bytes = std::min(left, chunkLimit);
        left -= c.bytes;
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = c.bytes;
        info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        check(vkCreateBuffer(v.device, &info, nullptr, &c.buffer), "Creating a buffer");
        // Stored before its memory exists, so that the buffer is destroyed if a later step throws.
        // c is only a copy from here on: the memory handle goes into v.chunks.back().
        v.chunks.push_back(c);
        VkMemoryRequirements needs;
        vkGetBufferMemoryRequirements(v.device, c.buffer, &needs);
        std::uint32_t type = UINT32_MAX;
        // Bit t of memoryTypeBits says whether type t suits this buffer. The first that does and
        // is device-local wins; there is no fallback to other memory.
        for (std::uint32_t t = 0; t < memory.memoryTypeCount && type == UINT32_MAX; ++t)
            if ((needs.memoryTypeBits & (1u << t)) &&
                (memory.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
                type = t;
        if (type == UINT32_MAX)
            throw std::runtime_error("no device-local memory for a buffer");
        VkMemoryAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        alloc.allocationSize = needs.size;
        alloc.memoryTypeIndex = type;
        check(vkAllocateMemory(v.device, &alloc, nullptr, &v.chunks.back().memory),
              "Allocating memory");
        check(vkBindBufferMemory(v.device, c.buffer, v.chunks.back().memory, 0),
              "Binding memory");
    }
    if (v.chunks.empty())
        throw std::runtime_error("nothing to measure");

    VkShaderModuleCreateInfo shaderInfo{};
    shaderInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    shaderInfo.codeSize = sizeof kPlainShader;
    shaderInfo.pCode = kPlainShader;
    check(vkCreateShaderModule(v.device, &shaderInfo, nullptr, &v.shader), "Creating the shader");
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = 1;
    setInfo.pBindings = &binding;
    check(vkCreateDescriptorSetLayout(v.device, &setInfo, nullptr, &v.setLayout),
          "Creating the set layout");
    // Four bytes for the chunk's count of quads. Stage, offset and size have to agree with the
    // vkCmdPushConstants call below.
    VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(std::uint32_t)};
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &v.setLayout;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    check(vkCreatePipelineLayout(v.device, &layoutInfo, nullptr, &v.pipelineLayout),
          "Creating the pipeline layout");
    VkComputePipelineCreateInfo pipelineInfo{};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = v.shader;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = v.pipelineLayout;
    check(vkCreateComputePipelines(v.device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr,
                                   &v.pipeline),
          "Creating the pipeline");

    // One set with one storage buffer per chunk: three chunks need three sets and three
    // descriptors.
    const VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                        static_cast<std::uint32_t>(v.chunks.size())};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = static_cast<std::uint32_t>(v.chunks.size());
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    check(vkCreateDescriptorPool(v.device, &poolInfo, nullptr, &v.pool), "Creating the pool");
    // By reference, since the recording below reads the set from the chunk. dstBinding stays 0
    // from the initialiser, matching the layout's binding.
    for (Vk::Chunk& c : v.chunks) {
        VkDescriptorSetAllocateInfo a{};
        a.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        a.descriptorPool = v.pool;
        a.descriptorSetCount = 1;
        a.pSetLayouts = &v.setLayout;
        check(vkAllocateDescriptorSets(v.device, &a, &c.set), "Allocating a set");
        const VkDescriptorBufferInfo bufferInfo{c.buffer, 0, c.bytes};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = c.set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = &bufferInfo;
        vkUpdateDescriptorSets(v.device, 1, &write, 0, nullptr);
    }

    VkCommandPoolCreateInfo cpInfo{};
    cpInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    cpInfo.queueFamilyIndex = queueFamily;
    check(vkCreateCommandPool(v.device, &cpInfo, nullptr, &v.commandPool),
          "Creating the command pool");
    VkCommandBufferAllocateInfo cbInfo{};
    cbInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cbInfo.commandPool = v.commandPool;
    cbInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbInfo.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    check(vkAllocateCommandBuffers(v.device, &cbInfo, &cb), "Allocating a command buffer");
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    check(vkCreateFence(v.device, &fenceInfo, nullptr, &v.fence), "Creating a fence");

    // One pass: every chunk in one submission, as the test's pass.
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    check(vkBeginCommandBuffer(cb, &begin), "Recording a pass");
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, v.pipeline);
    const std::uint32_t maxGroups = std::min(
        properties.limits.maxComputeWorkGroupCount[0],
        properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ? kMostGroupsOnCpu : kMostGroups);
    for (const Vk::Chunk& c : v.chunks) {
        const auto quads = static_cast<std::uint32_t>(c.bytes / 16);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, v.pipelineLayout, 0, 1,
                                &c.set, 0, nullptr);
        vkCmdPushConstants(cb, v.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof quads,
                           &quads);
        // Rounded up so that a partial group still runs: 1000 quads make (1000 + 255) / 256 = 4
        // groups. A cap of 4096 groups is reached at 1048576 quads, or 16 MiB; a larger chunk gets
        // no more groups, and the shader learns its full size from the push constant.
        const std::uint64_t groups = (std::uint64_t(quads) + kLocalSize - 1) / kLocalSize;
        vkCmdDispatch(cb, static_cast<std::uint32_t>(std::min<std::uint64_t>(groups, maxGroups)),
                      1, 1);
    }
    // Each pass reads what the last one wrote, so the writes must be visible to the next
    // submission of this same recording. Dispatches within a pass need no barrier between them, as
    // each has its own buffer.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0,
                         nullptr);
    check(vkEndCommandBuffer(cb), "Recording a pass");

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    std::uint64_t moved = 0;
    double seconds = 0;
    // The first pass, as the test's first write, is not timed.
    for (int pass = 0; pass <= passes; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        check(vkQueueSubmit(queue, 1, &submit, v.fence), "Submitting a pass");
        // Gives up after 60 seconds, written in nanoseconds. Waiting on each pass also keeps the
        // command buffer from being submitted while still pending, which a recording begun without
        // the simultaneous-use flag forbids.
        check(vkWaitForFences(v.device, 1, &v.fence, VK_TRUE, 60'000'000'000ull),
              "Waiting for a pass");
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The fence must be unsignalled before the next submission. The clock has been read
        // already, so the reset is not in the figure.
        check(vkResetFences(v.device, 1, &v.fence), "Resetting the fence");
        if (pass == 0)
            continue;
        seconds += took;
        // A byte counts once per pass although it is both read and written: 10 timed passes over 1
        // GiB move 10 GiB.
        for (const Vk::Chunk& c : v.chunks)
            moved += c.bytes;
    }
    return double(moved) / seconds;
}

} // namespace

// Gives either a rate or a failure text. v lives inside the try, so its Vulkan objects are gone
// before the handler runs or the caller gets the rate.
VramFloorRate PlainComputeRate(const QString& device, std::uint64_t bytes, int passes) {
    try {
        Vk v;
        return {run(v, device, bytes, passes), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}
