// What the ThreadSanitizer build of the synchronisation tests leaves out: the image range (no image is loaded) and
// the fiber module (fibers switch stacks under the sanitizer's feet) and the resolver, whose tables these tests do not
// check here.
#include <cstdint>

#include "runtime/fibers.h"
#include "runtime/resolve.h"

uintptr_t runtime_image_start = 0;
uintptr_t runtime_image_end = 0;

const char* runtime_fiber_current() {
    return nullptr;
}

const void* runtime_lookup(const export_entry*, size_t, const char*) {
    return nullptr;
}
