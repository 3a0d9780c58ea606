/* A game-like frame sequence at 1920x1080 for the temporal upscaler: each frame draws a G-buffer pass (five 8_8_8_8
 * colour targets and a 32-bit float depth with 8-bit stencil) of a world-fixed checker wall seen by a camera that
 * turns by a known yaw every frame and of one object (its vertices read by a fetch shader) that moves by a known
 * screen offset through its per-frame constants, binds the camera's 864-byte constant block to the wall's draw,
 * composites target 0 into a 16_16_16_16 float image (with the G-buffer depth bound), dispatches the compute shader
 * at which the native-output upscale runs, copies the composite into an 8_8_8_8 frame, draws two UI quads onto that
 * frame and copies it into the display buffer, then flips.
 *
 * After each frame it prints an FNV-1a hash of the display buffer; after the last one it flips the same buffer for
 * another two seconds (for a screenshot of the last frame) and exits with the number of failed checks. Every line it
 * prints begins with "scene: ".
 *
 * The camera: at the origin, yaw t (radians) about +y, world-to-view rows (cos t, 0, -sin t), (0, 1, 0),
 * (sin t, 0, cos t); view space +z forward, +y up; projection (sx, sy, A, B) with NDC (x sx / z, y sy / z) and device
 * depth A + B / z. The guest computes clip positions itself: clip y is NDC-down, so the viewport's positive y scale
 * puts view +y at the top of the picture. The shader words come from llvm-mc at build time (tests/guests/scene). */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"
#include "gnm_packets.h"
#include "scene_shaders.h"

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum {
    width = 1920,
    height = 1080,
    frames = 34,
    gbuffer_targets = 5,
    arena_bytes = 0x6000000,
    compute_threads = 64,
    /* The hashes in the shaders' binary-info blocks; the test hands the UI's and the compute shader's to the
     * upscaler. */
    hash_wall_vs = 0x5ce00001,
    hash_object_vs = 0x5ce00002,
    hash_object_fetch = 0x5ce00005,
    hash_screen_vs = 0x5ce00003,
    hash_ui_vs = 0x5ce00004,
    hash_checker_ps = 0x5ce00011,
    hash_flat_ps = 0x5ce00012,
    hash_copy_ps = 0x5ce00013,
    hash_colour_ps = 0x5ce00014,
    hash_mark_cs = 0x5ce00021,
    /* CB_COLOR*_INFO formats: 8_8_8_8 unorm, 16_16_16_16 float. */
    cb_rgba8 = 10u << 2,
    cb_rgba16f = 12u << 2 | 7u << 8,
    /* T# data formats and number types. */
    tex_rgba8 = 10u << 20,
    tex_rgba16f = 12u << 20 | 7u << 26,
};

/* The camera and the motion; the test's numpy model uses the same numbers. */
static const float yaw_start = -0.1f;
static const float yaw_step = 0.006981317f; /* 0.4 degrees a frame */
static const float proj_x = 0.97427858f;    /* 60 degrees vertically at 16:9 */
static const float proj_y = 1.7320508f;
static const float depth_a = 1.0001f; /* near 0.1, far 1000 */
static const float depth_b = -0.10001f;
static const float object_step_x = 6.0f; /* pixels a frame, +x right, +y down */
static const float object_step_y = 2.0f;

static int check(const char* label, uint64_t got, uint64_t want) {
    return guest_check("scene", label, got, want);
}

/* sin and cos of a small angle (|t| < 0.25) by their series. */
static float small_sin(float t) {
    const float t2 = t * t;
    return t * (1.0f - t2 / 6.0f * (1.0f - t2 / 20.0f * (1.0f - t2 / 42.0f)));
}
static float small_cos(float t) {
    const float t2 = t * t;
    return 1.0f - t2 / 2.0f * (1.0f - t2 / 12.0f * (1.0f - t2 / 30.0f));
}

struct vertex {
    float clip[4];
    float param[4];
};

