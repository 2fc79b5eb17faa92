#pragma once

#include <QJsonObject>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vram {

// One word that read back wrong.
struct BadWord {
    std::uint64_t address = 0; // bytes from the start of the tested memory
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
    std::uint64_t pass = 0; // the pass that found it
    bool operator==(const BadWord&) const = default;
};

// Every error of a run, in a size that does not grow with its length: the
// totals, a count per bit position, and the first errors themselves.
class ErrorTally {
public:
    // How many errors are kept one by one; beyond that they are only counted.
    static constexpr std::size_t kKept = 1000;

    // Adds one pass's findings: how many words were wrong, how often each
    // bit was, and those of its errors that were kept (the device keeps a
    // few per chunk). Listed in address order.
    void AddPass(std::uint64_t errors, const std::array<std::uint64_t, 32>& byBit,
                 std::vector<BadWord> kept, double seconds);

    std::uint64_t Errors() const { return errors_; }
    const std::array<std::uint64_t, 32>& ByBit() const { return byBit_; }
    const std::vector<BadWord>& Kept() const { return kept_; }
    // Errors counted but not listed.
    std::uint64_t NotListed() const { return errors_ - kept_.size(); }
    std::optional<double> FirstErrorSeconds() const { return firstErrorSeconds_; }

    // The kept errors and the per-bit counts, as the report shows them.
    QJsonObject ToJson() const;
    // The table by bit, as a memory tester prints it: four rows of eight bits,
    // the highest bit first.
    QStringList BitTable() const;

private:
    std::uint64_t errors_ = 0;
    std::array<std::uint64_t, 32> byBit_{};
    std::vector<BadWord> kept_;
    std::optional<double> firstErrorSeconds_;
};

// The check of one pass on the CPU, the shader's twin: compares each word of
// `memory` (whose first word is word `firstWord` of the tested memory) with
// the pattern of `pass`, and tallies what differs.
void CheckWords(std::span<const std::uint32_t> memory, std::uint64_t firstWord, std::uint64_t pass,
                ErrorTally& tally, double seconds);

} // namespace vram
