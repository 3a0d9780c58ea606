// The wrapper's device record filled from a test device, as the upscaler fills it.
#pragma once

#include "upscalers/fsr3_portable.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace Fsr3Test {

inline FfxVkPortableDeviceInfo DeviceInfo(const Vulkan::Instance& instance, uint32_t mode) {
    FfxVkPortableDeviceInfo d{};
    d.structSize = sizeof(d);
    d.instance = instance.GetInstance();
    d.physicalDevice = instance.GetPhysicalDevice();
    d.device = instance.GetDevice();
    d.getDeviceProcAddr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    d.queue = instance.GetGraphicsQueue();
    d.queueFamilyIndex = instance.GetQueueFamilyIndex();
    d.extensionFlags[1] = 1;  // shader float16
    d.extensionFlags[2] = 1;  // subgroup size control
    d.extensionFlags[4] = 1;  // synchronization2
    d.mode = mode;
    return d;
}

}  // namespace Fsr3Test
