// A synthetic game image for the hook tests: read-write-execute memory of the patched build's size with one segment
// over all of it and the hook pages right after, installed as the loader's image; routines are assembled into it
// with Xbyak at chosen offsets. Also a harness that runs code with canaries in every register and the flags.
#pragma once

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/shim/zeltor_settings.h"
#include "platform/memory.h"
#include "runtime/code_hooks.h"
#include "runtime/loader.h"

struct hook_image {
    static constexpr size_t default_size = 24u << 20;  // the prompt rows reach image + 0x14E0420
    unsigned char* base = nullptr;
    size_t size = 0, reserved = 0;
    boot_segment segment{};

    explicit hook_image(size_t bytes = default_size) : size(bytes) {
        reserved = bytes + hook_page_count * platform::page_size();
        base = static_cast<unsigned char*>(platform::reserve_anywhere(reserved));
        EXPECT_NE(base, nullptr);
        EXPECT_TRUE(platform::commit(base, reserved,
                                     platform::prot_read | platform::prot_write | platform::prot_execute));
        segment = {0, bytes, 5};
        saved_image = image, saved_pages = hook_pages, saved_used = hook_pages_used;
        image = base;
        hook_pages = base + bytes;
        hook_pages_used = 0;
        ZeltorSettings::RestoreDefaults();
    }
    ~hook_image() {
        image = saved_image, hook_pages = saved_pages, hook_pages_used = saved_used;
        platform::release(base, reserved);
        ZeltorSettings::RestoreDefaults();
    }
    hook_image(const hook_image&) = delete;
    hook_image& operator=(const hook_image&) = delete;

    uintptr_t at(uint64_t offset) const { return reinterpret_cast<uintptr_t>(base) + offset; }
    template <typename F>
    F fn(uint64_t offset) const {
        return reinterpret_cast<F>(at(offset));
    }

private:
    unsigned char* saved_image;
    unsigned char* saved_pages;
    uint32_t saved_used;
};

// Assembles into the image at `offset`: code, labels and calls resolve against their final addresses.
struct image_asm : Xbyak::CodeGenerator {
    image_asm(hook_image& img, uint64_t offset, size_t room = 4096)
        : Xbyak::CodeGenerator(room, reinterpret_cast<void*>(img.at(offset))) {}
    void raw(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) db(b);
    }
};

// Every general register (by number; rsp's slot holds the stack pointer after the call), the flags and xmm0..15.
struct reg_state {
    uint64_t gpr[16];
    uint64_t flags;
    uint64_t rsp_before;
    alignas(16) uint8_t xmm[16][16];
};

// Runs target with the registers and flags of `in` (rsp 8 below a 16-byte boundary, as at a routine's entry when
// called) and stores what they are after it returns into `out`.
class register_harness : public Xbyak::CodeGenerator {
public:
    using function = void (*)(const reg_state* in, reg_state* out, uintptr_t target);

    register_harness() : Xbyak::CodeGenerator(4096) {
        using namespace Xbyak;
        for (const Reg64& r : {rbx, rbp, r12, r13, r14, r15}) push(r);
        sub(rsp, 8);
        push(rsi);  // out
        push(rdx);  // target; rsp is now 16-byte aligned
        mov(rax, rdi);
        mov(qword[rsi + offsetof(reg_state, rsp_before)], rsp);
        for (int i = 0; i < 16; ++i) movdqu(Xmm(i), ptr[rax + offsetof(reg_state, xmm) + 16 * i]);
        push(qword[rax + offsetof(reg_state, flags)]);
        for (int r = 1; r < 16; ++r)
            if (r != 4) mov(Reg64(r), qword[rax + 8 * r]);
        popf();
        mov(rax, qword[rax]);
        call(qword[rsp]);
        pushf();
        push(rax);
        mov(rax, qword[rsp + 24]);
        for (int r = 1; r < 16; ++r)
            if (r != 4) mov(qword[rax + 8 * r], Reg64(r));
        pop(rcx);
        mov(qword[rax], rcx);
        pop(rcx);
        mov(qword[rax + offsetof(reg_state, flags)], rcx);
        mov(qword[rax + 8 * 4], rsp);
        for (int i = 0; i < 16; ++i) movdqu(ptr[rax + offsetof(reg_state, xmm) + 16 * i], Xmm(i));
        add(rsp, 24);
        for (const Reg64& r : {r15, r14, r13, r12, rbp, rbx}) pop(r);
        ret();
        ready();
    }
    // Canaries everywhere, then the given registers.
    static reg_state canaries() {
        reg_state s{};
        for (int r = 0; r < 16; ++r) s.gpr[r] = 0xC0DE000000000000ull | (uint64_t(r) << 32) | 0x5A5A5A00u | r;
        for (int i = 0; i < 16; ++i)
            for (int b = 0; b < 16; ++b) s.xmm[i][b] = static_cast<uint8_t>(0x40 + i * 3 + b);
        s.flags = 0x202 | 0x1 | 0x40 | 0x80;  // IF and the reserved bit, CF, ZF, SF
        return s;
    }
    reg_state run(const reg_state& in, uintptr_t target) {
        reg_state out{};
        getCode<function>()(&in, &out, target);
        return out;
    }
};

inline void set_xmm_float(reg_state& s, int i, float value) {
    std::memcpy(s.xmm[i], &value, 4);
}
inline float xmm_float(const reg_state& s, int i) {
    float v;
    std::memcpy(&v, s.xmm[i], 4);
    return v;
}

constexpr uint64_t status_flags = 0x8D5;  // CF PF AF ZF SF OF

// Registers equal except those named in `except` (gpr numbers) and xmm registers in `xmm_except`; the flags compared
// on the status bits unless `flags_free`.
inline void expect_same_registers(const reg_state& a, const reg_state& b, std::initializer_list<int> except,
                                  std::initializer_list<int> xmm_except, bool flags_free, const char* what) {
    for (int r = 0; r < 16; ++r) {
        bool skip = false;
        for (int e : except) skip = skip || e == r;
        if (!skip) {
            EXPECT_EQ(a.gpr[r], b.gpr[r]) << what << ": general register " << r;
        }
    }
    for (int i = 0; i < 16; ++i) {
        bool skip = false;
        for (int e : xmm_except) skip = skip || e == i;
        if (!skip) {
            EXPECT_EQ(std::memcmp(a.xmm[i], b.xmm[i], 16), 0) << what << ": xmm" << i;
        }
    }
    if (!flags_free) {
        EXPECT_EQ(a.flags & status_flags, b.flags & status_flags) << what << ": flags";
    }
    EXPECT_EQ(b.gpr[4], b.rsp_before) << what << ": stack balance";
}

enum gpr : int { RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7, R8, R9, R10, R11, R12, R13, R14, R15 };

// The bytes of a signature text, wildcards as `fill`; for routines that carry a pattern exactly.
inline void emit_pattern(image_asm& a, const char* pattern, uint8_t fill = 0) {
    for (const char* p = pattern; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (p[0] == '?') a.db(fill);
        else a.db(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
}

// Captures standard output around a call.
template <typename F>
std::string printed(F&& body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
