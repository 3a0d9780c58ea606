// How a start gets the stored pipelines back: the choice from the environment and the device, and the blocking
// warm-up's loading screen, redrawn at most four times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace Vulkan {

class PipelineCache;

enum class WarmupStart {
    Precompile,  // blocking, announced; ZELTOR_PRECOMPILE_EXIT then ends the process
    OnDemand,    // driver pipeline binaries restore each pipeline when asked for
    Background,  // the game starts at once (blocking when the background warm-up cannot start)
    Blocking,
};

// The switches as read from the environment (null when unset) and the pipeline cache switch.
struct WarmupSwitches {
    const char* pipeline_binaries = nullptr;  // ZELTOR_PIPELINE_BINARIES
    const char* binary_isolated = nullptr;    // ZELTOR_PIPELINE_BINARY_ISOLATED
    const char* capture_only = nullptr;       // ZELTOR_PIPELINE_CAPTURE_ONLY
    const char* precompile = nullptr;         // ZELTOR_PRECOMPILE
    const char* background = nullptr;         // ZELTOR_BACKGROUND_WARMUP
    bool cache_enabled = true;                // ZELTOR_PIPELINE_CACHE
};
WarmupSwitches WarmupSwitchesFromEnvironment();

// A switch "is on" when its first character is '1', 't' or 'y'.
WarmupStart ChooseWarmupStart(const WarmupSwitches& switches, bool binaries_supported);

// The blocking warm-up's progress: the stage text on every call, the loading screen when 250 ms have passed.
class LoadingProgress {
public:
    using Clock = std::function<uint64_t()>;  // nanoseconds
    LoadingProgress(std::function<void()> present_loading_frame, Clock clock);
    void operator()(uint32_t done, uint32_t total, const char* stage);

private:
    std::function<void()> present;
    Clock clock;
    uint64_t start;
};

// Chooses and starts; returns what ran. `present_loading_frame` draws the loading screen.
WarmupStart StartPipelineWarmUp(PipelineCache& cache, bool binaries_supported,
                                const std::function<void()>& present_loading_frame);

// The last line of an orderly exit (the guest's exit, a closed window, SIGTERM), where no destructor runs: performs
// the store's queued writes (so what this run compiled is there next time), saves the driver pipeline cache (waiting
// at most kExitSaveLimit for it), then prints "Pipeline cache: N shaders translated".
void ReportPipelineCacheAtExit();
inline constexpr std::chrono::milliseconds kExitSaveLimit{10000};

}  // namespace Vulkan
