/* What the GPU guests share: the driver and video-out imports they call, a bump arena in one direct-memory mapping
 * the GPU sees, shaders placed with their binary-info block, buffer V#s, register packets, the flip placeholder, an
 * end-of-pipe fence and the wait for the flip event. Include after guest.h. */
#ifndef ZELTOR_GNM_PACKETS_H
#define ZELTOR_GNM_PACKETS_H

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

enum {
    gnm_filter_video_out = -13,
    gnm_pixel_format_a8r8g8b8_srgb = 0x80000000u,
    gnm_tiling_linear = 1,
    gnm_flip_mode_vsync = 1,
};

/* Vertex shader: position i = the 16 bytes at 16 i of the buffer whose V# is in s[0:3].
 *   v_lshlrev_b32 v1, 4, v0
 *   buffer_load_dwordx4 v[2:5], v1, s[0:3], 0 offen
 *   s_waitcnt vmcnt(0)
 *   exp pos0 v2, v3, v4, v5 done
 *   exp param0 v2, v3, v4, v5
 *   s_endpgm */
static const uint32_t __attribute__((unused)) vs_code[] = {0x34020084, 0xe0381000, 0x80000201, 0xbf8c0f70, 0xf80008cf,
                                   0x05040302, 0xf800020f, 0x05040302, 0xbf810000};

/* Pixel shader: the colour in user data s[0:3].
 *   v_mov_b32 v0, s0 ... v_mov_b32 v3, s3
 *   exp mrt0 v0, v1, v2, v3 done vm
 *   s_endpgm */
static const uint32_t __attribute__((unused)) gnm_colour_ps_code[] = {0x7e000200, 0x7e020201, 0x7e040202, 0x7e060203,
                                                                      0xf800180f, 0x03020100, 0xbf810000};

/* Bump allocation in one direct-memory mapping the GPU sees. */
static uint8_t* gnm_arena;
static uint64_t gnm_arena_used;

/* Maps `bytes` of direct memory as the arena; 0 on success. */
static __attribute__((unused)) int gnm_map_arena(uint64_t bytes) {
    int64_t offset = 0;
    if (sceKernelAllocateDirectMemory(0, 0x7FFFFFFFFFll, bytes, 0x10000, 3, &offset) != 0)
        return 1;
    void* mapped = 0;
    if (sceKernelMapDirectMemory(&mapped, bytes, 0x33, 0, offset, 0x10000) != 0)
        return 1;
    gnm_arena = mapped;
    return 0;
}

static void* take(uint64_t bytes, uint64_t alignment) {
    gnm_arena_used = (gnm_arena_used + alignment - 1) & ~(alignment - 1);
    void* at = gnm_arena + gnm_arena_used;
    gnm_arena_used += bytes;
    return at;
}

