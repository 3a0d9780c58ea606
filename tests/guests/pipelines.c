/* One flipped frame over many pipelines, for the pipeline cache's stored records: 48 draws into cells of an 8 x 8
 * grid of a 64 x 64 linear display buffer, each with its own pipeline (four pixel shaders, three blend states, two
 * colour write masks, triangle lists and strips), a vertex shader whose buffer stride alternates between 16 and 32
 * bytes (two permutations of it), and then three compute shaders dispatched once each. It prints one line at the
 * first flip event, then a hash of the display buffer once the frame's fence is written, and checks the dispatches'
 * words. Every line it prints begins with "pipelines: "; the exit status is the number of failed checks.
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
    cell = 8,
    draws = 48,
    arena_bytes = 0x100000,
    pattern = 0xFF302010u, /* bytes 10 20 30 FF */
    compute_threads = 64,
    compute_shaders = 3,
};

/* Pixel shaders, each 7 words: the colour in user data s[0:3] as (s0, s1, s2, s3), (s1, s2, s0, s3),
 * (s2, s0, s1, s3), and the constant (0.5, 1.0, 0.5, 1.0); each then
 *   exp mrt0 v0, v1, v2, v3 done vm
 *   s_endpgm */
static const uint32_t ps_code[4][7] = {
    {0x7e000200, 0x7e020201, 0x7e040202, 0x7e060203, 0xf800180f, 0x03020100, 0xbf810000},
    {0x7e000201, 0x7e020202, 0x7e040200, 0x7e060203, 0xf800180f, 0x03020100, 0xbf810000},
    {0x7e000202, 0x7e020200, 0x7e040201, 0x7e060203, 0xf800180f, 0x03020100, 0xbf810000},
    {0x7e0002f0, 0x7e0202f2, 0x7e0402f0, 0x7e0602f2, 0xf800180f, 0x03020100, 0xbf810000},
};
/* Compute shaders: word i of the buffer whose V# is in s[0:3] becomes i, i + 0x100 and i ^ 0x55.
 *   v_lshlrev_b32 v1, 2, v0
 *   [v_add_i32 v2, vcc, 0x100, v0 | v_xor_b32 v2, 0x55, v0]
 *   buffer_store_dword v0 (or v2), v1, s[0:3], 0 offen
 *   s_endpgm */
static const uint32_t cs_plain[] = {0x34020082, 0xe0701000, 0x80000001, 0xbf810000};
static const uint32_t cs_add[] = {0x34020082, 0x4a0400ff, 0x00000100, 0xe0701000, 0x80000201, 0xbf810000};
static const uint32_t cs_xor[] = {0x34020082, 0x3a0400ff, 0x00000055, 0xe0701000, 0x80000201, 0xbf810000};

/* CB_BLEND0_CONTROL: off; on, one + one; on, source alpha over one minus source alpha. */
static const uint32_t blends[3] = {0, 1u << 30 | 1u | 1u << 8 | 1u << 16 | 1u << 24,
                                   1u << 30 | 4u | 5u << 8 | 4u << 16 | 5u << 24};

static int check(const char* label, uint64_t got, uint64_t want) {
    return guest_check("pipelines", label, got, want);
}

static uint32_t compute_word(int shader, uint32_t i) {
    return shader == 0 ? i : shader == 1 ? i + 0x100 : i ^ 0x55;
}

