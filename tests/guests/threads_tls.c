/* Static TLS seen from several threads through the patched thread-pointer load: every thread starts with the
 * template (initialised words, a text, zeroed words, an over-aligned word), writes values of its own, waits
 * until all threads have written, and finds its own values intact. The thread pointer points at itself and its
 * third word is the thread's own handle. Threads come from both call families. Every line it prints begins
 * with "threads_tls: "; the exit status is the number of failed checks. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(int, scePthreadCreate,
                   (void** thread, void** attr, uint64_t (*entry)(void*), void* arg, const char* name));
ZELTOR_IMPORT_FUNC(int, scePthreadJoin, (void* thread, uint64_t* value));
ZELTOR_IMPORT_FUNC(int, pthread_create, (void** thread, void** attr, uint64_t (*entry)(void*), void* arg));
ZELTOR_IMPORT_FUNC(int, pthread_join, (void* thread, uint64_t* value));
ZELTOR_IMPORT_FUNC(void*, scePthreadSelf, (void));
ZELTOR_IMPORT_FUNC(int, scePthreadYield, (void));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

enum { thread_count = 3, participants = thread_count + 1 };

ZELTOR_TLS(uint64_t, words[4]) = {11, 22, 33, 44};
ZELTOR_TLS(char, text[16]) = "template";
ZELTOR_TLS(uint64_t, zeroed[8]);
ZELTOR_TLS(_Alignas(128) uint64_t, aligned) = 0xA11;

static volatile int written;

static void rendezvous(void) {
    __atomic_add_fetch(&written, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&written, __ATOMIC_SEQ_CST) < participants) scePthreadYield();
}

/* 0 when every check of this thread passed, else a bit per failed check. */
static uint64_t exercise(uint64_t index) {
    uint64_t failed = 0;
    uint64_t* w = *ZELTOR_TLS_ADDR(words);
    char* t = *ZELTOR_TLS_ADDR(text);
    uint64_t* z = *ZELTOR_TLS_ADDR(zeroed);
    uint64_t* a = ZELTOR_TLS_ADDR(aligned);
    if (w[0] != 11 || w[1] != 22 || w[2] != 33 || w[3] != 44) failed |= 1;
    if (t[0] != 't' || t[7] != 'e' || t[8] != 0) failed |= 2;
    for (int i = 0; i < 8; i++)
        if (z[i] != 0) failed |= 4;
    if (*a != 0xA11 || ((uint64_t)a & 127) != 0) failed |= 8;

    char* tp = zeltor_thread_pointer();
    if (*(char**)tp != tp) failed |= 16;
    if (((void**)tp)[2] != scePthreadSelf()) failed |= 32;

    for (int i = 0; i < 4; i++) w[i] = index * 100 + (uint64_t)i;
    for (int i = 0; i < 8; i++) z[i] = ~index;
    t[0] = (char)('A' + index);
    *a = index;
    rendezvous();
    /* Fresh thread-pointer loads after every thread has written its own values. */
    for (int i = 0; i < 4; i++)
        if ((*ZELTOR_TLS_ADDR(words))[i] != index * 100 + (uint64_t)i) failed |= 64;
    for (int i = 0; i < 8; i++)
        if ((*ZELTOR_TLS_ADDR(zeroed))[i] != ~index) failed |= 64;
    if ((*ZELTOR_TLS_ADDR(text))[0] != (char)('A' + index) || *ZELTOR_TLS_ADDR(aligned) != index) failed |= 64;
    return failed;
}

static uint64_t thread_main(void* arg) { return exercise((uint64_t)arg); }

static int check(const char* label, uint64_t got, uint64_t want) {
    guest_put_prefixed_field("threads_tls: ", label, got);
    return got == want ? 0 : 1;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    void* threads[thread_count];
    int failed = 0;
    for (uint64_t i = 1; i <= thread_count; i++) {
        const int created = i == 2 ? pthread_create(&threads[i - 1], 0, thread_main, (void*)i)
                                   : scePthreadCreate(&threads[i - 1], 0, thread_main, (void*)i, "tls");
        failed += check("create", (uint64_t)created, 0);
    }
    failed += check("main thread's checks", exercise(0), 0);
    for (uint64_t i = 1; i <= thread_count; i++) {
        uint64_t value = ~0ull;
        const int joined = i == 2 ? pthread_join(threads[i - 1], &value) : scePthreadJoin(threads[i - 1], &value);
        failed += check("join", (uint64_t)joined, 0);
        failed += check("thread's checks", value, 0);
    }
    guest_puts(failed == 0 ? "threads_tls: all checks passed\n" : "threads_tls: some checks failed\n");
    exit(failed);
}
