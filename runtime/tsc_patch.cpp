// The rdtsc patcher. Each rdtsc of an executable segment gets a window of whole instructions, at least 5 bytes long,
// that is replaced by a near jump to a trampoline. The trampoline runs the window's instructions, moved so that they
// behave as they did in place, with every rdtsc turned into a read of the scaled counter, and jumps back.
//
// Moving code is only safe when nothing enters the window other than at its start and nothing in it depends on its
// own address in a way that cannot be carried over; every rule below serves one of the two. A site that does not
// satisfy them stays as it was: it loses only the scaling.
#include <Zydis/Zydis.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/memory.h"
#include "platform/process.h"
#include "runtime/loader.h"
#include "runtime/tsc.h"

static_assert(tsc_trampoline_capacity == tsc_trampoline_area);

namespace {

constexpr uint64_t min_window = 5, max_window = 32, max_window_instructions = 16, undecodable_margin = 32,
                   max_instruction = 15, jump_size = 5;

// rdtsc, read the host counter, scale it by the multiplier at an immediate address (128-bit product, bits 32 to 95)
// and split the result into edx:eax with the upper halves clear, as rdtsc leaves them. The red zone below the
// stack pointer stays intact and the flags are kept, so only rax and rdx change, as with rdtsc itself.
constexpr unsigned char rdtsc_code[] = {
    0x48, 0x8D, 0x64, 0x24, 0x80,  // lea rsp, [rsp - 128]
    0x9C,                          // pushfq
    0x0F, 0x31,                    // rdtsc
    0x48, 0xC1, 0xE2, 0x20,        // shl rdx, 32
    0x48, 0x09, 0xD0,              // or rax, rdx
    0x48, 0xBA, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rdx, multiplier address
    0x48, 0xF7, 0x22,              // mul qword [rdx]
    0x48, 0x0F, 0xAC, 0xD0, 0x20,  // shrd rax, rdx, 32
    0x48, 0x89, 0xC2,              // mov rdx, rax
    0x48, 0xC1, 0xEA, 0x20,        // shr rdx, 32
    0x89, 0xC0,                    // mov eax, eax
    0x9D,                          // popfq
    0x48, 0x8D, 0xA4, 0x24, 0x80, 0x00, 0x00, 0x00,  // lea rsp, [rsp + 128]
};
constexpr size_t rdtsc_multiplier_at = 17;
static_assert(sizeof rdtsc_code == 51);

// A relative call: the return address (after the call in the game's code, so that the callee returns past the
// window) goes into the slot the call would have pushed, stored in two halves so that nothing else below the stack
// pointer is touched and no register or flag changes; then a jump to the callee.
constexpr unsigned char call_code[] = {
    0x48, 0x8D, 0x64, 0x24, 0xF8,              // lea rsp, [rsp - 8]
    0xC7, 0x04, 0x24, 0, 0, 0, 0,              // mov dword [rsp], low half
    0xC7, 0x44, 0x24, 0x04, 0, 0, 0, 0,        // mov dword [rsp + 4], high half
};
constexpr size_t call_low_at = 8, call_high_at = 16;

// The longest trampoline a window can need: every instruction an rdtsc, then the jump back.
constexpr size_t max_trampoline = max_window_instructions * sizeof rdtsc_code + jump_size;

struct bitmap {
    std::unique_ptr<uint64_t[]> words;
    uint64_t bits = 0;

