// The VRAM test's work on the device: the pipeline, the passes that check
// and write the pattern, the waits that notice a device that stopped
// responding, and the copy that gives the device's own rate.
#include "vram/Pattern.h"
#include "vram/VramTest.h"
#include "vram/VulkanState.h"
#include "vram/check_spv.h"

#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vram {

namespace {

// Builds the Vulkan objects of the test, then records, submits and reads back every pass over the
// chunks. createPipeline sizes its buffers by the chunks and the amount taken, so both must be
// settled before it runs. After that step and measureCopyRate share one command buffer and one
// fence, so a submission has to be finished before the next is recorded. step clears the error
// sections, waits through wait, then moves the card's counts into tally_ and gives the host's
// slice to crossCheck. A wait that ends in anything but Done goes to lost, which sets the fault
// that ends the run.
struct StepConstants {
    std::uint32_t words, firstWord, checkSeed, writeSeed, capacity;
};

// The shader's kinds of pass, one pipeline each (its constant 0).
enum PassKind : std::uint32_t { kWriteOnly = 0, kCheckComplement = 1, kCheckNext = 2 };

// What pass `pass` does: the first (pass 0, an even one) writes only; a pass
// that checks writes the complement of what it read when the pass it checks
// is of its own pair. The kind also tells the shader which of the two passes
// is the complemented one (PassInvert): an odd pass writes the complement.
PassKind passKind(std::uint64_t pass, bool checks) {
    // Tested first because pass 0 has no pass before it: pass - 1 would wrap around.
    if (!checks)
        return kWriteOnly;
    // Halving a pass number gives its pair. Pass 1 checks pass 0, both in pair 0, so it is
    // kCheckComplement; pass 2 checks pass 1, pair 0 against pair 1, so it is kCheckNext; pass 3
    // checks pass 2 in pair 1 and is kCheckComplement again.
    return (pass - 1) >> 1 == pass >> 1 ? kCheckComplement : kCheckNext;
}

// A global memory barrier: it covers every buffer at once, so callers need not say which one they
// touched. Commands in a command buffer may overlap or run out of order unless a barrier like this
// stands between them.
void barrier(VkCommandBuffer cb, VkPipelineStageFlags from, VkAccessFlags fromAccess,
             VkPipelineStageFlags to, VkAccessFlags toAccess) {
    VkMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    b.srcAccessMask = fromAccess;
    b.dstAccessMask = toAccess;
    vkCmdPipelineBarrier(cb, from, to, 0, 1, &b, 0, nullptr, 0, nullptr);
}

// Both stages, because the recorded commands mix dispatches with buffer copies and updates, and
// the latter two count as transfers.
constexpr VkPipelineStageFlags kWork =
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
// The source side names writes only, since a read leaves nothing to make available. The
// destination side below names reads and writes, so that a later write is ordered after an earlier
// one too.
constexpr VkAccessFlags kWorkWrites = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
constexpr VkAccessFlags kWorkAccess = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                                      VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;

// A buffer in memory the host sees without flushing, mapped: the card's
// verdicts and the host's slice come back through it.
void* hostBuffer(VkPhysicalDevice physical, VkDevice device, VkDeviceSize size,
                 VkBufferUsageFlags usage, const std::string& name, VkBuffer* buffer,
                 VkDeviceMemory* memory) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    // The handles go straight into the caller's variables, so a failure in a later step leaves the
    // buffer and memory recorded there instead of lost in this function.
    check(vkCreateBuffer(device, &info, nullptr, buffer), ("Creating the " + name).c_str());
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(device, *buffer, &needs);
    VkPhysicalDeviceMemoryProperties types;
    vkGetPhysicalDeviceMemoryProperties(physical, &types);
    const VkMemoryPropertyFlags wanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    std::uint32_t type = UINT32_MAX;
    // Bit t of memoryTypeBits says whether the buffer may live in type t. The first type that is
    // allowed and has both wanted flags wins; UINT32_MAX doubles as "none found yet" and ends the
    // loop once replaced.
    for (std::uint32_t t = 0; t < types.memoryTypeCount && type == UINT32_MAX; ++t)
        if ((needs.memoryTypeBits & (1u << t)) &&
            (types.memoryTypes[t].propertyFlags & wanted) == wanted)
            type = t;
    if (type == UINT32_MAX)
        throw std::runtime_error("the device has no host-visible memory for the " + name);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's size, not the one asked for: it may be larger because of alignment.
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = type;
    check(vkAllocateMemory(device, &alloc, nullptr, memory), ("Allocating the " + name).c_str());
    check(vkBindBufferMemory(device, *buffer, *memory, 0), ("Binding the " + name).c_str());
    void* mapped = nullptr;
    // Mapped once and left mapped, so the pointer stays usable between passes.
    check(vkMapMemory(device, *memory, 0, VK_WHOLE_SIZE, 0, &mapped),
          ("Mapping the " + name).c_str());
    return mapped;
}

} // namespace

