/*
 * Creates and frees Vulkan buffers through VMA, retries an allocation that the memory budget
 * refuses, and keeps a process-wide table of live allocations for the memory report. A memory kind
 * is turned into VMA usage, flags and preferred properties, which become an ordered list of
 * attempts that UniqueBuffer::Create works through. Buffer wraps that owner, registers the
 * allocation under a label and records how the processor can reach the memory. Destruction takes
 * the entry out of the table again. A mutex guards the table because buffers may be created,
 * destroyed and reported from different threads.
 */
#include "video_core/renderer_vulkan/device/buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "platform/memory.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace VideoCore {
namespace {

// The size is what VMA reserved, which can exceed the size asked for, so the report shows memory
// really taken.
struct LiveEntry {
    std::string label;
    uint64_t size;
};

// Every allocator-backed buffer alive, by allocation, for the memory report.
struct LiveBuffers {
    std::mutex mutex;
    std::map<VmaAllocation, LiveEntry> entries;
};

// The local static is built on first use, and the language makes that construction thread-safe.
// Its own mutex guards the entries after that.
LiveBuffers& Live() {
    static LiveBuffers live;
    return live;
}

// Erasing a key that is absent does nothing, so an allocation made through UniqueBuffer alone,
// which was never registered, may come here too.
void Unregister(VmaAllocation allocation) {
    auto& live = Live();
    std::scoped_lock lock{live.mutex};
    live.entries.erase(allocation);
}

}  // namespace

std::string_view BufferTypeName(MemoryType type) {
    switch (type) {
    case MemoryType::DeviceLocal:
        return "DeviceLocal";
    case MemoryType::HostUncached:
        return "HostUncached";
    case MemoryType::HostCached:
        return "HostCached";
    case MemoryType::Stream:
        return "Stream";
    case MemoryType::Sparse:
        return "Sparse";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new enumerator is not handled above.
    return "Invalid";
}

StreamMemory ParseStreamMemory(const char* text) {
    // getenv yields null for an unset variable, and strcmp must not be given null, so this test
    // comes first.
    if (text == nullptr)
        return StreamMemory::Cached;
    // The match is exact and case-sensitive: "device" selects Device, while "Device" falls through
    // to Cached.
    if (std::strcmp(text, "device") == 0)
        return StreamMemory::Device;
    if (std::strcmp(text, "host") == 0)
        return StreamMemory::Host;
    return StreamMemory::Cached;
}

StreamMemory StreamPlacement() {
    static const StreamMemory placement = ParseStreamMemory(std::getenv("ZELTOR_STREAM_MEMORY"));
    return placement;
}

VmaMemoryUsage MemoryUsageVma(MemoryType type, StreamMemory placement) {
    switch (type) {
    case MemoryType::DeviceLocal:
        return VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
    case MemoryType::HostUncached:
    case MemoryType::HostCached:
        return VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
    case MemoryType::Stream:
        return placement == StreamMemory::Device ? VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE
                                                 : VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
    // Sparse buffers never reach VMA in UniqueBuffer::Create, so this value is not used for an
    // allocation there.
    case MemoryType::Sparse:
        return VMA_MEMORY_USAGE_UNKNOWN;
    }
    return VMA_MEMORY_USAGE_UNKNOWN;
}

// The mapped bit makes VMA keep the memory mapped for its whole life, and the automatic usages
// need a host-access bit beside it. Sequential write suits memory that is only filled in order,
// since reading it back can be very slow; random access asks for cached memory. A stream buffer
// gets random for Cached and sequential for Device or Host. Device-local buffers get no bits, so
// they come back without a mapping.
VmaAllocationCreateFlags MemoryUsageVmaFlags(MemoryType type, StreamMemory placement) {
    constexpr VmaAllocationCreateFlags sequential =
        VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    constexpr VmaAllocationCreateFlags random =
        VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
    switch (type) {
    case MemoryType::HostUncached:
        return sequential;
    case MemoryType::HostCached:
        return random;
    case MemoryType::Stream:
        return placement == StreamMemory::Cached ? random : sequential;
    default:
        return 0;
    }
}

// These are preferences and not requirements: VMA may still choose memory that lacks them. Buffer
// therefore reads the real properties after allocation instead of assuming coherence.
VkMemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type, StreamMemory placement) {
    switch (type) {
    case MemoryType::DeviceLocal:
        return 0;
    case MemoryType::Stream:
        return placement == StreamMemory::Cached
                   ? VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT
                   : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    default:
        return VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }
}

