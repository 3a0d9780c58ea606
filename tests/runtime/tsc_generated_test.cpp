// Differential execution over generated functions: random mixes of register and memory instructions, RIP-relative
// operands (some with an immediate after the displacement), flag producers and users, stack and red-zone traffic,
// forward jumps (short and near) and calls, with rdtsc among them. Each function runs from the same address before
// and after patching, and the windows the patcher made are checked against what the generator knows of the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/tsc.h"
#include "tests/runtime/tsc/tsc_support.h"

namespace {

using namespace tsc_test;
using bytes = std::vector<unsigned char>;

// Registers the generated code computes with. rbx points to the scratch block and is only read; rax and rdx hold
// nothing but the counter (no instruction reads them, so the counter reaches nothing else); rsp and rbp stay.
constexpr unsigned free_regs[] = {rcx, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15};

constexpr size_t data_size = 64;

struct item {
    enum kind_t { plain, jcc, jump, call, rip } kind = plain;
    bytes code;            // plain and rip: the instruction; rip: disp32 at disp_at, to fill
    size_t disp_at = 0;
    size_t data_offset = 0;
    unsigned condition = 0;
    bool short_form = false;
    size_t target = 0;     // item index a branch goes to
    bool rdtsc = false;
    bool no_entry = false;  // the pop of a push-pop pair: entering there would unbalance the stack
};

uint8_t rex(bool w, unsigned r, unsigned x, unsigned b) {
    return uint8_t(0x40 | (w << 3) | ((r >> 3) << 2) | ((x >> 3) << 1) | (b >> 3));
}
uint8_t modrm(unsigned mod, unsigned reg, unsigned rm) {
    return uint8_t(mod << 6 | (reg & 7) << 3 | (rm & 7));
}
void put32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct generated {
    bytes code;               // segment, then data
    size_t segment_size = 0;
    std::set<size_t> starts;  // instruction starts
    std::set<size_t> targets; // branch targets
    std::vector<size_t> rdtsc;
};

class generator {
public:
    explicit generator(uint64_t seed, bool avx) : random_(seed), avx_(avx) {}

    generated make() {
        items_.clear();
        // Every red-zone slot gets a value first, so that loads from it read the same in both runs.
        for (unsigned k = 1; k <= 16; ++k) {
            bytes b = {0x48, 0xC7, 0x44, 0x24, uint8_t(-8 * int(k))};
            put32(b, uint32_t(random_()));
            add_plain(b);
        }
        const size_t body = 18 + random_() % 24;
        while (items_.size() < 16 + body) add_random();
        if (std::none_of(items_.begin(), items_.end(), [](const item& i) { return i.rdtsc; })) add_rdtsc();
        exit_ = items_.size();
        // Epilogue: the red zone folded into rcx, then return; the helper the calls reach follows.
        for (unsigned k = 1; k <= 16; ++k) {
            add_plain({0x48, 0xC1, 0xC1, 0x05});                                // rol rcx, 5
            add_plain({0x48, 0x33, 0x4C, 0x24, uint8_t(-8 * int(k))});          // xor rcx, [rsp - 8k]
        }
        add_plain({0xC3});
        helper_ = items_.size();
        add_plain({0x4C, 0x8B, 0x14, 0x24});        // mov r10, [rsp]: the return address
        add_plain({0x48, 0x8D, 0x4C, 0x71, 0x03});  // lea rcx, [rcx + rsi*2 + 3]
        add_plain({0xC3});
        for (item& i : items_) {
            if (i.kind == item::call) i.target = helper_;
            if (i.kind != item::jcc && i.kind != item::jump) continue;
            if (i.target < exit_ && items_[i.target].no_entry) ++i.target;
            if (i.target > exit_) i.target = exit_;
        }
        return layout();
    }

private:
    unsigned reg() { return free_regs[random_() % std::size(free_regs)]; }
    unsigned xmm() { return unsigned(random_() % 4); }
    uint8_t slot_disp() { return uint8_t(-8 * int(1 + random_() % 16)); }
    uint8_t scratch_disp() { return uint8_t(8 * (random_() % 16)); }

