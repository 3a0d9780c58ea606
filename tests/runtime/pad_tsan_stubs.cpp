// What the pad module takes from the rest of the runtime and from the bridge, for the ThreadSanitizer build of the
// pad test, which leaves both out (the runtime would bring the guest address space reservation). The test puts
// its own fakes in the module's host seams; these only satisfy the linker. Switches are read from the environment
// at each call, so the test sets them without reading a record again.
#include <cstdlib>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

void runtime_register_report(runtime_report_slot, runtime_report_function) {}
const void* runtime_lookup(const export_entry*, size_t, const char*) {
    return nullptr;
}

extern "C" {
uint8_t zeltorgpu_overlay_captures_input() {
    return 0;
}
void zeltorgpu_quick_menu_open() {}
void zeltorgpu_input_settings(ZeltorInputSettings*) {}
const bool* zeltorgpu_keyboard_state() {
    return nullptr;
}
uint8_t zeltorgpu_window_pointer(float*, float*, int32_t*, int32_t*) {
    return 0;
}
uint8_t zeltorgpu_mouse_configure(int) {
    return 0;
}
uint8_t zeltorgpu_mouse_sample(float*, float*, int32_t*, int32_t*) {
    return 0;
}
uint32_t zeltorgpu_vibration_percent() {
    return 100;
}
const char* zeltorgpu_switch(const char* name) {
    return std::getenv(name);
}
}
