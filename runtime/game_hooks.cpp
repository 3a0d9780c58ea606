// The gameplay hooks: the red-orb multiplier, the live cheats, the health watch behind the enemy health bar, and the
// damage and orb-pickup multipliers. Each finds its code, checks it and then redirects it to a stub; the stubs read
// the settings record at every execution, so the menu switches them live.
#include "runtime/game_hooks.h"

#include <cstdio>
#include <cstring>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/loader.h"

// Rewrites the loaded image in place: byte patterns yield image offsets, stubs are emitted as raw
// machine code into hook pages, and relative calls or jumps with 32-bit displacements lead to
// them. The builders just write bytes where they are told; the installers check sites and ranges,
// publish the page and then alter the image, so a failed check leaves that site untouched. Install
// order matters where signatures share instructions: the orb setter pattern ends in the store that
// the red-orb cheat replaces, and the health pattern ends in the bytes that the actor watch
// replaces. Hence multiplier first, then cheats, then actor watch.
int gpu_enabled = 0;

// The matched code caps xmm0 with vminss and stores it at rdi+0x1e8. The wildcards cover the
// rip-relative address of the cap.
const hook_signature zeltor_orb_setter_site{"55 48 89 e5 c5 fa 5d 05 ?? ?? ?? ?? c5 fa 11 87 e8 01 00 00", 0};
// The number after each pattern leads from its start to the E8 opcode: in the third, 5 + 4 + 3
// bytes of instructions come first, hence 12. The call displacement is left as wildcards and
// checked against the setter afterwards.
const hook_signature zeltor_orb_call_sites[3] = {
    {"48 89 df e8 ?? ?? ?? ?? c4 e1 fa 2c 75 f0 bf 04 00 00 00", 3},
    {"c4 e1 fa 2a c8 c5 fa 58 c1 e8 ?? ?? ?? ?? 8b b3 44 01 00 00", 9},
    {"c4 e1 fa 2a c8 c5 fa 58 c1 4c 89 f7 e8 ?? ?? ?? ??", 12},
};