/* Draw i: pixel shader i % 4, blend (i / 4) % 3, write mask (i / 12) % 2, strip when i >= 24, into cell i. */
static uint32_t* draw(uint32_t* cmd, int i, uint64_t vs, const uint64_t* ps, const float* positions,
                      uint32_t* refused) {
    uint32_t v[8];
    const uint64_t p = ps[i % 4];
    v[0] = (uint32_t)(p >> 8); v[1] = (uint32_t)(p >> 40); v[2] = 0; v[3] = 4u << 1;
    cmd = sh(cmd, 0x2C08, v, 4);                /* SPI_SHADER_PGM_LO/HI_PS, RSRC1/2: 4 user SGPRs */
    v[0] = float_bits((float)(i % 7) / 6.0f); v[1] = float_bits((float)(i % 5) / 4.0f);
    v[2] = float_bits((float)(i % 3) / 2.0f); v[3] = float_bits(0.75f);
    cmd = sh(cmd, 0x2C0C, v, 4);                /* the colour */
    v[0] = (uint32_t)(vs >> 8); v[1] = (uint32_t)(vs >> 40); v[2] = 0; v[3] = 4u << 1;
    cmd = sh(cmd, 0x2C48, v, 4);
    make_vsharp(v, (uint64_t)positions, (i / 2) % 2 ? 32 : 16, 3);
    cmd = sh(cmd, 0x2C4C, v, 4);                /* the positions' V# */
    cmd = ctx1(cmd, 0xA1E0, blends[(i / 4) % 3]);
    v[0] = (i / 12) % 2 ? 0x7 : 0xF; v[1] = 0xF;
    cmd = ctx(cmd, 0xA08E, v, 2);               /* CB_TARGET_MASK, CB_SHADER_MASK */
    const float half = cell / 2;
    v[0] = float_bits(half); v[1] = float_bits((float)(i % 8 * cell) + half);
    v[2] = float_bits(half); v[3] = float_bits((float)(i / 8 * cell) + half);
    v[4] = float_bits(0.5f); v[5] = float_bits(0.5f);
    cmd = ctx(cmd, 0xA10F, v, 6);               /* viewport 0: the cell */
    v[0] = i >= 24 ? 5 : 4;
    cmd = set_regs(cmd, 0x79, 0xC000, 0xC242, v, 1); /* VGT_PRIMITIVE_TYPE: triangle list or strip */
    *refused += sceGnmDrawIndexAuto(cmd, 7, 3, 0) != 0;
    return cmd + 7;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int failed = 0;
    failed += check("map the arena", (uint64_t)gnm_map_arena(arena_bytes), 0);
    if (failed != 0) {
        guest_puts("pipelines: FAILED\n");
        exit(failed);
    }

    uint32_t* display = take(width * height * 4, 0x10000);
    for (int i = 0; i < width * height; i++) display[i] = pattern;
    float* positions = take(3 * 16, 256);
    const float corners[12] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
    for (int i = 0; i < 12; i++) positions[i] = corners[i];
    const uint64_t vs = place_shader(vs_code, sizeof(vs_code) / 4, 0x7069705f76730000ull);
    uint64_t ps[4];
    for (int i = 0; i < 4; i++) ps[i] = place_shader(ps_code[i], 7, 0x7069705f70730000ull + (uint64_t)i);
    const uint32_t* cs_code[compute_shaders] = {cs_plain, cs_add, cs_xor};
    const uint32_t cs_words[compute_shaders] = {sizeof(cs_plain) / 4, sizeof(cs_add) / 4, sizeof(cs_xor) / 4};
    uint64_t cs[compute_shaders];
    uint32_t* results[compute_shaders];
    for (int s = 0; s < compute_shaders; s++) {
        cs[s] = place_shader(cs_code[s], cs_words[s], 0x7069705f63730000ull + (uint64_t)s);
        results[s] = take(compute_threads * 4, 256);
        for (int i = 0; i < compute_threads; i++) results[s][i] = 0xDEADBEEFu;
    }

    int64_t eq = 0;
    int handle = 0;
    failed += check("open the display",
                    (uint64_t)gnm_open_display(display, width, height, "pipelines", &eq, &handle), 0);

    /* The frame. */
    uint32_t* dcb = take(64 * 1024, 256);
    uint32_t* cmd = gnm_target_state(dcb, display, width, height);
    uint32_t refused = 0;
    for (int i = 0; i < draws; i++) cmd = draw(cmd, i, vs, ps, positions, &refused);
    failed += check("draws refused", refused, 0);
    volatile uint64_t* fence = take(8, 8);
    *fence = 0;
    cmd = write_eop_fence(cmd, fence, 1);
    cmd = flip_placeholder(cmd);
    uint32_t* const dcbs[1] = {dcb};
    const uint32_t sizes[1] = {(uint32_t)((cmd - dcb) * 4)};
    failed += check("submit and flip", (uint64_t)sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, handle, 0,
                                                                                   gnm_flip_mode_vsync, 7),
                    0);
    if (gnm_wait_flip_long(eq))
        guest_puts("pipelines: first flip\n");
    else
        failed += check("flip event arrived", 0, 1);
    for (int attempt = 0; attempt < 12000 && *fence != 1; attempt++) sleep_ms(10);
    failed += check("frame fence", *fence, 1);
    /* FNV-1a over the display buffer's bytes; the same pipelines draw the same bytes. */
    uint64_t hash = 0xcbf29ce484222325ull;
    uint32_t drawn = 0;
    const uint8_t* bytes = (const uint8_t*)display;
    for (int i = 0; i < width * height * 4; i++) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    for (int i = 0; i < width * height; i++) drawn += display[i] != pattern;
    struct guest_line line = {0};
    guest_line_add(&line, "pipelines: display hash ");
    guest_line_add_hex(&line, hash);
    guest_line_add(&line, ", drawn pixels ");
    guest_line_add_u64(&line, drawn);
    guest_line_write(&line);
    failed += check("some cells drawn", drawn > 0, 1);

    /* The dispatches. */
    uint32_t* acb = take(1024, 256);
    cmd = acb;
    for (int s = 0; s < compute_shaders; s++) {
        int result = 0;
        cmd = gnm_dispatch(cmd, cs[s], compute_threads, results[s], &result);
        failed += check("dispatch", (uint64_t)result, 0);
    }
    uint32_t* const compute_dcbs[1] = {acb};
    const uint32_t compute_sizes[1] = {(uint32_t)((cmd - acb) * 4)};
    failed += check("submit dispatches", (uint64_t)sceGnmSubmitCommandBuffers(1, compute_dcbs, compute_sizes, 0, 0), 0);
    failed += check("submit done", (uint64_t)sceGnmSubmitDone(), 0);
    for (int s = 0; s < compute_shaders; s++) {
        uint32_t correct = 0;
        for (int attempt = 0; attempt < 12000 && correct != compute_threads; attempt++) {
            correct = 0;
            for (uint32_t i = 0; i < compute_threads; i++) correct += results[s][i] == compute_word(s, i);
            if (correct != compute_threads)
                sleep_ms(10);
        }
        failed += check("compute results", correct, compute_threads);
    }

    guest_puts(failed ? "pipelines: FAILED\n" : "pipelines: all checks passed\n");
    exit(failed);
}
