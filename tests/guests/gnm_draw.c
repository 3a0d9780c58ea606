/* A triangle and a compute dispatch through the GPU driver library, drawn by the real GPU path. The guest fills
 * its linear 8_8_8_8 display buffer with a pattern, sets colour target 0, the viewport and the scissors by register
 * packets, binds a vertex shader that reads its positions from a guest buffer through a V# in user data and a
 * pixel shader that writes the colour in its user data, draws, submits and flips. It then reads the display buffer:
 * the shader's colour inside the triangle, the pattern outside. A compute dispatch then writes each thread's index
 * into a buffer the guest reads back, and an indirect dispatch of the same shader into a second one. Every line it
 * prints begins with "gnm_draw: "; the exit status is the number of failed checks.
 *
 * The shader words are llvm-mc's (-arch=amdgcn -mcpu=bonaire) for the listings beside them. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

#include "gnm_packets.h"

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum {
    width = 64,
    height = 64,
    arena_bytes = 0x100000,
    pattern = 0xFF302010u,   /* bytes 10 20 30 FF */
    red = 0xFF0000FFu,       /* bytes FF 00 00 FF: (1, 0, 0, 1) in 8_8_8_8 unorm */
    compute_threads = 64,
};

/* Compute shader: stores the thread index at 4 x index through the V# in s[0:3].
 *   v_lshlrev_b32 v1, 2, v0
 *   buffer_store_dword v0, v1, s[0:3], 0 offen
 *   s_endpgm */
static const uint32_t cs_code[] = {0x34020082, 0xe0701000, 0x80000001, 0xbf810000};

ZELTOR_IMPORT_FUNC(int, sceGnmDispatchIndirect, (uint32_t * cmd, uint32_t size, uint32_t offset, uint32_t flags));

static int check(const char* label, uint64_t got, uint64_t want) {
    return guest_check("gnm_draw", label, got, want);
}

/* How many of the dispatch's threads wrote their index into `results`, waiting up to 2 minutes for them all. */
static uint32_t wait_thread_indices(const uint32_t* results) {
    uint32_t correct = 0;
    for (int attempt = 0; attempt < 12000 && correct != compute_threads; attempt++) {
        correct = 0;
        for (int i = 0; i < compute_threads; i++) correct += results[i] == (uint32_t)i;
        if (correct != compute_threads)
            sleep_ms(10);
    }
    return correct;
}

static int wait_flip(int64_t eq) {
    return gnm_wait_flip_long(eq) ? 0 : check("flip event arrived", 0, 1);
}

/* The triangle's packets drawing into `target`: shaders, colour target, viewport, scissors, the draw. */
static uint32_t* draw_packets(uint32_t* cmd, const uint32_t* target, uint64_t vs, uint64_t ps, const float* positions,
                              int* failed) {
    uint32_t v[16];
    v[0] = (uint32_t)(ps >> 8); v[1] = (uint32_t)(ps >> 40); v[2] = 0; v[3] = 4u << 1;
    cmd = sh(cmd, 0x2C08, v, 4); /* SPI_SHADER_PGM_LO/HI_PS, RSRC1/2: 4 user SGPRs */
    v[0] = float_bits(1.0f); v[1] = 0; v[2] = 0; v[3] = float_bits(1.0f);
    cmd = sh(cmd, 0x2C0C, v, 4); /* the colour */
    v[0] = (uint32_t)(vs >> 8); v[1] = (uint32_t)(vs >> 40); v[2] = 0; v[3] = 4u << 1;
    cmd = sh(cmd, 0x2C48, v, 4);
    make_vsharp(v, (uint64_t)positions, 16, 3);
    cmd = sh(cmd, 0x2C4C, v, 4); /* the positions' V# */
    cmd = gnm_target_state(cmd, target, width, height);
    v[0] = 0xF; v[1] = 0xF;
    cmd = ctx(cmd, 0xA08E, v, 2);              /* CB_TARGET_MASK, CB_SHADER_MASK */
    v[0] = float_bits(32); v[1] = float_bits(32); v[2] = float_bits(32); v[3] = float_bits(32);
    v[4] = float_bits(0.5f); v[5] = float_bits(0.5f);
    cmd = ctx(cmd, 0xA10F, v, 6);              /* viewport 0: scale and offset 32 */
    v[0] = 4;
    cmd = set_regs(cmd, 0x79, 0xC000, 0xC242, v, 1); /* VGT_PRIMITIVE_TYPE: triangle list */
    *failed += check("draw", (uint64_t)sceGnmDrawIndexAuto(cmd, 7, 3, 0), 0);
    return cmd + 7;
}

