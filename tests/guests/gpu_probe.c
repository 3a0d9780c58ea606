/* A guest whose one unusual import, zeltor_gpu_probe, no runtime module serves: only a GPU-side library
 * registered in the GPU layer's symbol registry does (the probe library of the GPU tests' host program). That
 * library also registers strlen, which the runtime serves itself and must keep serving, since the registry is
 * asked last. Every line it prints begins with "gpu_probe: "; its status is the number of failed checks. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(uint64_t, zeltor_gpu_probe, (uint64_t a, uint64_t b));
ZELTOR_IMPORT_FUNC(uint64_t, strlen, (const char* s));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

static int check(const char* label, uint64_t got, uint64_t want) {
    guest_put_prefixed_field("gpu_probe: ", label, got);
    return got == want ? 0 : 1;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    int failed = check("probe", zeltor_gpu_probe(7, 42), 7042);
    failed += check("strlen", strlen("zeltor"), 6);
    exit(failed);
}
