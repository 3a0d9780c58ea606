// The gameplay hooks on a synthetic image whose routines hold the exact bytes the signatures describe: installed,
// then called natively, with the effects checked in memory and the registers checked against canaries.
#include "runtime/game_hooks.h"

#include <cmath>
#include <vector>

#include "gpu/shim/zeltorgpu.h"
#include "tests/runtime/hook_image.h"

namespace {

using namespace Xbyak::util;

// Assembles small x86 routines at fixed image offsets, runs the hook installers over them, then
// calls the routines natively and checks what reaches memory and registers. build_gameplay has to
// come before install_gameplay, whose installers look for those bytes in the image's one segment.
// After that the tests change multipliers and cheat flags in the shared ZeltorSettings object and
// expect the installed code to follow without a new install. hook_image restores the default
// settings when it is created and destroyed, so a test creates the image first and sets values
// afterwards.
constexpr uint64_t setter_at = 0x1000, callers_at = 0x1100, health_at = 0x2000, magic_at = 0x2200,
                   item_at = 0x2400, rage1_at = 0x2600, rage2_at = 0x2800, hard_at = 0x2A00, jumps_at = 0x2C00,
                   damage_at = 0x3000, pickup_at = 0x3200;

// An actor record as far as the hooks read it, with the vtable slot the health routine calls.
struct actor {
    // Offsets passed to at() and byte() count from the start of the record, vtable included, so
    // at(0x1cc) lies in bytes[0x1c4]. The record ends at 0x508, past the highest offset used, the
    // flag byte at 0x4ac.
    uint64_t vtable;
    uint8_t bytes[0x500];
    float& at(int offset) { return *reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(this) + offset); }
    uint8_t& byte(int offset) { return reinterpret_cast<uint8_t*>(this)[offset]; }
};
int vtable_result() { return 1; }
// The health routine calls through [vtable + 0xf8], which is index 31, the last of these 32 slots.
uint64_t vtable[0x100 / 8];

