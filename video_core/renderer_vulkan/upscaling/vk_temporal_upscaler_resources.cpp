/*
 * Owns and rebuilds the images and the FSR 3 context that upscaling works on, and caches views of
 * images owned elsewhere. Ensure must return true before the images are used for a key: it returns
 * at once for an unchanged key, and otherwise waits for the GPU, replaces the context and remakes
 * the images through Make and Release. ExtraSharpen works apart from the key, with a scratch image
 * that follows the size it is given. Replaced images are destroyed immediately, which is why waits
 * come before them, while ViewCache defers the destruction of a replaced view instead.
 */
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_resources.h"

#include <cstdio>

#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_passes.h"

namespace Vulkan {

ViewCache::ViewCache(vk::Device device_, Scheduler& scheduler_) : device{device_}, scheduler{scheduler_} {}

// Destroys the views directly instead of deferring, so the GPU must be done with them by now.
ViewCache::~ViewCache() {
    for (const Entry& e : entries)
        if (e.view)
            device.destroyImageView(e.view);
}

// Looks for an entry that matches in all four properties, and otherwise makes a view in the least
// recently used slot. The returned handle stays the cache's property and may be replaced by later
// calls, so callers should ask again for each use rather than keep it.
vk::ImageView ViewCache::Get(vk::Image image, uint64_t uid, vk::Format format, vk::ImageAspectFlags aspect) {
    for (Entry& e : entries) {
        if (e.view && e.image == image && e.uid == uid && e.format == format && e.aspect == aspect) {
            e.last_use = ++clock;
            return e.view;
        }
    }
    // Unused slots have last_use 0 while used ones start at 1, so empty slots fill first. With six
    // views used in the order 1 to 6, a seventh combination replaces the one stamped 1.
    Entry* victim = &entries[0];
    for (Entry& e : entries)
        if (e.last_use < victim->last_use)
            victim = &e;
    if (victim->view) {
        // The GPU may still read through the view: it goes once the work recorded so far has finished.
        scheduler.DeferOperation([device = device, view = victim->view] { device.destroyImageView(view); });
    }
    const auto [result, view] = device.createImageView(
        {{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}});
    Check(result);
    *victim = {image, uid, format, aspect, view, ++clock};
    return view;
}

UpscalerResources::UpscalerResources(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {}

// Release destroys views and images at once, so the GPU wait has to come before it.
UpscalerResources::~UpscalerResources() {
    if (context_ready || fsr3_context)
        scheduler.Finish();
    ffxVkPortableUpscaleContextDestroy(fsr3_context);
    for (OwnedImage* image : {&sharpen_scratch, &history[1], &history[0], &reactive, &opaque, &output, &motion})
        Release(*image);
}

void UpscalerResources::PrintIssues(const char* name, uint64_t issues) {
    std::printf("Upscaler: %s invalid:", name);
    // The 64-bit one is needed for shifts beyond the width of int. An issues value of 0x5 prints
    // the names of bits 0 and 2.
    for (int bit = 0; bit < 64; ++bit)
        if (issues & (uint64_t{1} << bit))
            std::printf(" %s", ffxVkPortableValidationIssueName(uint64_t{1} << bit));
    std::printf("\n");
    std::fflush(stdout);
}

// Value initialisation zeroes every field that is not set below, so flags without an assignment
// stay off.
FfxVkPortableDeviceInfo MakeFsr3DeviceInfo(const Instance& instance) {
    FfxVkPortableDeviceInfo d{};
    d.structSize = sizeof(d);
    d.instance = instance.GetInstance();
    d.physicalDevice = instance.GetPhysicalDevice();
    d.device = instance.GetDevice();
    d.getDeviceProcAddr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    d.queue = instance.GetGraphicsQueue();
    d.queueFamilyIndex = instance.GetQueueFamilyIndex();
    // Flags 1 and 2 follow what the physical device reports through the chained feature
    // structures; flag 4 is set without a query.
    const auto features = instance.GetPhysicalDevice()
                              .getFeatures2<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan12Features,
                                            vk::PhysicalDeviceVulkan13Features>();
    d.extensionFlags[1] = features.get<vk::PhysicalDeviceVulkan12Features>().shaderFloat16 ? 1 : 0;
    d.extensionFlags[2] = features.get<vk::PhysicalDeviceVulkan13Features>().subgroupSizeControl ? 1 : 0;
    d.extensionFlags[4] = 1;
    d.mode = 1;
    return d;
}

bool UpscalerResources::Ensure(const Key& key) {
    // Refused before anything is touched, so a context that was ready for another key stays ready.
    if (key.taa && (key.display_width != key.render_width || key.display_height != key.render_height)) {
        std::printf("TAA: remove ZELTOR_RENDER_RES to use native-resolution TAA\n");
        std::fflush(stdout);
        return false;
    }
    if (context_ready && key == context)
        return true;
    scheduler.Finish();
    // Cleared until the end, so a failed attempt leaves Ready() false and a repeat call with the
    // same key tries again instead of taking the early return.
    context_ready = false;
    ffxVkPortableUpscaleContextDestroy(fsr3_context);
    // Nulled so that an early return below cannot leave a dangling handle for the next Ensure or
    // the destructor to destroy again.
    fsr3_context = nullptr;
    context = key;
    const char* kind = key.hdr ? "HDR scene color" : "tonemapped frame";

    // Stays zero when no context is made, so with fsr3_images_only the message below reports 0.0
    // MB.
    FfxVkPortableMemoryUsage usage{sizeof(FfxVkPortableMemoryUsage), 0, 0};
    if (!key.taa && !key.external && !fsr3_images_only) {
        const FfxVkPortableDeviceInfo device = MakeFsr3DeviceInfo(instance);
        const FfxVkPortableUpscaleCreateInfo create{sizeof(FfxVkPortableUpscaleCreateInfo),
                                                    key.hdr ? uint32_t(FFX_VK_PORTABLE_FLAG_HDR |
                                                                       FFX_VK_PORTABLE_FLAG_AUTO_EXPOSURE)
                                                            : 0u,
                                                    key.render_width, key.render_height, key.display_width,
                                                    key.display_height};
        // The create info is checked first so that the log names the invalid fields; a failed
        // creation only reports that it failed. Either return leaves the images of the previous
        // key in place, while Ready() stays false.
        if (const uint64_t issues = ffxVkPortableValidateUpscaleCreateInfo(&create); issues != 0) {
            PrintIssues("create info", issues);
            return false;
        }
        if (ffxVkPortableUpscaleContextCreate(&device, &create, &fsr3_context) != 0) {
            std::printf("Upscaler: FSR 3 context creation failed\n");
            std::fflush(stdout);
            fsr3_context = nullptr;
            return false;
        }
        ffxVkPortableUpscaleContextGetMemoryUsage(fsr3_context, &usage);
    }

    using U = vk::ImageUsageFlagBits;
    const uint32_t rw = key.render_width, rh = key.render_height, dw = key.display_width, dh = key.display_height;
    // The motion vectors are dumped with the frame, so they are a copy source too.
    Make(motion, vk::Format::eR16G16Sfloat, rw, rh, U::eTransferSrc | U::eSampled | U::eStorage);
    // The output has the display size; motion, opaque and reactive have the render size.
    Make(output, vk::Format::eR16G16B16A16Sfloat, dw, dh, U::eTransferSrc | U::eSampled | U::eStorage);
    Make(opaque, vk::Format::eR16G16B16A16Sfloat, rw, rh, U::eTransferSrc | U::eTransferDst | U::eStorage);
    // The reactive mask is a copy source too, so that it can be read back.
    Make(reactive, vk::Format::eR8Unorm, rw, rh, U::eTransferSrc | U::eSampled | U::eStorage);
    for (OwnedImage& h : history) {
        // Released for every key, so that switching away from TAA frees both histories.
        Release(h);
        if (key.taa)
            Make(h, vk::Format::eR32G32B32A32Sfloat, dw, dh, U::eTransferSrc | U::eSampled | U::eStorage);
    }
    history_index = 0;
    // New histories hold no contents and are not yet in GENERAL. The next RecordTaa must therefore
    // get a reset, which makes it transition them from UNDEFINED.
    reset_history = true;
    context_ready = true;
    if (key.taa)
        std::printf("TAA: context %ux%u -> %ux%u (%s), no FSR model\n", rw, rh, dw, dh, kind);
    else if (key.external)
        std::printf("Upscaler: FSR 4 inputs %ux%u -> %ux%u\n", rw, rh, dw, dh);
    else
        std::printf("Upscaler: FSR 3 context %ux%u -> %ux%u (%s), %.1f MB\n", rw, rh, dw, dh, kind,
                    double(usage.totalUsageInBytes) / 1000000.0);
    std::fflush(stdout);
    return true;
}

// The image is copied to the scratch and sharpened back from it, since a filter that read and
// wrote the same image could pick up texels it had already changed. `view` must be a view of
// `image`.
bool UpscalerResources::ExtraSharpen(vk::CommandBuffer cmdbuf, const UpscalerPasses& passes, vk::Image image,
                                     vk::ImageView view, uint32_t width, uint32_t height, bool sharpen,
                                     float sharpness) {
    const float strength = UpscalerPasses::ExtraSharpenStrength(sharpen, sharpness);
    if (strength <= 0)
        return false;
    const auto& extent = sharpen_scratch.image.image_ci.extent;
    if (!sharpen_scratch.image || extent.width != width || extent.height != height) {
        // Make destroys the old scratch at once, so submitted work that may still read it has to
        // finish first.
        scheduler.WaitSubmitted();
        Make(sharpen_scratch, vk::Format::eR32G32B32A32Sfloat, width, height,
             vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eStorage);
    }
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const auto barrier = [&](vk::Image target, vk::ImageLayout from, S src_stage, A src, S dst_stage, A dst) {
        return vk::ImageMemoryBarrier2{src_stage, src, dst_stage, dst, from, vk::ImageLayout::eGeneral,
                                       VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, target, range};
    };
    // The scratch starts from UNDEFINED because the blit overwrites all of it; its compute source
    // stage makes the blit wait for an earlier sharpening that still reads it.
    const std::array to_copy{
        barrier(image, vk::ImageLayout::eGeneral, S::eAllCommands, A::eMemoryWrite, S::eBlit, A::eTransferRead),
        barrier(sharpen_scratch.image, vk::ImageLayout::eUndefined, S::eComputeShader, A::eShaderStorageRead,
                S::eBlit, A::eTransferWrite)};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 2, to_copy.data()});
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const std::array<vk::Offset3D, 2> corners{vk::Offset3D{0, 0, 0},
                                              vk::Offset3D{int32_t(width), int32_t(height), 1}};
    // Equal corners make this a 1:1 transfer. It is a blit rather than a copy because the texel
    // sizes differ: RGBA16F has 8 bytes and RGBA32F 16, which a plain image copy does not allow.
    const vk::ImageBlit blit{layers, corners, layers, corners};
    cmdbuf.blitImage(image, vk::ImageLayout::eGeneral, sharpen_scratch.image, vk::ImageLayout::eGeneral, blit,
                     vk::Filter::eNearest);
    // The sharpening reads the scratch only after the blit wrote it, and writes the image only
    // after the blit finished reading it.
    const std::array to_sharpen{
        barrier(sharpen_scratch.image, vk::ImageLayout::eGeneral, S::eBlit, A::eTransferWrite, S::eComputeShader,
                A::eShaderStorageRead),
        barrier(image, vk::ImageLayout::eGeneral, S::eBlit, A::eTransferRead, S::eComputeShader,
                A::eShaderStorageWrite)};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 2, to_sharpen.data()});
    passes.RecordSharpen(cmdbuf, sharpen_scratch.view, view, false, width, height, strength);
    // Makes the sharpened image visible to whatever the caller records next, at any stage.
    const vk::MemoryBarrier2 after{S::eComputeShader, A::eShaderStorageWrite, S::eAllCommands,
                                   A::eMemoryRead | A::eMemoryWrite};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &after});
    return true;
}

// Replaces the target with a new image of one mip and one layer plus a view of it. The old image
// goes immediately, so callers must have waited for the GPU where it was in use.
void UpscalerResources::Make(OwnedImage& target, vk::Format format, uint32_t width, uint32_t height,
                             vk::ImageUsageFlags usage) {
    Release(target);
    target.image = VideoCore::UniqueImage(instance.GetDevice(), instance.GetAllocator());
    target.image.Create(vk::ImageCreateInfo{{}, vk::ImageType::e2D, format, {width, height, 1}, 1, 1,
                                            vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, usage});
    const auto [result, view] = instance.GetDevice().createImageView(
        {{}, target.image, vk::ImageViewType::e2D, format, {}, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
    Check(result);
    target.view = view;
}

// The view goes before the image it refers to, and is nulled so that a second Release does not
// destroy it twice.
void UpscalerResources::Release(OwnedImage& target) {
    if (target.view)
        instance.GetDevice().destroyImageView(target.view);
    target.view = nullptr;
    target.image.Destroy();
}

}  // namespace Vulkan
