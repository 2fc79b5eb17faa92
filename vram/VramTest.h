#pragma once

#include "run/Instrument.h"
#include "run/RunningClock.h"
#include "vram/ErrorTally.h"
#include "vram/VramModule.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vram {

// The Vulkan devices of this machine, with the one a run takes by default:
// the first discrete one, then the first integrated one, then the first.
DeviceList ListDevices();

// The facts the amount to test is worked out from.
struct MemoryFacts {
    std::uint64_t heapBytes = 0;             // the largest device-local heap
    std::optional<std::uint64_t> budgetFree; // what VK_EXT_memory_budget says is free there
};

// How much to test: exactly what was asked (at most the heap), or most of
// what is free. With a budget from the driver, that less a small slack;
// without one, the heap less a margin for the desktop.
std::uint64_t TargetBytes(const MemoryFacts& facts, std::optional<std::uint64_t> asked);

// How a run was sized, for its report.
struct Allocation {
    std::uint64_t target = 0;
    std::uint64_t taken = 0;
    int chunks = 0;
    bool refused = false; // the driver refused memory before the target
    QString source;       // "size", "budget" or "heap"
};

// For the tests and the self-test: limits that no option of a normal run sets.
struct VramLimits {
    std::optional<std::uint64_t> passes; // end after this many checked passes
    double deadlineSeconds = 10;         // the least time any wait may take
    std::uint64_t chunkBytes = 0;        // smaller chunks than the device allows (0: none)
    bool hostCheck = true;               // false only to measure what the host's check costs
};

// The VRAM test: fills the tested memory with the pattern, then pass after
// pass checks every word and writes the next pattern, on the device itself.
class VramTest : public run::Instrument {
public:
    explicit VramTest(VramSettings settings, VramLimits limits = {});
    ~VramTest() override;
    VramTest(const VramTest&) = delete;
    VramTest& operator=(const VramTest&) = delete;

    std::optional<QString> Refusal() override;
    void Run(run::RunContext& ctx) override;
    std::uint64_t Errors() const override { return tally_.Errors(); }
    // The card stopped responding, or its check disagreed with the host's.
    std::optional<QString> Fault() const override;
    // Only once the pattern and its complement were both checked over every
    // byte: one pass alone misses a bit stuck at the value it wrote.
    bool Concluded() const override { return passes_ >= kPassesToConclude; }
    std::optional<run::DeviceInfo> Device() const override;
    QJsonObject Section() const override;
    QStringList Summary() const override;

    static constexpr std::uint64_t kPassesToConclude = 2;

    // The host's own check of a slice of the memory after each pass: the
    // slices read and checked, their bytes, and those on which the card's
    // count disagreed with the host's.
    struct HostCheck {
        std::uint64_t slices = 0, bytes = 0, disagreements = 0;
        std::uint64_t lastChunkSlices = 0; // slices that ended at the last byte
        double seconds = 0;                 // the host's time checking them
        std::optional<QString> first;      // the first disagreement, for the console
    };
    const HostCheck& HostChecked() const { return host_; }

    const ErrorTally& Tally() const { return tally_; }
    std::uint64_t Passes() const { return passes_; }
    const Allocation& Taken() const { return allocation_; }
    std::optional<double> CheckedRate() const;
    std::optional<double> CopyRate() const { return copyRate_; }
    // "VRAM 7.2 GiB · pass 14 · 0 errors · 1:10 of 5:00"
    QString ProgressText(double elapsed) const;

protected:
    // Seams for the tests and the self-test. Where the driver is asked for a
    // chunk of memory.
    virtual VkResult AllocateChunk(const VkMemoryAllocateInfo& info, VkDeviceMemory* memory);
    // Where the host waits a slice of time for the device.
    virtual VkResult WaitSlice(VkFence fence, std::uint64_t nanoseconds);
    // While a pass is recorded, between the write before it and its check.
    virtual void BeforeCheck(VkCommandBuffer, std::uint64_t /*pass*/) {}
    // For BeforeCheck: puts `value` in place of the word at `word`, through
    // the transfer queue, so the check that follows reads it.
    void OverwriteWord(VkCommandBuffer cb, std::uint64_t word, std::uint32_t value);
    // After the host's slice is copied out, before the card's check: what is
    // done here to the copy (SpoilSliceWord) the card never sees.
    virtual void AfterSliceCopy(VkCommandBuffer, std::uint64_t /*pass*/,
                                std::uint64_t /*firstWord*/, std::uint64_t /*words*/) {}
    // For AfterSliceCopy: puts `value` in the host's copy of the slice, at
    // `index` words from its start.
    void SpoilSliceWord(VkCommandBuffer cb, std::uint64_t index, std::uint32_t value);
    std::uint64_t TestedWords() const { return allocation_.taken / 4; }

private:
    struct Vk;
    enum class Wait { Done, Lost, Late };

    void chooseDevice();
    void createDevice();
    void allocate(run::RunContext& ctx);
    void createPipeline();
    void measureCopyRate(run::RunContext& ctx);
    // Records and runs one step over all the chunks: a write of pass 0, or
    // the check of pass - 1 and the write of pass.
    bool step(run::RunContext& ctx, std::uint64_t pass, bool check);
    // Where the host's slice of this pass lies, in words; now and then the
    // very end of the memory, the last chunk's uneven tail.
    std::pair<std::uint64_t, std::uint64_t> chooseSlice();
    void crossCheck(std::uint64_t pass, std::uint64_t firstWord, std::uint64_t words);
    Wait wait(run::RunContext& ctx, VkFence fence, double estimate, run::RunningClock& clock);
    void lost(double at);

    VramSettings settings_;
    VramLimits limits_;
    std::unique_ptr<Vk> vk_;
    std::optional<QString> refusal_;
    run::DeviceInfo device_;
    int deviceIndex_ = -1;

    Allocation allocation_;
    ErrorTally tally_;
    std::uint64_t passes_ = 0;
    std::uint64_t writes_ = 0; // steps that wrote a pattern
    double checkSeconds_ = 0;  // device time of the checked passes
    double slowestStep_ = 0;
    std::optional<double> copyRate_;
    std::optional<QString> fault_;
    HostCheck host_;
    std::uint64_t randomState_ = 0;
    bool stopped_ = false;
    double seconds_ = 0;
};

} // namespace vram
