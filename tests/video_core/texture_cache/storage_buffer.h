// A host-visible storage buffer (or, with another usage, copy destination) that tests read results from.
#pragma once

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace VkTest {

class StorageBuffer {
public:
    StorageBuffer(VmaAllocator allocator_, uint64_t size, VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT)
        : allocator{allocator_} {
        const VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size, usage,
                                    VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        VmaAllocationCreateInfo ai{};
        ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
        ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
        VmaAllocationInfo info{};
        VkBuffer raw{};
        EXPECT_EQ(vmaCreateBuffer(allocator, &ci, &ai, &raw, &allocation, &info), VK_SUCCESS);
        buffer = raw;
        mapped = info.pMappedData;
    }
    ~StorageBuffer() { vmaDestroyBuffer(allocator, static_cast<VkBuffer>(buffer), allocation); }
    StorageBuffer(const StorageBuffer&) = delete;
    StorageBuffer& operator=(const StorageBuffer&) = delete;

    // Copies the buffer's first `size` bytes out, after making the device's writes visible.
    void ReadBack(void* out, uint64_t size) const {
        vmaInvalidateAllocation(allocator, allocation, 0, VK_WHOLE_SIZE);
        std::memcpy(out, mapped, size);
    }

    VmaAllocator allocator;
    VmaAllocation allocation = nullptr;
    vk::Buffer buffer;
    void* mapped = nullptr;
};

}  // namespace VkTest
