// The host side of one guest surface: its Vulkan images (one per sample count), the usage and format features
// chosen for them, the views made of them, the barrier state of every subresource, and the texture cache's
// bookkeeping. Also the owning handle of one Vulkan image with its memory, and the live-image statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

#include <boost/container/small_vector.hpp>
#include <boost/container/static_vector.hpp>

#include "common/slot_vector.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan {
class Instance;

// The Vulkan image type of a guest image type (1D, 2D and 3D types only).
vk::ImageType ConvertImageType(AmdGpu::ImageType type);
}  // namespace Vulkan

namespace VideoCore {

// Who makes an image's backing of a sample count active, keeping its contents: the copy engine, which records the
// copy and sits above the images.
class BackingSamplesSwitch {
public:
    virtual ~BackingSamplesSwitch() = default;
    virtual void SwitchBackingSamples(Image& image, uint32_t samples) = 0;
};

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

// The image usages that a format's own features allow.
vk::ImageUsageFlags UsageOfFeatures(vk::FormatFeatureFlags2 features);
// The optimal-tiling features of a format, from the device's format table or, for a format outside it, the device.
vk::FormatFeatureFlags2 OptimalFeatures(const Vulkan::Instance& instance, vk::Format format);

struct SubresourceBase {
    uint32_t level = 0;
    uint32_t layer = 0;
    bool operator==(const SubresourceBase&) const = default;
};

struct SubresourceExtent {
    uint32_t levels = 1;
    uint32_t layers = 1;
    bool operator==(const SubresourceExtent&) const = default;
};

struct SubresourceRange {
    SubresourceBase base;
    SubresourceExtent extent;
    bool operator==(const SubresourceRange&) const = default;
};

// State bits of an image. The three low bits together mean the image must be refreshed from guest memory.
enum ImageFlagBits : uint32_t {
    CpuMaybeWritten = 0x001,  // re-upload only when the guest bytes' hash changed
    CpuWritten = 0x002,
    Unfilled = 0x004,  // fill from guest memory whatever the hashes say
    GpuWritten = 0x008,
    Registered = 0x040,
    Marked = 0x080,  // set only while a lookup walks the page table
    AliasMember = 0x100,
};
inline constexpr uint32_t ImageRefreshBits = CpuMaybeWritten | CpuWritten | Unfilled;

// Per-draw binding marks.
enum ImageBindingBits : uint32_t {
    Bound = 0x1,
    IsTarget = 0x2,
    NeedsRebind = 0x4,  // the contents moved to another image
    NeedsGeneral = 0x8,  // bound in the current draw both written and again: every binding takes the general layout
};

// What an image has served as.
enum ImageRoleBits : uint32_t {
    Texture = 0x01,
    StorageImage = 0x02,
    RenderTarget = 0x04,
    DepthTarget = 0x08,
    VideoOut = 0x10,
};

using ImageBarriers = boost::container::small_vector<vk::ImageMemoryBarrier2, 32>;

struct Image {
    struct State {
        vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
        vk::AccessFlags2 access = vk::AccessFlagBits2::eNone;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        bool operator==(const State&) const = default;
    };

    // A complete Vulkan image of the description at one sample count, with the views made of it.
    struct BackingImage {
        UniqueImage image;
        State state;
        std::vector<State> subresource_states;  // empty while every subresource shares `state`
        boost::container::small_vector<ImageViewInfo, 4> view_infos;
        boost::container::small_vector<Common::SlotId, 4> view_ids;
        uint32_t last_view = 0;
        uint32_t num_samples = 1;
    };

    Image() = default;
    // `runtime` may be null where no sample-count switch can be asked for.
    Image(const Vulkan::Instance& instance, BackingSamplesSwitch* runtime, Common::SlotVector<ImageView>& view_slots,
          const ImageInfo& info);
    ~Image();

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&&) noexcept = default;
    Image& operator=(Image&&) noexcept = default;

    // The view of the active backing image for `view_info`, made on first request. With `match_samples`, a backing
    // image whose sample class differs from the description's is switched first. The reference lives until the
    // view slot vector grows.
    ImageView& FindView(const ImageViewInfo& view_info, bool match_samples);

    // Appends the barriers that bring `range` (the whole image when empty) of the active backing image to the
    // destination state, and records that state.
    void GetBarriers(ImageBarriers& barriers, vk::ImageLayout dst_layout, vk::AccessFlags2 dst_access,
                     vk::PipelineStageFlags2 dst_stage, std::optional<SubresourceRange> range);

    // False for an image without a Vulkan image: an Undefined format, or a format the device cannot hold.
    bool HasBacking() const { return backing != nullptr; }

    static inline std::atomic<uint64_t> global_image_uid{0};

    uint32_t flags = ImageRefreshBits;
    uint8_t stencil_cleared = 0;
    uint32_t binding_flags = 0;
    uint32_t roles = 0;
    uint8_t scene_proxied = 0;
    uint64_t watched_begin = 0;
    uint64_t watched_end = 0;
    uint64_t guest_begin = 0;
    uint64_t guest_end = 0;
    BackingImage* backing = nullptr;
    uint64_t last_access_tick = ~uint64_t{0};
    uint64_t gpu_tick = 0;
    Common::SlotId linked_image;
    uint64_t linked_uid = 0;
    uint64_t uid = 0;
    uint64_t alias_version = 0;
    ImageInfo info;
    BackingSamplesSwitch* runtime = nullptr;
    Common::SlotVector<ImageView>* view_slots = nullptr;
    vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
    vk::ImageUsageFlags usage;
    vk::FormatFeatureFlags2 format_features;
    std::deque<BackingImage> backing_images;  // elements keep their addresses while the image lives
    boost::container::static_vector<uint64_t, 16> mip_hashes;
    uint64_t lru_id = 0;
    uint64_t hash = 0;
    // The device the image and its views are made on (the copy engine's instance).
    const Vulkan::Instance* instance = nullptr;
    // The null view that every view request of an image without a Vulkan image gets.
    Common::SlotId null_view;
};

}  // namespace VideoCore
