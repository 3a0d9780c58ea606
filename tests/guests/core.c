/* The guest of the boot road: it works through the procedures and data cells that the runtime core
 * serves and ends through exit with its own status, the number of failed checks (0 when all passed).
 * Every line it prints begins with "core: ".
 *
 * Exit handlers, registered in this order: A and B (atexit), "one" and "three" for module x and "two"
 * for module y (__cxa_atexit). __cxa_finalize(x) runs "three" and "one" at once; exit then runs "two",
 * B, C (which B registers while it runs) and A.
 *
 * Packed as versions 1, 2, 4, 5 and 6. In native mode (version 3 or later, capabilities bit 0) it
 * runs like its native build. Outside it the first unbound import call traps: _init_env when nothing
 * is bound (version 1, --strict-imports). _start itself never reads the stack-protector word, so that
 * a run whose data imports are unbound still reaches that first call. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(void, _init_env, (void));
ZELTOR_IMPORT_FUNC(void*, memset, (void* dest, int c, uint64_t n));
ZELTOR_IMPORT_FUNC(void*, memcpy, (void* dest, const void* src, uint64_t n));
ZELTOR_IMPORT_FUNC(void*, memmove, (void* dest, const void* src, uint64_t n));
ZELTOR_IMPORT_FUNC(int, memcmp, (const void* a, const void* b, uint64_t n));
ZELTOR_IMPORT_FUNC(uint64_t, strlen, (const char* s));
ZELTOR_IMPORT_FUNC(int, atexit, (void (*fn)(void)));
ZELTOR_IMPORT_FUNC(int, __cxa_atexit, (void (*fn)(void*), void* arg, void* module));
ZELTOR_IMPORT_FUNC(void, __cxa_finalize, (void* module));
ZELTOR_IMPORT_FUNC(int, __cxa_guard_acquire, (uint64_t* guard));
ZELTOR_IMPORT_FUNC(void, __cxa_guard_release, (uint64_t* guard));
ZELTOR_IMPORT_FUNC(void, __cxa_guard_abort, (uint64_t* guard));
ZELTOR_IMPORT_FUNC(const void*, sceKernelGetProcParam, (void));
ZELTOR_IMPORT_FUNC(void, _sceKernelRtldSetApplicationHeapAPI, (void* api));
ZELTOR_IMPORT_DATA(uint64_t, __stack_chk_guard);
ZELTOR_IMPORT_DATA(const char*, __progname);
ZELTOR_IMPORT_DATA(uint64_t, Need_sceLibcInternal);

ZELTOR_PROCPARAM(0x04508101);

static int init_calls;

int module_init(unsigned long argc, void* argv) {
    init_calls += (argc == 0 && argv == 0) ? 1 : 100;
    return 0;
}

static int check(const char* label, uint64_t got, uint64_t want) {
    guest_put_prefixed_field("core: ", label, got);
    return got == want ? 0 : 1;
}

static int check_entry(const struct zeltor_entry_args* entry) {
    int failed = check("argc", entry->argc, 1);
    failed += check("argv0 length", strlen(entry->argv[0]), 15);
    failed += check("argv0 is the boot executable", memcmp(entry->argv[0], "/app0/eboot.bin", 16) == 0, 1);
    failed += check("argv terminator", (uint64_t)entry->argv[1], 0);
    failed += check("module_init calls", (uint64_t)init_calls, 1);
    return failed;
}

/* Every byte of buf[from, to) equals c. */
static int all_bytes(const unsigned char* buf, int from, int to, unsigned char c) {
    for (int i = from; i < to; i++)
        if (buf[i] != c) return 0;
    return 1;
}

static int check_memory(void) {
    unsigned char buf[32];
    unsigned char copy[32];
    for (int i = 0; i < 32; i++) buf[i] = (unsigned char)i;
    int failed = check("memset", memset(buf + 4, 0xA5, 8) == buf + 4 && all_bytes(buf, 4, 12, 0xA5) &&
                                     buf[3] == 3 && buf[12] == 12,
                       1);
    failed += check("memcpy", memcpy(copy, buf, 32) == copy && copy[0] == 0 && copy[4] == 0xA5 && copy[31] == 31, 1);
    /* Overlapping, forwards: bytes 0..15 move up by 2. */
    failed += check("memmove", memmove(copy + 2, copy, 16) == copy + 2 && copy[2] == 0 && copy[3] == 1 &&
                                   copy[6] == 0xA5 && copy[14] == 12 && copy[17] == 15 && copy[18] == 18,
                    1);
    failed += check("memcmp equal", memcmp(buf, "\0\1\2\3", 4) == 0, 1);
    failed += check("memcmp orders bytes unsigned", memcmp(buf + 11, buf + 12, 1) > 0, 1);
    return failed;
}

