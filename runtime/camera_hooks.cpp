// The camera, input and picture hooks: direct mouse look, the live field of view, the post-effect and camera-shake
// switches, and a 3D scene smaller than the 1920x1080 display for the upscalers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/shim/zeltorgpu.h"
#include "platform/memory.h"
#include "runtime/game_hooks.h"
#include "runtime/loader.h"
#include "runtime/pad.h"

// Patches the loaded game image so that the game's own code calls host functions, reads host
// settings or uses other constants. An installer finds its place by byte signature and checks that
// the bytes lie inside a segment; when a check fails, it prints a line and leaves that patch out.
// Stub builders write machine code into a hook page, which turns executable before a jump to it
// goes over the game's code. Live settings sit in pages that stay writable and are registered with
// the GPU shim by pointer. The installers write straight into the image, so they must run while it
// is writable.
const hook_signature zeltor_mouse_site{
    "55 48 89 e5 41 57 41 56 41 55 41 54 53 48 83 ec 28 49 89 cc 49 89 d6 49 89 f7 48 89 fb 48 8b 05 ?? ?? ?? ?? 48 "
    "8b 00 48 89 45 d0 80 bb 48 01 00 00 00 74",
    0};
// The bytes the hook jump displaces: push rbp; mov rbp, rsp; push r15; push r14; push r13. They
// end on an instruction boundary and hold no relative address, so they run unchanged from inside
// the stub.
const unsigned char zeltor_mouse_original[10] = {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57, 0x41, 0x56, 0x41, 0x55};
const hook_signature zeltor_mouse_limits_site{
    "55 48 89 e5 41 56 53 48 89 d3 49 89 fe 49 8b 06 ff 90 98 03 00 00 83 f8 02 0f 84 ?? ?? ?? ?? 49 8b 4e 28 48 8b "
    "89 d0 01 00 00 c6 03 00",
    0};
const unsigned char zeltor_mouse_limits_original[10] = {0x55, 0x48, 0x89, 0xe5, 0x41, 0x56, 0x53, 0x48, 0x89, 0xd3};
// Three instructions of 9, 9 and 5 bytes come before a multiply by a rip-relative float. Its
// displacement therefore starts at 23 + 4 = 27 and the instruction ends at 31, the two offsets
// install_fov uses.
const hook_signature zeltor_fov_site{
    "c4 c1 7a 10 87 7c 1f 00 00 c4 c1 7a 59 86 d4 01 00 00 c5 fa 59 43 6c c5 fa 59 05 ?? ?? ?? ?? c4 c1 7a 10 8e d8 "
    "01 00 00",
    0};
// Each pattern starts with lea rax, [rip+disp32] and then tests one bit of the byte at rax. The
// second column is that same bit, and the displacement leads install_post_effects to the mask.
const postfx_row zeltor_postfx[4] = {
    {"motion blur", 1, {"48 8d 05 ?? ?? ?? ?? f6 00 01 74 10 48 89 df 4c 89 fe e8 ?? ?? ?? ?? e9", 0}},
    {"depth of field", 2, {"48 8d 05 ?? ?? ?? ?? f6 00 02 74 2b 44 0f b6 8d 4e fe ff ff", 0}},
    {"bloom", 4, {"48 8d 05 ?? ?? ?? ?? f6 00 04 48 8b 9d 88 fe ff ff 0f 85", 0}},
    {"film grain", 8, {"48 8d 05 ?? ?? ?? ?? f6 00 08 74 29 48 83 7b 68 00 74 22", 0}},
};
// The anchor of 5 skips the leading call, so the site is the load of [rbp-0x234] after it. The
// game then multiplies that value into [rbx+0x6c], which is why a factor of 1.0 has no effect.
const hook_signature zeltor_shake_site{"e8 ?? ?? ?? ?? c5 fa 10 85 cc fd ff ff c5 fa 59 43 6c c5 fa 11 43 6c", 5};
const unsigned char zeltor_shake_original[8] = {0xc5, 0xfa, 0x10, 0x85, 0xcc, 0xfd, 0xff, 0xff};
// Each pattern opens with two 6-byte loads, width then height. The last column tells the
// registers: 0 loads eax then ecx, 1 loads ecx then eax. The bytes after the loads keep the last
// three patterns apart, since a signature that matches twice counts as not found.
const scene_size_row zeltor_scene_size_sites[4] = {
    {"boot", {"8b 83 e8 3b 00 00 8b 8b ec 3b 00 00 c7 85 48 ff ff ff ff ff ff ff", 0}, 0},
    {"re-creation", {"8b 88 e8 3b 00 00 8b 80 ec 3b 00 00 c7 45 a8 ff ff ff ff", 0}, 1},
    {"re-creation", {"8b 88 e8 3b 00 00 8b 80 ec 3b 00 00 c7 45 c0 ff ff ff ff", 0}, 1},
    {"level load", {"8b 88 e8 3b 00 00 8b 80 ec 3b 00 00 48 8d b5 68 ff ff ff", 0}, 1},
};
// The first ten bytes are displaced: a 4-byte mov, a 4-byte cmp and a short je. The je is relative
// (74 70), so the stub has to encode it anew instead of copying it.
const hook_signature zeltor_scene_rect_site{"48 8b 75 c0 80 7e 10 00 74 70 4b 8b 8c 2f f0 01 00 00", 0};

