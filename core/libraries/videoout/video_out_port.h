// The video-out port and the console records it shares with the game: buffer attributes, flip and vblank status,
// resolution. One port exists (handle 1); the video-out driver owns it, the command processor reads its labels.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "video_core/display_buffers.h"

namespace Libraries::VideoOut {

inline constexpr std::int32_t MaxDisplayBufferGroups = 4;

struct FlipStatus {
    std::uint64_t count;
    std::uint64_t process_time;
    std::uint64_t tsc;
    std::int64_t flip_arg;
    std::uint64_t submit_tsc;
    std::uint64_t reserved0;
    std::int32_t gc_queue_num;
    std::int32_t flip_pending_num;
    std::int32_t current_buffer;
    std::uint32_t reserved1;
};
static_assert(sizeof(FlipStatus) == 64);

struct SceVideoOutVblankStatus {
    std::uint64_t count;
    std::uint64_t process_time;
    std::uint64_t tsc;
    std::uint64_t reserved[2];
};
static_assert(sizeof(SceVideoOutVblankStatus) == 40);

struct SceVideoOutResolutionStatus {
    std::int32_t width;
    std::int32_t height;
    std::int32_t pane_width;
    std::int32_t pane_height;
    std::uint64_t refresh_rate;
    float screen_size_in_inch;
    std::uint16_t flags;
    std::uint8_t reserved[18];
};
static_assert(sizeof(SceVideoOutResolutionStatus) >= 44);

struct DisplayBufferSlot {
    std::int32_t group_index = -1;  // -1: no buffer registered
    std::uint64_t address = 0;
    std::uint64_t second_address = 0;
};

// The buffer labels, their lock and label_cv are those of the base, which the command processor sees.
struct VideoOutPort : DisplayLabels {
    SceVideoOutResolutionStatus resolution{};
    std::array<DisplayBufferSlot, MaxDisplayBuffers> buffer_slots{};
    std::array<BufferAttributeGroup, MaxDisplayBufferGroups> groups{};
    FlipStatus flip_status{};
    SceVideoOutVblankStatus vblank_status{};
    // Event-queue handles, in registration order (duplicates allowed); under the label lock.
    std::vector<std::int64_t> flip_events;
    std::vector<std::int64_t> vblank_events;
    std::mutex port_mutex; // the status lock: flip status, buffer slots and attribute groups
    std::condition_variable vblank_cv;  // notify-all at every vblank
    std::atomic<std::int32_t> flip_rate{0};  // vblanks skipped between flips, as the game set it
    std::int32_t prev_index = -1;  // buffer index of the previous flip; under the label lock
    std::atomic<bool> is_open{false};
    std::atomic<bool> hdr_output{false};
};

}  // namespace Libraries::VideoOut
