#include "gpu/PixelHash.h"

#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace gpu {

const char* const kVertexShader = R"(#version 330 core
// One triangle that covers the whole framebuffer; no vertex data.
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The same formula as PixelValue, word for word: the hash, then the chain's
// rounds. Each byte leaves as an exact multiple of 1/255, which the RGBA8
// framebuffer stores as that byte. The rounds come as a uniform, so no
// compiler can fold the chain into fewer steps.
const char* const kFragmentShader = R"(#version 330 core
uniform uint seed;
uniform uint rounds;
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
    for (uint i = 0u; i < rounds; ++i)
        h = h * (0x2C1B3C6Du + 2u * i) + (0x297A2D39u ^ i);
    colour = vec4(uvec4(h, h >> 8u, h >> 16u, h >> 24u) & 0xFFu) / 255.0;
}
)";

// CheckRoute on the card: the stored word taken back through the inverse of
// the chain (one multiply-add with the composed map's inverse) and of the
// hash's finaliser (other multipliers, other shifts) to the hash's starting
// word, which is made from products by the negated factors. Every factor is a
// uniform, so the compiler cannot turn this route back into the draw's. Right
// pixels are discarded; the occlusion query counts the others. At the planted
// places the reference is wrong on purpose (flipped by plantedFlip), so a
// check that ran over every pixel counts each of them. A planted place is
// looked up by its row, in the slot of its row number modulo 8 (no two share
// one; an empty slot holds (-1, -1)): one lookup a pixel, where a loop over
// the places cost a driver that runs the shader on the CPU two fifths of the
// check. The stored word is
// read through a view of the target as words where the driver has one
// (QUORREL_WORDS): unpacking four bytes to floats and packing them again
// cost the check more than its arithmetic.
const char* const kCheckShader = R"(#version 330 core
#extension GL_ARB_shading_language_packing : enable
#ifdef QUORREL_WORDS
uniform usampler2D drawn;
#else
uniform sampler2D drawn;
#endif
uniform uint chainAddend, chainInverse;
uniform uint inverse1, inverse2;
uniform uint negatedX, negatedY, seedWord;
uniform ivec2 planted[8];
uniform uint plantedFlip;
out vec4 colour;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
#if defined(QUORREL_WORDS)
    uint h = texelFetch(drawn, p, 0).r;
#elif defined(GL_ARB_shading_language_packing)
    uint h = packUnorm4x8(texelFetch(drawn, p, 0));
#else
    uvec4 b = uvec4(round(texelFetch(drawn, p, 0) * 255.0));
    uint h = b.r | (b.g << 8u) | (b.b << 16u) | (b.a << 24u);
#endif
    h = (h - chainAddend) * chainInverse;
    h ^= h >> 16u;
    h *= inverse2;
    h ^= (h >> 15u) ^ (h >> 30u);
    h *= inverse1;
    h ^= h >> 16u;
    uint start = (0u - uint(p.x) * negatedX) ^ ((0u - uint(p.y) * negatedY) + seedWord);
    if (p == planted[p.y & 7])
        start ^= plantedFlip;
    if (h == start)
        discard;
    colour = vec4(1.0);
}
)";

namespace {

// A block of a row: the OR of all differences, with no branch in the loop so
// the compiler can use vector instructions.
constexpr int kBlock = 64;

// The rounds run over the whole block at once, so each round is one vector
// step for many pixels; a pixel's own rounds still follow one another.
[[gnu::always_inline]] inline std::uint32_t blockDifference(const std::uint32_t* row, int x0, int n,
                                                            std::uint32_t y, std::uint32_t seed,
                                                            std::uint32_t rounds,
                                                            std::uint32_t* expected) {
    for (int i = 0; i < kBlock; ++i)
        expected[i] = PixelHash(static_cast<std::uint32_t>(x0 + i), y, seed);
    for (std::uint32_t r = 0; r < rounds; ++r) {
        const std::uint32_t m = ChainMultiplier(r), a = ChainAddend(r);
        for (int i = 0; i < kBlock; ++i)
            expected[i] = expected[i] * m + a;
    }
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i)
        any |= row[x0 + i] ^ expected[i];
    return any;
}

} // namespace

