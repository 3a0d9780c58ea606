/*
 * Passes the walker's address and both arguments through one stack-allocated WalkCall, because
 * RunRecoverable takes a plain function with a single pointer; RunWalk unpacks it, and a result of
 * 0 means the walk ran to its end.
 */
#include "video_core/renderer_vulkan/diagnostics/vk_checked_walk.h"

#include "common/upcalls.h"

namespace Vulkan {

namespace {

struct WalkCall {
    uint64_t walker;
    const uint32_t* user_data;
    uint32_t* flat;
};

void RunWalk(void* argument) {
    using Walker = void (*)(const uint32_t* user_data, uint32_t* flat_user_data);
    const WalkCall& call = *static_cast<const WalkCall*>(argument);
    reinterpret_cast<Walker>(call.walker)(call.user_data, call.flat);
}

}  // namespace

bool CheckedFlatWalk(uint64_t walker, const uint32_t* user_data, uint32_t* flat) {
    WalkCall call{walker, user_data, flat};
    return Upcall::RunRecoverable(RunWalk, &call) == 0;
}

}  // namespace Vulkan