    explicit bitmap(uint64_t size) : words(new (std::nothrow) uint64_t[(size + 63) / 64]()), bits(size) {
        if (!words) {
            std::fputs("TSC: out of memory\n", stderr);
            platform::exit_process(1);
        }
    }
    void set(uint64_t i) { words[i / 64] |= uint64_t(1) << (i % 64); }
    bool test(uint64_t i) const { return i < bits && (words[i / 64] >> (i % 64) & 1); }
    bool any(uint64_t from, uint64_t to) const {
        for (uint64_t i = from; i < to; ++i)
            if (test(i)) return true;
        return false;
    }
    // The first set bit at or after `i`, or `bits`.
    uint64_t next(uint64_t i) const {
        while (i < bits) {
            const uint64_t word = words[i / 64] >> (i % 64);
            if (word) return i + uint64_t(__builtin_ctzll(word));
            i = (i / 64 + 1) * 64;
        }
        return bits;
    }
};

// How an instruction of a window is carried into the trampoline.
enum class move : uint8_t {
    refuse,    // cannot be moved
    copy,      // copied as it is
    rdtsc,     // the scaled counter
    rip,       // copied with its RIP-relative displacement re-targeted
    jcc,       // near conditional jump to the same target
    jump,      // near jump to the same target; ends the trampoline
    call,      // relative call returning after the window; ends the trampoline
    ret,       // copied; ends the trampoline
};

struct moved_instruction {
    uint64_t pos = 0;  // from the segment start
    uint8_t length = 0;
    move kind = move::refuse;
    bool padding = false;  // int3 or a nop
    uint8_t condition = 0;
    uint8_t disp_offset = 0;
    uint64_t target = 0;  // absolute branch target or memory address
};

// Instructions the instruction-rewrite table may name as sites. Their bytes must stay where the table expects them,
// or the rewrite skips the site and the moved copy faults on a processor that lacks them.
bool rewrite_site_mnemonic(ZydisMnemonic m) {
    switch (m) {
    case ZYDIS_MNEMONIC_MOVBE:
    case ZYDIS_MNEMONIC_LZCNT:
    case ZYDIS_MNEMONIC_TZCNT:
    case ZYDIS_MNEMONIC_ANDN:
    case ZYDIS_MNEMONIC_BEXTR:
    case ZYDIS_MNEMONIC_BLSI:
    case ZYDIS_MNEMONIC_BLSMSK:
    case ZYDIS_MNEMONIC_BLSR:
    case ZYDIS_MNEMONIC_VCVTPH2PS:
    case ZYDIS_MNEMONIC_VCVTPS2PH:
        return true;
    default:
        return false;
    }
}

bool is_branch_category(ZydisInstructionCategory c) {
    switch (c) {
    case ZYDIS_CATEGORY_CALL:
    case ZYDIS_CATEGORY_COND_BR:
    case ZYDIS_CATEGORY_UNCOND_BR:
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_SYSCALL:
    case ZYDIS_CATEGORY_SYSRET:
    case ZYDIS_CATEGORY_INTERRUPT:
        return true;
    default:
        return false;
    }
}

class segment_patcher {
public:
    segment_patcher(const ZydisDecoder& scanner, const ZydisDecoder& decoder, unsigned char* code, uint64_t size)
        : scanner_(scanner), decoder_(decoder), code_(code), size_(size), starts_(size), targets_(size),
          undecodable_(size), rdtsc_(size) {}

    void scan();
    void mark_target(uint64_t pos) {
        if (pos < size_) targets_.set(pos);
    }
    // Patches every rdtsc found by scan.
    void patch(tsc_patch_stats& stats, uint64_t segment_offset, unsigned char* trampolines, size_t& fill,
               const uint64_t* multiplier, tsc_patch_log* log);

private:
    uint64_t address(uint64_t pos) const { return reinterpret_cast<uintptr_t>(code_) + pos; }
    // The nearest instruction start within the longest instruction before `pos`; `pos` itself when there is none.
    uint64_t previous_start(uint64_t pos) const {
        const uint64_t lowest = pos > max_instruction ? pos - max_instruction : 0;
        for (uint64_t q = pos; q > lowest;)
            if (starts_.test(--q)) return q;
        return pos;
    }
    moved_instruction classify(uint64_t pos) const;
    bool build_window(uint64_t rdtsc_pos, uint64_t earlier_end, moved_instruction* window, size_t& count) const;
    size_t emit(const moved_instruction* window, size_t count, uint64_t at, const uint64_t* multiplier,
                unsigned char* out) const;