void build_gameplay(hook_image& img, bool second_rage_row = true) {
    {  // The red-orb setter, capped at 1e6; then its three callers.
        image_asm a(img, setter_at);
        Xbyak::Label cap;
        // The push, the move and the rip-relative vminss take 1 + 3 + 8 bytes, so the store that
        // follows starts at setter_at + 12. The minimum is applied before the store, so code that
        // replaces the store is not capped.
        a.push(rbp), a.mov(rbp, rsp);
        a.vminss(xmm0, xmm0, ptr[rip + cap]);
        // Stores xmm0 at rdi+0x1e8, loads rax from rdi+0x1b0 and tests bit 18 of eax.
        emit_pattern(a, "c5 fa 11 87 e8 01 00 00 48 8b 87 b0 01 00 00 a9 00 00 04 00");
        a.pop(rbp), a.ret();
        a.align(16);
        a.L(cap);
        a.dd(0x49742400);  // 1e6
    }
    const void* setter = reinterpret_cast<void*>(img.at(setter_at));
    {
        image_asm a(img, callers_at);  // (object, new count in xmm0)
        // These instructions take 12 bytes and the raw mov rdi, rbx another 3, which puts the call
        // at callers_at + 15. A later test patches the call at that offset. The two pushes and the
        // 8-byte adjustment also leave rsp 16-byte aligned at the call.
        a.push(rbp), a.mov(rbp, rsp), a.push(rbx), a.sub(rsp, 8), a.mov(rbx, rdi);
        a.raw({0x48, 0x89, 0xdf}), a.call(setter);
        // Converts the float at rbp-0x10 into rsi and loads 4 into edi. The results are not used
        // here; the slot is inside this frame, so the read stays within owned stack.
        a.raw({0xc4, 0xe1, 0xfa, 0x2c, 0x75, 0xf0, 0xbf, 0x04, 0x00, 0x00, 0x00});
        a.add(rsp, 8), a.pop(rbx), a.pop(rbp), a.ret();
    }
    {
        image_asm a(img, callers_at + 0x100);  // (object, count in xmm0, gain in rsi): new = count + gain
        a.push(rbx), a.mov(rbx, rdi), a.mov(rax, rsi);
        // Converts rax to a float in xmm1 and adds it to xmm0, so a count of 100 and a gain of 50
        // call the setter with 150.
        a.raw({0xc4, 0xe1, 0xfa, 0x2a, 0xc8, 0xc5, 0xfa, 0x58, 0xc1}), a.call(setter);
        // Loads esi from rbx+0x144 after the call, so rbx must still hold the object when the
        // setter returns.
        a.raw({0x8b, 0xb3, 0x44, 0x01, 0x00, 0x00});
        a.pop(rbx), a.ret();
    }
    {
        image_asm a(img, callers_at + 0x200);
        a.push(r14), a.mov(r14, rdi), a.mov(rax, rsi);
        // The same conversion and addition as in the previous caller, but with the object kept in
        // r14 and moved back to rdi just before the call.
        a.raw({0xc4, 0xe1, 0xfa, 0x2a, 0xc8, 0xc5, 0xfa, 0x58, 0xc1, 0x4c, 0x89, 0xf7}), a.call(setter);
        a.pop(r14), a.ret();
    }
    {  // Health store of the actor in r13 (argument rdi, value xmm0), then its vtable call and the short branch.
        image_asm a(img, health_at);
        a.push(rbp), a.mov(rbp, rsp), a.push(r13), a.push(rbx), a.mov(r13, rdi);
        // Nine bytes store xmm0 at r13+0x1cc; then come the vtable load, mov rdi, r13, the call,
        // the test of eax and a je over 0x76 bytes.
        emit_pattern(a, "c4 c1 7a 11 85 cc 01 00 00 49 8b 45 00 4c 89 ef ff 90 f8 00 00 00 85 c0 74 76");
        // The filler is as long as the je distance, so the taken branch lands on the first pop and
        // both outcomes reach the same epilogue.
        for (int i = 0; i < 0x76; ++i) a.nop();
        a.pop(rbx), a.pop(r13), a.pop(rbp), a.ret();
    }
    {  // Magic store of xmm0 clamped to [xmm2, xmm1] at rbx+0x1d0; the 16 red-zone words summed into rax after it.
        image_asm a(img, magic_at);
        a.push(rbx), a.mov(rbx, rdi);
        // The words lie from rsp-8 down to rsp-120 without rsp being moved, which the System V red
        // zone allows. A stub that pushed anything before stepping over those 128 bytes would
        // overwrite them and change the sum in rax.
        for (int i = 1; i <= 15; ++i) a.mov(qword[rsp - 8 * i], i * 0x1111);
        emit_pattern(a, "c5 fa 5f c2 c5 fa 5d c1 c5 fa 11 83 d0 01 00 00");
        a.xor_(eax, eax);
        for (int i = 1; i <= 15; ++i) a.add(rax, qword[rsp - 8 * i]);
        a.pop(rbx), a.ret();
    }
    {
        image_asm a(img, item_at);
        // Raises xmm0 to at least xmm2, lowers it to at most xmm1, stores it at rdi+0x1d4 and
        // returns. There is no frame, so the object stays in rdi throughout.
        emit_pattern(a, "c5 fa 5f c2 c5 fa 5d c1 c5 fa 11 87 d4 01 00 00 c3");
    }
    {
        image_asm a(img, rage1_at);  // rage value xmm1 at rbx+0x1d8
        a.push(rbx), a.mov(rbx, rdi);
        // Sets the top bit of the byte at rbx+0x168, stores xmm1 at rbx+0x1d8, compares xmm4 with
        // xmm0 and skips 0x20 bytes on jae. The filler below has that length, so both outcomes
        // meet at the pop.
        emit_pattern(a, "80 8b 68 01 00 00 80 c5 fa 11 8b d8 01 00 00 c5 f8 2e e0 73 20");
        for (int i = 0; i < 0x20; ++i) a.nop();
        a.pop(rbx), a.ret();
    }
    if (second_rage_row) {
        image_asm a(img, rage2_at);
        a.push(rbp), a.mov(rbp, rsp), a.push(rbx), a.sub(rsp, 8), a.mov(rbx, rdi);
        // The pattern reloads xmm1 from rbp-0xc after the store. Giving the slot a fixed value
        // (2.0f) makes xmm1 equal in the runs whose registers are compared; leftover stack
        // contents could differ.
        a.mov(dword[rbp - 0xc], 0x40000000);
        emit_pattern(a, "c5 fa 11 8b d8 01 00 00 c5 fa 10 4d f4 c5 f8 2e c8");
        a.add(rsp, 8), a.pop(rbx), a.pop(rbp), a.ret();
    }
    {  // 3 when bit 3 of the flags word at [rdi] is set, else 2.
        image_asm a(img, hard_at);
        a.mov(rax, rdi);
        emit_pattern(a, "48 8b 08 b8 03 00 00 00 f6 c1 08 75 1b b8 02 00 00 00");
        // The jne skips 0x1b = 27 bytes: the 5-byte mov eax, 2 and these 22 nops. It therefore
        // lands on ret with eax still 3.
        for (int i = 0; i < 0x16; ++i) a.nop();
        a.ret();
    }
    {  // 1 when the actor's (rdi) jump flag bit 2 at +0x4ac is set, else 0.
        image_asm a(img, jumps_at);
        Xbyak::Label zero, one;
        // eax is 1, so the je below is not taken and the result depends on the flag byte alone.
        a.push(r12), a.mov(r12, rdi), a.mov(eax, 1), a.test(eax, eax);
        // T_NEAR requests the long six-byte jump form instead of the two-byte short one.
        a.je(zero, Xbyak::CodeGenerator::T_NEAR);
        a.raw({0x41, 0xf6, 0x84, 0x24, 0xac, 0x04, 0x00, 0x00, 0x04});
        a.jne(one, Xbyak::CodeGenerator::T_NEAR);
        a.L(zero), a.xor_(eax, eax), a.pop(r12), a.ret();
        a.L(one), a.mov(eax, 1), a.pop(r12), a.ret();
    }
    {  // Damage: (actor rdi, health xmm0, damage xmm1) -> max(health - damage, 0) in xmm0.
        image_asm a(img, damage_at);
        a.push(rbp), a.mov(rbp, rsp), a.push(r13), a.sub(rsp, 0x68), a.mov(r13, rdi);
        // Health goes to rbp-0x5c and damage to rbp-0x60, where the pattern reads them back. Code
        // inserted before the subtraction can thus change the damage by rewriting its slot. r13
        // holds the actor for the player check.
        a.vmovss(ptr[rbp - 0x5c], xmm0), a.vmovss(ptr[rbp - 0x60], xmm1);
        // Loads health, subtracts damage, zeroes xmm1 and takes the maximum. vmaxss returns its
        // second source when an operand is NaN, here the zero in xmm1.
        emit_pattern(a, "c5 fa 10 45 a4 c5 fa 5c 45 a0 c5 f0 57 c9 c5 fa 5f c1");
        a.add(rsp, 0x68), a.pop(r13), a.pop(rbp), a.ret();
    }
    {  // Orb pickup entry: the amounts in xmm0..xmm2 land in the record at rdi.
        image_asm a(img, pickup_at);
        // The first nine bytes are the whole prologue (push rbp, mov rbp, rsp, push rbx, sub rsp,
        // 0x18); xmm3 and xmm2 are then spilled to the frame. The amounts are still in their
        // argument registers at entry, where they can be scaled.
        emit_pattern(a, "55 48 89 e5 53 48 83 ec 18 c5 fa 11 5d f0 c5 fa 11 55 f4");
        a.vmovss(ptr[rdi], xmm0), a.vmovss(ptr[rdi + 4], xmm1), a.vmovss(ptr[rdi + 8], xmm2);
        a.add(rsp, 0x18), a.pop(rbx), a.pop(rbp), a.ret();
    }
    for (auto& slot : vtable) slot = reinterpret_cast<uintptr_t>(&vtable_result);
}