void VramTest::createPipeline() {
    Vk& v = *vk_;
    // The errors: a small host-visible buffer, one section per chunk.
    const std::uint64_t align =
        std::max<std::uint64_t>(v.properties.limits.minStorageBufferOffsetAlignment, 16);
    // Rounded up to the alignment, as each section is bound at its own offset and Vulkan requires
    // that to be a multiple of the device's limit. With an alignment of 64, 1000 bytes become
    // (1000 + 63) / 64 * 64 = 1024. The floor of 16 also keeps sections on whole words, which step
    // relies on when it divides the offset by 4. Each listed error takes three words after the
    // header.
    v.sectionBytes = ((kSectionHeaderWords + 3 * kSectionCapacity) * 4 + align - 1) / align * align;
    v.errorMap = static_cast<std::uint32_t*>(hostBuffer(
        v.physical, v.device, v.sectionBytes * v.chunks.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
        "error buffer", &v.errorBuffer, &v.errorMemory));
    // Memory smaller than the usual slice is covered by a buffer of its own size.
    v.sliceBytes = std::min(kSliceBytes, allocation_.taken);
    v.sliceMap = static_cast<const std::uint32_t*>(
        hostBuffer(v.physical, v.device, v.sliceBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                   "slice buffer", &v.sliceBuffer, &v.sliceMemory));
    randomState_ = QRandomGenerator::system()->generate64();

    // Binding 0 is the chunk under test and binding 1 its error section; the descriptor writes
    // below use the same order.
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
    // Each chunk's set takes two storage buffers, so the pool must hold twice as many descriptors
    // as sets.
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
        // Kept in the chunk because two sides use it: the descriptor here, and step when it reads
        // the counts through errorMap.
        c.section = i * v.sectionBytes;
        VkDescriptorSetAllocateInfo set{};
        set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        set.descriptorPool = v.pool;
        set.descriptorSetCount = 1;
        set.pSetLayouts = &v.setLayout;
        check(vkAllocateDescriptorSets(v.device, &set, &c.set), "Allocating a descriptor set");
        // A set shows the shader only its own chunk and section, so indexes start at zero in each
        // chunk. The place in the whole memory comes separately, through the push constants.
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

    // Five 32-bit words, 20 bytes, well within the 128 bytes every Vulkan device offers. The
    // struct's order and size must match the shader's block.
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
    // In bytes, though the code is an array of 32-bit words. sizeof gives this only while
    // kCheckShader is an array and not a pointer.
    shader.codeSize = sizeof(kCheckShader);
    shader.pCode = kCheckShader;
    check(vkCreateShaderModule(v.device, &shader, nullptr, &v.shader), "Creating the shader");
    // The index is both the value of the specialization constant and the slot in pipelines, so
    // step can index by PassKind. A new kind needs a slot here as well. Pointing at the loop
    // variable is fine, as it is read during the create call.
    for (std::uint32_t kind = 0; kind < v.pipelines.size(); ++kind) {
        const VkSpecializationMapEntry entry{0, 0, sizeof kind};
        VkSpecializationInfo special{};
        special.mapEntryCount = 1;
        special.pMapEntries = &entry;
        special.dataSize = sizeof kind;
        special.pData = &kind;
        VkComputePipelineCreateInfo pipeline{};
        pipeline.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        pipeline.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipeline.stage.module = v.shader;
        pipeline.stage.pName = "main";
        pipeline.stage.pSpecializationInfo = &special;
        pipeline.layout = v.pipelineLayout;
        check(vkCreateComputePipelines(v.device, VK_NULL_HANDLE, 1, &pipeline, nullptr,
                                       &v.pipelines[kind]),
              "Creating the compute pipeline");
    }

    VkCommandPoolCreateInfo commandPool{};
    commandPool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets the one command buffer be reset and recorded again for every step; without the flag
    // vkResetCommandBuffer may not be used on it.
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
    // Created unsignalled, as a submission requires. Each finished wait is followed by a reset for
    // the same reason.
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    check(vkCreateFence(v.device, &fence, nullptr, &v.fence), "Creating a fence");
}

