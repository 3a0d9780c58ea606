#version 450
#extension GL_ARB_gpu_shader_int64 : require
#extension GL_EXT_buffer_reference : require

// Reads one 32-bit word of guest memory by device address, the way shaders that address guest memory directly
// do: the block's BDA table entry plus the offset within the block, or, for a block without memory, its bit in
// the fault bitmap.

layout(local_size_x = 1) in;

layout(constant_id = 0) const uint BLOCK_BITS = 16;

layout(std430, set = 0, binding = 0) readonly buffer PageTable {
    uint64_t entries[];
} bda_pagetable;
layout(std430, set = 0, binding = 1) buffer Faults {
    uint words[];
} fault_buffer;
layout(std430, set = 0, binding = 2) buffer Probe {
    uint64_t address;
    uint value;
    uint resident;
} probe;

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Word {
    uint value;
};

void main() {
    const uint64_t block = probe.address >> BLOCK_BITS;
    const uint64_t entry = bda_pagetable.entries[uint(block)];
    if (entry == 0ul) {
        atomicOr(fault_buffer.words[uint(block >> 5)], 1u << uint(block & 31ul));
        probe.value = 0u;
        probe.resident = 0u;
        return;
    }
    probe.value = Word(entry + (probe.address & ((uint64_t(1) << BLOCK_BITS) - 1ul))).value;
    probe.resident = 1u;
}