/* The wall at world z = 10, x in [-30, 30], y in [-12, 12], as a strip of four vertices under yaw t; parameter 0
 * holds world x and y times 2 (checker cells of half a unit). */
static void wall_vertices(struct vertex* out, float t) {
    const float c = small_cos(t), s = small_sin(t);
    const float xs[4] = {-30, 30, -30, 30}, ys[4] = {12, 12, -12, -12};
    for (int i = 0; i < 4; i++) {
        const float x = xs[i], y = ys[i], z = 10.0f;
        const float vx = c * x - s * z, vy = y, vz = s * x + c * z;
        const float clip[4] = {vx * proj_x, -vy * proj_y, depth_a * vz + depth_b, vz};
        const float param[4] = {x * 2.0f, y * 2.0f, 0, 1};
        for (int k = 0; k < 4; k++) {
            out[i].clip[k] = clip[k];
            out[i].param[k] = param[k];
        }
    }
}

/* The camera block of yaw t: the signature, the render size, the view and inverse view rows, the projection. */
static void camera_block(float* f, float t) {
    for (int i = 0; i < 216; i++) f[i] = 0;
    const float c = small_cos(t), s = small_sin(t);
    f[0] = 3000.0f;
    f[1] = 1.0f / 3000.0f;
    f[4] = width;
    f[5] = height;
    const float view[12] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0};
    const float inverse[12] = {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0};
    for (int i = 0; i < 12; i++) {
        f[8 + i] = view[i];
        f[180 + i] = inverse[i];
    }
    f[52] = proj_x;
    f[57] = proj_y;
    f[62] = depth_a;
    f[63] = depth_b;
}

/* A quad of pixels [x0, x1) x [y0, y1) as a strip at depth 0, w 1, with parameter 0 zero. */
static void screen_quad(struct vertex* out, float x0, float y0, float x1, float y1) {
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; i++) {
        const float clip[4] = {xs[i] / (width / 2) - 1, ys[i] / (height / 2) - 1, 0, 1};
        for (int k = 0; k < 4; k++) {
            out[i].clip[k] = clip[k];
            out[i].param[k] = 0;
        }
    }
}

static uint32_t* uconfig1(uint32_t* cmd, uint32_t reg, uint32_t value) {
    return set_regs(cmd, 0x79, 0xC000, reg, &value, 1);
}

/* Colour target `slot` over a 1920x1080 linear image at `address` of CB_COLOR*_INFO `info` (0: no target). */
static uint32_t* colour_target(uint32_t* cmd, uint32_t slot, const void* address, uint32_t info) {
    uint32_t v[6];
    v[0] = (uint32_t)((uint64_t)address >> 8); v[1] = width / 8 - 1; v[2] = width * height / 64 - 1;
    v[3] = 0; v[4] = info; v[5] = 8;
    return ctx(cmd, 0xA318 + 15 * slot, v, 6);
}

/* The 32-bit float depth and 8-bit stencil target (null: none) and DB_DEPTH_CONTROL. */
static uint32_t* depth_target(uint32_t* cmd, const void* depth, const void* stencil, uint32_t control) {
    uint32_t v[8] = {0};
    if (depth != 0) {
        const uint32_t z = (uint32_t)((uint64_t)depth >> 8), st = (uint32_t)((uint64_t)stencil >> 8);
        v[0] = 3; v[1] = 1; v[2] = z; v[3] = st; v[4] = z; v[5] = st;
        v[6] = (width / 8 - 1) | (height / 8 - 1) << 11; v[7] = width * height / 64 - 1;
    }
    /* DB_Z_INFO .. DB_DEPTH_SLICE in two packets: one of eight is the driver's setup sequence, with its hint. */
    cmd = ctx(cmd, 0xA010, v, 4);
    cmd = ctx(cmd, 0xA014, v + 4, 4);
    cmd = ctx1(cmd, 0xA002, 0);       /* DB_DEPTH_VIEW */
    cmd = ctx1(cmd, 0xA005, 0);       /* no HTILE */
    cmd = ctx1(cmd, 0xA000, 0);       /* DB_RENDER_CONTROL */
    return ctx1(cmd, 0xA200, control); /* DB_DEPTH_CONTROL */
}