std::string install_gameplay(hook_image& img) {
    // The order matters. The setter's signature contains the store that the red-orb cheat
    // replaces, and the health cheat's signature contains the bytes that the actor watch rewrites,
    // so the cheats go in after the multiplier and before the watch.
    return printed([&] {
        install_orb_multiplier(&img.segment, 1, img.size);
        install_cheats(&img.segment, 1, img.size);
        install_actor_watch(&img.segment, 1, img.size);
        install_stat_multipliers(&img.segment, 1, img.size);
    });
}

float orb_gain(hook_image& img, float old_count, float new_count) {
    actor object{};
    object.at(0x1e8) = old_count;
    // Enters through the first caller, because the multiplier acts on the call to the setter;
    // calling the setter directly would bypass it.
    img.fn<void (*)(actor*, float)>(callers_at)(&object, new_count);
    return object.at(0x1e8);
}

TEST(gameplay_hooks, all_install_and_report_ready) {
    hook_image img;
    build_gameplay(img);
    const std::string out = install_gameplay(img);
    EXPECT_NE(out.find("Red orbs: live multiplier ready (3 validated gain paths, 0.1x to 100x)\n"), std::string::npos)
        << out;
    for (const char* name : zeltor_cheat_names)
        EXPECT_NE(out.find(std::string("Cheats: ") + name + " ready (live toggle, initially disabled unless saved)\n"),
                  std::string::npos)
            << out;
    EXPECT_NE(out.find("Health display: damage hook ready (enemy health bar in the menu)\n"), std::string::npos);
    EXPECT_NE(out.find("Multipliers: damage ready, green/blue/gold orbs ready\n"), std::string::npos);
    auto& v = ZeltorSettings::Get();
    EXPECT_TRUE(v.orbs_hooked && v.enemy_health_hooked && v.damage_hooked && v.pickup_hooked);
    // 0x7F has bits 0 to 6 set, one for each of the seven cheats.
    EXPECT_EQ(v.cheats_hooked.load(), 0x7Fu);
}

