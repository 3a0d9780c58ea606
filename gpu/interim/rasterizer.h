// Temporary forms of the rasterizer and the texture cache, until those subsystems are built: just the operations
// that the GPU layer's memory manager calls, doing nothing. Virtual, so that tests can observe the calls.
#pragma once

#include <cstdint>

namespace VideoCore {

class TextureCache {
public:
    virtual ~TextureCache() = default;
    // A processor write into guest memory that may back an image.
    virtual void NoteBackingWrite(uint64_t /*address*/, uint64_t /*size*/) {}
};

}  // namespace VideoCore

namespace Vulkan {

class Rasterizer {
public:
    virtual ~Rasterizer() = default;
    virtual void RegisterMemory(uint64_t /*address*/, uint64_t /*size*/) {}
    virtual void MapMemory(uint64_t /*address*/, uint64_t /*size*/) {}
    virtual void UnmapMemory(uint64_t /*address*/, uint64_t /*size*/) {}
    virtual void InvalidateMemory(uint64_t /*address*/, uint64_t /*size*/, bool /*from_gpu*/) {}
    virtual VideoCore::TextureCache& GetTextureCache() { return texture_cache_; }

private:
    VideoCore::TextureCache texture_cache_;
};

}  // namespace Vulkan
