/* Processor faults in the game's code, one per run: the case is named by ZELTOR_TEST_FAULT, which the guest reads
 * from /proc/self/environ with its own system calls. Every case but "none" ends in the runtime's fault report. */
/* Frame pointers, so that the report can unwind through the guest's frames. */
#pragma GCC optimize("no-omit-frame-pointer")
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(int, scePthreadCreate,
                   (void** thread, void** attr, uint64_t (*entry)(void*), void* arg, const char* name));
ZELTOR_IMPORT_FUNC(int, scePthreadJoin, (void* thread, uint64_t* value));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

static int64_t raw_syscall3(int64_t number, int64_t a, int64_t b, int64_t c) {
    int64_t result;
    __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

static char environment[65536];

/* The value of ZELTOR_TEST_FAULT, or "". */
static const char* fault_case(void) {
    const int64_t fd = raw_syscall3(2, (int64_t) "/proc/self/environ", 0, 0);
    if (fd < 0) return "";
    int64_t size = 0, n;
    while (size < (int64_t)sizeof(environment) - 1 &&
           (n = raw_syscall3(0, fd, (int64_t)(environment + size), (int64_t)sizeof(environment) - 1 - size)) > 0)
        size += n;
    raw_syscall3(3, fd, 0, 0);
    static const char name[] = "ZELTOR_TEST_FAULT=";
    for (int64_t at = 0; at < size; at += (int64_t)guest_strlen(environment + at) + 1) {
        int i = 0;
        while (name[i] && environment[at + i] == name[i]) i++;
        if (!name[i]) return environment + at + i;
    }
    return "";
}

static int same(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

static volatile int zero;
static volatile int ready;

static __attribute__((noinline)) void null_write(void) {
    *(volatile int*)(uint64_t)zero = 1;
}

static __attribute__((noinline)) uint64_t deep(uint64_t n) {
    volatile char pad[4096];
    pad[n & 4095] = (char)n;
    if (n == ~(uint64_t)0) return 0;
    return deep(n + 1) + pad[0];
}

static uint64_t overflow_thread(void* arg) {
    (void)arg;
    return deep(0);
}

/* Both threads write through null at nearly the same moment. */
static uint64_t racing_thread(void* arg) {
    (void)arg;
    __atomic_add_fetch(&ready, 1, __ATOMIC_SEQ_CST);
    while (ready < 2) {
    }
    null_write();
    return 0;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    const char* which = fault_case();
    guest_put_line("faults: case ", which, "");
    void* thread = 0;
    uint64_t value = 0;
    if (same(which, "null_write")) null_write();
    if (same(which, "null_read")) guest_put_u64((uint64_t) * (volatile int*)(uint64_t)zero);
    /* The start of the main guest range: reserved, never mapped here. */
    if (same(which, "execute")) ((void (*)(void))0x1000000000ull)();
    if (same(which, "ud2")) __asm__ volatile("ud2");
    if (same(which, "divide")) guest_put_u64((uint64_t)(100 / zero));
    if (same(which, "int3")) __asm__ volatile("int3");
    if (same(which, "overflow")) {
        scePthreadCreate(&thread, 0, overflow_thread, 0, "overflow");
        scePthreadJoin(thread, &value);
    }
    if (same(which, "two_threads")) {
        scePthreadCreate(&thread, 0, racing_thread, 0, "racer");
        racing_thread(0);
    }
    guest_puts("faults: no fault\n");
    exit(0);
}
