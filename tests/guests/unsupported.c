/* Calls catchReturnFromMain, which no runtime module serves, after printing where that call returns to.
 * Expected: the unresolved-import trap's report and exit 20. Built twice: "unsupported" makes the call
 * from _start (after the game's entry), "unsupported_init" from module_init (before it). Every line it
 * prints begins with "unsupported: ". */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_PROCPARAM(0x04508101);

/* The call in assembly, so that its return address is a label the guest can print. The stack is
 * aligned as at any call: the trap's report runs on it. Never returns. */
__asm__(".text\n"
        ".type catchReturnFromMain, @function\n"
        ".globl zeltor_call_set_gpo\n"
        ".hidden zeltor_call_set_gpo\n"
        ".type zeltor_call_set_gpo, @function\n"
        "zeltor_call_set_gpo:\n"
        "\tandq $-16, %rsp\n"
        "\tcall *catchReturnFromMain@GOTPCREL(%rip)\n"
        ".globl zeltor_set_gpo_return\n"
        ".hidden zeltor_set_gpo_return\n"
        "zeltor_set_gpo_return:\n"
        "\tud2\n");
__attribute__((visibility("hidden"), noreturn)) void zeltor_call_set_gpo(uint32_t value);
extern __attribute__((visibility("hidden"))) const char zeltor_set_gpo_return[];

static __attribute__((noreturn)) void call_unsupported(const char* from) {
    guest_puts("unsupported: calling catchReturnFromMain(0x5a7) from ");
    guest_puts(from);
    guest_puts(", returning to ");
    guest_put_hex((uint64_t)zeltor_set_gpo_return);
    guest_puts("\n");
    zeltor_call_set_gpo(0x5a7);
}

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
#ifdef UNSUPPORTED_IN_MODULE_INIT
    call_unsupported("module_init");
#endif
    return 0;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    guest_puts("unsupported: entered\n");
    call_unsupported("_start");
}
