/*
 * Swaps the game's render targets and sampled images for host images at the UI's resolution. While
 * the UI is active, RedirectColor and RedirectDepth send passes on the chosen targets to the
 * frame's UI images; RedirectSampled then lets a later pass read that UI image. In an armed frame,
 * a pass onto a display buffer goes to a host image kept per guest address, which DisplayOverride
 * later returns for that address. The display_images map is shared by RedirectColor and
 * DisplayOverride and is accessed under display_mutex. Images are kept in GENERAL, so barriers
 * mostly order accesses and leave the layout alone.
 */
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_display.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "video_core/renderer_vulkan/diagnostics/vk_dump_files.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_dump.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;
using Usage = vk::ImageUsageFlagBits;

constexpr uint64_t kDisplayBlitRegion = 0xF5A20000;
constexpr vk::ImageSubresourceRange kColour{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// The new layout is GENERAL in every case. The default old layout therefore means no transition,
// while UNDEFINED discards the contents.
vk::ImageMemoryBarrier2 Barrier(vk::Image image, vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access,
                                Layout old_layout = Layout::eGeneral) {
    return {src_stage, src_access, dst_stage,         dst_access,        old_layout,
            Layout::eGeneral, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, kColour};
}

// Copies the list into an array that the lambda captures by value, because the initializer list's
// storage does not outlive the call. The array holds two barriers, so the list must not be longer.
void RecordBarriers(Scheduler& scheduler, std::initializer_list<vk::ImageMemoryBarrier2> list) {
    std::array<vk::ImageMemoryBarrier2, 2> barriers{};
    const uint32_t count = static_cast<uint32_t>(list.size());
    std::copy(list.begin(), list.end(), barriers.begin());
    scheduler.Record([barriers, count](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, count, barriers.data()});
    });
}

// Compares the enum values as written: identity and an explicit eR for red count as different and
// lead to two views of the same picture.
bool SameMapping(const vk::ComponentMapping& a, const vk::ComponentMapping& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

}  // namespace

// Returns the view of `image` with this format and mapping, making it on first use. The list must
// belong to this one image, since the image itself is not compared; Remake clears it for that
// reason. The handle stays owned by the list.
vk::ImageView Mirror(vk::Device device, vk::Image image, std::vector<MirrorView>& views, vk::Format format,
                     vk::ComponentMapping mapping) {
    for (const MirrorView& view : views)
        if (view.format == format && SameMapping(view.mapping, mapping))
            return *view.view;
    // Without this a view takes on all usages of its image, and its format would have to support
    // each of them. The image must have been created with both usages named here.
    const vk::ImageViewUsageCreateInfo usage{Usage::eSampled | Usage::eColorAttachment};
    auto made = device.createImageViewUnique({{}, image, vk::ImageViewType::e2D, format, mapping, kColour, &usage});
    Check(made.result);
    views.push_back({format, mapping, std::move(made.value)});
    return *views.back().view;
}

DisplayRedirect::Options DisplayRedirect::Options::FromEnvironment() {
    Options options;
    const char* blit = std::getenv("ZELTOR_DISPLAY_BLIT");
    // On unless the value begins with '0', so an unset variable leaves the blit enabled.
    options.display_blit = blit == nullptr || blit[0] != '0';
    if (const char* trigger = std::getenv("ZELTOR_PRESENT_DUMP_TRIGGER"))
        options.dump_trigger = trigger;
    const char* count = std::getenv("ZELTOR_PRESENT_DUMP_COUNT");
    // "5" gives 5; an unset variable, text that is not a number and values below 2 all give 1.
    options.dump_count = count != nullptr && std::atoi(count) >= 2 ? std::atoi(count) : 1;
    return options;
}