TEST(gameplay_hooks, red_orb_gains_follow_the_live_multiplier) {
    hook_image img;
    build_gameplay(img);
    install_gameplay(img);
    auto& v = ZeltorSettings::Get();
    // Only the gain is scaled, and the multiplier is held to 0.1 to 100. Going from 100 to 150
    // gains 50: times 2 stores 200, 1000 counts as 100 and stores 5100, 0.01 counts as 0.1 and
    // stores 105. NaN leaves the gain as it is, and a drop to 90 is stored unchanged.
    struct gain_case {
        float multiplier, old_count, new_count, stored;
    } cases[] = {
        {2, 100, 150, 200}, {1000, 100, 150, 5100}, {NAN, 100, 150, 150}, {2, 100, 90, 90}, {0.01f, 100, 150, 105},
    };
    for (const gain_case& c : cases) {
        v.red_orb_multiplier = c.multiplier;
        EXPECT_EQ(orb_gain(img, c.old_count, c.new_count), c.stored) << c.multiplier << " " << c.new_count;
    }
    // The other two paths reach the same stub; the setter's own cap still applies afterwards.
    v.red_orb_multiplier = 2;
    actor object{};
    object.at(0x1e8) = 100;
    img.fn<void (*)(actor*, float, int64_t)>(callers_at + 0x100)(&object, 100, 50);
    EXPECT_EQ(object.at(0x1e8), 200);
    // The object already holds 200, so the scaled count would be 200 + 2 * 999999 = 2000198, which
    // the setter lowers to 1e6.
    img.fn<void (*)(actor*, float, int64_t)>(callers_at + 0x200)(&object, 200, 999999);
    EXPECT_EQ(object.at(0x1e8), 1e6f);
    // With the max-orbs cheat on, the multiplier yields and the cheat's value is stored.
    v.cheats[4] = true;
    v.red_orb_multiplier = 10;
    // The object holds 1e6, so a multiplier of 10 would turn this call into 11e6; getting 2e6 back
    // shows that no scaling took place.
    EXPECT_EQ(zeltor_orbs_gain(&object, 2e6f), 2e6f);
    // The stored value comes from the cheat's replacement of the store, which runs after the
    // setter's cap.
    EXPECT_EQ(orb_gain(img, 100, 150), 999999.0f);
}

