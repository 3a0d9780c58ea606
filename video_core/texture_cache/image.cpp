/*
 * Creates Vulkan images through VMA, counts the live ones by format, and tracks the views and
 * layout state of each cached guest image. UniqueImage owns one image with its allocation and
 * reports each creation and destruction to a table shared under a mutex. The Image constructor
 * settles flags and usage with the device before it makes the first backing, and may end without
 * one. FindView and GetBarriers then work on whichever backing is active: the first can serve an
 * image that has none, the second asserts that one exists.
 */
#include "video_core/texture_cache/image.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/stats.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace VideoCore {
namespace {

struct FormatCount {
    uint64_t count = 0;
    uint64_t bytes = 0;
};

struct LiveImages {
    std::mutex mutex;
    std::map<vk::Format, FormatCount> formats;  // entries stay when their count falls to 0
    FormatCount total;
};

// Never destroyed: images owned by objects with static storage may be released after every function-local static
// has gone.
LiveImages& Live() {
    static LiveImages& live = *new LiveImages;
    return live;
}

std::atomic<uint64_t> budget_refusals{0};

constexpr uint32_t kRefusalsPrinted = 20;

// Takes the size from VMA, so the allocation must still exist: call it after creation and before
// destruction. The counters are unsigned, so a removal has to name the same format as its
// addition, or an entry would wrap below zero.
void NoteImage(VmaAllocator allocator, VmaAllocation allocation, vk::Format format, bool add) {
    VmaAllocationInfo info{};
    vmaGetAllocationInfo(allocator, allocation, &info);
    const uint64_t size = info.size;
    LiveImages& live = Live();
    std::lock_guard lock{live.mutex};
    FormatCount& entry = live.formats[format];
    if (add) {
        entry.count += 1;
        entry.bytes += size;
        live.total.count += 1;
        live.total.bytes += size;
    } else {
        entry.count -= 1;
        entry.bytes -= size;
        live.total.count -= 1;
        live.total.bytes -= size;
    }
}

}  // namespace

UniqueImage::UniqueImage(vk::Device device_, VmaAllocator allocator_) : device{device_}, allocator{allocator_} {}

UniqueImage::~UniqueImage() {
    Destroy();
}

// The source loses its handles, so its destructor finds nothing to release. The live counts stay
// as they are, since the image only changes owner.
UniqueImage::UniqueImage(UniqueImage&& other) noexcept
    : device{other.device}, allocator{other.allocator}, allocation{other.allocation}, image{other.image},
      image_ci{other.image_ci}, allocation_size{other.allocation_size} {
    other.allocation = VK_NULL_HANDLE;
    other.image = nullptr;
}

UniqueImage& UniqueImage::operator=(UniqueImage&& other) noexcept {
    // Without this test a self-assignment would destroy the image it is meant to keep.
    if (this == &other)
        return *this;
    // The old image has to go while the allocator that made it is still stored here.
    Destroy();
    device = other.device;
    allocator = other.allocator;
    allocation = std::exchange(other.allocation, VK_NULL_HANDLE);
    image = std::exchange(other.image, nullptr);
    image_ci = other.image_ci;
    allocation_size = other.allocation_size;
    return *this;
}

void UniqueImage::Create(const vk::ImageCreateInfo& ci) {
    ASSERT(!image);
    image_ci = ci;
    // The chain belongs to the caller and is gone after this call.
    image_ci.pNext = nullptr;

    VmaAllocationCreateInfo alloc_ci{};
    // VMA then fails with VK_ERROR_OUT_OF_DEVICE_MEMORY when the allocation would take the heap
    // past its budget, instead of going over it.
    alloc_ci.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
    alloc_ci.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    // The caller's structure is passed, not the stored copy, so that its pNext chain still takes
    // effect.
    const VkImageCreateInfo& raw_ci = ci;
    VkImage raw_image = VK_NULL_HANDLE;
    VmaAllocationInfo alloc_info{};
    VkResult result = vmaCreateImage(allocator, &raw_ci, &alloc_ci, &raw_image, &allocation, &alloc_info);
    // The budget is a preference: the same request is repeated without the flag and may exceed it.
    // Other errors go straight to the assertion.
    if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
        alloc_ci.flags = 0;
        result = vmaCreateImage(allocator, &raw_ci, &alloc_ci, &raw_image, &allocation, &alloc_info);
        // fetch_add returns the old value, so refusals 1 to 20 are printed and later ones only
        // counted.
        if (budget_refusals.fetch_add(1, std::memory_order_relaxed) < kRefusalsPrinted) {
            std::printf("VRAM: image %ux%u refused by the budget; over it %s\n", ci.extent.width, ci.extent.height,
                        result == VK_SUCCESS ? "instead" : "failed too");
        }
    }
    ASSERT_MSG(result == VK_SUCCESS, "Failed allocating image with error {}",
               Vulkan::ResultName(static_cast<vk::Result>(result)));
    image = raw_image;
    allocation_size = alloc_info.size;
    NoteImage(allocator, allocation, image_ci.format, true);
}

