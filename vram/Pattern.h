#pragma once

#include <cstdint>

namespace vram {

// The words the VRAM test writes. A word's value depends on its place in the
// tested memory and on the pass, so a word written to another's place, or a
// word left from an earlier pass, reads back wrong. Passes come in pairs: the
// odd pass of a pair writes the complement of the even one, so every bit of
// every word is written both 0 and 1 within two passes. The compute shader
// works out the same values; these are its twin on the CPU.

// An integer hash with full avalanche: every input bit changes about half of
// the output bits.
constexpr std::uint32_t Mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// The seed of a pass for the words whose index shares the high 32 bits. The
// shader is handed it per chunk (no chunk crosses a multiple of 2^32 words).
constexpr std::uint32_t PassSeed(std::uint64_t pass, std::uint32_t wordHigh) {
    const auto round = static_cast<std::uint32_t>(pass >> 1);
    return Mix(round * 0x9e3779b9u + wordHigh * 0x85ebca6bu + 0x165667b1u);
}

// What is all ones on the odd pass of a pair.
constexpr std::uint32_t PassInvert(std::uint64_t pass) {
    return (pass & 1) ? 0xffffffffu : 0u;
}

// The word at index `word` (a 32-bit word's place from the start of the
// tested memory) as pass `pass` writes it.
constexpr std::uint32_t PatternWord(std::uint64_t word, std::uint64_t pass) {
    return Mix(static_cast<std::uint32_t>(word) ^
               PassSeed(pass, static_cast<std::uint32_t>(word >> 32))) ^
           PassInvert(pass);
}

} // namespace vram