// No remainder modulo 16 can be 99, so the check fails if the gain routine is never called.
uint64_t gain_rsp_mod16 = 99;
// Stands in for the gain routine. sysv_abi fixes the convention the stub calls with, object in rdi
// and value in xmm0, whatever the host's default is.
__attribute__((sysv_abi, noinline)) float tripled_gain(void* object, float value) {
    // With rsp aligned before the call, the return address and the saved rbp take 16 bytes, so the
    // frame address is again a multiple of 16.
    gain_rsp_mod16 = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16;
    // Multiplying the count by zero keeps it out of the result but still reads through the object
    // pointer, so the pointer has to be usable.
    return *reinterpret_cast<float*>(static_cast<uint8_t*>(object) + 0x1e8) * 0 + value * 3;
}

// The orb stub hands the setter's own arguments to the gain routine on an aligned stack and stores its result.
TEST(gameplay_hooks, the_orb_stub_calls_the_gain_routine_aligned) {
    hook_image img;
    build_gameplay(img);
    unsigned char* page = hook_page();
    zeltor_orb_build_stub(page, img.at(setter_at), reinterpret_cast<uintptr_t>(&tripled_gain));
    hook_publish(page);
    unsigned char* call = img.base + callers_at + 15;  // the call after mov rdi, rbx
    ASSERT_EQ(call[0], 0xE8);
    int32_t rel;
    // A rel32 call counts from the end of its five bytes, hence the + 5. The displacement starts
    // at call + 1, which need not be aligned, so it is copied with memcpy.
    ASSERT_TRUE(hook_rel32(reinterpret_cast<uintptr_t>(call) + 5, reinterpret_cast<uintptr_t>(page), &rel));
    std::memcpy(call + 1, &rel, 4);
    register_harness harness;
    actor object{};
    reg_state in = register_harness::canaries();
    in.gpr[RDI] = reinterpret_cast<uintptr_t>(&object);
    set_xmm_float(in, 0, 7);
    const reg_state out = harness.run(in, img.at(callers_at));
    // The caller passes 7, the gain routine returns 21, and the setter leaves it alone because it
    // is below the cap.
    EXPECT_EQ(object.at(0x1e8), 21);
    EXPECT_EQ(gain_rsp_mod16, 0u);
    // Only the registers a System V callee must preserve are compared; the caller, the stub and
    // the gain routine may change the others.
    for (int r : {RBX, RBP, R12, R13, R14, R15}) EXPECT_EQ(out.gpr[r], in.gpr[r]) << r;
    EXPECT_EQ(out.gpr[RSP], out.rsp_before);
}

