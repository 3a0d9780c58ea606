// The prompt hooks over a synthetic image holding the twelve rows of the patched build at their offsets (with fake
// allocation, constructor and initialiser routines), and game records built in host memory.
#include "runtime/prompt_hooks.h"

#include <ucontext.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/game_hooks.h"
#include "runtime/memory.h"
#include "tests/runtime/hook_image.h"

namespace {

using namespace Xbyak::util;

// ---- The game's side ----

uint32_t bound_mask = 0xFFFF;  // buttons with a key
// Tests set this to 0 to act out console prompts in mid-test; SetUp puts it back to 1.
int pc_prompts = 1;
int test_prompts_pc() { return pc_prompts; }
// Answers 0 for no key, 1 with a name written to the buffer, and 2 for a mouse button with the
// buffer left untouched. The range test comes before the shift, so the shift count stays within 0
// to 15. With the full mask, index 3 gives "K3".
int test_binding(int index, char* buffer, size_t size) {
    if (index < 0 || index > 15 || !(bound_mask >> index & 1) || size < 9) return 0;
    if (index == 5) return 2;  // R2 on the left mouse button
    std::snprintf(buffer, size, "K%d", index);
    return 1;
}

uint32_t refused_tiling = 0;  // nonzero: the initialiser reports this tiling index
// The block comes back zeroed, so fields the initialiser does not write read as 0. It is not freed
// here and lives until the process ends.
uint64_t fake_allocate(uint64_t size) { return reinterpret_cast<uintptr_t>(std::calloc(1, size)); }
// Stands in for a fourteen-argument routine: the size pointer is the fourth argument, the pixel
// address the eleventh and the pitch alignment the twelfth. Arguments past the sixth arrive on the
// stack, so the code that jumps here must have restored the stack pointer exactly.
uint64_t fake_initialise(uint64_t object, uint64_t, uint64_t, const uint32_t* size, uint64_t, uint64_t, uint64_t,
                         uint64_t, uint64_t, uint64_t, uint64_t pixels, uint64_t pitch_align, uint64_t, uint64_t) {
    auto* o = reinterpret_cast<uint8_t*>(object);
    const uint32_t w = size[0], h = size[1], pitch = w * 4;
    std::memcpy(o + 0x18, &w, 4), std::memcpy(o + 0x1C, &h, 4), std::memcpy(o + 0x8C, &pitch, 4);
    const uint64_t tiling = refused_tiling ? refused_tiling : 8;
    // The pixel address is stored in units of 256 bytes; texel undoes this by shifting the low 40
    // bits left by 8.
    const uint64_t d0 = (pixels >> 8) | (10ull << 52);
    // Width and height are stored minus one, the width from bit 0, the height from bit 14, and the
    // tiling index from bit 52. A 2048 x 1024 atlas gives 2047 and 1023.
    const uint64_t d1 = (w - 1) | (uint64_t(h - 1) << 14) | (tiling << 52);
    std::memcpy(o + 0x90, &d0, 8), std::memcpy(o + 0x98, &d1, 8);
    // Success depends on the caller asking for a pitch alignment of 256, so a wrong twelfth
    // argument shows up as a failed initialisation.
    return pitch_align == 256 ? 1 : 0;
}

// A jump instead of a call leaves the return address and stack arguments where the host function
// expects them. Only rax is overwritten, which carries no integer argument.
void jump_to(image_asm& a, const void* host) {
    a.mov(rax, reinterpret_cast<uintptr_t>(host));
    a.jmp(rax);
}

// The rows at their offsets; hooked routines continue after their rows with an epilogue and a return.
void build_prompt_image(hook_image& img) {
    for (const prompt_code_row& row : zeltor_prompt_code) std::memcpy(img.base + row.offset, row.bytes, row.length);
    // Each entry is a routine's offset plus the length of its row, so execution runs from the
    // copied bytes straight into the code written here.
    const uint64_t epilogue_after[] = {0xFC4D90 + 27, 0xDEE9C0 + 21, 0xDEEBD0 + 14, 0x51F4C0 + 20, 0x42D370 + 20};
    // Stack bytes to drop before the pops, in the same order as the offsets above. They must match
    // what the row's prologue took, or the pops load wrong registers and the return goes astray;
    // 0x8 is a single pushed rax.
    const uint32_t frames[] = {0x118, 0x8, 0x8, 0x98, 0x118};
    for (int i = 0; i < 5; ++i) {  // rbp frames pushing r15..rbx (and rax for rows 3 and 4)
        image_asm a(img, epilogue_after[i]);
        a.add(rsp, frames[i]), a.pop(rbx), a.pop(r12), a.pop(r13), a.pop(r14), a.pop(r15), a.pop(rbp);
        // The result tells that the routine reached its end: 0x600D to 0x6011 for i from 0 to 4,
        // the range the stub test accepts.
        a.mov(eax, 0x600D + i), a.ret();
    }
    for (uint64_t row : {0xDEE8A0 + 21, 0xDEE930 + 21}) {  // push rbx; then a return
        image_asm a(img, row);
        a.pop(rbx), a.mov(eax, 0x600D), a.ret();
    }
    {
        // A relative branch counts from the end of its five bytes, so this is where the row at
        // 0x321970 leads: 0x321975 + 0x7a5b = 0x3293d0. The allocator has to sit exactly there.
        image_asm a(img, 0x321970 + 5 + 0x7a5b);
        jump_to(a, reinterpret_cast<const void*>(&fake_allocate));
    }
    {
        image_asm a(img, 0x2CEA70 + 24);
        a.raw({0x00, 0x00, 0x00, 0x89, 0x47, 0x08, 0xc3});  // the rest of or eax, imm32; mov [rdi+8], eax; ret
    }
    {
        // The 24-byte row stops inside an instruction, after the first byte of its displacement.
        // The three bytes ff complete 0xffffff40, which is -0xc0.
        image_asm a(img, 0x2D0DB0 + 24);
        a.raw({0xff, 0xff, 0xff});  // the rest of mov [rbp-0xc0], r9d
        // The frame is taken down before the jump, so the fake initialiser sees the stack as it
        // was on entry. The pops touch callee-saved registers, which leaves the argument registers
        // intact.
        a.add(rsp, 0xf8), a.pop(rbx), a.pop(r12), a.pop(r13), a.pop(r14), a.pop(r15), a.pop(rbp);
        jump_to(a, reinterpret_cast<const void*>(&fake_initialise));
    }
}

// An icon set of 27 icons over a 2048 x 1024 atlas: icons 0..15 are buttons 0..15, the rest other pictures.
struct icon_set {
    // Stands for the game's record; put writes the fields at the raw offsets where the handlers
    // look for them. The record and its arrays are one object and the record holds their
    // addresses, so a copied icon_set would still point into the original.
    uint8_t record[0x100] = {};
    uint8_t texture[0x100] = {};
    uint8_t icons[27][48] = {};
    glyph_quad quads[27] = {};

