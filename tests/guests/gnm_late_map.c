/* Draws whose vertex fetch depends on memory the guest maps only after it submitted them, as a game that streams
 * its data in may do: each command buffer first waits on a label (WAIT_REG_MEM), then draws a triangle whose vertex
 * shader calls a fetch shader that reads the positions through a V# in a vertex-buffer table. After submitting, the
 * guest waits half a second, maps the memory, fills it and writes the label; the draw must then come out as if the
 * memory had always been there. Four frames into one display buffer, refilled with a pattern before each:
 *   warm-up: fetch shader and table in memory mapped from the start;
 *   late fetch shader: the fetch shader lies in memory mapped after the submission;
 *   late table: the vertex-buffer table does;
 *   late second page: the fetch shader starts 8 bytes before the end of a mapped page and goes on into one mapped
 *     after the submission.
 * Every line it prints begins with "gnm_late_map: "; the exit status is the number of failed checks.
 *
 * The shader words are llvm-mc's (-arch=amdgcn -mcpu=bonaire) for the listings beside them. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

#include "gnm_packets.h"

ZELTOR_PROCPARAM(0x04508101);

ZELTOR_IMPORT_FUNC(int32_t, sceKernelReserveVirtualRange,
                   (void** address, uint64_t length, int32_t flags, uint64_t alignment));

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum {
    width = 64,
    height = 64,
    arena_bytes = 0x100000,
    pattern = 0xFF302010u, /* bytes 10 20 30 FF */
    red = 0xFF0000FFu,     /* bytes FF 00 00 FF: (1, 0, 0, 1) in 8_8_8_8 unorm */
    page = 0x4000,
    late_bytes = 0x10000,
    map_fixed = 0x10,
};

/* Vertex shader: the position from the fetch shader at s[2:3].
 *   s_swappc_b64 s[0:1], s[2:3]
 *   exp pos0 v4, v5, v6, v7 done
 *   exp param0 v4, v5, v6, v7
 *   s_endpgm */
static const uint32_t fetch_vs_code[] = {0xbe802102, 0xf80008cf, 0x07060504, 0xf800020f, 0x07060504, 0xbf810000};
/* Fetch shader: vertex v0's position through the V# at dword 0 of the table at s[4:5].
 *   s_load_dwordx4 s[8:11], s[4:5], 0x0
 *   s_waitcnt lgkmcnt(0)
 *   buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
 *   s_waitcnt vmcnt(0)
 *   s_setpc_b64 s[0:1] */
static const uint32_t fetch_code[] = {0xc0840500, 0xbf8c007f, 0xe00c2000, 0x80020400, 0xbf8c0f70, 0xbe802000};
enum { fetch_words = sizeof(fetch_code) / 4 };

static int check(const char* label, uint64_t got, uint64_t want) {
    return guest_check("gnm_late_map", label, got, want);
}

static int wait_flip(int64_t eq) {
    return gnm_wait_flip_long(eq) ? 0 : check("flip event arrived", 0, 1);
}

