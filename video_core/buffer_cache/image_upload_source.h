// The texture cache's link to the buffer cache, which builds on it: the buffer that holds an image's guest bytes for
// an upload, the stream buffer that the tiling engine shares, and the figures of the memory report.
#pragma once

#include <cstdint>

namespace VideoCore {

class Buffer;
class StreamBuffer;

// A buffer and the byte offset of a range's first byte in it.
struct BufferRef {
    const Buffer* buffer;
    uint64_t offset;
};

class ImageUploadSource {
public:
    virtual ~ImageUploadSource() = default;
    // The source of an image upload of [addr, addr + size).
    virtual BufferRef ObtainBufferForImage(uint64_t addr, uint32_t size) = 0;
    virtual StreamBuffer& GetStreamBuffer() = 0;
    virtual uint64_t DeviceArenaBytes() const = 0;
    virtual uint64_t SystemArenaBytes() const = 0;
    // Prints the arenas' resident memory.
    virtual void ReportResidency() const = 0;
};

}  // namespace VideoCore
