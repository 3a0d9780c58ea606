// The instruction emulator against the host processor: every kind, width and operand form, run natively (emitted
// with Xbyak) and emulated from the same registers, flags and memory.
#include <gtest/gtest.h>

#include <unistd.h>
#include <xbyak/xbyak.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "runtime/isa_rewrite.h"

namespace {

// Operand registers: all but rsp, and r15, which holds the frame in the native code.
constexpr int operand_registers[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
constexpr uint64_t arithmetic_flags = 0x8D5;  // CF PF AF ZF SF OF

// One instruction to run both ways. Emulation gets only `site`; `memory` tells the native build
// which operand form to emit.
struct native_case {
    isa_site site{};
    // Read for the kinds that have both forms. MOVBE is emitted with a memory operand and ANDN
    // with registers whatever this says.
    bool memory = false;
};

using native_function = void (*)(isa_frame*);

// Assembles one case at a time into a single 4096-byte buffer. Each Build overwrites the last, so
// a returned function may be called only until the next Build.
class Native : public Xbyak::CodeGenerator {
public:
    Native() : Xbyak::CodeGenerator(4096) {}

    // Wraps the instruction in code that loads the registers and flags from the frame, runs it,
    // and stores them back into the same frame. Flags sit at offset 0 and register r at 8 + 8 * r,
    // so rbx (3) is at 32.
    native_function Build(const native_case& c) {
        using namespace Xbyak;
        reset();
        const Reg64 frame = r15;
        // The calling convention requires these six to survive the call, and the operand loads
        // overwrite them.
        for (const Reg64& r : {rbx, rbp, r12, r13, r14, r15}) push(r);
        // The argument register rdi is itself an operand register, so the pointer must move before
        // the loads. r15 is already saved by now.
        mov(frame, rdi);
        for (int r : operand_registers) mov(Reg64(r), qword[frame + 8 + 8 * r]);
        // Flags go through the stack, which works because rsp is never an operand. Nothing may
        // come between popf and the tested instruction.
        push(qword[frame]);
        popf();
        Instruction(c);
        // Flags are captured before anything else runs. The stores that follow are plain moves and
        // leave flags alone.
        pushf();
        pop(qword[frame]);
        // Stores every operand register, not just the destination, so an unexpected change to
        // another one is visible too.
        for (int r : operand_registers) mov(qword[frame + 8 + 8 * r], Reg64(r));
        // Reverse order of the pushes. r15 comes off first and the frame pointer is lost with it,
        // so all stores must be done by here.
        for (const Reg64& r : {r15, r14, r13, r12, rbp, rbx}) pop(r);
        ret();
        ready();
        return getCode<native_function>();
    }

private:
    static Xbyak::Reg sized(int index, int width) {
        if (width == 16) return Xbyak::Reg16(index);
        if (width == 32) return Xbyak::Reg32(index);
        return Xbyak::Reg64(index);
    }
    // BMI1 instructions exist only in 32-bit and 64-bit widths. A width of 16 would quietly select
    // a 64-bit register, so the kinds table must not list it.
    static Xbyak::Reg32e bmi(int index, int width) {
        if (width == 32) return Xbyak::Reg32(index);
        return Xbyak::Reg64(index);
    }
    // Base and index must both be real registers here, and the scale 1, 2, 4 or 8.
    Xbyak::Address memory(const isa_site& s) {
        const Xbyak::RegExp e = Xbyak::Reg64(s.base) + Xbyak::Reg64(s.index) * s.scale + int(s.displacement);
        if (s.operand_size == 16) return word[e];
        if (s.operand_size == 32) return dword[e];
        return qword[e];
    }
    void Instruction(const native_case& c) {
        const isa_site& s = c.site;
        const int w = s.operand_size;
        switch (s.kind) {
        case isa_movbe_load: movbe(sized(s.destination, w), memory(s)); break;
        case isa_movbe_store: movbe(memory(s), sized(s.source, w)); break;
        case isa_lzcnt:
            if (c.memory) lzcnt(sized(s.destination, w), memory(s));
            else lzcnt(sized(s.destination, w), sized(s.source, w));
            break;
        case isa_tzcnt:
            if (c.memory) tzcnt(sized(s.destination, w), memory(s));
            else tzcnt(sized(s.destination, w), sized(s.source, w));
            break;
        // Operand order matters: the result is ~source & source2, so swapping the two changes it.
        case isa_andn: andn(bmi(s.destination, w), bmi(s.source, w), bmi(s.source2, w)); break;
        case isa_bextr:
            if (c.memory) bextr(bmi(s.destination, w), memory(s), bmi(s.source2, w));
            else bextr(bmi(s.destination, w), bmi(s.source, w), bmi(s.source2, w));
            break;
        case isa_blsi:
        case isa_blsmsk:
        case isa_blsr: {
            // Taking a general operand lets the register and memory forms share one choice of
            // instruction.
            const auto emit = [&](const Xbyak::Operand& op) {
                if (s.kind == isa_blsi) blsi(bmi(s.destination, w), op);
                if (s.kind == isa_blsmsk) blsmsk(bmi(s.destination, w), op);
                if (s.kind == isa_blsr) blsr(bmi(s.destination, w), op);
            };
            if (c.memory)
                emit(memory(s));
            else
                emit(bmi(s.source, w));
            break;
        }
        }
    }
};

// Ten picks in sixteen give an edge value, one gives sparse bits and five a plain random value.
// For width 32, top is 0x80000000 and top - 1 is 0x7FFFFFFF. Bits above a narrow width may be set,
// which shows whether they are wrongly used.
uint64_t interesting(std::mt19937_64& random, int width) {
    const uint64_t top = uint64_t(1) << (width - 1);
    const uint64_t edges[] = {0, 1, ~uint64_t(0), top, top | 1, top - 1, 0x8000, 0x80000000, 2, 0x100};
    const uint64_t pick = random() % 16;
    if (pick < std::size(edges)) return edges[pick];
    if (pick == 14) return random() & (random() | random());  // sparse bits
    return random();
}

// A BEXTR control word: start and length around and past the width, with noise in the bits above them.
uint64_t control_word(std::mt19937_64& random, int width) {
    // Start is in bits 0 to 7 and length in bits 8 to 15: start 40 with length 5 gives 0x528 below
    // the noise. At width 32 that start is already past the operand.
    const uint64_t start = random() % 4 == 0 ? width + random() % 200 : random() % width;
    const uint64_t length = random() % 5 == 0 ? 0 : random() % 4 == 0 ? width + random() % 200 : random() % width;
    return start | length << 8 | (random() & ~uint64_t(0xFFFF));
}

struct kind_forms {
    uint8_t kind;
    std::initializer_list<int> widths;
    bool register_form, memory_form;
};

TEST(IsaEmulate, MatchesTheHostProcessor) {
    const kind_forms kinds[] = {
        {isa_movbe_load, {16, 32, 64}, false, true}, {isa_movbe_store, {16, 32, 64}, false, true},
        {isa_lzcnt, {16, 32, 64}, true, true},       {isa_tzcnt, {16, 32, 64}, true, true},
        {isa_andn, {32, 64}, true, false},           {isa_bextr, {32, 64}, true, true},
        {isa_blsi, {32, 64}, true, true},            {isa_blsmsk, {32, 64}, true, true},
        {isa_blsr, {32, 64}, true, true},
    };
    // The fixed seed repeats the same cases on every run, so the round number in a failure message
    // can be found again.
    std::mt19937_64 random(20);
    Native native;
    // Operands start at offset 0 to 31 and span at most 8 bytes, so they end by byte 39. The
    // remaining bytes reveal stray writes.
    alignas(16) uint8_t memory[96];
    for (const kind_forms& k : kinds) {
        for (int width : k.widths) {
            for (bool in_memory : {false, true}) {
                if (in_memory ? !k.memory_form : !k.register_form) continue;
                for (int round = 0; round < 400; ++round) {
                    // Distinct registers for every role, so that each is seen where it belongs.
                    int pool[std::size(operand_registers)];
                    std::memcpy(pool, operand_registers, sizeof(pool));
                    std::shuffle(std::begin(pool), std::end(pool), random);
                    native_case c;
                    isa_site& s = c.site;
                    c.memory = in_memory;
                    s.kind = k.kind;
                    s.operand_size = uint8_t(width);
                    s.destination = uint8_t(pool[0]);
                    s.source = uint8_t(pool[1]);
                    s.source2 = k.kind == isa_andn || k.kind == isa_bextr ? uint8_t(pool[2]) : isa_register_none;
                    s.base = s.index = isa_register_none;
                    // The role that memory takes over loses its register: the destination for a
                    // MOVBE store, the source for everything else.
                    if (in_memory) {
                        (k.kind == isa_movbe_store ? s.destination : s.source) = isa_register_none;
                        s.base = uint8_t(pool[3]);
                        s.index = uint8_t(pool[4]);
                        s.scale = uint8_t(1 << (random() % 4));
                        s.displacement = int64_t(random() % 81) - 40;
                    }

                    isa_frame in{};
                    // Bit 1 always reads as one and bit 9 is the interrupt flag. The mask keeps
                    // the trap flag clear, which would otherwise raise a trap in the native code.
                    in.flags = 0x202 | (random() & arithmetic_flags);
                    for (int r : operand_registers) in.registers[r] = interesting(random, width);
                    // Must follow the general fill, which would overwrite it.
                    if (k.kind == isa_bextr) in.registers[s.source2] = control_word(random, width);
                    for (auto& b : memory) b = uint8_t(random());
                    if (in_memory) {
                        const uint64_t index_value = random() % 4, offset = random() % 32;
                        for (int i = 0; i < 8; ++i) memory[offset + i] = uint8_t(interesting(random, 64) >> (8 * i));
                        in.registers[s.index] = index_value;
                        // Solves the address for the base, with unsigned wraparound. Offset 8,
                        // index 3, scale 4 and displacement -40 give memory + 36, and 36 + 12 - 40
                        // is 8 again.
                        in.registers[s.base] = reinterpret_cast<uintptr_t>(memory) + offset -
                                               index_value * s.scale - uint64_t(s.displacement);
                    }
                    uint8_t original[sizeof(memory)];
                    std::memcpy(original, memory, sizeof(memory));

                    isa_frame want = in;
                    native.Build(c)(&want);
                    uint8_t want_memory[sizeof(memory)];
                    std::memcpy(want_memory, memory, sizeof(memory));
                    // Without this restore the emulator would start from the native result, and a
                    // store that wrote nothing would still pass.
                    std::memcpy(memory, original, sizeof(memory));

                    isa_frame got = in;
                    isa_emulate(&s, &got);

                    const uint64_t defined = isa_defined_flags(k.kind);
                    SCOPED_TRACE(std::string(isa_kind_name(k.kind)) + " width " + std::to_string(width) +
                                 (in_memory ? " memory" : " register") + " round " + std::to_string(round));
                    // Only flags the instruction defines are compared with the processor, since
                    // the others may differ between processors. Those must keep their input value
                    // instead.
                    EXPECT_EQ(got.flags & defined, want.flags & defined);
                    EXPECT_EQ(got.flags & ~defined, in.flags & ~defined) << "undefined flags stay";
                    for (int r : operand_registers) ASSERT_EQ(got.registers[r], want.registers[r]) << "register " << r;
                    ASSERT_EQ(std::memcmp(memory, want_memory, sizeof(memory)), 0);
                }
            }
        }
    }
}

// An image-relative operand is the displacement from the image base, with no base register.
TEST(IsaEmulate, ImageRelativeOperand) {
    alignas(8) uint8_t image[64] = {};
    const uint32_t value = 0x11223344;
    std::memcpy(image + 40, &value, 4);
    // This setting outlives the test, so it is reset at the end. The check before the reset is an
    // EXPECT, which does not return early on failure.
    isa_emulate_set_image(reinterpret_cast<uintptr_t>(image));
    isa_site s{};
    s.kind = isa_movbe_load;
    s.operand_size = 32;
    s.destination = 2;
    s.source = isa_register_none;
    s.base = s.index = s.source2 = isa_register_none;
    s.memory_flags = isa_memory_image_relative;
    s.displacement = 40;
    isa_frame frame{};
    // All ones beforehand proves that a 32-bit load clears the upper half of the register.
    frame.registers[2] = ~uint64_t(0);
    isa_emulate(&s, &frame);
    EXPECT_EQ(frame.registers[2], 0x44332211u);
    isa_emulate_set_image(0);
}

// The stubs save only general registers and flags: the emulator's machine code must not touch anything else, call
// out, or use the instructions it stands in for.
TEST(IsaEmulate, MachineCodeUsesGeneralRegistersOnly) {
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    FILE* pipe = popen((std::string("objdump -d --no-show-raw-insn --disassemble=isa_emulate ") + self).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) listing.append(chunk, n);
    pclose(pipe);
    // popen succeeds even if the shell cannot find objdump, so a missing tool or symbol shows up
    // here.
    ASSERT_NE(listing.find("<isa_emulate>:"), std::string::npos) << listing;
    size_t instructions = 0;
    for (size_t start = 0; start < listing.size();) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        // Instruction lines have a tab after the address colon; headings and blank lines do not.
        if (line.find(":\t") == std::string::npos) continue;
        ++instructions;
        for (const char* banned : {"%xmm", "%ymm", "%zmm", "%st", "%mm", "mxcsr", "fx", "call", "lzcnt", "tzcnt",
                                   "movbe", "andn", "bextr", "blsi", "blsr", "blsmsk", "vcvt"})
            EXPECT_EQ(line.find(banned), std::string::npos) << line;
        // Jumps stay inside the function (a jump table's indirect jump has no named target).
        const size_t target = line.find('<');
        // The first letter is enough, as x86 mnemonics beginning with j are all jumps.
        const std::string mnemonic = line.substr(line.find(":\t") + 2, 1);
        if (target != std::string::npos && mnemonic == "j") {
            EXPECT_EQ(line.compare(target, 12, "<isa_emulate"), 0) << line;
        }
    }
    // Guards against a listing with too few instruction lines, for which the loop above would pass
    // without checking much.
    EXPECT_GT(instructions, 20u);
}

}  // namespace
