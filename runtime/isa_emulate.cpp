// The emulator of rewritten instructions. The stubs that call it save only the general registers and the flags, so
// this file is built to touch no vector, x87 or MXCSR state, to call nothing, and to use none of the instructions it
// stands in for (see runtime/CMakeLists.txt); a test checks the machine code.
#include <cstdint>

#include "runtime/isa_rewrite.h"

namespace {

uint64_t image_base = 0;

// Which site this thread is emulating, for the fault path: a faulting memory operand is reported as the site's.
thread_local isa_emulation current __attribute__((tls_model("initial-exec"))) = {nullptr, nullptr};

using u16u = uint16_t __attribute__((aligned(1), may_alias));
using u32u = uint32_t __attribute__((aligned(1), may_alias));
using u64u = uint64_t __attribute__((aligned(1), may_alias));

inline uint64_t width_mask(unsigned width) {
    return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
}

inline uint64_t memory_address(const isa_site* site, const isa_frame* frame) {
    uint64_t address = static_cast<uint64_t>(site->displacement);
    if (site->memory_flags & isa_memory_image_relative) address += image_base;
    if (site->base != isa_register_none) address += frame->registers[site->base & 15];
    if (site->index != isa_register_none) address += frame->registers[site->index & 15] * site->scale;
    return address;
}

inline uint64_t load(uint64_t address, unsigned width) {
    if (width == 16) return *reinterpret_cast<volatile const u16u*>(address);
    if (width == 32) return *reinterpret_cast<volatile const u32u*>(address);
    return *reinterpret_cast<volatile const u64u*>(address);
}

inline void store(uint64_t address, unsigned width, uint64_t value) {
    if (width == 16)
        *reinterpret_cast<volatile u16u*>(address) = static_cast<uint16_t>(value);
    else if (width == 32)
        *reinterpret_cast<volatile u32u*>(address) = static_cast<uint32_t>(value);
    else
        *reinterpret_cast<volatile u64u*>(address) = value;
}

inline uint64_t read_operand(const isa_site* site, const isa_frame* frame, uint8_t operand, unsigned width) {
    if (operand == isa_register_none) return load(memory_address(site, frame), width);
    return frame->registers[operand & 15] & width_mask(width);
}

// 32-bit results clear the upper half of the register; 16-bit ones keep the upper 48 bits.
inline void write_operand(const isa_site* site, isa_frame* frame, uint8_t operand, unsigned width, uint64_t value) {
    if (operand == isa_register_none) {
        store(memory_address(site, frame), width, value);
        return;
    }
    uint64_t& target = frame->registers[operand & 15];
    if (width == 16)
        target = (target & ~uint64_t(0xFFFF)) | (value & 0xFFFF);
    else
        target = value & width_mask(width);
}

inline uint64_t byte_swap(uint64_t value, unsigned width) {
    const uint64_t swapped = __builtin_bswap64(value);
    return swapped >> (64 - width);
}

// Bit scans as bsr/bsf, defined for a non-zero value only.
inline unsigned highest_bit(uint64_t value) {
    uint64_t index;
    __asm__("bsrq %1, %0" : "=r"(index) : "rm"(value) : "cc");
    return static_cast<unsigned>(index);
}
inline unsigned lowest_bit(uint64_t value) {
    uint64_t index;
    __asm__("bsfq %1, %0" : "=r"(index) : "rm"(value) : "cc");
    return static_cast<unsigned>(index);
}

}  // namespace

extern "C" void isa_emulate_set_image(uint64_t base) {
    image_base = base;
}

extern "C" isa_emulation isa_emulation_current() {
    return current;
}

extern "C" void isa_emulate(const isa_site* site, isa_frame* frame) {
    current.site = site;
    current.frame = frame;
    // The fault path reads `current` if an operand faults: keep it stored before any access and cleared after.
    __asm__ volatile("" ::: "memory");
    const unsigned width = site->operand_size == 16 ? 16 : site->operand_size == 32 ? 32 : 64;
    const uint64_t mask = width_mask(width);
    const uint64_t top = uint64_t(1) << (width - 1);
    uint64_t result = 0, flags = 0, defined = 0;
    const uint64_t source =
        site->kind >= isa_movbe_load && site->kind <= isa_blsr ? read_operand(site, frame, site->source, width) : 0;
    const uint64_t source2 = site->source2 == isa_register_none ? 0 : frame->registers[site->source2 & 15] & mask;

    switch (site->kind) {
    case isa_movbe_load:
    case isa_movbe_store:
        write_operand(site, frame, site->destination, width, byte_swap(source, width));
        break;
    case isa_lzcnt:
    case isa_tzcnt:
        result = source == 0                 ? width
                 : site->kind == isa_lzcnt ? width - 1 - highest_bit(source)
                                             : lowest_bit(source);
        flags = (source == 0 ? isa_flag_cf : 0) | (result == 0 ? isa_flag_zf : 0);
        defined = isa_flag_cf | isa_flag_zf;
        write_operand(site, frame, site->destination, width, result);
        break;
    case isa_andn:
    case isa_blsi:
    case isa_blsmsk:
    case isa_blsr:
        result = site->kind == isa_andn     ? ~source & source2
                 : site->kind == isa_blsi   ? source & (0 - source)
                 : site->kind == isa_blsmsk ? source ^ (source - 1)
                                            : source & (source - 1);
        result &= mask;
        flags = (result & top ? isa_flag_sf : 0) | (result == 0 && site->kind != isa_blsmsk ? isa_flag_zf : 0);
        if (site->kind == isa_blsi) flags |= source != 0 ? isa_flag_cf : 0;
        if (site->kind == isa_blsmsk || site->kind == isa_blsr) flags |= source == 0 ? isa_flag_cf : 0;
        defined = isa_flag_cf | isa_flag_zf | isa_flag_sf | isa_flag_of;
        write_operand(site, frame, site->destination, width, result);
        break;
    case isa_bextr: {
        const unsigned start = source2 & 0xFF, length = (source2 >> 8) & 0xFF;
        if (start < width && length != 0) {
            const unsigned kept = length < width - start ? length : width - start;
            result = (source >> start) & width_mask(kept);
        }
        flags = result == 0 ? isa_flag_zf : 0;
        defined = isa_flag_cf | isa_flag_zf | isa_flag_of;
        write_operand(site, frame, site->destination, width, result);
        break;
    }
    default:
        // The half-precision conversions have no emulation; rewriting refuses their sites.
        break;
    }
    frame->flags = (frame->flags & ~defined) | flags;
    __asm__ volatile("" ::: "memory");
    current.site = nullptr;
    current.frame = nullptr;
}
