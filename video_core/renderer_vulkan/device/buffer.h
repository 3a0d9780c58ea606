// GPU buffers of the five memory kinds, their memory from the allocator (sparse buffers bind theirs later), the
// registry of live buffers and its memory report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

enum class MemoryType : uint8_t {
    DeviceLocal = 0,   // GPU-only memory
    HostUncached = 1,  // written by the processor, read by the GPU (uploads)
    HostCached = 2,    // read back by the processor (downloads)
    Stream = 3,        // the stream ring; placement from ZELTOR_STREAM_MEMORY
    Sparse = 4,        // sparse-bound, no memory of its own
};

std::string_view BufferTypeName(MemoryType type);

// Where stream memory lives: "device", "host", anything else (the default "cached") host-cached.
enum class StreamMemory : uint8_t { Device = 0, Host = 1, Cached = 2 };
StreamMemory ParseStreamMemory(const char* text);
// ZELTOR_STREAM_MEMORY, read once per process.
StreamMemory StreamPlacement();

VmaMemoryUsage MemoryUsageVma(MemoryType type, StreamMemory placement = StreamPlacement());
VmaAllocationCreateFlags MemoryUsageVmaFlags(MemoryType type, StreamMemory placement = StreamPlacement());
VkMemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type, StreamMemory placement = StreamPlacement());

// One try at allocating a buffer: the request and why it is made.
struct AllocationAttempt {
    VmaAllocationCreateInfo info;
    const char* reason;  // null for the first request
};
// The request for a type, then the fallbacks when the budget refuses it: ignore the budget, then system memory.
std::vector<AllocationAttempt> AllocationAttempts(MemoryType type, bool device_address);
// Prints the refusal line for the first 20 refusals of the process; false once it stays silent.
bool ReportBudgetRefusal(uint64_t size, const char* reason, bool succeeded);

// Owns a Vulkan buffer and its allocation.
class UniqueBuffer {
public:
    UniqueBuffer(vk::Device device, VmaAllocator allocator);
    ~UniqueBuffer();
    UniqueBuffer(const UniqueBuffer&) = delete;
    UniqueBuffer& operator=(const UniqueBuffer&) = delete;
    UniqueBuffer(UniqueBuffer&& other) noexcept;
    UniqueBuffer& operator=(UniqueBuffer&& other) noexcept;

    // Creates the buffer into this empty owner; any failure that the fallbacks cannot cure stops the process.
    void Create(vk::BufferCreateInfo& info, MemoryType type, VmaAllocationInfo* out_info = nullptr);
    void Destroy();

    vk::Buffer Handle() const { return buffer; }
    VmaAllocation Allocation() const { return allocation; }
    VmaAllocator Allocator() const { return allocator; }
    uint64_t DeviceAddress() const { return address; }

private:
    vk::Device device;
    vk::Buffer buffer{};
    uint64_t address = 0;
    VmaAllocator allocator = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
};

// Usage of every GPU buffer: transfers, uniform, storage, index, vertex, indirect and device address.
inline constexpr vk::BufferUsageFlags kBufferUsage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;

class Buffer {
public:
    Buffer(const Vulkan::Instance& instance, uint64_t guest_address, uint64_t size_bytes, MemoryType type,
           std::string_view name = {});
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&&) noexcept = default;
    Buffer& operator=(Buffer&&) noexcept = default;

    // Make processor writes visible to the GPU, or GPU writes to the processor; only for mapped, non-coherent
    // memory.
    void Flush(uint64_t offset, uint64_t size);
    void Invalidate(uint64_t offset, uint64_t size);

    vk::Buffer Handle() const { return buffer.Handle(); }
    uint64_t GuestAddress() const { return guest_address; }
    uint64_t SizeBytes() const { return size_bytes; }
    std::span<uint8_t> MappedSpan() const { return mapped; }
    bool IsCoherent() const { return coherent; }
    MemoryType Type() const { return type; }
    // The device address; a buffer without one stops the process.
    uint64_t BufferDeviceAddress() const;

    // Zeroes the whole buffer from the processor when its memory is host-visible, handing pages that nobody wrote
    // back to the host rather than writing them (platform::zero_memory); false, with nothing done, for memory the
    // processor cannot reach, which the caller clears on the GPU. Only for a buffer no GPU work uses yet.
    bool ZeroFromHost();

private:
    uint64_t guest_address = 0;
    uint64_t size_bytes = 0;
    std::span<uint8_t> mapped;
    bool coherent = false;
    MemoryType type = MemoryType::DeviceLocal;
    UniqueBuffer buffer;
};

// Prints the buffer part of the VRAM report: the total and the ten largest label groups.
void ReportBufferMemory();

}  // namespace VideoCore
