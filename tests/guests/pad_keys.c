/* Polls the pad every 5 ms and prints each record that differs from the one before; ends once OPTIONS has been
 * pressed and let go (or after about 30 s, with status 1). */
#define ZELTOR_GUEST_RAW_WRITE
#include "pad_guest.h"

ZELTOR_IMPORT_FUNC(int32_t, sceKernelUsleep, (uint32_t microseconds));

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
    guest_puts("pad_keys: polling\n");
    struct pad_record record;
    uint32_t last_buttons = 0xFFFFFFFFu, last_sticks = 0, last_touches = 0xFF;
    int options_seen = 0;
    for (int i = 0; i < 6000; i++) {
        if (scePadReadState(handle, &record) != 0) exit(2);
        const uint32_t sticks = record.sticks[0] | (uint32_t)record.sticks[1] << 8;
        if (record.buttons != last_buttons || sticks != last_sticks || record.touch_count != last_touches) {
            pad_print(&record);
            last_buttons = record.buttons;
            last_sticks = sticks;
            last_touches = record.touch_count;
        }
        if (record.buttons & 0x8) options_seen = 1;
        if (options_seen && record.buttons == 0) exit(0);
        sceKernelUsleep(5000);
    }
    exit(1);
}
