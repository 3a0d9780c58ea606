/*
 * Turns each flipped display buffer into a pool frame and puts that frame on the swapchain.
 * PrepareFrame takes a free frame, chooses the upscaler's image or the cached display buffer,
 * records the conversion and stamps the frame with a scheduler and tick. Present paces the
 * generated images and the frame, and PresentImage makes its submission wait for that tick before
 * ReturnFrame puts the frame back. free_mutex guards the pool, sizes and counters that both sides
 * share; present_mutex keeps Present and the loading screen from using the swapchain together.
 * Waits for a pool frame, its fence and a swapchain image are bounded, so a slow display costs a
 * skipped flip.
 */
#include "video_core/renderer_vulkan/presentation/vk_presenter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/render_window.h"
#include "common/switches.h"
#include "core/memory.h"
#include "gpu/shim/capture_hooks.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/renderer_vulkan/presentation/host_passes/host_label.h"
#include "video_core/renderer_vulkan/diagnostics/vk_dump_files.h"
#include "video_core/renderer_vulkan/presentation/frame_stats_source.h"
#include "video_core/renderer_vulkan/presentation/vk_fg_timer.h"
#include "overlay/zeltor_overlay_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/presentation/vk_present_pacing.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/presentation/vk_screenshot.h"
#include "video_core/renderer_vulkan/presentation/vk_swapchain.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_dump.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/display_buffers.h"
#include "video_core/renderer_vulkan/pipelines/vk_warmup_start.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan {

namespace {

// Level 0 and layer 0 of the colour aspect, which is the whole of an image made by
// CreateFrameImage. The barriers, clears and views here share it.
constexpr vk::ImageSubresourceRange kColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
// The frame images' usage; the frame generator imports them with it.
constexpr vk::ImageUsageFlags kFrameUsage = vk::ImageUsageFlagBits::eColorAttachment |
                                            vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                                            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;

// Frames share the swapchain's byte order, so that a frame of the window's size reaches the swapchain image by a
// plain copy rather than a filtered blit (which costs several milliseconds a frame on a CPU device).
vk::Format FrameFormatFor(vk::Format swapchain_format) {
    // Any swapchain format but BGRA8 gets RGBA8 frames. If the swapchain's format is neither of
    // the two, the comparison in PresentImage fails and the frame goes there by a blit, which
    // converts.
    return swapchain_format == vk::Format::eB8G8R8A8Unorm ? vk::Format::eB8G8R8A8Unorm : vk::Format::eR8G8B8A8Unorm;
}

// Looks at the first character alone: "1" and "10" switch on, while "true", "0", an empty value
// and an unset switch leave it off.
bool EnvOn(Common::SwitchName name) {
    const char* value = Common::Switch(name);
    return value != nullptr && value[0] == '1';
}

int32_t GpuId() {
    // An unset or empty switch gives -1, which keeps it apart from a chosen 0.
    const char* value = Common::Switch("ZELTOR_GPU_ID");
    return value != nullptr && *value != '\0' ? std::atoi(value) : -1;
}

// Ignored queue families mean that no ownership transfer takes place; the barrier orders work and
// changes the layout of the image's one level and layer.
vk::ImageMemoryBarrier2 ImageBarrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                     vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                     vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    return {src_stage, src_access, dst_stage, dst_access, from, to, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, image, kColorRange};
}

void Barrier(vk::CommandBuffer cmdbuf, const vk::ImageMemoryBarrier2& barrier) {
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
}

// An acquired swapchain image (old contents discarded) cleared to opaque black, left in TRANSFER_DST_OPTIMAL.
void ClearSwapchainImage(vk::CommandBuffer cmdbuf, vk::Image target) {
    // The wide source stage makes the transition follow the wait for the acquire semaphore,
    // whichever stage that wait names. Without that order the layout could change while the window
    // system still reads the image.
    Barrier(cmdbuf, ImageBarrier(target, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                                 vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                                 vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferWrite));
    const vk::ClearColorValue black{std::array{0.0f, 0.0f, 0.0f, 1.0f}};
    // The whole image is cleared, since a picture fitted into a window of another shape leaves
    // bars that nothing else draws.
    cmdbuf.clearColorImage(target, vk::ImageLayout::eTransferDstOptimal, black, kColorRange);
}

// A 2D image of one level and layer in device memory; on failure the handles stay null.
VkResult CreateFrameImage(const Instance& instance, vk::Format format, uint32_t width, uint32_t height,
                          vk::ImageUsageFlags usage, vk::Image& image, VmaAllocation& allocation) {
    vk::ImageCreateInfo info{};
    info.imageType = vk::ImageType::e2D;
    info.format = format;
    info.extent = vk::Extent3D{width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = vk::SampleCountFlagBits::e1;
    info.tiling = vk::ImageTiling::eOptimal;
    info.usage = usage;
    const VmaAllocationCreateInfo alloc_info{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    VkImage raw_image = VK_NULL_HANDLE;
    // vk::ImageCreateInfo converts to a reference to the C structure it wraps, so VMA reads the
    // fields set above without a copy.
    const VkImageCreateInfo& raw = info;
    const VkResult result =
        vmaCreateImage(instance.GetAllocator(), &raw, &alloc_info, &raw_image, &allocation, nullptr);
    image = result == VK_SUCCESS ? vk::Image{raw_image} : vk::Image{};
    if (result != VK_SUCCESS)
        allocation = nullptr;
    return result;
}

// A copy of the whole image into a tightly packed buffer, made visible to the host.
void RecordReadback(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout layout, uint32_t width,
                    uint32_t height, vk::Buffer target) {
    // The first three zeros are the buffer offset, row length and image height; zero for the last
    // two means tightly packed. A row of 1920 texels of 4 bytes takes 7680 bytes, and the next row
    // follows without padding, as the file writers expect.
    const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    cmdbuf.copyImageToBuffer(image, layout, target, copy);
    // Waiting for the submission alone does not make GPU writes available to the host; this
    // barrier does. The readers still invalidate the allocation before they touch the bytes, which
    // memory that is not host coherent needs.
    const vk::BufferMemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eAllTransfer,
                                           vk::AccessFlagBits2::eTransferWrite,
                                           vk::PipelineStageFlagBits2::eHost,
                                           vk::AccessFlagBits2::eHostRead,
                                           VK_QUEUE_FAMILY_IGNORED,
                                           VK_QUEUE_FAMILY_IGNORED,
                                           target,
                                           0,
                                           VK_WHOLE_SIZE};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 1, &to_host, 0, nullptr});
}

// A host-visible buffer that receives a screenshot's or a raw dump's texels, mapped for as long as it lives.
struct ScreenshotReadback {
    VmaAllocator allocator = nullptr;
    vk::Buffer buffer;
    VmaAllocation allocation = nullptr;
    void* data = nullptr;
    uint64_t size = 0;

    // None when the memory cannot be had.
    static std::optional<ScreenshotReadback> Create(VmaAllocator allocator, uint64_t size) {
        // The buffer is a transfer target and nothing more, used by one queue family at a time, so
        // exclusive sharing is enough.
        const VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size,
                                      VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        // Random host access asks VMA for memory the CPU can read quickly, not just write in
        // order. The mapped flag fills pMappedData at creation, so no map and unmap calls are
        // needed around the read.
        const VmaAllocationCreateInfo alloc_info{
            .flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT,
            .usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST};
        VkBuffer raw = VK_NULL_HANDLE;
        VmaAllocation allocation = nullptr;
        VmaAllocationInfo mapped{};
        // Vulkan does not allow a buffer of zero bytes, so a size of 0 is answered like a failed
        // allocation.
        if (size == 0 || vmaCreateBuffer(allocator, &info, &alloc_info, &raw, &allocation, &mapped) != VK_SUCCESS)
            return std::nullopt;
        return ScreenshotReadback{allocator, vk::Buffer{raw}, allocation, mapped.pMappedData, size};
    }
    // The struct is a plain set of handles and its copies share one buffer, so Destroy must be
    // called on one of them, once. For a raw dump HeldReadback does that; for a screenshot the
    // deferred operation in PresentImage does.
    void Destroy() const { vmaDestroyBuffer(allocator, static_cast<VkBuffer>(buffer), allocation); }
};

// A read-back owned by a deferred operation: it goes with the operation, also when its scheduler drops the
// operation unrun at shutdown.
class HeldReadback {
public:
    explicit HeldReadback(const ScreenshotReadback& readback) : held{readback} {}
    // Moving from an optional leaves it engaged. The exchange empties the source, without which
    // the destructors of both objects would destroy the same buffer.
    HeldReadback(HeldReadback&& other) noexcept : held{std::exchange(other.held, std::nullopt)} {}
    // Declaring the move operations also removes the copy ones, so a lambda that captures this
    // object can be moved but not copied, and one owner exists at a time.
    HeldReadback& operator=(HeldReadback&&) = delete;
    ~HeldReadback() {
        if (held)
            held->Destroy();
    }
    const ScreenshotReadback& operator*() const { return *held; }

private:
    std::optional<ScreenshotReadback> held;
};

// The texture cache's request for a display buffer: the buffer's own description (tiled buffers are
// Display2DThin), read as a plain 2D colour image.
VideoCore::TextureCache::ImageDesc DisplayRequest(const Libraries::VideoOut::BufferAttributeGroup& group,
                                                 uint64_t address) {
    // This format goes with the request to the cache. FindDisplayImage reads the picture through a
    // second view that it makes with the buffer's own format and an alpha of one.
    VideoCore::ImageViewInfo view_info;
    view_info.format = vk::Format::eR8G8B8A8Unorm;
    return {VideoCore::ImageInfo(group, address), view_info, VideoCore::TextureCache::BindingType::VideoOut};
}

// The display images of the rasterizer's upscaler. The redirection of the next frame's display pass follows the
// byte order of the buffer flipped now.
class UpscalerDisplays final : public DisplayOverrideSource {
public:
    explicit UpscalerDisplays(UpscalerSet& set_) : set{set_} {}
    bool DisplayOverride(uint64_t address, Display& display) override {
        // PrepareFrame sets the flag for the flipped buffer before it asks here, so the set gets
        // the current byte order even when it has no image for the address and the answer is
        // false.
        set.display_bgra.store(g_zeltor_display_bgra.load());
        DisplayRedirect::Display shown;
        if (!set.DisplayOverride(address, shown))
            return false;
        display = {shown.image, shown.width, shown.height, shown.format};
        return true;
    }

private:
    UpscalerSet& set;
};