    void add_plain(const bytes& b) {
        item i;
        i.code = b;
        items_.push_back(i);
    }
    void add_rdtsc() {
        item i;
        i.code = {0x0F, 0x31};
        i.rdtsc = true;
        items_.push_back(i);
    }
    // A RIP-relative instruction: `prefix` up to the ModRM byte (mod 00, rm 101), then disp32, then `tail`.
    void add_rip(bytes prefix, const bytes& tail = {}) {
        item i;
        i.kind = item::rip;
        i.disp_at = prefix.size();
        i.code = prefix;
        put32(i.code, 0);
        i.code.insert(i.code.end(), tail.begin(), tail.end());
        i.data_offset = 8 * (random_() % (data_size / 8 - 1));
        if (i.code[0] == 0xF3 || i.code[0] == 0x66 || i.code[0] == 0xC5) i.data_offset &= ~size_t(15);
        items_.push_back(i);
    }
    void add_branch(item::kind_t kind) {
        item i;
        i.kind = kind;
        i.condition = unsigned(random_() % 16);
        i.short_form = random_() % 5 < 3;
        // Forward, to one of the next few instructions or to the exit (fixed up once the exit is known).
        i.target = items_.size() + 1 + random_() % 8;
        items_.push_back(i);
    }

    void add_random() {
        const unsigned r = reg(), s = reg();
        switch (random_() % 36) {
        case 0:
        case 1: {
            static const uint8_t ops[] = {0x01, 0x09, 0x11, 0x19, 0x21, 0x29, 0x31, 0x39, 0x85, 0x89};
            add_plain({rex(true, s, 0, r), ops[random_() % std::size(ops)], modrm(3, s, r)});
            break;
        }
        case 2: add_plain({rex(true, r, 0, s), 0x0F, 0xAF, modrm(3, r, s)}); break;                      // imul
        case 3: add_plain({rex(true, r, 0, s), 0x0F, uint8_t(0x40 + random_() % 16), modrm(3, r, s)}); break;  // cmovcc
        case 4: add_plain({rex(false, 0, 0, r), 0x0F, uint8_t(0x90 + random_() % 16), modrm(3, 0, r)}); break;  // setcc
        case 5: {
            bytes b = {rex(false, 0, 0, r), uint8_t(0xB8 + (r & 7))};  // mov r32, imm32
            put32(b, uint32_t(random_()));
            add_plain(b);
            break;
        }
        case 6: {
            bytes b = {rex(true, 0, 0, r), 0xC7, modrm(3, 0, r)};  // mov r64, simm32
            put32(b, uint32_t(random_()));
            add_plain(b);
            break;
        }
        case 7: {
            bytes b = {rex(true, 0, 0, r), uint8_t(0xB8 + (r & 7))};  // movabs
            put32(b, uint32_t(random_()));
            put32(b, uint32_t(random_()));
            add_plain(b);
            break;
        }
        case 8: {
            static const unsigned ext[] = {0, 4, 5, 7};  // rol, shl, shr, sar
            add_plain({rex(true, 0, 0, r), 0xC1, modrm(3, ext[random_() % 4], r), uint8_t(1 + random_() % 63)});
            break;
        }
        case 9: {
            static const uint8_t ops[][2] = {{0xFF, 0}, {0xFF, 1}, {0xF7, 2}, {0xF7, 3}};  // inc dec not neg
            const auto& op = ops[random_() % 4];
            add_plain({rex(true, 0, 0, r), op[0], modrm(3, op[1], r)});
            break;
        }
        case 10: {
            const unsigned index = reg();
            const uint8_t sib = uint8_t((random_() % 4) << 6 | (index & 7) << 3 | (s & 7));
            add_plain({rex(true, r, index, s), 0x8D, modrm(1, r, 4), sib, uint8_t(random_())});  // lea r, [s + i*n + d]
            break;
        }
        case 11: add_plain({rex(true, r, 0, 0), 0x8B, modrm(1, r, 3), scratch_disp()}); break;  // mov r, [rbx+d]
        case 12: add_plain({rex(true, r, 0, 0), 0x89, modrm(1, r, 3), scratch_disp()}); break;  // mov [rbx+d], r
        case 13: add_plain({rex(true, r, 0, 0), 0x03, modrm(1, r, 3), scratch_disp()}); break;  // add r, [rbx+d]
        case 14: add_plain({rex(true, r, 0, 0), 0x89, modrm(1, r, 4), 0x24, slot_disp()}); break;  // red zone store
        case 15: add_plain({rex(true, r, 0, 0), 0x8B, modrm(1, r, 4), 0x24, slot_disp()}); break;  // red zone load
        case 16: add_rip({rex(true, r, 0, 0), 0x8B, modrm(0, r, 5)}); break;            // mov r, [rip+d]
        case 17: add_rip({rex(true, r, 0, 0), 0x03, modrm(0, r, 5)}); break;            // add r, [rip+d]
        case 18: add_rip({rex(true, r, 0, 0), 0x8D, modrm(0, r, 5)}); break;            // lea r, [rip+d]
        case 19: add_rip({0x48, 0x83, modrm(0, 7, 5)}, {uint8_t(random_())}); break;    // cmp qword [rip+d], imm8
        case 20: {
            bytes imm;
            put32(imm, uint32_t(random_()));
            add_rip({0xF7, modrm(0, 0, 5)}, imm);  // test dword [rip+d], imm32
            break;
        }
        case 21: add_rip({0xF3, 0x0F, 0x6F, modrm(0, xmm(), 5)}); break;  // movdqu xmm, [rip+d]
        case 22: add_rip({0x66, 0x0F, 0xD4, modrm(0, xmm(), 5)}); break;  // paddq xmm, [rip+d]
        case 23:
            if (avx_) {
                const unsigned x = xmm();  // vpaddq x, x, [rip+d]
                add_rip({0xC5, uint8_t(0x80 | (~x & 15) << 3 | 1), 0xD4, modrm(0, x, 5)});
            }
            break;
        case 24: add_plain({0x66, 0x0F, 0xD4, modrm(3, xmm(), xmm())}); break;  // paddq xmm, xmm
        case 25: {
            static const bytes nops[] = {{0x90}, {0x0F, 0x1F, 0x00}, {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
                                         {0x0F, 0xAE, 0xE8}, {0xF3, 0x90}};
            add_plain(nops[random_() % std::size(nops)]);
            break;
        }
        case 26:  // push and pop, as two instructions
            add_plain(r >= 8 ? bytes{0x41, uint8_t(0x50 + (r & 7))} : bytes{uint8_t(0x50 + r)});
            add_plain(s >= 8 ? bytes{0x41, uint8_t(0x58 + (s & 7))} : bytes{uint8_t(0x58 + s)});
            items_.back().no_entry = true;
            break;
        case 27:  // adc or sbb with an immediate
            add_plain({rex(true, 0, 0, r), 0x83, modrm(3, 2 + random_() % 2, r), uint8_t(random_())});
            break;
        case 28:
        case 29: add_branch(item::jcc); break;
        case 30: add_branch(item::jump); break;
        case 31: add_branch(item::call); break;
        default: add_rdtsc(); break;
        }
    }

    size_t length(const item& i) const {
        switch (i.kind) {
        case item::jcc: return i.short_form ? 2 : 6;
        case item::jump: return i.short_form ? 2 : 5;
        case item::call: return 5;
        default: return i.code.size();
        }
    }

    generated layout() {
        std::vector<size_t> at(items_.size() + 1);
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < items_.size(); ++i) at[i + 1] = at[i] + length(items_[i]);
            for (size_t i = 0; i < items_.size(); ++i) {
                item& it = items_[i];
                if ((it.kind == item::jcc || it.kind == item::jump) && it.short_form &&
                    int64_t(at[it.target]) - int64_t(at[i + 1]) > 127) {
                    it.short_form = false;
                    changed = true;
                }
            }
        }
        generated g;
        g.segment_size = at.back();
        const size_t data = (g.segment_size + 15) & ~size_t(15);
        for (size_t i = 0; i < items_.size(); ++i) {
            const item& it = items_[i];
            g.starts.insert(at[i]);
            if (it.rdtsc) g.rdtsc.push_back(at[i]);
            bytes b = it.code;
            const auto rel = [&](size_t field_end) {
                return uint32_t(int64_t(at[it.target]) - int64_t(at[i] + field_end));
            };
            switch (it.kind) {
            case item::jcc:
                b = it.short_form ? bytes{uint8_t(0x70 + it.condition), uint8_t(rel(2))}
                                  : bytes{0x0F, uint8_t(0x80 + it.condition)};
                if (!it.short_form) put32(b, rel(6));
                g.targets.insert(at[it.target]);
                break;
            case item::jump:
                b = it.short_form ? bytes{0xEB, uint8_t(rel(2))} : bytes{0xE9};
                if (!it.short_form) put32(b, rel(5));
                g.targets.insert(at[it.target]);
                break;
            case item::call:
                b = {0xE8};
                put32(b, rel(5));
                g.targets.insert(at[it.target]);
                break;
            case item::rip: {
                const uint32_t disp = uint32_t(int64_t(data + it.data_offset) - int64_t(at[i + 1]));
                std::memcpy(b.data() + it.disp_at, &disp, 4);
                break;
            }
            case item::plain: break;
            }
            g.code.insert(g.code.end(), b.begin(), b.end());
        }
        g.code.resize(data, 0xCC);
        for (size_t i = 0; i < data_size; ++i) g.code.push_back(uint8_t(random_()));
        return g;
    }