/* A T# over a 1920x1080 linear image at `address` with data format and number type `format`; `swap` reads blue as
 * red and red as blue. */
static void make_tsharp(uint32_t* t, const void* address, uint32_t format, int swap) {
    const uint64_t a = (uint64_t)address;
    t[0] = (uint32_t)(a >> 8);
    t[1] = (uint32_t)(a >> 40 & 0xFF) | format;
    t[2] = (width - 1) | (height - 1) << 14;
    const uint32_t select = swap ? 6 | 5 << 3 | 4 << 6 | 7 << 9 : 4 | 5 << 3 | 6 << 6 | 7 << 9;
    t[3] = select | 8u << 20 | 9u << 28; /* linear aligned, 2D */
    t[4] = (width - 1) << 13;
    t[5] = 0; t[6] = 0; t[7] = 0;
}

/* The state every pass shares: VS and PS stages, normal copy output, one interpolant, DX clip space, no culling,
 * full-size viewport (depth as the clip z gives it) and scissors. */
static uint32_t* frame_state(uint32_t* cmd) {
    uint32_t v[6];
    cmd = ctx1(cmd, 0xA2D5, 0);                 /* VGT_SHADER_STAGES_EN: VS and PS */
    cmd = ctx1(cmd, 0xA202, 0x10 | 0xCC << 16); /* CB_COLOR_CONTROL: normal, copy */
    cmd = ctx1(cmd, 0xA1B6, 1);                 /* SPI_PS_IN_CONTROL: one interpolant */
    cmd = ctx1(cmd, 0xA191, 0);                 /* SPI_PS_INPUT_CNTL_0 */
    cmd = ctx1(cmd, 0xA204, 1u << 19);          /* PA_CL_CLIP_CNTL: DX clip space */
    cmd = ctx1(cmd, 0xA205, 0);                 /* PA_SU_SC_MODE_CNTL: no culling */
    cmd = ctx1(cmd, 0xA206, 0x43F);             /* PA_CL_VTE_CNTL: scales, offsets, perspective divide */
    for (int i = 0; i < gbuffer_targets; i++) cmd = ctx1(cmd, 0xA1E0 + (uint32_t)i, 0); /* no blending */
    v[0] = float_bits(width / 2); v[1] = float_bits(width / 2);
    v[2] = float_bits(height / 2); v[3] = float_bits(height / 2);
    v[4] = float_bits(1.0f); v[5] = float_bits(0.0f);
    cmd = ctx(cmd, 0xA10F, v, 6);               /* viewport 0 */
    cmd = gnm_scissors(cmd, width, height);
    return cmd;
}

/* The vertex shader at `vs` over the vertices at `vertices` (`count` of them, from vertex `base`). */
static uint32_t* bind_vs(uint32_t* cmd, uint64_t vs, const struct vertex* vertices, uint32_t count, uint32_t base) {
    uint32_t v[8];
    v[0] = (uint32_t)(vs >> 8); v[1] = (uint32_t)(vs >> 40); v[2] = 0; v[3] = 8u << 1;
    cmd = sh(cmd, 0x2C48, v, 4);                /* SPI_SHADER_PGM_LO/HI_VS, RSRC1/2: 8 user SGPRs */
    make_vsharp(v, (uint64_t)vertices, 16, count * 2);
    v[4] = base; v[5] = 0; v[6] = 0; v[7] = 0;
    cmd = sh(cmd, 0x2C4C, v, 8);
    return ctx1(cmd, 0xA1B1, 0);                /* SPI_VS_OUT_CONFIG: one parameter */
}