// May be called repeatedly, as the cleared image handle marks the object empty. There is no wait
// for the GPU here, so no pending command may use the image.
void UniqueImage::Destroy() {
    if (!image)
        return;
    NoteImage(allocator, allocation, image_ci.format, false);
    vmaDestroyImage(allocator, static_cast<VkImage>(image), allocation);
    image = nullptr;
    allocation = VK_NULL_HANDLE;
}

uint64_t ImageBudgetRefusals() {
    return budget_refusals.load(std::memory_order_relaxed);
}

void ReportImageMemory() {
    struct Entry {
        uint64_t bytes;
        vk::Format format;
        uint64_t count;
    };
    std::vector<Entry> entries;
    LiveImages& live = Live();
    {
        // The lock covers the total and the copy of the entries, so both belong to the same
        // moment; sorting and naming formats happen after it is released.
        std::lock_guard lock{live.mutex};
        std::printf("VRAM:   host images alive %llu, %llu MiB; largest formats:",
                    static_cast<unsigned long long>(live.total.count),
                    static_cast<unsigned long long>(live.total.bytes >> 20));
        entries.reserve(live.formats.size());
        for (const auto& [format, count] : live.formats)
            entries.push_back({count.bytes, format, count.count});
    }
    // Largest size first, with the format value breaking ties, so that equal data is printed in
    // the same order. The shift by 20 used for printing rounds down: 1572864 bytes show as 1 MiB.
    const auto key = [](const Entry& e) { return std::make_tuple(e.bytes, static_cast<uint32_t>(e.format), e.count); };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return key(a) > key(b); });
    const size_t shown = std::min<size_t>(entries.size(), 8);
    for (size_t i = 0; i < shown; ++i) {
        std::printf(" %s x%u %llu MiB", vk::to_string(entries[i].format).c_str(),
                    static_cast<unsigned>(entries[i].count), static_cast<unsigned long long>(entries[i].bytes >> 20));
    }
    std::printf("\n");
}

}  // namespace VideoCore

namespace Vulkan {

// Layers and samples are separate fields of the Vulkan create info, so the array and multisample
// types fold into their plain dimension. The Image constructor admits exactly the types handled
// here; a type added to one place has to be added to the other.
vk::ImageType ConvertImageType(AmdGpu::ImageType type) {
    switch (type) {
    case AmdGpu::ImageType::Color1D:
    case AmdGpu::ImageType::Color1DArray:
        return vk::ImageType::e1D;
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaa:
        return vk::ImageType::e2D;
    case AmdGpu::ImageType::Color3D:
        return vk::ImageType::e3D;
    default:
        UNREACHABLE_MSG("Unexpected image type {}", static_cast<uint32_t>(type));
    }
}

}  // namespace Vulkan

