// The video-out library's records that the GPU side below it reads: the display buffers' attributes and pixel
// formats (the texture cache and the presenter make images of them), the buffer labels that the command processor
// waits on, and the count of executed flips. The video-out library (core/libraries/videoout/) owns and fills them.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Libraries::VideoOut {

inline constexpr std::int32_t MaxDisplayBuffers = 16;

// Pixel formats of display buffers.
enum class PixelFormat : std::uint32_t {
    A8R8G8B8Srgb = 0x80000000,
    A8B8G8R8Srgb = 0x80002200,
    A2R10G10B10Srgb = 0x88000000,
    A2R10G10B10 = 0x88060000,
    A2R10G10B10Bt2020Pq = 0x88740000,
    A16R16G16B16Float = 0xC1060000,
};

struct BufferAttribute {
    std::uint32_t pixel_format;
    std::uint32_t tiling_mode;
    std::uint32_t aspect_ratio;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t pitch_in_pixel;
    std::uint32_t option;
    std::uint32_t reserved0;
    std::uint64_t reserved1;
};
static_assert(sizeof(BufferAttribute) == 40);

struct BufferAttributeGroup {
    bool is_occupied = false;
    BufferAttribute attrib{};
};

// The part of the video-out port that the command processor sees: the buffer labels, their lock and the condition
// variable that every reset of a label notifies.
struct DisplayLabels {
    // The 16 contiguous buffer labels handed to the game; the GPU command stream writes them.
    std::array<std::uint64_t, MaxDisplayBuffers> buffer_labels{};
    std::mutex vo_mutex;   // the label lock: label resets, vblank status, the event lists, label_cv and vblank_cv
    std::condition_variable label_cv;   // notify-one whenever a label is reset to 0

    // The command processor's wait on a buffer label: under the label lock, waits on label_cv until `pred()` passes.
    template <typename Pred>
    void WaitVoLabel(Pred&& pred) {
        std::unique_lock lock{vo_mutex};
        label_cv.wait(lock, pred);
    }
};

}  // namespace Libraries::VideoOut

namespace Vulkan {
// Flips executed since start: counted by video out, read by other parts. Defined here, so that a reader below the
// video-out driver links without it.
inline std::atomic<std::uint64_t> zeltor_flip_count{0};
}  // namespace Vulkan
