#include "gpu/PixelHash.h"

namespace gpu {

const char* const kVertexShader = R"(#version 330 core
// One triangle that covers the whole framebuffer; no vertex data.
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The same formula as PixelHash, word for word. Each byte leaves as an exact
// multiple of 1/255, which the RGBA8 framebuffer stores as that byte.
const char* const kFragmentShader = R"(#version 330 core
uniform uint seed;
out vec4 colour;
uint pixelHash(uint x, uint y, uint s) {
    uint h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u + s * 0xC2B2AE3Du);
    h ^= h >> 16u;
    h *= 0x7FEB352Du;
    h ^= h >> 15u;
    h *= 0x846CA68Bu;
    h ^= h >> 16u;
    return h;
}
void main() {
    uint h = pixelHash(uint(gl_FragCoord.x), uint(gl_FragCoord.y), seed);
    colour = vec4(uvec4(h, h >> 8u, h >> 16u, h >> 24u) & 0xFFu) / 255.0;
}
)";

namespace {

// A block of a row: the OR of all differences, with no branch in the loop so
// the compiler can use vector instructions.
constexpr int kBlock = 64;

[[gnu::always_inline]] inline std::uint32_t blockDifference(const std::uint32_t* row, int x0, int n,
                                                            std::uint32_t y, std::uint32_t seed) {
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i)
        any |= row[x0 + i] ^ PixelHash(static_cast<std::uint32_t>(x0 + i), y, seed);
    return any;
}

} // namespace

// Built for AVX2 too where the processor has it; the loader picks the best.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define QUORREL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORREL_VECTOR_CLONES
#endif

QUORREL_VECTOR_CLONES
std::uint64_t CompareFrame(const std::uint32_t* pixels, int width, int height, std::uint32_t seed,
                           const MismatchSink& onMismatch) {
    std::uint64_t count = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * width;
        const auto uy = static_cast<std::uint32_t>(y);
        for (int x0 = 0; x0 < width; x0 += kBlock) {
            const int n = width - x0 < kBlock ? width - x0 : kBlock;
            if (blockDifference(row, x0, n, uy, seed) == 0)
                continue;
            for (int x = x0; x < x0 + n; ++x) {
                const std::uint32_t d = row[x] ^ PixelHash(static_cast<std::uint32_t>(x), uy, seed);
                if (d != 0) {
                    ++count;
                    onMismatch(x, y, d);
                }
            }
        }
    }
    return count;
}

} // namespace gpu
