#version 450
// The floor of the VRAM figures: every quad of the memory read and written
// back plus one, with no pattern and no check, laid out and dispatched as the
// VRAM test's own pass is.

layout(local_size_x = 256) in;

layout(std430, set = 0, binding = 0) buffer Memory {
    uvec4 quads[];
};

layout(push_constant) uniform Step {
    uint quadCount;
} step;

void main() {
    uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    for (uint q = gl_GlobalInvocationID.x; q < step.quadCount; q += stride)
        quads[q] = quads[q] + uvec4(1u);
}