// Runs the host passes once on small images, in every form a flip can use them: sharpening at equal sizes and
// upscaling, from each display buffer format and from the FSR output, into a frame, the alpha of a copied picture,
// then the scaled copy to the swapchain's format. A CPU device compiles each shader for the formats it meets at its
// first use (minutes of compiling with an empty shader cache, on a loaded machine); done here, before any flip,
// that never holds up the first frames.
void WarmUpHostPasses(const Instance& instance, Scheduler& scheduler, HostPasses::FsrPass& fsr_pass,
                      const HostPasses::PostProcessingPass& pp_pass, vk::Format frame_format,
                      vk::Format swapchain_format) {
    // Inputs are 16 x 16 and the upscaled output 32 x 32, large enough to go through each path and
    // small enough to cost next to nothing in drawing.
    constexpr uint32_t kSize = 16;
    const vk::Device device = instance.GetDevice();
    struct Temporary {
        vk::Image image;
        VmaAllocation allocation = nullptr;
        vk::ImageView view;
    };
    std::vector<Temporary> temporaries;
    // Destroys without waiting. It may run before anything is recorded, as on the early return, or
    // after Finish, when the GPU no longer uses the images.
    const auto destroy_temporaries = [&] {
        for (const Temporary& t : temporaries) {
            device.destroyImageView(t.view);
            vmaDestroyImage(instance.GetAllocator(), static_cast<VkImage>(t.image), t.allocation);
        }
    };
    // Returns null when there is no memory, and adds to the list only images that exist, so the
    // clean-up needs no test for half-made entries.
    const auto make = [&](vk::Format format, vk::ImageUsageFlags usage, uint32_t size) -> const Temporary* {
        Temporary made{};
        if (CreateFrameImage(instance, format, size, size, usage, made.image, made.allocation) != VK_SUCCESS)
            return nullptr;
        made.view = device.createImageView({{}, made.image, vk::ImageViewType::e2D, format, {}, kColorRange}).value;
        temporaries.push_back(made);
        return &temporaries.back();
    };
    // make returns pointers into this vector. Two targets and three inputs make five entries at
    // most, so the reserved eight keep it from moving its elements while frame_image,
    // swapchain_image and input are still in use.
    temporaries.reserve(8);
    const Temporary* frame_image = make(frame_format, kFrameUsage, kSize);
    // A view needs a usage that allows one: the blit target takes colour attachment besides, as swapchain images do.
    const Temporary* swapchain_image = make(
        swapchain_format, vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eColorAttachment, 2 * kSize);
    if (frame_image == nullptr || swapchain_image == nullptr) {
        destroy_temporaries();
        return;
    }
    // A stand-alone Frame with just the fields set that the passes draw into; it is not part of
    // the pool and has no fence.
    Frame target{};
    target.width = kSize;
    target.height = kSize;
    target.image = frame_image->image;
    target.image_view = frame_image->view;
    const auto to_attachment = [&](vk::CommandBuffer cmdbuf) {
        // Starts from an undefined layout each time: the passes draw the target anew, and a render
        // leaves it in GENERAL, so neither the old picture nor the old layout has to be carried
        // over.
        Barrier(cmdbuf, ImageBarrier(target.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal,
                                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                                     vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                     vk::AccessFlagBits2::eColorAttachmentWrite));
    };
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const HostPasses::PostProcessingPass::Settings pp_settings{};
    // The UNORM formats that DisplayFormatOf gives for 4-byte buffers. A format whose image cannot
    // be made is left out, and the others still run.
    for (const vk::Format format :
         {vk::Format::eB8G8R8A8Unorm, vk::Format::eR8G8B8A8Unorm, vk::Format::eA2R10G10B10UnormPack32}) {
        const Temporary* input =
            make(format, vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst, kSize);
        if (input == nullptr)
            continue;
        Barrier(cmdbuf, ImageBarrier(input->image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                                     vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                                     vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite));
        // The passes sample this image, so it needs defined contents and then the shader-read
        // layout; a flat grey does for compiling the shaders.
        cmdbuf.clearColorImage(input->image, vk::ImageLayout::eTransferDstOptimal,
                               vk::ClearColorValue{std::array{0.5f, 0.5f, 0.5f, 1.0f}}, kColorRange);
        Barrier(cmdbuf, ImageBarrier(input->image, vk::ImageLayout::eTransferDstOptimal,
                                     vk::ImageLayout::eShaderReadOnlyOptimal, vk::PipelineStageFlagBits2::eClear,
                                     vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eAllCommands,
                                     vk::AccessFlagBits2::eShaderRead));
        const vk::Extent2D in{kSize, kSize};
        // Sharpening at equal sizes, upscaling alone, and the picture straight into the frame.
        for (const auto& [settings, out] :
             {std::pair{HostPasses::FsrPass::Settings{false, true, 0.5f}, in},
              std::pair{HostPasses::FsrPass::Settings{true, false, 0.5f}, vk::Extent2D{2 * kSize, 2 * kSize}}}) {
            // The warm-up's scheduler is not the one the pass asks about its ticks: its images are held until the
            // wait below.
            const vk::ImageView view =
                fsr_pass.Render(cmdbuf, input->view, in, out, settings, false, HostPasses::FsrPass::kHeldTick);
            to_attachment(cmdbuf);
            pp_pass.Render(cmdbuf, view, target, pp_settings);
        }
        to_attachment(cmdbuf);
        pp_pass.Render(cmdbuf, input->view, target, pp_settings);
    }
    // The copied picture made opaque: the pass loads the frame, so the attachment is read as well as written.
    Barrier(cmdbuf, ImageBarrier(target.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal,
                                 vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                                 vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                 vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite));
    pp_pass.MakeOpaque(cmdbuf, target);
    Barrier(cmdbuf, ImageBarrier(swapchain_image->image, vk::ImageLayout::eUndefined,
                                 vk::ImageLayout::eTransferDstOptimal, vk::PipelineStageFlagBits2::eAllCommands,
                                 vk::AccessFlagBits2::eNone, vk::PipelineStageFlagBits2::eAllTransfer,
                                 vk::AccessFlagBits2::eTransferWrite));
    // The pass made its writes visible to fragment-shader reads, which does not cover a transfer.
    // The blit below needs this second barrier although the layout stays GENERAL.
    Barrier(cmdbuf, ImageBarrier(target.image, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                                 vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                 vk::AccessFlagBits2::eColorAttachmentWrite, vk::PipelineStageFlagBits2::eAllTransfer,
                                 vk::AccessFlagBits2::eTransferRead));
    // 16 to 32 texels a side, so the blit really scales and filters, as it does for a frame that
    // differs from the window in size.
    cmdbuf.blitImage(target.image, vk::ImageLayout::eGeneral, swapchain_image->image,
                     vk::ImageLayout::eTransferDstOptimal,
                     MakeImageBlitStretch(kSize, kSize, 2 * kSize, 2 * kSize), vk::Filter::eLinear);
    // Finish submits the commands and waits for them. The FSR pass may then let go of the images
    // held under kHeldTick, and the temporaries can be destroyed; an earlier release would pull
    // them from under the GPU.
    scheduler.Finish();
    fsr_pass.ReleaseAfterIdle();
    destroy_temporaries();
}

}  // namespace

// Whether the buffer flipped last has pixel format 0x80000000, bytes in the order B, G, R, A.
// PrepareFrame writes it for each flip and UpscalerDisplays passes it on to the upscaler set.
std::atomic<bool> g_zeltor_display_bgra{false};

// The index is padded to three digits so that files sort in order: directory "out/dump", name
// "display", index 7 and 1920 x 1080 give out/dump/display_007_1920x1080.raw.
std::string RawDumpPath(const std::string& directory, const char* name, int32_t index, uint32_t width,
                        uint32_t height) {
    return fmt::format("{}/{}_{:03}_{}x{}.raw", directory, name, index, width, height);
}

