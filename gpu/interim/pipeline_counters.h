// TEMPORARY: least forms of the pipeline-cache and scheduler counters that the frame statistics report reads, until
// those subsystems exist. The counters are the real process-wide atomics; the two reports do nothing yet.
#pragma once

#include <atomic>
#include <cstdint>

#include "video_core/renderer_vulkan/vk_pipeline_counters.h"

namespace Vulkan {

// The number of times a thread had to synchronise with the command recorder; the scheduler's counter once it exists.
inline std::atomic<std::uint64_t> g_scheduler_direct_recordings{0};

// The pipeline cache's compiler statistics line; nothing without compile workers.
inline void ReportCompilerStats() {}

namespace WaitDiagnostics {
// The wait-profile lines; nothing without wait sites.
inline void Report() {}
}  // namespace WaitDiagnostics

}  // namespace Vulkan
