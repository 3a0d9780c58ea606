/* A triangle and a compute dispatch through the GPU driver library, drawn by the real GPU path. The guest fills
 * its linear 8_8_8_8 display buffer with a pattern, sets colour target 0, the viewport and the scissors by register
 * packets, binds a vertex shader that reads its positions from a guest buffer through a V# in user data and a
 * pixel shader that writes the colour in its user data, draws, submits and flips. It then reads the display buffer:
 * the shader's colour inside the triangle, the pattern outside. A compute dispatch then writes each thread's index
 * into a buffer the guest reads back. Every line it prints begins with "gnm_draw: "; the exit status is the number
 * of failed checks.
 *
 * The shader words are llvm-mc's (-arch=amdgcn -mcpu=bonaire) for the listings beside them. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

struct kernel_event {
    uint64_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    int64_t data;
    void* udata;
};

struct buffer_attribute {
    uint32_t words[10];
};

ZELTOR_IMPORT_FUNC(int32_t, sceKernelAllocateDirectMemory,
                   (int64_t start, int64_t end, uint64_t length, uint64_t alignment, int32_t type, int64_t* offset));
ZELTOR_IMPORT_FUNC(int32_t, sceKernelMapDirectMemory,
                   (void** address, uint64_t length, int32_t prot, int32_t flags, int64_t offset, uint64_t alignment));
ZELTOR_IMPORT_FUNC(int, sceKernelCreateEqueue, (int64_t * eq, const char* name));
ZELTOR_IMPORT_FUNC(int, sceKernelWaitEqueue,
                   (int64_t eq, struct kernel_event* events, int count, int* out, const uint32_t* timeout_us));
ZELTOR_IMPORT_FUNC(int, sceVideoOutOpen, (int user, int bus, int index, const void* param));
ZELTOR_IMPORT_FUNC(void, sceVideoOutSetBufferAttribute,
                   (struct buffer_attribute * attr, uint32_t format, uint32_t tiling, uint32_t aspect, uint32_t width,
                    uint32_t height, uint32_t pitch));
ZELTOR_IMPORT_FUNC(int, sceVideoOutRegisterBuffers,
                   (int handle, int start, void* const* addresses, int count, const struct buffer_attribute* attr));
ZELTOR_IMPORT_FUNC(int, sceVideoOutAddFlipEvent, (int64_t eq, int handle, void* udata));
ZELTOR_IMPORT_FUNC(int, sceGnmDrawIndexAuto, (uint32_t * cmd, uint32_t size, uint32_t count, uint32_t flags));
ZELTOR_IMPORT_FUNC(int, sceGnmDispatchDirect,
                   (uint32_t * cmd, uint32_t size, uint32_t x, uint32_t y, uint32_t z, uint32_t flags));
ZELTOR_IMPORT_FUNC(int, sceGnmSubmitCommandBuffers,
                   (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
                    const uint32_t* ccb_sizes));
ZELTOR_IMPORT_FUNC(int, sceGnmSubmitAndFlipCommandBuffers,
                   (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
                    const uint32_t* ccb_sizes, uint32_t handle, uint32_t index, uint32_t mode, int64_t arg));
ZELTOR_IMPORT_FUNC(int, sceGnmSubmitDone, (void));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum {
    width = 64,
    height = 64,
    filter_video_out = -13,
    pixel_format_a8r8g8b8_srgb = 0x80000000u,
    tiling_linear = 1,
    flip_mode_vsync = 1,
    arena_bytes = 0x100000,
    pattern = 0xFF302010u,   /* bytes 10 20 30 FF */
    red = 0xFF0000FFu,       /* bytes FF 00 00 FF: (1, 0, 0, 1) in 8_8_8_8 unorm */
    compute_threads = 64,
};

/* Vertex shader: position i = the 16 bytes at 16 i of the buffer whose V# is in s[0:3].
 *   v_lshlrev_b32 v1, 4, v0
 *   buffer_load_dwordx4 v[2:5], v1, s[0:3], 0 offen
 *   s_waitcnt vmcnt(0)
 *   exp pos0 v2, v3, v4, v5 done
 *   exp param0 v2, v3, v4, v5
 *   s_endpgm */
