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

// The seed of a frame.
constexpr std::uint32_t FrameSeed(std::uint64_t frame) {
    return static_cast<std::uint32_t>(frame * 0x2545F491u + 0x6A09E667u);
}

extern const char* const kVertexShader;
extern const char* const kFragmentShader;

// Compares a frame read back from the GPU (rows bottom first, one 32-bit word
// per pixel, rows packed) with the formula's values for the seed. Calls
// onMismatch for each pixel that differs, with its place and the XOR of the
// expected and the found word; returns how many differ.
using MismatchSink = std::function<void(int x, int y, std::uint32_t difference)>;
std::uint64_t CompareFrame(const std::uint32_t* pixels, int width, int height, std::uint32_t seed,
                           const MismatchSink& onMismatch);

} // namespace gpu
