// The copy engine: the one object through which the caches, the tiling engine, the rasterizer and the presenter
// record transfers on the draw scheduler, and through which every barrier guarding those transfers and the draws is
// batched. Nothing is made visible eagerly: each operation notes what it read and wrote, and one barrier is recorded
// only when a new command conflicts with a noted access, when a caller asks for it, or at a submission. All pending
// buffer hazards then go into one global memory barrier, beside all pending image layout changes, in a single
// vkCmdPipelineBarrier2.
//
// Single-threaded: every operation runs on the thread that records into the draw scheduler.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/switches.h"
#include "video_core/renderer_vulkan/device/vk_barrier_tracker.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
class BlitHelper;
class Buffer;
}

namespace Vulkan {

class GpuProfiler;
class Instance;
class Scheduler;

// Bits of the runtime's disabled-optimisation mask that the copy engine tests.
using Common::OptimizationBits::kNoAccessMemoBit;
using Common::OptimizationBits::kNoReadPageWideningBit;

// Access bits that note a tracked write or read. Indirect-command reads count as reads, so that a later write into
// a draw's or dispatch's argument range waits for them.
inline constexpr uint64_t kTrackedWriteAccess = 0x2011540;
inline constexpr uint64_t kTrackedReadAccess = 0x8aae | 0x1;

// The texel block of a format as the Vulkan registry defines it: bytes per block and the block's width and height
// in texels. Core formats only; any other format has a block of 0 bytes.
struct FormatBlock {
    uint32_t bytes;
    uint32_t width;
    uint32_t height;
};
FormatBlock GetFormatBlock(vk::Format format);

// The bytes of a buffer that a buffer-image copy region spans, from its first byte to one past its last (the padding
// after the last row not counted).
uint32_t BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format);

// Prints "Op <label> on <image> <note> t=<microseconds>" on standard error when the image lies at the guest address
// in ZELTOR_TRACE_ADDR (hexadecimal, read once); 3000 lines at most per process. Any thread may call it.
void TraceOp(const char* label, const VideoCore::Image* image, const char* note = "");

// The layer counts (source, destination) that a copy between the two images at this depth uses.
std::pair<uint32_t, uint32_t> SanitizeCopyLayers(const VideoCore::ImageInfo& src, const VideoCore::ImageInfo& dst,
                                                 uint32_t depth);

// What the copy engine tells before it touches a native image (the scene targets keep its proxies coherent).
class NativeImageAccess {
public:
    virtual ~NativeImageAccess() = default;
    virtual void NativeAccess(VideoCore::Image& image, vk::AccessFlags2 access) = 0;
};

class Runtime final : public VideoCore::BackingSamplesSwitch {
public:
    using AccessHook = void (*)(void* data);
    using ImageBarriers = VideoCore::ImageBarriers;

    Runtime(const Instance& instance, Scheduler& scheduler);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Once per guest submission: lets the staging pool trim idle memory.
    void TickFrame();

    // ---- Buffers ---------------------------------------------------------------------------------------------

