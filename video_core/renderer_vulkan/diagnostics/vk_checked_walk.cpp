#include "video_core/renderer_vulkan/diagnostics/vk_checked_walk.h"

#include "runtime/faults.h"

namespace Vulkan {

bool CheckedFlatWalk(uint64_t walker, const uint32_t* user_data, uint32_t* flat) {
    using Walker = void (*)(const uint32_t* user_data, uint32_t* flat_user_data);
    zeltor_jmp_buf recover;
    zeltor_jmp_buf* const outer = runtime_fault_recover;
    runtime_fault_recover = &recover;
    if (zeltor_setjmp(&recover) != 0) {
        // The fault handler has cleared the recovery point.
        runtime_fault_recover = outer;
        return false;
    }
    reinterpret_cast<Walker>(walker)(user_data, flat);
    runtime_fault_recover = outer;
    return true;
}

}  // namespace Vulkan