// The word counts from the start of the whole tested memory, so the chunk is looked up first. A
// word past the last chunk changes nothing.
void VramTest::OverwriteWord(VkCommandBuffer cb, std::uint64_t word, std::uint32_t value) {
    for (const Vk::Chunk& c : vk_->chunks)
        if (word >= c.firstWord && word < c.firstWord + c.bytes / 4) {
            // In a chunk that starts at word 1000, word 1003 lies at byte (1003 - 1000) * 4 = 12.
            // The value is copied into the command buffer while recording, so the parameter need
            // not outlive this call.
            vkCmdUpdateBuffer(cb, c.buffer, (word - c.firstWord) * 4, 4, &value);
            return;
        }
}

VkResult VramTest::WaitSlice(VkFence fence, std::uint64_t nanoseconds) {
    return vkWaitForFences(vk_->device, 1, &fence, VK_TRUE, nanoseconds);
}

// Waits in short slices so that the deadline and a stop request are looked at in between. A stop
// is only noted in stopped_, which ends Run's loop after this step. The fence is asked before the
// deadline, so work that finishes late but within the last slice still counts as done.
VramTest::Wait VramTest::wait(run::RunContext& ctx, VkFence fence, double estimate,
                              run::RunningClock& clock) {
    // Ten times the slowest step so far; the estimate (at the slowest rate a
    // device is expected to move) only until a step was timed. It is far
    // longer than any real step, so it must not stand for the whole run: on
    // 8 GiB it would let a hung card go unnoticed for some fifteen minutes.
    const double slowest = slowestStep_ > 0 ? slowestStep_ : estimate;
    // With the default 10 seconds and a slowest step of 0.5 s, a wait may last 15 s. The copies
    // before pass 0 and pass 0 itself run on the estimate, since only step records a slowest time.
    const double deadline = limits_.deadlineSeconds + 10 * slowest;
    for (;;) {
        const VkResult r = WaitSlice(fence, kSliceNanoseconds);
        if (r == VK_SUCCESS)
            return Wait::Done;
        // A timeout just means the slice is over. Any other result, a lost device among them, will
        // not improve by waiting.
        if (r != VK_TIMEOUT)
            return Wait::Lost;
        // Only the time the program ran counts: a process stopped while it
        // waited is not a device that stopped responding.
        if (clock.Seconds(run::kLongestWaitStretch) > deadline)
            return Wait::Late;
        // The work in flight is finished and counted first: the device holds
        // the memory until it is done anyway.
        if (!stopped_ && ctx.StopRequested())
            stopped_ = true;
    }
}

void VramTest::lost(double at) {
    vk_->faulted = true;
    // The time is that of the submission, not of the moment the wait gave up: work submitted at
    // 42.3 s and abandoned at 57 s is reported as 42.3 s.
    fault_ = QStringLiteral("The graphics card stopped responding at %1 s.").arg(at, 0, 'f', 1);
}

