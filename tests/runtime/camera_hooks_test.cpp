// The camera, input and picture hooks on synthetic routines: mouse-look stubs around the game's routines, the FOV
// and shake cells, the effect mask and the scene size.
#include <cmath>
#include <cstdlib>

#include "common/switches.h"
#include "runtime/game_hooks.h"
#include "tests/runtime/hook_image.h"

namespace {

using namespace Xbyak::util;

// Offsets into the synthetic image, spaced so that the routines do not overlap. The install
// messages print such offsets as image+0x..., for example image+0x1000 for the look routine.
// mask_at holds a data word, not code.
constexpr uint64_t look_at = 0x1000, limits_at = 0x1400, fov_at = 0x2000, effects_at = 0x3000, mask_at = 0x3800,
                   shake_at = 0x4000, rect_at = 0x5000, sizes_at = 0x6000;

// What the host callbacks saw.
struct callback_record {
    // 99 lies outside 0..15, so a callback that never ran cannot pass for an aligned one.
    uint64_t rsp_mod16 = 99;
    float* first = nullptr;
    float* second = nullptr;
    int calls = 0;
};
// Both callbacks write to this one record, so a test resets it before each run whose calls it
// checks.
callback_record seen;

// The frame address stands for rsp at the call: the return address and the saved rbp take 16 bytes
// together, so the remainder by 16 stays the same. noinline keeps a real call with its own frame.
// The additions show the order: the routine stores 1 and 2, so 11 and -18 come out only if this
// runs after it. Run first, its changes would be overwritten.
__attribute__((sysv_abi, noinline)) void look_adjust(float* x, float* y) {
    seen.rsp_mod16 = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16;
    seen.first = x, seen.second = y, ++seen.calls;
    *x += 10, *y -= 20;
}
// Changes only limits[3], so the test can see from one value (3 becomes 6) that the callback got
// the routine's own pointer.
__attribute__((sysv_abi, noinline)) void look_limits(float* limits) {
    seen.rsp_mod16 = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16;
    seen.first = limits, ++seen.calls;
    limits[3] *= 2;
}
int vtable_five() { return 5; }
// 0x400 bytes are 128 slots, enough for the limits routine's call through offset 0x398, which is
// slot 115.
uint64_t vtable[0x400 / 8];

// The look routine (object rdi, &x rsi, &y rdx): writes 1 and 2 and returns 0x1234 in rax and 7.5 in xmm0.
void build_look(hook_image& img) {
    {
        // The prologue saves rbp, r15 to r12 and rbx and takes 0x28 bytes of stack; the
        // hand-written epilogue below must undo exactly that, in reverse order. It also copies rsi
        // to r15 and rdx to r14, which is why the two stores go through those registers. The
        // pattern's last jump has displacement 0, so both outcomes of its compare continue at the
        // next instruction.
        image_asm a(img, look_at);
        Xbyak::Label value;
        emit_pattern(a, "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 83 ec 28 49 89 cc 49 89 d6 49 89 f7 48 89 fb");
        a.mov(rax, ptr[rip + value]);
        emit_pattern(a, "48 8b 00 48 89 45 d0 80 bb 48 01 00 00 00 74 00");
        a.mov(dword[r15], 0x3F800000), a.mov(dword[r14], 0x40000000);
        // eax first carries the bits of 7.5 into xmm0 and only then takes the integer result; the
        // other order would lose 0x1234.
        a.mov(eax, 0x40F00000), a.vmovd(xmm0, eax), a.mov(eax, 0x1234);
        a.add(rsp, 0x28), a.pop(rbx), a.pop(r12), a.pop(r13), a.pop(r14), a.pop(r15), a.pop(rbp), a.ret();
        // The routine loads this pointer and then reads through it, so it must hold a mapped
        // address; a plain number here would fault.
        a.L(value), a.dq(img.at(look_at + 0x200));  // a readable word
    }
    {  // The turn-limits routine (object rdi, rsi, limits rdx): returns the vtable's 5 in rax.
        // The pattern calls through [[rdi]+0x398] and compares the result with 2. vtable_five
        // returns 5, so the jump to skip is not taken and the routine goes on to read
        // [[rdi+0x28]+0x1d0] and to clear the first byte at rdx. Nothing after the call writes
        // eax, so the 5 reaches the caller.
        image_asm a(img, limits_at);
        Xbyak::Label skip;
        emit_pattern(a, "55 48 89 e5 41 56 53 48 89 d3 49 89 fe 49 8b 06 ff 90 98 03 00 00 83 f8 02");
        // T_NEAR forces the form with a 32-bit displacement, although skip is only 14 bytes ahead
        // and a short jump would reach it.
        a.je(skip, Xbyak::CodeGenerator::T_NEAR);
        emit_pattern(a, "49 8b 4e 28 48 8b 89 d0 01 00 00 c6 03 00");
        a.L(skip), a.pop(rbx), a.pop(r14), a.pop(rbp), a.ret();
    }
    for (auto& slot : vtable) slot = reinterpret_cast<uintptr_t>(&vtable_five);
}

TEST(mouse_look, stubs_run_the_routine_then_the_callback_and_keep_its_result) {
    hook_image img(1 << 20);
    build_look(img);
    unsigned char* page = hook_page();
    zeltor_mouse_build_stub(page, img.at(look_at), reinterpret_cast<uintptr_t>(&look_adjust));
    // The second stub starts 128 bytes into the same page, so the first one has to fit in 128
    // bytes.
    zeltor_mouse_limits_build_stub(page + 128, img.at(limits_at), reinterpret_cast<uintptr_t>(&look_limits));
    hook_publish(page);
    // The entries are redirected last, when both stubs are complete. The 10 bytes end on an
    // instruction boundary in both routines: 1+3+2+2+2 in the look routine and 1+3+2+1+3 in the
    // limits routine. A length that split an instruction could not be moved into a stub.
    hook_write_jump(img.base + look_at, 10, reinterpret_cast<uintptr_t>(page));
    hook_write_jump(img.base + limits_at, 10, reinterpret_cast<uintptr_t>(page + 128));

    register_harness harness;
    float x = 0, y = 0;
    uint8_t object[0x200] = {};
    reg_state in = register_harness::canaries();
    in.gpr[RDI] = reinterpret_cast<uintptr_t>(object);
    in.gpr[RSI] = reinterpret_cast<uintptr_t>(&x);
    in.gpr[RDX] = reinterpret_cast<uintptr_t>(&y);
    seen = {};
    const reg_state out = harness.run(in, img.at(look_at));
    // The callback returns void and may leave anything in rax and xmm0, so the stub has to save
    // both around the call.
    EXPECT_EQ(out.gpr[RAX], 0x1234u) << "the routine's result reaches its caller";
    EXPECT_EQ(xmm_float(out, 0), 7.5f);
    EXPECT_EQ(x, 11.0f);
    EXPECT_EQ(y, -18.0f);
    EXPECT_EQ(seen.first, &x);
    EXPECT_EQ(seen.second, &y);
    EXPECT_EQ(seen.rsp_mod16, 0u) << "16-byte aligned at the host call";
    for (int r : {RBX, RBP, R12, R13, R14, R15}) EXPECT_EQ(out.gpr[r], in.gpr[r]) << "callee-saved " << r;
    EXPECT_EQ(out.gpr[RSP], out.rsp_before);

    // The same buffer now serves as the limits routine's object: its first word is the vtable
    // pointer, and the word at 0x28 points back to the buffer. The read at +0x1d0 ends at 0x1d8,
    // inside the 0x200 bytes.
    uint64_t* object_vtable = reinterpret_cast<uint64_t*>(object);
    *object_vtable = reinterpret_cast<uintptr_t>(vtable);
    object_vtable[0x28 / 8] = reinterpret_cast<uintptr_t>(object);  // the record the routine reads at +0x1d0
    float limits[12] = {0, 0, 0, 3, 4, 0, 0, 7, 8};
    in.gpr[RDX] = reinterpret_cast<uintptr_t>(limits);
    seen = {};
    const reg_state limited = harness.run(in, img.at(limits_at));
    EXPECT_EQ(limited.gpr[RAX], 5u);
    EXPECT_EQ(seen.first, limits);
    EXPECT_EQ(seen.rsp_mod16, 0u);
    EXPECT_EQ(limits[3], 6.0f);
    for (int r : {RBX, RBP, R12, R13, R14, R15}) EXPECT_EQ(limited.gpr[r], in.gpr[r]) << "callee-saved " << r;
}

TEST(mouse_look, installs_only_when_wanted) {
    hook_image img(1 << 20);
    build_look(img);
    // Each change of the environment is followed by RereadSwitches, so that the install call sees
    // the new value.
    unsetenv("ZELTOR_MOUSE_LOOK");
    Common::RereadSwitches();
    EXPECT_EQ(printed([&] { install_mouse_look(&img.segment, 1, img.size); }), "");
    setenv("ZELTOR_MOUSE_LOOK", "1", 1);
    // The look switch alone is not enough: with direct mode set to 0 nothing is installed or
    // printed. With that variable unset, direct mode counts as on, as the third call shows.
    setenv("ZELTOR_MOUSE_DIRECT", "0", 1);
    Common::RereadSwitches();
    EXPECT_EQ(printed([&] { install_mouse_look(&img.segment, 1, img.size); }), "");
    unsetenv("ZELTOR_MOUSE_DIRECT");
    Common::RereadSwitches();
    EXPECT_EQ(printed([&] { install_mouse_look(&img.segment, 1, img.size); }),
              "Mouse look: direct mode ready (look input routine at image+0x1000)\n"
              "Mouse look: no turn acceleration while the mouse moves (limits at image+0x1400)\n");
    // 0xE9 is the opcode of a near jump; the routine began with 0x55, so the entry has been
    // redirected.
    EXPECT_EQ(img.base[look_at], 0xE9);
    unsetenv("ZELTOR_MOUSE_LOOK");
    Common::RereadSwitches();
}

TEST(fov, the_camera_reads_the_cell) {
    hook_image img(1 << 20);
    uint64_t site = 0;
    {  // (camera rdi) -> [rdi+0x1f7c] * [rdi+0x1d4] * [rdi+0x6c] * constant
        image_asm a(img, fov_at);
        Xbyak::Label constant;
        // The pattern reads its three factors through r15, r14 and rbx, so all three get the
        // camera pointer. They are callee-saved, hence the pushes.
        a.push(rbx), a.push(r14), a.push(r15), a.mov(r15, rdi), a.mov(r14, rdi), a.mov(rbx, rdi);
        // The message names the first load of the pattern, not the routine's entry: the prologue
        // takes 14 bytes, so this is 0x200e.
        site = static_cast<uint64_t>(a.getCurr() - img.base);
        emit_pattern(a, "c4 c1 7a 10 87 7c 1f 00 00 c4 c1 7a 59 86 d4 01 00 00 c5 fa 59 43 6c");
        a.vmulss(xmm0, xmm0, ptr[rip + constant]);
        emit_pattern(a, "c4 c1 7a 10 8e d8 01 00 00");
        a.pop(r15), a.pop(r14), a.pop(rbx), a.ret();
        // 0.5 is deliberately unlike the degrees-to-radians factor: 90 gives 45 while the routine
        // reads this constant and about 1.57 once it reads the cell.
        a.align(16), a.L(constant), a.dd(0x3F000000);  // 0.5
    }
    float camera[0x2000 / 4] = {};
    camera[0x1f7c / 4] = 90, camera[0x1d4 / 4] = 1, camera[0x6c / 4] = 1;
    auto fov = img.fn<float (*)(float*)>(fov_at);
    EXPECT_EQ(fov(camera), 45.0f);
    char line[80];
    std::snprintf(line, sizeof line, "FOV: live setting ready (camera at image+0x%llx)\n", (unsigned long long)site);
    EXPECT_EQ(printed([&] { install_fov(&img.segment, 1, img.size); }), line);
    EXPECT_EQ(fov(camera), 90 * 0.017453292f);
    float* cell = reinterpret_cast<float*>(img.base + img.size);  // the first hook page
    uint32_t bits;
    std::memcpy(&bits, cell, 4);
    // These are the bits of pi/180 as a float. Comparing bits accepts no rounding difference, so
    // the picture stays the same until the setting changes.
    EXPECT_EQ(bits, 0x3C8EFA35u);
    *cell = 0.017453292f * 1.2f;
    // The cell is read on each call, so the new factor works without another install: 90 * 1.2 is
    // 108 degrees. The two products may round differently, hence the tolerant compare.
    EXPECT_FLOAT_EQ(fov(camera), 108 * 0.017453292f);
}

void build_effects(hook_image& img, uint32_t mask) {
    image_asm a(img, effects_at);
    // Each tail begins with a test of the byte at rax against 1, 2, 4 or 8. These are only bytes
    // for the installer to find and are not run here; the third even ends inside a jump, before
    // its displacement.
    const char* tails[4] = {"f6 00 01 74 10 48 89 df 4c 89 fe e8 00 00 00 00 e9 00 00 00 00",
                            "f6 00 02 74 2b 44 0f b6 8d 4e fe ff ff", "f6 00 04 48 8b 9d 88 fe ff ff 0f 85",
                            "f6 00 08 74 29 48 83 7b 68 00 74 22"};
    for (const char* tail : tails) {
        a.db(0x48), a.db(0x8d), a.db(0x05);
        // A rip-relative displacement counts from the end of the instruction, 4 bytes past this
        // field. For the first tail the field is at 0x3003, so the value is 0x3800 - 0x3007 =
        // 0x7F9.
        a.dd(static_cast<uint32_t>(mask_at - (a.getCurr() - img.base + 4)));
        emit_pattern(a, tail);
    }
    std::memcpy(img.base + mask_at, &mask, 4);
}

TEST(effects, switched_off_effects_clear_their_mask_bits) {
    // Bloom is bit 2, value 4, so 0xFFF becomes 0xFFB. A mask that is not recognised, such as
    // 0x1FF0, must stay as it is, and with bloom on there is neither a change nor a message.
    struct mask_case {
        uint32_t mask;
        bool bloom_on;
        uint32_t after;
        const char* line;
    } cases[] = {
        {0xFFF, false, 0xFFB, "Effects: bloom off (feature mask 00000fff -> 00000ffb)\n"},
        {0x1FF0, false, 0x1FF0, "Effects: bloom switch unavailable (unknown feature mask 00001ff0)\n"},
        {0xFFF, true, 0xFFF, ""},
    };
    for (const mask_case& c : cases) {
        // Installing writes to the mask, so each case gets a new image.
        hook_image img(1 << 20);
        build_effects(img, c.mask);
        ZeltorSettings::Get().effects_at_start[2] = c.bloom_on;
        const std::string out = printed([&] { install_post_effects(&img.segment, 1, img.size); });
        EXPECT_EQ(out, std::string(c.line) + "Camera shake: switch unavailable (camera code not found in this eboot.bin)\n");
        uint32_t after;
        std::memcpy(&after, img.base + mask_at, 4);
        EXPECT_EQ(after, c.after);
    }
}

TEST(camera_shake, a_zero_cell_gives_zoom_one_and_the_identity) {
    hook_image img(1 << 20);
    uint64_t site = 0;
    {  // (camera rdi, matrix out rsi): zoom 2 and a matrix of 5s in locals, then the game's use of them.
        image_asm a(img, shake_at);
        Xbyak::Label compute;
        a.push(rbp), a.mov(rbp, rsp), a.push(rbx), a.sub(rsp, 0x238), a.mov(rbx, rdi);
        a.mov(dword[rbp - 0x234], 0x40000000);
        for (int i = 0; i < 16; ++i) a.mov(dword[rbp - 0x170 + 4 * i], 0x40A00000);
        // The locals are filled before this call and compute only returns, so the code at site
        // finds zoom 2 and the 5s. The pattern there multiplies the float at camera+0x6c by the
        // zoom and stores it back.
        a.call(compute);
        site = static_cast<uint64_t>(a.getCurr() - img.base);
        emit_pattern(a, "c5 fa 10 85 cc fd ff ff c5 fa 59 43 6c c5 fa 11 43 6c");
        for (int i = 0; i < 16; ++i) a.mov(eax, dword[rbp - 0x170 + 4 * i]), a.mov(dword[rsi + 4 * i], eax);
        a.add(rsp, 0x238), a.pop(rbx), a.pop(rbp), a.ret();
        a.L(compute), a.ret();
    }
    char line[80];
    std::snprintf(line, sizeof line, "Camera shake: live setting ready (camera at image+0x%llx)\n",
                  (unsigned long long)site);
    EXPECT_EQ(printed([&] { install_post_effects(&img.segment, 1, img.size); }), line);
    int32_t* cell = reinterpret_cast<int32_t*>(img.base + img.size);
    // The cell starts at 1, which leaves the game's shake as it is: 60 * 2 is 120 and the 5s come
    // through.
    EXPECT_EQ(*cell, 1);
    auto shake = img.fn<void (*)(float*, float*)>(shake_at);
    float camera[32] = {}, matrix[16];
    camera[0x6c / 4] = 60;
    shake(camera, matrix);
    EXPECT_EQ(camera[0x6c / 4], 120);
    for (float m : matrix) EXPECT_EQ(m, 5.0f);
    *cell = 0;
    camera[0x6c / 4] = 60;
    shake(camera, matrix);
    EXPECT_EQ(camera[0x6c / 4], 60);
    // In a 4x4 matrix stored as 16 floats the diagonal is at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;

    // The stub changes only the flags and the two locals: the registers leave the routine as without it.
    register_harness harness;
    reg_state in = register_harness::canaries();
    in.gpr[RDI] = reinterpret_cast<uintptr_t>(camera), in.gpr[RSI] = reinterpret_cast<uintptr_t>(matrix);
    camera[0x6c / 4] = 60;
    const reg_state off = harness.run(in, img.at(shake_at));
    *cell = 1;
    camera[0x6c / 4] = 30;  // times the game's zoom 2: the same field of view as 60 times 1
    const reg_state on = harness.run(in, img.at(shake_at));
    // rax is exempt because the copy loop leaves the last matrix element in it: the bits of 5.0
    // with shake on, of 1.0 with it off. xmm0 holds 60 in both runs because the camera value was
    // halved for the second.
    expect_same_registers(on, off, {RAX}, {}, true, "shake stub");
}

// Matches the 16 bytes the tests copy to and from offset 0x1f0 of the view buffers, so the order
// and size of the fields matter.
struct view {
    uint32_t x, y, width, height;
};

void build_scene(hook_image& img) {
    image_asm a(img, rect_at);  // (views r14 rdi, views r12 rsi, flag object rdx): 1 when its byte 0x10 is set, else 2
    Xbyak::Label end;
    a.push(rbp), a.mov(rbp, rsp), a.push(r12), a.push(r13), a.push(r14), a.push(r15), a.sub(rsp, 0x48);
    a.mov(r14, rdi), a.mov(r12, rsi), a.xor_(r13d, r13d), a.mov(r15, rdi), a.mov(ptr[rbp - 0x40], rdx);
    // The pattern's short je ends 10 bytes after site and jumps 0x70 further, to site + 0x7A. The
    // nops fill up to that point, so that the instruction returning 2 sits exactly at the target.
    const uint8_t* site = a.getCurr();
    emit_pattern(a, "48 8b 75 c0 80 7e 10 00 74 70 4b 8b 8c 2f f0 01 00 00");
    a.mov(eax, 1), a.jmp(end, Xbyak::CodeGenerator::T_NEAR);
    while (a.getCurr() < site + 0x7A) a.nop();
    a.mov(eax, 2);
    a.L(end), a.add(rsp, 0x48), a.pop(r15), a.pop(r14), a.pop(r13), a.pop(r12), a.pop(rbp), a.ret();
    image_asm s(img, sizes_at);
    // The first site loads the value at 0x3be8 (width) into eax and the one at 0x3bec (height)
    // into ecx; the other three use the registers the other way round. A replacement must
    // therefore follow each site's own registers.
    const char* sizes[4] = {"8b 83 e8 3b 00 00 8b 8b ec 3b 00 00 c7 85 48 ff ff ff ff ff ff ff",
                            "8b 88 e8 3b 00 00 8b 80 ec 3b 00 00 c7 45 a8 ff ff ff ff",
                            "8b 88 e8 3b 00 00 8b 80 ec 3b 00 00 c7 45 c0 ff ff ff ff",
                            "8b 88 e8 3b 00 00 8b 80 ec 3b 00 00 48 8d b5 68 ff ff ff"};
    for (const char* p : sizes) emit_pattern(s, p), s.nop();
}

TEST(scene_size, full_display_views_shrink_to_the_scene) {
    hook_image img(1 << 20);
    build_scene(img);
    setenv("ZELTOR_RENDER_RES", "1280x720", 1);
    Common::RereadSwitches();
    char line[160];
    // The sum below adds up the instruction lengths of the routine's prologue: 32 bytes, so the
    // views are reported at 0x5020.
    std::snprintf(line, sizeof line,
                  "Scene resolution: 3D scene 1280x720, display and UI 1920x1080 (views at image+0x%llx)\n",
                  (unsigned long long)(rect_at + 1 + 3 + 2 + 2 + 2 + 2 + 4 + 3 + 3 + 3 + 3 + 4));
    EXPECT_EQ(printed([&] { install_scene_resolution(&img.segment, 1, img.size); }), line);
    unsetenv("ZELTOR_RENDER_RES");
    Common::RereadSwitches();
    // Each 6-byte load becomes a 5-byte load of a constant and a nop: 0x500 is 1280 and 0x2D0 is
    // 720.
    const unsigned char boot[12] = {0xB8, 0x00, 0x05, 0, 0, 0x90, 0xB9, 0xD0, 0x02, 0, 0, 0x90};
    EXPECT_EQ(std::memcmp(img.base + sizes_at, boot, 12), 0) << "width into eax, height into ecx";
    // The first pattern is 22 bytes and a nop follows it, so the second site starts at 23.
    EXPECT_EQ(img.base[sizes_at + 23], 0xB9) << "the re-creation site loads the width into ecx";

    // Only a view of exactly 0, 0, 1920, 1080 shrinks, and each of the two is judged alone: in the
    // last case the first keeps its size because y is 1, while the second shrinks.
    struct view_case {
        view first, second, first_after, second_after;
    } cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
        {{0, 0, 1920, 1088}, {1, 0, 1920, 1080}, {0, 0, 1920, 1088}, {1, 0, 1920, 1080}},
        {{0, 1, 1920, 1080}, {0, 0, 1920, 1080}, {0, 1, 1920, 1080}, {0, 0, 1280, 720}},
    };
    auto copy = img.fn<int (*)(uint8_t*, uint8_t*, const uint8_t*)>(rect_at);
    for (const view_case& c : cases) {
        // The hook displaces a compare and its branch, so both outcomes are run; the views must
        // change alike whichever way it goes.
        for (uint8_t flag : {0, 1}) {
            uint8_t a[0x200] = {}, b[0x200] = {}, object[0x20] = {};
            object[0x10] = flag;
            std::memcpy(a + 0x1f0, &c.first, 16), std::memcpy(b + 0x1f0, &c.second, 16);
            EXPECT_EQ(copy(a, b, object), flag ? 1 : 2) << "the displaced branch";
            EXPECT_EQ(std::memcmp(a + 0x1f0, &c.first_after, 16), 0);
            EXPECT_EQ(std::memcmp(b + 0x1f0, &c.second_after, 16), 0);
        }
    }
}

