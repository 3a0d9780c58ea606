// The performance line's text: frame rate and frame time from the overlay's own average, the upscaler in use, and
// the measured figures of the sampler that SetPerfSource names.
#include <cstdio>
#include <exception>

#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"
#include "overlay/zeltor_overlay.h"
#include "overlay/zeltor_perf_stats.h"

namespace ZeltorOverlay {

namespace {

PerfSource perf_source;  // under imgui_mutex

}  // namespace

const char* Detail::UpscalerLabel(int code) {
    static constexpr const char* names[] = {"", "FSR 3.1", "FSR 4", "FSR 4.1.1", "TAA", "DLSS"};
    return code >= 1 && code <= 5 ? names[code] : "";
}

void SetPerfSource(PerfSource source) {
    std::lock_guard lock(Detail::imgui_mutex);
    perf_source = source;
}

PerfSource SamplerSource() {
    PerfSource source;
    source.start = [](Vulkan::Instance& instance) { ZeltorPerfStats::Start(instance); };
    source.latest = [] {
        const ZeltorPerfStats::Sample sample = ZeltorPerfStats::Latest();
        PerfFigures figures;
        figures.gpu_name = sample.gpu_name;
        figures.gpu_percent = sample.gpu_percent;
        figures.cpu_percent = sample.cpu_percent;
        figures.ram_used_gb = sample.ram_used_gb;
        figures.ram_total_gb = sample.ram_total_gb;
        figures.vram_used_gb = sample.vram_used_gb;
        figures.vram_budget_gb = sample.vram_budget_gb;
        return figures;
    };
    source.stop = ZeltorPerfStats::Stop;
    return source;
}

// Under imgui_mutex (Shutdown).
void Detail::StopPerfSource() {
    if (perf_source.stop != nullptr)
        perf_source.stop();
}

// The statistics' own formatting, over the overlay's frame rate, frame time and upscaler and the sampled figures.
std::string Detail::FormatPerfLine(const PerfFigures& figures, float fps, float frame_ms, const char* upscaler,
                                   uint32_t mask, bool one_line) {
    ZeltorPerfStats::Sample sample;
    sample.fps = fps;
    sample.frame_ms = frame_ms;
    sample.upscaler = upscaler;
    sample.gpu_name = figures.gpu_name;
    sample.gpu_percent = figures.gpu_percent;
    sample.cpu_percent = figures.cpu_percent;
    sample.ram_used_gb = figures.ram_used_gb;
    sample.ram_total_gb = figures.ram_total_gb;
    sample.vram_used_gb = figures.vram_used_gb;
    sample.vram_budget_gb = figures.vram_budget_gb;
    return ZeltorPerfStats::Format(sample, mask, one_line);
}

// Under imgui_mutex (the corner window and the menu's preview call it while drawing).
std::string OverlayText() {
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    const uint32_t mask = static_cast<uint32_t>(settings.overlay_items.load());
    PerfFigures figures;
    if ((mask & 0x78) != 0) {
        // A sampler that cannot start leaves its figures at n/a; nothing may throw through Render.
        try {
            if (perf_source.start != nullptr && Detail::overlay_instance != nullptr)
                perf_source.start(*Detail::overlay_instance);
        } catch (const std::exception&) {
            perf_source.start = nullptr;
        }
        if (perf_source.latest != nullptr)
            figures = perf_source.latest();
    }
    const float avg = Detail::frame_ms_avg.load();
    // The upscaler that runs, which differs from the choice where that cannot run (FSR 3.1 without its SDK).
    return Detail::FormatPerfLine(figures, avg > 0.0f ? 1000.0f / avg : 0.0f, avg,
                                  Detail::UpscalerLabel(settings.upscaler_running.load()), mask,
                                  settings.overlay_layout.load() == 0);
}

}  // namespace ZeltorOverlay
