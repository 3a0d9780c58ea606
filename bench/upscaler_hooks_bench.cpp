// The CPU cost the upscaler's hooks add to a 5,000-draw frame: the frame boundary, then per draw the object-motion
// record and the UI-draw check, against the same loop with the hooks switched off as ZELTOR_UPSCALER=none leaves
// them; first on their own (absolute costs per draw), then with the rasterizer in the loop: the frame's 5,000
// draws through the command processor and the rasterizer, whose passes ask the upscaler's draw-path hooks (scene
// scaling, redirects), plus the hooks above, in process CPU time against the same with ZELTOR_UPSCALER=none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/draw_stack.h"
#include "bench/timing_reporter.h"
#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/upscaling/vk_object_motion.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_display.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_frame_start.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

namespace {

constexpr uint32_t kDraws = 5000;

using DrawBench::BenchInstance;

struct Hooks {
    // Given a texture cache and scene targets, the camera, the upscaler and the object motion are those of an
    // upscaler set over them, the kind the rasterizer owns, which the draw path can take as its own.
    explicit Hooks(bool on, bool object_motion = true, VideoCore::TextureCache* cache = nullptr,
                   Vulkan::SceneTargets* targets = nullptr)
        : scheduler{BenchInstance(), false} {
        // As the environment leaves it: ZELTOR_UPSCALER=none makes the upscaler unavailable.
        if (on)
            unsetenv("ZELTOR_UPSCALER");
        else
            setenv("ZELTOR_UPSCALER", "none", 1);
        Common::RereadSwitches();
        ZeltorSettings::Get().object_motion = on && object_motion;
        ZeltorSettings::Get().upscaler = on ? 1 : 0;
        ZeltorSettings::Get().preset = 1;  // the scene renders at a reduced size: passes ask whether to scale
        if (cache != nullptr && targets != nullptr) {
            set = std::make_unique<Vulkan::UpscalerSet>(BenchInstance(), scheduler, *cache, *targets,
                                                        Vulkan::TemporalUpscaler::Engines{});
            camera = &set->camera;
            upscaler = &set->upscaler;
            objects = &set->objects;
        } else {
            own_camera = std::make_unique<Vulkan::CameraMotion>(BenchInstance());
            camera = own_camera.get();
            own_upscaler = std::make_unique<Vulkan::TemporalUpscaler>(BenchInstance(), scheduler, *camera,
                                                                      Vulkan::TemporalUpscaler::Engines{});
            upscaler = own_upscaler.get();
            own_objects = std::make_unique<Vulkan::ObjectMotion>(BenchInstance(), scheduler, on && object_motion);
            objects = own_objects.get();
        }
        camera->enabled = on;
        for (uint32_t i = 0; i < kDraws; ++i)
            draws.push_back({0x1000 + i % 97, 0x55 + i, 0x4000 + 64ull * i, 0x77 + i, 300, 1, 0, 0, 300});
    }
    ~Hooks() { scheduler.Finish(); }