    // A buffer-to-buffer copy; source and destination may be the same buffer.
    void CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                    std::span<const vk::BufferCopy> regions);
    // Fills with a 32-bit pattern; offset and size are multiples of 4.
    void FillBuffer(const VideoCore::Buffer* buffer, uint64_t offset, uint64_t size, uint32_t value);
    // Whether a pending write (or, with include_reads, a pending read) overlaps the range. Records nothing.
    bool IsBufferAccessed(const VideoCore::Buffer* buffer, uint64_t offset, uint64_t size, bool include_reads) const;
    // Notes an access the caller records itself (a draw, a dispatch, a shader write). Records nothing.
    void AccessBuffer(const VideoCore::Buffer* buffer, uint64_t offset, uint64_t size, vk::PipelineStageFlags2 stage,
                      vk::AccessFlags2 access);

    // ---- Images ----------------------------------------------------------------------------------------------

    // Queues what the image (or `range` of it) needs to reach the layout for that access at that stage; true when
    // a barrier was queued. Records nothing: callers flush before the command that needs the layout.
    bool Transit(VideoCore::Image* image, vk::ImageLayout layout, vk::PipelineStageFlags2 stage,
                 vk::AccessFlags2 access, std::optional<VideoCore::SubresourceRange> range = std::nullopt);
    // Makes the image's backing of `samples` samples active, carrying the contents over when asked.
    void SetBackingSamples(VideoCore::Image* image, uint32_t samples, bool keep_contents);
    void SwitchBackingSamples(VideoCore::Image& image, uint32_t samples) override {
        SetBackingSamples(&image, samples, true);
    }

    void UploadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                     std::span<const vk::BufferImageCopy> regions);
    void DownloadImage(VideoCore::Image* image, const VideoCore::Buffer* buffer,
                       std::span<const vk::BufferImageCopy> regions);
    // Clears levels and layers of a colour image.
    void ClearImage(VideoCore::Image* image, const VideoCore::SubresourceRange& range, const vk::ClearValue& value);
    // Resolves (or copies, from a single-sampled backing) level 0 of the source into the destination.
    void ResolveImage(VideoCore::Image* src, VideoCore::Image* dst, const VideoCore::SubresourceRange& src_range,
                      const VideoCore::SubresourceRange& dst_range);
    // Copies the depth and stencil aspects both images have, level 0, over the range's layers.
    void CopyDepthStencil(VideoCore::Image* src, VideoCore::Image* dst, const VideoCore::SubresourceRange& range);

    // ---- Image-to-image copies -------------------------------------------------------------------------------

    // Every level both images have.
    void CopyImage(VideoCore::Image* src, VideoCore::Image* dst);
    // The source's level 0 into the destination's level `mip` from layer `slice` on.
    void CopyMip(VideoCore::Image* src, VideoCore::Image* dst, uint32_t mip, uint32_t slice);
    // Between a colour and a depth image, either way, by the cheapest route the device allows.
    void CopyColorAndDepth(VideoCore::Image* src, VideoCore::Image* dst);
    // Level 0 of the common layers through a buffer range, which must hold the source's level.
    void CopyImageWithBuffer(VideoCore::Image* src, VideoCore::Image* dst, const VideoCore::Buffer* buffer,
                             uint64_t offset);
    // Level 0 of the common layers over `extent`.
    void CopyAliasImage(VideoCore::Image* src, VideoCore::Image* dst, const vk::Extent3D& extent);

    // ---- Barriers --------------------------------------------------------------------------------------------

    // Records every pending barrier in one vkCmdPipelineBarrier2; nothing when nothing is pending.
    void FlushBarriers();

    // A scoped GPU profiler label around a transfer: the time from here to the next timestamp counts for the label,
    // and the enclosing label resumes at the end. Inactive, writing nothing, while there is no profiler or it
    // profiles another scheduler. Labels are string literals: the text's address is part of the key.
    class TransferMark {
    public:
        TransferMark(Runtime& runtime, const char* label);
        // One label per format and extent: "<label> <format> <width>x<height>".
        TransferMark(Runtime& runtime, const char* label, const VideoCore::Image& image);
        ~TransferMark();
        TransferMark(const TransferMark&) = delete;
        TransferMark& operator=(const TransferMark&) = delete;

    private:
        GpuProfiler* profiler = nullptr;
        uint64_t parent = 0;
    };

    // Called before image state is touched; the rasterizer installs its binding helper's join here.
    AccessHook access_hook = nullptr;
    void* access_hook_data = nullptr;
    // Told before every image is transitioned or its backing switched; set by the scene targets while they live.
    NativeImageAccess* scene_targets = nullptr;

    const Instance& GetInstance() const { return instance; }
    Scheduler& GetScheduler() { return scheduler; }
    StagingBufferPool& GetStaging() { return staging; }
    // Records every multisample blit of the running system.
    VideoCore::BlitHelper& GetBlitHelper() { return *blit_helper; }
    // Barriers queued for the next flush.
    ImageBarriers& PendingImageBarriers() { return pending_image_barriers; }
    // Grows by one at every flush that records a barrier.
    uint32_t MemoGeneration() const { return memo_generation; }