    // The defaults describe the atlas that is recognised; a test changes one value to get a
    // rejected one. The count is just the number stored in the record, as the arrays hold 27
    // entries whatever it says.
    icon_set(uint32_t width = 2048, uint32_t height = 1024, uint32_t count = 27) {
        const uint64_t klass = reinterpret_cast<uintptr_t>(image) + prompt_atlas_class_offset;
        const uint32_t kind = 14u << 15;
        std::memcpy(texture, &klass, 8), std::memcpy(texture + 8, &kind, 4);
        std::memcpy(texture + 0x18, &width, 4), std::memcpy(texture + 0x1C, &height, 4);
        put(0x18, count), put(0x20, reinterpret_cast<uintptr_t>(icons)), put(0x40, reinterpret_cast<uintptr_t>(quads));
        put(0x50, reinterpret_cast<uintptr_t>(texture));
        // Fills 0x58 to 0x97 with the distinct values 0xA0 to 0xDF, the eight material words after
        // the texture pointer at 0x50. A word copied from the wrong offset then shows a wrong
        // value.
        for (int i = 0; i < 72 - 8; ++i) record[0x58 + i] = static_cast<uint8_t>(0xA0 + i);
        for (int i = 0; i < 27; ++i) {
            // Icons 16 to 26 repeat the button numbers 0 to 10 but carry 3 instead of -1 as their
            // second value, so the button number alone cannot mark an icon as a plain button.
            const uint32_t button = i < 16 ? i : i - 16;
            const int32_t second = i < 16 ? -1 : 3;
            // Cells lie on a 64-pixel grid but cover 60 x 40, which leaves gaps for the tests to
            // probe. Icon 17 is 64,64 to 124,104.
            const prompt_rect r{(i % 16) * 64, (i / 16) * 64, (i % 16) * 64 + 60, (i / 16) * 64 + 40};
            std::memcpy(icons[i], &button, 4), std::memcpy(icons[i] + 4, &second, 4), std::memcpy(icons[i] + 16, &r, 16);
            set_quad(i, r);
        }
    }
    template <typename T>
    void put(int offset, T value) {
        std::memcpy(record + offset, &value, sizeof value);
    }
    // Corners run top left, top right, bottom right, bottom left. The divisors are fixed at 2048
    // and 1024, whatever size the constructor stored in the texture.
    void set_quad(int i, const prompt_rect& r) {
        const float x0 = r.x0 / 2048.0f, x1 = r.x1 / 2048.0f, y0 = r.y0 / 1024.0f, y1 = r.y1 / 1024.0f;
        quads[i].corners[0].u = x0, quads[i].corners[0].v = y0, quads[i].corners[1].u = x1, quads[i].corners[1].v = y0;
        quads[i].corners[2].u = x1, quads[i].corners[2].v = y1, quads[i].corners[3].u = x0, quads[i].corners[3].v = y1;
    }
    uint64_t address() const { return reinterpret_cast<uintptr_t>(record); }
    uint64_t texture_address() const { return reinterpret_cast<uintptr_t>(texture); }
};

// Gives each test a new image and empty prompt state, and resets the globals that the fake input
// and the fake initialiser read, so a value changed by one test does not reach the next.
class PromptHooks : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_memory_reserve();
        img = std::make_unique<hook_image>();
        build_prompt_image(*img);
        prompt_hooks_reset();
        prompt_hooks_set_input(test_prompts_pc, test_binding);
        bound_mask = 0xFFFF, pc_prompts = 1, refused_tiling = 0;
    }
    // The test callbacks are detached and the prompt state dropped while the image still exists.
    void TearDown() override {
        prompt_hooks_set_input(nullptr, nullptr);
        prompt_hooks_reset();
        img.reset();
    }
    std::unique_ptr<hook_image> img;
};

// The pixel at atlas (x, y) of a texture object prompt_create made.
uint32_t texel(uint64_t texture, int x, int y) {
    // The mask keeps the low 40 bits, which hold the address divided by 256, and drops the fields
    // from bit 52 up. Rows follow each other without padding because the fake pitch is width * 4;
    // in a 2048-wide atlas (62, 20) is element 20 * 2048 + 62 = 41022.
    uint64_t d0;
    std::memcpy(&d0, reinterpret_cast<const void*>(texture + 0x90), 8);
    const auto* pixels = reinterpret_cast<const uint32_t*>((d0 & ((1ull << 40) - 1)) << 8);
    uint32_t width;
    std::memcpy(&width, reinterpret_cast<const void*>(texture + 0x18), 4);
    return pixels[size_t(y) * width + x];
}

