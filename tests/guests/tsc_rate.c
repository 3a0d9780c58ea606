/* The time-stamp counter as a game reads it: plain rdtsc instructions in its own code beside the kernel's counter
 * calls. The checks: the counter's frequency is the console's, 1,594,000,000 Hz; rdtsc, then sceKernelReadTsc,
 * then rdtsc read non-decreasing values; and over 200,000 us of process time rdtsc advances by 1594 ticks per
 * microsecond, within 3%. Every line it prints begins with "tsc_rate: "; a failed check adds " FAILED" to its line,
 * and the guest ends through exit with the number of failed checks.
 *
 * The console's rate only: no native build (a host's rdtsc runs at the host's rate). Packed as version 5, so that its
 * prints go through the raw write binding. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(uint64_t, sceKernelReadTsc, (void));
ZELTOR_IMPORT_FUNC(uint64_t, sceKernelGetTscFrequency, (void));
ZELTOR_IMPORT_FUNC(uint64_t, sceKernelGetProcessTime, (void));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

#define CONSOLE_TSC_HZ 1594000000ull
#define TICKS_PER_US 1594ull
#define SPAN_US 200000ull

/* One rdtsc instruction wherever it is used: each use is a site of its own in the image. */
static inline __attribute__((always_inline)) uint64_t rdtsc(void) {
    uint32_t lo, hi;
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (uint64_t)hi << 32 | lo;
}

static int failed;

static void result(int ok) {
    if (!ok) {
        guest_puts(" FAILED");
        failed++;
    }
    guest_puts("\n");
}

static void check_frequency(void) {
    const uint64_t hz = sceKernelGetTscFrequency();
    guest_puts("tsc_rate: frequency ");
    guest_put_u64(hz);
    if (hz != CONSOLE_TSC_HZ) {
        guest_puts(" FAILED, want ");
        guest_put_u64(CONSOLE_TSC_HZ);
        failed++;
    }
    guest_puts("\n");
}

static void check_order(void) {
    const uint64_t first = rdtsc();
    const uint64_t kernel = sceKernelReadTsc();
    const uint64_t last = rdtsc();
    guest_puts("tsc_rate: order rdtsc ");
    guest_put_u64(first);
    guest_puts(" sceKernelReadTsc ");
    guest_put_u64(kernel);
    guest_puts(" rdtsc ");
    guest_put_u64(last);
    result(first <= kernel && kernel <= last);
}

struct paired {
    uint64_t us, ticks;
};

/* A process-time reading paired with the counter read around it: of a few tries, the one with the fewest ticks
 * between its two rdtsc, so that a preemption inside one try does not skew the rate. */
static __attribute__((noinline)) struct paired pair(void) {
    struct paired kept = {0, 0};
    uint64_t closest = ~0ull;
    for (int attempt = 0; attempt < 8; attempt++) {
        const uint64_t before = rdtsc();
        const uint64_t us = sceKernelGetProcessTime();
        const uint64_t after = rdtsc();
        if (after >= before && after - before < closest) {
            closest = after - before;
            kept.us = us;
            kept.ticks = before + (after - before) / 2;
        }
    }
    return kept;
}

static void check_rate(void) {
    const struct paired start = pair();
    while (sceKernelGetProcessTime() - start.us < SPAN_US) {
    }
    const struct paired end = pair();
    const uint64_t us = end.us - start.us;
    const uint64_t ticks = end.ticks - start.ticks;
    guest_puts("tsc_rate: rate ");
    guest_put_u64(us ? ticks / us : 0);
    guest_puts(" ticks per us over ");
    guest_put_u64(us);
    guest_puts(" us");
    /* |ticks - 1594 * us| <= 3% of 1594 * us, in whole numbers. */
    const uint64_t want = TICKS_PER_US * us;
    const uint64_t off = ticks > want ? ticks - want : want - ticks;
    result(us >= SPAN_US && end.ticks >= start.ticks && off * 100 <= want * 3);
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    check_frequency();
    check_order();
    check_rate();
    if (failed == 0) {
        guest_puts("tsc_rate: all checks passed\n");
    } else {
        guest_puts("tsc_rate: ");
        guest_put_u64((uint64_t)failed);
        guest_puts(" checks failed\n");
    }
    exit(failed);
}
