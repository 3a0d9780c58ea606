/* A host library with a fault handler of its own, installed before the runtime's: faults in its code are its own
 * business, so the runtime must pass them on to it. */
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>

static volatile void* own_page;
static volatile int handled;

static void on_segv(int signal, siginfo_t* info, void* context) {
    (void)signal;
    (void)context;
    if (info->si_addr != own_page) return;
    mprotect((void*)own_page, 4096, PROT_READ | PROT_WRITE);
    handled = handled + 1;
}

void fault_library_install(void) {
    struct sigaction action = {0};
    action.sa_sigaction = on_segv;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, 0);
    own_page = mmap(0, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

/* Writes into the library's no-access page; its handler opens the page. The number of faults it handled. */
int fault_library_touch(int value) {
    *(volatile int*)own_page = value;
    return handled;
}