TEST_F(PromptHooks, an_atlas_gets_a_keyboard_copy_once) {
    icon_set set;
    const std::string out = printed([&] { prompt_lookup(set.address()); });
    EXPECT_EQ(out, "Button prompts: atlas 0 keyboard and mouse copy ready (icons with keys ffff, 16 glyphs)\n");
    // Stops the test on failure, because the lines below read pixels through the copy's texture
    // pointer.
    ASSERT_EQ(prompt_states[0].load(), prompt_ready);
    const prompt_atlas& a = prompt_atlases[0];
    EXPECT_EQ(a.game_texture, set.texture_address());
    const uint64_t copy = a.material.words[0];
    EXPECT_EQ(texel(copy, 3, 3), 0xE0FFFFFFu) << "a key cap's rim in icon 0";
    EXPECT_EQ(texel(copy, 62, 20), 0u) << "outside the cell";
    // Button 5 is the one test_binding answers with 2. Its cell starts at x = 320, so x = 350, y =
    // 20 is the middle of the 60 x 40 picture.
    EXPECT_EQ(texel(copy, 5 * 64 + 30, 20), 0x70383838u) << "the mouse body of R2";
    // Word 1 has to equal record bytes 0x58 to 0x5F read in little-endian order, here
    // 0xA7A6A5A4A3A2A1A0.
    EXPECT_EQ(a.material.words[1], set.record[0x58] | uint64_t(set.record[0x59]) << 8 | uint64_t(set.record[0x5A]) << 16 |
                                       uint64_t(set.record[0x5B]) << 24 | uint64_t(set.record[0x5C]) << 32 |
                                       uint64_t(set.record[0x5D]) << 40 | uint64_t(set.record[0x5E]) << 48 |
                                       uint64_t(set.record[0x5F]) << 56);
    // The record holds 0xC8 to 0xDF at the matching place, 0x80 to 0x97, so zeros here prove that
    // these three words were not taken over from it.
    EXPECT_EQ(a.material.words[6] | a.material.words[7] | a.material.words[8], 0u);
    EXPECT_EQ(printed([&] { prompt_lookup(set.address()); }), "") << "each atlas is processed once";
}

TEST_F(PromptHooks, unknown_atlases_keep_the_console_icons) {
    struct reject_case {
        const char* what;
        uint32_t width, height, count, mask;
        bool skewed_quad;
        // Null means the lookup gives up without a message and leaves slot 0 free; otherwise the
        // atlas takes the slot, is marked rejected and logs the line.
        const char* line;
    } cases[] = {
        {"2048 x 512", 2048, 512, 27, 0xFFFF, false, "not recognized"},
        {"a quad off its rect", 2048, 1024, 27, 0xFFFF, true, "not recognized"},
        {"no bound button", 2048, 1024, 27, 0, false, "not recognized"},
        {"26 icons", 2048, 1024, 26, 0xFFFF, false, nullptr},
    };
    for (const reject_case& c : cases) {
        // Frees slot 0 for each case, since the expected message and the state checks name atlas
        // 0.
        prompt_hooks_reset();
        bound_mask = c.mask;
        icon_set set(c.width, c.height, c.count);
        // Moves one edge of icon 4 by about 0.004 pixel (2e-6 * 2048), which is already enough to
        // have the atlas turned down.
        if (c.skewed_quad) set.quads[4].corners[2].u += 2e-6f;
        const std::string out = printed([&] { prompt_lookup(set.address()); });
        if (c.line) {
            // The counts read 0000 and 0 even in the cases where the keys are bound.
            EXPECT_EQ(out, "Button prompts: atlas 0 not recognized, PS4 icons kept (icons with keys 0000, 0 glyphs)\n")
                << c.what;
            EXPECT_EQ(prompt_states[0].load(), prompt_rejected) << c.what;
        } else {
            EXPECT_EQ(out, "") << c.what;
            EXPECT_EQ(prompt_states[0].load(), prompt_free) << c.what;
        }
        EXPECT_EQ(printed([&] { prompt_lookup(set.address()); }), "") << c.what << ": never retried";
        EXPECT_EQ(prompt_any_ready.load(), 0u);
    }
}

TEST_F(PromptHooks, a_refused_texture_keeps_the_console_icons) {
    // The fake initialiser still returns success; just the tiling index in its descriptor changes
    // from 8 to 3. The refusal must therefore come from reading the finished object back. The
    // pitch of 8192 is the normal 2048 * 4.
    refused_tiling = 3;
    icon_set set;
    EXPECT_EQ(printed([&] { prompt_lookup(set.address()); }),
              "Button prompts: the game refused the atlas (pitch 8192, tile 3); PS4 icons kept\n"
              "Button prompts: atlas 0 not recognized, PS4 icons kept (icons with keys 0000, 0 glyphs)\n");
}

// The position takes the first 12 bytes, so u and v lie at offsets 12 and 16.
struct vertex {
    float x, y, z, u, v, extra[4];
};
// The array is handed over as a bare address, so the stride has to stay at 36 bytes; another size
// would shift the later vertices.
static_assert(sizeof(vertex) == 36);