// Keeps references to the cache and to the flag, so both must outlive the returned services.
// tag_display is not assigned here, and RedirectColor tests it before calling.
DisplayRedirect::Services DisplayRedirect::CacheServices(VideoCore::TextureCache& cache,
                                                         const std::atomic<bool>& display_bgra) {
    Services services;
    services.guest_address = [&cache](Common::SlotId id) {
        // Looking up the address also touches the image in the cache, so the redirect counts as a
        // use even though the game's image is not drawn to.
        VideoCore::Image& image = cache.GetImage(id);
        cache.TouchImage(image);
        return image.info.guest_address;
    };
    services.is_display_buffer = [](uint64_t address) { return FrameCapture::IsDisplayBuffer(address); };
    services.display_bgra = &display_bgra;
    return services;
}

DisplayRedirect::DisplayRedirect(const Instance& instance_, Scheduler& scheduler_, Services services_,
                                 Options options_)
    : instance{instance_}, scheduler{scheduler_}, services{std::move(services_)}, options{std::move(options_)} {}

DisplayRedirect::~DisplayRedirect() {
    // The images and views are members destroyed after this body, so the GPU must be done with
    // them first.
    scheduler.Finish();
}

void DisplayRedirect::Remake(VideoCore::UniqueImage& image, std::vector<MirrorView>& views, vk::Format format,
                             uint32_t width, uint32_t height, vk::ImageUsageFlags usage) {
    // The old image and its views may still be read by submitted work.
    scheduler.Finish();
    // The views refer to the old image, so they go before it is replaced.
    views.clear();
    image = VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator()};
    // The mutable format flag lets Mirror make views in a format other than the image's, such as
    // an RGBA view of a BGRA image.
    vk::ImageCreateInfo info{vk::ImageCreateFlagBits::eMutableFormat,
                             vk::ImageType::e2D,
                             format,
                             {width, height, 1},
                             1,
                             1,
                             vk::SampleCountFlagBits::e1,
                             vk::ImageTiling::eOptimal,
                             usage};
    image.Create(info);
}

void DisplayRedirect::Discard(vk::Image image) {
    // Image barriers like this one are not allowed inside dynamic rendering, so an open pass is
    // ended first.
    scheduler.EndRendering();
    // The old contents are dropped, but the earlier pass's writes must still land before the layout changes. The
    // game's pass may load its target, so the attachment reads wait for the transition as well as the writes.
    RecordBarriers(scheduler, {Barrier(image, Stage::eAllCommands, AccessBit::eMemoryWrite,
                                       Stage::eColorAttachmentOutput,
                                       AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite,
                                       Layout::eUndefined)});
}

void DisplayRedirect::RecordBlit(vk::Image ui_image, vk::Image display, uint32_t width, uint32_t height) {
    // Optional because the profiler may not exist; when it does, the scope lasts until the
    // function returns and so spans the whole blit.
    std::optional<GpuProfiler::Scope> region;
    if (GpuProfiler::instance_ptr != nullptr)
        region.emplace(*GpuProfiler::instance_ptr, kDisplayBlitRegion, [] { return "display blit (UI image)"; });
    scheduler.EndRendering();
    // The display image's source stage matches the destination stage of the barrier in Discard, so
    // the blit is chained behind that layout transition. The UI image may have been written by
    // draws or by a transfer, so both are waited for.
    const std::array<vk::ImageMemoryBarrier2, 2> before{
        Barrier(ui_image, Stage::eColorAttachmentOutput | Stage::eAllTransfer,
                AccessBit::eColorAttachmentWrite | AccessBit::eTransferWrite, Stage::eAllTransfer,
                AccessBit::eTransferRead),
        Barrier(display, Stage::eColorAttachmentOutput, AccessBit::eColorAttachmentWrite, Stage::eAllTransfer,
                AccessBit::eTransferWrite)};
    // Later work may draw to the UI image again, so reads and writes are covered there; the
    // display image is only made visible to reads.
    const std::array<vk::ImageMemoryBarrier2, 2> after{
        Barrier(ui_image, Stage::eAllTransfer, AccessBit::eTransferRead, Stage::eAllCommands,
                AccessBit::eMemoryRead | AccessBit::eMemoryWrite),
        Barrier(display, Stage::eAllTransfer, AccessBit::eTransferWrite, Stage::eAllCommands, AccessBit::eMemoryRead)};
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const std::array<vk::Offset3D, 2> box{vk::Offset3D{},
                                          vk::Offset3D{static_cast<int32_t>(width), static_cast<int32_t>(height), 1}};
    // Equal boxes make this a 1:1 transfer. A blit converts between formats by component, so red
    // stays red when the display image is BGRA.
    const vk::ImageBlit region_blit{layers, box, layers, box};
    // Captures by value, so the recorded commands do not depend on this function's locals.
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 2, before.data()});
        cmdbuf.blitImage(ui_image, Layout::eGeneral, display, Layout::eGeneral, region_blit, vk::Filter::eNearest);
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 2, after.data()});
    });
}