    void Frame() {
        Vulkan::StartUpscalerFrame(*camera, *upscaler, objects, Common::SlotId{1});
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
    std::unique_ptr<Vulkan::CameraMotion> own_camera;
    std::unique_ptr<Vulkan::TemporalUpscaler> own_upscaler;
    std::unique_ptr<Vulkan::ObjectMotion> own_objects;
    std::unique_ptr<Vulkan::UpscalerSet> set;
    Vulkan::CameraMotion* camera = nullptr;
    Vulkan::TemporalUpscaler* upscaler = nullptr;
    Vulkan::ObjectMotion* objects = nullptr;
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

// The draw path's view of the upscaler over the real objects: whether passes render at the scene size, and the
// redirects after the upscale (there is no UI in these frames, so only the display redirection's checks run).
class DrawPathHooks : public Vulkan::UpscalerHooks {
public:
    DrawPathHooks(Vulkan::TemporalUpscaler& upscaler_, Vulkan::SceneTargets& targets_, Vulkan::Scheduler& scheduler,
                  VideoCore::TextureCache& cache)
        : upscaler{upscaler_}, targets{targets_},
          redirect{BenchInstance(), scheduler, Vulkan::DisplayRedirect::CacheServices(cache, bgra),
                   Vulkan::DisplayRedirect::Options{}} {}
    bool Available() const override { return upscaler.available; }
    bool RasterScaling() const override {
        return !upscaler.fixed_render_session && !upscaler.scene_done &&
               !(targets.SceneSize() == Vulkan::SceneResolution::Size{1920, 1080});
    }
    bool RedirectColor(Common::SlotId id, const VideoCore::ImageViewInfo& info, Target& target) override {
        frame.display_armed = upscaler.display_armed;
        return redirect.RedirectColor(frame, id, info, target);
    }
    bool RedirectDepth(Common::SlotId id, Target& target) override {
        return redirect.RedirectDepth(frame, id, target);
    }
    bool RedirectSampled(Common::SlotId id, const VideoCore::ImageViewInfo& info, vk::ImageView& view,
                         vk::ImageLayout& layout) override {
        return redirect.RedirectSampled(frame, id, info, view, layout);
    }

private:
    Vulkan::TemporalUpscaler& upscaler;
    Vulkan::SceneTargets& targets;
    std::atomic<bool> bgra{false};
    Vulkan::DisplayRedirect redirect;
    Vulkan::DisplayRedirect::FrameState frame;
};

// One draw stack for the process (its guest memory is mapped once); taken down by main.
std::unique_ptr<DrawBench::DrawStack> stack;

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Per configuration, for the report: the median process CPU milliseconds of its frames, and the median of its
// frames' CPU over that of the `none` frame of the same turn (medians, because other work on a shared machine lands
// on single frames).
constexpr int kConfigs = 4;
constexpr const char* kConfigNames[kConfigs] = {"upscaler none", "stand-in on", "stand-in, no motion",
                                                "upscaler on"};
double frame_cpu_ms[kConfigs] = {};
double over_none[kConfigs] = {};
// The median CPU of the calling thread alone, which makes the frame's commands and calls the hooks of the first
// benchmarks: the hooks' own share, apart from the rasterizer's threads.
double caller_cpu_ms[kConfigs] = {};
// The same for the command processor's thread, which records every draw here (there is no draw pipe): the draw
// path's share without the other threads' waits. The scheduler's recorder thread spins for a while before it sleeps,
// and the calling thread polls, so their CPU grows with the time a frame takes, whatever fills it.
double draw_cpu_ms[kConfigs] = {};
double draw_over_none[kConfigs] = {};
bool frames_measured = false;

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The median over the frames of each one's value over that of the `none` frame of its turn.
double MedianOverNone(const std::vector<double>& values, const std::vector<double>& none) {
    std::vector<double> ratios;
    for (size_t n = 0; n < values.size(); ++n)
        ratios.push_back(values[n] / none[n]);
    return Median(ratios);
}

// Frames with ZELTOR_UPSCALER=none, with the upscaler on, and with it on but object motion off (which shows what
// the draw history costs) take turns, so that the load of a shared machine and what one frame leaves to the next
// fall on all alike. Those three show the draw path a stand-in for the upscaler, for which the rasterizer begins
// every pass in full (it cannot tell what decides a stand-in's redirects); the fourth puts an upscaler set in the
// rasterizer's own place, as a game runs it: its pass state keys the begin memo and its draw hooks run per draw.
void BM_RasterizerFrames(benchmark::State& state) {
    if (!DrawBench::Guest().mapped) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    if (stack == nullptr) {
        stack = std::make_unique<DrawBench::DrawStack>(DrawBench::Options{}, int(kDraws));
        stack->sleep_while_waiting = true;
    }
    Vulkan::Rasterizer::Gpu& gpu = *stack->rasterizer->GetGpu();
    Hooks off(false);
    Hooks still(true, false);
    Hooks own(true, true, &gpu.texture_cache, gpu.scene_targets.get());
    Hooks on(true);  // made last: the settings are its own
    DrawPathHooks off_path(*off.upscaler, *gpu.scene_targets, *stack->scheduler, gpu.texture_cache);
    DrawPathHooks on_path(*on.upscaler, *gpu.scene_targets, *stack->scheduler, gpu.texture_cache);
    DrawPathHooks still_path(*still.upscaler, *gpu.scene_targets, *stack->scheduler, gpu.texture_cache);
    struct Config {
        Hooks& hooks;
        DrawPathHooks* path;  // null: the hooks' upscaler set takes the rasterizer's own place
    };
    const Config configs[kConfigs] = {{off, &off_path}, {on, &on_path}, {still, &still_path}, {own, nullptr}};
    // The rasterizer's own set, parked while the bench's set stands in.
    std::unique_ptr<Vulkan::UpscalerSet> parked;
    stack->liverpool->SendCommand<true>([&] {
        still.Frame();
        own.Frame();
        on.Frame();  // the size the upscaler's frame start sets
        gpu.scene_targets->SetSize({on.upscaler->scene.width, on.upscaler->scene.height});
    });
    const uint64_t drawn = stack->rasterizer->counters.recorded_draws.load();
    std::vector<double> cpu[kConfigs], caller[kConfigs], draw[kConfigs];
    double draw_start = 0.0;  // the command processor's thread CPU at the start of the frame, read on that thread
    int turn = 0;
    for (auto _ : state) {
        ++turn;
        for (int k = 0; k < kConfigs; ++k) {
            const int i = (k + turn) % kConfigs;  // each goes first in turn
            stack->liverpool->SendCommand<true>([&] {
                if (configs[i].path == nullptr) {
                    parked = std::exchange(gpu.upscaler_set, std::move(configs[i].hooks.set));
                    gpu.upscaler = gpu.upscaler_set.get();
                } else {
                    gpu.upscaler = configs[i].path;
                }
                draw_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            });
            const double start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            const double caller_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            stack->Run(false);
            configs[i].hooks.Frame();
            cpu[i].push_back(CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start);
            caller[i].push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - caller_start);
            state.PauseTiming();
            stack->liverpool->SendCommand<true>(
                [&] { draw[i].push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - draw_start); });
            stack->Finish();
            if (configs[i].path == nullptr)
                stack->liverpool->SendCommand<true>([&] {
                    configs[i].hooks.set = std::exchange(gpu.upscaler_set, std::move(parked));
                    gpu.upscaler = nullptr;
                });
            state.ResumeTiming();
        }
    }
    stack->liverpool->SendCommand<true>([&] { gpu.upscaler = nullptr; });
    for (int i = 0; i < kConfigs; ++i) {
        frame_cpu_ms[i] = Median(cpu[i]) * 1e3;
        caller_cpu_ms[i] = Median(caller[i]) * 1e3;
        over_none[i] = MedianOverNone(cpu[i], cpu[0]);
        draw_cpu_ms[i] = Median(draw[i]) * 1e3;
        draw_over_none[i] = MedianOverNone(draw[i], draw[0]);
    }
    frames_measured = !cpu[0].empty();
    state.counters["none_ms"] = frame_cpu_ms[0];
    state.counters["stand_in_ms"] = frame_cpu_ms[1];
    state.counters["stand_in_no_objects_ms"] = frame_cpu_ms[2];
    state.counters["on_ms"] = frame_cpu_ms[3];
    const uint64_t recorded = stack->rasterizer->counters.recorded_draws.load() - drawn;
    if (recorded != static_cast<uint64_t>(state.iterations()) * kConfigs * kDraws)
        state.SkipWithError("not every draw was recorded");
}
// A few hundred turns: the frame's lavapipe work makes the process CPU of single frames vary by tens of percent, and
// the hooks' share is a few percent of it.
BENCHMARK(BM_RasterizerFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(15.0);

class Report : public timing_reporter {
public:
    void Finalize() override {
        timing_reporter::Finalize();
        const double* off = ns("BM_HooksOff");
        const double* on = ns("BM_HooksOn");
        if (off && on)
            std::printf("5,000-draw frame: hooks off %.1f us, on %.1f us: %.1f ns more per draw\n", *off / 1e3,
                        *on / 1e3, (*on - *off) / kDraws);
        if (!frames_measured)
            return;
        std::printf("5,000-draw frame through the rasterizer, median process CPU per frame, and the median of each "
                    "frame over the `none` frame of its turn (goal: `upscaler on`, the rasterizer's own set as a game "
                    "runs it, at most +5%%; the stand-in rows begin every pass in full):\n");
        for (int i = 0; i < kConfigs; ++i)
            std::printf("  %-20s %7.2f ms  %+6.1f%%   calling thread %5.2f ms\n", kConfigNames[i], frame_cpu_ms[i],
                        100.0 * (over_none[i] - 1.0), caller_cpu_ms[i]);
        std::printf("The same frames, CPU of the thread that records the draws alone:\n");
        for (int i = 0; i < kConfigs; ++i)
            std::printf("  %-20s %7.2f ms  %+6.1f%%\n", kConfigNames[i], draw_cpu_ms[i],
                        100.0 * (draw_over_none[i] - 1.0));
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    stack.reset();
    benchmark::Shutdown();
    return 0;
}