    const ZydisDecoder& scanner_;  // lengths, mnemonics and raw fields only: the linear pass
    const ZydisDecoder& decoder_;  // with operands: the instructions of a window
    unsigned char* code_;
    uint64_t size_;
    bitmap starts_, targets_, undecodable_, rdtsc_;
};

// One linear pass from the segment start: instruction starts, undecodable bytes (skipped one at a time), the targets
// of relative branches that land inside the segment, and the rdtsc instructions.
void segment_patcher::scan() {
    for (uint64_t pos = 0; pos < size_;) {
        ZydisDecodedInstruction in;
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&scanner_, nullptr, code_ + pos, size_ - pos, &in))) {
            undecodable_.set(pos);
            ++pos;
            continue;
        }
        starts_.set(pos);
        if (in.mnemonic == ZYDIS_MNEMONIC_RDTSC) rdtsc_.set(pos);
        if (in.raw.imm[0].is_relative) {
            const uint64_t target = pos + in.length + uint64_t(in.raw.imm[0].value.s);
            mark_target(target);  // wraps to a huge value when before the segment
        }
        pos += in.length;
    }
}

moved_instruction segment_patcher::classify(uint64_t pos) const {
    moved_instruction m;
    m.pos = pos;
    ZydisDecodedInstruction in;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_, code_ + pos, size_ - pos, &in, operands))) return m;
    m.length = in.length;
    m.padding = in.mnemonic == ZYDIS_MNEMONIC_INT3 || in.mnemonic == ZYDIS_MNEMONIC_NOP;
    if (in.mnemonic == ZYDIS_MNEMONIC_RDTSC) {
        m.kind = move::rdtsc;
        return m;
    }
    if (rewrite_site_mnemonic(in.mnemonic)) return m;

    const uint64_t next = address(pos) + in.length;
    if (in.meta.branch_type != ZYDIS_BRANCH_TYPE_NONE || is_branch_category(in.meta.category)) {
        // Only the plain 64-bit forms: an operand-size prefix would make a branch 16-bit on some processors.
        if (in.attributes & ZYDIS_ATTRIB_HAS_OPERANDSIZE) return m;
        const bool relative = in.raw.imm[0].is_relative;
        const uint64_t target = next + uint64_t(in.raw.imm[0].value.s);
        const bool short_jcc = in.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && in.opcode >= 0x70 && in.opcode <= 0x7F;
        const bool near_jcc = in.opcode_map == ZYDIS_OPCODE_MAP_0F && in.opcode >= 0x80 && in.opcode <= 0x8F;
        const bool default_map = in.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT;
        if (relative && (short_jcc || near_jcc)) {
            m.kind = move::jcc;
            m.condition = in.opcode & 0x0F;
            m.target = target;
        } else if (relative && default_map && (in.opcode == 0xEB || in.opcode == 0xE9)) {
            m.kind = move::jump;
            m.target = target;
        } else if (relative && default_map && in.opcode == 0xE8) {
            m.kind = move::call;
            m.target = target;
        } else if (default_map && (in.opcode == 0xC3 || in.opcode == 0xC2) &&
                   in.meta.branch_type == ZYDIS_BRANCH_TYPE_NEAR) {
            m.kind = move::ret;
        }
        // Anything else (indirect, far, counter loops, jumps on rcx, system calls, interrupts) stays refused.
        return m;
    }

    for (unsigned i = 0; i < in.operand_count; ++i) {
        const ZydisDecodedOperand& op = operands[i];
        if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) continue;
        if (op.mem.base != ZYDIS_REGISTER_RIP) continue;
        ZyanU64 absolute;
        if (in.raw.disp.size != 32 || !ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&in, &op, address(pos), &absolute)))
            return m;
        m.kind = move::rip;
        m.disp_offset = in.raw.disp.offset;
        m.target = absolute;
        return m;
    }
    // Any other relative operand (EIP-relative, which wraps at 4 GiB from where it stands; a transaction's fallback
    // address) depends on where the instruction stands.
    if (in.attributes & ZYDIS_ATTRIB_IS_RELATIVE) return m;
    m.kind = move::copy;
    return m;
}

