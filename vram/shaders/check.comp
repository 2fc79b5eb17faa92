#version 450
// One pass over a chunk of the tested memory: check each word against the
// pattern the pass before wrote, then write this pass's pattern in its place,
// so memory is read once and written once per pass. Errors are counted with
// atomics; the first few are kept for the host, which reads nothing else.
// Memory is read and written four words at a time (a chunk holds a whole
// number of them): on a device that runs the shader on the CPU this alone
// checks three times as fast as one word at a time.

layout(local_size_x = 256) in;

layout(std430, set = 0, binding = 0) buffer Memory {
    uvec4 quads[]; // words 4q to 4q + 3
};

// count, how many were kept, 32 per-bit counts, then (index, expected,
// actual) triples.
layout(std430, set = 0, binding = 1) buffer Errors {
    uint count;
    uint kept;
    uint byBit[32];
    uint entries[];
} errors;

layout(push_constant) uniform Step {
    uint words;      // in this chunk, a multiple of 4
    uint firstWord;  // low 32 bits of the index of the chunk's first word
    uint checkSeed;
    uint checkInvert;
    uint writeSeed;
    uint writeInvert;
    uint mode;       // 0 write only, 1 check and write
    uint capacity;   // triples the error section holds
} step;

void record(uint i, uint expected, uint actual) {
    atomicAdd(errors.count, 1u);
    uint difference = expected ^ actual;
    while (difference != 0u) {
        int bit = findLSB(difference);
        atomicAdd(errors.byBit[bit], 1u);
        difference &= difference - 1u;
    }
    uint slot = atomicAdd(errors.kept, 1u);
    if (slot < step.capacity) {
        errors.entries[slot * 3u] = i;
        errors.entries[slot * 3u + 1u] = expected;
        errors.entries[slot * 3u + 2u] = actual;
    }
}

// The same hash as the host's Mix, on four words at once.
uvec4 mixBits(uvec4 x) {
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}

void main() {
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    // The odd pass of a pair writes the complement of what the even one did.
    bool complement = step.checkSeed == step.writeSeed;
    uint n = step.words / 4u;
    for (uint q = gl_GlobalInvocationID.x; q < n; q += stride) {
        uvec4 place = uvec4(step.firstWord + q * 4u) + uvec4(0u, 1u, 2u, 3u);
        uvec4 expected = uvec4(0u);
        if (step.mode != 0u) {
            expected = mixBits(place ^ step.checkSeed) ^ step.checkInvert;
            uvec4 actual = quads[q];
            if (any(notEqual(actual, expected))) {
                for (int k = 0; k < 4; ++k)
                    if (actual[k] != expected[k])
                        record(q * 4u + uint(k), expected[k], actual[k]);
            }
        }
        quads[q] = (step.mode == 1u && complement) ? ~expected
                                                   : mixBits(place ^ step.writeSeed) ^ step.writeInvert;
    }
}