private:
    struct AccessMemoEntry {
        const VideoCore::Buffer* buffer;
        uint64_t first;
        uint64_t last;
        uint32_t generation;
        uint32_t kind;
    };
    static constexpr size_t kAccessMemoEntries = 512;

    void CallAccessHook() {
        if (access_hook != nullptr)
            access_hook(access_hook_data);
    }
    bool HasPending(const VideoCore::Buffer* buffer, uint64_t first, uint64_t last, bool include_reads) const;
    void NoteRange(const VideoCore::Buffer* buffer, uint64_t first, uint64_t last, Access kind, uint64_t disabled);

    // Whether a plain image copy between the two images is valid: identical depth formats, or colour formats
    // whose texels or blocks have one size in bytes; one sample count.
    bool CanCopyDirectly(const VideoCore::Image& src, const VideoCore::Image& dst) const;
    // The same check, warning that the copy is skipped when it fails.
    bool SkipInvalidCopy(const VideoCore::Image& src, const VideoCore::Image& dst, const char* operation) const;
    // Whether a buffer range of the regions has a pending write (or, with include_reads, a pending read).
    bool RegionsPending(const VideoCore::Buffer* buffer, std::span<const vk::BufferImageCopy> regions,
                        vk::Format format, bool include_reads) const;
    void NoteRegions(const VideoCore::Buffer* buffer, std::span<const vk::BufferImageCopy> regions, vk::Format format,
                     vk::AccessFlags2 access);
    // Queues the transfer layouts of a copy's source and destination; true when a barrier was queued.
    bool PrepareCopy(VideoCore::Image* src, VideoCore::Image* dst);
    // The reinterpretation of a colour image as a multisampled depth image.
    void CopyColorToMsDepth(VideoCore::Image* src, VideoCore::Image* dst);

    // A 16-bit depth surface held in a 24-bit depth image: its buffers hold 16-bit texels, its depth aspect copies
    // as 32-bit words.
    bool HoldsDepth16InDepth24(const VideoCore::Image& image) const;
    struct DepthConversion {
        vk::UniqueDescriptorSetLayout set_layout;
        vk::UniquePipelineLayout layout;
        vk::UniquePipeline widen;
        vk::UniquePipeline narrow;
    };
    struct Depth16Staging {
        // Regions without the depth aspect, copied with the caller's buffer as they are.
        std::vector<vk::BufferImageCopy> direct;
        // Depth regions in 32-bit words in staging, each with its staging buffer.
        std::vector<std::pair<vk::Buffer, vk::BufferImageCopy>> words;
        // Bytes of the caller's buffer that the conversion reads or writes: offset and size.
        std::vector<std::pair<uint64_t, uint64_t>> guest_ranges;
        // Records the conversion dispatches; empty when no region has depth.
        std::function<void(vk::CommandBuffer)> convert;
    };
    DepthConversion& GetDepthConversion();
    // Staging and dispatches for the depth regions: widening reads the caller's 16-bit texels into the words,
    // narrowing writes the words back as 16-bit texels.
    Depth16Staging StageDepth16(const VideoCore::Buffer* buffer, std::span<const vk::BufferImageCopy> regions,
                                bool widen);

    const Instance& instance;
    Scheduler& scheduler;
    std::unique_ptr<VideoCore::BlitHelper> blit_helper;
    std::unique_ptr<DepthConversion> depth_conversion;
    StagingBufferPool staging;
    BarrierTracker tracker;
    ImageBarriers pending_image_barriers;
    vk::MemoryBarrier2 global_barrier{};
    std::array<AccessMemoEntry, kAccessMemoEntries> access_memo{};
    uint32_t memo_generation = 1;
};

}  // namespace Vulkan