// Holds what a draw hands to the hook: the vertex count at 0x40, the vertex array at 0x48 and the
// material pointer at 0x58. The vector owns the vertices, so the stored address holds until the
// next set call or the object's end.
struct draw_object {
    uint8_t bytes[0x60] = {};
    std::vector<vertex> vertices;
    // An empty list stores a count of 0 and a null array; the tests use that to have the quad
    // argument alone decide the swap.
    void set(uint64_t material, const std::vector<std::pair<float, float>>& uv) {
        vertices.clear();
        for (auto [u, v] : uv) vertices.push_back({0, 0, 0, u, v, {}});
        const int32_t n = static_cast<int32_t>(vertices.size());
        const uint64_t array = vertices.empty() ? 0 : reinterpret_cast<uintptr_t>(vertices.data());
        std::memcpy(bytes + 0x40, &n, 4), std::memcpy(bytes + 0x48, &array, 8), std::memcpy(bytes + 0x58, &material, 8);
    }
    uint64_t material() const {
        uint64_t m;
        std::memcpy(&m, bytes + 0x58, 8);
        return m;
    }
    uint64_t address() const { return reinterpret_cast<uintptr_t>(bytes); }
};

// Fills just two opposite corners and leaves corners 1 and 3 at zero. That is enough to give a
// centre: u from 64 to 124 gives 94, the u_mid of the draw test.
glyph_quad quad_at(float u0, float v0, float u1, float v1) {
    glyph_quad q{};
    q.corners[0].u = u0, q.corners[0].v = v0, q.corners[2].u = u1, q.corners[2].v = v1;
    return q;
}

TEST_F(PromptHooks, draws_of_key_cap_cells_use_the_copy) {
    icon_set set;
    printed([&] { prompt_lookup(set.address()); });
    // Word 0 is the texture, which ties a material to its atlas; the other values are arbitrary.
    uint64_t game_material[9] = {set.texture_address(), 1, 2, 3, 4, 5, 6, 7, 8};
    const uint64_t game = reinterpret_cast<uintptr_t>(game_material);
    // Two sizes packed into one argument, 64 in the low half and 40 in the high half.
    const uint64_t size = 64ull | (40ull << 32);
    // Icon 1 spans u 64/2048 .. 124/2048, v 0 .. 40/1024; icon 16 (not a button) starts at v 64/1024.
    const float u_mid = 94 / 2048.0f, v_mid = 20 / 1024.0f, off_v = 80 / 1024.0f;
    // The second quad has its centre at v = 80/1024, inside the row of icon 16, which is a picture
    // without a key cap.
    glyph_quad on = quad_at(64 / 2048.0f, 0, 124 / 2048.0f, 40 / 1024.0f), off = quad_at(0, off_v, 0.01f, off_v);
    draw_object d;
    d.set(game, {});
    const std::string first = printed([&] { prompt_draw(d.address(), size, reinterpret_cast<uintptr_t>(&on)); });
    EXPECT_EQ(first, "Button prompts: first keyboard icon drawn\n");
    const uint64_t copy = d.material();
    EXPECT_EQ(copy, reinterpret_cast<uintptr_t>(&prompt_atlases[0].copies[0]));
    // The object now carries the copy instead of the game's material, so the hook has to know its
    // own copy as well; otherwise the next draw would not be handled.
    EXPECT_EQ(printed([&] { prompt_draw(d.address(), size, reinterpret_cast<uintptr_t>(&on)); }), "");
    EXPECT_EQ(d.material(), copy) << "kept while it draws a cap";
    prompt_draw(d.address(), size, reinterpret_cast<uintptr_t>(&off));
    EXPECT_EQ(d.material(), game) << "the game's material back for another cell";

    struct swap_case {
        const char* what;
        glyph_quad corners;
        // Vertices come in groups of six, one group per glyph, and the test sets just the first
        // and third of a group. The zeros in the other four must not matter. With twelve vertices
        // both groups have to lie on caps, so a second group at off_v prevents the swap.
        std::vector<std::pair<float, float>> uv;
        uint64_t size;
        // Checked twice, against the return value and against the material left in the object, so
        // the two cannot disagree.
        int swapped;
    } cases[] = {
        {"centre on the glyph's edge", quad_at(124 / 2048.0f, 0, 124 / 2048.0f, 40 / 1024.0f), {}, size, 1},
        {"six vertices on the cap", on, {{u_mid, v_mid}, {}, {u_mid, v_mid}, {}, {}, {}}, size, 1},
        {"twelve, the second group elsewhere", on,
         {{u_mid, v_mid}, {}, {u_mid, v_mid}, {}, {}, {}, {0, off_v}, {}, {0, off_v}, {}, {}, {}}, size, 0},
        {"a zero size", on, {}, 40ull << 32, 0},
        {"off every cap", off, {}, size, 0},
    };
    for (const swap_case& c : cases) {
        draw_object x;
        x.set(game, c.uv);
        EXPECT_EQ(zeltor_prompt_swap(&prompt_atlases[0], x.address(), c.size, reinterpret_cast<uintptr_t>(&c.corners)),
                  c.swapped)
            << c.what;
        EXPECT_EQ(x.material() != game, c.swapped == 1) << c.what;
    }
    // Same quad and size as a draw that swaps, but word 0 of the material is not the atlas
    // texture, so the position alone must not trigger a swap.
    draw_object other;
    uint64_t other_material[9] = {0x1234};
    other.set(reinterpret_cast<uintptr_t>(other_material), {});
    EXPECT_EQ(zeltor_prompt_swap(&prompt_atlases[0], other.address(), size, reinterpret_cast<uintptr_t>(&on)), 0)
        << "a material of another texture";

    pc_prompts = 0;
    draw_object pad;
    pad.set(game, {});
    prompt_draw(pad.address(), size, reinterpret_cast<uintptr_t>(&on));
    EXPECT_EQ(pad.material(), game) << "console prompts: left alone";
}