std::vector<AllocationAttempt> AllocationAttempts(MemoryType type, bool device_address) {
    VmaAllocationCreateInfo first{};
    // With this bit VMA fails with an out-of-device-memory error instead of exceeding the heap
    // budget, and that error is what moves Create on to the next attempt.
    first.flags = MemoryUsageVmaFlags(type) | VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
    if (device_address)
        first.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
    first.usage = MemoryUsageVma(type);
    first.preferredFlags = MemoryUsagePreferredVmaFlags(type);

    VmaAllocationCreateInfo over_budget = first;
    over_budget.flags &= ~VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
    // Copied from the second attempt, so it also ignores the budget and keeps the mapping and
    // dedicated bits. For the host kinds, which already prefer host memory, only the coherence
    // preference is dropped.
    VmaAllocationCreateInfo system = over_budget;
    system.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
    system.preferredFlags = 0;
    return {{first, nullptr}, {over_budget, "over the VRAM budget"}, {system, "in system memory"}};
}

bool ReportBudgetRefusal(uint64_t size, const char* reason, bool succeeded) {
    static std::atomic<uint32_t> reported{0};
    // fetch_add returns the count before the increment, so values 0 to 19 print and the 21st call
    // is the first silent one. Relaxed order is enough because no other data depends on the
    // counter.
    if (reported.fetch_add(1, std::memory_order_relaxed) >= 20)
        return false;
    // The shift rounds down to whole MiB: a buffer of 1.5 MiB prints as 1, and one under 1 MiB as
    // 0.
    std::printf("VRAM: buffer of %llu MiB refused by the budget; %s %s\n",
                static_cast<unsigned long long>(size >> 20), reason, succeeded ? "instead" : "failed too");
    std::fflush(stdout);
    return true;
}

UniqueBuffer::UniqueBuffer(vk::Device device_, VmaAllocator allocator_) : device(device_), allocator(allocator_) {}

UniqueBuffer::~UniqueBuffer() {
    Destroy();
}

// The source is left with null handles, so its destructor frees nothing. The live table is keyed
// by the allocation handle, which does not change, so its entry stays valid across the move.
UniqueBuffer::UniqueBuffer(UniqueBuffer&& other) noexcept
    : device(other.device), buffer(std::exchange(other.buffer, vk::Buffer{})),
      address(std::exchange(other.address, 0)), allocator(other.allocator),
      allocation(std::exchange(other.allocation, VK_NULL_HANDLE)) {}

UniqueBuffer& UniqueBuffer::operator=(UniqueBuffer&& other) noexcept {
    if (this != &other) {
        // The old buffer must go while the device and allocator that made it are still in place.
        // Without the self-assignment test this would free the very buffer being kept.
        Destroy();
        device = other.device;
        allocator = other.allocator;
        buffer = std::exchange(other.buffer, vk::Buffer{});
        address = std::exchange(other.address, 0);
        allocation = std::exchange(other.allocation, VK_NULL_HANDLE);
    }
    return *this;
}