// Built for AVX2 too where the processor has it; the loader picks the best.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define QUORREL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORREL_VECTOR_CLONES
#endif

namespace {

// Rows first to last - 1 of a frame whose row 0 is at pixels.
QUORREL_VECTOR_CLONES
std::uint64_t compareRows(const std::uint32_t* pixels, int width, int first, int last,
                          std::uint32_t seed, std::uint32_t rounds,
                          const MismatchSink& onMismatch) {
    std::uint64_t count = 0;
    alignas(32) std::uint32_t expected[kBlock];
    for (int y = first; y < last; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * width;
        const auto uy = static_cast<std::uint32_t>(y);
        for (int x0 = 0; x0 < width; x0 += kBlock) {
            const int n = width - x0 < kBlock ? width - x0 : kBlock;
            if (blockDifference(row, x0, n, uy, seed, rounds, expected) == 0)
                continue;
            for (int x = x0; x < x0 + n; ++x) {
                const std::uint32_t d = row[x] ^ expected[x - x0];
                if (d != 0) {
                    ++count;
                    onMismatch(x, y, d);
                }
            }
        }
    }
    return count;
}

} // namespace

std::uint64_t CompareFrame(const std::uint32_t* pixels, int width, int height, std::uint32_t seed,
                           const MismatchSink& onMismatch) {
    return compareRows(pixels, width, 0, height, seed, 0, onMismatch);
}

std::uint64_t CompareFrame(const std::uint32_t* pixels, int width, int height, std::uint32_t seed,
                           std::uint32_t rounds, const MismatchSink& onMismatch) {
    return compareRows(pixels, width, 0, height, seed, rounds, onMismatch);
}

std::uint64_t CompareFrameOnAllCores(const std::uint32_t* pixels, int width, int height,
                                     std::uint32_t seed, std::uint32_t rounds,
                                     const MismatchSink& onMismatch, std::size_t kept) {
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int parts = std::max(1, std::min({pool.maxThreadCount(), 16, height / 16}));
    struct Part {
        std::uint64_t count = 0;
        std::vector<std::tuple<int, int, std::uint32_t>> found;
    };
    std::vector<Part> results(static_cast<std::size_t>(parts));
    const auto work = [&](int part) {
        const int y0 = height * part / parts, y1 = height * (part + 1) / parts;
        Part& r = results[static_cast<std::size_t>(part)];
        r.count =
            compareRows(pixels, width, y0, y1, seed, rounds, [&](int x, int y, std::uint32_t d) {
                if (r.found.size() < kept)
                    r.found.emplace_back(x, y, d);
            });
    };
    // The parts are claimed in turn by the calling thread and by the pool's
    // threads as they come free. A pool thread that is busy elsewhere, late
    // or could not be started leaves its part to the caller, which waits
    // only for parts that were claimed; one that comes after the end finds
    // nothing left and touches nothing of this call.
    struct Claims {
        std::atomic<int> next = 0;
        QSemaphore done;
        std::function<void(int)> work;
        int parts = 0;
        void Drain() {
            for (int part = next++; part < parts; part = next++) {
                work(part);
                done.release();
            }
        }
    };
    const auto claims = std::make_shared<Claims>();
    claims->work = work;
    claims->parts = parts;
    for (int helper = 1; helper < parts; ++helper)
        pool.start([claims] { claims->Drain(); });
    claims->Drain();
    claims->done.acquire(parts);
    std::uint64_t count = 0;
    std::size_t given = 0;
    for (const Part& r : results) {
        count += r.count;
        for (const auto& [x, y, d] : r.found)
            if (given++ < kept)
                onMismatch(x, y, d);
    }
    return count;
}

} // namespace gpu
