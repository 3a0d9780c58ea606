// The wrapper's device record filled from a test device as the upscaler fills it, in the mode a test asks for.
#pragma once

#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_resources.h"

namespace Fsr3Test {

inline FfxVkPortableDeviceInfo DeviceInfo(const Vulkan::Instance& instance, uint32_t mode) {
    FfxVkPortableDeviceInfo d = Vulkan::MakeFsr3DeviceInfo(instance);
    d.mode = mode;
    return d;
}

}  // namespace Fsr3Test
