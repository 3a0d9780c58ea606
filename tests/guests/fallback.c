/* Imports served by the native bindings that the image carries:
 *  - zeltor_mix and zeltor_words (function and data): names no runtime module serves, so their bindings
 *    serve them whenever native mode is on;
 *  - strlen: served by the runtime, unless ZELTOR_NATIVE_LIBS names libc; then every libc import falls
 *    to its binding, strlen to the image's own and exit, which has none, to its trap;
 *  - Need_sceLibcInternal: served by the runtime whatever happens to libc.
 * Every line it prints begins with "fallback: ". The status is 42 plus the number of failed checks, so
 * that a passing run's status is visibly the guest's own. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(uint64_t, strlen, (const char* s));
ZELTOR_IMPORT_FUNC(uint64_t, zeltor_mix, (uint64_t a, uint64_t b));
ZELTOR_IMPORT_DATA(uint64_t, zeltor_words[]);
ZELTOR_IMPORT_DATA(uint64_t, Need_sceLibcInternal);

ZELTOR_PROCPARAM(0x04508101);

static uint64_t image_strlen_calls;

ZELTOR_NATIVE_FUNC(uint64_t, strlen, (const char* s)) {
    image_strlen_calls++;
    return guest_strlen(s);
}
ZELTOR_NATIVE_FUNC(uint64_t, zeltor_mix, (uint64_t a, uint64_t b)) { return a * 31 + b; }
ZELTOR_NATIVE_DATA(uint64_t, zeltor_words, [4]) = {11, 22, 33, 44};

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

static int check(const char* label, uint64_t got, uint64_t want) {
    guest_put_prefixed_field("fallback: ", label, got);
    return got == want ? 0 : 1;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)exit_cb;
    const struct zeltor_entry_args* entry = args;
    int failed = check("zeltor_mix", zeltor_mix(2, 5), 67);
    failed += check("zeltor_words[2]", zeltor_words[2], 33);
    failed += check("Need_sceLibcInternal", Need_sceLibcInternal, 1);
    const uint64_t calls_before = image_strlen_calls;
    failed += check("strlen", strlen(entry->argv[0]), 15);
    guest_puts(image_strlen_calls == calls_before + 1 ? "fallback: strlen served by the image\n"
                                                      : "fallback: strlen served by the runtime\n");
    guest_puts(failed == 0 ? "fallback: all checks passed\n" : "fallback: some checks failed\n");
    exit(42 + failed);
}
