/* Four threads share a counter under a mutex and each bumps its own TLS counter, read through the patched
 * thread-pointer load; the main thread joins them and checks what each returned, the shared total and that its
 * own TLS copy was left alone. Every line it prints begins with "threads: "; the exit status is the number of
 * failed checks. */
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

enum { worker_count = 4, rounds = 20000, seed = 1000 };

ZELTOR_TLS(uint64_t, bumps);
ZELTOR_TLS(uint64_t, start_value) = seed;

static void* counter_lock;
static volatile uint64_t shared;
static uint64_t lock_failures;

static uint64_t worker(void* arg) {
    const uint64_t index = (uint64_t)arg;
    uint64_t* mine = ZELTOR_TLS_ADDR(bumps);
    for (int i = 0; i < rounds; i++) {
        if (scePthreadMutexLock(&counter_lock) != 0) lock_failures++;
        shared = shared + 1;
        if (scePthreadMutexUnlock(&counter_lock) != 0) lock_failures++;
        *mine += 1;
    }
    /* Read back through a fresh thread-pointer load: the same thread's block. */
    return *ZELTOR_TLS_ADDR(bumps) + *ZELTOR_TLS_ADDR(start_value) + index;
}

static int check(const char* label, uint64_t got, uint64_t want) {
    guest_put_prefixed_field("threads: ", label, got);
    return got == want ? 0 : 1;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int failed = check("mutex init", (uint64_t)scePthreadMutexInit(&counter_lock, 0, "counter"), 0);
    void* workers[worker_count];
    char names[worker_count][8];
    for (int i = 0; i < worker_count; i++) {
        const char name[8] = {'w', 'o', 'r', 'k', 'e', 'r', (char)('0' + i), 0};
        for (int c = 0; c < 8; c++) names[i][c] = name[c];
        failed += check("create", (uint64_t)scePthreadCreate(&workers[i], 0, worker, (void*)(uint64_t)i, names[i]), 0);
    }
    for (int i = 0; i < worker_count; i++) {
        uint64_t value = 0;
        failed += check("join", (uint64_t)scePthreadJoin(workers[i], &value), 0);
        failed += check("worker result", value, rounds + seed + (uint64_t)i);
    }
    failed += check("shared counter", shared, (uint64_t)worker_count * rounds);
    failed += check("lock failures", lock_failures, 0);
    failed += check("main thread's TLS counter", *ZELTOR_TLS_ADDR(bumps), 0);
    failed += check("main thread's TLS start value", *ZELTOR_TLS_ADDR(start_value), seed);
    guest_puts(failed == 0 ? "threads: all checks passed\n" : "threads: some checks failed\n");
    exit(failed);
}
