// The performance figures of the overlay's performance line: a sampler thread measures the GPU's name, the process's
// CPU load and memory, the host's memory and the device's memory every 500 ms, so that drawing never waits for the
// host's counters; Format turns a sample into the line's text.
#pragma once

#include <cstdint>
#include <string>

namespace Vulkan {
class Instance;
}

namespace ZeltorPerfStats {

// The last six fields are -1 while not available.
struct Sample {
    float fps = 0;          // frames per second (filled by the overlay)
    float frame_ms = 0;     // frame time in ms (filled by the overlay)
    std::string upscaler;   // upscaler name (filled by the overlay; empty: none)
    std::string gpu_name;   // the Vulkan device's name
    float gpu_percent = -1;  // 3D engine load of this process, 0..100
    float cpu_percent = -1;  // CPU load of this process, 0..100 of all hardware threads
    double ram_used_gb = -1;     // the process's resident memory, bytes / 2^30
    double ram_total_gb = -1;    // installed physical memory
    double vram_used_gb = -1;    // device-local memory in use
    double vram_budget_gb = -1;  // device-local memory budget
};

// Bits of the item mask (the settings field overlay_items), in the order the items are printed.
enum Item : uint32_t {
    kFps = 1u << 0,
    kFrameTime = 1u << 1,
    kUpscaler = 1u << 2,
    kGpu = 1u << 3,
    kCpu = 1u << 4,
    kRam = 1u << 5,
    kVram = 1u << 6,
};
// The items the sampler measures.
inline constexpr uint32_t kSampledItems = kGpu | kCpu | kRam | kVram;

// The first call starts the sampler thread over `instance`, which must live until Stop; later calls do nothing until
// Stop. Safe from any thread. A thread that cannot be started leaves every figure unavailable.
void Start(const Vulkan::Instance& instance);

// Ends the sampler thread and waits for it, so that the instance may go; every figure is unavailable again and the
// next Start begins anew. Nothing when the sampler is not running. Safe from any thread but the sampler's.
void Stop();

// A copy of the latest sample; before the sampler's first cycle, the initial one (every figure unavailable).
Sample Latest();

// The items of `mask` in bit order, separated by three spaces on one line or by line breaks.
std::string Format(const Sample& sample, uint32_t mask, bool one_line);

}  // namespace ZeltorPerfStats
