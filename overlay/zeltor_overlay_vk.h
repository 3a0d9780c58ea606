// The overlay's Vulkan side, for the presenter: set-up for the swapchain's images and recording over one of them.
// Apart from zeltor_overlay.h so that the menu and the window code compile without the Vulkan headers.
#pragma once

#include <cstdint>

#include "overlay/zeltor_overlay.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace ZeltorOverlay {

// Presenter thread. One-time set-up for images of `format`; `image_count` is the swapchain's. A failure prints
// "Overlay: ImGui Vulkan backend init failed" and leaves the overlay off for the process.
void Init(Vulkan::Instance& instance, vk::Format format, uint32_t image_count);

// Presenter thread. Records the overlay over `view` (colour-attachment layout, kept there) into `cmdbuf`.
void Render(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent);

}  // namespace ZeltorOverlay