// The image must already be in the given layout with its writes visible to transfer reads, for no
// barrier on it is recorded here. PrepareFrame does that with Transit for the display buffer and
// with a memory barrier for the output.
void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::Image image, vk::ImageLayout layout,
             uint32_t width, uint32_t height, uint32_t bytes_per_texel, const char* name, int32_t index) {
    // Widening the first factor makes the whole product 64 bits wide, so a large image cannot wrap
    // it.
    const uint64_t size = uint64_t{width} * height * bytes_per_texel;
    if (size == 0)
        return;
    std::string path = RawDumpPath(RawDumpDirectory(), name, index, width, height);
    // A dump is a diagnostic: without memory for its read-back it is dropped, and the game goes on.
    const std::optional<ScreenshotReadback> readback = ScreenshotReadback::Create(instance.GetAllocator(), size);
    if (!readback) {
        std::printf("Dump: %s not written: no memory for the read-back\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    SetObjectName(instance.GetDevice(), readback->buffer, std::string_view{"Raw dump read-back"});
    // The handles and sizes are captured by value because the lambda may run after this function
    // has returned.
    scheduler.Record([image, layout, width, height, target = readback->buffer](vk::CommandBuffer cmdbuf) {
        RecordReadback(cmdbuf, image, layout, width, height, target);
    });
    // Deferred after the copy was recorded, so it runs once the GPU has passed that work. The file
    // is written from the mapped memory without another copy, and the captured HeldReadback frees
    // the buffer when the operation itself is destroyed.
    scheduler.DeferPriorityOperation([held = HeldReadback{*readback}, path = std::move(path)] {
        const ScreenshotReadback& taken = *held;
        vmaInvalidateAllocation(taken.allocator, taken.allocation, 0, VK_WHOLE_SIZE);
        WriteDumpFile(path, taken.data, taken.size);
    });
}

std::string RawDumpDirectory() {
    // An empty switch counts as unset. The default is relative, so it lies under the directory the
    // process runs in.
    const char* configured = Common::Switch("ZELTOR_DUMP_DIR");
    return configured != nullptr && *configured != '\0' ? configured : "out/dump";
}

// The sRGB buffers are viewed as UNORM on purpose, and decoded in the post-processing shader (`srgb`): FSR 1's
// EASU and RCAS then filter the encoded values, the perceptual input they are tuned for rather than linear light,
// and a buffer of the frame's size and format can reach the frame (whose UNORM texels hold encoded colour too) by a
// plain copy.
std::optional<DisplayFormat> DisplayFormatOf(uint32_t pixel_format) {
    // The three fields are the view format, the bytes per pixel, which give the size of a raw
    // dump, and the sRGB flag, which PrepareFrame passes to the shader as srgb_input.
    switch (pixel_format) {
    case 0x80000000u:  // A8R8G8B8Srgb: bytes B, G, R, A
        return DisplayFormat{vk::Format::eB8G8R8A8Unorm, 4, true};
    case 0x80002200u:  // A8B8G8R8Srgb
        return DisplayFormat{vk::Format::eR8G8B8A8Unorm, 4, true};
    case 0x88000000u:  // A2R10G10B10Srgb
        return DisplayFormat{vk::Format::eA2R10G10B10UnormPack32, 4, true};
    case 0x88060000u:  // A2R10G10B10
    case 0x88740000u:  // A2R10G10B10Bt2020Pq
        return DisplayFormat{vk::Format::eA2R10G10B10UnormPack32, 4, false};
    case 0xC1060000u:  // A16R16G16B16Float: a format the library defines, shown rather than refused
        return DisplayFormat{vk::Format::eR16G16B16A16Sfloat, 8, false};
    default:
        // A value the game made up: the flip shows black (FindDisplayImage) rather than ending the process.
        return std::nullopt;
    }
}

// Finds the largest size of the given aspect inside w x h. An aspect of 16:9 in a 2560 x 1080
// window is narrower than the window, so the height stays and the width becomes 1920; in 1000 x
// 1000 it is wider, so the height becomes 562, cut from 562.5. A window without area returns
// before the outputs are touched, so they keep their last values.
void FitExpectedSize(float aspect, int32_t w, int32_t h, int32_t& expected_width, int32_t& expected_height) {
    if (w <= 0 || h <= 0)
        return;
    expected_width = w;
    expected_height = h;
    if (aspect < static_cast<float>(w) / static_cast<float>(h))
        expected_width = static_cast<int32_t>(aspect * static_cast<float>(h));
    else
        expected_height = static_cast<int32_t>(static_cast<float>(w) / aspect);
}

// Fits a source into a target without distortion and centres it. 1920 x 1080 in 1000 x 1000 takes
// the first branch: width 1000, height 562, x 0 and y (1000 - 562) / 2 = 219. Any size of zero or
// less gives an empty rectangle, which PresentImage tests before it blits.
FitRect FitRegion(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    FitRect rect{};
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return rect;
    const float source_aspect = static_cast<float>(sw) / static_cast<float>(sh);
    const float target_aspect = static_cast<float>(dw) / static_cast<float>(dh);
    if (source_aspect > target_aspect) {
        rect.width = dw;
        rect.height = static_cast<int32_t>(static_cast<float>(dw) / source_aspect);
    } else {
        rect.width = static_cast<int32_t>(static_cast<float>(dh) * source_aspect);
        rect.height = dh;
    }
    // An odd remainder is rounded down, so the spare column or row ends up right or below: 5 spare
    // rows leave 2 above the picture and 3 below it.
    rect.x = static_cast<int32_t>(static_cast<uint32_t>(dw - rect.width) >> 1);
    rect.y = static_cast<int32_t>(static_cast<uint32_t>(dh - rect.height) >> 1);
    return rect;
}

vk::ImageSubresourceLayers MakeImageSubresourceLayers() {
    return {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
}

// The source starts at 0,0 because srcOffsets[0] keeps its zero default. The second offsets are
// end corners, not sizes, hence x + dw and y + dh, and the depth runs from 0 to 1 as a 2D image
// requires.
vk::ImageBlit MakeImageBlit(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t x, int32_t y) {
    vk::ImageBlit blit{};
    blit.srcSubresource = MakeImageSubresourceLayers();
    blit.srcOffsets[1] = vk::Offset3D{sw, sh, 1};
    blit.dstSubresource = MakeImageSubresourceLayers();
    blit.dstOffsets[0] = vk::Offset3D{x, y, 0};
    blit.dstOffsets[1] = vk::Offset3D{x + dw, y + dh, 1};
    return blit;
}

vk::ImageBlit MakeImageBlitStretch(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    return MakeImageBlit(sw, sh, dw, dh, 0, 0);
}

// PresentImage reads the fitted size back from the two destination corners, so the rectangle has
// to be carried in full by the offsets.
vk::ImageBlit MakeImageBlitFit(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    const FitRect fit = FitRegion(sw, sh, dw, dh);
    return MakeImageBlit(sw, sh, fit.width, fit.height, fit.x, fit.y);
}

// Swapchain images have optimal tiling, so the optimal-tiling features are the ones that count,
// not those for linear images or buffers.
bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format) {
    return static_cast<bool>(physical_device.getFormatProperties(format).optimalTilingFeatures &
                             vk::FormatFeatureFlagBits::eBlitDst);
}

// Moves the average a tenth of the way to the new interval: 16 ms and an interval of 26 ms give 17
// ms. Intervals up to 1 ms or from 100 ms on leave it unchanged, so a pause or a loading stop does
// not stretch the pacing of the frames after it.
float SmoothFrameTime(float average_ms, float interval_ms) {
    if (interval_ms <= 1.0f || interval_ms >= 100.0f)
        return average_ms;
    return average_ms + (interval_ms - average_ms) * 0.1f;
}

// Builds the parts in the order of their needs: the instance first, then the schedulers, the
// swapchain and the runtime on it, then the rasterizer that uses them. The destructor takes them
// down the other way round.
Presenter::Presenter(const Frontend::RenderWindow& window_, AmdGpu::Liverpool* liverpool_)
    : window(window_), liverpool(liverpool_) {
    instance = std::make_unique<Instance>(window, GpuId(), EnvOn("ZELTOR_VK_VALIDATION"), false);
    draw_scheduler = std::make_unique<Scheduler>(*instance, true);
    present_scheduler = std::make_unique<Scheduler>(*instance, false);
    swapchain = std::make_unique<Swapchain>(*instance, window);
    runtime = std::make_unique<Runtime>(*instance, *draw_scheduler);
    // The rasterizer registers itself with the command processor and undoes that and the memory manager's hooks
    // first when it goes. Guest mappings (those made so far, then every change) reach it and through it the
    // caches; the faults of the pages the caches watch are handled only inside those mappings.
    rasterizer = std::make_unique<Rasterizer>(*instance, *draw_scheduler, *runtime, liverpool);
    Core::MemoryManager::Instance().SetRasterizer(rasterizer.get());
    // The frame statistics summary counts the schedulers' recorder synchronisations and prints the rasterizer's
    // compiler statistics and the wait profile after its line.
    SetGpuWindowSource(
        {this, [] { return Scheduler::direct_recordings.exchange(0, std::memory_order_relaxed); },
         [](void* user) {
             if (PipelineCache* cache = static_cast<Presenter*>(user)->rasterizer->GetPipelineCache())
                 cache->ReportCompilerStats();
             WaitDiagnostics::Get().Report();
         }});
    // Fixed before the post-processing pipelines are created, because they, the warm-up and each
    // frame image must agree on this format.
    frame_format = FrameFormatFor(swapchain->GetSurfaceFormat().format);
    ZeltorOverlay::Init(*instance, swapchain->GetSurfaceFormat().format, swapchain->GetImageCount());
    ZeltorOverlay::SetPerfSource(ZeltorOverlay::SamplerSource());
    // The pass asks through this callback whether the GPU has passed a tick of the draw scheduler
    // before it reuses what that tick used. The callback holds a plain pointer, so the pass has to
    // be destroyed before the scheduler, as the destructor does.
    fsr_pass.Create(instance->GetDevice(), instance->GetAllocator(), swapchain->GetImageCount(),
                    [scheduler = draw_scheduler.get()](uint64_t tick) { return scheduler->IsFree(tick); },
                    HostPasses::FsrPrecisionFor(instance->GetProperties().deviceType,
                                                instance->GetVk12Features().shaderFloat16,
                                                instance->GetFeatures().shaderInt16));
    pp_pass.Create(instance->GetDevice(), frame_format);
    frame_generator = std::make_unique<FrameGenerator>(*instance, *draw_scheduler);
    // Without a GPU part or an upscaler set, display_source keeps the value it had, and
    // PrepareFrame asks that one.
    if (Rasterizer::Gpu* gpu = rasterizer->GetGpu(); gpu != nullptr && gpu->upscaler_set != nullptr) {
        gpu->upscaler_set->SetFrameGenerator(frame_generator.get());
        display_source = std::make_unique<UpscalerDisplays>(*gpu->upscaler_set);
    }

    // One frame per swapchain image. free_frames, last_frame and recorded lambdas refer to
    // elements of this vector, so it must not change size after this point.
    frame_pool.resize(swapchain->GetImageCount());
    free_frames.reserve(frame_pool.size());
    for (uint32_t i = 0; i < frame_pool.size(); ++i) {
        Frame& frame = frame_pool[i];
        frame.id = i;
        // Created signalled, because a frame that was never presented still passes through
        // WaitPresentDone on its first use and would otherwise run into the time limit there.
        const auto fence = instance->GetDevice().createFence({vk::FenceCreateFlagBits::eSignaled});
        ASSERT_MSG(fence.result == vk::Result::eSuccess, "Failed to create present done fence: {}",
                   vk::to_string(fence.result));
        frame.present_done = fence.value;
        free_frames.push_back(&frame);
    }
    // Records on the present scheduler without present_mutex, so it has to finish before the
    // pipeline warm-up starts: the callback of that one presents loading frames on the same
    // scheduler.
    WarmUpHostPasses(*instance, *present_scheduler, fsr_pass, pp_pass, frame_format,
                     swapchain->GetSurfaceFormat().format);
    if (PipelineCache* cache = rasterizer->GetPipelineCache())
        StartPipelineWarmUp(*cache);
}

// First cuts the ties that let others call in, then waits for the GPU, then destroys what the GPU
// used. The passes, images and fences need the device, and the caches behind the rasterizer need
// the runtime and the draw scheduler, so these go later.
Presenter::~Presenter() {
    ClearGpuWindowSource(this);
    // Clears the registration only while it still names this presenter's rasterizer; one that
    // another presenter has set meanwhile stays.
    if (Core::MemoryManager::Instance().GetRasterizer() == rasterizer.get())
        Core::MemoryManager::Instance().SetRasterizer(nullptr);
    // Frames can be in use by work of any of the three schedulers, so each is drained before a
    // frame image is destroyed. The repeat scheduler exists only if PrepareLastFrame was once
    // used.
    draw_scheduler->Finish();
    present_scheduler->Finish();
    if (repeat_scheduler)
        repeat_scheduler->Finish();
    const vk::Device device = instance->GetDevice();
    (void)device.waitIdle();
    // The overlay and its statistics sampler use the device and the instance that go with this presenter.
    ZeltorOverlay::Shutdown();
    FgTimer::Release();
    for (Frame& frame : frame_pool) {
        DestroyFrameImage(frame);
        device.destroyFence(frame.present_done);
    }
    // With the device idle, the ticks of the retired images need no check any more.
    CollectRetiredHudless(true);
    DestroyFrameImage(hudless_frame);
    pp_pass.Destroy(device);
    fsr_pass.Destroy();
    // The upscaler's display images and its captures go with the rasterizer.
    display_source = std::make_unique<DisplayOverrideSource>();
    // The generator is destroyed with this presenter, so the upscaler set must not keep its
    // pointer while the rasterizer shuts down.
    if (Rasterizer::Gpu* gpu = rasterizer->GetGpu(); gpu != nullptr && gpu->upscaler_set != nullptr)
        gpu->upscaler_set->SetFrameGenerator(nullptr);
    // Resets are written out to fix the order: users go before what they refer to, and the draw
    // scheduler, which the runtime, the rasterizer and the FSR callback refer to, goes last.
    rasterizer.reset();
    runtime.reset();
    swapchain.reset();
    repeat_scheduler.reset();
    present_scheduler.reset();
    draw_scheduler.reset();
}

// Does not wait: the caller makes sure that the GPU is done with the images. The generated images
// go too, since they have the frame's size. Clearing the handles makes a second call harmless, and
// the fence is left alone because it outlives changes of size.
void Presenter::DestroyFrameImage(Frame& frame) {
    DestroyGenerated(frame);
    if (!frame.image)
        return;
    instance->GetDevice().destroyImageView(frame.image_view);
    vmaDestroyImage(instance->GetAllocator(), static_cast<VkImage>(frame.image), frame.allocation);
    frame.image = nullptr;
    frame.image_view = nullptr;
    frame.allocation = nullptr;
}

// Serves pool frames and the picture without UI. For the latter RetireHudless has emptied the
// frame before the call, so the destruction at the start finds nothing and an image still in
// flight survives.
void Presenter::RecreateFrame(Frame* frame, uint32_t width, uint32_t height) {
    // The frame's fence is signalled (GetRenderFrame waited for it), so no present reads the old image any more.
    DestroyFrameImage(*frame);
    frame->width = width;
    frame->height = height;
    // Remembered so that GetRenderFrame notices a switch of the HDR mode and remakes the frame
    // although its size is the same.
    frame->is_hdr = swapchain->GetHDR();
    const VkResult result =
        CreateFrameImage(*instance, frame_format, width, height, kFrameUsage, frame->image, frame->allocation);
    if (result != VK_SUCCESS) {
        LOG_CRITICAL("Render.Vulkan", "Failed allocating texture with error {}",
                     vk::to_string(static_cast<vk::Result>(result)));
        UNREACHABLE();
    }
    const auto view = instance->GetDevice().createImageView(
        {{}, frame->image, vk::ImageViewType::e2D, frame_format, {}, kColorRange});
    ASSERT_MSG(view.result == vk::Result::eSuccess, "Failed to create frame image view: {}",
               vk::to_string(view.result));
    frame->image_view = view.value;
    SetObjectName(instance->GetDevice(), frame->image, "Frame image #{}", frame->id);
}

// Takes the frame that has been free longest and makes it fit the current size. Null means that no
// frame came free or that its last present did not end within the limit; the flip is then skipped
// and the pool is as it was. On success the caller owns the frame until ReturnFrame.
Frame* Presenter::GetRenderFrame() {
    Frame* frame = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    {
        std::unique_lock lock{free_mutex};
        // Once a wait has run out, the following flips do not wait again until presenting returns a frame.
        const auto limit = pool_stalled ? std::chrono::milliseconds{0} : StallLimit();
        // The hook runs with free_mutex held, so it must not call a method that takes that mutex.
        if (present_hook && free_frames.empty())
            present_hook(PresentStage::PoolEmpty);
        // With a limit of 0 this just tests the list, so a stalled display costs the game one full
        // wait and not one per flip.
        if (!free_cv.wait_for(lock, limit, [this] { return !free_frames.empty(); })) {
            pool_stalled = true;
            lock.unlock();
            NoteSlow(SlowCall::FramePool);
            return nullptr;
        }
        frame = free_frames.front();
        // Frames leave at the front and return at the back, so the one taken had the most time to
        // finish its present.
        free_frames.erase(free_frames.begin());
        LOG_DEBUG("Render.Vulkan", "Got render frame, remaining {}", free_frames.size());
        // Read under the lock, because PresentImage updates the expected size after each acquired
        // image. The fence wait further down is outside the lock, so that presenting can go on
        // returning frames meanwhile.
        width = expected_width;
        height = expected_height;
    }
    if (!WaitPresentDone(*frame)) {
        // Still being presented: it stays first in line for the next flip.
        std::lock_guard lock{free_mutex};
        free_frames.insert(free_frames.begin(), frame);
        NoteSlow(SlowCall::PresentDone);
        return nullptr;
    }
    // A resized window, a changed aspect, a switched HDR mode or a frame that never had an image
    // leads to a new image; otherwise the old one is drawn over.
    if (frame->width != static_cast<uint32_t>(width) || frame->height != static_cast<uint32_t>(height) ||
        frame->is_hdr != swapchain->GetHDR() || !frame->image)
        RecreateFrame(frame, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    frame->num_generated = 0;
    return frame;
}

// True when the frame's last present is through. The fence is unsignalled between the reset in
// PresentImage and the end of that submission. A timeout gives false and leaves the choice to the
// caller, while a lost device stops the program, as no later wait could succeed.
bool Presenter::WaitPresentDone(const Frame& frame) const {
    const vk::Result waited = instance->GetDevice().waitForFences(frame.present_done, true, StallLimitNs());
    ASSERT_MSG(waited != vk::Result::eErrorDeviceLost, "Device lost during waiting for a frame");
    return waited == vk::Result::eSuccess;
}

void Presenter::NoteSlow(SlowCall call) const {
    const auto bit = static_cast<uint32_t>(call);
    // Each cause has its own bit, and fetch_or sets it and tells in one step whether it was set
    // before. Two threads that meet the same cause therefore write one line between them, and
    // later cases stay silent.
    if ((slow_logged.fetch_or(bit) & bit) != 0)
        return;
    if (call == SlowCall::GpuBehind) {
        LOG_WARNING("Render.Vulkan", "Presentation is slow: the GPU had not finished the frame before a flip's; "
                                     "such flips go on with the last frame on screen");
        return;
    }
    const char* what = call == SlowCall::FramePool     ? "no pool frame came free"
                       : call == SlowCall::PresentDone ? "a pool frame's last present did not finish"
                                                       : "the swapchain gave no image";
    LOG_WARNING("Render.Vulkan", "Presentation is slow: {} within {} ms; flips go on with the last frame on screen",
                what, StallLimit().count());
}

// Clears the frame and leaves it in GENERAL with the clear visible to transfer reads, the layout
// PresentImage copies from. Alpha is 1 for a buffer that cannot be shown and 0 where no buffer was
// flipped.
void Presenter::RecordBlank(vk::CommandBuffer cmdbuf, Frame& frame, float alpha) {
    Barrier(cmdbuf, ImageBarrier(frame.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                                 vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                                 vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite));
    const vk::ClearColorValue black{std::array{0.0f, 0.0f, 0.0f, alpha}};
    cmdbuf.clearColorImage(frame.image, vk::ImageLayout::eTransferDstOptimal, black, kColorRange);
    Barrier(cmdbuf, ImageBarrier(frame.image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
                                 vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite,
                                 vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferRead));
}

// Runs one flip up to the point where it can be presented: optional GPU wait, choice of source,
// pool frame, conversion, generated frames, dumps, flush. Null means the flip is skipped and the
// last picture stays. The commands are recorded on the draw scheduler, so they follow the game's
// own drawing in that order.
Frame* Presenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t address,
                               std::optional<std::chrono::nanoseconds> gpu_wait_limit) {
    const auto& attrib = group.attrib;
    g_zeltor_display_bgra = attrib.pixel_format == 0x80000000u;
    auto& values = ZeltorSettings::Get();
    // With a limit the GPU wait comes before the dump trigger and a pool frame are taken, so a
    // flip given up here leaves both for the next one.
    if (gpu_wait_limit) {
        const auto wait = NextReadyTickWait(pending_ticks, values.frames_queued.load());
        // A negative limit becomes 0; cast to unsigned as it is, it would turn into an almost
        // endless wait.
        const auto limit_ns = static_cast<uint64_t>(std::max<int64_t>(gpu_wait_limit->count(), 0));
        if (wait && !draw_scheduler->GetMasterSemaphore()->WaitFor(*wait, limit_ns)) {
            NoteSlow(SlowCall::GpuBehind);
            return nullptr;
        }
    }
    const bool dump = TakeDumpTrigger();
    const auto format = DisplayFormatOf(attrib.pixel_format);
    // The upscaler's display image for the address, when it made one, else the display buffer's own image.
    DisplayOverrideSource::Display display{};
    // The format is tested first: without a known one the upscaler is not asked, and the view made
    // from its image below can rely on the format being there. An image without a size counts as
    // none.
    const bool from_upscaler = format && display_source->DisplayOverride(address, display) && display.image &&
                               display.width > 0 && display.height > 0;
    present_dump_wait.OnFlip(from_upscaler);
    burst_dump_wait.OnFlip(DumpBurst::AnyFrameAsked());
    const vk::Extent2D in_extent =
        from_upscaler ? vk::Extent2D{display.width, display.height}
                      : vk::Extent2D{attrib.width > 0 ? static_cast<uint32_t>(attrib.width) : 0u,
                                     attrib.height > 0 ? static_cast<uint32_t>(attrib.height) : 0u};
    // An empty buffer keeps the old aspect, which also avoids a division by zero. PresentImage
    // turns the aspect into the expected frame size, so a new shape reaches the frame size after
    // the next present, not in the GetRenderFrame call just below.
    if (in_extent.width > 0 && in_extent.height > 0) {
        std::lock_guard lock{free_mutex};
        aspect = static_cast<float>(in_extent.width) / static_cast<float>(in_extent.height);
    }
    Frame* frame = GetRenderFrame();
    if (frame == nullptr)
        return nullptr;
    frame->address = address;
    frame->is_blank = false;

    Source shown{};
    if (from_upscaler) {
        // The view lives until the GPU has finished this flip's work.
        const vk::Device device = instance->GetDevice();
        // The alpha swizzle reads as one, so whatever alpha the upscaler wrote does not reach the
        // passes.
        const vk::ComponentMapping opaque{vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eIdentity,
                                          vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eOne};
        const auto view =
            device.createImageView({{}, display.image, vk::ImageViewType::e2D, format->format, opaque, kColorRange});
        ASSERT_MSG(view.result == vk::Result::eSuccess, "Failed to create display image view: {}",
                   vk::to_string(view.result));
        draw_scheduler->DeferOperation([device, handle = view.value] { device.destroyImageView(handle); });
        // A null image marks a picture from outside the texture cache: the Transit calls and the
        // plain copy below are skipped, and the recording moves the layout with barriers of its
        // own.
        shown = {nullptr, view.value, format->format};
    } else {
        shown = FindDisplayImage(group, address);
    }
    // A copy is clamped and completed for this flip, so pp_settings keeps the values as they were
    // set.
    HostPasses::PostProcessingPass::Settings settings = pp_settings;
    settings.gamma = HostPasses::PostProcessingPass::ClampGamma(settings.gamma);
    settings.srgb_input = format && format->srgb ? 1 : 0;
    fsr_settings.enable = values.fsr1.load();
    fsr_settings.use_rcas = values.rcas.load();
    fsr_settings.rcas_attenuation = HostPasses::FsrPass::RcasAttenuation(values.rcas_strength.load());
    const vk::Extent2D out_extent{frame->width, frame->height};
    // Decided once here from the sizes and switches, then used for the plain-copy test, the
    // reported state and the recording, so the three cannot disagree.
    const bool fsr_runs = HostPasses::FsrPass::Runs(fsr_settings, in_extent, out_extent);
    values.source_width.exchange(in_extent.width);
    values.source_height.exchange(in_extent.height);
    values.output_width.exchange(frame->width);
    values.output_height.exchange(frame->height);
    // Sharpening counts as applied when it is switched on and the FSR pass runs for these sizes,
    // so the switch alone does not report it.
    values.sharpening_applied.exchange(fsr_settings.use_rcas && fsr_runs);
    // sRGB input at gamma 1 in SDR decodes and encodes back to itself: a buffer of the frame's size and format is
    // copied as it is and then made opaque, which on a CPU device saves the sampling, decoding pass.
    const bool identity = shown.image != nullptr && !fsr_runs && settings.hdr == 0 && settings.srgb_input == 1 &&
                          settings.gamma == 1.0f && shown.format == frame_format && in_extent == out_extent;

    // Recorded lambdas keep this reference beyond the return of this method. That holds because
    // the frame is an element of the pool, which never moves, and is not handed out again before
    // it is returned.
    Frame& target = *frame;
    // Copies, clears and layout changes are not allowed inside dynamic rendering, so a pass the
    // game's drawing left open is closed first.
    draw_scheduler->EndRendering();
    if (shown.image != nullptr) {
        auto& cache = VideoCore::GpuCaches::Of(*rasterizer).texture_cache;
        std::scoped_lock lock{cache.GetMutex()};
        // Both the dump and the plain copy read the buffer as a transfer source. With a dump and
        // no plain copy the image goes through both layouts in turn, first for the dump, then for
        // sampling; with a plain copy it stays a transfer source for the copy recorded below.
        if (dump || identity) {
            runtime->Transit(shown.image, vk::ImageLayout::eTransferSrcOptimal, vk::PipelineStageFlagBits2::eCopy,
                             vk::AccessFlagBits2::eTransferRead);
            runtime->FlushBarriers();
        }
        // Taken before any pass, so "display" holds the game's bytes and "output", further down,
        // the finished frame under the same index. An image found in the cache implies a known
        // format, so the format can be read without a test.
        if (dump) {
            DumpRaw(*instance, *draw_scheduler, shown.image->backing->image, vk::ImageLayout::eTransferSrcOptimal,
                    in_extent.width, in_extent.height, format->bytes_per_pixel, "display", frame_dump_index);
        }
        if (!identity) {
            runtime->Transit(shown.image, vk::ImageLayout::eShaderReadOnlyOptimal,
                             vk::PipelineStageFlagBits2::eFragmentShader | vk::PipelineStageFlagBits2::eComputeShader,
                             vk::AccessFlagBits2::eShaderRead);
            runtime->FlushBarriers();
        }
    }
    if (shown.view && identity) {
        // The raw handle is taken now, since the lambda may run when the cache's image object can
        // no longer be read safely from there.
        const vk::Image source = shown.image->backing->image;
        draw_scheduler->Record([this, &target, source](vk::CommandBuffer cmdbuf) {
            Barrier(cmdbuf,
                    ImageBarrier(target.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                                 vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                                 vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite));
            const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
            const vk::ImageCopy copy{layers, {0, 0, 0}, layers, {0, 0, 0}, {target.width, target.height, 1}};
            cmdbuf.copyImage(source, vk::ImageLayout::eTransferSrcOptimal, target.image,
                             vk::ImageLayout::eTransferDstOptimal, copy);
            // The copy brought the game's alpha along; the flipped picture is shown opaque.
            Barrier(cmdbuf, ImageBarrier(target.image, vk::ImageLayout::eTransferDstOptimal,
                                         vk::ImageLayout::eColorAttachmentOptimal, vk::PipelineStageFlagBits2::eCopy,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                         vk::AccessFlagBits2::eColorAttachmentRead |
                                             vk::AccessFlagBits2::eColorAttachmentWrite));
            pp_pass.MakeOpaque(cmdbuf, target);
        });
    } else if (shown.view) {
        // Settings and the tick are captured by value. The members may already belong to the next
        // flip when the lambda runs, and CurrentTick called from inside it could name a later
        // submission than the one that uses the FSR images.
        draw_scheduler->Record([this, &target, input = shown.view, settings, fsr_runs, in_extent, fsr = fsr_settings,
                                upscaled = from_upscaler ? display.image : vk::Image{},
                                tick = draw_scheduler->CurrentTick()](vk::CommandBuffer cmdbuf) {
            // Needed for the upscaler's image alone; a display buffer from the cache was brought
            // to the shader-read layout by Transit above.
            if (upscaled) {
                Barrier(cmdbuf, ImageBarrier(upscaled, vk::ImageLayout::eGeneral,
                                             vk::ImageLayout::eShaderReadOnlyOptimal,
                                             vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                             vk::AccessFlagBits2::eColorAttachmentWrite,
                                             vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eShaderRead));
            }
            vk::ImageView view = input;
            if (fsr_runs) {
                // From here on the FSR output takes the place of the input, and the
                // post-processing pass samples it. Without FSR the pass samples the source
                // directly and scales it to the frame.
                view = fsr_pass.Render(cmdbuf, input, in_extent, {target.width, target.height}, fsr, target.is_hdr,
                                       tick);
            }
            Barrier(cmdbuf, ImageBarrier(target.image, vk::ImageLayout::eUndefined,
                                         vk::ImageLayout::eColorAttachmentOptimal,
                                         vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                                         vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                         vk::AccessFlagBits2::eColorAttachmentWrite));
            pp_pass.Render(cmdbuf, view, target, settings);
            if (upscaled) {
                // The upscaler keeps its display image in the general layout: a flip of the same picture again (no
                // pass drew it anew) and its dumps find it there.
                Barrier(cmdbuf, ImageBarrier(upscaled, vk::ImageLayout::eShaderReadOnlyOptimal,
                                             vk::ImageLayout::eGeneral,
                                             vk::PipelineStageFlagBits2::eFragmentShader |
                                                 vk::PipelineStageFlagBits2::eComputeShader,
                                             vk::AccessFlagBits2::eShaderRead,
                                             vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite));
            }
        });
    } else {
        // A display buffer that cannot be shown: opaque black.
        draw_scheduler->Record([this, &target](vk::CommandBuffer cmdbuf) { RecordBlank(cmdbuf, target, 1.0f); });
    }
    frame->num_generated = 0;
    // Follows the conversion because the generator reads the finished frame. An address of 0 tells
    // it that the picture did not come from the upscaler.
    GenerateFrames(*frame, from_upscaler ? address : 0, format ? format->format : vk::Format::eR8G8B8A8Unorm,
                   in_extent, settings);
    if (dump) {
        // The frame's last writer may be a draw, a copy, a clear or the generator, so a general
        // memory barrier covers them together before the dump reads the image.
        draw_scheduler->Record([image = frame->image](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 written{vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eMemoryWrite,
                                             vk::PipelineStageFlagBits2::eAllTransfer,
                                             vk::AccessFlagBits2::eTransferRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &written, 0, nullptr, 0, nullptr});
        });
        DumpRaw(*instance, *draw_scheduler, frame->image, vk::ImageLayout::eGeneral, frame->width, frame->height, 4,
                "output", frame_dump_index);
        ++frame_dump_index;
    }
    frame->ready_scheduler = draw_scheduler.get();
    // The tick has to be read before Flush, while it still names the submission that holds this
    // flip's commands; afterwards the scheduler is on its next one. PresentImage waits for exactly
    // this value.
    frame->ready_tick = draw_scheduler->CurrentTick();
    draw_scheduler->Flush();
    // Keeps at most `frames_queued` prepared frames waiting for the GPU.
    if (const auto wait = QueueReadyTick(pending_ticks, frame->ready_tick, values.frames_queued.load()))
        draw_scheduler->Wait(*wait);
    runtime->TickFrame();
    return frame;
}

// Adds generated images to a frame whose conversion is already recorded. It prepares images and
// timer marks now and leaves the generator's work to a recorded lambda. On an early return
// num_generated stays 0, so the frame is presented alone.
void Presenter::GenerateFrames(Frame& frame, uint64_t upscaler_address, vk::Format view_format, vk::Extent2D picture,
                               const HostPasses::PostProcessingPass::Settings& settings) {
    // Called before the early returns, so that retired images are freed even after generation was
    // switched off.
    CollectRetiredHudless(false);
    const bool wanted = frame_generator->Wanted();
    const float frame_time = GetFrameTimeMs();
    // 6 ms is about 166 frames per second. The value is the smoothed frame time, so one quick flip
    // does not pause generation, and the message is printed once.
    if (wanted && frame_time < 6.0f && !reported_fast) {
        reported_fast = true;
        std::printf("Frame generation: paused while the game runs above 165 FPS\n");
        std::fflush(stdout);
    }
    // Never on HDR frames, and paused while flips come faster than every 6 ms.
    if (!wanted || frame_time < 6.0f || frame.is_hdr)
        return;
    frame_generator->Select(upscaler_address);
    FgTimer* timer = FgTimer::Get(*instance);
    const uint32_t started = timer ? timer->MarkTimestamp(0) : 0;
    EnsureGenerated(frame, frame_generator->GeneratedCount());
    vk::Extent2D hudless_extent{};
    const vk::ImageView hudless_view = frame_generator->Hudless(view_format, hudless_extent);
    // The picture without UI is usable only at the size of the shown picture, because the FSR pass
    // gets that size as its input extent. Otherwise generation goes on without it, with null
    // handles.
    const bool with_hudless = hudless_view && hudless_extent == picture;
    const uint64_t tick = draw_scheduler->CurrentTick();
    if (with_hudless) {
        // On a change of size or HDR mode the old image is retired rather than destroyed, since
        // earlier flips may still be using it; the remade one then starts from an empty frame.
        if (!hudless_frame.image || hudless_frame.width != frame.width || hudless_frame.height != frame.height ||
            hudless_frame.is_hdr != frame.is_hdr) {
            RetireHudless();
            // A pool of 3 frames has ids 0 to 2, so this one is 3.
            hudless_frame.id = static_cast<uint32_t>(frame_pool.size());  // after the pool's, in debug names
            RecreateFrame(&hudless_frame, frame.width, frame.height);
        }
        // The latest flip that uses the image. RetireHudless stores this tick with it, and the
        // image may go once the GPU has passed it.
        hudless_tick = tick;
    }
    // The marks are set here, on the thread that prepares frames, and not in the lambda, because
    // EndFrame below moves the timer to its next slot perhaps before the lambda runs. They are set
    // without a picture without UI too, so the slot is always complete.
    const uint32_t hudless_done = timer ? timer->MarkTimestamp(1) : 0;
    const uint32_t generated_done = timer ? timer->MarkTimestamp(2) : 0;
    // hudless_frame is copied because a later flip may remake it before this runs. The pool frame
    // is captured by reference instead, since the lambda writes its num_generated.
    draw_scheduler->Record([this, &frame, timer, started, hudless_done, generated_done, tick, picture,
                            hudless = with_hudless ? hudless_view : vk::ImageView{}, hudless_target = hudless_frame,
                            settings, fsr = fsr_settings](vk::CommandBuffer cmdbuf) {
        if (timer)
            timer->WriteQuery(cmdbuf, started);
        vk::Image hudless_image;
        vk::ImageView hudless_result;
        if (hudless) {
            Barrier(cmdbuf, ImageBarrier(hudless_target.image, vk::ImageLayout::eUndefined,
                                         vk::ImageLayout::eColorAttachmentOptimal,
                                         vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                                         vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                         vk::AccessFlagBits2::eColorAttachmentWrite));
            const vk::ImageView view = fsr_pass.Render(cmdbuf, hudless, picture, {frame.width, frame.height}, fsr,
                                                       frame.is_hdr, tick);
            pp_pass.Render(cmdbuf, view, hudless_target, settings);
            hudless_image = hudless_target.image;
            hudless_result = hudless_target.image_view;
        }
        if (timer)
            timer->WriteQuery(cmdbuf, hudless_done);
        // A null first image means that EnsureGenerated ran out of memory and dropped the set; the
        // frame then keeps a count of 0.
        if (frame.generated[0].image) {
            // Generated frames are made anew each flip: their old contents go.
            for (const FrameGenerator::Output& output : frame.generated) {
                if (output.image) {
                    Barrier(cmdbuf, ImageBarrier(output.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                                                 vk::PipelineStageFlagBits2::eAllCommands,
                                                 vk::AccessFlagBits2::eNone,
                                                 vk::PipelineStageFlagBits2::eAllCommands,
                                                 vk::AccessFlagBits2::eMemoryWrite));
                }
            }
            // The count of images the generator really made, kept within the array so that Present
            // cannot index past its end.
            frame.num_generated =
                std::min(frame_generator->Generate(cmdbuf, frame.image, frame.image_view, kFrameUsage, hudless_image,
                                                   hudless_result, frame.width, frame.height, frame.generated),
                         FrameGenerator::kMaxOutputs);
        }
        if (timer)
            timer->WriteQuery(cmdbuf, generated_done);
    });
    // After the marks and the recording, since it switches to another slot. The early returns
    // above skip it, so flips without generation do not use up slots.
    if (timer)
        timer->EndFrame();
}

// Makes the images that are missing and keeps the others, so a steady count allocates nothing
// after a frame's first use. A smaller count frees nothing. The sizes are right without a test,
// because RecreateFrame drops these images together with the frame's own.
void Presenter::EnsureGenerated(Frame& frame, uint32_t count) {
    const vk::Device device = instance->GetDevice();
    for (uint32_t i = 0; i < std::min(count, FrameGenerator::kMaxOutputs); ++i) {
        if (frame.generated[i].image)
            continue;
        const vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eTransferSrc |
                                          vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eSampled |
                                          vk::ImageUsageFlagBits::eStorage;
        if (CreateFrameImage(*instance, frame_format, frame.width, frame.height, usage, frame.generated[i].image,
                             frame.generated_allocations[i]) != VK_SUCCESS) {
            // The frame is presented without generated frames; the next flip tries again.
            LOG_ERROR("Render.Vulkan", "Frame generation: no memory for the generated frames");
            // Drops the images made in earlier flips as well, so the set is never partly there and
            // the test of generated[0] in the recording is enough.
            DestroyGenerated(frame);
            return;
        }
        SetObjectName(device, frame.generated[i].image, "Generated frame #{}.{}", frame.id, i);
        const auto view = device.createImageView(
            {{}, frame.generated[i].image, vk::ImageViewType::e2D, frame_format, {}, kColorRange});
        ASSERT_MSG(view.result == vk::Result::eSuccess, "Failed to create generated frame view: {}",
                   vk::to_string(view.result));
        frame.generated[i].view = view.value;
    }
}

// Views and images are tested one by one, so a set that was only partly made is cleaned up too,
// and a frame without any passes through unchanged.
void Presenter::DestroyGenerated(Frame& frame) {
    for (uint32_t i = 0; i < FrameGenerator::kMaxOutputs; ++i) {
        if (frame.generated[i].view)
            instance->GetDevice().destroyImageView(frame.generated[i].view);
        if (frame.generated[i].image) {
            vmaDestroyImage(instance->GetAllocator(), static_cast<VkImage>(frame.generated[i].image),
                            frame.generated_allocations[i]);
        }
        frame.generated[i] = {};
        frame.generated_allocations[i] = nullptr;
    }
    frame.num_generated = 0;
}

void Presenter::RetireHudless() {
    if (!hudless_frame.image)
        return;
    // An earlier flip's submission may still read the old image: it goes once the GPU has passed that flip.
    retired_hudless.push_back({hudless_tick, hudless_frame.image, hudless_frame.image_view, hudless_frame.allocation});
    // The list entry owns the image from here on. With the handles cleared, RecreateFrame and the
    // destructor cannot destroy it a second time.
    hudless_frame.image = nullptr;
    hudless_frame.image_view = nullptr;
    hudless_frame.allocation = nullptr;
}

// The predicate destroys the image and then reports the entry for removal; erase_if applies it
// once per entry. With all set the ticks are not asked, which is allowed only when the GPU is
// idle, as in the destructor.
void Presenter::CollectRetiredHudless(bool all) {
    std::erase_if(retired_hudless, [this, all](const RetiredImage& retired) {
        if (!all && !draw_scheduler->IsFree(retired.tick))
            return false;
        instance->GetDevice().destroyImageView(retired.view);
        vmaDestroyImage(instance->GetAllocator(), static_cast<VkImage>(retired.image), retired.allocation);
        return true;
    });
}

// An unset switch gives an empty path, which TakeDumpTrigger reads as switched off.
std::string Presenter::DumpTriggerPath() {
    const char* value = Common::Switch("ZELTOR_FRAME_DUMP_TRIGGER");
    return value != nullptr ? value : "";
}

// Pairs a trigger file's path with the line that explains why the file is not being taken. A null
// value becomes an empty path, as constructing a string from null is not allowed.
TriggerWait Presenter::UpscalerTriggerWait(const char* value, const char* what, const char* needs) {
    const std::string path = value != nullptr ? value : "";
    return TriggerWait(path, fmt::format("Dump: {} waiting: its trigger file {} is taken only by {}, and this run "
                                         "has shown none yet",
                                         what, path, needs));
}

bool Presenter::TakeDumpTrigger() {
    std::error_code error;
    // The trigger is taken either way; a flip with nowhere to go is not dumped and takes no number.
    return !frame_dump_trigger.empty() && std::filesystem::remove(frame_dump_trigger, error) && !error &&
           DumpDirectoryReady(RawDumpDirectory(), "flip");
}

// Prepares a cleared frame for when no buffer is flipped. The scheduler is chosen by the caller
// and stored with the frame, so PresentImage waits on the right semaphore. The tick does not enter
// pending_ticks, so blank frames do not count towards the queued ones.
Frame* Presenter::PrepareBlankFrame(bool on_present_scheduler) {
    Frame* frame = GetRenderFrame();
    if (frame == nullptr)
        return nullptr;
    frame->address = 0;
    frame->is_blank = true;
    Scheduler& scheduler = on_present_scheduler ? *present_scheduler : *draw_scheduler;
    Frame& target = *frame;
    scheduler.EndRendering();
    // No buffer flipped: transparent black.
    scheduler.Record([this, &target](vk::CommandBuffer cmdbuf) { RecordBlank(cmdbuf, target, 0.0f); });
    frame->ready_scheduler = &scheduler;
    frame->ready_tick = scheduler.CurrentTick();
    scheduler.Flush();
    return frame;
}

void Presenter::SetFrameGenerator(std::unique_ptr<FrameGenerator> generator) {
    // The assignment destroys the old generator, so the upscaler set is given the new pointer
    // right after it. No recorded work that still uses the old one may be outstanding.
    frame_generator = std::move(generator);
    if (Rasterizer::Gpu* gpu = rasterizer->GetGpu(); gpu != nullptr && gpu->upscaler_set != nullptr)
        gpu->upscaler_set->SetFrameGenerator(frame_generator.get());
}

void Presenter::StartPipelineWarmUp(PipelineCache& cache) {
    // The qualified name reaches the free function; an unqualified call would find this member,
    // which has the same name. The callback keeps this presenter's pointer and may be called while
    // pipelines are still being built.
    Vulkan::StartPipelineWarmUp(cache, instance->IsPipelineBinarySupported(), [this] { PresentLoadingFrame(); });
}

// Gives the frame shown last for another present. The frame is not taken out of the pool's free
// list, so it has to be presented with reuse set: Present would otherwise return it and the list
// would hold it twice. Null until a first frame was returned.
Frame* Presenter::PrepareLastFrame() {
    Frame* frame = nullptr;
    {
        std::lock_guard lock{free_mutex};
        frame = last_frame;
    }
    if (frame == nullptr)
        return nullptr;
    // Re-armed on a scheduler of its own, made on first use: the picture and its generated frames stay as they are.
    if (!WaitPresentDone(*frame)) {
        NoteSlow(SlowCall::PresentDone);
        return nullptr;
    }
    if (!repeat_scheduler)
        repeat_scheduler = std::make_unique<Scheduler>(*instance, false);
    repeat_scheduler->EndRendering();
    repeat_scheduler->Record([image = frame->image](vk::CommandBuffer cmdbuf) {
        // Keeps the layout and the contents. It gives the new submission a dependency on the
        // image, and the frame's next present then waits for this scheduler's tick instead of the
        // one that drew the picture.
        Barrier(cmdbuf, ImageBarrier(image, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                                     vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                     vk::AccessFlagBits2::eColorAttachmentRead,
                                     vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                     vk::AccessFlagBits2::eColorAttachmentWrite));
    });
    frame->ready_scheduler = repeat_scheduler.get();
    frame->ready_tick = repeat_scheduler->CurrentTick();
    repeat_scheduler->Flush();
    return frame;
}

// Shows one loading picture straight on the swapchain, without a pool frame, for the pipeline
// warm-up. A window without area or no swapchain image in time means nothing is shown this time.
void Presenter::PresentLoadingFrame() {
    const int32_t width = window.GetWidth();
    const int32_t height = window.GetHeight();
    if (width <= 0 || height <= 0)
        return;
    // Present holds the same mutex, so a loading picture and a flip cannot acquire images or
    // record on the present scheduler at the same moment.
    std::lock_guard present_lock{present_mutex};
    swapchain->UpdateVsync();
    if (static_cast<uint32_t>(width) != swapchain->GetWidth() ||
        static_cast<uint32_t>(height) != swapchain->GetHeight())
        swapchain->Recreate(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (!swapchain->AcquireNextImage(StallLimitNs()))
        return;
    // Black, with the loading screen drawn over it by the overlay.
    const vk::Image target = swapchain->GetImage();
    const vk::CommandBuffer cmdbuf = present_scheduler->CommandBuffer();
    ClearSwapchainImage(cmdbuf, target);
    // The overlay draws on top of the clear, so the clear's writes must be visible to attachment
    // reads, which blending does, as well as to its writes.
    Barrier(cmdbuf, ImageBarrier(target, vk::ImageLayout::eTransferDstOptimal,
                                 vk::ImageLayout::eColorAttachmentOptimal, vk::PipelineStageFlagBits2::eAllTransfer,
                                 vk::AccessFlagBits2::eTransferWrite,
                                 vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                 vk::AccessFlagBits2::eColorAttachmentRead |
                                     vk::AccessFlagBits2::eColorAttachmentWrite));
    ZeltorOverlay::Render(cmdbuf, swapchain->GetImageView(), swapchain->GetExtent());
    Barrier(cmdbuf, ImageBarrier(target, vk::ImageLayout::eColorAttachmentOptimal, vk::ImageLayout::ePresentSrcKHR,
                                 vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                 vk::AccessFlagBits2::eColorAttachmentWrite, vk::PipelineStageFlagBits2::eAllCommands,
                                 vk::AccessFlagBits2::eNone));
    SubmitInfo info{};
    // These two are binary semaphores, for which the value of 0 has no meaning. Unlike
    // PresentImage there is no frame, hence no tick to wait for and no fence to signal.
    info.AddWait(swapchain->GetImageAcquiredSemaphore(), 0);
    info.AddSignal(swapchain->GetPresentReadySemaphore(), 0);
    const uint64_t submitted = present_scheduler->CurrentTick();
    present_scheduler->Flush(info);
    HandToWindowSystem(submitted);
    // Waits for the present scheduler's work before the mutex is released, so nothing of the
    // loading picture is pending when the next user takes the scheduler.
    present_scheduler->Finish();
}

// Returns the swapchain's answer; on false PresentImage recreates the swapchain. The tick must be
// one that was already flushed, or the wait would not end.
bool Presenter::HandToWindowSystem(uint64_t submitted) {
    // This device's present waits for the work of the submission it follows: that wait is done here, outside
    // every lock, so that the submit lock (which the present needs, the queue being the schedulers' own) is held
    // only while the picture goes to the window system.
    present_scheduler->GetMasterSemaphore()->Wait(submitted);
    if (present_hook)
        present_hook(PresentStage::HoldingPresentLock);
    std::lock_guard lock{Scheduler::submit_mutex};
    return swapchain->Present();
}

bool Presenter::IsVideoOutSurface(const AmdGpu::ColorBuffer& buffer) const {
    // Keeps the low 40 bits, so that higher bits in the register's address do not hide a match:
    // 0x10000001000 becomes 0x1000. The list holds the addresses as they were registered.
    const uint64_t address = buffer.Address() & ((uint64_t{1} << 40) - 1);
    std::lock_guard lock{free_mutex};
    return std::ranges::find(vo_surfaces, address) != vo_surfaces.end();
}

// Looks for the trigger file at most twice a second, to spare a file system call for each present.
// Deleting the file is the test, so one file asks for one screenshot. Present calls it under
// present_mutex, which also guards the time of the last check.
void Presenter::PollScreenshotTrigger() {
    const char* trigger = Common::Switch("ZELTOR_SCREENSHOT_FILE");
    if (trigger == nullptr || *trigger == '\0')
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_trigger_check < std::chrono::milliseconds(500))
        return;
    last_trigger_check = now;
    std::error_code error;
    if (std::filesystem::remove(trigger, error) && !error)
        VideoCore::RequestScreenshot(1);
}

// Puts the frame at the back of the free list and remembers it for PrepareLastFrame. Clearing
// pool_stalled gives the next flip the full wait again, and the notification wakes a
// GetRenderFrame that is waiting for a frame.
void Presenter::ReturnFrame(Frame* frame) {
    std::lock_guard lock{free_mutex};
    last_frame = frame;
    free_frames.push_back(frame);
    pool_stalled = false;
    free_cv.notify_one();
}

void Presenter::ReturnUnpresented(Frame* frame) {
    // Null is what the prepare methods give for a skipped flip, so callers can pass their result
    // on untested.
    if (frame != nullptr)
        ReturnFrame(frame);
}

// Presents the generated images and the frame, then gives the frame back. With reuse the frame is
// already in the free list: it is shown alone, without its generated images, left out of the frame
// time and not returned.
void Presenter::Present(Frame* frame, bool reuse, bool count_frame_time) {
    if (frame == nullptr)
        return;
    std::lock_guard present_lock{present_mutex};
    PollScreenshotTrigger();
    const int32_t window_width = window.GetWidth();
    const int32_t window_height = window.GetHeight();
    // A minimised window has no area. Nothing is presented then, but the frame still goes back at
    // the end, or the pool would run dry.
    const bool has_size = window_width > 0 && window_height > 0;
    if (has_size) {
        swapchain->UpdateVsync();
        if (static_cast<uint32_t>(window_width) != swapchain->GetWidth() ||
            static_cast<uint32_t>(window_height) != swapchain->GetHeight())
            swapchain->Recreate(static_cast<uint32_t>(window_width), static_cast<uint32_t>(window_height));
        // Repeats are left out, since they would shorten the measured time between the game's own
        // frames, which sets the pacing.
        if (!reuse && count_frame_time) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock{free_mutex};
            const float interval_ms = std::chrono::duration<float, std::milli>(now - last_counted).count();
            frame_time_ms = SmoothFrameTime(frame_time_ms, interval_ms);
            last_counted = now;
        }
        const PacingClock clock = PacingClock::Steady();
        const int64_t start = clock.now_ns();
        const uint32_t generated = reuse ? 0 : std::min(frame->num_generated, FrameGenerator::kMaxOutputs);
        // The frame being presented is not in the free list yet, so has_free asks whether
        // preparation has another frame to work with. If it has none, pacing ends early and this
        // frame is shown and returned sooner.
        PresentPaced(generated, GetFrameTimeMs(), start, clock,
                     {[this] { return FreeFrames() > 0; },
                      [this, frame](uint32_t i) { return PresentImage(*frame, frame->generated[i].image, false); },
                      [this, frame] { PresentImage(*frame, frame->image, true); }});
        std::lock_guard lock{free_mutex};
        // Counts presented flips, not their generated images.
        ++presented;
    }
    if (!reuse)
        ReturnFrame(frame);
}