// The rage value 1e9 (0x4E6E6B28), the red-orb value 999,999 (0x497423F0).
const cheat_hook zeltor_cheat_hooks[8] = {
    {0, 0, 9, 30, {0xc4, 0xc1, 0x7a, 0x11, 0x85, 0xcc, 0x01, 0x00, 0x00},
     {0x9c, 0x41, 0x80, 0xbd, 0x98, 0x02, 0x00, 0x00, 0x00, 0x75, 0x09, 0xc4, 0xc1, 0x7a, 0x10,
      0x85, 0xd0, 0x01, 0x00, 0x00, 0x9d, 0xc4, 0xc1, 0x7a, 0x11, 0x85, 0xcc, 0x01, 0x00, 0x00},
     {"c4 c1 7a 11 85 cc 01 00 00 49 8b 45 00 4c 89 ef", 0}},
    {1, 1, 8, 16, {0xc5, 0xfa, 0x11, 0x83, 0xd0, 0x01, 0x00, 0x00},
     {0xc5, 0xfa, 0x10, 0x83, 0xd0, 0x01, 0x00, 0x00, 0xc5, 0xfa, 0x11, 0x83, 0xd0, 0x01, 0x00, 0x00},
     {"c5 fa 5f c2 c5 fa 5d c1 c5 fa 11 83 d0 01 00 00", 8}},
    {2, 2, 8, 16, {0xc5, 0xfa, 0x11, 0x87, 0xd4, 0x01, 0x00, 0x00},
     {0xc5, 0xfa, 0x10, 0x87, 0xd4, 0x01, 0x00, 0x00, 0xc5, 0xfa, 0x11, 0x87, 0xd4, 0x01, 0x00, 0x00},
     {"c5 fa 5f c2 c5 fa 5d c1 c5 fa 11 87 d4 01 00 00 c3", 8}},
    {3, 3, 8, 10, {0xc5, 0xfa, 0x11, 0x8b, 0xd8, 0x01, 0x00, 0x00},
     {0xc7, 0x83, 0xd8, 0x01, 0x00, 0x00, 0x28, 0x6b, 0x6e, 0x4e},
     {"80 8b 68 01 00 00 80 c5 fa 11 8b d8 01 00 00 c5 f8 2e e0 73 20", 7}},
    {4, 3, 8, 10, {0xc5, 0xfa, 0x11, 0x8b, 0xd8, 0x01, 0x00, 0x00},
     {0xc7, 0x83, 0xd8, 0x01, 0x00, 0x00, 0x28, 0x6b, 0x6e, 0x4e},
     {"c5 fa 11 8b d8 01 00 00 c5 fa 10 4d f4 c5 f8 2e c8", 0}},
    {5, 4, 8, 10, {0xc5, 0xfa, 0x11, 0x87, 0xe8, 0x01, 0x00, 0x00},
     {0xc7, 0x87, 0xe8, 0x01, 0x00, 0x00, 0xf0, 0x23, 0x74, 0x49},
     {"c5 fa 11 87 e8 01 00 00 48 8b 87 b0 01 00 00 a9 00 00 04 00", 0}},
    {6, 5, 8, 8, {0xb8, 0x03, 0x00, 0x00, 0x00, 0xf6, 0xc1, 0x08},
     {0xb8, 0x03, 0x00, 0x00, 0x00, 0x85, 0xc0, 0x90},
     {"48 8b 08 b8 03 00 00 00 f6 c1 08 75 1b b8 02 00 00 00", 3}},
    {7, 6, 9, 27, {0x41, 0xf6, 0x84, 0x24, 0xac, 0x04, 0x00, 0x00, 0x04},
     {0x41, 0x80, 0xbc, 0x24, 0x98, 0x02, 0x00, 0x00, 0x00, 0x75, 0x07, 0xa9, 0x00, 0x00,
      0x00, 0x00, 0xeb, 0x09, 0x41, 0xf6, 0x84, 0x24, 0xac, 0x04, 0x00, 0x00, 0x04},
     {"0f 84 ?? ?? ?? ?? 41 f6 84 24 ac 04 00 00 04 0f 85 ?? ?? ?? ??", 6}},
};
// Indexed by the cheat number of a row, not by the row: entry 3 names the cheat that rows 3 and 4
// share.
const char* const zeltor_cheat_names[7] = {"health",   "magic",            "item meter",           "Rage of Velmora",
                                           "red orbs", "Very Hard unlock", "infinite double jumps"};

const hook_signature zeltor_actor_site{"49 8b 45 00 4c 89 ef ff 90 f8 00 00 00 85 c0 74 76", 0};
// mov rax, [r13]; mov rdi, r13. Both registers are overwritten here, so the stub can use them as
// scratch as long as these instructions run last.
const unsigned char zeltor_actor_original[7] = {0x49, 0x8b, 0x45, 0x00, 0x4c, 0x89, 0xef};
const hook_signature zeltor_damage_site{"c5 fa 10 45 a4 c5 fa 5c 45 a0 c5 f0 57 c9 c5 fa 5f c1", 0};
// Loads [rbp-0x5c] and subtracts [rbp-0x60]. The code after the site clears xmm1 itself, so the
// stub may use xmm0 and xmm1 freely.
const unsigned char zeltor_damage_original[10] = {0xc5, 0xfa, 0x10, 0x45, 0xa4, 0xc5, 0xfa, 0x5c, 0x45, 0xa0};
const hook_signature zeltor_orb_pickup_site{"55 48 89 e5 53 48 83 ec 18 c5 fa 11 5d f0 c5 fa 11 55 f4", 0};
// A function prologue: push rbp; mov rbp, rsp; push rbx; sub rsp, 24. At this point the float
// arguments are still in their registers.
const unsigned char zeltor_orb_pickup_original[9] = {0x55, 0x48, 0x89, 0xe5, 0x53, 0x48, 0x83, 0xec, 0x18};

