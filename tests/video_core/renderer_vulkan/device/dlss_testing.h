// The bridge's test-only entry: the vendor check run against injected device properties, so that the steps after
// it can be reached on a device that is not NVIDIA's.
#pragma once

#include <vector>

#include "video_core/renderer_vulkan/device/vk_dlss.h"

namespace Vulkan {
struct DlssTesting {
    static void AppendDeviceExtensions(Dlss& dlss, vk::Instance instance, vk::PhysicalDevice physical_device,
                                       const vk::PhysicalDeviceProperties& properties,
                                       std::vector<const char*>& names);
};
}  // namespace Vulkan
