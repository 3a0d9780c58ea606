// The rdtsc patcher over assembled snippets and byte tables: where windows are made and refused, what the
// trampolines hold (read back by objdump), and that patched code computes what the original did.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/loader.h"
#include "runtime/tsc.h"
#include "tests/runtime/tsc/tsc_support.h"

using namespace tsc_test;

#define TSC_SNIPPET(name)                                                                                            \
    extern "C" const unsigned char tsc_snippet_##name[], tsc_snippet_##name##_code_end[], tsc_snippet_##name##_end[];
TSC_SNIPPET(mov3)
TSC_SNIPPET(two_close)
TSC_SNIPPET(backward)
TSC_SNIPPET(rdtsc_target)
TSC_SNIPPET(after_call)
TSC_SNIPPET(followed_by_call)
TSC_SNIPPET(jmp_padding)
TSC_SNIPPET(ret_padding)
TSC_SNIPPET(ret_then_code)
TSC_SNIPPET(jcc_out)
TSC_SNIPPET(loop)
TSC_SNIPPET(jmp_back)
TSC_SNIPPET(indirect_backward)
TSC_SNIPPET(indirect_no_room)
TSC_SNIPPET(rip_relative)
TSC_SNIPPET(rip_backward)
TSC_SNIPPET(earlier_window)
TSC_SNIPPET(at_segment_end)
TSC_SNIPPET(alone)
TSC_SNIPPET(five)
TSC_SNIPPET(red_zone)
TSC_SNIPPET(push_pop)

namespace {

// Where the tests put the code inside the arena: a segment that does not start at the image base, so that image
// offsets and segment positions differ.
constexpr uint64_t segment_offset = 0x1000;

struct expected_window {
    uint64_t offset;  // from the segment start
    uint32_t length, trampoline_length;
};

// A piece of code, patched over [0, segment_size) where it stands in an arena, with what the patch said.
struct patched_code {
    arena memory;
    std::vector<unsigned char> original;  // the whole piece, data included
    size_t segment_size = 0;
    tsc_patch_stats stats{};
    tsc_patch_log log;
    size_t fill = 0;
    std::string err;

