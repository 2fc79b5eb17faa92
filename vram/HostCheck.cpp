// The host's own check of the VRAM test: after each pass a slice of the
// memory, as the card's check read it, checked again on the processor and
// compared with the card's verdict on it.
#include "vram/Pattern.h"
#include "vram/VramTest.h"
#include "vram/VulkanState.h"

#include <algorithm>
#include <span>

namespace vram {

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
        for (std::uint32_t i = 0; i < std::min(section[0], kSectionCapacity); ++i) {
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

} // namespace vram
