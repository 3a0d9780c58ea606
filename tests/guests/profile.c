/* A process for the sampling profiler: "busy" spins in busy_work, "sleeper" waits on a mutex the main thread holds,
 * "short" spins for a while and ends after its next sample, and a hundred "idle" threads wait on the same mutex,
 * more than the profiler tracks. The main thread sleeps through it with its own system calls, then lets everything
 * finish. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(int, scePthreadCreate,
                   (void** thread, void** attr, uint64_t (*entry)(void*), void* arg, const char* name));
ZELTOR_IMPORT_FUNC(int, scePthreadJoin, (void* thread, uint64_t* value));
ZELTOR_IMPORT_FUNC(int, scePthreadMutexInit, (void** mutex, void** attr, const char* name));
ZELTOR_IMPORT_FUNC(int, scePthreadMutexLock, (void** mutex));
ZELTOR_IMPORT_FUNC(int, scePthreadMutexUnlock, (void** mutex));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum { idle_count = 100 };

static volatile int stop, short_stop;
static void* gate;

/* The profiler's signal ends a sleep early (EINTR); it goes on with the time left unless `until_sampled`. */
static void sleep_ms(uint64_t ms, int until_sampled) {
    int64_t request[2] = {(int64_t)(ms / 1000), (int64_t)(ms % 1000) * 1000000}, left[2];
    for (;;) {
        int64_t result;
        __asm__ volatile("syscall" : "=a"(result) : "a"((int64_t)35), "D"(request), "S"(left) : "rcx", "r11", "memory");
        if (result != -4 || until_sampled) return;
        request[0] = left[0];
        request[1] = left[1];
    }
}

__attribute__((noinline)) uint64_t busy_work(uint64_t seed) {
    for (int i = 0; i < 100000; ++i) seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed;
}

static uint64_t busy(void* arg) {
    uint64_t sum = (uint64_t)arg;
    while (!stop) sum = busy_work(sum);
    return sum & 1;
}

static uint64_t spin_a_while(void* arg) {
    uint64_t sum = (uint64_t)arg;
    while (!short_stop) sum = busy_work(sum);
    /* It ends just after a sample, within the profiler's round, so that the window it ends in has sampled it
     * however long the rounds take on a loaded machine. */
    sleep_ms(10000, 1);
    return sum & 1;
}

static uint64_t wait_at_gate(void* arg) {
    (void)arg;
    scePthreadMutexLock(&gate);
    scePthreadMutexUnlock(&gate);
    return 0;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    scePthreadMutexInit(&gate, 0, "gate");
    scePthreadMutexLock(&gate);
    void* threads[3 + idle_count];
    scePthreadCreate(&threads[0], 0, busy, (void*)1, "busy");
    scePthreadCreate(&threads[1], 0, wait_at_gate, 0, "sleeper");
    scePthreadCreate(&threads[2], 0, spin_a_while, (void*)2, "short");
    char names[idle_count][8];
    for (int i = 0; i < idle_count; ++i) {
        names[i][0] = 'i', names[i][1] = 'd', names[i][2] = 'l', names[i][3] = 'e';
        names[i][4] = (char)('0' + i / 10), names[i][5] = (char)('0' + i % 10), names[i][6] = 0;
        scePthreadCreate(&threads[3 + i], 0, wait_at_gate, 0, names[i]);
    }
    sleep_ms(2500, 0);
    short_stop = 1;
    sleep_ms(2500, 0);
    stop = 1;
    scePthreadMutexUnlock(&gate);
    uint64_t value;
    for (int i = 0; i < 3 + idle_count; ++i) scePthreadJoin(threads[i], &value);
    guest_puts("profile: done\n");
    exit(0);
}
