// TEMPORARY: least form of the GPU timestamp profiler, until the diagnostics subsystem builds it: always off
// (`instance_ptr` null), so callers that test it record no timestamps.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Vulkan {

class Instance;
class Scheduler;

class GpuProfiler {
public:
    // Would create the profiler when ZELTOR_GPU_PROFILE is 1; this form never does.
    static void Init(const Instance& /*instance*/, Scheduler& /*scheduler*/) {}
    static inline GpuProfiler* instance_ptr = nullptr;

    void BeginFrame() {}
    void WriteTimestamp(std::uint64_t /*label*/) {}
    void MarkPass(std::uint64_t label, const std::string& name) { labels.try_emplace(label, name); }

    std::unordered_map<std::uint64_t, std::string> labels;
};

}  // namespace Vulkan
