// TEMPORARY: the face of the rasterizer's draw pipe that the command processor reads, until the pipe is built. The
// rasterizer holds none (a null pointer), so everything it is asked to run in order runs at once on the caller.
#pragma once

#include <atomic>
#include <cstdint>

namespace Vulkan {

// The rasterizer's ring of draw packets: monotonic publish and consume positions; packets are outstanding while the
// consume position lags.
class DrawPipe {
public:
    std::atomic<uint64_t> publish_position{0};
    std::atomic<uint64_t> consume_position{0};
    // True on the pipe's own thread.
    static inline thread_local bool on_stage_b = false;

    bool HasPending() const {
        return consume_position.load(std::memory_order_acquire) < publish_position.load(std::memory_order_acquire);
    }
};

}  // namespace Vulkan
