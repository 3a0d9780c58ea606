// TEMPORARY: least forms of the pipeline-cache and scheduler counters that the frame statistics report reads, until
// those subsystems exist. The counters are the real process-wide atomics; the two reports do nothing yet.
#pragma once

#include <atomic>
#include <cstdint>

namespace Vulkan {

// Shader and pipeline compiles and their phases, added to by the pipeline cache's compile paths.
inline std::atomic<std::uint32_t> g_zeltor_compiles{0};
inline std::atomic<std::uint64_t> g_zeltor_compile_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_capture_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_async_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_compile_wait_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_snapshot_ns{0};
inline std::atomic<std::uint64_t> g_zeltor_guest_wait_ns{0};
inline std::atomic<std::uint32_t> g_zeltor_pending_draws{0};

// The number of times a thread had to synchronise with the command recorder; the scheduler's counter once it exists.
inline std::atomic<std::uint64_t> g_scheduler_direct_recordings{0};

// The pipeline cache's compiler statistics line; nothing without compile workers.
inline void ReportCompilerStats() {}

namespace WaitDiagnostics {
// The wait-profile lines; nothing without wait sites.
inline void Report() {}
}  // namespace WaitDiagnostics

}  // namespace Vulkan