/* A one-time initialisation as a C++ compiler emits it for a function-local static. */
static uint64_t one_time_guard;
static uint64_t one_time_runs;
static int one_time_acquired[2];

static uint64_t one_time_value(int call) {
    static uint64_t value;
    one_time_acquired[call] = __cxa_guard_acquire(&one_time_guard);
    if (one_time_acquired[call]) {
        one_time_runs++;
        value = 0x1234;
        __cxa_guard_release(&one_time_guard);
    }
    return value;
}

static int check_guards(void) {
    int failed = check("one-time value", one_time_value(0) + one_time_value(1), 2 * 0x1234);
    failed += check("guard first acquire", (uint64_t)one_time_acquired[0], 1);
    failed += check("guard second acquire", (uint64_t)one_time_acquired[1], 0);
    failed += check("one-time init runs", one_time_runs, 1);

    /* An initialisation that threw: abort leaves the guard free for the next attempt. */
    static uint64_t guard;
    const int first = __cxa_guard_acquire(&guard);
    __cxa_guard_abort(&guard);
    const int retry = __cxa_guard_acquire(&guard);
    __cxa_guard_release(&guard);
    const int after = __cxa_guard_acquire(&guard);
    failed += check("guard acquire, abort, acquire, release, acquire", (uint64_t)(first * 100 + retry * 10 + after), 110);
    return failed;
}

static int check_cells(void) {
    /* The runtime's stack-protector word is random with its lowest byte clear, like the shim's. */
    int failed = check("stack guard low byte", __stack_chk_guard & 0xFF, 0);
    failed += check("stack guard set", __stack_chk_guard != 0, 1);
    failed += check("procparam is the image's block", sceKernelGetProcParam() == &zeltor_procparam, 1);
    failed += check("procparam sdk",
                    ((const struct zeltor_procparam_block*)sceKernelGetProcParam())->sdk_version, 0x04508101);
    guest_put_line("core: progname ", __progname, "");
    failed += check("progname is eboot.bin", memcmp(__progname, "eboot.bin", 10) == 0, 1);
    failed += check("Need_sceLibcInternal", Need_sceLibcInternal, 1);
    return failed;
}

static void handler_a(void) { guest_puts("core: atexit handler A\n"); }
static void handler_c(void) { guest_puts("core: atexit handler C, registered by B\n"); }
static void handler_b(void) {
    guest_puts("core: atexit handler B\n");
    if (atexit(handler_c) != 0) guest_puts("core: atexit from a handler refused\n");
}
static void module_handler(void* label) {
    guest_put_line("core: __cxa_atexit handler ", label, "");
}

static char module_x, module_y;

/* atexit(NULL) answers -1 on the console; the host's libc asserts instead, so the native build states
 * the console's answer without making the call. */
static int register_null_handler(void) {
#ifdef ZELTOR_NATIVE
    return -1;
#else
    return atexit(0);
#endif
}

static int check_handlers(void) {
    int refused = 0;
    refused |= atexit(handler_a);
    refused |= atexit(handler_b);
    refused |= __cxa_atexit(module_handler, "one", &module_x);
    refused |= __cxa_atexit(module_handler, "two", &module_y);
    refused |= __cxa_atexit(module_handler, "three", &module_x);
    int failed = check("handlers registered", refused == 0, 1);
    failed += check("atexit(null) refused", register_null_handler() == -1, 1);
    guest_puts("core: finalizing module x\n");
    __cxa_finalize(&module_x);
    guest_puts("core: module x finalized\n");
    return failed;
}

static uint64_t heap_api[4];

__attribute__((no_stack_protector)) void _start(void* args, void (*exit_cb)(void)) {
    _init_env();
    int failed = check_entry(args);
    failed += check_memory();
    failed += check_guards();
    failed += check_cells();
    failed += check_handlers();
    _sceKernelRtldSetApplicationHeapAPI(heap_api);
    exit_cb();
    guest_puts(failed == 0 ? "core: all checks passed\n" : "core: some checks failed\n");
    exit(failed < 100 ? failed : 100);
}
