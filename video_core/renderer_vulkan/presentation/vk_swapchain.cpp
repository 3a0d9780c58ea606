/*
 * Owns the window surface and the swapchain on it, with the image views and semaphores that go
 * with its images. Free functions pick the format, present mode, image count and extent and sort
 * Vulkan results, while the class queries the device and stores what they return. A frame runs
 * AcquireNextImage, then the caller's rendering, then Present. Both can set needs_recreation and
 * surface_lost, which stay set until Create clears them. Each rebuild goes through Create, which
 * tears down the old swapchain before it queries and builds again.
 */
#include "video_core/renderer_vulkan/presentation/vk_swapchain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace Vulkan {

namespace {

// The switch is read once, so a change during the run has no effect. The first character alone
// decides.
bool HdrAllowed() {
    static const bool allowed = [] {
        const char* value = Common::Switch("ZELTOR_HDR");
        return value != nullptr && value[0] == '1';
    }();
    return allowed;
}

// Read again at each Create, so a changed setting affects the image count from the next rebuild
// on.
bool FrameGenOn() {
    return ZeltorSettings::Get().frame_gen.load() != 0;
}

// Vulkan lists are fetched in two calls, first the count and then the items. If the list grows in
// between, say from 3 to 4, the second call returns eIncomplete and the loop starts over with a
// new count. A list that shrank is trimmed by the second resize. An error ends the loop and fails
// the assertion, so this suits queries that have no fallback.
template <typename T, typename Query>
std::vector<T> QueryAll(Query&& query, const char* what) {
    std::vector<T> items;
    vk::Result result;
    do {
        uint32_t count = 0;
        result = query(&count, static_cast<T*>(nullptr));
        if (result != vk::Result::eSuccess)
            break;
        items.resize(count);
        result = query(&count, items.data());
        items.resize(count);
    } while (result == vk::Result::eIncomplete);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to {}: {}", what, vk::to_string(result));
    return items;
}

}  // namespace

std::optional<vk::SurfaceFormatKHR> ChooseSurfaceFormat(std::span<const vk::SurfaceFormatKHR> formats) {
    // A leading eUndefined entry is how a surface says that it has no preferred format, so the
    // choice is free.
    if (!formats.empty() && formats.front().format == vk::Format::eUndefined)
        return vk::SurfaceFormatKHR{vk::Format::eR8G8B8A8Unorm, vk::ColorSpaceKHR::eSrgbNonlinear};
    // The surface's own order decides between the two layouts: if R8G8B8A8 is listed ahead of
    // B8G8R8A8, it wins. The entry is returned whole, so the colour space stays one that the
    // surface offers with that format.
    for (const vk::SurfaceFormatKHR& format : formats) {
        if (format.format == vk::Format::eB8G8R8A8Unorm || format.format == vk::Format::eR8G8B8A8Unorm)
            return format;
    }
    return std::nullopt;
}

// Format and colour space must match as a pair; a 10-bit format listed with another colour space
// does not count as HDR.
bool OffersHdr(std::span<const vk::SurfaceFormatKHR> formats, bool hdr_allowed) {
    return hdr_allowed && std::ranges::find(formats, SURFACE_FORMAT_HDR) != formats.end();
}

// Fifo is returned without a search because Vulkan requires every surface to support it. Without
// VSync, Mailbox comes first since it replaces the waiting image and does not tear, while
// Immediate may tear.
vk::PresentModeKHR ChoosePresentMode(std::span<const vk::PresentModeKHR> modes, bool vsync) {
    if (vsync)
        return vk::PresentModeKHR::eFifo;
    for (const vk::PresentModeKHR mode : {vk::PresentModeKHR::eMailbox, vk::PresentModeKHR::eImmediate}) {
        if (std::ranges::find(modes, mode) != modes.end())
            return mode;
    }
    return vk::PresentModeKHR::eFifo;
}

// Asks for one image above the surface's minimum, or two with frame generation. A maxImageCount of
// 0 means no limit, hence the test before capping. With a minimum of 2, a maximum of 3 and frame
// generation on, the count of 4 is cut to 3.
uint32_t ChooseImageCount(const vk::SurfaceCapabilitiesKHR& caps, bool frame_gen) {
    uint32_t count = caps.minImageCount + (frame_gen ? 2 : 1);
    if (caps.maxImageCount != 0 && caps.maxImageCount < count)
        count = caps.maxImageCount;
    return count;
}