namespace {

constexpr float degree = 0.017453292f;  // pi / 180, bits 0x3C8EFA35
constexpr uint32_t one_f32 = 0x3F800000;

uintptr_t at(uint64_t offset) {
    return reinterpret_cast<uintptr_t>(image) + offset;
}

uintptr_t address_of(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// call rel32 from the stub's current position to `target` (both in the same page).
void call_near(stub_writer& w, const unsigned char* target) {
    int32_t rel;
    // The displacement counts from the end of the 5-byte call. The result needs no check because
    // both ends lie in one page.
    hook_rel32(w.address() + 5, address_of(target), &rel);
    w.bytes({0xE8});
    w.u32(static_cast<uint32_t>(rel));
}

// Ends a stub with the routine's displaced first bytes and the jump to the rest of it, and points the call left
// open at `call_site` there, so the stub runs the whole routine as a subroutine.
size_t displaced_prologue(stub_writer& w, unsigned char* call_site, const unsigned char* original, size_t span,
                          uintptr_t routine) {
    // The call pushes a return address into the stub, so the routine's own ret comes back to the
    // instruction after `call_site`. The displaced bytes run here, and the jump skips the same
    // `span` bytes in the routine, where the hook jump now stands.
    unsigned char* prologue = w.at;
    w.copy(original, span);
    w.jump_absolute(routine + span);
    stub_writer call(call_site);
    call_near(call, prologue);
    return w.size();
}

}  // namespace

// Builds the replacement entry of the look routine: run the routine, then call `adjust` with the
// routine's second and third arguments as its first and second. Three pushes on entry also bring
// the stack to the 16-byte alignment the inner call needs.
size_t zeltor_mouse_build_stub(unsigned char* memory, uintptr_t routine, uintptr_t adjust) {
    stub_writer w(memory);
    // The game's routine runs whole first (as a subroutine at P), with its arguments saved around it.
    w.bytes({0x56, 0x52, 0x57});  // push rsi; push rdx; push rdi
    unsigned char* call_site = w.at;
    // Leaves room for the 5-byte call, whose target is known only once the code before the
    // prologue copy is written.
    w.at += 5;
    w.bytes({0x5F, 0x5A, 0x5E});                    // pop rdi; pop rdx; pop rsi
    w.bytes({0x48, 0x89, 0xF7, 0x48, 0x89, 0xD6});  // mov rdi, rsi; mov rsi, rdx
    // The routine's result (rax, xmm0) is kept across the host call, so the caller sees what the routine returned.
    w.bytes({0x50, 0x48, 0x83, 0xEC, 0x10});  // push rax; sub rsp, 16 (the stack is 16-byte aligned again)
    w.bytes({0x0F, 0x11, 0x04, 0x24});        // movups [rsp], xmm0
    w.mov_rax(adjust);
    w.bytes({0xFF, 0xD0});                    // call rax
    w.bytes({0x0F, 0x10, 0x04, 0x24});        // movups xmm0, [rsp]
    w.bytes({0x48, 0x83, 0xC4, 0x10, 0x58});  // add rsp, 16; pop rax
    w.bytes({0xC3});
    return displaced_prologue(w, call_site, zeltor_mouse_original, sizeof zeltor_mouse_original, routine);
}

// Same scheme as the mouse stub, but only the third argument is kept. It is popped into rdi as the
// one argument of `limits`, which thus runs after the routine and can change what it stored there.
// The push of rax saves the result and realigns the stack in one step.
size_t zeltor_mouse_limits_build_stub(unsigned char* memory, uintptr_t routine, uintptr_t limits) {
    stub_writer w(memory);
    w.bytes({0x52});  // push rdx
    unsigned char* call_site = w.at;
    w.at += 5;
    w.bytes({0x5F, 0x50});  // pop rdi; push rax
    w.mov_rax(limits);
    w.bytes({0xFF, 0xD0, 0x58, 0xC3});  // call rax; pop rax; ret
    return displaced_prologue(w, call_site, zeltor_mouse_limits_original, sizeof zeltor_mouse_limits_original, routine);
}

// The look hook is required and the limits hook is optional: without the second, direct mode still
// works and the game's turn acceleration stays.
void install_mouse_look(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    if (!zeltor_mouse_direct_wanted()) return;
    const hook_context c{segments, count, image_size};
    const int64_t site = hook_find_site(c, zeltor_mouse_site, zeltor_mouse_original, sizeof zeltor_mouse_original);
    if (site < 0) {
        std::printf("Mouse look: direct mode unavailable (code not found in this eboot.bin)\n");
        return;
    }
    unsigned char* page = hook_page();
    zeltor_mouse_build_stub(page, at(site), address_of(reinterpret_cast<const void*>(&zeltor_mouse_look_adjust)));
    const int64_t limits =
        hook_find_site(c, zeltor_mouse_limits_site, zeltor_mouse_limits_original, sizeof zeltor_mouse_limits_original);
    const bool limits_found = limits >= 0;
    // Both stubs share one page, the second at byte 128. It has to be written before hook_publish,
    // which takes write access away.
    if (limits_found)
        zeltor_mouse_limits_build_stub(page + 128, at(limits),
                                       address_of(reinterpret_cast<const void*>(&zeltor_mouse_look_limits)));
    hook_publish(page);
    int32_t rel;
    // hook_write_jump does not report a target out of reach, so the range is tested first, while
    // the image is still untouched.
    if (!hook_rel32(at(site) + 5, address_of(page), &rel)) {
        std::printf("Mouse look: direct mode unavailable (hook outside relative-jump range)\n");
        return;
    }
    hook_write_jump(image + site, sizeof zeltor_mouse_original, address_of(page));
    zeltor_mouse_direct_status(1);
    std::printf("Mouse look: direct mode ready (look input routine at image+0x%llx)\n", (unsigned long long)site);
    if (limits_found && hook_rel32(at(limits) + 5, address_of(page + 128), &rel)) {
        hook_write_jump(image + limits, sizeof zeltor_mouse_limits_original, address_of(page + 128));
        std::printf("Mouse look: no turn acceleration while the mouse moves (limits at image+0x%llx)\n",
                    (unsigned long long)limits);
    } else {
        std::printf("Mouse look: turn acceleration kept (limits code not found)\n");
    }
}

// Points the camera's multiply at a float of our own instead of the game's constant. No code is
// added: only the 4-byte displacement of an existing instruction changes.
void install_fov(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    const hook_context c{segments, count, image_size};
    const int64_t match = zeltor_signature_find(image, image_size, zeltor_fov_site);
    if (match < 0 || !hook_span_in_segment(c, static_cast<uint64_t>(match) + 27, 4)) {
        std::printf("FOV: unavailable (camera code not found in this eboot.bin)\n");
        return;
    }
    // The cell starts at pi / 180, and its page is never published because the setting must stay
    // writable.
    auto* cell = reinterpret_cast<float*>(hook_page());
    *cell = degree;
    int32_t disp;
    if (!hook_rel32(at(match) + 31, address_of(cell), &disp)) {
        std::printf("FOV: unavailable (setting outside relative range)\n");
        return;
    }
    std::memcpy(image + match + 27, &disp, 4);
    zeltorgpu_fov_register(cell);
    std::printf("FOV: live setting ready (camera at image+0x%llx)\n", (unsigned long long)match);
}

// Builds a stub that tests `cell` on each pass. Nonzero leaves the camera values alone; zero first
// overwrites them with neutral ones. Both paths then run the displaced load and return to the code
// after it. The caller must have checked both relative distances, as the results are ignored here.
size_t zeltor_shake_build_stub(unsigned char* memory, const int32_t* cell, uintptr_t site) {
    stub_writer w(memory);
    int32_t rel;
    // A rip-relative operand counts from the end of the whole instruction, including the
    // immediate: 2 opcode bytes, 4 of displacement and 1 immediate make 7.
    hook_rel32(w.address() + 7, address_of(cell), &rel);
    w.bytes({0x83, 0x3D});  // cmp dword [rip -> cell], 0
    w.u32(static_cast<uint32_t>(rel));
    w.bytes({0x00, 0x0F, 0x85});  // jne keep (rel32: 10 + 16 stores of 10 bytes)
    // One store for the zoom and 16 for the matrix, 10 bytes each: 17 * 10 = 170. Adding or
    // resizing a store changes this distance and the 196 in install_post_effects.
    w.u32(170);
    // mov dword [rbp-0x234], 1.0 (the zoom factor); then the 4x4 matrix at [rbp-0x170] becomes the identity.
    w.bytes({0xC7, 0x85});
    w.u32(static_cast<uint32_t>(-0x234));
    w.u32(one_f32);
    for (int i = 0; i < 16; ++i) {
        w.bytes({0xC7, 0x85});
        w.u32(static_cast<uint32_t>(-0x170 + 4 * i));
        // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix.
        w.u32(i % 5 == 0 ? one_f32 : 0);
    }
    w.copy(zeltor_shake_original, sizeof zeltor_shake_original);  // keep: the displaced load of the zoom factor
    hook_rel32(w.address() + 5, site + sizeof zeltor_shake_original, &rel);
    w.bytes({0xE9});
    w.u32(static_cast<uint32_t>(rel));
    return w.size();
}

// Clears the mask bits of the unwanted effects once, at installation, then sets up the live shake
// switch. A row that fails is skipped without stopping the others, and the shake hook is tried in
// any case.
void install_post_effects(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    const hook_context c{segments, count, image_size};
    const uint32_t off = zeltorgpu_post_effects_off();
    for (const postfx_row& row : zeltor_postfx) {
        if (!(off & row.bit)) continue;
        const int64_t match = zeltor_signature_find(image, image_size, row.site);
        int64_t cell = -1;
        if (match >= 0) {
            int32_t disp;
            std::memcpy(&disp, image + match + 3, 4);
            // The displacement follows 3 opcode bytes and counts from the end of the 7-byte lea.
            // The sum is an image offset and can be negative, hence the test below.
            cell = match + 7 + disp;
        }
        if (cell < 0 || !hook_span_in_segment(c, static_cast<uint64_t>(cell), 4)) {
            std::printf("Effects: %s switch unavailable (code not found in this eboot.bin)\n", row.name);
            continue;
        }
        uint32_t v;
        std::memcpy(&v, image + cell, 4);
        // Only values 0xFF0 to 0xFFF pass. The rows clear bits of the low digit alone, so a mask
        // changed by one row still passes for the next: with bits 1 and 4 off, 0xFFF becomes
        // 0xFFE, then 0xFFA.
        if ((v & 0xFFFFFFF0u) != 0xFF0u) {
            std::printf("Effects: %s switch unavailable (unknown feature mask %08x)\n", row.name, v);
            continue;
        }
        const uint32_t cleared = v & ~row.bit;
        std::memcpy(image + cell, &cleared, 4);
        std::printf("Effects: %s off (feature mask %08x -> %08x)\n", row.name, v, cleared);
    }

    const int64_t site = hook_find_site(c, zeltor_shake_site, zeltor_shake_original, sizeof zeltor_shake_original);
    if (site < 0) {
        std::printf("Camera shake: switch unavailable (camera code not found in this eboot.bin)\n");
        return;
    }
    auto* cell = reinterpret_cast<int32_t*>(hook_page());
    *cell = 1;
    // The stub needs its own page: publishing removes write access, while the cell must remain
    // writable.
    unsigned char* stub = hook_page();
    int32_t rel;
    // Tests the two distances the stub will encode: the cell from the end of the cmp at 7, and the
    // way back from the end of the stub, 7 + 6 + 170 + 8 + 5 = 196.
    if (!hook_rel32(address_of(stub) + 7, address_of(cell), &rel) ||
        !hook_rel32(address_of(stub) + 196, at(site) + sizeof zeltor_shake_original, &rel)) {
        std::printf("Camera shake: switch unavailable (stub outside relative range)\n");
        return;
    }
    zeltor_shake_build_stub(stub, cell, at(site));
    hook_publish(stub);
    if (!hook_rel32(at(site) + 5, address_of(stub), &rel)) {
        std::printf("Camera shake: switch unavailable (hook outside relative-jump range)\n");
        return;
    }
    hook_write_jump(image + site, sizeof zeltor_shake_original, address_of(stub));
    zeltorgpu_camera_shake_register(cell);
    std::printf("Camera shake: live setting ready (camera at image+0x%llx)\n", (unsigned long long)site);
}

// Returns 0 for a missing or unreadable size, -1 for one out of range and 1 when the outputs are
// set; otherwise they stay untouched. "1280x720" gives 1, "1920x1080" gives -1 because nothing
// would shrink, and "1920x1079" is accepted.
int zeltor_render_res_parse(const char* text, uint32_t* width, uint32_t* height) {
    unsigned w = 0, h = 0;
    if (!text || !*text || std::sscanf(text, "%ux%u", &w, &h) != 2) return 0;
    if (w < 320 || w > 1920 || h < 180 || h > 1080 || (w == 1920 && h == 1080)) return -1;
    *width = w, *height = h;
    return 1;
}

// Writes the stub to `memory` with distances computed for execution at `runs_at`. Returns its
// size, or 0 with nothing written when a jump cannot reach.
size_t zeltor_scene_rect_build_stub(unsigned char* memory, uintptr_t runs_at, uintptr_t site, uint32_t width,
                                    uint32_t height) {
    int32_t taken, back;
    // Each rectangle block takes 51 bytes, so two take 0x66. The 8 displaced bytes, the 6-byte je
    // and the 5-byte jmp follow, which puts the ends of the jumps at 0x74 and 0x79. The original
    // je ended at site + 10 and jumped 0x70 further, to site + 0x7A.
    if (!hook_rel32(runs_at + 0x74, site + 0x7A, &taken) || !hook_rel32(runs_at + 0x79, site + 10, &back)) return 0;
    stub_writer w(memory);
    // The two view rectangles {x, y, width, height} at [r14+r13+0x1f0] and [r12+r13+0x1f0]: the full display
    // (0, 0, 1920, 1080) shrinks to the scene.
    for (unsigned char base : {0x2E, 0x2C}) {
        w.bytes({0x4B, 0x8D, 0x84, base, 0xF0, 0x01, 0x00, 0x00});  // lea rax, [base+r13+0x1f0]
        // Every jne in the block lands on its end at byte 51. This one ends at 13, and 13 + 0x26 =
        // 51. A rectangle that is not exactly the full display is left as it is.
        w.bytes({0x83, 0x38, 0x00, 0x75, 0x26});                    // cmp dword [rax], 0; jne next
        w.bytes({0x83, 0x78, 0x04, 0x00, 0x75, 0x20});              // cmp dword [rax+4], 0; jne next
        w.bytes({0x81, 0x78, 0x08, 0x80, 0x07, 0x00, 0x00, 0x75, 0x17});  // cmp dword [rax+8], 1920; jne next
        w.bytes({0x81, 0x78, 0x0C, 0x38, 0x04, 0x00, 0x00, 0x75, 0x0E});  // cmp dword [rax+12], 1080; jne next
        w.bytes({0xC7, 0x40, 0x08});
        w.u32(width);
        w.bytes({0xC7, 0x40, 0x0C});
        w.u32(height);
    }
    w.bytes({0x48, 0x8B, 0x75, 0xC0, 0x80, 0x7E, 0x10, 0x00});  // the displaced mov rsi, [rbp-0x40]; cmp
    w.bytes({0x0F, 0x84});                                      // je to the displaced short jump's target
    w.u32(static_cast<uint32_t>(taken));
    w.bytes({0xE9});
    w.u32(static_cast<uint32_t>(back));
    return w.size();
}

// Applies the size to the view copy and to all four size loads, or to none: every site and
// distance is checked before the first byte of the image changes, so scene and views cannot
// disagree.
void install_scene_resolution(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    const char* text = zeltorgpu_switch("ZELTOR_RENDER_RES");
    uint32_t width = 0, height = 0;
    const int parsed = zeltor_render_res_parse(text, &width, &height);
    if (parsed == 0) return;
    if (parsed < 0) {
        std::printf("Scene resolution: %s ignored (only sizes below 1920x1080)\n", text);
        return;
    }
    const hook_context c{segments, count, image_size};
    int64_t sizes[4];
    for (int i = 0; i < 4; ++i) {
        sizes[i] = zeltor_signature_find(image, image_size, zeltor_scene_size_sites[i].site);
        if (sizes[i] < 0 || !hook_span_in_segment(c, static_cast<uint64_t>(sizes[i]), 12)) {
            std::printf("Scene resolution: unavailable (%s size code not found in this eboot.bin)\n",
                        zeltor_scene_size_sites[i].name);
            return;
        }
    }
    const int64_t site = zeltor_signature_find(image, image_size, zeltor_scene_rect_site);
    if (site < 0 || !hook_span_in_segment(c, static_cast<uint64_t>(site), 10)) {
        std::printf("Scene resolution: unavailable (view copy code not found in this eboot.bin)\n");
        return;
    }
    unsigned char* page = hook_page();
    if (zeltor_scene_rect_build_stub(page, address_of(page), at(site), width, height) == 0) {
        std::printf("Scene resolution: unavailable (stub outside relative range)\n");
        return;
    }
    protect(page, platform::page_size(), boot_segment_read | boot_segment_execute);
    int32_t rel;
    if (!hook_rel32(at(site) + 5, address_of(page), &rel)) {
        std::printf("Scene resolution: unavailable (hook outside relative-jump range)\n");
        return;
    }
    hook_write_jump(image + site, 10, address_of(page));
    for (int i = 0; i < 4; ++i) {
        unsigned char* s = image + sizes[i];
        const bool width_in_eax = zeltor_scene_size_sites[i].order == 0;
        // Replaces each 6-byte load with a 5-byte mov of a constant and a nop, keeping the
        // register order. For 1280x720 with order 0 the bytes are B8 00 05 00 00 90, then B9 D0 02
        // 00 00 90.
        s[0] = width_in_eax ? 0xB8 : 0xB9;
        std::memcpy(s + 1, &width, 4);
        s[5] = 0x90;
        s[6] = width_in_eax ? 0xB9 : 0xB8;
        std::memcpy(s + 7, &height, 4);
        s[11] = 0x90;
    }
    std::printf("Scene resolution: 3D scene %ux%u, display and UI 1920x1080 (views at image+0x%llx)\n", width, height,
                (unsigned long long)site);
}
