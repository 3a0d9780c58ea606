// What the patcher's tests share: executable memory with a trampoline area in reach, a harness that runs code with
// every register given and observed, the comparison of a patched run with an unpatched one, and objdump as an
// independent reader of the bytes before and after patching.
#pragma once

#include <gtest/gtest.h>
#include <x86intrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/memory.h"
#include "runtime/tsc.h"
#include "tests/support/run_process.h"

namespace tsc_test {

struct registers {
    uint64_t gpr[16];  // encoding order
    uint64_t flags;
    uint64_t unused;
    unsigned char xmm[4][16];
};
static_assert(offsetof(registers, flags) == 128 && offsetof(registers, xmm) == 144);

enum reg : unsigned { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
inline const char* const reg_names[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                          "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

// CF, PF, AF, ZF, SF, OF: the flags code may set and test.
constexpr uint64_t arithmetic_flags = 0x8D5;

extern "C" void tsc_test_call(const registers* in, registers* out, const void* code);

// A multiplier that is no simple scale, so that the whole 128-bit product matters.
constexpr uint64_t odd_multiplier = 0x17C3A95E1ull;

inline uint64_t scale(uint64_t host, uint64_t multiplier) {
    return uint64_t((static_cast<unsigned __int128>(host) * multiplier) >> 32);
}

inline uint64_t ordered_rdtsc() {
    _mm_lfence();
    const uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

// Read-write-execute memory: `code_bytes` for code, then `gap` bytes left unmapped, then the trampoline area.
class arena {
public:
    explicit arena(size_t code_bytes = 1 << 20, size_t gap = 0)
        : code_bytes_(code_bytes), gap_(gap), total_(code_bytes + gap + tsc_trampoline_capacity) {
        base_ = static_cast<unsigned char*>(platform::reserve_anywhere(total_));
        constexpr unsigned rwx = platform::prot_read | platform::prot_write | platform::prot_execute;
        ok_ = base_ && platform::commit(base_, code_bytes_, rwx) &&
              platform::commit(trampolines(), tsc_trampoline_capacity, rwx);
    }
    ~arena() {
        if (base_) platform::release(base_, total_);
    }
    arena(const arena&) = delete;
    arena& operator=(const arena&) = delete;

    bool ok() const { return ok_; }
    unsigned char* code() const { return base_; }
    unsigned char* trampolines() const { return base_ + code_bytes_ + gap_; }
    uint64_t code_address() const { return reinterpret_cast<uintptr_t>(base_); }
    uint64_t trampoline_address() const { return reinterpret_cast<uintptr_t>(trampolines()); }

private:
    size_t code_bytes_, gap_, total_;
    unsigned char* base_ = nullptr;
    bool ok_ = false;
};

constexpr size_t scratch_size = 256;

struct run_result {
    registers out;
    uint64_t before, after;  // host counter around the call
    unsigned char scratch[scratch_size];
};

// Runs `code` from `in`, with rbx pointing to a scratch block of known contents.
inline run_result run_code(const void* code, registers in) {
    run_result r{};
    for (size_t i = 0; i < scratch_size; ++i) r.scratch[i] = static_cast<unsigned char>(i * 37 + 11);
    in.gpr[rbx] = reinterpret_cast<uintptr_t>(r.scratch);
    r.before = ordered_rdtsc();
    tsc_test_call(&in, &r.out, code);
    r.after = ordered_rdtsc();
    r.out.gpr[rbx] -= reinterpret_cast<uintptr_t>(r.scratch);  // comparable between runs
    return r;
}

// The counter that edx:eax hold after a run, when the run left rdtsc's form (upper halves clear).
inline bool counter_form(const registers& r) {
    return (r.gpr[rax] >> 32) == 0 && (r.gpr[rdx] >> 32) == 0;
}

// Threads may be moved between processors whose counters differ by a little.
constexpr uint64_t counter_slack = 1000000;

// A patched run must leave everything as the unpatched run does except the counter in edx:eax, which must be the
// host counter (unpatched) or the host counter scaled by `multiplier` (patched), read during the run; where sites
// were left unpatched, the patched run may have read either. Inputs give rax and rdx upper halves that are not
// clear, so a run that read no counter is told apart.
inline void expect_same_but_counter(const registers& in, const run_result& native, const run_result& patched,
                                    uint64_t multiplier, bool some_unpatched, const std::string& context) {
    SCOPED_TRACE(context);
    for (unsigned i = 0; i < 16; ++i) {
        if (i == rax || i == rdx) continue;
        EXPECT_EQ(native.out.gpr[i], patched.out.gpr[i]) << reg_names[i];
    }
    EXPECT_EQ(patched.out.gpr[rsp], 0u) << "stack pointer not restored";
    EXPECT_EQ(native.out.flags & (arithmetic_flags | 0x400), patched.out.flags & (arithmetic_flags | 0x400));
    EXPECT_EQ(std::memcmp(native.out.xmm, patched.out.xmm, sizeof native.out.xmm), 0) << "xmm0-xmm3";
    EXPECT_EQ(std::memcmp(native.scratch, patched.scratch, scratch_size), 0) << "scratch memory";

    const bool read = native.out.gpr[rax] != in.gpr[rax] || native.out.gpr[rdx] != in.gpr[rdx];
    if (!read) {
        EXPECT_EQ(patched.out.gpr[rax], in.gpr[rax]);
        EXPECT_EQ(patched.out.gpr[rdx], in.gpr[rdx]);
        return;
    }
    ASSERT_TRUE(counter_form(native.out));
    ASSERT_TRUE(counter_form(patched.out)) << std::hex << patched.out.gpr[rax] << " " << patched.out.gpr[rdx];
    const uint64_t host = patched.out.gpr[rdx] << 32 | patched.out.gpr[rax];
    const uint64_t raw = native.out.gpr[rdx] << 32 | native.out.gpr[rax];
    EXPECT_GE(raw + counter_slack, native.before);
    EXPECT_LE(raw, native.after + counter_slack);
    const auto within = [](uint64_t value, uint64_t low, uint64_t high) { return value >= low && value <= high; };
    const bool scaled = within(host, scale(patched.before - counter_slack, multiplier),
                               scale(patched.after + counter_slack, multiplier));
    const bool unscaled = within(host, patched.before - counter_slack, patched.after + counter_slack);
    EXPECT_TRUE(scaled || (some_unpatched && unscaled))
        << "counter " << host << ", host counter from " << patched.before << " to " << patched.after;
}

// Random inputs: rax and rdx with their upper halves set, any arithmetic flags.
template <typename Random>
registers random_inputs(Random& random) {
    registers in{};
    for (uint64_t& g : in.gpr) g = uint64_t(random()) << 32 ^ uint64_t(random());
    in.gpr[rax] |= 1ull << 63;
    in.gpr[rdx] |= 1ull << 62;
    in.flags = uint64_t(random()) & arithmetic_flags;
    for (auto& x : in.xmm)
        for (unsigned char& b : x) b = static_cast<unsigned char>(random());
    return in;
}

// The window bytes: a near jump to the trampoline, then nops.
inline void expect_window_bytes(const unsigned char* image_base, const tsc_window& w, uint64_t trampoline_address) {
    const unsigned char* at = image_base + w.offset;
    ASSERT_EQ(at[0], 0xE9) << "window at 0x" << std::hex << w.offset;
    int32_t rel;
    std::memcpy(&rel, at + 1, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) + 5 + int64_t(rel), trampoline_address + w.trampoline_offset);
    for (uint32_t i = 5; i < w.length; ++i) EXPECT_EQ(at[i], 0x90) << "window byte " << i;
}

// Standard error of the patcher, kept from the test's output and checked: one line per site left unpatched.
inline void expect_unpatched_lines(const std::string& err, const std::vector<uint64_t>& offsets) {
    std::string expected;
    for (uint64_t offset : offsets) {
        char line[96];
        std::snprintf(line, sizeof line, "TSC: rdtsc at image offset 0x%llx left unpatched\n",
                      (unsigned long long)offset);
        expected += line;
    }
    EXPECT_EQ(err, expected);
}

// ---- objdump as the second reader ----

struct disassembled {
    uint64_t address;
    size_t length;
    std::string text;  // whitespace collapsed, symbol names dropped
};

inline std::string collapse(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    const size_t symbol = out.find(" <");
    if (symbol != std::string::npos) out.erase(symbol);
    return out;
}

// objdump's reading of `bytes` placed at `vma`. `available` turns false when objdump cannot be run.
inline std::vector<disassembled> objdump(const unsigned char* bytes, size_t size, uint64_t vma, bool& available) {
    std::vector<disassembled> list;
    test_support::scratch_directory dir("tsc-objdump");
    const std::string path = dir.path() + "/code.bin";
    const int fd = platform::file_open(path.c_str(), platform::file_mode::write_truncate);
    if (fd < 0 || platform::file_write(fd, bytes, size) != int64_t(size)) {
        available = false;
        return list;
    }
    platform::file_close(fd);
    char adjust[64];
    std::snprintf(adjust, sizeof adjust, "--adjust-vma=0x%llx", (unsigned long long)vma);
    const test_support::process_result r = test_support::run_process(
        {"objdump", "-D", "-b", "binary", "-m", "i386:x86-64", "-M", "intel", "--insn-width=16", adjust, path},
        dir.path());
    available = r.status == 0;
    size_t line = 0;
    while (line < r.out.size()) {
        size_t end = r.out.find('\n', line);
        if (end == std::string::npos) end = r.out.size();
        const std::string text = r.out.substr(line, end - line);
        line = end + 1;
        const size_t tab1 = text.find('\t'), colon = text.find(':');
        if (tab1 == std::string::npos || colon == std::string::npos || colon > tab1) continue;
        const size_t tab2 = text.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) continue;
        disassembled d;
        d.address = std::stoull(text.substr(0, colon), nullptr, 16);
        const std::string hex = text.substr(tab1 + 1, tab2 - tab1 - 1);
        d.length = 0;
        for (size_t i = 0; i + 1 < hex.size(); i += 3)
            if (hex[i] != ' ') ++d.length;
        d.text = collapse(text.substr(tab2 + 1));
        list.push_back(d);
    }
    return list;
}

inline std::string hex(uint64_t v) {
    char s[24];
    std::snprintf(s, sizeof s, "0x%llx", (unsigned long long)v);
    return s;
}

// The mnemonic of a line without its prefixes ("cs je 0x..." gives "je", "bnd ret" gives "ret").
inline std::string mnemonic(const std::string& text) {
    static const char* const prefixes[] = {"cs",   "ds",   "ss",   "es",    "fs",    "gs",       "data16",
                                           "addr32", "bnd", "notrack", "lock", "rep", "repz", "repnz",
                                           "repe", "repne", "xacquire", "xrelease"};
    size_t at = 0;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos) space = text.size();
        const std::string word = text.substr(at, space - at);
        bool prefix = word.rfind("rex", 0) == 0;
        for (const char* p : prefixes) prefix = prefix || word == p;
        if (!prefix) return word;
        at = space + 1;
    }
    return "";
}
inline uint64_t branch_target(const std::string& text) {
    const size_t at = text.rfind("0x");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at), nullptr, 16);
}

