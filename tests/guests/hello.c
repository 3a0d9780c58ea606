/* The bundled sample guest: one line of output, then exit(0).
 * On the way it uses what every small console program has: a stack-protected function (the number
 * printer), a writable counter in the data segment, and a pointer that needs a relative relocation.
 * The image carries its own sceKernelWrite (ZELTOR_GUEST_RAW_WRITE), used wherever the runtime binds none. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_PROCPARAM(0x05050031);

static volatile uint64_t hello_count = 41;

/* volatile: the compiler must load the pointer from the image, so the relocation is what makes it right. */
static const char* volatile greeting = "Hello from the guest, call ";

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    hello_count += 1;
    guest_puts(greeting);
    guest_put_u64(hello_count);
    guest_puts("\n");
    exit(0);
}
