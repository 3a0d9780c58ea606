/* Two frames through the GPU driver library the way a game drives it: command buffers built with the library's
 * builders (register writes, a wait on a label that another guest thread writes, a draw, end-of-pipe fences with an
 * interrupt), a plain submission, a submit-and-flip and a submit-done per frame against two registered display
 * buffers, and the end-of-pipe and flip events read from the game's event queue; then a compute ring with a
 * dispatch and a release-memory fence rung through a doorbell. It checks the fence values, the event data, the flip
 * status and the ring's read pointer it reads back. Every line it prints begins with "gnm_frame: "; the exit status is
 * the number of failed checks. */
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

struct flip_status {
    uint64_t count;
    uint64_t process_time;
    uint64_t tsc;
    int64_t flip_arg;
    uint64_t submit_tsc;
    uint64_t reserved0;
    int32_t gc_queue_num;
    int32_t flip_pending_num;
    int32_t current_buffer;
    uint32_t reserved1;
};

ZELTOR_IMPORT_FUNC(int, scePthreadCreate,
                   (void** thread, void** attr, uint64_t (*entry)(void*), void* arg, const char* name));
ZELTOR_IMPORT_FUNC(int, scePthreadJoin, (void* thread, uint64_t* value));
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
ZELTOR_IMPORT_FUNC(int, sceVideoOutGetFlipStatus, (int handle, struct flip_status* status));
ZELTOR_IMPORT_FUNC(int, sceVideoOutGetEventData, (const struct kernel_event* event, int64_t* data));
ZELTOR_IMPORT_FUNC(int, sceVideoOutGetBufferLabelAddress, (int handle, uint64_t* address));
ZELTOR_IMPORT_FUNC(int, sceGnmAddEqEvent, (int64_t eq, uint64_t id, void* udata));
ZELTOR_IMPORT_FUNC(uint64_t, sceGnmGetEqEventType, (const struct kernel_event* event));
ZELTOR_IMPORT_FUNC(int, sceGnmSetVgtControl,
                   (uint32_t * cmd, uint32_t size, uint32_t group_minus_one, uint32_t partial_vs, uint32_t wd_eop));
ZELTOR_IMPORT_FUNC(int, sceGnmSetEmbeddedVsShader, (uint32_t * cmd, uint32_t size, uint32_t id, uint32_t modifier));
ZELTOR_IMPORT_FUNC(int, sceGnmSetEmbeddedPsShader, (uint32_t * cmd, uint32_t size, uint32_t id, uint32_t unused));
ZELTOR_IMPORT_FUNC(int, sceGnmComputeWaitOnAddress,
                   (uint32_t * cmd, uint32_t size, uint64_t address, uint32_t mask, uint32_t func, uint32_t ref));
ZELTOR_IMPORT_FUNC(int, sceGnmDispatchDirect,
                   (uint32_t * cmd, uint32_t size, uint32_t x, uint32_t y, uint32_t z, uint32_t flags));
ZELTOR_IMPORT_FUNC(int, sceGnmMapComputeQueue,
                   (uint32_t pipe, uint32_t queue, uint64_t ring, uint32_t ring_dwords, uint32_t* read_ptr));
ZELTOR_IMPORT_FUNC(void, sceGnmDingDong, (uint32_t vqid, uint32_t next_offset_dw));
ZELTOR_IMPORT_FUNC(int, sceGnmDrawIndexAuto, (uint32_t * cmd, uint32_t size, uint32_t count, uint32_t flags));
ZELTOR_IMPORT_FUNC(int, sceGnmSubmitCommandBuffers,
                   (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
                    const uint32_t* ccb_sizes));
ZELTOR_IMPORT_FUNC(int, sceGnmSubmitAndFlipCommandBuffers,
                   (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
                    const uint32_t* ccb_sizes, uint32_t handle, uint32_t index, uint32_t mode, int64_t arg));
ZELTOR_IMPORT_FUNC(int, sceGnmSubmitDone, (void));
ZELTOR_IMPORT_FUNC(int, sceGnmAreSubmitsAllowed, (void));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum {
    width = 64,
    height = 64,
    filter_graphics = -14,
    filter_video_out = -13,
    eop_interrupt = 64,
    flip_ident = 6,
    pixel_format_a8r8g8b8_srgb = 0x80000000u,
    tiling_linear = 1,
    flip_mode_vsync = 1,
    compare_equal = 3,
    dcb_dwords = 256,
    compute_pipe = 2,  /* its release-memory fences raise interrupt 2 */
    ring_dwords = 64,
};

