// The overlay's cost per frame on lavapipe: a 1280x720 frame (a 1920x1080 picture cleared and blitted into it, the
// overlay's pass when asked for, a copy of the image to a host buffer, submit and wait) with nothing visible, with the performance line, and with the
// settings menu open, each set against the same frame without the overlay in the same run. Also Visible and an
// invisible Render alone. Targets: nothing visible at most 1.02x, the performance line at most 1.25x, the menu
// (reported) at most 2x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <string>

#include <SDL3/SDL_events.h>

#include "bench/timing_reporter.h"
#include "gpu/shim/zeltor_settings.h"
#include "overlay/zeltor_overlay_vk.h"
#include "tests/overlay/overlay_target.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace {

constexpr overlay_test::Rgba kClear{40, 60, 100, 255};

struct Setup {
    Setup() {
        // The extensions of an X11 window, as the presenter's instance has them (the renderer back end loads the
        // surface entry points too); no surface is made.
        instance = std::make_unique<Vulkan::Instance>(
            Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false);
        ZeltorOverlay::Init(*instance, vk::Format::eR8G8B8A8Unorm, 3);
        // The performance line shows measured figures, as the presenter's does.
        ZeltorOverlay::SetPerfSource(ZeltorOverlay::SamplerSource());
        // The game's 1080p picture scaled into a 720p window, as the presenter does.
        target = std::make_unique<overlay_test::OverlayTarget>(*instance, 1280, 720, vk::Extent2D{1920, 1080});
    }
    std::unique_ptr<Vulkan::Instance> instance;
    std::unique_ptr<overlay_test::OverlayTarget> target;
};

Setup& Get() {
    static Setup setup;
    return setup;
}

enum Shown { kNothing, kPerformanceLine, kMenu };

void Show(Shown shown) {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    settings.show_fps = shown == kPerformanceLine;
    settings.overlay_items = 0x7F;
    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    key.key.key = SDLK_INSERT;
    key.key.down = true;
    if ((shown == kMenu) != ZeltorOverlay::CapturesInput())
        ZeltorOverlay::HandleEvent(key);
}

// The frame with `shown` up, with or without the overlay's pass.
void Frame(benchmark::State& state, Shown shown, bool draw) {
    Setup& setup = Get();
    Show(shown);
    for (auto _ : state)
        setup.target->Frame(kClear, draw);
    Show(kNothing);
}

struct Case {
    const char* name;
    const char* label;
    Shown shown;
    double limit;
};
constexpr Case kCases[] = {
    {"nothing_visible", "nothing visible", kNothing, 1.02},
    {"performance_line", "performance line", kPerformanceLine, 1.25},
    {"menu_open", "settings menu open", kMenu, 2.0},
};

void BM_Visible(benchmark::State& state) {
    Get();
    Show(kNothing);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZeltorOverlay::Visible());
}
BENCHMARK(BM_Visible);

void BM_InvisibleRender(benchmark::State& state) {
    Get();
    Show(kNothing);
    for (auto _ : state)
        ZeltorOverlay::Render({}, {}, {1280, 720});
}
BENCHMARK(BM_InvisibleRender);

class ratio_reporter : public timing_reporter {
public:
    void Finalize() override {
        timing_reporter::Finalize();
        for (const Case& c : kCases) {
            const double* bare = ns(std::string("BM_Frame/") + c.name + "/bare");
            const double* with = ns(std::string("BM_Frame/") + c.name + "/overlay");
            if (bare != nullptr && with != nullptr)
                std::printf("overlay, %s: %.3fx the frame without it (target at most %.2fx)\n", c.label,
                            *with / *bare, c.limit);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Closing the menu saves the settings file: a scratch one, not the working directory's.
    const std::string config = "/tmp/zeltor-overlay-bench-" + std::to_string(getpid()) + ".ini";
    setenv("ZELTOR_CONFIG", config.c_str(), 1);
    // Each case's bare frame right before the frame with the overlay, so both see the same machine load.
    for (const Case& c : kCases)
        for (const bool draw : {false, true})
            benchmark::RegisterBenchmark((std::string("BM_Frame/") + c.name + (draw ? "/overlay" : "/bare")).c_str(),
                                         [shown = c.shown, draw](benchmark::State& state) {
                                             Frame(state, shown, draw);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ZeltorOverlay::Shutdown();
    Get().target.reset();
    benchmark::Shutdown();
    std::remove(config.c_str());
    return 0;
}