/* The object's vertex shader at `vs`: its fetch shader at `fetch` reads the vertices through the two V#s of `table`
 * (s[2:3] and s[4:5]); `constants` is its 96-byte constant buffer (s[8:11]), which moves it. */
static uint32_t* bind_object_vs(uint32_t* cmd, uint64_t vs, uint64_t fetch, const uint32_t* table,
                                const float* constants) {
    uint32_t v[12];
    v[0] = (uint32_t)(vs >> 8); v[1] = (uint32_t)(vs >> 40); v[2] = 0; v[3] = 12u << 1;
    cmd = sh(cmd, 0x2C48, v, 4);                /* SPI_SHADER_PGM_LO/HI_VS, RSRC1/2: 12 user SGPRs */
    v[0] = 0; v[1] = 0;
    v[2] = (uint32_t)fetch; v[3] = (uint32_t)(fetch >> 32);
    v[4] = (uint32_t)(uint64_t)table; v[5] = (uint32_t)((uint64_t)table >> 32);
    v[6] = 0; v[7] = 0;
    make_vsharp(v + 8, (uint64_t)constants, 16, 6);
    cmd = sh(cmd, 0x2C4C, v, 12);
    return ctx1(cmd, 0xA1B1, 0);                /* SPI_VS_OUT_CONFIG: one parameter */
}

/* The pixel shader at `ps` with `user` words of user data and the given input enables. */
static uint32_t* bind_ps(uint32_t* cmd, uint64_t ps, const uint32_t* user, uint32_t user_count, uint32_t inputs) {
    uint32_t v[4];
    v[0] = (uint32_t)(ps >> 8); v[1] = (uint32_t)(ps >> 40); v[2] = 0; v[3] = user_count << 1;
    cmd = sh(cmd, 0x2C08, v, 4);
    if (user_count != 0)
        cmd = sh(cmd, 0x2C0C, user, user_count);
    v[0] = inputs; v[1] = inputs;
    return ctx(cmd, 0xA1B3, v, 2);              /* SPI_PS_INPUT_ENA/ADDR */
}

/* The targets of a pass: `count` colour targets from `targets` (the rest cleared), all channels written. */
static uint32_t* pass_targets(uint32_t* cmd, void* const* targets, const uint32_t* infos, uint32_t count) {
    for (uint32_t slot = 0; slot < gbuffer_targets; slot++)
        cmd = colour_target(cmd, slot, slot < count ? targets[slot] : 0, slot < count ? infos[slot] : 0);
    const uint32_t mask = count >= 8 ? 0xFFFFFFFFu : (1u << (4 * count)) - 1;
    uint32_t v[2] = {mask, mask};
    cmd = ctx(cmd, 0xA08E, v, 2);               /* CB_TARGET_MASK, CB_SHADER_MASK */
    return ctx1(cmd, 0xA1C5, 0x99999999u & mask); /* SPI_SHADER_COL_FORMAT: 32_ABGR each */
}

static uint32_t* draw(uint32_t* cmd, uint32_t primitive, uint32_t count, uint32_t* refused) {
    cmd = uconfig1(cmd, 0xC242, primitive);     /* VGT_PRIMITIVE_TYPE */
    *refused += sceGnmDrawIndexAuto(cmd, 7, count, 0) != 0;
    return cmd + 7;
}

struct scene {
    uint64_t wall_vs, object_vs, object_fetch, screen_vs, ui_vs, checker_ps, flat_ps, copy_ps, colour_ps, mark_cs;
    void* gbuffer[gbuffer_targets];
    void* depth;
    void* stencil;
    void* composite;
    void* frame;
    void* display;
    struct vertex* object;
    uint32_t* object_table; /* the V#s of its clip positions and parameters */
    struct vertex* screen;
    struct vertex* ui;
    uint32_t* marks;
};

enum { primitive_list = 4, primitive_strip = 6 };
enum { ps_persp_center = 1u << 1, ps_position_xy = 1u << 8 | 1u << 9 };

