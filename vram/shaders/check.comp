#version 450
// One pass over a chunk of the tested memory: check each word against the
// pattern the pass before wrote, then write this pass's pattern in its place,
// so memory is read once and written once per pass. Errors are counted with
// atomics; the first few are kept for the host, which reads nothing else.

layout(local_size_x = 256) in;

layout(std430, set = 0, binding = 0) buffer Memory {
    uint words[];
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
    uint words;      // in this chunk
    uint firstWord;  // low 32 bits of the index of the chunk's first word
    uint checkSeed;
    uint checkInvert;
    uint writeSeed;
    uint writeInvert;
    uint mode;       // 0 write only, 1 check and write, 2 check only
    uint capacity;   // triples the error section holds
} step;

uint mixBits(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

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

void main() {
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    // The odd pass of a pair writes the complement of what the even one did.
    bool complement = step.checkSeed == step.writeSeed;
    for (uint i = gl_GlobalInvocationID.x; i < step.words; i += stride) {
        uint place = step.firstWord + i;
        uint expected = 0u;
        if (step.mode != 0u) {
            expected = mixBits(place ^ step.checkSeed) ^ step.checkInvert;
            uint actual = words[i];
            if (actual != expected)
                record(i, expected, actual);
        }
        if (step.mode != 2u) {
            uint next = (step.mode == 1u && complement) ? ~expected
                                                        : mixBits(place ^ step.writeSeed) ^ step.writeInvert;
            words[i] = next;
        }
    }
}
