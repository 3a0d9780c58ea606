// What the frame statistics summary of the video-out library (above this layer) takes from the GPU side: the
// recorder synchronisations counted since the last call (the call resets the count), and the reports printed after
// the summary line (the pipeline cache's compiler statistics, then the wait profile). The presenter installs the
// source while it lives; both entries are optional.
#pragma once

#include <cstdint>
#include <mutex>

namespace Vulkan {

struct GpuWindowSource {
    void* user = nullptr;
    std::uint64_t (*take_recorder_syncs)() = nullptr;
    void (*print_reports)(void* user) = nullptr;
};
// Installs the source of every later summary of the process. Without one a summary counts 0 recorder syncs and
// prints no reports.
void SetGpuWindowSource(const GpuWindowSource& source);
// Removes the source installed with `user`, waiting for a summary that is using it; another source stays.
void ClearGpuWindowSource(const void* user);

// The installed source (empty entries when there is none) and the lock that holds back its removal while a summary
// uses it.
struct HeldGpuWindowSource {
    std::unique_lock<std::mutex> lock;
    GpuWindowSource source;
};
HeldGpuWindowSource HoldGpuWindowSource();

}  // namespace Vulkan
