/* A game that raises a debug exception two calls deep below its entry: the runtime reports the code, the
 * argument, the caller and the return addresses into the image that it finds on the stack, and ends the
 * process with exit code 23. Lines of its own begin with "kernel_debug_stop: ". */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_IMPORT_FUNC(void, sceKernelDebugRaiseException, (uint32_t code, uint64_t argument));

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* Code follows each call, so that none becomes a jump and every frame leaves its return address behind. */
static __attribute__((noinline)) void raise_it(uint32_t code) {
    sceKernelDebugRaiseException(code, 0x1122334455667788ull);
    guest_puts("kernel_debug_stop: the exception returned\n");
}

static __attribute__((noinline)) void nested(void) {
    raise_it(0xC0DE);
    guest_puts("kernel_debug_stop: raise_it returned\n");
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    guest_puts("kernel_debug_stop: raising\n");
    nested();
    guest_puts("kernel_debug_stop: nested returned\n");
    exit(1);
}