// Puts one image of the frame on the swapchain: acquire, clear, copy or blit, overlay, submit,
// present. Generated images share the frame's size and tick; the main image alone serves
// screenshots and carries the fence. False means that no swapchain image was acquired and nothing
// was submitted.
bool Presenter::PresentImage(Frame& frame, vk::Image image, bool is_main) {
    if (present_observer)
        present_observer(is_main);
    if (present_hook)
        present_hook(PresentStage::BeforeAcquire);
    const uint64_t limit = StallLimitNs();
    if (!swapchain->AcquireNextImage(limit)) {
        // Tells a timeout from a swapchain that no longer fits its window. The second case is
        // tried once more after recreation, the first is given up at once.
        if (!swapchain->NeedsRecreation()) {
            // No image in time: the swapchain is sound, this image is skipped.
            NoteSlow(SlowCall::Acquire);
            return false;
        }
        // The window may have lost its area since Present tested it, so the size is kept at 1 or
        // more.
        swapchain->Recreate(static_cast<uint32_t>(std::max(window.GetWidth(), 1)),
                            static_cast<uint32_t>(std::max(window.GetHeight(), 1)));
        if (!swapchain->AcquireNextImage(limit)) {
            LOG_WARNING("Render.Vulkan", "Skipping frame!");
            return false;
        }
    }
    const vk::Extent2D extent = swapchain->GetExtent();
    {
        std::lock_guard lock{free_mutex};
        // Refits the frame size to the present window and aspect; the next GetRenderFrame picks it
        // up and remakes frames that differ.
        FitExpectedSize(aspect, static_cast<int32_t>(extent.width), static_cast<int32_t>(extent.height),
                        expected_width, expected_height);
    }
    const vk::Device device = instance->GetDevice();
    const vk::Image target = swapchain->GetImage();
    const vk::CommandBuffer cmdbuf = present_scheduler->CommandBuffer();
    std::optional<HostPasses::HostLabel> label{std::in_place, cmdbuf, "Present"};

    ClearSwapchainImage(cmdbuf, target);
    // Same layout on both sides: this orders the copy after the clear, as both write the image in
    // transfer stages and could otherwise land in either order.
    Barrier(cmdbuf, ImageBarrier(target, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eTransferDstOptimal,
                                 vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferWrite,
                                 vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferWrite));
    const vk::ImageBlit blit =
        MakeImageBlitFit(static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height),
                         static_cast<int32_t>(extent.width), static_cast<int32_t>(extent.height));
    const vk::Offset3D fit_size{blit.dstOffsets[1].x - blit.dstOffsets[0].x,
                                blit.dstOffsets[1].y - blit.dstOffsets[0].y, 1};
    // True when the picture starts at 0,0 and is not scaled. A 1920 x 1080 frame in a 1920 x 1080
    // window is copied; one of 1280 x 720 there, or any with bars, is blitted.
    const bool same_size = blit.dstOffsets[0] == vk::Offset3D{} && fit_size == blit.srcOffsets[1];
    if (same_size && frame_format == swapchain->GetSurfaceFormat().format) {
        // A scale of 1 in the same format: the linear blit would copy every texel unchanged.
        const vk::ImageSubresourceLayers layers = MakeImageSubresourceLayers();
        const vk::ImageCopy copy{layers, {0, 0, 0}, layers, {0, 0, 0}, {frame.width, frame.height, 1}};
        cmdbuf.copyImage(image, vk::ImageLayout::eGeneral, target, vk::ImageLayout::eTransferDstOptimal, copy);
    } else if (fit_size.x > 0 && fit_size.y > 0) {
        cmdbuf.blitImage(image, vk::ImageLayout::eGeneral, target, vk::ImageLayout::eTransferDstOptimal, blit,
                         vk::Filter::eLinear);
    }

    // A screenshot reads the frame's own picture, before anything is drawn on top of it. Without memory for the
    // read-back the request is dropped.
    std::optional<ScreenshotReadback> readback;
    // is_main is tested first, so a generated image does not use up the request. Requests that
    // piled up give one file. Both frame formats have 4 bytes a texel, which the size relies on.
    if (is_main && VideoCore::ConsumeScreenshotRequests() > 0) {
        readback = ScreenshotReadback::Create(instance->GetAllocator(), uint64_t{frame.width} * frame.height * 4);
        if (readback)
            RecordReadback(cmdbuf, frame.image, vk::ImageLayout::eGeneral, frame.width, frame.height, readback->buffer);
        else
            LOG_ERROR("Render.Vulkan", "Screenshot: no memory for the readback");
    }

    // The overlay draws over the picture after the screenshot copy, so screenshots show the game alone.
    vk::ImageLayout layout = vk::ImageLayout::eTransferDstOptimal;
    // Layout, stage and access follow the last use of the swapchain image, so the one barrier to
    // the present layout below fits with and without the overlay.
    vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllTransfer;
    vk::AccessFlags2 access = vk::AccessFlagBits2::eTransferWrite;
    if (ZeltorOverlay::Visible()) {
        Barrier(cmdbuf, ImageBarrier(target, layout, vk::ImageLayout::eColorAttachmentOptimal, stage, access,
                                     vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                     vk::AccessFlagBits2::eColorAttachmentRead |
                                         vk::AccessFlagBits2::eColorAttachmentWrite));
        ZeltorOverlay::Render(cmdbuf, swapchain->GetImageView(), extent);
        layout = vk::ImageLayout::eColorAttachmentOptimal;
        stage = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        access = vk::AccessFlagBits2::eColorAttachmentWrite;
    }
    // No destination access is needed: the present-ready semaphore makes the writes visible to the
    // window system.
    Barrier(cmdbuf, ImageBarrier(target, layout, vk::ImageLayout::ePresentSrcKHR, stage, access,
                                 vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone));

    if (readback) {
        const uint32_t width = frame.width;
        const uint32_t height = frame.height;
        const bool hdr = frame.is_hdr;
        const vk::Format format = frame_format;
        // Runs after the GPU has passed this submission. Size, format and HDR state are copied,
        // since the frame may have been remade for another size by then.
        present_scheduler->DeferOperation([taken = *readback, width, height, hdr, format] {
            std::vector<uint8_t> rgba;
            vmaInvalidateAllocation(taken.allocator, taken.allocation, 0, VK_WHOLE_SIZE);
            const bool converted = ScreenshotToRgba8(
                format, hdr, {static_cast<const uint8_t*>(taken.data), static_cast<size_t>(taken.size)}, width,
                height, rgba);
            // The texels are in rgba now, so the buffer is freed here, ahead of the early return,
            // and no outcome leaks it.
            taken.Destroy();
            // Each outcome also goes to standard output as a line, for a user who runs without the overlay.
            if (!converted) {
                LOG_ERROR("Render.Vulkan", "Screenshot: unsupported format {}", vk::to_string(format));
                std::printf("Screenshot failed: unsupported image format\n");
                ZeltorOverlay::ShowNotice("Screenshot failed: unsupported image format", 3000);
                return;
            }
            const auto& directory = Common::FS::GetUserPath(Common::FS::PathType::ScreenshotsDir);
            std::error_code error;
            // The error is not looked at here: if the directory is missing, writing the file fails
            // and reports the reason.
            std::filesystem::create_directories(directory, error);
            // Without a loaded game there is no serial: the name takes the fallback.
            const auto& elf = Common::ElfInfo::Instance();
            const std::string name = ScreenshotFileName(elf.IsFilled() ? elf.GameSerial() : std::string_view{},
                                                        std::chrono::system_clock::now());
            const std::filesystem::path path = directory / name;
            if (const std::error_code failure = WritePng(path, rgba, width, height); !failure) {
                std::printf("Screenshot: %s (%ux%u)\n", path.c_str(), width, height);
                std::printf("Screenshot saved: %s\n", name.c_str());
                ZeltorOverlay::ShowNotice("Screenshot saved: " + name, 3000);
            } else {
                // The reason tells a full disk from a directory that cannot be made or written.
                const std::string reason = failure.message();
                LOG_ERROR("Render.Vulkan", "Screenshot: cannot write {} ({})", path.string(), reason);
                const std::string notice = "Screenshot failed: cannot write the file (" + reason + ")";
                std::printf("%s\n", notice.c_str());
                ZeltorOverlay::ShowNotice(notice, 3000);
            }
            std::fflush(stdout);
        });
    }

    // Ending the label records into the command buffer, so it has to happen before Flush submits
    // it.
    label.reset();

    SubmitInfo info{};
    info.AddWait(swapchain->GetImageAcquiredSemaphore(), 0);
    // Orders the copy after the work that prepared the frame, on whichever scheduler that ran. The
    // semaphore also makes that work's writes visible, so the commands above need no barrier on
    // the frame's image.
    if (frame.ready_scheduler != nullptr)
        info.AddWait(frame.ready_scheduler->GetMasterSemaphore()->Handle(), frame.ready_tick);
    info.AddSignal(swapchain->GetPresentReadySemaphore(), 0);
    if (is_main) {
        // Reset this late on purpose of order: the returns above leave the fence signalled, so a
        // skipped image cannot make the next WaitPresentDone run into its limit. The main image is
        // submitted after the generated ones on the same queue, so its fence covers them as well.
        const vk::Result reset = device.resetFences(frame.present_done);
        ASSERT_MSG(reset == vk::Result::eSuccess, "Unexpected error resetting present done fence: {}",
                   vk::to_string(reset));
        info.fence = frame.present_done;
    }
    const uint64_t submitted = present_scheduler->CurrentTick();
    present_scheduler->Flush(info);

    // A failed present usually follows a resized window. Recreating is left out for a window
    // without area; the result is true either way, as the image was acquired and submitted.
    if (!HandToWindowSystem(submitted) && window.GetWidth() > 0 && window.GetHeight() > 0)
        swapchain->Recreate(static_cast<uint32_t>(window.GetWidth()), static_cast<uint32_t>(window.GetHeight()));
    return true;
}

