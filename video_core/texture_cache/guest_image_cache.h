// The rasterizer's link to the texture cache: the entries that guest faults, guest memory events and the end of a
// submission reach, and who asks for a pending image readback.
#pragma once

#include <cstdint>

namespace VideoCore {

// Who asks for pending image readbacks to be completed; the order is that of the readback statistics.
enum class ReadbackSource : uint8_t {
    Unknown,
    BufferObtain,
    BufferForImage,
    BufferUpload,
    CpuWrite,
    CpuRead,
    ImageDownload,
    GpuPartialWrite,
    ImageRefresh,
    CacheCleanup,
    ImageFree,
    Count,
};

class GuestImageCache {
public:
    virtual ~GuestImageCache() = default;
    // Completes the pending readbacks that would write [address, address + size); true when one was waited for.
    virtual bool ResolveReadbacks(uint64_t address, uint64_t size, bool on_gpu_thread, ReadbackSource source) = 0;
    // The processor wrote the range.
    virtual void InvalidateMemory(uint64_t address, uint64_t size) = 0;
    // The guest unmapped the range: its images go.
    virtual void UnmapMemory(uint64_t address, uint64_t size) = 0;
    // The host wrote the range of guest memory directly.
    virtual void NoteBackingWrite(uint64_t address, uint64_t size) = 0;
    // After every submission: GPU-written images go back to guest memory, then unused images are collected.
    virtual void ProcessDownloadImages() = 0;
    virtual void RunGarbageCollector() = 0;
};

}  // namespace VideoCore