    std::mt19937_64 random_;
    bool avx_;
    std::vector<item> items_;
    size_t exit_ = 0, helper_ = 0;
};

constexpr uint64_t segment_offset = 0x1000;
constexpr int function_count = 400;

struct patched_function {
    generated g;
    tsc_patch_stats stats{};
    tsc_patch_log log;
    size_t fill = 0;
};

// Patches `g` where it stands in `memory`, checking the windows against the generator's instruction starts, branch
// targets and rdtsc positions.
patched_function patch_and_check(arena& memory, generated g) {
    patched_function p{std::move(g)};
    testing::internal::CaptureStderr();
    tsc_patch_segment(&p.stats, memory.code(), segment_offset, p.g.segment_size, memory.trampolines(), &p.fill,
                      &odd_multiplier, &p.log);
    expect_unpatched_lines(testing::internal::GetCapturedStderr(), p.log.unpatched);

    EXPECT_EQ(p.stats.found, p.g.rdtsc.size());
    EXPECT_EQ(p.stats.found, p.stats.windows + p.stats.moved + p.stats.unpatched);
    EXPECT_EQ(p.stats.windows, p.log.windows.size());
    EXPECT_EQ(p.stats.unpatched, p.log.unpatched.size());
    uint64_t previous_end = 0;
    for (const tsc_window& w : p.log.windows) {
        const uint64_t start = w.offset - segment_offset, end = start + w.length;
        SCOPED_TRACE("window at " + std::to_string(start));
        EXPECT_GE(start, previous_end) << "windows overlap";
        previous_end = end;
        EXPECT_TRUE(p.g.starts.count(start));
        EXPECT_TRUE(end == p.g.segment_size || p.g.starts.count(end));
        EXPECT_GE(w.length, 5u);
        EXPECT_LE(w.length, 32u);
        for (uint64_t b = start + 1; b < end; ++b) EXPECT_FALSE(p.g.targets.count(b)) << "branch target inside";
        expect_window_bytes(memory.code(), w, memory.trampoline_address());
    }
    size_t in_windows = 0;
    for (size_t r : p.g.rdtsc) {
        const bool unpatched =
            std::find(p.log.unpatched.begin(), p.log.unpatched.end(), segment_offset + r) != p.log.unpatched.end();
        const bool inside = std::any_of(p.log.windows.begin(), p.log.windows.end(), [&](const tsc_window& w) {
            return segment_offset + r >= w.offset && segment_offset + r < w.offset + w.length;
        });
        EXPECT_NE(unpatched, inside) << "rdtsc at " << r;
        in_windows += inside;
    }
    EXPECT_EQ(in_windows, p.stats.windows + p.stats.moved);
    return p;
}

