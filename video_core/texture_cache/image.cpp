#include "video_core/texture_cache/image.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_platform.h"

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

UniqueImage::UniqueImage(UniqueImage&& other) noexcept
    : device{other.device}, allocator{other.allocator}, allocation{other.allocation}, image{other.image},
      image_ci{other.image_ci}, allocation_size{other.allocation_size} {
    other.allocation = VK_NULL_HANDLE;
    other.image = nullptr;
}

UniqueImage& UniqueImage::operator=(UniqueImage&& other) noexcept {
    if (this == &other)
        return *this;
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
    alloc_ci.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
    alloc_ci.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    const VkImageCreateInfo& raw_ci = ci;
    VkImage raw_image = VK_NULL_HANDLE;
    VmaAllocationInfo alloc_info{};
    VkResult result = vmaCreateImage(allocator, &raw_ci, &alloc_ci, &raw_image, &allocation, &alloc_info);
    if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
        alloc_ci.flags = 0;
        result = vmaCreateImage(allocator, &raw_ci, &alloc_ci, &raw_image, &allocation, &alloc_info);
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
        std::lock_guard lock{live.mutex};
        std::printf("VRAM:   host images alive %llu, %llu MiB; largest formats:",
                    static_cast<unsigned long long>(live.total.count),
                    static_cast<unsigned long long>(live.total.bytes >> 20));
        entries.reserve(live.formats.size());
        for (const auto& [format, count] : live.formats)
            entries.push_back({count.bytes, format, count.count});
    }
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
