/* Host stand-ins for the console imports, so that a guest built with ZELTOR_NATIVE runs as an ordinary
 * Linux program. Its output and exit status are what a booted run of the same guest must produce. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* The console's argument block handed to the entry. */
struct entry_args {
    uint64_t argc;
    const char* argv[2];
};

void zeltor_guest_start(void* args, void (*exit_cb)(void));
int module_init(unsigned long argc, void* argv) __attribute__((weak));

/* The stack-protector word that -mstack-protector-guard=global reads; like the runtime's, its low byte
 * is zero. */
uint64_t __stack_chk_guard = 0x5a17e3c9d2b48600ull;

void __stack_chk_fail(void) {
    fputs("STOP: guest stack protector detected corruption\n", stderr);
    _exit(22);
}

int64_t sceKernelWrite(int fd, const void* data, uint64_t size) {
    ssize_t written = write(fd, data, size);
    return written < 0 ? (int64_t)(0x80020000u + (unsigned)errno) : written;
}

static void exit_callback(void) {}

int main(void) {
    static struct entry_args args = {1, {"/app0/eboot.bin", NULL}};
    if (module_init && module_init(0, NULL) != 0) {
        fputs("ERROR: module initializer failed\n", stderr);
        return 1;
    }
    zeltor_guest_start(&args, exit_callback);
    fputs("ERROR: entry unexpectedly returned\n", stderr);
    return 1;
}