TEST_F(PromptHooks, reads_of_bad_addresses_fail_without_a_signal) {
    uint8_t buffer[16];
    EXPECT_EQ(prompt_read(0, buffer, 8), 0);
    EXPECT_EQ(prompt_read(0xFFF0, buffer, 8), 0);
    // Eight bytes from here run past the top of the address space, so an end computed as address +
    // size would wrap to a small number.
    EXPECT_EQ(prompt_read(~0ull - 4, buffer, 8), 0);
    // An address range that is reserved but cannot be read; the read has to report failure instead
    // of faulting.
    void* hole = platform::reserve_anywhere(4096);
    EXPECT_EQ(prompt_read(reinterpret_cast<uintptr_t>(hole), buffer, 8), 0);
    platform::release(hole, 4096);
    // The good case copies the lower half of the buffer into the upper half, so source and
    // destination do not overlap.
    EXPECT_EQ(prompt_read(reinterpret_cast<uintptr_t>(buffer), buffer + 8, 8), 1);
    // Handlers given stale pointers give up.
    EXPECT_EQ(printed([&] { prompt_lookup(reinterpret_cast<uintptr_t>(hole)); }), "");
    prompt_texture_widget(0x20);
    // Small values that point at nothing. After the failed call the image argument has to be
    // unchanged, because the game goes on to use it.
    uint64_t image_arg = 0x30, rect_arg = 0x40;
    prompt_text_image(0x50, &image_arg, &rect_arg);
    EXPECT_EQ(image_arg, 0x30u);
}

// ---- Menus ----

struct name_object {
    // Mirrors a name object with the length at 8 and the characters from 16, which leaves room for
    // 80 bytes of text.
    uint8_t bytes[96] = {};
    explicit name_object(const char* text) {
        const uint32_t n = static_cast<uint32_t>(std::strlen(text));
        std::memcpy(bytes + 8, &n, 4), std::memcpy(bytes + 16, text, n);
    }
};

// A texture with its size at 0x18 and 0x1C, and an image object pointing to it at 0x18. Bytes 0 to
// 23 of the image hold 1 to 24, so a test can tell whether a replacement keeps them. The pointer
// leads into the same struct, so a sheet must stay where it was built.
struct sheet {
    uint8_t texture[0x40] = {};
    uint8_t image_object[0x40] = {};
    sheet(uint32_t w, uint32_t h) {
        std::memcpy(texture + 0x18, &w, 4), std::memcpy(texture + 0x1C, &h, 4);
        const uint64_t t = reinterpret_cast<uintptr_t>(texture);
        std::memcpy(image_object + 0x18, &t, 8);
        for (int i = 0; i < 0x18; ++i) image_object[i] = static_cast<uint8_t>(i + 1);
    }
};

// Builds the chain a handler follows from the rich-text object: depth at 0x30 and stack at 0x38,
// the top stack entry, its map at 0x30, then the map's count at 0x18 and table at 0x20. The table
// holds pairs of name and item, and an item carries its image at 0x18 and its rect at 0x20.
struct menu_fixture {
    std::vector<std::unique_ptr<name_object>> names;
    std::vector<std::array<uint8_t, 0x30>> items;
    std::vector<uint64_t> entries;
    uint8_t map[0x30] = {}, top[0x40] = {}, rich[0x40] = {};
    // Entry 0 stays null and the depth is 2, so a handler has to take the last entry, stack[depth
    // - 1], to find the map.
    uint64_t stack[2] = {};

    menu_fixture(sheet& s, const std::vector<std::pair<const char*, prompt_rect>>& legend) {
        // Sized once before addresses are taken; growing the vector later would move the items and
        // leave the table with dangling pointers.
        items.resize(legend.size());
        for (size_t i = 0; i < legend.size(); ++i) {
            names.push_back(std::make_unique<name_object>(legend[i].first));
            const uint64_t image_object = reinterpret_cast<uintptr_t>(s.image_object);
            std::memcpy(items[i].data() + 0x18, &image_object, 8), std::memcpy(items[i].data() + 0x20, &legend[i].second, 16);
        }
        for (size_t i = 0; i < legend.size(); ++i) {
            entries.push_back(reinterpret_cast<uintptr_t>(names[i]->bytes));
            entries.push_back(reinterpret_cast<uintptr_t>(items[i].data()));
        }
        const uint32_t count = static_cast<uint32_t>(legend.size());
        const uint64_t table = reinterpret_cast<uintptr_t>(entries.data()), m = reinterpret_cast<uintptr_t>(map);
        std::memcpy(map + 0x18, &count, 4), std::memcpy(map + 0x20, &table, 8), std::memcpy(top + 0x30, &m, 8);
        stack[1] = reinterpret_cast<uintptr_t>(top);
        const int32_t depth = 2;
        const uint64_t s_addr = reinterpret_cast<uintptr_t>(stack);
        std::memcpy(rich + 0x30, &depth, 4), std::memcpy(rich + 0x38, &s_addr, 8);
    }
    // The rich-text image call: the image argument after the handler.
    uint64_t text_image(sheet& s, prompt_rect r) {
        // The handler gets the addresses of both arguments and swaps the image by overwriting the
        // first. The rect is a by-value copy that lives until this function returns.
        uint64_t image_arg = reinterpret_cast<uintptr_t>(s.image_object), rect_arg = reinterpret_cast<uintptr_t>(&r);
        prompt_text_image(reinterpret_cast<uintptr_t>(rich), &image_arg, &rect_arg);
        return image_arg;
    }
};