// A RIP-relative operand becomes "[rip]" with the absolute address objdump computes kept in the comment, so that a
// moved copy reads the same as the original exactly when it reaches the same address.
inline std::string without_rip_displacement(const std::string& text) {
    const size_t at = text.find("[rip");
    if (at == std::string::npos) return text;
    const size_t close = text.find(']', at);
    return text.substr(0, at) + "[rip]" + text.substr(close + 1);
}

inline std::vector<std::string> rdtsc_replacement(uint64_t multiplier_address) {
    return {"lea rsp,[rsp-0x80]", "pushf", "rdtsc", "shl rdx,0x20", "or rax,rdx",
            "movabs rdx," + hex(multiplier_address), "mul QWORD PTR [rdx]", "shrd rax,rdx,0x20", "mov rdx,rax",
            "shr rdx,0x20", "mov eax,eax", "popf", "lea rsp,[rsp+0x80]"};
}

// Checks every window of `log` against objdump: the window covers whole original instructions, and its trampoline
// reads, instruction by instruction, as the original does with each rdtsc scaled, each branch and RIP-relative
// operand reaching the same address, and a jump back to the window's end unless a jump, call or return ended it.
// `original` is the segment as it was, at image offset `segment_offset` and address `segment_address`.
inline void expect_trampolines_match_objdump(const unsigned char* original, size_t segment_size,
                                             uint64_t segment_offset, uint64_t segment_address,
                                             const tsc_patch_log& log, const unsigned char* trampolines,
                                             uint64_t trampoline_address, size_t fill, const uint64_t* multiplier) {
    bool available = true;
    const std::vector<disassembled> before = objdump(original, segment_size, segment_address, available);
    if (!available) GTEST_SKIP() << "objdump cannot be run";
    ASSERT_EQ(log.windows.empty(), fill == 0);
    if (log.windows.empty()) return;
    const std::vector<disassembled> after = objdump(trampolines, fill, trampoline_address, available);
    ASSERT_TRUE(available);

    const auto index_at = [](const std::vector<disassembled>& list, uint64_t address) -> long {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].address == address) return long(i);
        return -1;
    };
    for (const tsc_window& w : log.windows) {
        SCOPED_TRACE("window at image offset " + hex(w.offset));
        const uint64_t start = segment_address + (w.offset - segment_offset), end = start + w.length;
        long o = index_at(before, start);
        ASSERT_GE(o, 0) << "window start is no instruction boundary";
        ASSERT_TRUE(end == segment_address + segment_size || index_at(before, end) >= 0)
            << "window end is no instruction boundary";
        long t = index_at(after, trampoline_address + w.trampoline_offset);
        ASSERT_GE(t, 0);
        const long t_end = index_at(after, trampoline_address + w.trampoline_offset + w.trampoline_length);
        const auto next = [&]() -> const disassembled* {
            if (t >= long(after.size()) || (t_end >= 0 && t >= t_end)) return nullptr;
            return &after[size_t(t++)];
        };
        bool ended = false;
        for (; o < long(before.size()) && before[size_t(o)].address < end && !ended; ++o) {
            const disassembled& in = before[size_t(o)];
            SCOPED_TRACE("original: " + in.text);
            const std::string m = mnemonic(in.text);
            if (in.text == "rdtsc") {
                for (const std::string& expected : rdtsc_replacement(reinterpret_cast<uintptr_t>(multiplier))) {
                    const disassembled* d = next();
                    ASSERT_NE(d, nullptr);
                    EXPECT_EQ(d->text, expected);
                }
            } else if (m == "call") {
                const uint64_t back = in.address + in.length;
                const std::vector<std::string> expected = {
                    "lea rsp,[rsp-0x8]", "mov DWORD PTR [rsp]," + hex(uint32_t(back)),
                    "mov DWORD PTR [rsp+0x4]," + hex(back >> 32), "jmp " + hex(branch_target(in.text))};
                for (const std::string& e : expected) {
                    const disassembled* d = next();
                    ASSERT_NE(d, nullptr);
                    EXPECT_EQ(d->text, e);
                }
                ended = true;
            } else if (m == "jmp" || (!m.empty() && m[0] == 'j' && in.text.find("0x") != std::string::npos)) {
                const disassembled* d = next();
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(mnemonic(d->text), m);
                EXPECT_EQ(d->length, m == "jmp" ? 5u : 6u) << "near form";
                EXPECT_EQ(branch_target(d->text), branch_target(in.text));
                ended = m == "jmp";
            } else {
                const disassembled* d = next();
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(without_rip_displacement(d->text), without_rip_displacement(in.text));
                ended = m == "ret";
            }
        }
        if (!ended) {
            const disassembled* d = next();
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->text, "jmp " + hex(end));
        }
        EXPECT_EQ(next(), nullptr) << "the trampoline holds more";
    }
}

}  // namespace tsc_test