namespace VideoCore {
namespace {

using Vulkan::ConvertImageType;

// Storage and feedback-loop usage are left out, so neither influences the choice of a host format.
// The constructor tests storage separately and gives it up when the device refuses.
vk::FormatFeatureFlags2 FeaturesOfUsage(vk::ImageUsageFlags usage) {
    using U = vk::ImageUsageFlagBits;
    using F = vk::FormatFeatureFlagBits2;
    vk::FormatFeatureFlags2 features;
    if (usage & U::eTransferSrc)
        features |= F::eTransferSrc;
    if (usage & U::eTransferDst)
        features |= F::eTransferDst;
    if (usage & U::eSampled)
        features |= F::eSampledImage;
    if (usage & U::eColorAttachment)
        features |= F::eColorAttachment;
    if (usage & U::eDepthStencilAttachment)
        features |= F::eDepthStencilAttachment;
    return features;
}

}  // namespace

// Not an exact inverse of FeaturesOfUsage: it includes storage, and adds feedback-loop usage
// without asking whether the extension is present. The constructor masks the result with a usage
// that holds that bit only when it is supported.
vk::ImageUsageFlags UsageOfFeatures(vk::FormatFeatureFlags2 features) {
    using U = vk::ImageUsageFlagBits;
    using F = vk::FormatFeatureFlagBits2;
    vk::ImageUsageFlags usage;
    if (features & F::eTransferSrc)
        usage |= U::eTransferSrc;
    if (features & F::eTransferDst)
        usage |= U::eTransferDst;
    if (features & F::eSampledImage)
        usage |= U::eSampled;
    if (features & F::eStorageImage)
        usage |= U::eStorage;
    if (features & F::eColorAttachment)
        usage |= U::eColorAttachment | U::eAttachmentFeedbackLoopEXT;
    if (features & F::eDepthStencilAttachment)
        usage |= U::eDepthStencilAttachment | U::eAttachmentFeedbackLoopEXT;
    return usage;
}

vk::FormatFeatureFlags2 OptimalFeatures(const Vulkan::Instance& instance, vk::Format format) {
    const auto& table = instance.GetFormatTable();
    if (const auto it = table.find(format); it != table.end())
        return it->second.optimalTilingFeatures;
    vk::FormatProperties3 properties3;
    vk::FormatProperties2 properties2;
    properties2.pNext = &properties3;
    instance.GetPhysicalDevice().getFormatProperties2(format, &properties2);
    return properties3.optimalTilingFeatures;
}

// Three early returns leave backing null: an undefined format, a type without a Vulkan
// counterpart, and a format the device cannot hold. Such an object still has its guest range and
// can be given to FindView.
Image::Image(const Vulkan::Instance& instance_, BackingSamplesSwitch* runtime_, Common::SlotVector<ImageView>& view_slots_,
             const ImageInfo& info_)
    : info{info_}, runtime{runtime_}, view_slots{&view_slots_}, instance{&instance_} {
    ZeltorStats::ScopedTime timer{ZeltorStats::t_image_create};
    guest_begin = info.guest_address;
    guest_end = info.guest_address + info.guest_size;
    if (info.format == vk::Format::eUndefined)
        return;

    // A descriptor's type field below Color1D reaches here unchanged; such a surface has no Vulkan image type.
    using enum AmdGpu::ImageType;
    const bool has_image_type = info.type == Color1D || info.type == Color2D || info.type == Color3D ||
                                info.type == Color1DArray || info.type == Color2DArray || info.type == Color2DMsaa;
    if (!has_image_type) {
        LOG_ERROR("Render.Vulkan", "image {}x{} at {:#x} is not made: type {} has no Vulkan image type", info.width,
                  info.height, info.guest_address, static_cast<uint64_t>(info.type));
        return;
    }
    uid = global_image_uid.fetch_add(1, std::memory_order_relaxed) + 1;
    mip_hashes.resize(std::min<uint32_t>(info.levels, 16), 0);

    using U = vk::ImageUsageFlagBits;
    // Mutable format allows views in other formats, and extended usage allows a usage that only
    // some of those view formats support.
    vk::ImageCreateFlags flags_ci = vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage;
    if (info.props & Volume) {
        flags_ci |= vk::ImageCreateFlagBits::e2DArrayCompatible;
        const auto& view_of_3d = instance->GetImage2DViewOf3DFeatures();
        if (instance->IsImage2DViewOf3DSupported() && view_of_3d.image2DViewOf3D && view_of_3d.sampler2DViewOf3D)
            flags_ci |= vk::ImageCreateFlagBits::e2DViewCompatibleEXT;
    }
    if (info.props & BlockCompressed) {
        usage = U::eTransferSrc | U::eTransferDst | U::eSampled | U::eStorage;
        if (instance->IsBlockTexelViewSupported())
            flags_ci |= vk::ImageCreateFlagBits::eBlockTexelViewCompatible;
    } else if (info.props & Depth) {
        usage = U::eTransferSrc | U::eTransferDst | U::eSampled | U::eDepthStencilAttachment;
        aspect = vk::ImageAspectFlagBits::eDepth;
        if (info.props & Stencil)
            aspect |= vk::ImageAspectFlagBits::eStencil;
    } else {
        usage = U::eTransferSrc | U::eTransferDst | U::eSampled | U::eStorage | U::eColorAttachment;
        if (instance->IsAttachmentFeedbackLoopSupported())
            usage |= U::eAttachmentFeedbackLoopEXT;
    }
    format_features = FeaturesOfUsage(usage);
    const vk::Format host_format = instance->GetSupportedFormat(info.format, format_features);
    const vk::ImageType image_type = ConvertImageType(info.type);

    const vk::PhysicalDevice physical = instance->GetPhysicalDevice();
    const auto query = [&](vk::ImageUsageFlags wanted, vk::ImageFormatProperties& properties) {
        return physical.getImageFormatProperties(host_format, image_type, vk::ImageTiling::eOptimal, wanted, flags_ci,
                                                 &properties);
    };
    const auto unsupported = [&] {
        LOG_ERROR("Render.Vulkan", "image format {} type {} is not supported (flags {}, usage {})",
                  vk::to_string(host_format), vk::to_string(image_type), vk::to_string(flags_ci),
                  vk::to_string(usage));
    };
    vk::ImageFormatProperties properties;
    vk::Result result = query(usage, properties);
    // Storage is the first thing to give up. The usage is changed only after the reduced query
    // succeeds; otherwise the full set goes on to the next fallback.
    if (result == vk::Result::eErrorFormatNotSupported && (usage & U::eStorage)) {
        result = query(usage & ~U::eStorage, properties);
        if (result == vk::Result::eSuccess) {
            usage &= ~U::eStorage;
            format_features = FeaturesOfUsage(usage);
        }
    }
    if (result == vk::Result::eErrorFormatNotSupported) {
        unsupported();
        // Ask only for what the host format itself offers, and make no image when even that is refused: an image
        // made against the device's answer is invalid.
        const vk::ImageUsageFlags offered = usage & UsageOfFeatures(OptimalFeatures(*instance, host_format));
        // Vulkan permits views only on images with a usage beyond transfer, so with none of these
        // left the query is skipped, the old error stands and no image is made.
        if (offered & (U::eSampled | U::eColorAttachment | U::eDepthStencilAttachment | U::eStorage))
            result = query(offered, properties);
        if (result != vk::Result::eSuccess) {
            LOG_ERROR("Render.Vulkan", "image {}x{} at {:#x} is not made: the device cannot hold format {}",
                      info.width, info.height, info.guest_address, vk::to_string(info.format));
            return;
        }
        usage = offered;
        format_features = FeaturesOfUsage(usage);
    }
    // A query that failed for a reason other than an unsupported format gives no usable sample
    // counts, so one sample is assumed.
    supported_samples = result == vk::Result::eSuccess ? properties.sampleCounts : vk::SampleCountFlagBits::e1;

    const vk::ImageCreateInfo image_ci{
        flags_ci,
        image_type,
        host_format,
        {info.width, info.height, info.depth},
        info.levels,
        info.layers,
        Vulkan::LiverpoolToVK::NumSamples(info.samples, supported_samples),
        vk::ImageTiling::eOptimal,
        usage,
        vk::SharingMode::eExclusive,
        {},
        vk::ImageLayout::eUndefined,
    };
    BackingImage& first = backing_images.emplace_back();
    // The count the device granted, as every backing records it.
    first.num_samples = static_cast<uint32_t>(image_ci.samples);
    first.image = UniqueImage{instance->GetDevice(), instance->GetAllocator()};
    first.image.Create(image_ci);
    // This points into backing_images, so that container must not move its elements while backing
    // is in use.
    backing = &first;
    Vulkan::SetObjectName(instance->GetDevice(), first.image.image, "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{}",
                          info.width, info.height, info.depth, AmdGpu::NameOf(info.tile_mode),
                          vk::to_string(info.format), info.guest_address, info.guest_size, info.layers, info.levels,
                          info.samples);
}

Image::~Image() = default;

// Returns the view of the active backing that matches view_info, making it on first request. Views
// are cached per backing because each has its own Vulkan image.
ImageView& Image::FindView(const ImageViewInfo& view_info, bool match_samples) {
    // A draw that needs the other sample class switches the active backing first.
    if (match_samples && backing != nullptr && runtime != nullptr &&
        (backing->num_samples >= 2) != (info.samples >= 2)) {
        // Only the class matters, one sample or several: a 2-sample backing for a 4-sample image
        // stays, a 1-sample backing is switched.
        runtime->SwitchBackingSamples(*this, info.samples);
    }
    // Read after the switch, which may have changed the active backing.
    BackingImage* active = backing;
    if (active == nullptr) {
        // No Vulkan image: every view is the one null view.
        if (!null_view)
            null_view = view_slots->Insert(*instance, view_info, *this);
        return (*view_slots)[null_view];
    }
    {
        if (active->last_view < active->view_infos.size() && active->view_infos[active->last_view] == view_info)
            return (*view_slots)[active->view_ids[active->last_view]];
        for (uint32_t i = 0; i < active->view_infos.size(); ++i) {
            if (active->view_infos[i] == view_info) {
                active->last_view = i;
                return (*view_slots)[active->view_ids[i]];
            }
        }
    }
    const Common::SlotId slot = view_slots->Insert(*instance, view_info, *this);
    // The two lists run in parallel, so both must grow together: index i of one belongs to index i
    // of the other.
    active->view_infos.push_back(view_info);
    active->view_ids.push_back(slot);
    return (*view_slots)[slot];
}

// Appends to barriers what is needed to reach the destination state and records that state at
// once, before the GPU has run anything. The caller must therefore submit every barrier, in order,
// or the tracking no longer matches the image.
void Image::GetBarriers(ImageBarriers& barriers, vk::ImageLayout dst_layout, vk::AccessFlags2 dst_access,
                        vk::PipelineStageFlags2 dst_stage, std::optional<SubresourceRange> range) {
    ASSERT(backing != nullptr);
    BackingImage& b = *backing;
    const bool whole = !range.has_value() ||
                       (range->base.level == 0 && range->base.layer == 0 &&
                        range->extent.levels == info.levels && range->extent.layers == info.layers);
    const State dst{dst_stage, dst_access, dst_layout};
    constexpr vk::AccessFlags2 write_bits = vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eTransferWrite |
                                           vk::AccessFlagBits2::eMemoryWrite;
    const auto needs_barrier = [&](const State& state) {
        // Even an unchanged state needs a barrier after one of these writes, to order two
        // successive writes; a repeated read in the same layout and access needs none.
        return state.layout != dst_layout || state.access != dst_access || (state.access & write_bits);
    };
    const auto append = [&](const State& from, uint32_t level, uint32_t levels, uint32_t layer, uint32_t layers) {
        barriers.push_back(vk::ImageMemoryBarrier2{
            from.stage, from.access, dst_stage, dst_access, from.layout, dst_layout, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, b.image.image, vk::ImageSubresourceRange{aspect, level, levels, layer, layers}});
    };

    if (whole && b.subresource_states.empty()) {
        if (needs_barrier(b.state)) {
            append(b.state, 0, info.levels, 0, info.layers);
            b.state = dst;
        }
        return;
    }
    // The first partial transition splits the state: each level and layer starts from the state
    // the whole image had.
    if (b.subresource_states.empty())
        b.subresource_states.assign(size_t{info.levels} * info.layers, b.state);
    const uint32_t first_level = whole ? 0 : range->base.level;
    const uint32_t level_count = whole ? info.levels : range->extent.levels;
    const uint32_t first_layer = whole ? 0 : range->base.layer;
    const uint32_t layer_count = whole ? info.layers : range->extent.layers;
    for (uint32_t level = first_level; level < first_level + level_count; ++level) {
        for (uint32_t layer = first_layer; layer < first_layer + layer_count; ++layer) {
            // Levels are the outer dimension: with 6 layers, level 2 layer 1 is entry 13.
            const size_t index = size_t{level} * info.layers + layer;
            ASSERT(index < b.subresource_states.size());
            State& state = b.subresource_states[index];
            if (needs_barrier(state)) {
                append(state, level, 1, layer, 1);
                state = dst;
            }
        }
    }
    // After a full transition all entries share the destination's layout and access, so the table
    // is dropped and later calls take the short path again.
    if (whole)
        b.subresource_states.clear();
    // While the table is not empty this holds just the last destination requested; the entries are
    // the true state.
    b.state = dst;
}

}  // namespace VideoCore