static uint32_t display[2][width * height] __attribute__((aligned(256)));
static uint32_t dcb[3][dcb_dwords] __attribute__((aligned(256)));
/* The label the first frame's command buffer waits on, and the fences the end-of-pipe packets write. */
static volatile uint32_t wait_label __attribute__((aligned(8)));
static volatile uint64_t fence[2] __attribute__((aligned(8)));
static volatile uint32_t release_label;
static uint32_t ring[ring_dwords] __attribute__((aligned(256)));
static volatile uint32_t ring_read_ptr;
static volatile uint64_t compute_fence __attribute__((aligned(8)));

static void sleep_ms(int64_t ms) {
    struct {
        int64_t seconds;
        int64_t nanoseconds;
    } t = {ms / 1000, (ms % 1000) * 1000000};
    int64_t result;
    __asm__ volatile("syscall" : "=a"(result) : "a"((int64_t)35), "D"(&t), "S"((void*)0) : "rcx", "r11", "memory");
    (void)result;
}

/* The other guest thread: writes the label once the main thread has seen the command processor wait on it. */
static uint64_t label_writer(void* arg) {
    (void)arg;
    while (release_label == 0) sleep_ms(5);
    wait_label = 1;
    return 0;
}

static int check(const char* label, uint64_t got, uint64_t want) {
    return guest_check("gnm_frame", label, got, want);
}

/* An end-of-pipe event that writes a 64-bit fence value and raises the end-of-pipe interrupt once it is written. */
static uint32_t* write_eop_fence(uint32_t* cmd, volatile uint64_t* address, uint64_t value) {
    const uint64_t a = (uint64_t)address;
    cmd[0] = 0xC0044700u;                                   /* EventWriteEop, 6 dwords */
    cmd[1] = 0x500u | 0x28u;                                /* event index 5, bottom of pipe */
    cmd[2] = (uint32_t)a;
    cmd[3] = (uint32_t)(a >> 32) | (2u << 29) | (2u << 24); /* 64-bit data, interrupt after the write */
    cmd[4] = (uint32_t)value;
    cmd[5] = (uint32_t)(value >> 32);
    return cmd + 6;
}

/* The 64-dword flip placeholder the driver library patches at the end of a submit-and-flip's last buffer. */
static uint32_t* flip_placeholder(uint32_t* cmd, uint32_t kind, volatile uint64_t* label, uint32_t value) {
    const uint64_t a = (uint64_t)label;
    for (int i = 0; i < 64; i++) cmd[i] = 0;
    cmd[0] = 0xC03E1000u;
    cmd[1] = kind;
    cmd[2] = (uint32_t)a;
    cmd[3] = (uint32_t)(a >> 32);
    cmd[4] = value;
    cmd[5] = 0x28; /* bottom of pipe */
    cmd[6] = 0;
    return cmd + 64;
}

/* Waits for events until every wanted one arrived or nothing comes for two seconds; counts what was missing. */
struct wanted_events {
    int eop;
    int flip;
    int64_t flip_arg;
    int failed;
    int compute;
};

static void wait_events(int64_t eq, struct wanted_events* want) {
    while (want->eop > 0 || want->flip > 0 || want->compute > 0) {
        struct kernel_event events[4];
        int out = 0;
        const uint32_t timeout_us = 2000000;
        const int result = sceKernelWaitEqueue(eq, events, 4, &out, &timeout_us);
        if (result != 0 || out == 0) {
            want->failed +=
                check("event wait timed out; missing events", (uint64_t)(want->eop + want->flip + want->compute), 0);
            return;
        }
        for (int i = 0; i < out; i++) {
            const struct kernel_event* e = &events[i];
            if (e->filter == filter_graphics && e->ident == compute_pipe && want->compute > 0) {
                want->failed += check("release-memory event type", sceGnmGetEqEventType(e), compute_pipe);
                want->compute--;
            } else if (e->filter == filter_graphics && want->eop > 0) {
                want->failed += check("eop event ident", e->ident, eop_interrupt);
                want->failed += check("eop event type", sceGnmGetEqEventType(e), eop_interrupt);
                want->eop--;
            } else if (e->filter == filter_video_out && want->flip > 0) {
                int64_t data = 0;
                want->failed += check("flip event ident", e->ident, flip_ident);
                want->failed += check("flip event data result", (uint64_t)sceVideoOutGetEventData(e, &data), 0);
                want->failed += check("flip event argument", (uint64_t)data, (uint64_t)want->flip_arg);
                want->flip--;
            }
        }
    }
}

