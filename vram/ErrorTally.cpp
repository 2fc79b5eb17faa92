/*
 * Compares words read back with the pattern and gathers what differs into a tally, which can then
 * be shown as JSON or as text lines. CheckWords collects one pass's findings in local variables
 * and hands them to AddPass, which merges them into the running totals. The counts cover every
 * wrong word while the list stops at kKept, so the two drift apart on a bad run and the JSON
 * reports the remainder.
 */
#include "vram/ErrorTally.h"

#include "vram/Pattern.h"

#include <QJsonArray>
#include <algorithm>
#include <bit>

namespace vram {

namespace {

QString hex(std::uint64_t value, int digits) {
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

} // namespace

void ErrorTally::AddPass(std::uint64_t errors, const std::array<std::uint64_t, 32>& byBit,
                         std::vector<BadWord> kept, double seconds) {
    // A clean pass leaves before the time is looked at, so its seconds never become the time of
    // the first error.
    if (errors == 0)
        return;
    if (!firstErrorSeconds_)
        firstErrorSeconds_ = seconds;
    errors_ += errors;
    for (int b = 0; b < 32; ++b)
        byBit_[b] += byBit[b];
    // The device finds a pass's errors in no particular order.
    std::sort(kept.begin(), kept.end(),
              [](const BadWord& a, const BadWord& b) { return a.address < b.address; });
    for (const BadWord& w : kept) {
        // The cap holds for the whole run: errors of earlier passes keep their places, and a later
        // pass fills what room is left from its lowest addresses up.
        if (kept_.size() >= kKept)
            break;
        kept_.push_back(w);
    }
}

QJsonObject ErrorTally::ToJson() const {
    QJsonArray bits;
    // JSON numbers are doubles here, which hold counts exactly up to 2^53.
    for (std::uint64_t n : byBit_)
        bits.append(static_cast<double>(n));
    QJsonArray list;
    for (const BadWord& w : kept_)
        list.append(QJsonObject{{QStringLiteral("address"), hex(w.address, 10)},
                                {QStringLiteral("expected"), hex(w.expected, 8)},
                                {QStringLiteral("actual"), hex(w.actual, 8)},
                                {QStringLiteral("pass"), static_cast<double>(w.pass)}});
    return QJsonObject{{QStringLiteral("errors"), static_cast<double>(errors_)},
                       {QStringLiteral("first_error_seconds"),
                        firstErrorSeconds_ ? QJsonValue(*firstErrorSeconds_) : QJsonValue()},
                       {QStringLiteral("errors_by_bit"), bits},
                       {QStringLiteral("error_list"), list},
                       {QStringLiteral("errors_not_listed"), static_cast<double>(NotListed())}};
}

QStringList ErrorTally::BitTable() const {
    QStringList lines{QStringLiteral("Errors by bit:")};
    for (int row = 0; row < 4; ++row) {
        QStringList cells;
        for (int col = 0; col < 8; ++col) {
            // Row 0, column 0 is bit 31 and row 3, column 7 is bit 0.
            const int bit = 31 - (row * 8 + col);
            cells << QStringLiteral("%1: %2").arg(bit, 2).arg(static_cast<qulonglong>(byBit_[bit]),
                                                              -8);
        }
        QString line = QStringLiteral("  ") + cells.join(QStringLiteral(" "));
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        lines << line;
    }
    return lines;
}

void CheckWords(std::span<const std::uint32_t> memory, std::uint64_t firstWord, std::uint64_t pass,
                ErrorTally& tally, double seconds) {
    std::uint64_t errors = 0;
    std::array<std::uint64_t, 32> byBit{};
    std::vector<BadWord> kept;
    for (std::size_t i = 0; i < memory.size(); ++i) {
        const std::uint64_t word = firstWord + i;
        const std::uint32_t expected = PatternWord(word, pass);
        const std::uint32_t difference = memory[i] ^ expected;
        if (difference == 0)
            continue;
        ++errors;
        // Each round clears the lowest set bit: a difference of 0xA counts bit 1, becomes 0x8,
        // counts bit 3 and ends at 0.
        for (std::uint32_t d = difference; d != 0; d &= d - 1)
            ++byBit[std::countr_zero(d)];
        if (kept.size() < ErrorTally::kKept)
            kept.push_back({word * 4, expected, memory[i], pass});
    }
    tally.AddPass(errors, byBit, std::move(kept), seconds);
}

} // namespace vram
