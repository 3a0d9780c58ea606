/* Reads the pad 60 times in a row and prints every record; with the gamepad test host each read sees the next
 * step of its table of states. */
#define ZELTOR_GUEST_RAW_WRITE
#include "pad_guest.h"

ZELTOR_PROCPARAM(0x04508101);

int module_init(unsigned long argc, void* argv) {
    (void)argc;
    (void)argv;
    return 0;
}

void _start(void* args, void (*exit_cb)(void)) {
    (void)args;
    (void)exit_cb;
    const int32_t handle = pad_start();
    struct pad_record record;
    for (int i = 0; i < 60; i++) {
        if (scePadReadState(handle, &record) != 0) exit(1);
        pad_print(&record);
    }
    exit(0);
}