namespace {

constexpr size_t orb_stub_size = 26;
// The byte at this offset of an actor record is 0 for the player character.
constexpr int32_t actor_player_byte = 0x298;

uintptr_t at(uint64_t offset) {
    return reinterpret_cast<uintptr_t>(image) + offset;
}

// lea rsp, [rsp -/+ 128]: steps over the red zone below the stack pointer and back.
void red_zone_enter(stub_writer& w) { w.bytes({0x48, 0x8D, 0x64, 0x24, 0x80}); }
// +128 does not fit a signed byte, so this form needs a 32-bit displacement and takes 8 bytes
// against 5 for the entry. lea leaves the flags alone, which matters because some replaced
// instructions exist to set them.
void red_zone_leave(stub_writer& w) { w.bytes({0x48, 0x8D, 0xA4, 0x24, 0x80, 0x00, 0x00, 0x00}); }

// The setter's call sites: each a 5-byte call whose target is the setter.
bool orb_call_sites(const hook_context& c, int64_t setter, int64_t (&sites)[3]) {
    for (int i = 0; i < 3; ++i) {
        sites[i] = zeltor_signature_find(image, c.image_size, zeltor_orb_call_sites[i]);
        // The negative result has to be ruled out before the cast, which would turn it into a huge
        // offset.
        if (sites[i] < 0 || !hook_span_in_segment(c, static_cast<uint64_t>(sites[i]), 5)) return false;
        const unsigned char* call = image + sites[i];
        int32_t rel;
        std::memcpy(&rel, call + 1, 4);
        // A relative call counts from its own end: a site at 0x1000 with displacement 0x2FB
        // reaches 0x1000 + 5 + 0x2FB = 0x1300. Once the calls are redirected this test fails, so a
        // second installation stops here instead of stacking stubs.
        if (call[0] != 0xE8 || sites[i] + 5 + rel != setter) return false;
    }
    return true;
}

}  // namespace

// Runs the gain function and then the setter: 1 + 10 + 3 + 10 + 2 = 26 bytes. rdi is restored
// because the setter stores through it, while xmm0 is left as the gain function returns it and
// becomes the value to store. The final jump, rather than a call, lets the setter return straight
// to the game.
size_t zeltor_orb_build_stub(unsigned char* memory, uintptr_t setter, uintptr_t gain) {
    stub_writer w(memory);
    w.bytes({0x57});  // push rdi (also aligns the stack for the call)
    w.mov_rax(gain);
    w.bytes({0xFF, 0xD0, 0x5F});  // call rax; pop rdi
    w.mov_rax(setter);
    w.bytes({0xFF, 0xE0});  // jmp rax
    return w.size();
}

// All or nothing: the three calls are changed only after each has been verified and found within
// range of the stub.
void install_orb_multiplier(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    const hook_context c{segments, count, image_size};
    const int64_t setter = zeltor_signature_find(image, image_size, zeltor_orb_setter_site);
    int64_t sites[3];
    if (setter < 0 || !orb_call_sites(c, setter, sites)) {
        std::printf("Red orbs: multiplier unavailable (code not found in this eboot.bin)\n");
        return;
    }
    unsigned char* page = hook_page();
    int32_t rel[3];
    for (int i = 0; i < 3; ++i) {
        if (!hook_rel32(at(sites[i]) + 5, reinterpret_cast<uintptr_t>(page), &rel[i])) {
            std::printf("Red orbs: multiplier unavailable (hook outside relative-call range)\n");
            return;
        }
    }
    zeltor_orb_build_stub(page, at(setter), reinterpret_cast<uintptr_t>(&zeltor_orbs_gain));
    hook_publish(page);
    // Overwrites just the displacement. The E8 opcode stays, so the call keeps its length and its
    // return address.
    for (int i = 0; i < 3; ++i) std::memcpy(image + sites[i] + 1, &rel[i], 4);
    zeltor_orbs_status(1);
    std::printf("Red orbs: live multiplier ready (3 validated gain paths, 0.1x to 100x)\n");
}