// The window around the rdtsc at `rdtsc_pos`, or false. `earlier_end` is the end of the last window made.
bool segment_patcher::build_window(uint64_t rdtsc_pos, uint64_t earlier_end, moved_instruction* window,
                                   size_t& count) const {
    moved_instruction list[2 * max_window_instructions];
    size_t first = max_window_instructions, last = first;  // list[first, last), room to grow both ways
    list[last++] = classify(rdtsc_pos);
    uint64_t start = rdtsc_pos, end = rdtsc_pos + list[first].length;
    const auto length = [&] { return end - start; };
    const auto held = [&] { return last - first; };

    // Forward: whole instructions that start at the window's end and are not entered from elsewhere; after a jump
    // or a return only padding, which never runs; a call ends the window.
    bool ended = false;
    while (length() < min_window && held() < max_window_instructions) {
        if (end >= size_ || !starts_.test(end) || targets_.test(end)) break;
        const moved_instruction m = classify(end);
        if (ended ? !m.padding : m.kind == move::refuse) break;
        list[last++] = m;
        end += m.length;
        if (m.kind == move::jump || m.kind == move::ret) ended = true;
        if (m.kind == move::call) break;
    }

    // Backward: the instruction that ends exactly at the window's start, unless the start is entered from
    // elsewhere (it would then land inside the window) or the instruction belongs to an earlier window. Only
    // ordinary instructions and conditional branches: a call's return address would fall inside the window.
    while (length() < min_window && held() < max_window_instructions) {
        if (targets_.test(start)) break;
        const uint64_t prev = previous_start(start);
        if (prev == start || prev < earlier_end) break;
        const moved_instruction m = classify(prev);
        if (m.length != start - prev) break;
        if (m.kind != move::copy && m.kind != move::rip && m.kind != move::jcc) break;
        list[--first] = m;
        start = prev;
    }

    if (length() < min_window || length() > max_window) return false;
    // Nothing may enter the window other than at its start, not even in the middle of an instruction.
    if (targets_.any(start + 1, end)) return false;
    // Undecodable bytes nearby mean the linear pass may have lost the instruction boundaries.
    const uint64_t near_from = start > undecodable_margin ? start - undecodable_margin : 0;
    const uint64_t near_to = end + undecodable_margin < size_ ? end + undecodable_margin : size_;
    if (undecodable_.any(near_from, near_to)) return false;

    count = held();
    std::memcpy(window, list + first, count * sizeof *window);
    return true;
}

bool fits_rel32(uint64_t target, uint64_t next) {
    const int64_t delta = int64_t(target - next);
    return delta >= INT32_MIN && delta <= INT32_MAX;
}

void put32(unsigned char* at, uint32_t value) {
    std::memcpy(at, &value, 4);
}

// Writes the trampoline for the window into `out` as it will run at address `at`: its length, or 0 when a
// displacement does not fit 32 bits.
size_t segment_patcher::emit(const moved_instruction* window, size_t count, uint64_t at, const uint64_t* multiplier,
                             unsigned char* out) const {
    size_t n = 0;
    const auto rel32 = [&](uint64_t target, size_t field, size_t next) {
        if (!fits_rel32(target, at + next)) return false;
        put32(out + field, uint32_t(target - (at + next)));
        return true;
    };
    for (size_t i = 0; i < count; ++i) {
        const moved_instruction& m = window[i];
        switch (m.kind) {
        case move::rdtsc: {
            std::memcpy(out + n, rdtsc_code, sizeof rdtsc_code);
            const uint64_t address = reinterpret_cast<uintptr_t>(multiplier);
            std::memcpy(out + n + rdtsc_multiplier_at, &address, 8);
            n += sizeof rdtsc_code;
            break;
        }
        case move::copy:
            std::memcpy(out + n, code_ + m.pos, m.length);
            n += m.length;
            break;
        case move::rip:
            std::memcpy(out + n, code_ + m.pos, m.length);
            if (!rel32(m.target, n + m.disp_offset, n + m.length)) return 0;
            n += m.length;
            break;
        case move::jcc:
            out[n] = 0x0F;
            out[n + 1] = uint8_t(0x80 + m.condition);
            if (!rel32(m.target, n + 2, n + 6)) return 0;
            n += 6;
            break;
        case move::jump:
            out[n] = 0xE9;
            if (!rel32(m.target, n + 1, n + 5)) return 0;
            return n + 5;
        case move::call: {
            std::memcpy(out + n, call_code, sizeof call_code);
            const uint64_t back = address(m.pos + m.length);
            put32(out + n + call_low_at, uint32_t(back));
            put32(out + n + call_high_at, uint32_t(back >> 32));
            n += sizeof call_code;
            out[n] = 0xE9;
            if (!rel32(m.target, n + 1, n + 5)) return 0;
            return n + 5;
        }
        case move::ret:
            std::memcpy(out + n, code_ + m.pos, m.length);
            return n + m.length;
        case move::refuse:
            return 0;
        }
    }
    const moved_instruction& tail = window[count - 1];
    out[n] = 0xE9;
    if (!rel32(address(tail.pos + tail.length), n + 1, n + 5)) return 0;
    return n + 5;
}