bool has_avx() {
    return __builtin_cpu_supports("avx");
}

TEST(TscGenerated, PatchedFunctionsComputeWhatTheOriginalsDo) {
    arena memory;
    ASSERT_TRUE(memory.ok());
    generator gen(0x1594, has_avx());
    std::mt19937_64 random(0x7e1);
    unsigned found = 0, patched = 0;
    for (int f = 0; f < function_count; ++f) {
        SCOPED_TRACE("function " + std::to_string(f));
        const generated g = gen.make();
        unsigned char* const at = memory.code() + segment_offset;
        std::memcpy(at, g.code.data(), g.code.size());
        std::vector<registers> inputs;
        std::vector<run_result> native;
        for (int i = 0; i < 3; ++i) {
            inputs.push_back(random_inputs(random));
            native.push_back(run_code(at, inputs.back()));
        }
        const patched_function p = patch_and_check(memory, g);
        found += p.stats.found;
        patched += p.stats.windows + p.stats.moved;
        for (size_t i = 0; i < inputs.size(); ++i)
            expect_same_but_counter(inputs[i], native[i], run_code(at, inputs[i]), odd_multiplier,
                                    p.stats.unpatched != 0, "input " + std::to_string(i));
        if (HasFailure()) break;
    }
    // The mix leaves most sites patchable; a patcher that refused nearly everything would pass the comparison.
    EXPECT_GT(patched * 10, found * 6) << patched << " of " << found << " rdtsc patched";
}

TEST(TscGenerated, ObjdumpReadsTheTrampolinesAsTheOriginals) {
    arena memory;
    ASSERT_TRUE(memory.ok());
    generator gen(0x1594, has_avx());
    for (int f = 0; f < 40; ++f) {
        SCOPED_TRACE("function " + std::to_string(f));
        const generated g = gen.make();
        std::memcpy(memory.code() + segment_offset, g.code.data(), g.code.size());
        const patched_function p = patch_and_check(memory, g);
        expect_trampolines_match_objdump(g.code.data(), g.segment_size, segment_offset,
                                         memory.code_address() + segment_offset, p.log, memory.trampolines(),
                                         memory.trampoline_address(), p.fill, &odd_multiplier);
        if (IsSkipped() || HasFailure()) break;
    }
}

}  // namespace
