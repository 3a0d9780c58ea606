/*
 * Out-of-line failure paths for the constexpr lookups and rules of the header: each takes the
 * rejected value, where there is one, and puts it in a message.
 */
#include "video_core/amdgpu/tiling.h"

#include "common/assert.h"

namespace AmdGpu::Tiling {

void UnknownTileMode(uint32_t value) {
    UNREACHABLE_MSG("Unknown tile mode = {}", value);
}

void UnknownMacroTileMode(uint32_t value) {
    UNREACHABLE_MSG("Unknown macro tile mode = {}", value);
}

void UnknownArrayMode(uint32_t value) {
    UNREACHABLE_MSG("Unknown array mode = {}", value);
}

void UnknownPipeConfig(uint32_t value) {
    UNREACHABLE_MSG("Unknown pipe config = {}", value);
}

void InvalidSampleCount(uint32_t value) {
    ASSERT_MSG(false, "Invalid sample count {}", value);
    // A [[noreturn]] function must not return, so this call closes the path after the assertion.
    unreachable_impl();
}

void InvalidBpp(uint32_t value) {
    ASSERT_MSG(false, "Invalid bpp {}", value);
    unreachable_impl();
}

void NotMacroTiled() {
    ASSERT_MSG(false, "Tile mode not macro tiled");
    unreachable_impl();
}

}  // namespace AmdGpu::Tiling
