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

/* Weak: a guest's own shim that keeps console descriptors of its own replaces it. */
__attribute__((weak)) int64_t sceKernelWrite(int fd, const void* data, uint64_t size) {
    ssize_t written = write(fd, data, size);
    return written < 0 ? (int64_t)(0x80020000u + (unsigned)errno) : written;
}

/* The console libc and kernel calls the runtime core serves; the host's libc already has memset,
 * strlen, atexit, __cxa_atexit, __cxa_finalize and exit. */
void _init_env(void) {}

/* Static-initialisation guards of a single-threaded program: bit 0 set means initialised. */
int __cxa_guard_acquire(uint64_t* guard) { return (*guard & 1) ? 0 : 1; }
void __cxa_guard_release(uint64_t* guard) { *guard = 1; }
void __cxa_guard_abort(uint64_t* guard) { *guard = 0; }

/* The guest's process-parameter block, when it has one. */
extern const char zeltor_procparam[] __attribute__((weak));
const void* sceKernelGetProcParam(void) { return zeltor_procparam; }

void _sceKernelRtldSetApplicationHeapAPI(void* api) { (void)api; }

uint64_t Need_sceLibcInternal = 1;

/* The host libc's own program name, which the console names after its boot executable. */
extern char* __progname;

static void exit_callback(void) {}

int main(void) {
    static struct entry_args args = {1, {"/app0/eboot.bin", NULL}};
    __progname = (char*)"eboot.bin";
    if (module_init && module_init(0, NULL) != 0) {
        fputs("ERROR: module initializer failed\n", stderr);
        return 1;
    }
    zeltor_guest_start(&args, exit_callback);
    fputs("ERROR: entry unexpectedly returned\n", stderr);
    return 1;
}