// The view-copy stub changes only rax and the flags, which the displaced compare sets again.
TEST(scene_size, the_view_stub_keeps_the_registers) {
    register_harness harness;
    uint8_t a[0x200] = {}, b[0x200] = {}, object[0x20] = {};
    const view full{0, 0, 1920, 1080};
    reg_state in = register_harness::canaries();
    in.gpr[RDI] = reinterpret_cast<uintptr_t>(a), in.gpr[RSI] = reinterpret_cast<uintptr_t>(b);
    in.gpr[RDX] = reinterpret_cast<uintptr_t>(object);
    // Declared outside the block because the results are compared after the image is gone.
    reg_state before, after;
    {
        hook_image img(1 << 20);
        build_scene(img);
        std::memcpy(a + 0x1f0, &full, 16);
        // The plain run comes first, on the same image and buffers, so the pointers in the
        // registers match in both runs. Only the first view is full-size; the other is all zeros
        // and is left alone.
        before = harness.run(in, img.at(rect_at));
        setenv("ZELTOR_RENDER_RES", "1280x720", 1);
        Common::RereadSwitches();
        printed([&] { install_scene_resolution(&img.segment, 1, img.size); });
        unsetenv("ZELTOR_RENDER_RES");
        Common::RereadSwitches();
        after = harness.run(in, img.at(rect_at));
    }
    // No register is exempt, not even rax: the flag byte is 0, so both runs end by loading 2 into
    // eax, which hides the stub's use of it.
    expect_same_registers(before, after, {}, {}, false, "view stub");
}