// Tests the flag, then runs either the replacement or the displaced instructions. The je distance
// is 2 bytes of pops + the code + 8 for the lea + 14 for the absolute jump; row 0 gives 30 + 24 =
// 54. A change to the length of any of these must be carried into that 24. The flag's address is
// baked into the stub, so the flag must not move.
size_t zeltor_cheat_build_stub(unsigned char* memory, const cheat_hook& row, const uint8_t* flag, uintptr_t resume) {
    stub_writer w(memory);
    red_zone_enter(w);
    // The flag test destroys rax and the flags, so both are saved, below the red zone that the
    // game may be using.
    w.bytes({0x9C, 0x50});  // pushfq; push rax
    w.mov_rax(reinterpret_cast<uintptr_t>(flag));
    // cmp byte [rax], 0; je off. The jump skips the replacement code and its exit: pop, pop, code, lea, jmp.
    w.bytes({0x80, 0x38, 0x00, 0x74, static_cast<unsigned char>(row.code_length + 24)});
    w.bytes({0x58, 0x9D});  // pop rax; popfq
    // Runs with the game's registers and flags restored, but with rsp still 128 lower: the code
    // may push and pop, yet must not address game data through rsp. Rows 1 and 2 reload the old
    // value and store it back, so the field does not change. Row 6 clears the zero flag and row 7
    // sets it for the player, for the game's next conditional jump.
    w.copy(row.code, row.code_length);
    red_zone_leave(w);
    w.jump_absolute(resume);
    w.bytes({0x58, 0x9D});  // off: pop rax; popfq; the game's own instructions
    w.copy(row.expected, row.span);
    red_zone_leave(w);
    w.jump_absolute(resume);
    return w.size();
}

// Each cheat stands or falls alone, but its rows go together: if either site of cheat 3 fails,
// neither is patched.
void install_cheats(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    const hook_context c{segments, count, image_size};
    constexpr size_t rows = sizeof zeltor_cheat_hooks / sizeof zeltor_cheat_hooks[0];
    int64_t sites[rows];
    // All sites are located before the first patch, since a written jump could break the pattern
    // of a later row.
    for (size_t j = 0; j < rows; ++j) sites[j] = zeltor_signature_find(image, image_size, zeltor_cheat_hooks[j].site);

    for (uint32_t k = 0; k < 7; ++k) {
        const char* name = zeltor_cheat_names[k];
        bool valid = true;
        for (size_t j = 0; j < rows; ++j) {
            const cheat_hook& row = zeltor_cheat_hooks[j];
            if (row.cheat == k && !hook_site_valid(c, sites[j], row.expected, row.span)) valid = false;
        }
        if (!valid) {
            std::printf("Cheats: %s unavailable (code not found in this eboot.bin)\n", name);
            continue;
        }
        // Row j owns the 256 bytes at 256 * j in its cheat's page; cheat 3 thus uses offsets 768
        // and 1024. The longest stub, row 0, takes 109 bytes.
        unsigned char* page = hook_page();
        bool fits = true;
        for (size_t j = 0; j < rows; ++j) {
            int32_t rel;
            // The displacement itself is discarded; this is just a range test, counted from the
            // end of a 5-byte jump.
            if (zeltor_cheat_hooks[j].cheat == k && !hook_rel32(at(sites[j]) + 5, reinterpret_cast<uintptr_t>(page + 256 * j), &rel))
                fits = false;
        }
        if (!fits) {
            std::printf("Cheats: %s unavailable (hook outside relative-jump range)\n", name);
            continue;
        }
        const uint8_t* flag = zeltor_cheat_flag(k);
        for (size_t j = 0; j < rows; ++j) {
            const cheat_hook& row = zeltor_cheat_hooks[j];
            if (row.cheat == k) zeltor_cheat_build_stub(page + 256 * j, row, flag, at(sites[j]) + row.span);
        }
        hook_publish(page);
        // Jumps are written in a separate pass, once all stubs of the cheat are complete and
        // published.
        for (size_t j = 0; j < rows; ++j) {
            const cheat_hook& row = zeltor_cheat_hooks[j];
            if (row.cheat == k) hook_write_jump(image + sites[j], row.span, reinterpret_cast<uintptr_t>(page + 256 * j));
        }
        zeltor_cheat_status(k);
        std::printf("Cheats: %s ready (live toggle, initially disabled unless saved)\n", name);
    }
}

