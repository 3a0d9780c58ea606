/* A guest that carries every kind of record a boot file can hold; it is packed as each version 1 to 6.
 *
 * It imports functions and data (one data import taken with a non-zero addend), provides native
 * fallbacks for the two imports the runtime does not serve, has a module initialiser, a process-parameter
 * block, initialised and zeroed TLS, and two groups of functions that a version-6 file lists as dynamic
 * modules (alpha_*, beta_*).
 *
 * Booted in native mode (version 3 or later, capabilities bit 0) it runs like its native build. Without
 * native mode module_init does not run and the fallbacks are not used: version 2 stops at the first call
 * of zeltor_mix, version 1 at its first import.
 *
 * The exit status is 0 when every check passed, else a bit per failed check. */
#include "guest.h"

ZELTOR_IMPORT_FUNC(uint64_t, strlen, (const char* s));
ZELTOR_IMPORT_FUNC(uint64_t, zeltor_mix, (uint64_t a, uint64_t b));
ZELTOR_IMPORT_DATA(uint64_t, zeltor_words[]);

ZELTOR_PROCPARAM(0x04508101);

ZELTOR_NATIVE_FUNC(uint64_t, zeltor_mix, (uint64_t a, uint64_t b)) { return a * 31 + b; }
ZELTOR_NATIVE_DATA(uint64_t, zeltor_words, [4]) = {11, 22, 33, 44};

ZELTOR_TLS(uint64_t, tls_initialised) = 0x1234;
ZELTOR_TLS(uint64_t, tls_zeroed);

/* Data relocations: &zeltor_words[2] is a data import with addend 16; the function pointer is a relative
 * one. volatile keeps the compiler from folding the loads away. */
static uint64_t* volatile third_word = &zeltor_words[2];
static uint64_t* volatile first_word = &zeltor_words[0];

static int init_calls;

int module_init(unsigned long argc, void* argv) {
    init_calls += (argc == 0 && argv == 0) ? 1 : 100;
    return 0;
}

/* The dynamic modules' exports. */
__attribute__((noinline, used)) uint64_t alpha_add(uint64_t a, uint64_t b) { return a + b; }
__attribute__((noinline, used)) uint64_t alpha_sub(uint64_t a, uint64_t b) { return a - b; }
__attribute__((noinline, used)) uint64_t alpha_twice(uint64_t a) { return alpha_add(a, a); }
__attribute__((noinline, used)) uint64_t beta_square(uint64_t a) { return a * a; }

static uint64_t (*volatile twice_fn)(uint64_t) = alpha_twice;

static int check(int bit, const char* label, uint64_t got, uint64_t want) {
    guest_put_field(label, got);
    return got == want ? 0 : 1 << bit;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)exit_cb;
    const struct zeltor_entry_args* entry = args;
    int failed = 0;
    failed |= check(0, "argc", entry->argc, 1);
    failed |= check(1, "argv0 length", strlen(entry->argv[0]), 15);
    failed |= check(2, "module_init calls", (uint64_t)init_calls, 1);
    failed |= check(3, "zeltor_mix", zeltor_mix(2, 5), 67);
    failed |= check(4, "data addend", (uint64_t)((char*)third_word - (char*)first_word), 16);
    failed |= check(5, "third word", *third_word, 33);

    uint64_t* initialised = ZELTOR_TLS_ADDR(tls_initialised);
    uint64_t* zeroed = ZELTOR_TLS_ADDR(tls_zeroed);
    failed |= check(6, "tls initialised", *initialised, 0x1234);
    failed |= check(7, "tls zeroed", *zeroed, 0);
    *zeroed = 7;
    failed |= check(8, "tls distinct", *initialised + *ZELTOR_TLS_ADDR(tls_zeroed), 0x1234 + 7);

    failed |= check(9, "alpha", twice_fn(21), 42);
    failed |= check(10, "alpha sub", alpha_sub(50, 8), 42);
    failed |= check(11, "beta", beta_square(12), 144);
    failed |= check(12, "procparam sdk", zeltor_procparam.sdk_version, 0x04508101);
    guest_puts(failed == 0 ? "versions: all checks passed\n" : "versions: some checks failed\n");
    exit(failed);
}
