/* The sample that scripts/run-sample boots: two linear 1920x1080 A8R8G8B8 sRGB display buffers in direct memory,
 * filled by the processor with a test card of flat blocks, flipped in turn at the vblank rate for about 3 seconds.
 * It prints one line when its first flip event arrives and exits 0. Its native build writes the card to standard
 * output as a binary PPM instead: the picture the window must show. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

/* The program builds in one of two forms, and card_pixel is the only source of the picture in
   both, so the native output and the displayed buffers agree pixel for pixel. The native form
   streams the card row by row. The guest form sets up in a fixed order: event queue, video output,
   two filled buffers, their registration, the flip event. It then alternates the buffers, waiting
   for an event after each flip. A failed check during set-up or flipping goes through fail, which
   ends the process. */
ZELTOR_PROCPARAM(0x05050031);

enum {
    width = 1920,
    height = 1080,
    columns = 8,
    rows = 4,
    buffer_bytes = 0x800000, /* 1920 x 1080 x 4 rounded up to 8 MiB */
    pixel_format_a8r8g8b8_srgb = 0x80000000u,
    tiling_linear = 1,
    flip_mode_vsync = 1,
#ifdef SAMPLE_FLIPS
    /* Set by a file that defines SAMPLE_FLIPS before including this one; it must fit an int, the
       type of the loop counter it is compared with. */
    flips = SAMPLE_FLIPS,
#else
    flips = 180,
#endif
};

/* The blocks' colours, 0xRRGGBB, row by row: black and white, the primaries and secondaries, greys, odd values. */
static const uint32_t card_colors[columns * rows] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
    0x101010, 0x202020, 0x404040, 0x606060, 0x808080, 0xA0A0A0, 0xC0C0C0, 0xE0E0E0,
    0x010203, 0xFEFDFC, 0x7F7F7F, 0x807F7E, 0x123456, 0x654321, 0xABCDEF, 0x0A0B0C,
    0x330000, 0x003300, 0x000033, 0xCC8844, 0x4488CC, 0x88CC44, 0x050505, 0xFAFAFA,
};

/* Blocks are 240 x 270 pixels. For example, (500, 300) gives column 2, row 1, entry 10, hence
   0xFF404040 with opaque alpha. Needs x < width and y < height: y = 1080 would give row 4, past
   the table. */
static uint32_t card_pixel(uint32_t x, uint32_t y) {
    const uint32_t column = x / (width / columns);
    const uint32_t row = y / (height / rows);
    return 0xFF000000u | card_colors[row * columns + column];
}

#ifdef ZELTOR_NATIVE

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

static uint8_t line[width * 3];

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    /* The header's size is literal text, so it must change together with width and height. */
    guest_puts("P6\n1920 1080\n255\n");
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t pixel = card_pixel(x, y);
            /* PPM wants red, green, blue; the alpha byte is dropped. */
            line[x * 3 + 0] = (uint8_t)(pixel >> 16);
            line[x * 3 + 1] = (uint8_t)(pixel >> 8);
            line[x * 3 + 2] = (uint8_t)pixel;
        }
        sceKernelWrite(1, line, sizeof(line));
    }
    exit(0);
}

#else

/* Storage for the event wait: the flip loop checks the returned count and reads none of these
   fields. */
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
ZELTOR_IMPORT_FUNC(int, sceVideoOutSubmitFlip, (int handle, int index, int mode, int64_t arg));

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* Callers rely on exit not returning and carry on without a return of their own. A negative code
   is widened to 64 bits before the unsigned cast, so -1 becomes 2^64 - 1. */
static int fail(const char* what, int64_t code) {
    guest_puts("sample: ");
    guest_puts(what);
    guest_puts(" failed with ");
    guest_put_u64((uint64_t)code);
    guest_puts("\n");
    exit(1);
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int64_t eq = 0;
    int result = sceKernelCreateEqueue(&eq, "sample");
    if (result != 0) fail("event queue", result);
    const int handle = sceVideoOutOpen(0xFF, 0, 0, 0);
    /* Zero is a valid handle; only negative values are errors. */
    if (handle < 0) fail("video out open", handle);

    void* buffers[2];
    for (int i = 0; i < 2; i++) {
        int64_t offset = 0;
        result = sceKernelAllocateDirectMemory(0, 0x7FFFFFFFFFll, buffer_bytes, 0x10000, 3, &offset);
        if (result != 0) fail("direct memory", result);
        buffers[i] = 0;
        result = sceKernelMapDirectMemory(&buffers[i], buffer_bytes, 0x33, 0, offset, 0x10000);
        if (result != 0) fail("map", result);
        uint32_t* pixels = (uint32_t*)buffers[i];
        /* Rows are packed with no padding, which matches the pitch of width pixels given in the
           attribute below. */
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < width; x++) pixels[y * width + x] = card_pixel(x, y);
    }

    struct buffer_attribute attr;
    sceVideoOutSetBufferAttribute(&attr, pixel_format_a8r8g8b8_srgb, tiling_linear, 0, width, height, width);
    /* Start 0 and count 2 make the buffers indices 0 and 1, the values i & 1 selects when
       flipping. */
    result = sceVideoOutRegisterBuffers(handle, 0, buffers, 2, &attr);
    if (result < 0) fail("register buffers", result);
    /* Added before the first submit, so that the first flip's event has a queue to arrive in. */
    result = sceVideoOutAddFlipEvent(eq, handle, 0);
    if (result != 0) fail("flip event", result);

    int shown = 0;
    for (int i = 0; i < flips; i++) {
        result = sceVideoOutSubmitFlip(handle, i & 1, flip_mode_vsync, i);
        if (result != 0) fail("flip", result);
        struct kernel_event event;
        int out = 0;
        const uint32_t timeout_us = 2000000;
        /* Waiting here keeps at most one flip outstanding; the limit is 2 seconds per flip. */
        result = sceKernelWaitEqueue(eq, &event, 1, &out, &timeout_us);
        /* A successful call that delivers no event also counts as failure, and then the printed
           code is 0. */
        if (result != 0 || out != 1) fail("flip wait", result);
        if (!shown) {
            shown = 1;
            guest_puts("sample: first flip shown\n");
        }
    }
    exit(0);
}

#endif