// With checks set, pass must be at least 1, since the pattern of pass - 1 is what gets checked.
// Returns false only when the device was lost or late; bad words are counted, not failures of the
// step.
bool VramTest::step(run::RunContext& ctx, std::uint64_t pass, bool checks) {
    Vk& v = *vk_;
    // The counts are read below as this pass's own, so those of the pass before must be gone. The
    // host may write here because the earlier submission has finished, and the submit itself makes
    // host writes visible to the device.
    std::memset(v.errorMap, 0, v.sectionBytes * v.chunks.size());
    check(vkResetCommandBuffer(v.cb, 0), "Resetting the command buffer");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(v.cb, &begin), "Recording a pass");
    // A barrier reaches back beyond its own command buffer to earlier work on the same queue, so
    // this orders the pass after the previous one's writes.
    barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
    // Stays empty when the host has nothing to check, and crossCheck then gets zero words.
    std::pair<std::uint64_t, std::uint64_t> slice{0, 0};
    if (checks) {
        BeforeCheck(v.cb, pass);
        // A word changed by BeforeCheck must be seen alike by the host's copy and the card's
        // check.
        barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
    }
    if (checks && limits_.hostCheck) {
        // The slice the host checks, copied as the card's check will read it.
        slice = chooseSlice();
        // The chunk holding the first word supplies the whole copy, so a slice must lie within one
        // chunk. A slice from word 5000 in a chunk that starts at word 4096 is read from byte 904
        // * 4 = 3616 and lands at the start of the slice buffer.
        for (const Vk::Chunk& c : v.chunks)
            if (slice.first >= c.firstWord && slice.first < c.firstWord + c.bytes / 4) {
                VkBufferCopy region{};
                region.srcOffset = (slice.first - c.firstWord) * 4;
                region.size = slice.second * 4;
                vkCmdCopyBuffer(v.cb, c.buffer, v.sliceBuffer, 1, &region);
            }
        // Two orders are kept here: AfterSliceCopy changes the copy only once it is complete, and
        // the dispatches start only after that. Otherwise the shader could write the next pattern
        // while the old one was still being copied out.
        barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
        AfterSliceCopy(v.cb, pass, slice.first, slice.second);
        barrier(v.cb, kWork, kWorkWrites, kWork, kWorkAccess);
    }
    vkCmdBindPipeline(v.cb, VK_PIPELINE_BIND_POINT_COMPUTE, v.pipelines[passKind(pass, checks)]);
    const std::uint32_t maxGroups = MostGroups(v.properties);
    // No barrier between the dispatches: each works on its own chunk and section, so they may
    // overlap.
    for (const Vk::Chunk& c : v.chunks) {
        // Word numbers can pass 32 bits. The low half goes to the shader as firstWord and the high
        // half into the seeds: a chunk starting at word 2^32, 16 GiB in, has high 1 and firstWord
        // 0.
        const auto high = static_cast<std::uint32_t>(c.firstWord >> 32);
        StepConstants k{};
        k.words = static_cast<std::uint32_t>(c.bytes / 4);
        k.firstWord = static_cast<std::uint32_t>(c.firstWord);
        // Left at zero for pass 0, where pass - 1 would wrap. Otherwise it is the seed the
        // previous step used as writeSeed, worked out again instead of stored.
        if (checks)
            k.checkSeed = PassSeed(pass - 1, high);
        k.writeSeed = PassSeed(pass, high);
        k.capacity = kSectionCapacity;
        vkCmdBindDescriptorSets(v.cb, VK_PIPELINE_BIND_POINT_COMPUTE, v.pipelineLayout, 0, 1,
                                &c.set, 0, nullptr);
        vkCmdPushConstants(v.cb, v.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof k, &k);
        // One invocation per four words, rounded up to whole groups. Were the local size 64, 1000
        // words would give 250 invocations and (250 + 63) / 64 = 4 groups.
        const std::uint64_t groups = (k.words / 4 + kLocalSize - 1) / kLocalSize;
        vkCmdDispatch(v.cb, static_cast<std::uint32_t>(std::min<std::uint64_t>(groups, maxGroups)),
                      1, 1);
    }
    // The fence says the work is over, but host reads of the mapped buffers also need this barrier
    // to see the counts and the slice.
    barrier(v.cb, kWork, kWorkWrites, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
    check(vkEndCommandBuffer(v.cb), "Recording a pass");

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &v.cb;
    // Two clocks: the run's own time goes into a fault message, while the clock started next
    // measures the step and its deadline.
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
    // The write of pass 0 counts too, so from pass 1 on the deadline follows measured steps.
    slowestStep_ = std::max(slowestStep_, took);
    check(vkResetFences(v.device, 1, &v.fence), "Resetting a fence");
    if (!checks)
        return true;

    // Raised together with checkSeconds_ and only for checking passes, so CheckedRate leaves out
    // the plain write of pass 0.
    ++passes_;
    checkSeconds_ += took;
    std::uint64_t errors = 0;
    std::array<std::uint64_t, 32> byBit{};
    std::vector<BadWord> kept;
    for (const Vk::Chunk& c : v.chunks) {
        // The section begins with the number of bad words, then 32 counts, one for each bit; the
        // listed words follow the header.
        const std::uint32_t* section = v.errorMap + c.section / 4;
        errors += section[0];
        for (int b = 0; b < 32; ++b)
            byBit[b] += section[1 + b];
        // The count may exceed what the list holds. Were the capacity 100, 250 bad words would add
        // 250 to the errors but only 100 to the list; reading further would run into the next
        // section.
        const std::uint32_t listed = std::min(section[0], kSectionCapacity);
        for (std::uint32_t i = 0; i < listed; ++i) {
            const std::uint32_t* e = section + kSectionHeaderWords + 3 * i;
            // The address is a byte offset into the tested memory, not one on the card: entry 3 of
            // a chunk starting at word 1024 gives (1024 + 3) * 4 = 4108. The pass noted is the one
            // that checked, not the one that wrote.
            kept.push_back({(c.firstWord + e[0]) * 4, e[1], e[2], pass});
        }
    }
    tally_.AddPass(errors, byBit, std::move(kept), ctx.Elapsed());
    // Must come before the next step, which clears the error sections and overwrites the slice.
    crossCheck(pass, slice.first, slice.second);
    return true;
}