// Records the actor in r13 into one of two 32-byte slots, the first for the player and the second
// for anyone else. The displaced instructions come last because they reload rax and rdi, which the
// stub has used.
size_t zeltor_actor_build_stub(unsigned char* memory, uintptr_t resume) {
    stub_writer w(memory);
    w.mov_rax(reinterpret_cast<uintptr_t>(zeltor_actor_slots_address()));
    w.bytes({0x41, 0x80, 0xBD, 0x98, 0x02, 0x00, 0x00, 0x00});  // cmp byte [r13+0x298], 0
    w.bytes({0x74, 0x04, 0x48, 0x83, 0xC0, 0x20});              // je +4; add rax, 32
    w.bytes({0x4C, 0x89, 0x28});                                // mov [rax], r13
    // The floats at 0x1cc and 0x1d0 travel as raw 32-bit values through edi, so no vector register
    // is disturbed.
    w.bytes({0x41, 0x8B, 0xBD, 0xCC, 0x01, 0x00, 0x00});        // mov edi, [r13+0x1cc]
    w.bytes({0x89, 0x78, 0x08});                                // mov [rax+8], edi
    w.bytes({0x41, 0x8B, 0xBD, 0xD0, 0x01, 0x00, 0x00});        // mov edi, [r13+0x1d0]
    w.bytes({0x89, 0x78, 0x0C});                                // mov [rax+12], edi
    // The counter goes up after the other fields are stored, so a new count means that the record
    // has been written. The lock prefix makes the increment atomic.
    w.bytes({0xF0, 0xFF, 0x40, 0x10});                          // lock inc dword [rax+16]
    w.copy(zeltor_actor_original, sizeof zeltor_actor_original);
    w.jump_absolute(resume);
    return w.size();
}

void install_actor_watch(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    const hook_context c{segments, count, image_size};
    const int64_t site = hook_find_site(c, zeltor_actor_site, zeltor_actor_original, sizeof zeltor_actor_original);
    if (site < 0) {
        std::printf("Health display: unavailable (code not found in this eboot.bin)\n");
        return;
    }
    unsigned char* page = hook_page();
    int32_t rel;
    if (!hook_rel32(at(site) + 5, reinterpret_cast<uintptr_t>(page), &rel)) {
        std::printf("Health display: unavailable (hook outside relative-jump range)\n");
        return;
    }
    // Execution resumes after all 7 displaced bytes, not after the 5 of the jump.
    zeltor_actor_build_stub(page, at(site) + sizeof zeltor_actor_original);
    hook_publish(page);
    hook_write_jump(image + site, sizeof zeltor_actor_original, reinterpret_cast<uintptr_t>(page));
    zeltor_actor_status(1);
    std::printf("Health display: damage hook ready (enemy health bar in the menu)\n");
}

// Scales the amount at [rbp-0x60] in place before the displaced code subtracts it: with 100 at
// [rbp-0x5c], an amount of 20 and a multiplier of 1.5, the result is 100 - 30 = 70.
size_t zeltor_damage_build_stub(unsigned char* memory, uintptr_t resume) {
    stub_writer w(memory);
    w.mov_rax(reinterpret_cast<uintptr_t>(zeltor_damage_multiplier(1)));
    w.bytes({0x41, 0x80, 0xBD, 0x98, 0x02, 0x00, 0x00, 0x00});  // cmp byte [r13+0x298], 0
    // Skips the 10 bytes of the second mov, so rax keeps the player's multiplier; other actors get
    // multiplier 0.
    w.bytes({0x74, 0x0A});                                      // je skip (the player: damage taken)
    w.mov_rax(reinterpret_cast<uintptr_t>(zeltor_damage_multiplier(0)));
    w.bytes({0xC5, 0xFA, 0x10, 0x4D, 0xA0});  // skip: vmovss xmm1, [rbp-0x60]
    w.bytes({0xC5, 0xF8, 0x57, 0xC0});        // vxorps xmm0, xmm0, xmm0
    w.bytes({0xC5, 0xF8, 0x2F, 0xC8});        // vcomiss xmm1, xmm0
    // Jumps over the 4-byte multiply and the 5-byte store. An unordered compare also sets the
    // flags that jbe tests.
    w.bytes({0x76, 0x09});                    // jbe (zero, negative or NaN: unchanged)
    w.bytes({0xC5, 0xF2, 0x59, 0x08});        // vmulss xmm1, xmm1, [rax]
    w.bytes({0xC5, 0xFA, 0x11, 0x4D, 0xA0});  // vmovss [rbp-0x60], xmm1
    w.copy(zeltor_damage_original, sizeof zeltor_damage_original);
    w.jump_absolute(resume);
    return w.size();
}

