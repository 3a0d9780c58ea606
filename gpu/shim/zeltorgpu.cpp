// The bridge as it stands before the GPU layer exists: it registers and resolves nothing, and the GPU layer
// cannot be started, so a start without --cpu-only ends in "GPU initialization failed".
#include "gpu/shim/zeltorgpu.h"

#include <atomic>

namespace {
std::atomic<void*> guest_image_base{nullptr};
}

extern "C" {

void zeltorgpu_register_kernel() {}

int zeltorgpu_init(const ZeltorGpuConfig*) {
    return 1;
}

uint32_t zeltorgpu_symbol_count() {
    return 0;
}

const void* zeltorgpu_resolve(const char*) {
    return nullptr;
}

void zeltorgpu_set_guest_image(void* base) {
    guest_image_base.exchange(base);
}

int zeltorgpu_handle_fault(void*, void*) {
    return 0;
}

}  // extern "C"
