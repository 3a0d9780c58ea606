// TEMPORARY: stands in for the texture cache's images of display buffers until that cache serves the presenter.
// Each flipped linear display buffer has a device image of its own, keyed by guest address; at every flip its guest
// bytes are copied in through the staging pool when they changed. A tiled buffer is not detiled here: one warning, then black frames.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;
class StagingBufferPool;

// The sampled format of a display buffer's pixel format and whether its colour is sRGB-encoded; null for a pixel
// format the video-out library does not define.
struct DisplayFormat {
    vk::Format format;
    uint32_t bytes_per_pixel;
    bool srgb;
};
std::optional<DisplayFormat> DisplayFormatOf(uint32_t pixel_format);

class DisplayImages {
public:
    struct Buffer {
        uint64_t address = 0;
        uint32_t pixel_format = 0;
        uint32_t tiling_mode = 0;  // 1 linear
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t pitch = 0;  // in pixels
    };

    DisplayImages(const Instance& instance, Scheduler& scheduler, StagingBufferPool& staging);
    ~DisplayImages();
    DisplayImages(const DisplayImages&) = delete;
    DisplayImages& operator=(const DisplayImages&) = delete;

    struct Shown {
        vk::Image image;
        vk::ImageView view;
        vk::Format format{};
    };
    // Records the upload of the buffer's current bytes and leaves the image in SHADER_READ_ONLY_OPTIMAL; returns the
    // image, or a null one when the buffer cannot be shown (tiled, unknown format, no size).
    Shown Update(const Buffer& buffer);

private:
    struct Entry {
        vk::Image image;
        vk::ImageView view;
        VmaAllocation allocation = nullptr;
        vk::Format format{};
        uint32_t width = 0;
        uint32_t height = 0;
        bool initialised = false;
        std::vector<uint8_t> shadow;  // the bytes last uploaded
    };
    void Destroy(Entry& entry);

    const Instance& instance;
    Scheduler& scheduler;
    StagingBufferPool& staging;
    std::unordered_map<uint64_t, Entry> entries;
    std::vector<uint8_t> incoming;
    bool warned_tiled = false;
};

}  // namespace Vulkan