// Scales three float arguments before the function's prologue runs. Amounts that are zero,
// negative or NaN skip the 4-byte multiply and pass unchanged.
size_t zeltor_orb_pickup_build_stub(unsigned char* memory, uintptr_t resume) {
    stub_writer w(memory);
    w.bytes({0xC5, 0xD8, 0x57, 0xE4});  // vxorps xmm4, xmm4, xmm4
    // xmm0 green, xmm1 blue, xmm2 gold: vcomiss xmmN, xmm4; jbe +4; vmulss xmmN, xmmN, [rax]
    const unsigned char compare[3] = {0xC4, 0xCC, 0xD4}, vex[3] = {0xFA, 0xF2, 0xEA}, modrm[3] = {0x00, 0x08, 0x10};
    for (int i = 0; i < 3; ++i) {
        w.mov_rax(reinterpret_cast<uintptr_t>(zeltor_orb_pickup_multiplier(i)));
        w.bytes({0xC5, 0xF8, 0x2F, compare[i], 0x76, 0x04, 0xC5, vex[i], 0x59, modrm[i]});
    }
    w.copy(zeltor_orb_pickup_original, sizeof zeltor_orb_pickup_original);
    w.jump_absolute(resume);
    return w.size();
}

// The two hooks are independent: either can be missing while the other is installed. They share a
// page, with the damage stub at 0 and the pickup stub at 256.
void install_stat_multipliers(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    const hook_context c{segments, count, image_size};
    const int64_t damage = hook_find_site(c, zeltor_damage_site, zeltor_damage_original, sizeof zeltor_damage_original);
    const int64_t pickup =
        hook_find_site(c, zeltor_orb_pickup_site, zeltor_orb_pickup_original, sizeof zeltor_orb_pickup_original);
    bool damage_ok = damage >= 0, pickup_ok = pickup >= 0;
    if (damage_ok || pickup_ok) {
        unsigned char* page = hook_page();
        int32_t rel;
        if (damage_ok) zeltor_damage_build_stub(page, at(damage) + sizeof zeltor_damage_original);
        if (pickup_ok) zeltor_orb_pickup_build_stub(page + 256, at(pickup) + sizeof zeltor_orb_pickup_original);
        hook_publish(page);
        // The && keeps a negative offset from being used as an address. A stub found out of range
        // stays in the page, but no jump leads to it.
        damage_ok = damage_ok && hook_rel32(at(damage) + 5, reinterpret_cast<uintptr_t>(page), &rel);
        pickup_ok = pickup_ok && hook_rel32(at(pickup) + 5, reinterpret_cast<uintptr_t>(page + 256), &rel);
        if (damage_ok) hook_write_jump(image + damage, sizeof zeltor_damage_original, reinterpret_cast<uintptr_t>(page));
        if (pickup_ok)
            hook_write_jump(image + pickup, sizeof zeltor_orb_pickup_original, reinterpret_cast<uintptr_t>(page + 256));
    }
    // Reported on every path, including the one where neither site was found.
    zeltor_stat_multipliers_status(damage_ok, pickup_ok);
    std::printf("Multipliers: damage %s, green/blue/gold orbs %s\n", damage_ok ? "ready" : "unavailable",
                pickup_ok ? "ready" : "unavailable");
}
