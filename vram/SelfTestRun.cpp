#include "run/QuietContext.h"
#include "vram/Pattern.h"
#include "vram/SelfTest.h"
#include "vram/VramTest.h"

#include <set>

namespace vram {

namespace {

// The VRAM test with words spoiled on purpose: between the write of one pass
// and its check, each fault replaces a written word with its complement, so
// every bit of it differs.
class FaultyVramTest : public VramTest {
public:
    FaultyVramTest(VramSettings settings, VramLimits limits, std::uint64_t pass, int count)
        : VramTest(std::move(settings), limits), pass_(pass), count_(count) {}

    std::set<std::uint64_t> faults; // word indexes

protected:
    void BeforeCheck(VkCommandBuffer cb, std::uint64_t pass) override {
        if (pass != pass_)
            return;
        // Spread over the whole tested memory, its first and last words too.
        const std::uint64_t words = TestedWords();
        const std::uint64_t step = count_ > 1 ? (words - 1) / (count_ - 1) : 0;
        for (int i = 0; i < count_; ++i)
            faults.insert(std::min(words - 1, i * step + (i % 2 == 1 ? 4 : 0)));
        for (std::uint64_t word : faults)
            OverwriteWord(cb, word, ~PatternWord(word, pass - 1));
    }

private:
    std::uint64_t pass_;
    int count_;
};

} // namespace

SelfTestOutcome RunSelfTest(int injected, bool (*stop)()) {
    SelfTestOutcome out;
    VramSettings settings;
    // A software device proves the instrument as well as a card does.
    settings.allowSoftware = true;
    settings.bytes = 16ull << 20;
    VramLimits limits;
    // Faults in the second check, so that checks before and after it are
    // clean around it.
    constexpr std::uint64_t kPass = 2;
    limits.passes = kPass + 2;
    limits.chunkBytes = 4ull << 20;
    FaultyVramTest test(settings, limits, kPass, injected);
    if (const auto device = test.Device())
        out.device = device->name;
    if (const auto refusal = test.Refusal()) {
        out.error = *refusal;
        return out;
    }
    try {
        run::QuietContext ctx(stop);
        test.Run(ctx);
    } catch (const std::exception& e) {
        out.error = QString::fromLocal8Bit(e.what());
        return out;
    }
    if (test.Fault()) {
        out.error = *test.Fault();
        return out;
    }
    if (test.Passes() <= kPass) {
        out.error = QStringLiteral("too few passes");
        return out;
    }
    for (const BadWord& w : test.Tally().Kept()) {
        const std::uint64_t word = w.address / 4;
        if (w.pass == kPass && test.faults.count(word) &&
            w.expected == PatternWord(word, kPass - 1) && w.actual == ~w.expected)
            ++out.found;
        else
            ++out.unexpected;
    }
    out.unexpected += static_cast<int>(test.Tally().NotListed());
    return out;
}

} // namespace vram