TEST(scene_size, render_res_values) {
    // 1 means accepted, -1 a readable size outside the limits, and 0 text that is not a size, or
    // none at all. The limits are tested at their edges: 320x180 passes and 319x180 does not,
    // 1920x1079 passes and 1920x1080 does not.
    struct res_case {
        const char* text;
        int result;
    } cases[] = {{"1920x1080", -1}, {"1280x720", 1}, {"1920x1081", -1}, {"319x180", -1}, {"320x180", 1},
                 {"1920x1079", 1},  {"big", 0},      {"", 0},           {nullptr, 0},    {"1280", 0}};
    for (const res_case& c : cases) {
        uint32_t w = 0, h = 0;
        EXPECT_EQ(zeltor_render_res_parse(c.text, &w, &h), c.result) << (c.text ? c.text : "unset");
    }
    // The image holds no game code. The full-size value is refused for its size before that
    // matters, while 1280x720 passes the size check and then fails for want of the code.
    hook_image img(1 << 20);
    setenv("ZELTOR_RENDER_RES", "1920x1080", 1);
    Common::RereadSwitches();
    EXPECT_EQ(printed([&] { install_scene_resolution(&img.segment, 1, img.size); }),
              "Scene resolution: 1920x1080 ignored (only sizes below 1920x1080)\n");
    setenv("ZELTOR_RENDER_RES", "1280x720", 1);
    Common::RereadSwitches();
    EXPECT_EQ(printed([&] { install_scene_resolution(&img.segment, 1, img.size); }),
              "Scene resolution: unavailable (boot size code not found in this eboot.bin)\n");
    unsetenv("ZELTOR_RENDER_RES");
    Common::RereadSwitches();
}

}  // namespace