void segment_patcher::patch(tsc_patch_stats& stats, uint64_t segment_offset, unsigned char* trampolines,
                            size_t& fill, const uint64_t* multiplier, tsc_patch_log* log) {
    uint64_t earlier_end = 0;
    for (uint64_t pos = rdtsc_.next(0); pos < size_; pos = rdtsc_.next(pos + 1)) {
        ++stats.found;
        if (pos < earlier_end) {
            ++stats.moved;
            continue;
        }
        moved_instruction window[max_window_instructions];
        size_t count = 0;
        unsigned char trampoline[max_trampoline];
        size_t length = 0;
        const uint64_t at = reinterpret_cast<uintptr_t>(trampolines) + fill;
        if (build_window(pos, earlier_end, window, count))
            length = emit(window, count, at, multiplier, trampoline);
        const uint64_t start = count ? window[0].pos : pos;
        const uint64_t end = count ? window[count - 1].pos + window[count - 1].length : pos;
        if (length == 0 || fill + length > tsc_trampoline_capacity || !fits_rel32(at, address(start) + jump_size)) {
            ++stats.unpatched;
            std::fprintf(stderr, "TSC: rdtsc at image offset 0x%llx left unpatched\n",
                         (unsigned long long)(segment_offset + pos));
            if (log) log->unpatched.push_back(segment_offset + pos);
            continue;
        }
        std::memcpy(trampolines + fill, trampoline, length);
        platform::flush_instruction_cache(trampolines + fill, length);
        code_[start] = 0xE9;
        put32(code_ + start + 1, uint32_t(at - (address(start) + jump_size)));
        std::memset(code_ + start + jump_size, 0x90, end - start - jump_size);
        platform::flush_instruction_cache(code_ + start, end - start);
        if (log) log->windows.push_back({segment_offset + start, uint32_t(end - start), uint32_t(length), fill});
        fill += length;
        earlier_end = end;
        ++stats.windows;
    }
}

}  // namespace

void tsc_patch_segment(tsc_patch_stats* stats, unsigned char* image_base, uint64_t segment_offset,
                       uint64_t segment_size, unsigned char* trampolines, size_t* fill, const uint64_t* multiplier,
                       tsc_patch_log* log) {
    if (segment_size == 0) return;
    ZydisDecoder scanner, decoder;
    if (!ZYAN_SUCCESS(ZydisDecoderInit(&scanner, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)) ||
        !ZYAN_SUCCESS(ZydisDecoderEnableMode(&scanner, ZYDIS_DECODER_MODE_MINIMAL, ZYAN_TRUE)) ||
        !ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64))) {
        std::fputs("TSC: cannot initialize the decoder\n", stderr);
        return;
    }
    segment_patcher patcher(scanner, decoder, image_base + segment_offset, segment_size);
    patcher.scan();
    // In the placed game image, code addresses stored in the image (function pointers, absolute jump tables) are
    // entries as well: every image-relative relocation names one.
    if (image_base == image && boot.relocations) {
        for (uint64_t i = 0; i < boot.relocation_count; ++i) {
            const boot_relocation& r = boot.relocations[i];
            if (r.kind == boot_relocation_image && r.value >= segment_offset && r.value - segment_offset < segment_size)
                patcher.mark_target(r.value - segment_offset);
        }
    }
    patcher.patch(*stats, segment_offset, trampolines, *fill, multiplier, log);
}

void tsc_print_summary(const tsc_patch_stats& stats, size_t trampoline_bytes) {
    std::printf("TSC: %u rdtsc found, %u patch windows (+%u moved with a neighbour), %u left unpatched; %zu "
                "trampoline bytes\n",
                stats.found, stats.windows, stats.moved, stats.unpatched, trampoline_bytes);
}
