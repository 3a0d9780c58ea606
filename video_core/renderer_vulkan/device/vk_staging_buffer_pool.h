// Short-lived GPU-visible memory for uploads, downloads and device-local scratch space. Per memory type: a ring
// of 16 MiB stream-buffer blocks for small requests and a list of whole buffers for large or held ones. A request
// never waits for the GPU: it takes a block with room or a whole buffer whose work is done, or makes new memory.
// Once per frame, memory idle long enough is freed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/stream_buffer.h"

namespace Vulkan {

class Instance;
class Scheduler;

struct StagingBufferRef {
    VideoCore::Buffer* buffer;
    uint64_t offset;
    uint64_t size;
    uint8_t* mapped;  // null for memory that is not host-visible
    VideoCore::MemoryType type;
};

class StagingBufferPool {
public:
    static constexpr uint64_t kBlockSize = 16ull << 20;
    static constexpr uint64_t kMaxRingRequest = 16ull << 20;
    static constexpr uint64_t kMinLargeGranule = 64ull << 10;
    static constexpr uint64_t kDeviceIdleFrames = 300;
    static constexpr uint64_t kHostIdleFrames = 3000;
    static constexpr uint64_t kDefaultHostKeepBlocks = 32;
    static constexpr uint64_t kDefaultDeviceKeepBlocks = 4;
    static constexpr uint64_t kInitialHostUncachedBlocks = 8;

    struct Block {
        std::unique_ptr<VideoCore::StreamBuffer> stream;
        uint64_t last_use_frame;
    };
    struct Ring {
        std::vector<Block> blocks;
        uint64_t first_tried = 0;
    };
    struct LargeBuffer {
        std::unique_ptr<VideoCore::Buffer> buffer;
        uint64_t tick;
        uint64_t last_use_frame;
        bool held;
    };

    StagingBufferPool(const Instance& instance, Scheduler& scheduler);
    ~StagingBufferPool();
    StagingBufferPool(const StagingBufferPool&) = delete;
    StagingBufferPool& operator=(const StagingBufferPool&) = delete;

    // Space of `size` bytes of a type from DeviceLocal, HostUncached and HostCached. Up to 16 MiB without hold
    // comes from the type's ring (aligned to `alignment`); larger or held requests get a whole buffer at offset 0.
    StagingBufferRef Request(uint64_t size, VideoCore::MemoryType type, uint64_t alignment = 0, bool hold = false);
    // Ends a held request: the buffer may be reused once the GPU passes the current tick.
    void FreeDeferred(const StagingBufferRef& ref);
    // Advances the frame counter and frees what stayed idle long enough.
    void TickFrame();
    // Publishes nothing.
    void PublishStats() {}

    // The number of whole 16 MiB blocks in a keep setting given in MiB (text that is not a number gives 0).
    static uint64_t KeepBlocks(const char* megabytes, uint64_t default_blocks);
    // The size a whole buffer for `size` bytes is made with, and the largest buffer reused for it.
    static uint64_t LargeRoundedSize(uint64_t size);
    static uint64_t LargeReuseLimit(uint64_t size);

    const Ring& GetRing(VideoCore::MemoryType type) const { return rings[Index(type)]; }
    const std::vector<LargeBuffer>& GetLarge(VideoCore::MemoryType type) const { return large[Index(type)]; }
    uint64_t HostKeepBlocks() const { return host_keep; }
    uint64_t DeviceKeepBlocks() const { return device_keep; }
    uint64_t Frame() const { return frame; }

private:
    static size_t Index(VideoCore::MemoryType type);
    StagingBufferRef RequestFromRing(uint64_t size, VideoCore::MemoryType type, uint64_t alignment);
    StagingBufferRef RequestLarge(uint64_t size, VideoCore::MemoryType type, bool hold);
    void TrimRing(Ring& ring, uint64_t keep, uint64_t idle_frames);
    void TrimLarge(std::vector<LargeBuffer>& list, uint64_t idle_frames);
    // Whether the GPU has passed `tick`, refreshing the semaphore once when the known tick is behind.
    bool GpuPassed(uint64_t tick);

    const Instance& instance;
    Scheduler& scheduler;
    std::array<Ring, 3> rings;
    uint64_t host_keep;
    uint64_t device_keep;
    std::array<std::vector<LargeBuffer>, 3> large;
    uint64_t frame = 0;
};

}  // namespace Vulkan