static const uint32_t vs_code[] = {0x34020084, 0xe0381000, 0x80000201, 0xbf8c0f70, 0xf80008cf,
                                   0x05040302, 0xf800020f, 0x05040302, 0xbf810000};
/* Pixel shader: the colour in user data s[0:3].
 *   v_mov_b32 v0, s0 ... v_mov_b32 v3, s3
 *   exp mrt0 v0, v1, v2, v3 done vm
 *   s_endpgm */
static const uint32_t ps_code[] = {0x7e000200, 0x7e020201, 0x7e040202, 0x7e060203,
                                   0xf800180f, 0x03020100, 0xbf810000};
/* Compute shader: stores the thread index at 4 x index through the V# in s[0:3].
 *   v_lshlrev_b32 v1, 2, v0
 *   buffer_store_dword v0, v1, s[0:3], 0 offen
 *   s_endpgm */
static const uint32_t cs_code[] = {0x34020082, 0xe0701000, 0x80000001, 0xbf810000};

static int check(const char* label, uint64_t got, uint64_t want) {
    return guest_check("gnm_draw", label, got, want);
}

/* Bump allocation in one direct-memory mapping the GPU sees. */
static uint8_t* arena;
static uint64_t arena_used;

static void* take(uint64_t bytes, uint64_t alignment) {
    arena_used = (arena_used + alignment - 1) & ~(alignment - 1);
    void* at = arena + arena_used;
    arena_used += bytes;
    return at;
}

/* A shader's code followed by its binary-info block, 256-byte aligned. */
static uint64_t place_shader(const uint32_t* code, uint32_t words, uint64_t hash) {
    uint8_t* at = take(words * 4 + 32, 256);
    for (uint32_t i = 0; i < words * 4; i++) at[i] = ((const uint8_t*)code)[i];
    uint8_t* block = at + words * 4;
    const char magic[8] = "OrbShdr";
    for (int i = 0; i < 7; i++) block[i] = (uint8_t)magic[i];
    const uint32_t length = (words * 4) << 8;
    for (int i = 0; i < 4; i++) block[8 + i] = (uint8_t)(length >> (8 * i));
    for (int i = 0; i < 8; i++) block[16 + i] = (uint8_t)(hash >> (8 * i));
    return (uint64_t)at;
}

