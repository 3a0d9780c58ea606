/* A guest for the patch file: a constant, a relocated pointer and a function that a patch may replace. Unpatched
 * it prints what its native build prints; the patch test gives the constant, the pointer's target and the
 * function's code new values and checks the lines. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_PROCPARAM(0x05050031);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

/* volatile: every value is loaded from the image when it is printed, after the patches. */
__attribute__((used)) const volatile uint64_t patched_constant = 1;
__attribute__((used)) const volatile uint64_t first_target = 11;
__attribute__((used)) const volatile uint64_t second_target = 22;
/* Relocated at load: a patch that points it elsewhere writes a link-time address. */
__attribute__((used)) const volatile uint64_t* volatile patched_pointer = &first_target;

/* Six bytes of code (mov $1,%eax; ret) that a patch may replace whole. */
__attribute__((used, noipa)) uint64_t patched_code(void) { return 1; }

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    guest_put_prefixed_field("patched: ", "constant", patched_constant);
    guest_put_prefixed_field("patched: ", "pointer", *patched_pointer);
    guest_put_prefixed_field("patched: ", "code", patched_code());
    exit(0);
}
