// The performance line's text: frame rate and frame time from the overlay's own average, the upscaler in use, and
// the measured figures of the sampler that SetPerfSource names.
#include <cstdio>
#include <exception>

#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"
#include "overlay/zeltor_overlay.h"

namespace ZeltorOverlay {

namespace {

PerfSource perf_source;  // under imgui_mutex

const char* UpscalerLabel(int code) {
    static constexpr const char* names[] = {"", "FSR 3.1", "FSR 4", "FSR 4.1.1", "TAA", "DLSS"};
    return code >= 1 && code <= 5 ? names[code] : "";
}

void AppendAmount(std::string& out, const char* label, double used, double total) {
    char item[160];
    if (used < 0)
        std::snprintf(item, sizeof(item), "%s n/a", label);
    else if (total < 0)
        std::snprintf(item, sizeof(item), "%s %.1f GB", label, used);
    else
        std::snprintf(item, sizeof(item), "%s %.1f / %.1f GB", label, used, total);
    out += item;
}

}  // namespace

void SetPerfSource(PerfSource source) {
    std::lock_guard lock(Detail::imgui_mutex);
    perf_source = source;
}

// Items in bit order (FPS, frame time, upscaler, GPU, CPU, RAM, VRAM), three spaces apart on one line or one per line.
std::string Detail::FormatPerfLine(const PerfFigures& figures, float fps, float frame_ms, const char* upscaler, uint32_t mask,
                           bool one_line) {
    std::string out;
    for (uint32_t bit = 0; bit < 7; ++bit) {
        if ((mask & (1u << bit)) == 0)
            continue;
        if (!out.empty())
            out += one_line ? "   " : "\n";
        char item[160];
        switch (bit) {
        case 0:
            std::snprintf(item, sizeof(item), "%.0f FPS", fps);
            break;
        case 1:
            std::snprintf(item, sizeof(item), "%.1f ms", frame_ms);
            break;
        case 2:
            std::snprintf(item, sizeof(item), "%s", *upscaler != '\0' ? upscaler : "Native");
            break;
        case 3: {
            const char* name = figures.gpu_name.empty() ? "GPU" : figures.gpu_name.c_str();
            if (figures.gpu_percent < 0)
                std::snprintf(item, sizeof(item), "%s n/a", name);
            else
                std::snprintf(item, sizeof(item), "%s %.0f%%", name, figures.gpu_percent);
            break;
        }
        case 4:
            if (figures.cpu_percent < 0)
                std::snprintf(item, sizeof(item), "CPU n/a");
            else
                std::snprintf(item, sizeof(item), "CPU %.0f%%", figures.cpu_percent);
            break;
        case 5:
            AppendAmount(out, "RAM", figures.ram_used_gb, figures.ram_total_gb);
            continue;
        default:
            AppendAmount(out, "VRAM", figures.vram_used_gb, figures.vram_budget_gb);
            continue;
        }
        out += item;
    }
    return out;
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
    return Detail::FormatPerfLine(figures, avg > 0.0f ? 1000.0f / avg : 0.0f, avg, UpscalerLabel(settings.upscaler.load()),
                          mask, settings.overlay_layout.load() == 0);
}

}  // namespace ZeltorOverlay