/* Frame f's command buffer from `dcb`; the end of what it wrote. */
static uint32_t* frame_packets(uint32_t* dcb, const struct scene* s, int f, float* block, float* constants,
                               volatile uint64_t* fence, uint32_t* refused) {
    const float t = yaw_start + yaw_step * (float)f;
    camera_block(block, t);
    struct vertex* wall = (struct vertex*)(block + 64); /* floats 64 to 95 are not read as the camera */
    wall_vertices(wall, t);
    for (int i = 0; i < 24; i++) constants[i] = 0;
    constants[0] = 2.0f * object_step_x * (float)f / width;
    constants[1] = 2.0f * object_step_y * (float)f / height;

    uint32_t* cmd = frame_state(dcb);
    uint32_t tsharp[8];
    const uint32_t rgba8[gbuffer_targets] = {cb_rgba8, cb_rgba8, cb_rgba8, cb_rgba8, cb_rgba8};

    /* G-buffer: the wall (depth always, written), then the object in front of it (depth less, written). */
    cmd = pass_targets(cmd, s->gbuffer, rgba8, gbuffer_targets);
    cmd = depth_target(cmd, s->depth, s->stencil, 1u << 1 | 1u << 2 | 7u << 4);
    cmd = bind_vs(cmd, s->wall_vs, (const struct vertex*)block, 27, 8); /* the whole block: 864 bytes */
    cmd = bind_ps(cmd, s->checker_ps, 0, 0, ps_persp_center);
    cmd = draw(cmd, primitive_strip, 4, refused);
    cmd = depth_target(cmd, s->depth, s->stencil, 1u << 1 | 1u << 2 | 1u << 4);
    cmd = bind_object_vs(cmd, s->object_vs, s->object_fetch, s->object_table, constants);
    cmd = bind_ps(cmd, s->flat_ps, 0, 0, ps_persp_center);
    cmd = draw(cmd, primitive_strip, 4, refused);

    /* Composite: target 0 of the G-buffer into the float image over the G-buffer depth, tested read-only: the
     * triangle at depth 0 is in front of everything, as a lighting pass over the whole scene is. */
    void* const composite[1] = {s->composite};
    const uint32_t composite_info[1] = {cb_rgba16f};
    cmd = pass_targets(cmd, composite, composite_info, 1);
    cmd = depth_target(cmd, s->depth, s->stencil, 1u << 1 | 1u << 4);
    cmd = bind_vs(cmd, s->screen_vs, s->screen, 4, 0);
    make_tsharp(tsharp, s->gbuffer[0], tex_rgba8, 0);
    cmd = bind_ps(cmd, s->copy_ps, tsharp, 8, ps_persp_center | ps_position_xy);
    cmd = draw(cmd, primitive_list, 3, refused);

    /* The compute shader before the game's post-processing. */
    int dispatched = 0;
    cmd = gnm_dispatch(cmd, s->mark_cs, compute_threads, s->marks, &dispatched);
    *refused += dispatched != 0;

    /* Post-processing: the composite into the 8-bit frame. */
    void* const frame[1] = {s->frame};
    const uint32_t frame_info[1] = {cb_rgba8};
    cmd = pass_targets(cmd, frame, frame_info, 1);
    cmd = depth_target(cmd, 0, 0, 0);
    make_tsharp(tsharp, s->composite, tex_rgba16f, 0);
    cmd = bind_ps(cmd, s->copy_ps, tsharp, 8, ps_persp_center | ps_position_xy);
    cmd = draw(cmd, primitive_list, 3, refused);

    /* UI: two quads onto the frame. */
    static const uint32_t ui_colours[2][4] = {{0x3f800000u, 0x3f59999au, 0x3e4ccccdu, 0x3f800000u},  /* 1 .85 .2 1 */
                                              {0x3e4ccccdu, 0x3f666666u, 0x3f800000u, 0x3f800000u}}; /* .2 .9 1 1 */
    for (uint32_t quad = 0; quad < 2; quad++) {
        cmd = bind_vs(cmd, s->ui_vs, s->ui, 8, 4 * quad);
        cmd = bind_ps(cmd, s->colour_ps, ui_colours[quad], 4, ps_persp_center);
        cmd = draw(cmd, primitive_strip, 4, refused);
    }

    /* The final pass into the display buffer, whose bytes are B, G, R, A. */
    void* const display[1] = {s->display};
    cmd = pass_targets(cmd, display, frame_info, 1);
    cmd = bind_vs(cmd, s->screen_vs, s->screen, 4, 0);
    make_tsharp(tsharp, s->frame, tex_rgba8, 1);
    cmd = bind_ps(cmd, s->copy_ps, tsharp, 8, ps_persp_center | ps_position_xy);
    cmd = draw(cmd, primitive_list, 3, refused);

    cmd = write_eop_fence(cmd, fence, (uint64_t)f + 1);
    return flip_placeholder(cmd);
}