/* The V# of three four-float positions 16 bytes apart: 32_32_32_32 float, components in order. */
static void position_sharp(uint32_t* v, const float* positions) {
    make_vsharp(v, (uint64_t)positions, 16, 3);
    v[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 7u << 12 | 14u << 15;
}

/* `bytes` of direct memory mapped at `address`, which a reservation holds; 0 on success. */
static int map_at(void* address, uint64_t bytes) {
    int64_t offset = 0;
    if (sceKernelAllocateDirectMemory(0, 0x7FFFFFFFFFll, bytes, 0, 3, &offset) != 0)
        return 1;
    void* at = address;
    if (sceKernelMapDirectMemory(&at, bytes, 0x33, map_fixed, offset, 0) != 0 || at != address)
        return 2;
    return 0;
}

/* A command buffer that waits until `label` holds 1, then draws the triangle into `target` with the fetch shader
 * at `fetch` and the vertex-buffer table at `table`; its end-of-pipe fence, then the flip. Returns its end. */
static uint32_t* frame_packets(uint32_t* cmd, const uint32_t* target, uint64_t vs, uint64_t ps, uint64_t fetch,
                               uint64_t table, const volatile uint32_t* label, volatile uint64_t* fence,
                               int* failed) {
    cmd[0] = 0xC0053C00u;                 /* WaitRegMem, 6 dwords */
    cmd[1] = 3u | 1u << 4;                /* equal, memory */
    cmd[2] = (uint32_t)(uint64_t)label;
    cmd[3] = (uint32_t)((uint64_t)label >> 32);
    cmd[4] = 1;
    cmd[5] = 0xFFFFFFFFu;
    cmd[6] = 10;
    cmd += 7;
    uint32_t v[8];
    v[0] = (uint32_t)(ps >> 8); v[1] = (uint32_t)(ps >> 40); v[2] = 0; v[3] = 4u << 1;
    cmd = sh(cmd, 0x2C08, v, 4); /* SPI_SHADER_PGM_LO/HI_PS, RSRC1/2: 4 user SGPRs */
    v[0] = float_bits(1.0f); v[1] = 0; v[2] = 0; v[3] = float_bits(1.0f);
    cmd = sh(cmd, 0x2C0C, v, 4); /* the colour */
    v[0] = (uint32_t)(vs >> 8); v[1] = (uint32_t)(vs >> 40); v[2] = 0; v[3] = 6u << 1;
    cmd = sh(cmd, 0x2C48, v, 4); /* SPI_SHADER_PGM_LO/HI_VS, RSRC1/2: 6 user SGPRs */
    v[0] = 0; v[1] = 0;
    v[2] = (uint32_t)fetch; v[3] = (uint32_t)(fetch >> 32);
    v[4] = (uint32_t)table; v[5] = (uint32_t)(table >> 32);
    cmd = sh(cmd, 0x2C4C, v, 6); /* s[2:3] the fetch shader, s[4:5] the table */
    cmd = gnm_target_state(cmd, target, width, height);
    v[0] = 0xF; v[1] = 0xF;
    cmd = ctx(cmd, 0xA08E, v, 2); /* CB_TARGET_MASK, CB_SHADER_MASK */
    v[0] = float_bits(32); v[1] = float_bits(32); v[2] = float_bits(32); v[3] = float_bits(32);
    v[4] = float_bits(0.5f); v[5] = float_bits(0.5f);
    cmd = ctx(cmd, 0xA10F, v, 6); /* viewport 0: scale and offset 32 */
    v[0] = 4;
    cmd = set_regs(cmd, 0x79, 0xC000, 0xC242, v, 1); /* VGT_PRIMITIVE_TYPE: triangle list */
    *failed += check("draw", (uint64_t)sceGnmDrawIndexAuto(cmd, 7, 3, 0), 0);
    cmd += 7;
    cmd = write_eop_fence(cmd, fence, 1);
    return flip_placeholder(cmd);
}

struct frame {
    const char* name;
    uint64_t fetch;         /* where the fetch shader is when the label is written */
    uint64_t table;         /* where the table is then */
    uint8_t* late;          /* the memory mapped after the submission, or null */
    uint64_t late_bytes;
    uint32_t fetch_late;    /* fetch-shader words written after the mapping (the last ones) */
    int table_late;         /* the table is written after the mapping */
};

static int run_frame(const struct frame* f, int64_t eq, int handle, uint32_t* display, uint64_t vs, uint64_t ps,
                     const float* positions, uint32_t* dcb, volatile uint32_t* label, volatile uint64_t* fence) {
    int failed = 0;
    for (int i = 0; i < width * height; i++) display[i] = pattern;
    *label = 0;
    *fence = 0;
    /* What lies in memory mapped from the start is written now. */
    for (uint32_t i = 0; i < fetch_words - f->fetch_late; i++) ((uint32_t*)f->fetch)[i] = fetch_code[i];
    if (!f->table_late)
        position_sharp((uint32_t*)f->table, positions);

    uint32_t* const end = frame_packets(dcb, display, vs, ps, f->fetch, f->table, label, fence, &failed);
    uint32_t* const dcbs[1] = {dcb};
    const uint32_t sizes[1] = {(uint32_t)((end - dcb) * 4)};
    failed += check("submit and flip", (uint64_t)sceGnmSubmitAndFlipCommandBuffers(1, dcbs, sizes, 0, 0, handle, 0,
                                                                                   gnm_flip_mode_vsync, 1),
                    0);
    if (f->late) {
        /* Time for the command buffer to be looked at while the memory is still missing. */
        sleep_ms(500);
        failed += check("map the late memory", (uint64_t)map_at(f->late, f->late_bytes), 0);
        for (uint32_t i = fetch_words - f->fetch_late; i < fetch_words; i++) ((uint32_t*)f->fetch)[i] = fetch_code[i];
        if (f->table_late)
            position_sharp((uint32_t*)f->table, positions);
    }
    __atomic_store_n(label, 1, __ATOMIC_RELEASE);
    failed += wait_flip(eq);
    for (int attempt = 0; attempt < 12000 && *fence != 1; attempt++) sleep_ms(10);
    failed += check("draw fence", *fence, 1);
    uint32_t inside = 0, outside = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint32_t pixel = display[y * width + x];
            inside += pixel == red;
            outside += pixel == pattern;
        }
    failed += check("pixel inside the triangle", display[30 * width + 5], red);
    failed += check("pixel outside the triangle", display[40 * width + 60], pattern);
    failed += check("every pixel is the shader's or the pattern", inside + outside, width * height);
    failed += check("shader pixels near half the target", inside > 1900 && inside < 2200, 1);
    guest_puts("gnm_late_map: ");
    guest_puts(f->name);
    guest_puts(failed ? " FAILED\n" : " drawn\n");
    return failed;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int failed = 0;

    failed += check("map the arena", (uint64_t)gnm_map_arena(arena_bytes), 0);
    /* Three reserved ranges that hold nothing until their frame maps them. */
    uint8_t* late[3];
    for (int i = 0; i < 3; i++) {
        void* range = 0;
        failed += check("reserve a range", (uint64_t)sceKernelReserveVirtualRange(&range, late_bytes, 0, 0), 0);
        late[i] = range;
    }
    if (failed != 0) {
        guest_puts("gnm_late_map: FAILED\n");
        exit(failed);
    }

    uint32_t* display = take(width * height * 4, 0x10000);
    float* positions = take(3 * 16, 256);
    const float corners[12] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
    for (int i = 0; i < 12; i++) positions[i] = corners[i];
    const uint64_t vs = place_shader(fetch_vs_code, sizeof(fetch_vs_code) / 4, 0x6c6d5f6c61746576ull);
    const uint64_t ps = place_shader(gnm_colour_ps_code, sizeof(gnm_colour_ps_code) / 4, 0x6c6d5f6c61746570ull);
    uint32_t* const early_fetch = take(fetch_words * 4, 256);
    uint32_t* const early_table = take(16, 16);
    uint32_t* const dcb = take(4096, 256);
    volatile uint32_t* const label = take(4, 4);
    volatile uint64_t* const fence = take(8, 8);

    int64_t eq = 0;
    int handle = 0;
    failed += check("open the display",
                    (uint64_t)gnm_open_display(display, width, height, "gnm_late_map", &eq, &handle), 0);
    /* The second page of the last range is mapped late; its first page now. */
    failed += check("map the first page", (uint64_t)map_at(late[2], page), 0);

    const struct frame frames[] = {
        {"warm-up", (uint64_t)early_fetch, (uint64_t)early_table, 0, 0, 0, 0},
        {"late fetch shader", (uint64_t)(late[0] + 0x100), (uint64_t)early_table, late[0], late_bytes, fetch_words, 0},
        {"late table", (uint64_t)early_fetch, (uint64_t)(late[1] + 0x100), late[1], late_bytes, 0, 1},
        {"late second page", (uint64_t)(late[2] + page - 8), (uint64_t)early_table, late[2] + page, page,
         fetch_words - 2, 0},
    };
    for (unsigned i = 0; i < sizeof(frames) / sizeof(frames[0]); i++)
        failed += run_frame(&frames[i], eq, handle, display, vs, ps, positions, dcb, label, fence);

    guest_puts(failed ? "gnm_late_map: FAILED\n" : "gnm_late_map: all checks passed\n");
    exit(failed);
}