/* A shader's code followed by its binary-info block, 256-byte aligned. */
static __attribute__((unused)) uint64_t place_shader(const uint32_t* code, uint32_t words, uint64_t hash) {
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
static __attribute__((unused)) void make_vsharp(uint32_t* v, uint64_t address, uint32_t stride, uint32_t records) {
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
static __attribute__((unused)) uint32_t* sh(uint32_t* cmd, uint32_t reg, const uint32_t* values, uint32_t count) {
    return set_regs(cmd, 0x76, 0x2C00, reg, values, count);
}
static uint32_t* ctx(uint32_t* cmd, uint32_t reg, const uint32_t* values, uint32_t count) {
    return set_regs(cmd, 0x69, 0xA000, reg, values, count);
}
static __attribute__((unused)) uint32_t* ctx1(uint32_t* cmd, uint32_t reg, uint32_t value) {
    return ctx(cmd, reg, &value, 1);
}

static __attribute__((unused)) uint32_t float_bits(float f) {
    union {
        float f;
        uint32_t u;
    } v = {f};
    return v.u;
}

/* Registers one linear A8R8G8B8 sRGB display buffer and a flip event on the queue made for it; 0 on success. */
static __attribute__((unused)) int gnm_open_display(void* display, uint32_t width, uint32_t height,
                                                    const char* queue_name, int64_t* eq, int* handle) {
    if (sceKernelCreateEqueue(eq, queue_name) != 0)
        return 1;
    *handle = sceVideoOutOpen(0xFF, 0, 0, 0);
    struct buffer_attribute attr;
    sceVideoOutSetBufferAttribute(&attr, gnm_pixel_format_a8r8g8b8_srgb, gnm_tiling_linear, 0, width, height, width);
    void* const addresses[1] = {display};
    if (sceVideoOutRegisterBuffers(*handle, 0, addresses, 1, &attr) != 0)
        return 2;
    return sceVideoOutAddFlipEvent(*eq, *handle, 0) != 0 ? 3 : 0;
}

/* Screen, window (no window offset) and generic scissors over width x height. */
static __attribute__((unused)) uint32_t* gnm_scissors(uint32_t* cmd, uint32_t width, uint32_t height) {
    uint32_t v[2];
    v[0] = 0; v[1] = width | height << 16;
    cmd = ctx(cmd, 0xA00C, v, 2);               /* screen scissor */
    v[0] = 0x80000000u; v[1] = width | height << 16;
    cmd = ctx(cmd, 0xA081, v, 2);               /* window scissor, no window offset */
    cmd = ctx(cmd, 0xA090, v, 2);               /* generic scissor */
    return cmd;
}

/* The state a draw into one linear 8_8_8_8 colour target of width x height needs besides its shaders, write
 * mask, viewport and primitive: VS and PS stages, one interpolant, DX clip space, no depth, full scissors. */
static __attribute__((unused)) uint32_t* gnm_target_state(uint32_t* cmd, const void* target, uint32_t width,
                                                          uint32_t height) {
    uint32_t v[6];
    cmd = ctx1(cmd, 0xA2D5, 0);                 /* VGT_SHADER_STAGES_EN: VS and PS */
    cmd = ctx1(cmd, 0xA202, 0x10 | 0xCC << 16); /* CB_COLOR_CONTROL: normal, copy */
    v[0] = (uint32_t)((uint64_t)target >> 8); v[1] = width / 8 - 1; v[2] = width * height / 64 - 1;
    v[3] = 0; v[4] = 10u << 2; v[5] = 8;
    cmd = ctx(cmd, 0xA318, v, 6);               /* CB_COLOR0: 8_8_8_8 unorm, linear aligned */
    cmd = ctx1(cmd, 0xA1C5, 9);                 /* SPI_SHADER_COL_FORMAT: 32_ABGR */
    v[0] = 2; v[1] = 2;
    cmd = ctx(cmd, 0xA1B3, v, 2);               /* SPI_PS_INPUT_ENA/ADDR */
    cmd = ctx1(cmd, 0xA1B6, 1);                 /* SPI_PS_IN_CONTROL: one interpolant */
    cmd = ctx1(cmd, 0xA191, 0);                 /* SPI_PS_INPUT_CNTL_0 */
    cmd = ctx1(cmd, 0xA204, 1u << 19);          /* PA_CL_CLIP_CNTL: DX clip space */
    v[0] = 0; v[1] = 0; v[2] = 0; v[3] = 0;
    cmd = ctx(cmd, 0xA010, v, 4);               /* no depth */
    cmd = ctx1(cmd, 0xA206, 0x3F);              /* PA_CL_VTE_CNTL: all six enabled */
    cmd = gnm_scissors(cmd, width, height);
    return cmd;
}

/* A dispatch of one group of `threads` threads of the compute shader at `cs`, a V# over `threads` dwords at
 * `buffer` in its user data s[0:3]; *result gets the driver's answer. */
static __attribute__((unused)) uint32_t* gnm_dispatch(uint32_t* cmd, uint64_t cs, uint32_t threads, void* buffer,
                                                      int* result) {
    uint32_t v[4];
    v[0] = (uint32_t)(cs >> 8); v[1] = (uint32_t)(cs >> 40);
    cmd = sh(cmd, 0x2E0C, v, 2);                /* COMPUTE_PGM_LO/HI */
    v[0] = 0; v[1] = 4u << 1;
    cmd = sh(cmd, 0x2E12, v, 2);                /* COMPUTE_PGM_RSRC1/2: 4 user SGPRs */
    v[0] = threads; v[1] = 1; v[2] = 1;
    cmd = sh(cmd, 0x2E07, v, 3);                /* COMPUTE_NUM_THREAD_X/Y/Z */
    make_vsharp(v, (uint64_t)buffer, 4, threads);
    cmd = sh(cmd, 0x2E40, v, 4);                /* COMPUTE_USER_DATA_0..3 */
    *result = sceGnmDispatchDirect(cmd, 9, 1, 1, 1, 0);
    return cmd + 9;
}

/* The 64-dword flip placeholder the driver library patches at the end of a submit-and-flip's last buffer. */
static __attribute__((unused)) uint32_t* flip_placeholder(uint32_t* cmd) {
    for (int i = 0; i < 64; i++) cmd[i] = 0;
    cmd[0] = 0xC03E1000u;
    cmd[1] = 0x68750777u; /* a plain flip */
    cmd[5] = 0x28;        /* bottom of pipe */
    return cmd + 64;
}

static __attribute__((unused)) void sleep_ms(int64_t ms) {
    struct {
        int64_t seconds;
        int64_t nanoseconds;
    } t = {ms / 1000, (ms % 1000) * 1000000};
    int64_t result;
    __asm__ volatile("syscall" : "=a"(result) : "a"((int64_t)35), "D"(&t), "S"((void*)0) : "rcx", "r11", "memory");
    (void)result;
}

/* An end-of-pipe event that writes a 64-bit fence value. */
static __attribute__((unused)) uint32_t* write_eop_fence(uint32_t* cmd, volatile uint64_t* address, uint64_t value) {
    const uint64_t a = (uint64_t)address;
    cmd[0] = 0xC0044700u;                      /* EventWriteEop, 6 dwords */
    cmd[1] = 0x500u | 0x28u;                   /* event index 5, bottom of pipe */
    cmd[2] = (uint32_t)a;
    cmd[3] = (uint32_t)(a >> 32) | (2u << 29); /* 64-bit data, no interrupt */
    cmd[4] = (uint32_t)value;
    cmd[5] = (uint32_t)(value >> 32);
    return cmd + 6;
}

/* 1 when a video-out event arrives within 5 s, else 0. */
static __attribute__((unused)) int gnm_wait_flip(int64_t eq) {
    struct kernel_event events[4];
    int out = 0;
    const uint32_t timeout_us = 5000000;
    for (;;) {
        if (sceKernelWaitEqueue(eq, events, 4, &out, &timeout_us) != 0 || out == 0)
            return 0;
        for (int i = 0; i < out; i++)
            if (events[i].filter == gnm_filter_video_out)
                return 1;
    }
}

/* A flip event within two minutes: a check that the flip arrives, whatever the machine's load makes it cost. */
static __attribute__((unused)) int gnm_wait_flip_long(int64_t eq) {
    for (int i = 0; i < 24; i++)
        if (gnm_wait_flip(eq))
            return 1;
    return 0;
}

#endif
