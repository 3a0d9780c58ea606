// Switching an image between its backing images of different sample counts.
#include "common/assert.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

void Runtime::SetBackingSamples(VideoCore::Image* image, uint32_t samples, bool keep_contents) {
    using Backing = VideoCore::Image::BackingImage;
    CallAccessHook();
    if (image->backing == nullptr)
        return;
    // Backings are told apart by the count the device grants: on a device without the requested count, asking for
    // it must find the backing already made at the granted count, not make another of the same count.
    const vk::SampleCountFlagBits granted = LiverpoolToVK::NumSamples(samples, image->supported_samples);
    Backing& old = *image->backing;
    if (old.image.image_ci.samples == granted)
        return;
    // Also for a switch that keeps nothing: a proxy's newer contents must land in the backing they belong to
    // before another becomes active, or a later resolve would write them over the new backing's contents.
    if (scene_targets != nullptr)
        scene_targets->NativeAccess(*image, vk::AccessFlagBits2::eShaderRead);
    TraceOp(keep_contents ? "backing switch (copied)" : "backing switch (NOT copied)", image);
    ASSERT_MSG(!image->info.IsDepth(), "Swapping samples is only valid for color images");

    Backing* next = nullptr;
    for (Backing& candidate : image->backing_images) {
        if (candidate.image.image_ci.samples == granted) {
            next = &candidate;
            break;
        }
    }
    if (next == nullptr) {
        vk::ImageCreateInfo ci = old.image.image_ci;
        ci.samples = granted;
        next = &image->backing_images.emplace_back();
        next->num_samples = static_cast<uint32_t>(granted);
        next->image = VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator()};
        next->image.Create(ci);
        const VideoCore::ImageInfo& info = image->info;
        SetObjectName(instance.GetDevice(), next->image.image,
                      "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{} (backing)", info.width, info.height,
                      info.depth, AmdGpu::NameOf(info.tile_mode), vk::to_string(info.format), info.guest_address,
                      info.guest_size, info.layers, info.levels, samples);
    }
    if (!keep_contents) {
        // The backing keeps whatever it held before; the caller overwrites it.
        image->backing = next;
        return;
    }

    scheduler.EndRendering();
    ASSERT(image->info.levels == 1 && image->info.layers == 1);
    CallAccessHook();
    image->GetBarriers(pending_image_barriers, vk::ImageLayout::eShaderReadOnlyOptimal,
                       vk::AccessFlagBits2::eShaderRead, vk::PipelineStageFlagBits2::eFragmentShader, std::nullopt);
    // The new backing's earlier contents are discarded: the blit writes every sample.
    constexpr vk::AccessFlags2 attachment_access =
        vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite;
    pending_image_barriers.push_back(vk::ImageMemoryBarrier2{
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        attachment_access,
        vk::ImageLayout::eUndefined,
        vk::ImageLayout::eColorAttachmentOptimal,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        next->image.image,
        {image->aspect, 0, 1, 0, image->info.layers}});
    FlushBarriers();
    // The pipeline is built for the count the target really has.
    blit_helper->CopyBetweenMsImages(image->info.width, image->info.height, static_cast<uint32_t>(granted),
                                     next->image.image_ci.format,
                                     old.image.image_ci.samples != vk::SampleCountFlagBits::e1, old.image.image,
                                     next->image.image);
    next->state = {vk::PipelineStageFlagBits2::eColorAttachmentOutput, attachment_access,
                   vk::ImageLayout::eColorAttachmentOptimal};
    next->subresource_states.clear();
    image->backing = next;
}

}  // namespace Vulkan