TEST_F(PromptHooks, menu_legends_give_sheet_copies_for_bound_buttons) {
    sheet s(256, 64);
    menu_fixture m(s, {{"cancel", {0, 0, 40, 30}},
                       {"cancel_button", {40, 0, 80, 30}},
                       {"button_l1", {80, 0, 120, 30}},
                       {"l10", {120, 0, 160, 30}},
                       {"R1Button", {160, 0, 200, 30}}});
    uint64_t replaced = 0;
    const std::string out = printed([&] { replaced = m.text_image(s, {0, 0, 40, 30}); });
    EXPECT_EQ(out,
              "Button prompts: text images 0 keyboard and mouse copy ready (3 buttons with keys in 1 sheets; other "
              "images: cancel_button l10 )\n"
              "Button prompts: text images 0 buttons: cancel@0,0 button_l1@80,0 R1Button@160,0 \n"
              "Button prompts: first keyboard icon in rich text (menus)\n");
    const prompt_atlas& sh = prompt_menus[0].sheets[0];
    EXPECT_EQ(replaced, reinterpret_cast<uintptr_t>(&sh.image));
    // Bits 1, 6 and 7 come from cancel, button_l1 and R1Button; cancel_button and l10 set no bit.
    EXPECT_EQ(sh.key_mask, (1u << 1) | (1u << 6) | (1u << 7));
    // Word 3 starts at byte 24 (0x18), the texture pointer of an image object. The replacement
    // image points to the copied sheet, while the 24 bytes before it stay as the game had them.
    EXPECT_EQ(sh.image.words[3], sh.material.words[0]);
    EXPECT_EQ(std::memcmp(sh.image.words, s.image_object, 24), 0);
    // Three pixels into the button_l1 picture, which starts at x = 80.
    EXPECT_EQ(texel(sh.material.words[0], 83, 3), 0xE0FFFFFFu);

    // One pixel off every recorded button: the game's image, and the kept line once.
    const uint64_t game = reinterpret_cast<uintptr_t>(s.image_object);
    std::string kept = printed([&] { EXPECT_EQ(m.text_image(s, {0, 0, 41, 30}), game); });
    EXPECT_NE(kept.find("Button prompts: text image kept: texture "), std::string::npos) << kept;
    EXPECT_NE(kept.find(" 256x64 rect 0,0-41,30 map "), std::string::npos) << kept;
    EXPECT_EQ(printed([&] { m.text_image(s, {0, 0, 41, 30}); }), "");
    pc_prompts = 0;
    EXPECT_EQ(m.text_image(s, {0, 0, 40, 30}), game) << "console prompts";
}

TEST_F(PromptHooks, legend_names_map_to_buttons) {
    // The table fixes the matching rules. Case does not matter; l1, r3 or square may be part of a
    // longer name, but l10 is not l1. The words cancel and ok count just as the whole name, so
    // cancel_button and ok_text give -1.
    struct name_case {
        const char* name;
        int button;
    } cases[] = {{"cancel", 1},      {"cancel_button", -1}, {"button_l1", 6}, {"l10", -1},  {"r1button", 7},
                 {"Options", 8},     {"ok", 2},             {"ok_text", -1},  {"x_square", 3}, {"l2", 4},
                 {"icon_r3_big", 11}, {"a", -1},            {"", -1},         {"TouchPad", 9}, {"up", 12}};
    for (const name_case& c : cases) EXPECT_EQ(prompt_legend_button(c.name, std::strlen(c.name)), c.button) << c.name;
}

TEST_F(PromptHooks, a_too_wide_sheet_or_no_bound_button_keeps_the_menu) {
    sheet wide(4097, 16);
    menu_fixture m(wide, {{"cancel", {0, 0, 40, 16}}});
    EXPECT_EQ(printed([&] { m.text_image(wide, {0, 0, 40, 16}); }),
              "Button prompts: text images 0 without buttons, kept (0 buttons with keys in 0 sheets; other images: )\n");
    EXPECT_EQ(prompt_menu_states[0].load(), prompt_rejected);
    // Nothing is reset in between, so the second menu takes slot 1 while the rejected first one
    // keeps slot 0.
    bound_mask = 0;
    sheet s(256, 64);
    menu_fixture unbound(s, {{"cancel", {0, 0, 40, 30}}});
    printed([&] { unbound.text_image(s, {0, 0, 40, 30}); });
    EXPECT_EQ(prompt_menu_states[1].load(), prompt_rejected);
}

// A widget points to its item list at 0x328 and its texture at 0x340; the list has the count at
// 0x38 and the array at 0x40. Items are 64 bytes apart and begin with their rect.
struct widget {
    uint8_t bytes[0x348] = {};
    uint8_t list[0x48] = {};
    std::vector<std::array<uint8_t, 64>> items;
    widget(uint64_t texture, const std::vector<prompt_rect>& rects) {
        items.resize(rects.size());
        for (size_t i = 0; i < rects.size(); ++i) std::memcpy(items[i].data(), &rects[i], 16);
        const int32_t n = static_cast<int32_t>(rects.size());
        const uint64_t array = reinterpret_cast<uintptr_t>(items.data()), l = reinterpret_cast<uintptr_t>(list);
        std::memcpy(list + 0x38, &n, 4), std::memcpy(list + 0x40, &array, 8);
        std::memcpy(bytes + 0x328, &l, 8), std::memcpy(bytes + 0x340, &texture, 8);
    }
    uint64_t texture() const {
        uint64_t t;
        std::memcpy(&t, bytes + 0x340, 8);
        return t;
    }
    uint64_t draw() {
        prompt_texture_widget(reinterpret_cast<uintptr_t>(bytes));
        return texture();
    }
};