// Finds the cached image of a display buffer and a view to read it. An unknown format, a zero
// width, height or address, an unmapped buffer and an image without backing each give an empty
// result, which PrepareFrame turns into a black frame. The two warnings are written once each.
Presenter::Source Presenter::FindDisplayImage(const Libraries::VideoOut::BufferAttributeGroup& group,
                                              uint64_t address) {
    const auto& attrib = group.attrib;
    const auto format = DisplayFormatOf(attrib.pixel_format);
    if (!format && !warned_format) {
        warned_format = true;
        LOG_ERROR("Render.Vulkan", "Unknown format={}", attrib.pixel_format);
    }
    if (!format || attrib.width == 0 || attrib.height == 0 || address == 0)
        return {};
    VideoCore::TextureCache::ImageDesc desc = DisplayRequest(group, address);
    // The cache reads the buffer's bytes straight from guest memory: a buffer that is not (or no longer) mapped is
    // shown black instead of faulting this thread.
    if (!rasterizer->IsMapped(address, desc.info.guest_size)) {
        if (!warned_unmapped) {
            warned_unmapped = true;
            LOG_WARNING("Render.Vulkan", "Display buffer {:#x} ({} bytes) is not mapped; shown black", address,
                        desc.info.guest_size);
        }
        return {};
    }
    auto& cache = VideoCore::GpuCaches::Of(*rasterizer).texture_cache;
    const Common::SlotId id = cache.FindImage(desc, false);
    cache.UpdateImage(id);
    cache.TouchImage(cache.GetImage(id));
    // Held up to the return, so that the test of the backing and the search for the view see the
    // same state of the image.
    std::scoped_lock lock{cache.GetMutex()};
    VideoCore::Image& image = cache.GetImage(id);
    if (!image.HasBacking())
        return {};
    // Read as opaque: alpha is one whatever the buffer holds.
    VideoCore::ImageViewInfo view_info;
    view_info.format = format->format;
    view_info.mapping = vk::ComponentMapping{vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eIdentity,
                                             vk::ComponentSwizzle::eIdentity, vk::ComponentSwizzle::eOne};
    const vk::ImageView view = *image.FindView(view_info, false).handle;
    // Without a view the format stays undefined, so it cannot match the frame's format, and
    // PrepareFrame, which tests the view, shows black.
    return {&image, view, view ? format->format : vk::Format{}};
}

