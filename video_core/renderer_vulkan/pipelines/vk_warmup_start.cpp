/*
 * Picks how cached pipelines are made ready at startup, starts that mode and drives the loading
 * overlay while a blocking one runs. The choice is a pure function of the switches and of binary
 * support; StartPipelineWarmUp acts on it and returns the mode that was really used. A separate
 * exit routine flushes the store and saves the driver cache.
 */
#include "video_core/renderer_vulkan/pipelines/vk_warmup_start.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/env.h"
#include "common/switches.h"
#include "video_core/renderer_vulkan/pipelines/overlay_loading.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_create.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/pipelines/vk_warmup_pool.h"

namespace Vulkan {

namespace {

bool On(const char* value) {
    return EmulatorSettingsImpl::ParseFlag(value, false);
}

}  // namespace

WarmupSwitches WarmupSwitchesFromEnvironment() {
    return {Common::Switch("ZELTOR_PIPELINE_BINARIES"), Common::Switch("ZELTOR_PIPELINE_BINARY_ISOLATED"),
            Common::Switch("ZELTOR_PIPELINE_CAPTURE_ONLY"), Common::Switch("ZELTOR_PRECOMPILE"),
            Common::Switch("ZELTOR_BACKGROUND_WARMUP"), PipelineCacheEnabled()};
}

WarmupStart ChooseWarmupStart(const WarmupSwitches& s, bool binaries_supported) {
    // An unset switch counts as on, but a disabled cache overrides it.
    const bool binaries = (s.pipeline_binaries == nullptr || On(s.pipeline_binaries)) && s.cache_enabled;
    const bool on_demand_allowed = !(On(s.binary_isolated) && On(s.capture_only));
    // The order sets the priority: precompiling beats on-demand, which beats the background
    // switch. With no switch set and the cache enabled, the result is OnDemand when binaries are
    // supported and Background otherwise.
    if (On(s.precompile))
        return WarmupStart::Precompile;
    if (on_demand_allowed && binaries && binaries_supported)
        return WarmupStart::OnDemand;
    // Only the first character is tested, so "off" still selects Background.
    if (s.background != nullptr && s.background[0] == '0')
        return WarmupStart::Blocking;
    return WarmupStart::Background;
}

// Members are initialised in declaration order, so the class must declare clock before start,
// whose initialiser calls it.
LoadingProgress::LoadingProgress(std::function<void()> present_loading_frame, Clock clock_)
    : present{std::move(present_loading_frame)}, clock{std::move(clock_)}, start{clock()} {}

void LoadingProgress::operator()(uint32_t done, uint32_t total, const char* stage) {
    ZeltorOverlay::SetLoadingStage(stage);
    const uint64_t now = clock();
    // Frames are at least 250 ms apart, counted from construction at first. Calls at 100, 260, 400
    // and 520 ms present at 260 and 520; the stage text is updated on every call.
    if (now - start < 250'000'000)
        return;
    start = now;
    ZeltorOverlay::SetLoading(true, done, total);
    if (present)
        present();
}

WarmupStart StartPipelineWarmUp(PipelineCache& cache, bool binaries_supported,
                                const std::function<void()>& present_loading_frame) {
    WarmupStart start = ChooseWarmupStart(WarmupSwitchesFromEnvironment(), binaries_supported);
    if (start == WarmupStart::OnDemand) {
        cache.StartOnDemand();
        return start;
    }
    if (start == WarmupStart::Background) {
        if (cache.StartBackgroundWarmUp())
            return start;
        // The cache did not start the background warm-up, so the work is done here before
        // returning.
        start = WarmupStart::Blocking;
    }
    ZeltorOverlay::SetLoading(true, 0, 0);
    // Shows a first frame at once, since the progress object below holds its own back for 250 ms.
    if (present_loading_frame)
        present_loading_frame();
    const bool precompile = start == WarmupStart::Precompile;
    if (precompile)
        std::printf("Pipeline startup: precompiling the cached pipelines before the game\n");
    LoadingProgress progress{present_loading_frame, WarmupSteadyNs};
    // The lambda refers to the one progress object, so copies of the callable share its timer; it
    // must not be called after this function returns.
    cache.WarmUp([&](uint32_t done, uint32_t total, const char* stage) { progress(done, total, stage); });
    ZeltorOverlay::SetLoading(false, 0, 0);
    if (precompile && On(Common::Switch("ZELTOR_PRECOMPILE_EXIT"))) {
        // No destructors run: the store's queued writes (a new profile) are performed first.
        Storage::DataBase::Instance().Flush();
        Storage::DataBase::Instance().ReportFailedWrites();
        // _exit does not flush stdio buffers, so printed lines could be lost without this.
        std::fflush(stdout);
        _exit(0);
    }
    return start;
}

void ReportPipelineCacheAtExit() {
    // The flush precedes the report so that failures among the writes still queued can show up in
    // it.
    Storage::DataBase::Instance().Flush();
    Storage::DataBase::Instance().ReportFailedWrites();
    PipelineCache::SaveDriverCacheAtExit(kExitSaveLimit);
    std::printf("Pipeline cache: %u shaders translated\n", g_zeltor_shaders_translated.load(std::memory_order_relaxed));
    std::fflush(stdout);
}

}  // namespace Vulkan