TEST_F(PromptHooks, texture_widgets_follow_their_items_and_the_style) {
    sheet s(256, 64);
    menu_fixture m(s, {{"cancel", {0, 0, 40, 30}}, {"button_l1", {80, 0, 120, 30}}});
    // Drawing a rich-text image first builds the menu's sheet copy, which the widgets below then
    // share.
    printed([&] { m.text_image(s, {0, 0, 40, 30}); });
    const uint64_t game = reinterpret_cast<uintptr_t>(s.texture);
    const uint64_t keys = prompt_menus[0].sheets[0].material.words[0];
    widget on_caps(game, {{0, 0, 40, 30}, {80, 0, 120, 30}});
    std::string first = printed([&] { EXPECT_EQ(on_caps.draw(), keys); });
    EXPECT_EQ(first, "Button prompts: first keyboard icon in a texture widget (menu tabs)\n");
    EXPECT_EQ(on_caps.draw(), keys) << "the keyboard texture is recognised too";
    pc_prompts = 0;
    EXPECT_EQ(on_caps.draw(), game) << "back to the console picture";
    pc_prompts = 1;
    // The second rect matches no recorded button. A widget has one texture for its whole list, so
    // a single foreign item keeps the game's picture.
    widget one_off(game, {{0, 0, 40, 30}, {200, 0, 240, 30}});
    EXPECT_EQ(one_off.draw(), game);
    // Marks the limit: 17 items are left alone although every one is a cap, and the 16 below are
    // swapped.
    widget many(game, std::vector<prompt_rect>(17, prompt_rect{0, 0, 40, 30}));
    EXPECT_EQ(many.draw(), game);
    widget sixteen(game, std::vector<prompt_rect>(16, prompt_rect{0, 0, 40, 30}));
    EXPECT_EQ(sixteen.draw(), keys);
}

// ---- Installation and stubs ----

TEST_F(PromptHooks, install_checks_every_row) {
    std::vector<unsigned char> saved(img->base, img->base + img->size);
    // Changes one bit in a routine that is not among the seven redirected ones, to show that those
    // rows are checked too.
    img->base[0x2CEA70 + 5] ^= 1;
    EXPECT_EQ(printed([&] { install_prompts(&img->segment, 1, img->size); }),
              "Button prompts: PC icons unavailable (code not found in this eboot.bin)\n");
    img->base[0x2CEA70 + 5] ^= 1;
    // The bit has been flipped back, so equality means the refused installation wrote nothing to
    // the image, not even a first jump.
    EXPECT_EQ(std::memcmp(saved.data(), img->base, img->size), 0);
    EXPECT_EQ(printed([&] { install_prompts(&img->segment, 1, img->size); }),
              "Button prompts: PC icons ready (4 icon lookups, UI quad draw at image+0xfc4d90, rich-text images at "
              "image+0x51f4c0, texture widgets at image+0x42d370)\n");
    // 0xE9 is the opcode of a near jump with a 32-bit displacement; the first seven rows are the
    // redirected routines.
    for (int row = 0; row < 7; ++row) EXPECT_EQ(img->base[zeltor_prompt_code[row].offset], 0xE9) << row;
}

struct handler_seen {
    uint64_t args[3];
    uint64_t rsp_mod16;
} handler_record;
// At a correct call the stack pointer is 8 off a multiple of 16 once the return address is pushed,
// and pushing rbp aligns it again. A frame address with remainder 0 therefore shows that the stub
// aligned the stack.
__attribute__((sysv_abi, noinline)) void record_handler(uint64_t a, uint64_t b, uint64_t c) {
    handler_record = {{a, b, c}, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16};
    // Clobber what a host routine may.
    asm volatile("xor %%ecx, %%ecx; xor %%edx, %%edx; xor %%esi, %%esi; xor %%edi, %%edi; xor %%r8d, %%r8d; "
                 "xor %%r9d, %%r9d; pxor %%xmm0, %%xmm0; pxor %%xmm7, %%xmm7" ::: "rcx", "rdx", "rsi", "rdi", "r8",
                 "r9", "xmm0", "xmm7");
}
__attribute__((sysv_abi, noinline)) void replacing_handler(uint64_t, uint64_t* fifth, uint64_t* sixth) {
    *fifth = 0x5555, *sixth = 0x6666;
}

// The hooked routines still receive every argument register, after the handler saw the first, third and fourth.
TEST_F(PromptHooks, stubs_pass_the_arguments_through) {
    printed([&] { install_prompts(&img->segment, 1, img->size); });
    register_harness harness;
    reg_state in = register_harness::canaries();
    uint8_t first_argument[0x40] = {};  // the lookups read their icon set's count
    in.gpr[RDI] = reinterpret_cast<uintptr_t>(first_argument);
    for (int row : {0, 1, 3, 5, 6}) {
        // Enters at the patched offset, so one run covers the jump, the stub, the handler, the
        // displaced instructions and the rest of the routine.
        const reg_state out = harness.run(in, img->at(zeltor_prompt_code[row].offset));
        // rax is left out because it carries the routine's result, which is checked separately
        // below.
        for (int r : {RDI, RSI, RDX, RCX, R8, R9, RBX, RBP, R12, R13, R14, R15}) {
            if (row == 1 && (r == R8 || r == R9)) continue;  // the lookup's own first instructions set them
            EXPECT_EQ(out.gpr[r], in.gpr[r]) << "row " << row << " register " << r;
        }
        for (int x = 0; x < 8; ++x) EXPECT_EQ(std::memcmp(out.xmm[x], in.xmm[x], 16), 0) << "row " << row << " xmm" << x;
        EXPECT_TRUE(out.gpr[RAX] >= 0x600D && out.gpr[RAX] <= 0x6011) << "row " << row << ": the routine ran to its end";
    }
    // A stub built for a recording handler: arguments 1, 3 and 4, and an aligned stack.
    unsigned char* page = hook_page();
    // The displaced bytes come from the row table, because the image at this offset already begins
    // with the installed jump. Six bytes are replayed, one more than that jump covers.
    zeltor_prompt_build_stub(page, reinterpret_cast<uintptr_t>(&record_handler), img->at(0xFC4D90),
                             zeltor_prompt_code[0].bytes, 6, false);
    zeltor_prompt_build_stub(page + 0x100, reinterpret_cast<uintptr_t>(&replacing_handler), img->at(0x51F4C0),
                             zeltor_prompt_code[5].bytes, 6, true);
    hook_publish(page);
    const reg_state out = harness.run(in, reinterpret_cast<uintptr_t>(page));
    EXPECT_EQ(handler_record.args[0], in.gpr[RDI]);
    EXPECT_EQ(handler_record.args[1], in.gpr[RDX]);
    EXPECT_EQ(handler_record.args[2], in.gpr[RCX]);
    EXPECT_EQ(handler_record.rsp_mod16, 0u);
    // The recording handler zeroed these registers, so equal values mean that the stub saved and
    // restored them.
    for (int r : {RDI, RSI, RDX, RCX, R8, R9}) EXPECT_EQ(out.gpr[r], in.gpr[r]) << r;
    EXPECT_EQ(std::memcmp(out.xmm[0], in.xmm[0], 16), 0);
    const reg_state replaced = harness.run(in, reinterpret_cast<uintptr_t>(page + 0x100));
    EXPECT_EQ(replaced.gpr[R8], 0x5555u) << "the handler's fifth argument reaches the routine";
    EXPECT_EQ(replaced.gpr[R9], 0x6666u);
}

