#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace gpu {

// The value every pixel of a frame must have: an exact integer hash of its
// place and the frame's seed. The fragment shader works out the same formula
// (kFragmentShader), and the framebuffer stores its four bytes as red, green,
// blue and alpha, so a pixel read back as RGBA bytes is this word in memory.
// (x, y) are framebuffer coordinates: y counts up from the bottom row.
constexpr std::uint32_t PixelHash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u + seed * 0xC2B2AE3Du);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// One round of the load's dependent chain: the next word needs the last, so
// a card cannot spread the rounds of one pixel over its units. Every round is
// a bijection of the 32-bit word (an odd multiplier, then an addition), so a
// word miscomputed at any round stays wrong to the end.
constexpr std::uint32_t ChainMultiplier(std::uint32_t round) {
    return 0x2C1B3C6Du + 2u * round;
}
constexpr std::uint32_t ChainAddend(std::uint32_t round) {
    return 0x297A2D39u ^ round;
}
constexpr std::uint32_t ChainRound(std::uint32_t h, std::uint32_t round) {
    return h * ChainMultiplier(round) + ChainAddend(round);
}

// The pixel's value with the given rounds of the chain after the hash: what
// the draw shader writes and the CPU checks. Zero rounds is the hash alone.
constexpr std::uint32_t PixelValue(std::uint32_t x, std::uint32_t y, std::uint32_t seed,
                                   std::uint32_t rounds) {
    std::uint32_t h = PixelHash(x, y, seed);
    for (std::uint32_t i = 0; i < rounds; ++i)
        h = ChainRound(h, i);
    return h;
}

// The inverse of an odd number modulo 2^32 (Newton's iteration).
constexpr std::uint32_t OddInverse(std::uint32_t a) {
    std::uint32_t x = a; // right in the lowest 3 bits
    for (int i = 0; i < 5; ++i)
        x *= 2u - a * x;
    return x;
}

// The whole chain as one affine map, h -> multiplier * h + addend, composed
// on the CPU round by round. The card's check uses its inverse: it takes a
// stored word back to the hash's start in one step, never running the chain.
struct ChainMap {
    std::uint32_t multiplier = 1, addend = 0;
};
constexpr ChainMap ComposeChain(std::uint32_t rounds) {
    ChainMap m;
    for (std::uint32_t i = 0; i < rounds; ++i) {
        m.multiplier *= ChainMultiplier(i);
        m.addend = m.addend * ChainMultiplier(i) + ChainAddend(i);
    }
    return m;
}

// The check route on the CPU, word for word as kCheckShader does it: undoes
// the chain and the hash's finaliser on the stored word and compares the
// result with the hash's starting word. True when the word is right.
constexpr bool CheckRoute(std::uint32_t stored, std::uint32_t x, std::uint32_t y,
                          std::uint32_t seed, ChainMap chain) {
    std::uint32_t h = (stored - chain.addend) * OddInverse(chain.multiplier);
    h ^= h >> 16;
    h *= OddInverse(0x846CA68Bu);
    h ^= (h >> 15) ^ (h >> 30);
    h *= OddInverse(0x7FEB352Du);
    h ^= h >> 16;
    // x * 0x9E3779B1 and y * 0x85EBCA77 as the negatives of other products.
    const std::uint32_t start =
        (0u - x * (0u - 0x9E3779B1u)) ^ ((0u - y * (0u - 0x85EBCA77u)) + seed * 0xC2B2AE3Du);
    return h == start;
}

// The seed of a frame.
constexpr std::uint32_t FrameSeed(std::uint64_t frame) {
    return static_cast<std::uint32_t>(frame * 0x2545F491u + 0x6A09E667u);
}

// The seed of the pass-th pass checked on the card before the frame.
constexpr std::uint32_t PassSeed(std::uint64_t frame, int pass) {
    return FrameSeed(frame) ^ (0x5BD1E995u * static_cast<std::uint32_t>(pass + 1));
}

extern const char* const kVertexShader;
// Draws PixelValue: uniforms seed and rounds.
extern const char* const kFragmentShader;
// Checks a drawn pass by CheckRoute: discards the right pixels, so an
// occlusion query counts the wrong ones, and the planted places (uniforms
// planted and plantedFlip) where its reference is wrong.
extern const char* const kCheckShader;

// Compares a frame read back from the GPU (rows bottom first, one 32-bit word
// per pixel, rows packed) with the formula's values for the seed and rounds.
// Calls onMismatch for each pixel that differs, with its place and the XOR of
// the expected and the found word; returns how many differ.
using MismatchSink = std::function<void(int x, int y, std::uint32_t difference)>;
std::uint64_t CompareFrame(const std::uint32_t* pixels, int width, int height, std::uint32_t seed,
                           const MismatchSink& onMismatch);
std::uint64_t CompareFrame(const std::uint32_t* pixels, int width, int height, std::uint32_t seed,
                           std::uint32_t rounds, const MismatchSink& onMismatch);

// CompareFrame with the rows shared among the processor's cores, for the
// run's frames: with many rounds, one core could not keep up with a card.
// The mismatches reach onMismatch in the same order, from the calling
// thread; at most `kept` of them, the rest only counted.
std::uint64_t CompareFrameOnAllCores(const std::uint32_t* pixels, int width, int height,
                                     std::uint32_t seed, std::uint32_t rounds,
                                     const MismatchSink& onMismatch, std::size_t kept);

} // namespace gpu
