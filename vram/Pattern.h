#pragma once

#include <cstdint>

namespace vram {

// The words the VRAM test writes. A word's value depends on its place in the
// tested memory and on the pass, so a word written to another's place, or a
// word left from an earlier pass, reads back wrong. Passes come in pairs: the
// odd pass of a pair writes the complement of the even one, so every bit of
// every word is written both 0 and 1 within two passes. The compute shader
// works out the same values; these are its twin on the CPU.
//
// Within a pass the word is a bijection of the low 32 bits of its index: the
// index plus the pass's seed, times an odd number, then an xor-shift, each
// step one to one. No two words of the same 2^32 (16 GiB) hold the same
// value in a pass, and no word holds the value it held two passes before.
// It is cheap where it runs, per word: the shader multiplies once per quad
// and gets the quad's four words with an add, a shift and an xor each (the
// product of the quad's first word plus k * kWordStep for word k).

// An integer hash with full avalanche: every input bit changes about half of
// the output bits. It makes the seed of each pass, once per chunk.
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

// The odd multiplier of the word's place; the shader has the same.
constexpr std::uint32_t kWordStep = 0x2c1b3c6du;

// The word whose low 32 bits of index are `low`, for a pass's seed (before
// the pair's complement).
constexpr std::uint32_t SeededWord(std::uint32_t low, std::uint32_t seed) {
    const std::uint32_t x = (low + seed) * kWordStep;
    return x ^ (x >> 16);
}

// The word at index `word` (a 32-bit word's place from the start of the
// tested memory) as pass `pass` writes it.
constexpr std::uint32_t PatternWord(std::uint64_t word, std::uint64_t pass) {
    return SeededWord(static_cast<std::uint32_t>(word),
                      PassSeed(pass, static_cast<std::uint32_t>(word >> 32))) ^
           PassInvert(pass);
}

} // namespace vram
