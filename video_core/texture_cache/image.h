// The host side of one guest surface: its Vulkan images (one per sample count), the usage and format features
// chosen for them, the views made of them, the barrier state of every subresource, and the texture cache's
// bookkeeping. Also the owning handle of one Vulkan image with its memory, and the live-image statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Runtime;
}  // namespace Vulkan

namespace VideoCore {

// One Vulkan image and its memory from the allocator, counted in the live-image statistics while held.
// Move-only; assigning a new value releases the old image first.
class UniqueImage {
public:
    UniqueImage() = default;
    UniqueImage(vk::Device device, VmaAllocator allocator);
    ~UniqueImage();

    UniqueImage(const UniqueImage&) = delete;
    UniqueImage& operator=(const UniqueImage&) = delete;
    UniqueImage(UniqueImage&& other) noexcept;
    UniqueImage& operator=(UniqueImage&& other) noexcept;

    // Allocates inside the heap budget, and outside it when the budget refuses. Any other failure, or a handle
    // that already holds an image, stops the process.
    void Create(const vk::ImageCreateInfo& image_ci);
    void Destroy();

    operator vk::Image() const { return image; }
    explicit operator bool() const { return static_cast<bool>(image); }

    vk::Device device;
    VmaAllocator allocator = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    vk::Image image;
    vk::ImageCreateInfo image_ci;
    uint64_t allocation_size = 0;
};

// Times the allocator's budget refused an image (each then retried outside it).
uint64_t ImageBudgetRefusals();

// Prints the live images: the totals and the eight formats holding the most bytes, on one "VRAM:" line.
void ReportImageMemory();

}  // namespace VideoCore
