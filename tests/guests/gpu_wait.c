/* A guest that prints one line and then sleeps until the process is ended from outside (by closing its
 * window). The sleep is the Linux nanosleep system call issued from the image, as the raw write is. */
#define ZELTOR_GUEST_RAW_WRITE
#include "guest.h"

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

struct guest_timespec {
    int64_t seconds;
    int64_t nanoseconds;
};

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    guest_puts("gpu_wait: waiting for the window to close\n");
    for (;;) {
        struct guest_timespec t = {1, 0};
        int64_t result;
        __asm__ volatile("syscall" : "=a"(result) : "a"((int64_t)35), "D"(&t), "S"((void*)0) : "rcx", "r11", "memory");
        (void)result;
    }
}