#ifdef GNM_DRAW_FRAMES
/* GNM_DRAW_FRAMES more frames, each the triangle into one of two display buffers and the dispatch, flipped to that
 * buffer, about 100 ms apart: the draw path sees a frame start at every draw and a pass and a dispatch per frame. */
static int draw_frames(int64_t eq, int handle, uint32_t* first, uint64_t vs, uint64_t ps, uint64_t cs,
                       const float* positions, uint32_t* results) {
    int failed = 0;
    uint32_t* second = take(width * height * 4, 0x10000);
    struct buffer_attribute attr;
    sceVideoOutSetBufferAttribute(&attr, gnm_pixel_format_a8r8g8b8_srgb, gnm_tiling_linear, 0, width, height, width);
    void* const addresses[1] = {second};
    /* The result is the buffers' attribute group: any non-negative one will do. */
    failed += check("register the second buffer", sceVideoOutRegisterBuffers(handle, 1, addresses, 1, &attr) < 0, 0);
    uint32_t* const targets[2] = {first, second};
    /* Two command buffers in turn: a flip event means its buffer has been read. */
    uint32_t* const frame_dcbs[2] = {take(4096, 256), take(4096, 256)};
    for (int frame = 0; frame < GNM_DRAW_FRAMES; frame++) {
        const int index = frame & 1;
        uint32_t* cmd = draw_packets(frame_dcbs[index], targets[index], vs, ps, positions, &failed);
        int dispatched = 0;
        cmd = gnm_dispatch(cmd, cs, compute_threads, results, &dispatched);
        failed += check("dispatch a frame", (uint64_t)dispatched, 0);
        cmd = flip_placeholder(cmd);
        uint32_t* const dcbs[1] = {frame_dcbs[index]};
        const uint32_t sizes[1] = {(uint32_t)((cmd - frame_dcbs[index]) * 4)};
        failed += check("submit and flip a frame",
                        (uint64_t)sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, handle, (uint32_t)index,
                                                                    gnm_flip_mode_vsync, frame),
                        0);
        failed += wait_flip(eq);
        sleep_ms(100);
    }
    return failed;
}
#endif

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int failed = 0;

    failed += check("map the arena", (uint64_t)gnm_map_arena(arena_bytes), 0);
    if (failed != 0) {
        guest_puts("gnm_draw: FAILED\n");
        exit(failed);
    }

    uint32_t* display = take(width * height * 4, 0x10000);
    for (int i = 0; i < width * height; i++) display[i] = pattern;
    float* positions = take(3 * 16, 256);
    const float corners[12] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
    for (int i = 0; i < 12; i++) positions[i] = corners[i];
    uint32_t* results = take(compute_threads * 4, 256);
    for (int i = 0; i < compute_threads; i++) results[i] = 0xDEADBEEFu;
    const uint64_t vs = place_shader(vs_code, sizeof(vs_code) / 4, 0x6e6d5f6472617776ull);
    const uint64_t ps = place_shader(gnm_colour_ps_code, sizeof(gnm_colour_ps_code) / 4, 0x6e6d5f6472617770ull);
    const uint64_t cs = place_shader(cs_code, sizeof(cs_code) / 4, 0x6e6d5f6472617763ull);

    int64_t eq = 0;
    int handle = 0;
    failed += check("open the display",
                    (uint64_t)gnm_open_display(display, width, height, "gnm_draw", &eq, &handle), 0);

    /* The draw. */
    uint32_t* dcb = take(4096, 256);
    uint32_t* cmd = dcb;
    cmd = draw_packets(cmd, display, vs, ps, positions, &failed);
    volatile uint64_t* fence = take(8, 8);
    *fence = 0;
    cmd = write_eop_fence(cmd, fence, 1);
    cmd = flip_placeholder(cmd);
    uint32_t* const dcbs[1] = {dcb};
    const uint32_t sizes[1] = {(uint32_t)((cmd - dcb) * 4)};
    failed += check("submit and flip", (uint64_t)sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, handle, 0,
                                                                                   gnm_flip_mode_vsync, 7),
                    0);
    failed += wait_flip(eq);
    /* The end-of-pipe fence: written once the draw's results are back in guest memory. */
    for (int attempt = 0; attempt < 12000 && *fence != 1; attempt++) sleep_ms(10);
    failed += check("draw fence", *fence, 1);
    failed += check("pixel inside the triangle", display[30 * width + 5], red);
    failed += check("pixel outside the triangle", display[40 * width + 60], pattern);
    uint32_t inside = 0, outside = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint32_t pixel = display[y * width + x];
            inside += pixel == red;
            outside += pixel == pattern;
        }
    failed += check("every pixel is the shader's or the pattern", inside + outside, width * height);
    /* Half the target, give or take the diagonal's pixels. */
    failed += check("shader pixels near half the target", inside > 1900 && inside < 2200, 1);

    /* The dispatch. */
    cmd = take(1024, 256);
    uint32_t* const acb = cmd;
    int dispatched = 0;
    cmd = gnm_dispatch(cmd, cs, compute_threads, results, &dispatched);
    failed += check("dispatch", (uint64_t)dispatched, 0);
    uint32_t* const compute_dcbs[1] = {acb};
    const uint32_t compute_sizes[1] = {(uint32_t)((cmd - acb) * 4)};
    failed += check("submit dispatch", (uint64_t)sceGnmSubmitCommandBuffers(1, compute_dcbs, compute_sizes, 0, 0), 0);
    failed += check("submit done", (uint64_t)sceGnmSubmitDone(), 0);
    /* The command processor runs the submission on its own thread: give it time, then read (the read waits for
     * the GPU's writes). */
    failed += check("compute results", wait_thread_indices(results), compute_threads);

