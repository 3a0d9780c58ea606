// Temporary form of the texture cache, until it is built: the calls the buffer cache and the memory manager make,
// answering that there are no images. Virtual, so that tests can observe the calls.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace VideoCore {

struct Image;

class TextureCache {
public:
    // The metadata surfaces of render and depth targets, by guest address.
    struct MetaDataInfo {
        enum class Type { CMask, FMask, HTile };
        Type type;
    };

    virtual ~TextureCache() = default;
    // A processor write into guest memory that may back an image.
    virtual void NoteBackingWrite(uint64_t /*address*/, uint64_t /*size*/) {}
    // Completes pending image readbacks over the range; true when any was resolved. There are none yet.
    virtual bool ResolveReadbacks(uint64_t /*address*/, uint64_t /*size*/, bool /*on_gpu_thread*/,
                                  const char* /*source*/) {
        return false;
    }
    // The image occupying the range (only GPU-written ones with gpu_written_only); there are no images yet.
    virtual Image* FindImageFromRange(uint64_t /*address*/, uint64_t /*size*/, bool /*gpu_written_only*/) {
        return nullptr;
    }
    virtual void TouchImage(Image& /*image*/) {}
    // Changes whenever an image is registered or unregistered.
    uint64_t memo_epoch = 0;
    std::unordered_map<uint64_t, MetaDataInfo> surface_metas;
};

}  // namespace VideoCore