void UniqueBuffer::Create(vk::BufferCreateInfo& info, MemoryType type, VmaAllocationInfo* out_info) {
    const bool device_address = static_cast<bool>(info.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    if (type == MemoryType::Sparse) {
        // This changes the caller's info. The sparse path leaves the allocation null and out_info
        // untouched.
        info.flags |= vk::BufferCreateFlagBits::eSparseBinding | vk::BufferCreateFlagBits::eSparseResidency;
        const auto [result, created] = device.createBuffer(info);
        Vulkan::Check(result);
        buffer = created;
    } else {
        const VkBufferCreateInfo& raw_info = info;
        VkBuffer raw_buffer = VK_NULL_HANDLE;
        const std::vector<AllocationAttempt> attempts = AllocationAttempts(type, device_address);
        VkResult result = VK_ERROR_UNKNOWN;
        size_t attempt = 0;
        for (; attempt < attempts.size(); ++attempt) {
            result = vmaCreateBuffer(allocator, &raw_info, &attempts[attempt].info, &raw_buffer, &allocation,
                                     out_info);
            // Only running out of device memory leads to another attempt. Success and every other
            // error leave the loop at once.
            if (result != VK_ERROR_OUT_OF_DEVICE_MEMORY)
                break;
        }
        // If all three attempts fail the loop ends with attempt at 3, so the index is clamped to
        // 2, the last one made. An index of 0 means the budget refused nothing, and no line is
        // printed.
        const size_t last = std::min(attempt, attempts.size() - 1);
        if (last > 0)
            ReportBudgetRefusal(info.size, attempts[last].reason, result == VK_SUCCESS);
        ASSERT_MSG(result == VK_SUCCESS, "Failed allocating buffer with error {}",
                   Vulkan::ResultName(static_cast<vk::Result>(result)));
        buffer = vk::Buffer(raw_buffer);
    }
    // This has to follow creation: a non-sparse buffer needs its memory bound before its address
    // is queried, and vmaCreateBuffer has done that by now.
    if (device_address) {
        address = device.getBufferAddress(vk::BufferDeviceAddressInfo(buffer));
        ASSERT_MSG(address != 0, "Failed to get buffer device address");
    }
}

void UniqueBuffer::Destroy() {
    if (allocation != VK_NULL_HANDLE) {
        // Unregistering comes before the free. Once freed, the handle could be reused for another
        // thread's new buffer, and a late erase would remove that buffer's entry.
        Unregister(allocation);
        vmaDestroyBuffer(allocator, static_cast<VkBuffer>(buffer), allocation);
    } else if (buffer) {
        // A buffer without an allocation is a sparse one, made directly on the device and so
        // destroyed there.
        device.destroyBuffer(buffer);
    }
    // Clearing the handles makes a second Destroy, or the destructor after an explicit one, do
    // nothing.
    buffer = vk::Buffer{};
    address = 0;
    allocation = VK_NULL_HANDLE;
}

Buffer::Buffer(const Vulkan::Instance& instance, uint64_t guest_address_, uint64_t size_bytes_, MemoryType type_,
               std::string_view name)
    : guest_address(guest_address_), size_bytes(size_bytes_), type(type_),
      buffer(instance.GetDevice(), instance.GetAllocator()) {
    vk::BufferCreateInfo info({}, size_bytes, kBufferUsage, vk::SharingMode::eExclusive);
    VmaAllocationInfo allocation_info{};
    buffer.Create(info, type, &allocation_info);

    const vk::Device device = instance.GetDevice();
    if (name.empty())
        Vulkan::SetObjectName(device, buffer.Handle(), "Buffer {:#x}:{:#x}", guest_address, size_bytes);
    else
        Vulkan::SetObjectName(device, buffer.Handle(), name);
    // There is no allocation to register, map or query, so a sparse buffer keeps an empty span and
    // coherent stays false.
    if (type == MemoryType::Sparse)
        return;

    // The label is the report's grouping key, so buffers of equal name and type are counted
    // together. An unnamed device-local buffer becomes "unnamed type0".
    const std::string label =
        fmt::format("{} type{}", name.empty() ? std::string_view("unnamed") : name, static_cast<uint32_t>(type));
    {
        auto& live = Live();
        std::scoped_lock lock{live.mutex};
        live.entries.insert_or_assign(buffer.Allocation(), LiveEntry{label, allocation_info.size});
    }
    VkMemoryPropertyFlags memory_flags = 0;
    vmaGetAllocationMemoryProperties(instance.GetAllocator(), buffer.Allocation(), &memory_flags);
    // The span ends at the requested size, not at the possibly larger allocation.
    if (allocation_info.pMappedData != nullptr)
        mapped = std::span<uint8_t>(static_cast<uint8_t*>(allocation_info.pMappedData), size_bytes);
    coherent = (memory_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

bool Buffer::ZeroFromHost() {
    if (type == MemoryType::Sparse)
        return false;
    VkMemoryPropertyFlags memory_flags = 0;
    vmaGetAllocationMemoryProperties(buffer.Allocator(), buffer.Allocation(), &memory_flags);
    if ((memory_flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0)
        return false;
    void* data = mapped.empty() ? nullptr : mapped.data();
    const bool map = data == nullptr;
    if (map && vmaMapMemory(buffer.Allocator(), buffer.Allocation(), &data) != VK_SUCCESS)
        return false;
    platform::zero_memory(data, size_bytes);
    // The flush has to happen while the memory is still mapped, hence before the unmap below.
    if ((memory_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0)
        vmaFlushAllocation(buffer.Allocator(), buffer.Allocation(), 0, size_bytes);
    if (map)
        vmaUnmapMemory(buffer.Allocator(), buffer.Allocation());
    return true;
}

// Call it after writing and before the GPU work that reads the range is submitted. The offset
// counts from the start of the buffer.
void Buffer::Flush(uint64_t offset, uint64_t size) {
    if (mapped.empty() || coherent)
        return;
    vmaFlushAllocation(buffer.Allocator(), buffer.Allocation(), offset, size);
}

// Call it once the GPU has finished writing and before the processor reads, or stale cache
// contents may be seen.
void Buffer::Invalidate(uint64_t offset, uint64_t size) {
    if (mapped.empty() || coherent)
        return;
    vmaInvalidateAllocation(buffer.Allocator(), buffer.Allocation(), offset, size);
}

uint64_t Buffer::BufferDeviceAddress() const {
    ASSERT_MSG(buffer.DeviceAddress() != 0, "Can't get BDA from a non BDA buffer");
    return buffer.DeviceAddress();
}

void ReportBufferMemory() {
    struct Group {
        uint32_t count = 0;
        uint64_t bytes = 0;
    };
    std::map<std::string, Group> groups;
    uint64_t total = 0;
    {
        auto& live = Live();
        std::scoped_lock lock{live.mutex};
        // The lock covers only this summing; sorting and printing work on the copies, so buffer
        // creation is not held up by output.
        for (const auto& [allocation, entry] : live.entries) {
            Group& group = groups[entry.label];
            ++group.count;
            group.bytes += entry.size;
            total += entry.size;
        }
    }
    // Bytes come first in the tuple, so the descending sort puts the largest group in front; equal
    // sizes are ordered by label, also descending.
    std::vector<std::tuple<uint64_t, std::string, uint32_t>> sorted;
    for (const auto& [label, group] : groups)
        sorted.emplace_back(group.bytes, label, group.count);
    std::sort(sorted.begin(), sorted.end(), std::greater<>());

    // The total covers every group, including those past the tenth. Each figure is rounded down by
    // itself, so two groups of 1.5 MiB show 1 and 1 beside a total of 3.
    std::string line = fmt::format("VRAM:   VMA buffers {} MiB:", total >> 20);
    for (size_t i = 0; i < sorted.size() && i < 10; ++i) {
        const auto& [bytes, label, count] = sorted[i];
        line += fmt::format(" [{} x{} {} MiB]", label, count, bytes >> 20);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace VideoCore