// Overwrites part of the tested memory, so it has to run before pass 0 writes the pattern.
void VramTest::measureCopyRate(run::RunContext& ctx) {
    Vk& v = *vk_;
    // From one chunk to the next, or from one half of the only chunk to the
    // other: a copy as large as the test's own steps.
    const Vk::Chunk& from = v.chunks.front();
    const Vk::Chunk& to = v.chunks.size() > 1 ? v.chunks[1] : v.chunks.front();
    VkBufferCopy region{};
    // Half of a single chunk, in whole words: 100 bytes give 100 / 8 * 4 = 48, copied from 0 to
    // 48. The halves must not overlap, which Vulkan forbids within one buffer.
    region.size = v.chunks.size() > 1 ? std::min(from.bytes, to.bytes) : from.bytes / 8 * 4;
    region.dstOffset = v.chunks.size() > 1 ? 0 : region.size;
    // Vulkan does not accept an empty copy; a single chunk under 8 bytes ends up here, and the
    // rate stays unset.
    if (region.size == 0)
        return;
    std::vector<double> rates;
    for (int i = 0; i < 3 && !ctx.StopRequested(); ++i) {
        check(vkResetCommandBuffer(v.cb, 0), "Resetting the command buffer");
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        check(vkBeginCommandBuffer(v.cb, &begin), "Recording a copy");
        // Keeps each copy behind the one before, which wrote to the same destination.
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
        // Any failed submission counts as a lost device here, whereas step treats only
        // VK_ERROR_DEVICE_LOST that way.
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
    // The median, so one slow or fast copy does not decide: 10, 12 and 11 give 11. After a stop
    // there may be fewer, and of two the higher is taken. The bytes count once, though each is
    // both read and written.
    copyRate_ = rates[rates.size() / 2];
}

} // namespace vram