TEST(gameplay_hooks, cheats_switch_live_and_leave_other_actors_alone) {
    hook_image img;
    build_gameplay(img);
    install_gameplay(img);
    auto& v = ZeltorSettings::Get();
    actor player{}, enemy{};
    player.vtable = enemy.vtable = reinterpret_cast<uintptr_t>(vtable);
    // A nonzero byte at 0x298 marks an actor other than the player; the player's byte stays zero.
    enemy.byte(0x298) = 1;
    // The health cheat loads the value at 0x1d0 and stores it as health, so 500 is what the player
    // should end up with.
    player.at(0x1d0) = enemy.at(0x1d0) = 500;
    auto health = img.fn<void (*)(actor*, float)>(health_at);

    health(&player, 120);
    EXPECT_EQ(player.at(0x1cc), 120);
    v.cheats[0] = true;
    health(&player, 90);
    health(&enemy, 90);
    EXPECT_EQ(player.at(0x1cc), 500);
    EXPECT_EQ(enemy.at(0x1cc), 90);
    v.cheats[0] = false;
    health(&player, 80);
    EXPECT_EQ(player.at(0x1cc), 80);

    auto clamp_store = img.fn<uint64_t (*)(actor*, float, float, float)>(magic_at);  // (obj, new, max, min)
    // The magic store uses offset 0x1d0 as well, so the 500 set for the health checks is replaced
    // before this part starts.
    player.at(0x1d0) = 7;
    clamp_store(&player, 5, 10, 0);
    EXPECT_EQ(player.at(0x1d0), 5);
    v.cheats[1] = true;
    clamp_store(&player, 2, 10, 0);
    // The cheat reloads the field and stores it back, so the 2 passed in is dropped and the
    // earlier 5 remains.
    EXPECT_EQ(player.at(0x1d0), 5) << "magic keeps its level";

    auto item = img.fn<void (*)(actor*, float, float, float)>(item_at);  // rdi-based store
    player.at(0x1d4) = 3;
    v.cheats[2] = true;
    item(&player, 1, 10, 0);
    EXPECT_EQ(player.at(0x1d4), 3);
    v.cheats[2] = false;
    item(&player, 1, 10, 0);
    EXPECT_EQ(player.at(0x1d4), 1);

    auto rage = img.fn<void (*)(actor*, float, float)>(rage1_at);  // value in xmm1
    auto rage2 = img.fn<void (*)(actor*, float, float)>(rage2_at);
    rage(&player, 0, 4);
    EXPECT_EQ(player.at(0x1d8), 4);
    v.cheats[3] = true;
    rage(&player, 0, 4);
    EXPECT_EQ(player.at(0x1d8), 1e9f);
    // Cleared so that the second store's 1e9 cannot be mistaken for the value the first one left
    // behind.
    player.at(0x1d8) = 0;
    rage2(&player, 0, 4);
    EXPECT_EQ(player.at(0x1d8), 1e9f);

    auto hard = img.fn<int (*)(const uint64_t*)>(hard_at);
    const uint64_t locked = 0, unlocked = 8;
    EXPECT_EQ(hard(&locked), 2);
    EXPECT_EQ(hard(&unlocked), 3);
    v.cheats[5] = true;
    // The replacement sets eax to 3 and leaves ZF clear, so the jne is taken even though the word
    // is zero.
    EXPECT_EQ(hard(&locked), 3);

    auto jumps = img.fn<int (*)(actor*)>(jumps_at);
    player.byte(0x4ac) = enemy.byte(0x4ac) = 4;
    EXPECT_EQ(jumps(&player), 1);
    v.cheats[6] = true;
    // For the player the replacement forces ZF, so the jne falls through and returns 0 although
    // the bit is set. The enemy takes the routine's own test and still gets 1.
    EXPECT_EQ(jumps(&player), 0) << "the double jump stays available";
    EXPECT_EQ(jumps(&enemy), 1);
}

// Each cheat stub, off, leaves every register, the flags and the red zone as the game's own instructions do; on,
// it changes only what its replacement code writes.
TEST(gameplay_hooks, cheat_stubs_keep_registers_flags_and_red_zone) {
    register_harness harness;
    actor object{};
    object.vtable = reinterpret_cast<uintptr_t>(vtable);
    const uint64_t flags_word = 8;
    struct site_case {
        uint64_t offset;
        int cheat;
        std::initializer_list<int> changed_on;  // gprs the replacement code may change
    } cases[] = {
        {health_at, 0, {}}, {magic_at, 1, {}}, {item_at, 2, {}}, {rage1_at, 3, {}},
        {rage2_at, 3, {}},  {setter_at, 4, {}}, {hard_at, 5, {}}, {jumps_at, 6, {}},
    };
    for (const site_case& c : cases) {
        reg_state in = register_harness::canaries();
        // The routine at hard_at reads a flags word through rdi, while the others expect an actor
        // there.
        in.gpr[RDI] = c.offset == hard_at ? reinterpret_cast<uintptr_t>(&flags_word) : reinterpret_cast<uintptr_t>(&object);
        reg_state before, after_off, after_on;
        {
            hook_image img;
            build_gameplay(img);
            for (auto& slot : vtable) slot = reinterpret_cast<uintptr_t>(&vtable_result);
            // Has to run before installation, since it is the reference for the unpatched routine.
            // Using the same object and input registers in the later runs keeps pointer values
            // equal.
            before = harness.run(in, img.at(c.offset));
            install_gameplay(img);
            after_off = harness.run(in, img.at(c.offset));
            ZeltorSettings::Get().cheats[c.cheat] = true;
            after_on = harness.run(in, img.at(c.offset));
        }
        const std::string what = "cheat " + std::to_string(c.cheat) + " at " + std::to_string(c.offset);
        // The vtable callee (a host function) may change caller-saved registers in both runs alike.
        expect_same_registers(before, after_off, {}, {}, false, (what + " off").c_str());
        if (c.offset == magic_at) {
            // 1 + 2 + ... + 15 is 120, so the sum is 120 * 0x1111 = 0x7FFF8; a single overwritten
            // word would alter it.
            EXPECT_EQ(after_off.gpr[RAX], 15u * 16 / 2 * 0x1111) << "red zone, cheat off";
            EXPECT_EQ(after_on.gpr[RAX], 15u * 16 / 2 * 0x1111) << "red zone, cheat on";
        }
        // The replacements for cheats 5 and 6 end in test instructions whose flags steer the
        // branch that follows, so their flags may differ from the reference.
        const bool changes_flags = c.cheat == 5 || c.cheat == 6;
        expect_same_registers(before, after_on, {RAX}, {0}, changes_flags, (what + " on").c_str());
    }
}