/* 1 when a flip event arrives within 120 s (a loaded CPU device draws 1080p frames slowly). */
static void print_hash(const char* what, int f, uint64_t hash) {
    struct guest_line line = {0};
    guest_line_add(&line, "scene: ");
    guest_line_add(&line, what);
    guest_line_add(&line, " ");
    guest_line_add_u64(&line, (uint64_t)f);
    guest_line_add(&line, " display ");
    guest_line_add_hex(&line, hash);
    guest_line_write(&line);
}

static int submit_flip(uint32_t* dcb, uint32_t* end, int handle, int64_t arg) {
    uint32_t* const dcbs[1] = {dcb};
    const uint32_t sizes[1] = {(uint32_t)((end - dcb) * 4)};
    return sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, (uint32_t)handle, 0, gnm_flip_mode_vsync, arg);
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int failed = 0;
    failed += check("map the arena", (uint64_t)gnm_map_arena(arena_bytes), 0);
    if (failed != 0) {
        guest_puts("scene: FAILED\n");
        exit(failed);
    }

    struct scene s;
    const uint64_t image = (uint64_t)width * height * 4;
    s.display = take(image, 0x10000);
    for (int i = 0; i < gbuffer_targets; i++) s.gbuffer[i] = take(image, 0x10000);
    s.depth = take(image, 0x10000);
    s.stencil = take(image / 4, 0x10000);
    s.composite = take(image * 2, 0x10000);
    s.frame = take(image, 0x10000);
    s.wall_vs = place_shader(scene_vs_code, sizeof(scene_vs_code) / 4, hash_wall_vs);
    s.object_vs = place_shader(object_vs_code, sizeof(object_vs_code) / 4, hash_object_vs);
    s.object_fetch = place_shader(object_fetch_code, sizeof(object_fetch_code) / 4, hash_object_fetch);
    s.screen_vs = place_shader(scene_vs_code, sizeof(scene_vs_code) / 4, hash_screen_vs);
    s.ui_vs = place_shader(scene_vs_code, sizeof(scene_vs_code) / 4, hash_ui_vs);
    s.checker_ps = place_shader(checker_ps_code, sizeof(checker_ps_code) / 4, hash_checker_ps);
    s.flat_ps = place_shader(flat_ps_code, sizeof(flat_ps_code) / 4, hash_flat_ps);
    s.copy_ps = place_shader(copy_ps_code, sizeof(copy_ps_code) / 4, hash_copy_ps);
    s.colour_ps = place_shader(colour_ps_code, sizeof(colour_ps_code) / 4, hash_colour_ps);
    s.mark_cs = place_shader(mark_cs_code, sizeof(mark_cs_code) / 4, hash_mark_cs);

    /* The object: a quad 4 units in front of the camera, its centre at NDC (-0.5, 0), half size (0.1, 0.15). */
    s.object = take(4 * sizeof(struct vertex), 256);
    const float ox[4] = {-0.6f, -0.4f, -0.6f, -0.4f}, oy[4] = {-0.15f, -0.15f, 0.15f, 0.15f};
    for (int i = 0; i < 4; i++) {
        const float w = 4.0f;
        const float clip[4] = {ox[i] * w, oy[i] * w, depth_a * w + depth_b, w};
        const float param[4] = {0.95f, 0.3f, 0.1f, 1.0f};
        for (int k = 0; k < 4; k++) {
            s.object[i].clip[k] = clip[k];
            s.object[i].param[k] = param[k];
        }
    }
    /* Its vertex buffers for the fetch shader: four-float clip positions and parameters, 32 bytes apart. */
    s.object_table = take(32, 256);
    for (int k = 0; k < 2; k++) {
        make_vsharp(s.object_table + 4 * k, (uint64_t)s.object + 16 * k, sizeof(struct vertex), 4);
        s.object_table[4 * k + 3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 7u << 12 | 14u << 15; /* 32_32_32_32 float */
    }
    /* A full-screen triangle; its buffer holds a fourth, unused vertex. */
    s.screen = take(4 * sizeof(struct vertex), 256);
    const float corners[4][2] = {{-1, -1}, {3, -1}, {-1, 3}, {-1, 3}};
    for (int i = 0; i < 4; i++) {
        const float clip[4] = {corners[i][0], corners[i][1], 0, 1};
        for (int k = 0; k < 4; k++) {
            s.screen[i].clip[k] = clip[k];
            s.screen[i].param[k] = 0;
        }
    }
    s.ui = take(8 * sizeof(struct vertex), 256);
    screen_quad(s.ui, 100, 60, 500, 160);
    screen_quad(s.ui + 4, 1500, 900, 1800, 1000);
    s.marks = take(compute_threads * 4, 256);

    int64_t eq = 0;
    int handle = 0;
    failed += check("open the display", (uint64_t)gnm_open_display(s.display, width, height, "scene", &eq, &handle),
                    0);

    uint32_t* const dcbs[2] = {take(64 * 1024, 256), take(64 * 1024, 256)};
    volatile uint64_t* fence = take(8, 8);
    *fence = 0;
    uint32_t refused = 0;
    for (int f = 0; f < frames; f++) {
        /* Every frame has its own camera block and object constants, as a game's per-frame ring would. */
        float* block = take(864, 256);
        float* constants = take(96, 256);
        uint32_t* dcb = dcbs[f & 1];
        uint32_t* end = frame_packets(dcb, &s, f, block, constants, fence, &refused);
        failed += check("submit and flip", (uint64_t)submit_flip(dcb, end, handle, f), 0);
        failed += check("flip event arrived", (uint64_t)gnm_wait_flip_long(eq), 1);
        for (int attempt = 0; attempt < 12000 && *fence != (uint64_t)f + 1; attempt++) sleep_ms(10);
        failed += check("frame fence", *fence, (uint64_t)f + 1);
        uint64_t hash = 0xcbf29ce484222325ull;
        const uint8_t* bytes = (const uint8_t*)s.display;
        for (uint64_t i = 0; i < image; i++) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
        print_hash("frame", f, hash);
    }
    failed += check("draws refused", refused, 0);
    guest_puts("scene: frames done\n");

    /* The last frame again, flipped without drawing, so that a screenshot can be taken of it. */
    for (int i = 0; i < 20; i++) {
        uint32_t* dcb = dcbs[i & 1];
        uint32_t* end = flip_placeholder(dcb);
        failed += check("submit a repeated flip", (uint64_t)submit_flip(dcb, end, handle, frames + i), 0);
        failed += check("repeated flip event", (uint64_t)gnm_wait_flip_long(eq), 1);
        sleep_ms(100);
    }
    guest_puts(failed ? "scene: FAILED\n" : "scene: all checks passed\n");
    exit(failed);
}