    patched_code(const unsigned char* begin, size_t segment, size_t total) : original(begin, begin + total) {
        segment_size = segment;
        std::memcpy(at(), original.data(), total);
    }
    unsigned char* at() const { return memory.code() + segment_offset; }
    void patch(const uint64_t* multiplier) {
        testing::internal::CaptureStderr();
        tsc_patch_segment(&stats, memory.code(), segment_offset, segment_size, memory.trampolines(), &fill,
                          multiplier, &log);
        err = testing::internal::GetCapturedStderr();
    }
    void expect_windows(const std::vector<expected_window>& windows, const std::vector<uint64_t>& unpatched) {
        ASSERT_EQ(log.windows.size(), windows.size());
        size_t trampoline_bytes = 0;
        std::vector<bool> in_window(original.size());
        for (size_t i = 0; i < windows.size(); ++i) {
            const tsc_window& w = log.windows[i];
            EXPECT_EQ(w.offset, segment_offset + windows[i].offset) << "window " << i;
            EXPECT_EQ(w.length, windows[i].length) << "window " << i;
            EXPECT_EQ(w.trampoline_length, windows[i].trampoline_length) << "window " << i;
            EXPECT_EQ(w.trampoline_offset, trampoline_bytes) << "window " << i;
            trampoline_bytes += w.trampoline_length;
            expect_window_bytes(memory.code(), w, memory.trampoline_address());
            for (uint32_t b = 0; b < w.length; ++b) in_window[w.offset - segment_offset + b] = true;
        }
        EXPECT_EQ(fill, trampoline_bytes);
        for (size_t b = 0; b < original.size(); ++b)
            if (!in_window[b]) {
                EXPECT_EQ(at()[b], original[b]) << "byte " << b << " outside the windows changed";
            }
        std::vector<uint64_t> offsets;
        for (uint64_t u : unpatched) offsets.push_back(segment_offset + u);
        EXPECT_EQ(log.unpatched, offsets);
        expect_unpatched_lines(err, offsets);
    }
    void expect_objdump_agrees(const uint64_t* multiplier) {
        expect_trampolines_match_objdump(original.data(), segment_size, segment_offset,
                                         reinterpret_cast<uintptr_t>(at()), log, memory.trampolines(),
                                         memory.trampoline_address(), fill, multiplier);
    }
};

struct snippet_case {
    const char* name;
    const unsigned char *begin, *code_end, *end;
    std::vector<expected_window> windows;
    std::vector<uint64_t> unpatched;
    uint32_t found, moved;
};
#define SNIPPET(n) #n, tsc_snippet_##n, tsc_snippet_##n##_code_end, tsc_snippet_##n##_end

// Trampoline lengths: an rdtsc becomes 51 bytes, a conditional jump 6, a call 25 with its jump, the jump back 5.
const std::vector<snippet_case> snippet_cases = {
    {SNIPPET(mov3), {{0, 5, 51 + 3 + 5}}, {}, 1, 0},
    {SNIPPET(two_close), {{0, 5, 51 + 1 + 51 + 5}}, {}, 2, 1},
    {SNIPPET(backward), {{5, 7, 5 + 51 + 5}}, {}, 1, 0},
    {SNIPPET(rdtsc_target), {}, {15}, 1, 0},
    {SNIPPET(after_call), {}, {10}, 1, 0},
    {SNIPPET(followed_by_call), {{0, 7, 51 + 25}}, {}, 1, 0},
    {SNIPPET(jmp_padding), {{0, 5, 51 + 5}}, {}, 1, 0},
    {SNIPPET(ret_padding), {{0, 5, 51 + 1}}, {}, 1, 0},
    {SNIPPET(ret_then_code), {{0, 8, 5 + 51 + 1}}, {}, 1, 0},
    {SNIPPET(jcc_out), {{3, 8, 51 + 6 + 4 + 5}}, {}, 1, 0},
    {SNIPPET(loop), {{5, 6, 51 + 2 + 6 + 5}}, {}, 1, 0},
    {SNIPPET(jmp_back), {{10, 5, 51 + 5}}, {}, 1, 0},
    {SNIPPET(indirect_backward), {{7, 7, 5 + 51 + 5}}, {}, 1, 0},
    {SNIPPET(indirect_no_room), {}, {12}, 1, 0},
    {SNIPPET(rip_relative), {{0, 9, 51 + 7 + 5}, {12, 10, 51 + 8 + 5}, {34, 9, 51 + 7 + 5}}, {}, 3, 0},
    {SNIPPET(rip_backward), {{5, 10, 8 + 51 + 5}}, {}, 1, 0},
    {SNIPPET(earlier_window), {{5, 5, 51 + 3 + 5}}, {10}, 2, 0},
    {SNIPPET(at_segment_end), {{0, 7, 5 + 51 + 5}}, {}, 1, 0},
    {SNIPPET(alone), {}, {0}, 1, 0},
    {SNIPPET(five), {{0, 6, 3 * 51 + 5}, {6, 7, 2 * 51 + 3 + 5}}, {}, 5, 3},
    {SNIPPET(red_zone), {{13, 7, 51 + 5 + 5}}, {}, 1, 0},
    {SNIPPET(push_pop), {{1, 8, 51 + 2 + 4 + 5}}, {}, 1, 0},
};

patched_code make(const snippet_case& c) {
    return patched_code(c.begin, size_t(c.code_end - c.begin), size_t(c.end - c.begin));
}

const uint64_t odd = odd_multiplier;

TEST(TscPatchSnippets, WindowsFollowTheRules) {
    for (const snippet_case& c : snippet_cases) {
        SCOPED_TRACE(c.name);
        patched_code p = make(c);
        ASSERT_TRUE(p.memory.ok());
        p.patch(&odd);
        EXPECT_EQ(p.stats.found, c.found);
        EXPECT_EQ(p.stats.windows, c.windows.size());
        EXPECT_EQ(p.stats.moved, c.moved);
        EXPECT_EQ(p.stats.unpatched, c.unpatched.size());
        p.expect_windows(c.windows, c.unpatched);
    }
}

// Each snippet runs from the same address before and after patching, from inputs that take every path (rsi and rdi
// zero or not, any flags), and must leave the same registers, flags, stack and memory but for the counter.
TEST(TscPatchSnippets, PatchedCodeComputesWhatTheOriginalDid) {
    std::mt19937_64 random(1594);
    for (const snippet_case& c : snippet_cases) {
        SCOPED_TRACE(c.name);
        patched_code p = make(c);
        ASSERT_TRUE(p.memory.ok());
        std::vector<registers> inputs;
        for (int i = 0; i < 8; ++i) {
            registers in = random_inputs(random);
            if (i & 1) in.gpr[rsi] = 0;
            if (i & 2) in.gpr[rdi] = 0;
            if (i & 4) in.gpr[rdi] = in.gpr[rsi];
            inputs.push_back(in);
        }
        std::vector<run_result> native;
        for (const registers& in : inputs) native.push_back(run_code(p.at(), in));
        p.patch(&odd);
        for (size_t i = 0; i < inputs.size(); ++i)
            expect_same_but_counter(inputs[i], native[i], run_code(p.at(), inputs[i]), odd, !c.unpatched.empty(),
                                    "input " + std::to_string(i));
    }
}

TEST(TscPatchSnippets, ObjdumpReadsTheTrampolinesAsTheOriginal) {
    for (const snippet_case& c : snippet_cases) {
        SCOPED_TRACE(c.name);
        patched_code p = make(c);
        ASSERT_TRUE(p.memory.ok());
        p.patch(&odd);
        p.expect_objdump_agrees(&odd);
        if (testing::Test::IsSkipped()) return;
    }
}

// ---- byte tables: an rdtsc at the segment start, then one instruction, then a return and padding ----

struct follower {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* objdump_mnemonic;  // what objdump calls the instruction, to confirm the table's bytes
};

std::vector<unsigned char> after_rdtsc(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> code = {0x0F, 0x31};
    code.insert(code.end(), bytes.begin(), bytes.end());
    code.push_back(0xC3);
    code.resize(code.size() + 16, 0xCC);
    return code;
}

void expect_objdump_names(const follower& f) {
    bool available = true;
    const std::vector<disassembled> list = objdump(f.bytes.data(), f.bytes.size(), 0x1000, available);
    // Reported as skipped; the caller's checks of the patcher itself still run and can still fail the test.
    if (!available) GTEST_SKIP() << "objdump cannot be run";
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(mnemonic(list[0].text), f.objdump_mnemonic) << list[0].text;
    EXPECT_EQ(list[0].length, f.bytes.size()) << list[0].text;
}

// Instructions that cannot run anywhere but where they stand, and those whose bytes the instruction rewrite must
// find in place. Behind an rdtsc at the segment start (no room backwards) they leave it unpatched.
TEST(TscPatchRules, InstructionsThatCannotMoveLeaveTheRdtsc) {
    const std::vector<follower> followers = {
        {"indirect jump", {0xFF, 0xE0}, "jmp"},
        {"indirect call", {0xFF, 0xD0}, "call"},
        {"jump through memory", {0xFF, 0x25, 0, 0, 0, 0}, "jmp"},
        {"call through memory", {0xFF, 0x15, 0, 0, 0, 0}, "call"},
        {"jump on rcx", {0xE3, 0x10}, "jrcxz"},
        {"counter loop", {0xE2, 0x10}, "loop"},
        {"transaction start", {0xC7, 0xF8, 0x10, 0, 0, 0}, "xbegin"},
        {"system call", {0x0F, 0x05}, "syscall"},
        {"breakpoint", {0xCC}, "int3"},
        {"interrupt", {0xCD, 0x80}, "int"},
        {"far return", {0xCB}, "retf"},
        {"16-bit return", {0x66, 0xC3}, "retw"},
        {"16-bit conditional jump", {0x66, 0x74, 0x10}, "je"},
        {"interrupt return", {0x48, 0xCF}, "iretq"},
        {"EIP-relative load", {0x67, 0x8B, 0x05, 0x10, 0, 0, 0}, "mov"},
        {"tzcnt", {0xF3, 0x48, 0x0F, 0xBC, 0xCE}, "tzcnt"},
        {"lzcnt", {0xF3, 0x48, 0x0F, 0xBD, 0xCE}, "lzcnt"},
        {"movbe", {0x48, 0x0F, 0x38, 0xF0, 0x0E}, "movbe"},
        {"andn", {0xC4, 0xE2, 0xC8, 0xF2, 0xCE}, "andn"},
        {"blsr", {0xC4, 0xE2, 0xF0, 0xF3, 0xCE}, "blsr"},
        {"vcvtph2ps", {0xC4, 0xE2, 0x79, 0x13, 0xC1}, "vcvtph2ps"},
    };
    for (const follower& f : followers) {
        SCOPED_TRACE(f.name);
        expect_objdump_names(f);
        const std::vector<unsigned char> code = after_rdtsc(f.bytes);
        patched_code p(code.data(), code.size(), code.size());
        p.patch(&odd);
        EXPECT_EQ(p.stats.found, 1u);
        EXPECT_EQ(p.stats.windows, 0u);
        p.expect_windows({}, {0});
    }
}

struct movable {
    follower f;
    std::vector<unsigned char> then;  // padding after a jump or return
    uint32_t window, trampoline;
};

TEST(TscPatchRules, InstructionsThatMoveAreCarriedIntoTheTrampoline) {
    const std::vector<movable> followers = {
        {{"register move", {0x48, 0x89, 0xF1}, "mov"}, {}, 5, 51 + 3 + 5},
        {{"RIP-relative load", {0x48, 0x8B, 0x0D, 0x40, 0, 0, 0}, "mov"}, {}, 9, 51 + 7 + 5},
        {{"RIP-relative compare, immediate last", {0x48, 0x83, 0x3D, 0x40, 0, 0, 0, 0x05}, "cmp"}, {}, 10, 51 + 8 + 5},
        {{"backward RIP-relative address", {0x48, 0x8D, 0x05, 0x00, 0xF0, 0xFF, 0xFF}, "lea"}, {}, 9, 51 + 7 + 5},
        {{"VEX RIP-relative operand", {0xC5, 0xF1, 0xD4, 0x0D, 0x40, 0, 0, 0}, "vpaddq"}, {}, 10, 51 + 8 + 5},
        {{"short conditional jump", {0x74, 0x08}, "je"}, {}, 5, 51 + 6 + 1},
        {{"near conditional jump", {0x0F, 0x85, 0x40, 0, 0, 0}, "jne"}, {}, 8, 51 + 6 + 5},
        {{"hinted conditional jump", {0x2E, 0x7C, 0x10}, "jl"}, {}, 5, 51 + 6 + 5},
        {{"short jump", {0xEB, 0x10}, "jmp"}, {0xCC}, 5, 51 + 5},
        {{"near jump", {0xE9, 0x40, 0, 0, 0}, "jmp"}, {}, 7, 51 + 5},
        {{"backward near jump", {0xE9, 0x00, 0xF0, 0xFF, 0xFF}, "jmp"}, {}, 7, 51 + 5},
        {{"call", {0xE8, 0x40, 0, 0, 0}, "call"}, {}, 7, 51 + 25},
        {{"return and padding", {0xC3}, "ret"}, {0xCC, 0xCC}, 5, 51 + 1},
        {{"return with a count", {0xC2, 0x08, 0x00}, "ret"}, {}, 5, 51 + 3},
        {{"bnd return", {0xF2, 0xC3}, "ret"}, {0xCC}, 5, 51 + 2},
        {{"rep return", {0xF3, 0xC3}, "ret"}, {0xCC}, 5, 51 + 2},
        {{"long nop", {0x0F, 0x1F, 0x00}, "nop"}, {}, 5, 51 + 3 + 5},
        {{"lfence", {0x0F, 0xAE, 0xE8}, "lfence"}, {}, 5, 51 + 3 + 5},
        {{"pause", {0xF3, 0x90}, "pause"}, {}, 5, 51 + 2 + 1},  // then the return
        {{"thread-pointer load", {0x65, 0x48, 0x8B, 0x04, 0x25, 0x80, 0x14, 0, 0}, "mov"}, {}, 11, 51 + 9 + 5},
    };
    for (const movable& m : followers) {
        SCOPED_TRACE(m.f.name);
        expect_objdump_names(m.f);
        std::vector<unsigned char> bytes = m.f.bytes;
        bytes.insert(bytes.end(), m.then.begin(), m.then.end());
        const std::vector<unsigned char> code = after_rdtsc(bytes);
        patched_code p(code.data(), code.size(), code.size());
        p.patch(&odd);
        EXPECT_EQ(p.stats.windows, 1u);
        p.expect_windows({{0, m.window, m.trampoline}}, {});
        p.expect_objdump_agrees(&odd);
    }
}

// A window is refused when an undecodable byte lies within 32 bytes of it: the linear pass may have lost the
// instruction boundaries there. The window below is [40, 45), an rdtsc and a 3-byte move among nops.
TEST(TscPatchRules, UndecodableBytesNearTheWindowRefuseIt) {
    struct undecodable_case {
        uint64_t at;
        bool patched;
    };
    const std::vector<undecodable_case> cases = {
        {7, true}, {8, false}, {39, false}, {45, false}, {76, false}, {77, true}, {90, true},
    };
    for (const undecodable_case& c : cases) {
        SCOPED_TRACE("undecodable byte at " + std::to_string(c.at));
        std::vector<unsigned char> code(100, 0x90);
        code[40] = 0x0F, code[41] = 0x31;
        code[42] = 0x48, code[43] = 0x89, code[44] = 0xF1;
        code[c.at] = 0x06;  // push es: no such instruction in 64-bit mode
        patched_code p(code.data(), code.size(), code.size());
        p.patch(&odd);
        EXPECT_EQ(p.stats.found, 1u);
        if (c.patched)
            p.expect_windows({{40, 5, 51 + 3 + 5}}, {});
        else
            p.expect_windows({}, {40});
    }
}

// Nothing may enter a window other than at its start, not even in the middle of an instruction. The window is an
// rdtsc and a 10-byte move, [0, 12); a short jump after the return targets the byte given.
TEST(TscPatchRules, BranchTargetsInsideTheWindowRefuseIt) {
    struct target_case {
        uint64_t target;
        bool patched;
    };
    const std::vector<target_case> cases = {
        {0, true}, {1, false}, {2, false}, {5, false}, {11, false}, {12, true},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE("branch target " + std::to_string(c.target));
        std::vector<unsigned char> code = {0x0F, 0x31, 0x48, 0xB9, 1, 2, 3, 4, 5, 6, 7, 8, 0xC3, 0xEB, 0x00};
        code[14] = static_cast<unsigned char>(int(c.target) - 15);
        patched_code p(code.data(), code.size(), code.size());
        p.patch(&odd);
        if (c.patched)
            p.expect_windows({{0, 12, 51 + 10 + 5}}, {});
        else
            p.expect_windows({}, {0});
    }
}

// In the placed game image, code addresses the image stores (its image-relative relocations) are entries as well.
TEST(TscPatchRules, RelocatedCodeAddressesAreEntries) {
    struct relocation_case {
        const char* name;
        uint64_t kind, value;
        bool game_image, patched;
    };
    const uint64_t inside = segment_offset + 2, at_start = segment_offset;
    const std::vector<relocation_case> cases = {
        {"image address inside the window", boot_relocation_image, inside, true, false},
        {"image address at the window start", boot_relocation_image, at_start, true, true},
        {"import index, no address", boot_relocation_function, inside, true, true},
        {"another image than the game's", boot_relocation_image, inside, false, true},
    };
    unsigned char* const saved_image = image;
    const uint64_t saved_count = boot.relocation_count;
    auto saved_relocations = std::move(boot.relocations);
    for (const relocation_case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned char code[] = {0x0F, 0x31, 0x48, 0x89, 0xF1, 0xC3};
        patched_code p(code, sizeof code, sizeof code);
        image = c.game_image ? p.memory.code() : nullptr;
        boot.relocations = std::make_unique<boot_relocation[]>(1);
        boot.relocations[0] = {0x100, c.kind, c.value, 0};
        boot.relocation_count = 1;
        p.patch(&odd);
        if (c.patched)
            p.expect_windows({{0, 5, 51 + 3 + 5}}, {});
        else
            p.expect_windows({}, {0});
    }
    image = saved_image;
    boot.relocations = std::move(saved_relocations);
    boot.relocation_count = saved_count;
}

// ---- limits of the area and of 32-bit displacements ----

TEST(TscPatchLimits, AFullTrampolineAreaLeavesTheRdtsc) {
    const unsigned char code[] = {0x0F, 0x31, 0x48, 0x89, 0xF1, 0xC3};
    for (const size_t room : {size_t(58), size_t(59)}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        patched_code p(code, sizeof code, sizeof code);
        p.fill = tsc_trampoline_capacity - room;
        p.patch(&odd);
        EXPECT_EQ(p.stats.windows, room == 59 ? 1u : 0u);
        EXPECT_EQ(p.stats.unpatched, room == 59 ? 0u : 1u);
        EXPECT_EQ(p.fill, room == 59 ? tsc_trampoline_capacity : tsc_trampoline_capacity - room);
        if (room == 59) {
            expect_window_bytes(p.memory.code(), p.log.windows.at(0), p.memory.trampoline_address());
        } else {
            EXPECT_EQ(std::memcmp(p.at(), code, sizeof code), 0);
        }
    }
}

// Displacements that fit where the code stands but not from the trampoline, and a trampoline area out of reach.
TEST(TscPatchLimits, DisplacementsBeyond32BitsLeaveTheRdtsc) {
    const int32_t far_back = -0x7FFFFFF0;
    const auto with_disp = [](std::vector<unsigned char> bytes, size_t at, int32_t disp) {
        std::memcpy(bytes.data() + at, &disp, 4);
        return bytes;
    };
    struct far_case {
        const char* name;
        std::vector<unsigned char> follower;
    };
    const std::vector<far_case> cases = {
        {"RIP-relative load", with_disp({0x48, 0x8B, 0x0D, 0, 0, 0, 0}, 3, far_back)},
        {"conditional jump", with_disp({0x0F, 0x84, 0, 0, 0, 0}, 2, far_back)},
        {"jump", with_disp({0xE9, 0, 0, 0, 0}, 1, far_back)},
        {"call", with_disp({0xE8, 0, 0, 0, 0}, 1, far_back)},
    };
    for (const far_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> code = after_rdtsc(c.follower);
        patched_code p(code.data(), code.size(), code.size());
        ASSERT_TRUE(p.memory.ok());
        p.patch(&odd);
        p.expect_windows({}, {0});
        EXPECT_EQ(p.fill, 0u);
    }

    // The area itself 3 GiB past the code.
    arena distant(1 << 20, size_t(3) << 30);
    ASSERT_TRUE(distant.ok());
    const unsigned char code[] = {0x0F, 0x31, 0x48, 0x89, 0xF1, 0xC3};
    std::memcpy(distant.code(), code, sizeof code);
    tsc_patch_stats stats{};
    size_t fill = 0;
    testing::internal::CaptureStderr();
    tsc_patch_segment(&stats, distant.code(), 0, sizeof code, distant.trampolines(), &fill, &odd);
    expect_unpatched_lines(testing::internal::GetCapturedStderr(), {0});
    EXPECT_EQ(stats.unpatched, 1u);
    EXPECT_EQ(fill, 0u);
    EXPECT_EQ(std::memcmp(distant.code(), code, sizeof code), 0);
}

// Segments patched one after another fill the area one after another, the statistics add up, and the summary line
// reports both.
TEST(TscPatchLimits, SegmentsShareTheAreaAndTheStatistics) {
    arena memory;
    ASSERT_TRUE(memory.ok());
    const size_t five_size = size_t(tsc_snippet_five_code_end - tsc_snippet_five);
    const unsigned char alone[] = {0x0F, 0x31};
    std::memcpy(memory.code() + 0x100, tsc_snippet_five, five_size);
    std::memcpy(memory.code() + 0x2000, alone, sizeof alone);
    std::memcpy(memory.code() + 0x3000, tsc_snippet_mov3, 6);
    tsc_patch_stats stats{};
    tsc_patch_log log;
    size_t fill = 0;
    testing::internal::CaptureStderr();
    tsc_patch_segment(&stats, memory.code(), 0x100, five_size, memory.trampolines(), &fill, &odd, &log);
    tsc_patch_segment(&stats, memory.code(), 0x2000, sizeof alone, memory.trampolines(), &fill, &odd, &log);
    tsc_patch_segment(&stats, memory.code(), 0x3000, 6, memory.trampolines(), &fill, &odd, &log);
    tsc_patch_segment(&stats, memory.code(), 0x4000, 0, memory.trampolines(), &fill, &odd, &log);
    expect_unpatched_lines(testing::internal::GetCapturedStderr(), {0x2000});
    ASSERT_EQ(log.windows.size(), 3u);
    EXPECT_EQ(log.windows[2].offset, 0x3000u);
    EXPECT_EQ(log.windows[2].trampoline_offset, size_t(158 + 110));
    EXPECT_EQ(fill, size_t(158 + 110 + 59));

    testing::internal::CaptureStdout();
    tsc_print_summary(stats, fill);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "TSC: 7 rdtsc found, 3 patch windows (+3 moved with a neighbour), 1 left unpatched; 327 trampoline "
              "bytes\n");
}

// Trampolines read the multiplier where it is stored, each time they run.
TEST(TscPatchLimits, TrampolinesReadTheMultiplierEachTime) {
    patched_code p(tsc_snippet_mov3, 6, 6);
    uint64_t multiplier = 0;
    p.patch(&multiplier);
    registers in{};
    in.gpr[rax] = in.gpr[rdx] = ~0ull;
    for (const uint64_t m : {uint64_t(1) << 32, uint64_t(1) << 33, odd, uint64_t(0)}) {
        SCOPED_TRACE("multiplier " + hex(m));
        multiplier = m;
        const run_result r = run_code(p.at(), in);
        ASSERT_TRUE(counter_form(r.out));
        const uint64_t value = r.out.gpr[rdx] << 32 | r.out.gpr[rax];
        EXPECT_GE(value, scale(r.before - counter_slack, m));
        EXPECT_LE(value, scale(r.after + counter_slack, m));
    }
}

}  // namespace