TEST(gameplay_hooks, actor_watch_fills_the_slots_with_a_locked_counter) {
    hook_image img;
    build_gameplay(img);
    install_gameplay(img);
    zeltor_actor_slot* slots = zeltor_actor_slots_address();
    // Starting counts are read first because earlier tests may already have written to the slots;
    // the checks below use differences.
    const uint32_t player_writes = slots[0].writes, enemy_writes = slots[1].writes;
    actor player{}, enemy{};
    player.vtable = enemy.vtable = reinterpret_cast<uintptr_t>(vtable);
    // The watch tests for zero or nonzero, so 2 selects the enemy slot just as 1 does.
    enemy.byte(0x298) = 2;
    player.at(0x1d0) = 300, enemy.at(0x1d0) = 800;
    auto health = img.fn<void (*)(actor*, float)>(health_at);
    health(&player, 250);
    health(&enemy, 640);
    health(&enemy, 600);
    EXPECT_EQ(slots[0].actor, reinterpret_cast<uintptr_t>(&player));
    EXPECT_EQ(slots[0].health, 250);
    EXPECT_EQ(slots[0].maximum, 300);
    EXPECT_EQ(slots[0].writes, player_writes + 1);
    EXPECT_EQ(slots[1].actor, reinterpret_cast<uintptr_t>(&enemy));
    // A slot keeps the latest store, 600 here, while its counter records both enemy writes.
    EXPECT_EQ(slots[1].health, 600);
    EXPECT_EQ(slots[1].maximum, 800);
    EXPECT_EQ(slots[1].writes, enemy_writes + 2);
    // With the health cheat saved on, the player's store keeps the maximum while the enemy's is stored as given.
    ZeltorSettings::Get().cheats[0] = true;
    health(&player, 10);
    health(&enemy, 10);
    // The watch reads health back from the record after the store, so it sees the 300 the cheat
    // put there and not the 10 passed in.
    EXPECT_EQ(slots[0].health, 300);
    EXPECT_EQ(slots[1].health, 10);
}

TEST(gameplay_hooks, damage_and_pickups_are_scaled_live) {
    hook_image img;
    build_gameplay(img);
    install_gameplay(img);
    auto& v = ZeltorSettings::Get();
    v.damage_taken = 2, v.damage_dealt = 3;
    actor player{}, enemy{};
    enemy.byte(0x298) = 1;
    auto damage = img.fn<float (*)(actor*, float, float)>(damage_at);
    // The player uses damage_taken, 100 - 10 * 2 = 80; the enemy uses damage_dealt, 100 - 10 * 3 =
    // 70.
    EXPECT_EQ(damage(&player, 100, 10), 80);
    EXPECT_EQ(damage(&enemy, 100, 10), 70);
    EXPECT_EQ(damage(&enemy, 100, 0), 100);
    // Only damage above zero is scaled, so -5 stays -5 and the subtraction gives 105, not 115.
    EXPECT_EQ(damage(&enemy, 100, -5), 105);
    EXPECT_EQ(damage(&enemy, 100, NAN), 0) << "NaN passes unscaled; the game's own max then gives 0";
    v.damage_dealt = 1;
    EXPECT_EQ(damage(&enemy, 100, 10), 90);

    v.green_orb_multiplier = 2, v.blue_orb_multiplier = 1, v.gold_orb_multiplier = 0.5f;
    float got[3];
    img.fn<void (*)(float*, float, float, float)>(pickup_at)(got, 2, 3, 4);
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(got[1], 3);
    EXPECT_EQ(got[2], 2);
    img.fn<void (*)(float*, float, float, float)>(pickup_at)(got, -1, 0, 4);
    // The pickup stub also skips amounts that are not above zero, so -1 is not doubled to -2.
    EXPECT_EQ(got[0], -1);
    EXPECT_EQ(got[1], 0);
}