// Tries the UI target first, then the display buffers; false means the pass keeps the game's own
// target and `target` is left unchanged. It can also change the frame: a pass onto any other image
// disarms the display redirection.
bool DisplayRedirect::RedirectColor(FrameState& frame, Common::SlotId id, const VideoCore::ImageViewInfo& info,
                                    Target& target) {
    const vk::Device device = instance.GetDevice();
    const vk::Extent2D extent{frame.ui_width, frame.ui_height};
    if (frame.ui_active && id == frame.ui_color_target && frame.ui_image && frame.mirror_views != nullptr) {
        // Attachment views must have the identity mapping, hence the empty one here;
        // RedirectSampled passes the game's mapping instead.
        target = {Mirror(device, frame.ui_image, *frame.mirror_views, info.format, {}), Layout::eGeneral, extent,
                  true};
        return true;
    }
    const uint64_t address = services.guest_address(id);
    if (!services.is_display_buffer(address)) {
        // The first pass onto any other target ends the frame's display redirection.
        frame.display_armed = false;
        return false;
    }
    std::scoped_lock lock{display_mutex};
    // Creates an empty entry for an address not seen before, even when the frame turns out not to
    // be armed.
    DisplayImage& entry = display_images[address];
    if (!frame.display_armed) {
        // The game now draws its own buffer, so an older host image must no longer be returned by
        // DisplayOverride for this address.
        entry.live = false;
        return false;
    }
    vk::Format format = info.format;
    const bool bgra = services.display_bgra != nullptr && services.display_bgra->load(std::memory_order_relaxed);
    // Only these two formats are switched; others keep the game's format. The view handed to the
    // game still uses info.format, which is why the host image needs a mutable format.
    if (options.display_blit && bgra) {
        if (format == vk::Format::eR8G8B8A8Srgb)
            format = vk::Format::eB8G8R8A8Srgb;
        else if (format == vk::Format::eR8G8B8A8Unorm)
            format = vk::Format::eB8G8R8A8Unorm;
    }
    // Remake waits for the GPU, so it runs only on a change, for example when the UI size goes
    // from 1920x1080 to 3840x2160.
    if (!entry.image || entry.format != format || entry.width != frame.ui_width || entry.height != frame.ui_height) {
        std::printf("Display: host buffer %ux%u %s (live)\n", frame.ui_width, frame.ui_height,
                    vk::to_string(format).c_str());
        entry.format = format;
        entry.width = frame.ui_width;
        entry.height = frame.ui_height;
        Remake(entry.image, entry.views, format, frame.ui_width, frame.ui_height,
               Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eColorAttachment);
    }
    // Every redirected display pass starts from nothing.
    Discard(entry.image);
    // From here DisplayOverride returns this image for the address, until an unarmed pass onto the
    // same buffer clears the flag.
    entry.live = true;
    display_format = format;
    if (services.tag_display)
        services.tag_display(address);

    vk::ImageView view;
    if (options.display_blit && frame.ui_image) {
        // The sink has its own size and format record because it is made only on the blit path and
        // may lag behind the display image after a change.
        if (!entry.sink || entry.sink_width != frame.ui_width || entry.sink_height != frame.ui_height ||
            entry.sink_format != format) {
            Remake(entry.sink, entry.sink_views, format, frame.ui_width, frame.ui_height,
                   Usage::eSampled | Usage::eColorAttachment);
            entry.sink_format = format;
            entry.sink_width = frame.ui_width;
            entry.sink_height = frame.ui_height;
            // Needed once per new sink, to bring it into GENERAL; later passes may draw over its
            // old contents.
            Discard(entry.sink);
        }
        // Recorded before the game's pass begins, so the display image already holds the finished
        // UI image whatever that pass draws.
        RecordBlit(frame.ui_image, entry.image, frame.ui_width, frame.ui_height);
        // The game's own draws of this pass land in the sink, which nothing reads.
        view = Mirror(device, entry.sink, entry.sink_views, info.format, {});
    } else {
        // Without the blit the game's own pass draws the picture straight into the host image.
        view = Mirror(device, entry.image, entry.views, info.format, {});
    }
    target = {view, Layout::eGeneral, extent, false};
    return true;
}