// A width of 0xFFFFFFFF means that the swapchain decides the size, and then the request is clamped
// to the limits: 5000 with a maximum of 4096 gives 4096. Otherwise the surface dictates the extent
// and the requested size is ignored.
vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& caps, uint32_t width, uint32_t height) {
    if (caps.currentExtent.width != 0xFFFFFFFFu)
        return caps.currentExtent;
    return {std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
            std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

const char* PresentModeName(vk::PresentModeKHR mode) {
    switch (mode) {
    case vk::PresentModeKHR::eMailbox:
        return "Mailbox";
    case vk::PresentModeKHR::eImmediate:
        return "Immediate";
    default:
        return "Fifo";
    }
}

// The flags are usable, stale, surface_lost and fatal, in that order. Suboptimal counts as stale
// and not usable, although Vulkan does hand over an image then, so the frame is given up for a
// rebuild. Results without a case, such as a lost device, are fatal.
AcquireOutcome ClassifyAcquire(vk::Result result) {
    switch (result) {
    case vk::Result::eSuccess:
        return {true, false, false, false};
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
    case vk::Result::eErrorUnknown:
        return {false, true, false, false};
    case vk::Result::eErrorSurfaceLostKHR:
        return {false, true, true, false};
    case vk::Result::eTimeout:
    case vk::Result::eNotReady:
        // The acquire is bounded: no image in time skips this frame and keeps the swapchain.
        return {false, false, false, false};
    default:
        return {false, false, false, true};
    }
}

// Differs from the acquire in that eErrorUnknown, a timeout and eNotReady are fatal here. After a
// suboptimal present the picture was still queued, yet the outcome reads as not usable.
AcquireOutcome ClassifyPresent(vk::Result result) {
    switch (result) {
    case vk::Result::eSuccess:
        return {true, false, false, false};
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
        return {false, true, false, false};
    case vk::Result::eErrorSurfaceLostKHR:
        // A lost surface is made again by the next re-creation rather than ending the process.
        return {false, true, true, false};
    default:
        return {false, false, false, true};
    }
}

Swapchain::Swapchain(const Instance& instance_, const Frontend::RenderWindow& window_)
    : instance(instance_), window(window_) {
    // The order matters: both queries need the surface, and Create uses the format and mode they
    // store. A window size of 0 is raised to 1 before it is passed on.
    surface = CreateSurface(instance.GetInstance(), window);
    FindPresentFormat();
    FindPresentMode();
    Create(static_cast<uint32_t>(std::max(window.GetWidth(), 1)),
           static_cast<uint32_t>(std::max(window.GetHeight(), 1)));
}

Swapchain::~Swapchain() {
    // The swapchain has to go before the surface it was created on.
    Destroy();
    instance.GetInstance().destroySurfaceKHR(surface);
}

// Depends on the current surface, so Create calls it again after replacing a lost one. It
// refreshes supports_hdr together with the format, and finding neither 8-bit layout ends in
// UNREACHABLE_MSG.
void Swapchain::FindPresentFormat() {
    const vk::PhysicalDevice physical = instance.GetPhysicalDevice();
    const auto formats = QueryAll<vk::SurfaceFormatKHR>(
        [&](uint32_t* count, vk::SurfaceFormatKHR* data) {
            return physical.getSurfaceFormatsKHR(surface, count, data);
        },
        "query surface formats");
    supports_hdr = OffersHdr(formats, HdrAllowed());
    const auto chosen = ChooseSurfaceFormat(formats);
    if (!chosen.has_value())
        UNREACHABLE_MSG("Unable to find required swapchain format!");
    surface_format = *chosen;
}

void Swapchain::FindPresentMode() {
    const vk::PhysicalDevice physical = instance.GetPhysicalDevice();
    std::vector<vk::PresentModeKHR> modes;
    vk::Result result;
    // The same two-call loop as QueryAll, written out because a failure here has a fallback and
    // must not assert.
    do {
        uint32_t count = 0;
        result = physical.getSurfacePresentModesKHR(surface, &count, nullptr);
        if (result != vk::Result::eSuccess)
            break;
        modes.resize(count);
        result = physical.getSurfacePresentModesKHR(surface, &count, modes.data());
        modes.resize(count);
    } while (result == vk::Result::eIncomplete);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render", "Failed to query available present modes, falling back to Fifo as guaranteed supported "
                            "option.");
        present_mode = vk::PresentModeKHR::eFifo;
        return;
    }
    // Keeps the setting that the mode was chosen from; UpdateVsync compares against this copy to
    // notice a change.
    vsync = ZeltorSettings::Get().vsync.load();
    present_mode = ChoosePresentMode(modes, vsync);
    std::printf("Swapchain: VSync %s (%s)\n", vsync ? "on" : "off", PresentModeName(present_mode));
    std::fflush(stdout);
}