TEST(gameplay_hooks, damage_and_pickup_stubs_keep_registers) {
    register_harness harness;
    actor object{};
    reg_state in = register_harness::canaries();
    in.gpr[RDI] = reinterpret_cast<uintptr_t>(&object);
    float record[3];
    // Positive amounts take the scaling path in both stubs. Only the low four bytes of each
    // register are set; the upper twelve keep their canaries.
    set_xmm_float(in, 0, 50), set_xmm_float(in, 1, 5), set_xmm_float(in, 2, 1);
    for (uint64_t offset : {damage_at, pickup_at}) {
        // The pickup routine writes three floats through rdi, so it gets the record here.
        if (offset == pickup_at) in.gpr[RDI] = reinterpret_cast<uintptr_t>(record);
        reg_state before, after;
        {
            hook_image img;
            build_gameplay(img);
            before = harness.run(in, img.at(offset));
            install_gameplay(img);
            after = harness.run(in, img.at(offset));  // multipliers 1: the same results
        }
        // The stubs use rax and xmm0/xmm1 (damage) or rax and xmm4 (pickup), all dead or rewritten there.
        if (offset == damage_at) {
            expect_same_registers(before, after, {RAX}, {1}, true, "damage stub");
        } else {
            expect_same_registers(before, after, {RAX}, {4}, true, "pickup stub");
        }
    }
}

TEST(gameplay_hooks, a_missing_rage_row_leaves_rage_unavailable_and_the_rest_installed) {
    hook_image img;
    build_gameplay(img, false);
    const std::string out = install_gameplay(img);
    EXPECT_NE(out.find("Cheats: Rage of Velmora unavailable (code not found in this eboot.bin)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Cheats: health ready"), std::string::npos);
    // 0x77 is 0x7F without bit 3, the rage cheat's bit.
    EXPECT_EQ(ZeltorSettings::Get().cheats_hooked.load(), 0x77u);
    const unsigned char rage_store[] = {0xc5, 0xfa, 0x11, 0x8b, 0xd8, 0x01, 0x00, 0x00};
    // The store follows push rbx (1 byte), mov rbx, rdi (3) and the or instruction (7). Rage needs
    // both of its rows, so finding one must not lead to patching it.
    EXPECT_EQ(std::memcmp(img.base + rage1_at + 1 + 3 + 7, rage_store, 8), 0) << "the found rage row stays unchanged";
}

TEST(gameplay_hooks, accessors_refuse_out_of_range_cheats) {
    // There is no hook_image in this test to reset the settings, so it does so itself before
    // checking that no hooked bit appears.
    ZeltorSettings::RestoreDefaults();
    EXPECT_EQ(zeltor_cheat_flag(7), nullptr);
    zeltor_cheat_status(7);
    EXPECT_EQ(ZeltorSettings::Get().cheats_hooked.load(), 0u);
    // Orb index 5 is past the last one and yields the same result as index 2, whereas an invalid
    // cheat index gives null.
    EXPECT_EQ(zeltor_orb_pickup_multiplier(5), zeltor_orb_pickup_multiplier(2));
    EXPECT_NE(zeltor_damage_multiplier(0), zeltor_damage_multiplier(1));
}

}  // namespace