// Remembers the address first, also for a buffer whose image cannot be made yet, so
// IsVideoOutSurface knows it from the start. The rest finds the cached image early and marks it as
// a display image; where that is not possible, FindDisplayImage looks the image up at the flip.
void Presenter::RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t address) {
    {
        std::lock_guard lock{free_mutex};
        vo_surfaces.push_back(address);
    }
    if (!DisplayFormatOf(group.attrib.pixel_format) || group.attrib.width == 0 || group.attrib.height == 0 ||
        address == 0)
        return;
    VideoCore::TextureCache::ImageDesc desc = DisplayRequest(group, address);
    if (!rasterizer->IsMapped(address, desc.info.guest_size))
        return;
    auto& cache = VideoCore::GpuCaches::Of(*rasterizer).texture_cache;
    const Common::SlotId id = cache.FindImage(desc, false);
    cache.TouchImage(cache.GetImage(id));
    std::scoped_lock lock{cache.GetMutex()};
    // Adds the role to those the image already has, since a display buffer is commonly a render
    // target as well.
    cache.GetImage(id).roles |= VideoCore::VideoOut;
}

// Locked because Present updates the value while GenerateFrames, on the preparing side, decides by
// it.
float Presenter::GetFrameTimeMs() const {
    std::lock_guard lock{free_mutex};
    return frame_time_ms;
}

std::size_t Presenter::FreeFrames() const {
    std::lock_guard lock{free_mutex};
    return free_frames.size();
}

std::vector<uint64_t> Presenter::VideoOutSurfaces() const {
    std::lock_guard lock{free_mutex};
    // Returns a copy made under the lock, so the caller can walk it while more surfaces are
    // registered.
    return vo_surfaces;
}

uint64_t Presenter::PresentedFrames() const {
    std::lock_guard lock{free_mutex};
    return presented;
}

bool Presenter::IsHdrSupported() const {
    return swapchain->IsHdrSupported();
}

// Does nothing where the display cannot show HDR. Otherwise the swapchain and the shader setting
// change together; frames made for the old mode are remade one by one in GetRenderFrame, which
// compares is_hdr.
void Presenter::SetHdrOutput(bool hdr) {
    if (!swapchain->IsHdrSupported())
        return;
    swapchain->SetHDR(hdr);
    pp_settings.hdr = hdr;
}

std::unique_ptr<DisplayPresenter> CreatePresenter(const Frontend::RenderWindow& window, AmdGpu::Liverpool* liverpool) {
    return std::make_unique<Presenter>(window, liverpool);
}

}  // namespace Vulkan