// The capabilities are queried for each rebuild because the surface's extent follows the window.
// Create must have stored width and height first, as ChooseExtent may fall back on them.
void Swapchain::SetSurfaceProperties() {
    const auto caps = instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(surface);
    ASSERT_MSG(caps.result == vk::Result::eSuccess, "Failed to query surface capabilities: {}",
               vk::to_string(caps.result));
    extent = ChooseExtent(caps.value, width, height);
    image_count = ChooseImageCount(caps.value, FrameGenOn());
    // Identity leaves any rotation to the presentation engine. Where it is not offered, the
    // current transform is declared instead, one the surface is known to accept.
    transform = (caps.value.supportedTransforms & vk::SurfaceTransformFlagBitsKHR::eIdentity)
                    ? vk::SurfaceTransformFlagBitsKHR::eIdentity
                    : caps.value.currentTransform;
    // Opaque makes the compositor ignore the picture's alpha. Inherit leaves that treatment to the
    // window system.
    composite_alpha = (caps.value.supportedCompositeAlpha & vk::CompositeAlphaFlagBitsKHR::eOpaque)
                          ? vk::CompositeAlphaFlagBitsKHR::eOpaque
                          : vk::CompositeAlphaFlagBitsKHR::eInherit;
}

void Swapchain::Create(uint32_t width_, uint32_t height_) {
    width = width_;
    height = height_;
    needs_recreation = false;
    // Must precede the surface's replacement below, because a surface may not be destroyed while a
    // swapchain still uses it. It also empties the view and semaphore lists that SetupImages and
    // RefreshSemaphores fill again.
    Destroy();
    if (surface_lost) {
        // A lost surface cannot carry a new swapchain: make the surface again from the window first.
        instance.GetInstance().destroySurfaceKHR(surface);
        surface = CreateSurface(instance.GetInstance(), window);
        surface_lost = false;
        FindPresentFormat();
    }
    SetSurfaceProperties();
    const vk::SurfaceFormatKHR format = GetSurfaceFormat();
    const uint32_t family = instance.GetQueueFamilyIndex();
    vk::SwapchainCreateInfoKHR info{};
    info.surface = surface;
    // This is a minimum, and the driver may create more images; SetupImages stores the real
    // number.
    info.minImageCount = image_count;
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // The transfer usages allow copies out of and into the images, and the attachment usage allows
    // drawing on them directly.
    info.imageUsage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                      vk::ImageUsageFlagBits::eColorAttachment;
    // With exclusive sharing Vulkan ignores the queue family list set below.
    info.imageSharingMode = vk::SharingMode::eExclusive;
    info.queueFamilyIndexCount = 1;
    info.pQueueFamilyIndices = &family;
    info.preTransform = transform;
    info.compositeAlpha = composite_alpha;
    info.presentMode = present_mode;
    info.clipped = true;
    const auto created = instance.GetDevice().createSwapchainKHR(info);
    ASSERT_MSG(created.result == vk::Result::eSuccess, "Failed to create swapchain: {}",
               vk::to_string(created.result));
    swapchain = created.value;
    SetupImages();
    RefreshSemaphores();
}

void Swapchain::Recreate(uint32_t width_, uint32_t height_) {
    LOG_DEBUG("Render.Vulkan", "Recreate the swapchain: width={} height={} HDR={}", width_, height_, hdr);
    Create(width_, height_);
}