static int check_flip_status(int handle, uint64_t count, int64_t arg, int32_t buffer) {
    struct flip_status status;
    int failed = check("flip status result", (uint64_t)sceVideoOutGetFlipStatus(handle, &status), 0);
    failed += check("flip count", status.count, count);
    failed += check("flip argument", (uint64_t)status.flip_arg, (uint64_t)arg);
    failed += check("current buffer", (uint64_t)(int64_t)status.current_buffer, (uint64_t)(int64_t)buffer);
    failed += check("flips pending", (uint64_t)(int64_t)status.flip_pending_num, 0);
    failed += check("end-of-pipe flips pending", (uint64_t)(int64_t)status.gc_queue_num, 0);
    return failed;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int failed = 0;

    int64_t eq = 0;
    failed += check("create event queue", (uint64_t)sceKernelCreateEqueue(&eq, "gnm_frame"), 0);
    const int handle = sceVideoOutOpen(0xFF, 0, 0, 0);
    failed += check("video out handle", (uint64_t)handle, 1);
    struct buffer_attribute attr;
    sceVideoOutSetBufferAttribute(&attr, pixel_format_a8r8g8b8_srgb, tiling_linear, 0, width, height, width);
    void* const addresses[2] = {display[0], display[1]};
    failed += check("register buffers", (uint64_t)sceVideoOutRegisterBuffers(handle, 0, addresses, 2, &attr), 0);
    failed += check("add flip event", (uint64_t)sceVideoOutAddFlipEvent(eq, handle, 0), 0);
    failed += check("add eop event", (uint64_t)sceGnmAddEqEvent(eq, eop_interrupt, 0), 0);

    void* writer = 0;
    failed += check("create label writer", (uint64_t)scePthreadCreate(&writer, 0, label_writer, 0, "label"), 0);

    /* Frame 1, first buffer: register writes, a wait on the label, a draw the null GPU skips, fence 0. */
    uint32_t* cmd = dcb[0];
    failed += check("vgt control", (uint64_t)sceGnmSetVgtControl(cmd, 3, 255, 0, 0), 0);
    cmd += 3;
    failed += check("embedded vs", (uint64_t)sceGnmSetEmbeddedVsShader(cmd, 29, 0, 0), 0);
    cmd += 29;
    failed += check("embedded ps", (uint64_t)sceGnmSetEmbeddedPsShader(cmd, 40, 0, 0), 0);
    cmd += 40;
    failed += check("wait on label",
                    (uint64_t)sceGnmComputeWaitOnAddress(cmd, 14, (uint64_t)&wait_label, 0xFFFFFFFFu, compare_equal, 1),
                    0);
    cmd += 14;
    failed += check("draw", (uint64_t)sceGnmDrawIndexAuto(cmd, 7, 3, 0), 0);
    cmd += 7;
    cmd = write_eop_fence(cmd, &fence[0], 0x1111222233334444ull);
    uint32_t* const first[1] = {dcb[0]};
    const uint32_t first_size[1] = {(uint32_t)((cmd - dcb[0]) * 4)};
    failed += check("submit", (uint64_t)sceGnmSubmitCommandBuffers(1, first, first_size, 0, 0), 0);

    /* The command processor holds at the wait until the other thread writes the label. */
    sleep_ms(200);
    failed += check("fence 0 before the label", fence[0], 0);
    release_label = 1;
    struct wanted_events want = {.eop = 1};
    wait_events(eq, &want);
    failed += want.failed;
    failed += check("fence 0", fence[0], 0x1111222233334444ull);

    /* Frame 1, second buffer: a draw, then the flip of display buffer 0 with an end-of-pipe label and interrupt. */
    cmd = dcb[1];
    failed += check("draw", (uint64_t)sceGnmDrawIndexAuto(cmd, 7, 3, 0), 0);
    cmd += 7;
    cmd = flip_placeholder(cmd, 0x68750781u, &fence[1], 0x5555AAAAu);
    uint32_t* const second[1] = {dcb[1]};
    const uint32_t second_size[1] = {(uint32_t)((cmd - dcb[1]) * 4)};
    failed += check("submit and flip",
                    (uint64_t)sceGnmSubmitAndFlipCommandBuffers(1, second, second_size, 0, 0, (uint32_t)handle, 0,
                                                                flip_mode_vsync, 0x77),
                    0);
    failed += check("placeholder patched", dcb[1][7], 0xC0033700u);
    failed += check("submit done", (uint64_t)sceGnmSubmitDone(), 0);
    struct wanted_events flip1 = {.eop = 1, .flip = 1, .flip_arg = 0x77};
    wait_events(eq, &flip1);
    failed += flip1.failed;
    failed += check("fence 1", fence[1], 0x5555AAAAu);
    failed += check_flip_status(handle, 1, 0x77, 0);

    /* Frame 2: a plain flip of display buffer 1; flipping it frees buffer 0, whose label goes back to 0. */
    cmd = dcb[2];
    failed += check("draw", (uint64_t)sceGnmDrawIndexAuto(cmd, 7, 3, 0), 0);
    cmd += 7;
    cmd = flip_placeholder(cmd, 0x68750777u, 0, 0);
    uint32_t* const third[1] = {dcb[2]};
    const uint32_t third_size[1] = {(uint32_t)((cmd - dcb[2]) * 4)};
    /* A refused flip request submits nothing and leaves the placeholder for the game to retry. */
    failed += check("flip on a bad handle",
                    (uint64_t)(uint32_t)sceGnmSubmitAndFlipCommandBuffers(1, third, third_size, 0, 0, 7, 1,
                                                                          flip_mode_vsync, 0x78),
                    0x8029000Bu);
    failed += check("placeholder kept", dcb[2][7], 0xC03E1000u);
    failed += check("submit and flip",
                    (uint64_t)sceGnmSubmitAndFlipCommandBuffers(1, third, third_size, 0, 0, (uint32_t)handle, 1,
                                                                flip_mode_vsync, 0x78),
                    0);
    failed += check("submit done", (uint64_t)sceGnmSubmitDone(), 0);
    struct wanted_events flip2 = {.flip = 1, .flip_arg = 0x78};
    wait_events(eq, &flip2);
    failed += flip2.failed;
    failed += check_flip_status(handle, 2, 0x78, 1);
    uint64_t labels = 0;
    failed += check("label address", (uint64_t)sceVideoOutGetBufferLabelAddress(handle, &labels), 16);
    if (labels != 0) {
        /* The driver frees the previous buffer just after it posts the flip event. */
        volatile uint64_t* const label = (volatile uint64_t*)labels;
        for (int i = 0; i < 200 && label[0] != 0; i++) sleep_ms(5);
        failed += check("buffer 0 label", label[0], 0);
        failed += check("buffer 1 label", label[1], 1);
    }

    /* A compute ring: a dispatch the null GPU skips, then a release-memory fence with its pipe's interrupt. */
    failed += check("add release-memory event", (uint64_t)sceGnmAddEqEvent(eq, compute_pipe, 0), 0);
    ring_read_ptr = 0xDEAD;
    const int vqid = sceGnmMapComputeQueue(compute_pipe, 0, (uint64_t)ring, ring_dwords, (uint32_t*)&ring_read_ptr);
    failed += check("compute queue mapped", vqid >= 1 && vqid <= 56, 1);
    failed += check("read pointer cleared", ring_read_ptr, 0);
    failed += check("dispatch", (uint64_t)sceGnmDispatchDirect(ring, 9, 4, 1, 1, 0), 0);
    const uint64_t fence_address = (uint64_t)&compute_fence;
    uint32_t* const release = ring + 9;
    release[0] = 0xC0054900u; /* ReleaseMem, 7 dwords */
    release[1] = 0x500u | 0x28u;
    release[2] = (2u << 29) | (2u << 24); /* 64-bit data, interrupt after the write */
    release[3] = (uint32_t)fence_address;
    release[4] = (uint32_t)(fence_address >> 32);
    release[5] = 0x9ABCDEF0u;
    release[6] = 0x12345678u;
    sceGnmDingDong((uint32_t)vqid, 16);
    struct wanted_events rel = {.compute = 1};
    wait_events(eq, &rel);
    failed += rel.failed;
    failed += check("compute fence", compute_fence, 0x123456789ABCDEF0ull);
    for (int i = 0; i < 200 && ring_read_ptr != 16; i++) sleep_ms(5);
    failed += check("ring read pointer", ring_read_ptr, 16);

    uint64_t writer_result = 1;
    failed += check("join label writer", (uint64_t)scePthreadJoin(writer, &writer_result), 0);
    /* Both frames are done, so the GPU-idle interrupt has released any hold of submit-done. */
    int allowed = 0;
    for (int i = 0; i < 200 && !(allowed = sceGnmAreSubmitsAllowed()); i++) sleep_ms(5);
    failed += check("submits allowed", (uint64_t)allowed, 1);
    guest_puts(failed ? "gnm_frame: FAILED\n" : "gnm_frame: all checks passed\n");
    exit(failed);
}