/* A buffer V# over `records` dwords of 32-bit unsigned data at `address`. */
static void make_vsharp(uint32_t* v, uint64_t address, uint32_t stride, uint32_t records) {
    v[0] = (uint32_t)address;
    v[1] = (uint32_t)(address >> 32 & 0xFF) | stride << 16;
    v[2] = records;
    v[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 4u << 12 | 4u << 15;
}

/* Register packets: set shader, context and user-config registers from `reg` on. */
static uint32_t* set_regs(uint32_t* cmd, uint32_t opcode, uint32_t base, uint32_t reg, const uint32_t* values,
                          uint32_t count) {
    cmd[0] = 0xC0000000u | count << 16 | opcode << 8;
    cmd[1] = reg - base;
    for (uint32_t i = 0; i < count; i++) cmd[2 + i] = values[i];
    return cmd + 2 + count;
}
static uint32_t* sh(uint32_t* cmd, uint32_t reg, const uint32_t* values, uint32_t count) {
    return set_regs(cmd, 0x76, 0x2C00, reg, values, count);
}
static uint32_t* ctx(uint32_t* cmd, uint32_t reg, const uint32_t* values, uint32_t count) {
    return set_regs(cmd, 0x69, 0xA000, reg, values, count);
}
static uint32_t* ctx1(uint32_t* cmd, uint32_t reg, uint32_t value) {
    return ctx(cmd, reg, &value, 1);
}

static uint32_t float_bits(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}

/* The 64-dword flip placeholder the driver library patches at the end of a submit-and-flip's last buffer. */
static uint32_t* flip_placeholder(uint32_t* cmd) {
    for (int i = 0; i < 64; i++) cmd[i] = 0;
    cmd[0] = 0xC03E1000u;
    cmd[1] = 0x68750777u; /* a plain flip */
    cmd[5] = 0x28;        /* bottom of pipe */
    return cmd + 64;
}

static void sleep_ms(int64_t ms) {
    struct {
        int64_t seconds;
        int64_t nanoseconds;
    } t = {ms / 1000, (ms % 1000) * 1000000};
    int64_t result;
    __asm__ volatile("syscall" : "=a"(result) : "a"((int64_t)35), "D"(&t), "S"((void*)0) : "rcx", "r11", "memory");
    (void)result;
}

/* An end-of-pipe event that writes a 64-bit fence value. */
static uint32_t* write_eop_fence(uint32_t* cmd, volatile uint64_t* address, uint64_t value) {
    const uint64_t a = (uint64_t)address;
    cmd[0] = 0xC0044700u;                     /* EventWriteEop, 6 dwords */
    cmd[1] = 0x500u | 0x28u;                  /* event index 5, bottom of pipe */
    cmd[2] = (uint32_t)a;
    cmd[3] = (uint32_t)(a >> 32) | (2u << 29); /* 64-bit data, no interrupt */
    cmd[4] = (uint32_t)value;
    cmd[5] = (uint32_t)(value >> 32);
    return cmd + 6;
}

/* The triangle's packets drawing into `display`: shaders, colour target, viewport, scissors, the draw. */
static uint32_t* draw_packets(uint32_t* cmd, const uint32_t* display, uint64_t vs, uint64_t ps,
                              const float* positions, int* failed) {
    uint32_t v[16];
    v[0] = (uint32_t)(ps >> 8); v[1] = (uint32_t)(ps >> 40); v[2] = 0; v[3] = 4u << 1;
    cmd = sh(cmd, 0x2C08, v, 4); /* SPI_SHADER_PGM_LO/HI_PS, RSRC1/2: 4 user SGPRs */
    v[0] = float_bits(1.0f); v[1] = 0; v[2] = 0; v[3] = float_bits(1.0f);
    cmd = sh(cmd, 0x2C0C, v, 4); /* the colour */
    v[0] = (uint32_t)(vs >> 8); v[1] = (uint32_t)(vs >> 40); v[2] = 0; v[3] = 4u << 1;
    cmd = sh(cmd, 0x2C48, v, 4);
    make_vsharp(v, (uint64_t)positions, 16, 3);
    cmd = sh(cmd, 0x2C4C, v, 4); /* the positions' V# */
    cmd = ctx1(cmd, 0xA2D5, 0);                /* VGT_SHADER_STAGES_EN: VS and PS */
    cmd = ctx1(cmd, 0xA202, 0x10 | 0xCC << 16); /* CB_COLOR_CONTROL: normal, copy */
    v[0] = 0xF; v[1] = 0xF;
    cmd = ctx(cmd, 0xA08E, v, 2);              /* CB_TARGET_MASK, CB_SHADER_MASK */
    v[0] = (uint32_t)((uint64_t)display >> 8); v[1] = width / 8 - 1; v[2] = width * height / 64 - 1;
    v[3] = 0; v[4] = 10u << 2; v[5] = 8;
    cmd = ctx(cmd, 0xA318, v, 6);              /* CB_COLOR0: 8_8_8_8 unorm, linear aligned */
    cmd = ctx1(cmd, 0xA1C5, 9);                /* SPI_SHADER_COL_FORMAT: 32_ABGR */
    v[0] = 2; v[1] = 2;
    cmd = ctx(cmd, 0xA1B3, v, 2);              /* SPI_PS_INPUT_ENA/ADDR */
    cmd = ctx1(cmd, 0xA1B6, 1);                /* SPI_PS_IN_CONTROL: one interpolant */
    cmd = ctx1(cmd, 0xA191, 0);                /* SPI_PS_INPUT_CNTL_0 */
    cmd = ctx1(cmd, 0xA204, 1u << 19);         /* PA_CL_CLIP_CNTL: DX clip space */
    v[0] = 0; v[1] = 0; v[2] = 0; v[3] = 0;
    cmd = ctx(cmd, 0xA010, v, 4);              /* no depth */
    v[0] = float_bits(32); v[1] = float_bits(32); v[2] = float_bits(32); v[3] = float_bits(32);
    v[4] = float_bits(0.5f); v[5] = float_bits(0.5f);
    cmd = ctx(cmd, 0xA10F, v, 6);              /* viewport 0: scale and offset 32 */
    cmd = ctx1(cmd, 0xA206, 0x3F);             /* PA_CL_VTE_CNTL: all six enabled */
    v[0] = 0; v[1] = width | height << 16;
    cmd = ctx(cmd, 0xA00C, v, 2);              /* screen scissor */
    v[0] = 0x80000000u; v[1] = width | height << 16;
    cmd = ctx(cmd, 0xA081, v, 2);              /* window scissor, no window offset */
    cmd = ctx(cmd, 0xA090, v, 2);              /* generic scissor */
    v[0] = 4;
    cmd = set_regs(cmd, 0x79, 0xC000, 0xC242, v, 1); /* VGT_PRIMITIVE_TYPE: triangle list */
    *failed += check("draw", (uint64_t)sceGnmDrawIndexAuto(cmd, 7, 3, 0), 0);
    return cmd + 7;
}

/* The compute dispatch's packets: one group of compute_threads threads storing their indices into `results`. */
static uint32_t* dispatch_packets(uint32_t* cmd, uint64_t cs, uint32_t* results, int* failed) {
    uint32_t v[4];
    v[0] = (uint32_t)(cs >> 8); v[1] = (uint32_t)(cs >> 40);
    cmd = sh(cmd, 0x2E0C, v, 2);               /* COMPUTE_PGM_LO/HI */
    v[0] = 0; v[1] = 4u << 1;
    cmd = sh(cmd, 0x2E12, v, 2);               /* COMPUTE_PGM_RSRC1/2: 4 user SGPRs */
    v[0] = compute_threads; v[1] = 1; v[2] = 1;
    cmd = sh(cmd, 0x2E07, v, 3);               /* COMPUTE_NUM_THREAD_X/Y/Z */
    make_vsharp(v, (uint64_t)results, 4, compute_threads);
    cmd = sh(cmd, 0x2E40, v, 4);               /* COMPUTE_USER_DATA_0..3 */
    *failed += check("dispatch", (uint64_t)sceGnmDispatchDirect(cmd, 9, 1, 1, 1, 0), 0);
    return cmd + 9;
}

static int wait_flip(int64_t eq) {
    struct kernel_event events[4];
    int out = 0;
    const uint32_t timeout_us = 5000000;
    for (;;) {
        if (sceKernelWaitEqueue(eq, events, 4, &out, &timeout_us) != 0 || out == 0)
            return check("flip event arrived", 0, 1);
        for (int i = 0; i < out; i++)
            if (events[i].filter == filter_video_out)
                return 0;
    }
}

#ifdef GNM_DRAW_FRAMES
/* GNM_DRAW_FRAMES more frames, each the triangle into one of two display buffers and the dispatch, flipped to that
 * buffer, about 100 ms apart: the draw path sees a frame start at every draw and a pass and a dispatch per frame. */
static int draw_frames(int64_t eq, int handle, const struct buffer_attribute* attr, uint32_t* first, uint64_t vs,
                       uint64_t ps, uint64_t cs, const float* positions, uint32_t* results) {
    int failed = 0;
    uint32_t* second = take(width * height * 4, 0x10000);
    void* const addresses[1] = {second};
    /* The result is the buffers' attribute group: any non-negative one will do. */
    failed += check("register the second buffer", sceVideoOutRegisterBuffers(handle, 1, addresses, 1, attr) < 0, 0);
    uint32_t* const targets[2] = {first, second};
    /* Two command buffers in turn: a flip event means its buffer has been read. */
    uint32_t* const frame_dcbs[2] = {take(4096, 256), take(4096, 256)};
    for (int frame = 0; frame < GNM_DRAW_FRAMES; frame++) {
        const int index = frame & 1;
        uint32_t* cmd = draw_packets(frame_dcbs[index], targets[index], vs, ps, positions, &failed);
        cmd = dispatch_packets(cmd, cs, results, &failed);
        cmd = flip_placeholder(cmd);
        uint32_t* const dcbs[1] = {frame_dcbs[index]};
        const uint32_t sizes[1] = {(uint32_t)((cmd - frame_dcbs[index]) * 4)};
        failed += check("submit and flip a frame",
                        (uint64_t)sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, handle, (uint32_t)index,
                                                                    flip_mode_vsync, frame),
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

    int64_t offset = 0;
    failed += check("direct memory", (uint64_t)sceKernelAllocateDirectMemory(0, 0x7FFFFFFFFFll, arena_bytes, 0x10000,
                                                                             3, &offset), 0);
    void* mapped = 0;
    failed += check("map", (uint64_t)sceKernelMapDirectMemory(&mapped, arena_bytes, 0x33, 0, offset, 0x10000), 0);
    if (failed != 0) {
        guest_puts("gnm_draw: FAILED\n");
        exit(failed);
    }
    arena = mapped;

    uint32_t* display = take(width * height * 4, 0x10000);
    for (int i = 0; i < width * height; i++) display[i] = pattern;
    float* positions = take(3 * 16, 256);
    const float corners[12] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
    for (int i = 0; i < 12; i++) positions[i] = corners[i];
    uint32_t* results = take(compute_threads * 4, 256);
    for (int i = 0; i < compute_threads; i++) results[i] = 0xDEADBEEFu;
    const uint64_t vs = place_shader(vs_code, sizeof(vs_code) / 4, 0x6e6d5f6472617776ull);
    const uint64_t ps = place_shader(ps_code, sizeof(ps_code) / 4, 0x6e6d5f6472617770ull);
    const uint64_t cs = place_shader(cs_code, sizeof(cs_code) / 4, 0x6e6d5f6472617763ull);

    int64_t eq = 0;
    failed += check("create event queue", (uint64_t)sceKernelCreateEqueue(&eq, "gnm_draw"), 0);
    const int handle = sceVideoOutOpen(0xFF, 0, 0, 0);
    struct buffer_attribute attr;
    sceVideoOutSetBufferAttribute(&attr, pixel_format_a8r8g8b8_srgb, tiling_linear, 0, width, height, width);
    void* const addresses[1] = {display};
    failed += check("register buffer", (uint64_t)sceVideoOutRegisterBuffers(handle, 0, addresses, 1, &attr), 0);
    failed += check("add flip event", (uint64_t)sceVideoOutAddFlipEvent(eq, handle, 0), 0);

    /* The draw. */
    uint32_t* dcb = take(4096, 256);
    uint32_t* cmd = draw_packets(dcb, display, vs, ps, positions, &failed);
    volatile uint64_t* fence = take(8, 8);
    *fence = 0;
    cmd = write_eop_fence(cmd, fence, 1);
    cmd = flip_placeholder(cmd);
    uint32_t* const dcbs[1] = {dcb};
    const uint32_t sizes[1] = {(uint32_t)((cmd - dcb) * 4)};
    failed += check("submit and flip",
                    (uint64_t)sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, handle, 0, flip_mode_vsync, 7),
                    0);
    failed += wait_flip(eq);
    /* The end-of-pipe fence: written once the draw's results are back in guest memory. */
    for (int attempt = 0; attempt < 500 && *fence != 1; attempt++) sleep_ms(10);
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
    cmd = dispatch_packets(cmd, cs, results, &failed);
    uint32_t* const compute_dcbs[1] = {acb};
    const uint32_t compute_sizes[1] = {(uint32_t)((cmd - acb) * 4)};
    failed += check("submit dispatch", (uint64_t)sceGnmSubmitCommandBuffers(1, compute_dcbs, compute_sizes, 0, 0), 0);
    failed += check("submit done", (uint64_t)sceGnmSubmitDone(), 0);
    /* The command processor runs the submission on its own thread: give it time, then read (the read waits for
     * the GPU's writes). */
    uint32_t correct = 0;
    for (int attempt = 0; attempt < 200 && correct != compute_threads; attempt++) {
        correct = 0;
        for (int i = 0; i < compute_threads; i++) correct += results[i] == (uint32_t)i;
        if (correct != compute_threads)
            sleep_ms(10);
    }
    failed += check("compute results", correct, compute_threads);
#ifdef GNM_DRAW_FRAMES
    failed += draw_frames(eq, handle, &attr, display, vs, ps, cs, positions, results);
#endif

    guest_puts(failed ? "gnm_draw: FAILED\n" : "gnm_draw: all checks passed\n");
    exit(failed);
}
