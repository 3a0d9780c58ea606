/*
 * Reads each setting through Number or Flag into a function-local static, so the first call fixes
 * the value and later changes to the environment have no effect; the host and guest marker queries
 * read the same variable.
 */
#include "video_core/renderer_vulkan/device/vk_settings.h"

#include "common/env.h"

namespace EmulatorSettingsImpl {

int GetGpuId() {
    static const int value = Number("ZELTOR_GPU_ID", -1);
    return value;
}

bool IsVkValidationEnabled() {
    static const bool value = Flag("ZELTOR_VK_VALIDATION", false);
    return value;
}

bool IsVkValidationSyncEnabled() {
    static const bool value = Flag("ZELTOR_VK_VALIDATION_SYNC", false);
    return value;
}

bool IsHdrAllowed() {
    static const bool value = Flag("ZELTOR_HDR", false);
    return value;
}

bool IsVkHostMarkersEnabled() {
    static const bool value = Flag("ZELTOR_VK_MARKERS", false);
    return value;
}

bool IsVkGuestMarkersEnabled() {
    static const bool value = Flag("ZELTOR_VK_MARKERS", false);
    return value;
}

}  // namespace EmulatorSettingsImpl