// The images belong to the swapchain, so the views made here are what Destroy has to release.
// Views are appended, which keeps view i paired with image i as long as the list was empty on
// entry.
void Swapchain::SetupImages() {
    const vk::Device device = instance.GetDevice();
    images = QueryAll<vk::Image>(
        [&](uint32_t* count, vk::Image* data) { return device.getSwapchainImagesKHR(swapchain, count, data); },
        "create swapchain images");
    // Replaces the requested count with the real one before RefreshSemaphores sizes its arrays and
    // Present wraps by it.
    image_count = static_cast<uint32_t>(images.size());
    const vk::Format format = GetSurfaceFormat().format;
    for (uint32_t i = 0; i < image_count; ++i) {
        const vk::ImageViewCreateInfo view_info{
            {}, images[i], vk::ImageViewType::e2D, format, {}, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        const auto view = device.createImageView(view_info);
        ASSERT_MSG(view.result == vk::Result::eSuccess, "Failed to create image view: {}",
                   vk::to_string(view.result));
        image_views.push_back(view.value);
        SetObjectName(device, images[i], "Swapchain Image {}", i);
        SetObjectName(device, view.value, "Swapchain ImageView {}", i);
    }
}

// The two arrays are indexed differently. An acquire needs its semaphore before the image is
// known, so image_acquired goes by frame_index; present_ready goes by image_index, since it
// belongs to the image being presented.
void Swapchain::RefreshSemaphores() {
    const vk::Device device = instance.GetDevice();
    image_acquired.resize(image_count);
    present_ready.resize(image_count);
    for (uint32_t i = 0; i < image_count; ++i) {
        const auto acquired = device.createSemaphore({});
        ASSERT_MSG(acquired.result == vk::Result::eSuccess, "Failed to create image acquired semaphore: {}",
                   vk::to_string(acquired.result));
        image_acquired[i] = acquired.value;
        const auto ready = device.createSemaphore({});
        ASSERT_MSG(ready.result == vk::Result::eSuccess, "Failed to create present ready semaphore: {}",
                   vk::to_string(ready.result));
        present_ready[i] = ready.value;
        SetObjectName(device, image_acquired[i], "Swapchain Semaphore: image_acquired {}", i);
        SetObjectName(device, present_ready[i], "Swapchain Semaphore: present_ready {}", i);
    }
    // Indices from the previous swapchain could lie past the end: index 3 is invalid once the new
    // one has 3 images.
    frame_index = 0;
    image_index = 0;
}

void Swapchain::Destroy() {
    const vk::Device device = instance.GetDevice();
    // Submitted work may still use the views and semaphores, so the device is drained first. A
    // failed wait is logged and the teardown goes on.
    if (const vk::Result result = device.waitIdle(); result != vk::Result::eSuccess)
        LOG_WARNING("Render.Vulkan", "Failed to wait for device to become idle: {}", vk::to_string(result));
    for (const vk::ImageView view : image_views)
        device.destroyImageView(view);
    image_views.clear();
    // The handle is still null on the constructor's first Create. Clearing it and the lists lets
    // Destroy run again without freeing anything twice.
    if (swapchain) {
        device.destroySwapchainKHR(swapchain);
        swapchain = nullptr;
    }
    for (const vk::Semaphore semaphore : image_acquired)
        device.destroySemaphore(semaphore);
    for (const vk::Semaphore semaphore : present_ready)
        device.destroySemaphore(semaphore);
    image_acquired.clear();
    present_ready.clear();
}

// True means that image_index names an image to render to. On false the caller has to skip the
// frame and its Present. frame_index does not move here, so after a timeout the next attempt uses
// the same semaphore, which Vulkan left unsignalled.
bool Swapchain::AcquireNextImage(uint64_t timeout_ns) {
    const vk::Result result = instance.GetDevice().acquireNextImageKHR(
        swapchain, timeout_ns, image_acquired[frame_index], nullptr, &image_index);
    const AcquireOutcome outcome = ClassifyAcquire(result);
    if (outcome.fatal) {
        LOG_CRITICAL("Render.Vulkan", "Swapchain acquire returned unknown result {}", vk::to_string(result));
        UNREACHABLE();
    }
    if (outcome.stale)
        needs_recreation = true;
    if (outcome.surface_lost)
        surface_lost = true;
    // A stale mark left by an earlier Present also blocks a successful acquire, so frames stay
    // skipped until Create has run.
    return outcome.usable && !needs_recreation;
}

// Needs an image from a successful AcquireNextImage. The caller's submission must signal
// present_ready for that image, since the presentation waits on it.
bool Swapchain::Present() {
    const vk::PresentInfoKHR info{1, &present_ready[image_index], 1, &swapchain, &image_index};
    const vk::Result result = instance.GetPresentQueue().presentKHR(&info);
    const AcquireOutcome outcome = ClassifyPresent(result);
    ASSERT_MSG(!outcome.fatal, "Swapchain presentation failed: {}", vk::to_string(result));
    if (outcome.stale)
        needs_recreation = true;
    if (outcome.surface_lost)
        surface_lost = true;
    // Advances after a stale present too, because this frame's acquire semaphore has been used.
    // With 3 images the slots run 0, 1, 2, 0.
    frame_index = (frame_index + 1) % image_count;
    return outcome.usable;
}

// Cheap enough to call often: it returns at once while the setting matches the stored copy.
void Swapchain::UpdateVsync() {
    if (ZeltorSettings::Get().vsync.load() == vsync)
        return;
    if (const vk::Result result = instance.GetDevice().waitIdle(); result != vk::Result::eSuccess)
        LOG_WARNING("Render.Vulkan", "Failed to wait for the device before a VSync change: {}",
                    vk::to_string(result));
    // Must come before Create, which takes present_mode as it stands and does not query it. The
    // stored size is passed back unchanged.
    FindPresentMode();
    Create(width, height);
}

void Swapchain::SetHDR(bool enable) {
    if (enable == hdr)
        return;
    if (const vk::Result result = instance.GetDevice().waitIdle(); result != vk::Result::eSuccess)
        LOG_WARNING("ImGui", "Failed to wait for Vulkan device idle on mode change: {}", vk::to_string(result));
    // Set before Create so that the rebuild already sees the new mode when it asks for the surface
    // format.
    hdr = enable;
    Create(width, height);
}

}  // namespace Vulkan