// How deep the heaviest handler reaches: an atlas built on a stack painted beforehand.
TEST_F(PromptHooks, handler_stack_depth) {
    constexpr size_t stack_bytes = 1 << 20;
    // The stack grows down from the end of this buffer, so the painted bytes left at its start
    // were not reached. Size minus that run is the depth: 1048576 - 1028576 would be 20000 bytes.
    std::vector<uint8_t> stack(stack_bytes, 0xA5);
    // makecontext takes a plain function pointer, so the lambda cannot capture; it finds the icon
    // set through this static pointer.
    static icon_set* set;
    icon_set local;
    set = &local;
    ucontext_t main_context, handler_context;
    // The context must be filled in before its stack and link are set and makecontext is called.
    // The link can name main_context early, because swapcontext stores into it before the handler
    // runs and returns there.
    getcontext(&handler_context);
    handler_context.uc_stack.ss_sp = stack.data();
    handler_context.uc_stack.ss_size = stack.size();
    handler_context.uc_link = &main_context;
    makecontext(&handler_context, [] { prompt_lookup(set->address()); }, 0);
    printed([&] { swapcontext(&main_context, &handler_context); });
    size_t untouched = 0;
    while (untouched < stack.size() && stack[untouched] == 0xA5) ++untouched;
    const size_t depth = stack.size() - untouched;
    std::printf("prompt_lookup building an atlas used %zu bytes of stack\n", depth);
    EXPECT_EQ(prompt_states[0].load(), prompt_ready);
    EXPECT_LT(depth, 64u << 10) << "the smallest game-thread stack is 64 KiB plus the host reserve";

    // A menu built from its legend, with its kept-image line.
    static menu_fixture* menu;
    static sheet* sheet_of_menu;
    sheet s(256, 64);
    // The menu holds two buttons and a name that is none, and the rect requested below starts at x
    // = 1, off the recorded buttons. One call thus builds the copy and also writes the kept-image
    // line.
    menu_fixture m(s, {{"cancel", {0, 0, 40, 30}}, {"button_l1", {80, 0, 120, 30}}, {"other", {0, 30, 40, 60}}});
    menu = &m, sheet_of_menu = &s;
    // Painted again, since marks left by the first handler would otherwise count as depth of this
    // one.
    std::fill(stack.begin(), stack.end(), 0xA5);
    getcontext(&handler_context);
    handler_context.uc_stack.ss_sp = stack.data();
    handler_context.uc_stack.ss_size = stack.size();
    handler_context.uc_link = &main_context;
    makecontext(&handler_context, [] { menu->text_image(*sheet_of_menu, {1, 0, 40, 30}); }, 0);
    printed([&] { swapcontext(&main_context, &handler_context); });
    untouched = 0;
    while (untouched < stack.size() && stack[untouched] == 0xA5) ++untouched;
    std::printf("prompt_text_image building a menu used %zu bytes of stack\n", stack.size() - untouched);
    EXPECT_EQ(prompt_menu_states[0].load(), prompt_ready);
    EXPECT_LT(stack.size() - untouched, 64u << 10);

    // With the pad module's own key names: its first call loads the key maps.
    prompt_hooks_reset();
    prompt_hooks_set_input(nullptr, nullptr);
    icon_set fresh;
    set = &fresh;
    std::fill(stack.begin(), stack.end(), 0xA5);
    getcontext(&handler_context);
    handler_context.uc_stack.ss_sp = stack.data();
    handler_context.uc_stack.ss_size = stack.size();
    handler_context.uc_link = &main_context;
    makecontext(&handler_context, [] { prompt_lookup(set->address()); }, 0);
    const std::string lines = printed([&] { swapcontext(&main_context, &handler_context); });
    untouched = 0;
    while (untouched < stack.size() && stack[untouched] == 0xA5) ++untouched;
    std::printf("prompt_lookup with the pad's key map used %zu bytes of stack\n%s", stack.size() - untouched,
                lines.c_str());
    // Which keys are bound depends on the loaded key map, so the atlas may end up ready or
    // rejected; the check is just that the build came to an end.
    EXPECT_NE(prompt_states[0].load(), prompt_building);
    EXPECT_LT(stack.size() - untouched, 64u << 10);
}

}  // namespace