#ifndef GNM_DRAW_FRAMES
    /* The same shader by an indirect dispatch: its group counts are read from guest memory at the indirect base
     * plus the packet's offset (zeros before them, so a wrong offset dispatches nothing). Left out of the framed
     * run, whose profile counts one dispatch a frame. */
    uint32_t* const indirect_results = take(compute_threads * 4, 256);
    for (int i = 0; i < compute_threads; i++) indirect_results[i] = 0xDEADBEEFu;
    uint32_t* const groups = take(32, 16);
    for (int i = 0; i < 8; i++) groups[i] = 0;
    groups[4] = 1; groups[5] = 1; groups[6] = 1;
    cmd = take(1024, 256);
    uint32_t* const indirect_dcb = cmd;
    uint32_t v[4];
    make_vsharp(v, (uint64_t)indirect_results, 4, compute_threads);
    cmd = sh(cmd, 0x2E40, v, 4); /* COMPUTE_USER_DATA_0..3: the new buffer */
    cmd[0] = 0xC0021100u;        /* SetBase: the indirect-arguments base */
    cmd[1] = 1;
    cmd[2] = (uint32_t)(uint64_t)groups;
    cmd[3] = (uint32_t)((uint64_t)groups >> 32);
    cmd += 4;
    failed += check("indirect dispatch", (uint64_t)sceGnmDispatchIndirect(cmd, 7, 16, 0), 0);
    cmd += 7;
    uint32_t* const indirect_dcbs[1] = {indirect_dcb};
    const uint32_t indirect_sizes[1] = {(uint32_t)((cmd - indirect_dcb) * 4)};
    failed += check("submit indirect dispatch",
                    (uint64_t)sceGnmSubmitCommandBuffers(1, indirect_dcbs, indirect_sizes, 0, 0), 0);
    failed += check("submit done", (uint64_t)sceGnmSubmitDone(), 0);
    failed += check("indirect compute results", wait_thread_indices(indirect_results), compute_threads);
#endif
#ifdef GNM_DRAW_FRAMES
    failed += draw_frames(eq, handle, display, vs, ps, cs, positions, results);
#endif

    guest_puts(failed ? "gnm_draw: FAILED\n" : "gnm_draw: all checks passed\n");
    exit(failed);
}
