// The hook tables against themselves and against an independent disassembler: expected bytes are the pattern bytes
// at the anchor, the replacement code and the stubs decode to the instructions they stand for, and the constants
// hold the values they are named for.
#include <Zydis/Zydis.h>

#include <bit>
#include <regex>
#include <string>

#include "runtime/game_hooks.h"
#include "runtime/prompt_hooks.h"
#include "tests/runtime/hook_image.h"

namespace {

// Intel syntax, one instruction per line, values of 33 bits or more shown as "imm", and the absolute jump through
// the 8 bytes that follow it as "jmp abs".
std::string disassemble(const unsigned char* code, size_t length, uint64_t address = 0x10000) {
    // jmp [rip+0]: the target is the eight bytes right behind the instruction, 6 + 8 = 14 bytes in
    // all. They are skipped together because decoding the address as code would produce nonsense.
    static const unsigned char absolute[] = {0xFF, 0x25, 0, 0, 0, 0};
    std::string text;
    for (size_t at = 0; at < length;) {
        if (length - at >= 14 && std::memcmp(code + at, absolute, 6) == 0) {
            text += "jmp abs\n";
            at += 14;
            continue;
        }
        ZydisDisassembledInstruction insn;
        // Passing address + at makes branch targets absolute, so with the default base a printed
        // 0x10014 means byte 0x14 of the code. On a decoding failure the text so far is returned
        // with a marker, which shows in the failed comparison where decoding stopped.
        if (!ZYAN_SUCCESS(ZydisDisassembleIntel(ZYDIS_MACHINE_MODE_LONG_64, address + at, code + at, length - at, &insn)))
            return text + "(undecodable)";
        // The expression needs at least nine hex digits after any leading zeros. Padded branch
        // targets such as 0x0000000000010014 and 32-bit constants therefore stay readable, while
        // 64-bit addresses are masked.
        text += std::regex_replace(std::string(insn.text), std::regex("0x0*[1-9A-F][0-9A-F]{8,}"), "imm") + "\n";
        at += insn.info.length;
    }
    return text;
}

std::vector<int> pattern_bytes(const char* pattern) {
    std::vector<int> out;
    for (const char* p = pattern; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // A wildcard becomes -1, which equals no byte, so an expected byte lying over a wildcard
        // fails the comparison. Each token, wildcards included, must be two characters wide.
        out.push_back(p[0] == '?' ? -1 : static_cast<int>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return out;
}

void expect_bytes_at_anchor(const hook_signature& s, const unsigned char* expected, size_t span, const char* what) {
    const std::vector<int> bytes = pattern_bytes(s.pattern);
    // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test goes
    // on with its next table.
    ASSERT_LE(s.anchor + span, bytes.size()) << what;
    for (size_t i = 0; i < span; ++i) EXPECT_EQ(bytes[s.anchor + i], expected[i]) << what << " byte " << i;
}

TEST(hook_tables, expected_bytes_are_the_pattern_bytes_at_the_anchor) {
    for (const cheat_hook& row : zeltor_cheat_hooks)
        expect_bytes_at_anchor(row.site, row.expected, row.span, ("cheat row " + std::to_string(row.tag)).c_str());
    expect_bytes_at_anchor(zeltor_actor_site, zeltor_actor_original, 7, "actor");
    expect_bytes_at_anchor(zeltor_damage_site, zeltor_damage_original, 10, "damage");
    expect_bytes_at_anchor(zeltor_orb_pickup_site, zeltor_orb_pickup_original, 9, "orb pickup");
    expect_bytes_at_anchor(zeltor_mouse_site, zeltor_mouse_original, 10, "mouse");
    expect_bytes_at_anchor(zeltor_mouse_limits_site, zeltor_mouse_limits_original, 10, "limits");
    expect_bytes_at_anchor(zeltor_shake_site, zeltor_shake_original, 8, "shake");
    // The health cheat's pattern ends with the bytes the actor watch later rewrites.
    expect_bytes_at_anchor({zeltor_cheat_hooks[0].site.pattern, 9}, zeltor_actor_original, 7, "health then actor");
    // The red-orb cheat's store is the setter's store.
    const std::vector<int> setter = pattern_bytes(zeltor_orb_setter_site.pattern);
    // The store begins at byte 12 of the setter's pattern, behind push, mov and vminss. Equal
    // bytes mean that patching cheat row 5 changes what the setter's signature would match.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(setter[12 + i], zeltor_cheat_hooks[5].expected[i]);
}

TEST(hook_tables, cheat_code_decodes_to_what_it_does) {
    // One entry per table row, in order; rows 3 and 4 are the two rage stores. Row 0 wraps its
    // player check in pushfq and popfq because the store it replaces leaves the flags alone. Rows
    // 6 and 7 set flags on purpose, for the branch after them: row 7 uses test eax, 0 to force ZF
    // for the player and the routine's own test for others.
    const char* expected[8] = {
        "pushfq\ncmp byte ptr [r13+0x298], 0x00\njnz 0x0000000000010014\nvmovss xmm0, dword ptr [r13+0x1D0]\npopfq\n"
        "vmovss [r13+0x1CC], xmm0\n",
        "vmovss xmm0, dword ptr [rbx+0x1D0]\nvmovss [rbx+0x1D0], xmm0\n",
        "vmovss xmm0, dword ptr [rdi+0x1D4]\nvmovss [rdi+0x1D4], xmm0\n",
        "mov dword ptr [rbx+0x1D8], 0x4E6E6B28\n",
        "mov dword ptr [rbx+0x1D8], 0x4E6E6B28\n",
        "mov dword ptr [rdi+0x1E8], 0x497423F0\n",
        "mov eax, 0x03\ntest eax, eax\nnop\n",
        "cmp byte ptr [r12+0x298], 0x00\njnz 0x0000000000010012\ntest eax, 0x00\njmp 0x000000000001001B\n"
        "test byte ptr [r12+0x4AC], 0x04\n",
    };
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(disassemble(zeltor_cheat_hooks[j].code, zeltor_cheat_hooks[j].code_length), expected[j]) << "row " << j;
    // The replacement code holds floats as raw 32-bit immediates, so their bit patterns are tied
    // to the readable values here.
    EXPECT_EQ(std::bit_cast<uint32_t>(1e9f), 0x4E6E6B28u);
    EXPECT_EQ(std::bit_cast<uint32_t>(999999.0f), 0x497423F0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(0.017453292f), 0x3C8EFA35u);
}

TEST(hook_tables, stubs_decode_to_their_instructions) {
    unsigned char stub[512];
    auto text = [&](size_t n) { return disassemble(stub, n); };
    // Both addresses need more than 32 bits, so they print as imm and the expected text does not
    // depend on them.
    EXPECT_EQ(text(zeltor_orb_build_stub(stub, 0x123456789A, 0x23456789AB)),
              "push rdi\nmov rax, imm\ncall rax\npop rdi\nmov rax, imm\njmp rax\n");
    const size_t cheat = zeltor_cheat_build_stub(stub, zeltor_cheat_hooks[5], reinterpret_cast<uint8_t*>(0x123456789A),
                                                 0x23456789AB);
    // The fixed 70 bytes are 24 before the replacement code, 22 after it (lea and absolute jump)
    // and 24 around the displaced bytes.
    EXPECT_EQ(cheat, 70u + zeltor_cheat_hooks[5].code_length + zeltor_cheat_hooks[5].span);
    // The stub steps over the red zone with lea before its first push. lea leaves the flags alone,
    // so the pushfq after it saves the routine's own.
    const unsigned char opening[] = {0x48, 0x8D, 0x64, 0x24, 0x80, 0x9C, 0x50, 0x48, 0xB8};
    EXPECT_EQ(std::memcmp(stub, opening, sizeof opening), 0);
    // Byte 21 is the je's displacement. It skips two pops, the replacement code and the 22 bytes
    // of lea and jump: with 10 bytes of code that is 34, and 22 + 34 = 0x38, the target shown
    // below.
    EXPECT_EQ(stub[21], zeltor_cheat_hooks[5].code_length + 24) << "the je skips to the off label";
    EXPECT_EQ(text(cheat), "lea rsp, [rsp-0x80]\npushfq\npush rax\nmov rax, imm\ncmp byte ptr [rax], 0x00\n"
                           "jz 0x0000000000010038\npop rax\npopfq\nmov dword ptr [rdi+0x1E8], 0x497423F0\n"
                           "lea rsp, [rsp+0x80]\njmp abs\npop rax\npopfq\nvmovss [rdi+0x1E8], xmm0\n"
                           "lea rsp, [rsp+0x80]\njmp abs\n");
    EXPECT_EQ(zeltor_actor_build_stub(stub, 0x23456789AB), 72u);
    // Slots are 0x20 bytes apart and a nonzero byte at 0x298 selects the second. rax and rdi need
    // no saving because the two displaced instructions at the end reload both.
    EXPECT_EQ(disassemble(stub, 72),
              "mov rax, imm\ncmp byte ptr [r13+0x298], 0x00\njz 0x0000000000010018\nadd rax, 0x20\n"
              "mov [rax], r13\nmov edi, [r13+0x1CC]\nmov [rax+0x08], edi\nmov edi, [r13+0x1D0]\nmov [rax+0x0C], edi\n"
              "lock inc [rax+0x10]\nmov rax, [r13]\nmov rdi, r13\njmp abs\n");
    EXPECT_EQ(zeltor_damage_build_stub(stub, 0x23456789AB), 78u);
    // The scaled damage goes back to rbp-0x60 because the displaced subtraction reads it from
    // there. vcomiss sets CF and ZF for NaN, so jbe skips the scaling in that case too.
    EXPECT_EQ(disassemble(stub, 78),
              "mov rax, imm\ncmp byte ptr [r13+0x298], 0x00\njz 0x000000000001001E\nmov rax, imm\n"
              "vmovss xmm1, dword ptr [rbp-0x60]\nvxorps xmm0, xmm0, xmm0\nvcomiss xmm1, xmm0\njbe 0x0000000000010036\n"
              "vmulss xmm1, xmm1, dword ptr [rax]\nvmovss [rbp-0x60], xmm1\n"
              "vmovss xmm0, dword ptr [rbp-0x5C]\nvsubss xmm0, xmm0, dword ptr [rbp-0x60]\njmp abs\n");
    EXPECT_EQ(zeltor_orb_pickup_build_stub(stub, 0x23456789AB), 87u);
    // The last 23 bytes, nine displaced ones and a 14-byte jump, are left out. Each of the three
    // blocks takes 20 bytes after the 4-byte vxorps, which gives the targets 0x18, 0x2C and 0x40.
    EXPECT_EQ(disassemble(stub, 87 - 23),
              "vxorps xmm4, xmm4, xmm4\nmov rax, imm\nvcomiss xmm0, xmm4\njbe 0x0000000000010018\n"
              "vmulss xmm0, xmm0, dword ptr [rax]\nmov rax, imm\nvcomiss xmm1, xmm4\njbe 0x000000000001002C\n"
              "vmulss xmm1, xmm1, dword ptr [rax]\nmov rax, imm\nvcomiss xmm2, xmm4\njbe 0x0000000000010040\n"
              "vmulss xmm2, xmm2, dword ptr [rax]\n");
    // The look stub keeps the routine's rax and xmm0 around the host call (so it is longer than 62 bytes).
    const size_t look = zeltor_mouse_build_stub(stub, 0x23456789AB, 0x3456789ABC);
    // The call runs the displaced prologue at 0x30 and then the rest of the routine, whose ret
    // comes back into the stub; only then is the host function called. Three pushes align the
    // stack for the first call, and push rax with the 16-byte xmm0 slot aligns it for the second.
    // The length covers the ten displaced bytes but not the final jump.
    EXPECT_EQ(disassemble(stub, look - 24 + 10),
              "push rsi\npush rdx\npush rdi\ncall 0x0000000000010030\npop rdi\npop rdx\npop rsi\nmov rdi, rsi\n"
              "mov rsi, rdx\npush rax\nsub rsp, 0x10\nmovups [rsp], xmm0\nmov rax, imm\ncall rax\n"
              "movups xmm0, [rsp]\nadd rsp, 0x10\npop rax\nret\npush rbp\nmov rbp, rsp\npush r15\npush r14\npush r13\n");
    EXPECT_EQ(zeltor_mouse_limits_build_stub(stub, 0x23456789AB, 0x3456789ABC), 46u);
    // The same call-through form with one saved argument: rdx is pushed before the routine runs
    // and popped into rdi for the host function. The routine's rax is kept around that call.
    EXPECT_EQ(disassemble(stub, 32),
              "push rdx\ncall 0x0000000000010016\npop rdi\npush rax\nmov rax, imm\ncall rax\npop rax\nret\n"
              "push rbp\nmov rbp, rsp\npush r14\npush rbx\nmov rbx, rdx\n");
    // A small image is enough, as only its hook pages and one address inside it are needed. The
    // stub and its cell get a page each.
    hook_image img(1 << 20);
    unsigned char* page = hook_page();
    int32_t* shake_cell = reinterpret_cast<int32_t*>(hook_page());
    EXPECT_EQ(zeltor_shake_build_stub(page, shake_cell, img.at(0x100)), 196u);
    // Decoded at the page's real address, so that relative operands resolve to where the stub
    // actually sits.
    const std::string shake = disassemble(page, 196, reinterpret_cast<uintptr_t>(page));
    EXPECT_EQ(std::count(shake.begin(), shake.end(), '\n'), 21);
    // 0x3F800000 is 1.0f.
    EXPECT_NE(shake.find("mov dword ptr [rbp-0x234], 0x3F800000\nmov dword ptr [rbp-0x170], 0x3F800000\n"),
              std::string::npos);
    EXPECT_NE(shake.find("mov dword ptr [rbp-0x134], 0x3F800000\nvmovss xmm0, dword ptr [rbp-0x234]\njmp "),
              std::string::npos);
    // The stub is encoded as if it sat at 0x10000, the disassembler's default base, with its site
    // 1 GiB higher. That is why the exits print as site + 0x7A and site + 0x0A, and 1280 by 720 as
    // 0x500 and 0x2D0.
    EXPECT_EQ(zeltor_scene_rect_build_stub(page, 0x10000, 0x10000 + 0x40000000, 1280, 720), 121u);
    const std::string rect = disassemble(page, 121);
    EXPECT_NE(rect.find("lea rax, [r14+r13*1+0x1F0]\ncmp dword ptr [rax], 0x00\njnz 0x0000000000010033\n"), std::string::npos)
        << rect;
    EXPECT_NE(rect.find("mov dword ptr [rax+0x08], 0x500\nmov dword ptr [rax+0x0C], 0x2D0\nmov rsi, [rbp-0x40]\n"
                        "cmp byte ptr [rsi+0x10], 0x00\njz 0x000000004001007A\njmp 0x000000004001000A\n"),
              std::string::npos)
        << rect;
    // 0x90000000 is beyond the 2 GiB that a rel32 jump can span, and the builder reports this with
    // a length of zero.
    EXPECT_EQ(zeltor_scene_rect_build_stub(page, 0x10000, 0x10000 + 0x90000000ull, 1280, 720), 0u) << "out of reach";
}

TEST(hook_tables, prompt_stubs_and_rows) {
    unsigned char stub[256];
    // The length follows the displaced bytes, 165 for five and 166 for six; the last argument set
    // to true adds ten more.
    EXPECT_EQ(zeltor_prompt_build_stub(stub, 0x123456789A, 0x23456789AB, zeltor_prompt_code[1].bytes, 5, false), 165u);
    EXPECT_EQ(zeltor_prompt_build_stub(stub, 0x123456789A, 0x23456789AB, zeltor_prompt_code[0].bytes, 6, false), 166u);
    EXPECT_EQ(zeltor_prompt_build_stub(stub, 0x123456789A, 0x23456789AB, zeltor_prompt_code[5].bytes, 6, true), 176u);
    const std::string text = disassemble(stub, 176 - 14);
    EXPECT_NE(text.find("push r9\nsub rsp, 0x80\nvmovdqu [rsp], xmm0\n"), std::string::npos) << text;
    // Below the 0x80 bytes of saved xmm registers come r9 and then r8, so the host function
    // receives the addresses of both saved values. Whatever it writes there is what the pops hand
    // to the routine.
    EXPECT_NE(text.find("lea rsi, [rsp+0x88]\nlea rdx, [rsp+0x80]\nmov rax, imm\ncall rax\n"), std::string::npos) << text;
    EXPECT_NE(text.find("vmovdqu xmm7, [rsp+0x70]\nadd rsp, 0x80\npop r9\npop r8\npop rcx\npop rdx\npop rsi\npop rdi\n"
                        "pop rax\npush rbp\nmov rbp, rsp\npush r15\n"),
              std::string::npos)
        << text;
    // Rows 7 and 8 are calls of row 5, the rich-text image routine.
    for (int row : {7, 8}) {
        int32_t rel;
        std::memcpy(&rel, zeltor_prompt_code[row].bytes + 1, 4);
        EXPECT_EQ(zeltor_prompt_code[row].bytes[0], 0xe8);
        // A call's target is its own address plus five plus the signed displacement; the 64-bit
        // arithmetic keeps a backward call negative.
        EXPECT_EQ(zeltor_prompt_code[row].offset + 5 + int64_t(rel), int64_t(zeltor_prompt_code[5].offset)) << row;
    }
    // Rows 1 and 2 begin with the same 21 bytes, so those bytes alone cannot tell the two routines
    // apart.
    EXPECT_EQ(std::memcmp(zeltor_prompt_code[1].bytes, zeltor_prompt_code[2].bytes, 21), 0);
}

}  // namespace
