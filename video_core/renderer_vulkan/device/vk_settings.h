// The environment switches of the Vulkan device core, each read once and kept for the life of the process.
#pragma once

namespace EmulatorSettingsImpl {

int GetGpuId();                    // ZELTOR_GPU_ID, default -1
bool IsVkValidationEnabled();      // ZELTOR_VK_VALIDATION, default off
bool IsVkValidationSyncEnabled();  // ZELTOR_VK_VALIDATION_SYNC, default off
bool IsHdrAllowed();               // ZELTOR_HDR, default off
bool IsVkHostMarkersEnabled();     // ZELTOR_VK_MARKERS, default off
bool IsVkGuestMarkersEnabled();    // ZELTOR_VK_MARKERS, default off: the game's own markers

}  // namespace EmulatorSettingsImpl
