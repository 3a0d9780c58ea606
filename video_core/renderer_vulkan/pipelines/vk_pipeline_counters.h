// The pipeline cache's process-wide counters, read and zeroed by the frame statistics report (times in
// nanoseconds, steady clock).
#pragma once

#include <atomic>
#include <cstdint>

namespace Vulkan {

// Pipelines built on the GPU thread and shader modules compiled synchronously, and the time spent on them.
inline std::atomic<std::uint32_t> g_zeltor_compiles{0};
inline std::atomic<std::uint64_t> g_zeltor_compile_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_capture_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_async_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_compile_wait_ns{0};
// Capturing the state of asynchronous graphics jobs.
inline std::atomic<std::uint64_t> g_zeltor_snapshot_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_guest_wait_ns{0};
// Draws skipped because a shader or pipeline was pending.
inline std::atomic<std::uint32_t> g_zeltor_pending_draws{0};

}  // namespace Vulkan

namespace Vulkan {

// Capture jobs that got a recycled IR pool set; read and zeroed by the compiler statistics line.
inline std::atomic<std::uint32_t> g_zeltor_pool_reuses{0};

}  // namespace Vulkan
