// The window's swapchain: surface format, present mode, image count and extent chosen from what the surface offers,
// the images with their views, and one image-acquired and one present-ready semaphore per image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Frontend {
class RenderWindow;
}

namespace Vulkan {

class Instance;

// HDR10: A2B10G10R10_UNORM_PACK32 with the ST 2084 colour space.
inline constexpr vk::SurfaceFormatKHR SURFACE_FORMAT_HDR{vk::Format::eA2B10G10R10UnormPack32,
                                                         vk::ColorSpaceKHR::eHdr10St2084EXT};

// The choices, apart from the device, so that any surface's answers can be tried.
// Null when no entry is B8G8R8A8_UNORM or R8G8B8A8_UNORM (and the first is not UNDEFINED).
std::optional<vk::SurfaceFormatKHR> ChooseSurfaceFormat(std::span<const vk::SurfaceFormatKHR> formats);
bool OffersHdr(std::span<const vk::SurfaceFormatKHR> formats, bool hdr_allowed);
vk::PresentModeKHR ChoosePresentMode(std::span<const vk::PresentModeKHR> modes, bool vsync);
uint32_t ChooseImageCount(const vk::SurfaceCapabilitiesKHR& caps, bool frame_gen);
vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& caps, uint32_t width, uint32_t height);
const char* PresentModeName(vk::PresentModeKHR mode);

// What an acquire or present result means: the image may be used, whether the swapchain must be re-created, and
// whether the result is one the swapchain does not know (which stops the process).
struct AcquireOutcome {
    bool usable = false;
    bool stale = false;
    bool surface_lost = false;
    bool fatal = false;
};
AcquireOutcome ClassifyAcquire(vk::Result result);
AcquireOutcome ClassifyPresent(vk::Result result);

class Swapchain {
public:
    Swapchain(const Instance& instance, const Frontend::RenderWindow& window);
    ~Swapchain();
    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    // Rebuilds the swapchain for this window size; a lost surface is made again first.
    void Recreate(uint32_t width, uint32_t height);
    // The surface counts as lost, as after a lost-surface result: the next re-creation makes it again.
    void MarkSurfaceLost() { surface_lost = true; }
    // False when the swapchain must be re-created first (stale, out of date, lost), or when no image came within
    // `timeout_ns` (the swapchain stays as it is); then no image is to be used.
    bool AcquireNextImage(uint64_t timeout_ns = UINT64_MAX);
    // Presents the acquired image after the present-ready semaphore; false when the swapchain is stale. The caller
    // holds Scheduler::submit_mutex.
    bool Present();
    // Re-creates with the present mode of the `vsync` setting when that changed.
    void UpdateVsync();
    // The swapchain presents HDR10 from the next re-creation; nothing when the value is the current one.
    void SetHDR(bool enable);

    bool IsHdrSupported() const { return supports_hdr; }
    bool GetHDR() const { return hdr; }
    bool NeedsRecreation() const { return needs_recreation; }
    vk::Extent2D GetExtent() const { return extent; }
    uint32_t GetWidth() const { return width; }
    uint32_t GetHeight() const { return height; }
    uint32_t GetImageCount() const { return image_count; }
    uint32_t GetImageIndex() const { return image_index; }
    vk::Image GetImage() const { return images[image_index]; }
    vk::ImageView GetImageView() const { return image_views[image_index]; }
    vk::SurfaceFormatKHR GetSurfaceFormat() const { return hdr ? SURFACE_FORMAT_HDR : surface_format; }
    vk::PresentModeKHR GetPresentMode() const { return present_mode; }
    vk::Semaphore GetImageAcquiredSemaphore() const { return image_acquired[frame_index]; }
    vk::Semaphore GetPresentReadySemaphore() const { return present_ready[image_index]; }

private:
    void Create(uint32_t width, uint32_t height);
    void Destroy();
    void FindPresentFormat();
    void FindPresentMode();
    void SetSurfaceProperties();
    void SetupImages();
    void RefreshSemaphores();

    const Instance& instance;
    const Frontend::RenderWindow& window;
    vk::SurfaceKHR surface;
    vk::SwapchainKHR swapchain;
    vk::SurfaceFormatKHR surface_format{};
    vk::PresentModeKHR present_mode = vk::PresentModeKHR::eFifo;
    vk::Extent2D extent{};
    vk::SurfaceTransformFlagBitsKHR transform = vk::SurfaceTransformFlagBitsKHR::eIdentity;
    vk::CompositeAlphaFlagBitsKHR composite_alpha = vk::CompositeAlphaFlagBitsKHR::eOpaque;
    std::vector<vk::Image> images;
    std::vector<vk::ImageView> image_views;
    std::vector<vk::Semaphore> image_acquired;
    std::vector<vk::Semaphore> present_ready;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t image_count = 0;
    uint32_t image_index = 0;
    uint32_t frame_index = 0;
    bool vsync = true;
    bool hdr = false;
    bool supports_hdr = false;
    bool needs_recreation = false;
    bool surface_lost = false;
};

}  // namespace Vulkan
