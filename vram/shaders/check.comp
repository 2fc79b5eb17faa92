#version 450
// One pass over a chunk of the tested memory: check each word against the
// pattern the pass before wrote, then write this pass's pattern in its place,
// so memory is read once and written once per pass. Errors are counted with
// atomics; the first few are kept for the host, which reads nothing else.
// Memory is read and written four words at a time (a chunk holds a whole
// number of them): on a device that runs the shader on the CPU this alone
// checks three times as fast as one word at a time.
//
// Each invocation takes its quads a block at a time (quads q, q + stride,
// ...: the layout of a plain strided walk), reads, compares and writes the
// block without a branch on what it read, notes which of its words were
// wrong in a mask, and lists them from the values it read in one loop over
// that mask. A device that runs the shader on the CPU (lavapipe) runs the
// body of every branch and loop, masked, even where no lane takes it, and
// every buffer access and atomic one lane at a time, masked lanes too:
// listing a block at once costs it one listing per block where there was
// one per word.

layout(local_size_x = 256) in;

layout(std430, set = 0, binding = 0) buffer Memory {
    uvec4 quads[]; // words 4q to 4q + 3
};

// How many words were wrong (the n-th wrong word found takes slot n - 1, so
// the count also says how many of the slots hold one), 32 per-bit counts,
// then (index, expected, actual) triples.
layout(std430, set = 0, binding = 1) buffer Errors {
    uint count;
    uint byBit[32];
    uint entries[];
} errors;

layout(push_constant) uniform Step {
    uint words;      // in this chunk, a multiple of 4
    uint firstWord;  // low 32 bits of the index of the chunk's first word
    uint checkSeed;
    uint writeSeed;
    uint capacity;   // triples the error section holds
} step;

// What a pass does, fixed when its pipeline is made: write only (the first
// pass), check and write the complement of what was read (the odd pass of a
// pair), or check and write the next pair's pattern. A device that runs the
// shader on the CPU works out both sides of a choice made while it runs, so
// each is a pipeline of its own: the odd pass works out one pattern a word,
// not two.
const uint kWriteOnly = 0u;
const uint kCheckComplement = 1u;
const uint kCheckNext = 2u;
layout(constant_id = 0) const uint kKind = kCheckNext;
// The odd pass of a pair writes the complement of the even one's pattern, so
// the kind says which is which: the pass that writes the next pattern checks
// an odd pass's complement, and writes an even pass's words as they are.
const uint kCheckInvert = kKind == kCheckNext ? 0xffffffffu : 0u;

// Quads per block: a mask of 4 * kBlock bits. On lavapipe, with 32 quads
// per invocation, four checked 7% faster than two; eight slower (picking a
// word out of the block and keeping it all in registers cost more than the
// fewer listings save).
const uint kBlock = 4u;

// The pattern, as the host's SeededWord works it out (Pattern.h): the word
// whose index has low 32 bits i is x ^ (x >> 16), x = (i + seed) * kWordStep.
// A quad's first word is a multiple of 4, so its four words' x are one
// product plus k * kWordStep: an add, a shift and an xor per word, and no
// multiply in the loop (the product is carried from quad to quad, main()).
const uint kWordStep = 0x2c1b3c6du;

// The quad's words from the product x of its first word.
uvec4 quadWordsOf(uint product) {
    uvec4 x = uvec4(product) + uvec4(0u, kWordStep, 2u * kWordStep, 3u * kWordStep);
    return x ^ (x >> 16u);
}


// The word at `index` in the chunk read back as `actual`, which is wrong.
void record(uint index, uint actual) {
    uint x = (step.firstWord + index + step.checkSeed) * kWordStep;
    uint expected = (x ^ (x >> 16u)) ^ kCheckInvert;
    uint difference = expected ^ actual;
    while (difference != 0u) {
        int bit = findLSB(difference);
        atomicAdd(errors.byBit[bit], 1u);
        difference &= difference - 1u;
    }
    uint slot = atomicAdd(errors.count, 1u);
    if (slot < step.capacity) {
        errors.entries[slot * 3u] = index;
        errors.entries[slot * 3u + 1u] = expected;
        errors.entries[slot * 3u + 2u] = actual;
    }
}

void main() {
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    uint n = step.words / 4u;
    // The product of a quad's first word, for the pattern the pass reads
    // (the one it writes, in a pass that only writes), goes up by the same
    // step from one quad of the invocation to the next: it is carried from
    // quad to quad, not multiplied out each time. The next pattern's product
    // is the read one's plus a step of its own.
    uint seed = kKind == kWriteOnly ? step.writeSeed : step.checkSeed;
    uint product = (step.firstWord + gl_GlobalInvocationID.x * 4u + seed) * kWordStep;
    uint quadStep = stride * 4u * kWordStep;
    uint nextStep = (step.writeSeed - step.checkSeed) * kWordStep;
    for (uint first = gl_GlobalInvocationID.x; first < n;
         first += kBlock * stride, product += kBlock * quadStep) {
        // What the block read, and which of its words were wrong: bit
        // 4j + k for word k of its j-th quad.
        uvec4 read[kBlock];
        uint wrong = 0u;
        for (uint j = 0u; j < kBlock; ++j) {
            uint q = first + j * stride;
            read[j] = uvec4(0u);
            if (q < n) {
                uint quadProduct = product + j * quadStep;
                if (kKind == kWriteOnly) {
                    quads[q] = quadWordsOf(quadProduct);
                    continue;
                }
                uvec4 expected = quadWordsOf(quadProduct) ^ kCheckInvert;
                read[j] = quads[q];
                uvec4 bad = uvec4(notEqual(read[j], expected)) << uvec4(0u, 1u, 2u, 3u);
                wrong |= (bad.x | bad.y | bad.z | bad.w) << (4u * j);
                quads[q] = kKind == kCheckComplement
                               ? ~expected
                               : quadWordsOf(quadProduct + nextStep);
            }
        }
        // One loop for the whole block. Its trip count is the mask's bit
        // count, which no compiler can know: it cannot be unrolled into
        // copies of record().
        while (wrong != 0u) {
            uint bit = uint(findLSB(wrong));
            wrong &= wrong - 1u;
            uint j = bit >> 2u;
            uvec4 quad = read[0];
            for (uint i = 1u; i < kBlock; ++i)
                quad = mix(quad, read[i], bvec4(i == j));
            uint k = bit & 3u;
            uint actual = quad.x;
            actual = mix(actual, quad.y, k == 1u);
            actual = mix(actual, quad.z, k == 2u);
            actual = mix(actual, quad.w, k == 3u);
            record((first + j * stride) * 4u + k, actual);
        }
    }
}
