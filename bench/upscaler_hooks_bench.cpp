// The CPU cost the upscaler's hooks add to a 5,000-draw frame: the frame boundary, then per draw the object-motion
// record and the UI-draw check, against the same loop with the hooks switched off as ZELTOR_UPSCALER=none leaves
// them. The rasterizer's own per-draw work is not in either loop, so the figures are absolute costs per draw.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/timing_reporter.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_upscaler_frame_start.h"

namespace {

constexpr uint32_t kDraws = 5000;

Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

struct Hooks {
    explicit Hooks(bool on) : scheduler{BenchInstance(), false} {
        ZeltorSettings::Get().object_motion = on;
        ZeltorSettings::Get().upscaler = on ? 1 : 0;
        camera = std::make_unique<Vulkan::CameraMotion>(BenchInstance());
        camera->enabled = on;
        upscaler = std::make_unique<Vulkan::TemporalUpscaler>(BenchInstance(), scheduler, *camera,
                                                              Vulkan::TemporalUpscaler::Engines{});
        upscaler->available = on;
        objects = std::make_unique<Vulkan::ObjectMotion>(BenchInstance(), scheduler, on);
        for (uint32_t i = 0; i < kDraws; ++i)
            draws.push_back({0x1000 + i % 97, 0x55 + i, 0x4000 + 64ull * i, 0x77 + i, 300, 1, 0, 0, 300});
    }
    ~Hooks() { scheduler.Finish(); }

    void Frame() {
        Vulkan::StartUpscalerFrame(*camera, *upscaler, objects.get(), Common::SlotId{1});
        Vulkan::TemporalUpscaler::UiDraw ui;
        ui.color.format = vk::Format::eR8G8B8A8Unorm;
        ui.color.width = 1920;
        ui.color.height = 1080;
        for (const Vulkan::Motion::Draw& d : draws) {
            benchmark::DoNotOptimize(objects->PrepareDraw(d));
            if (upscaler->available) {
                ui.vs_hash = d.vs_hash;
                upscaler->OnDraw(ui);
            }
        }
        scheduler.Flush();
    }

    Vulkan::Scheduler scheduler;
    std::unique_ptr<Vulkan::CameraMotion> camera;
    std::unique_ptr<Vulkan::TemporalUpscaler> upscaler;
    std::unique_ptr<Vulkan::ObjectMotion> objects;
    std::vector<Vulkan::Motion::Draw> draws;
};

void Run(benchmark::State& state, bool on) {
    Hooks hooks(on);
    for (auto _ : state)
        hooks.Frame();
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_HooksOff(benchmark::State& state) {
    Run(state, false);
}
void BM_HooksOn(benchmark::State& state) {
    Run(state, true);
}
BENCHMARK(BM_HooksOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HooksOn)->Unit(benchmark::kMicrosecond);

class Report : public timing_reporter {
public:
    void Finalize() override {
        timing_reporter::Finalize();
        const double* off = ns("BM_HooksOff");
        const double* on = ns("BM_HooksOn");
        if (off && on)
            std::printf("5,000-draw frame: hooks off %.1f us, on %.1f us: %.1f ns more per draw\n", *off / 1e3,
                        *on / 1e3, (*on - *off) / kDraws);
    }
};

}  // namespace

int main(int argc, char** argv) {
    return run_with_report<Report>(argc, argv);
}