// Needs no barrier or lock: it only reads the frame state and hands out the depth view already
// stored there.
bool DisplayRedirect::RedirectDepth(const FrameState& frame, Common::SlotId id, Target& target) const {
    if (!frame.ui_active || id != frame.ui_depth_target || !frame.ui_depth_view)
        return false;
    target = {frame.ui_depth_view, Layout::eGeneral, {frame.ui_width, frame.ui_height}, true};
    return true;
}

bool DisplayRedirect::RedirectsSampled(const FrameState& frame, Common::SlotId id) {
    // The final composition samples the scene colour target: it gets the upscaled picture with the UI.
    return id == frame.ui_color_target && frame.display_armed && frame.ui_image && frame.mirror_views != nullptr;
}

bool DisplayRedirect::RedirectSampled(FrameState& frame, Common::SlotId id, const VideoCore::ImageViewInfo& info,
                                      vk::ImageView& view, vk::ImageLayout& layout) {
    if (!RedirectsSampled(frame, id))
        return false;
    // The barrier is needed once, after the last draw into the UI image; the flag in the frame
    // state keeps further samples from ending rendering again. UI draws recorded after it would
    // not be covered.
    if (!frame.sampled_barrier_done) {
        frame.sampled_barrier_done = true;
        scheduler.EndRendering();
        RecordBarriers(scheduler, {Barrier(frame.ui_image, Stage::eColorAttachmentOutput,
                                           AccessBit::eColorAttachmentWrite, Stage::eAllCommands,
                                           AccessBit::eShaderRead)});
    }
    view = Mirror(instance.GetDevice(), frame.ui_image, *frame.mirror_views, info.format, info.mapping);
    layout = Layout::eGeneral;
    return true;
}

// Returns the host image that stands in for a display buffer; false leaves `display` unchanged
// when the address is unknown or its last pass was not redirected. It may also record a dump of
// that image.
bool DisplayRedirect::DisplayOverride(uint64_t address, Display& display) {
    std::scoped_lock lock{display_mutex};
    const auto it = display_images.find(address);
    if (it == display_images.end() || !it->second.live)
        return false;
    const DisplayImage& entry = it->second;
    display = {entry.image, entry.format, entry.width, entry.height};
    // The trigger file is looked for only when no dumps are pending. Removing it is the test, so
    // one file starts one series: with a count of 3, this call and the next two successful ones
    // each dump. If the directory is not ready, the file is used up without a dump.
    if (!options.dump_trigger.empty() && dumps_pending == 0) {
        std::error_code error;
        if (std::filesystem::remove(options.dump_trigger, error) &&
            DumpDirectoryReady(UpscalerDumpDirectory(), "present"))
            dumps_pending = options.dump_count;
    }
    if (dumps_pending > 0) {
        --dumps_pending;
        // The dump records into the current command buffer, and its transfer commands must be
        // outside a rendering pass.
        scheduler.EndRendering();
        // The order comes from the host image's format, which RedirectColor may have switched to
        // BGRA, and not from the game's format.
        const bool bgra = entry.format == vk::Format::eB8G8R8A8Unorm || entry.format == vk::Format::eB8G8R8A8Srgb;
        DumpImages(instance, scheduler, scheduler.CommandBuffer(), dump_index++,
                   {DumpImage{entry.image, entry.width, entry.height, 4, "present", bgra ? "bgra" : "rgba"}});
    }
    return true;
}

}  // namespace Vulkan
