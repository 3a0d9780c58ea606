// Presenting a 1920x1080 display buffer: PrepareFrame and Present against a bare acquire, clear, submit and present
// loop on the same swapchain, both under Mailbox, in wall time and in the process's CPU time per frame; and the
// pacing of generated frames with a generator that clears its outputs. Needs an X display (scripts/with-display).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "core/libraries/videoout/video_out_port.h"
#include "gpu/shim/window.h"
#include "gpu/shim/zeltor_settings.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "video_core/renderer_vulkan/presentation/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/presentation/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/presentation/vk_presenter.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/presentation/vk_swapchain.h"
#include "video_core/texture_cache/image.h"

namespace {

// Setup maps guest memory at exactly this address, and the two benchmarks that go through
// PrepareFrame pass the same value as the frame's address. Moving it here moves both sides
// together.
constexpr uint64_t kBuffer = 0x10'2000'0000;  // the display buffer, in guest memory

// The state the four benchmarks share: one mapped and filled display buffer, one window, one
// presenter and the attributes that describe the buffer. The constructor's order matters: settings
// and guest memory come first, then the window, then the presenter that is built on it.
struct Setup {
    Setup() {
        // The settings object is shared by the whole process, so this is set before the presenter
        // below is constructed.
        ZeltorSettings::Get().vsync = false;  // Mailbox
        // The texture cache reads display buffers from mapped guest memory only.
        runtime_faults_install();
        runtime_connect_gpu();  // the GPU side's calls into guest memory (page protection)
        gpu_enabled = 1;
        runtime_memory_reserve();
        // The pointer goes in holding the wanted address and is passed by address, so the fill
        // below writes through whatever the call leaves in it. The mapping is 16 MiB (16,777,216
        // bytes), while the buffer takes 1920 x 1080 x 4 = 8,294,400 bytes, so the fill stays well
        // inside.
        void* at = reinterpret_cast<void*>(kBuffer);
        if (kernel_memory::map_flexible(&at, 16ull << 20, 0x33, guest_memory::map_fixed) != 0)
            std::abort();
        // One 32-bit value per pixel, 2,073,600 in all. The count has to agree with the width,
        // height and pitch put into the group below.
        std::fill_n(static_cast<uint32_t*>(at), 1920 * 1080, 0xFF336699u);
        window = std::make_unique<Frontend::WindowSDL>(1920, 1080, "zeltor presenter bench");
        presenter = std::make_unique<Vulkan::Presenter>(*window, nullptr);
        group.attrib.pixel_format = 0x80000000u;
        group.attrib.tiling_mode = 1;
        group.attrib.width = 1920;
        group.attrib.height = 1080;
        // The pitch equals the width, so rows follow one another without padding, as the single
        // linear fill above assumes.
        group.attrib.pitch_in_pixel = 1920;
    }
    // Members are destroyed in reverse order of declaration, so the presenter goes before the
    // window it was given a reference to. Keep the window declared first.
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    Libraries::VideoOut::BufferAttributeGroup group{};
};

// The function-local static is built on the first call, by whichever benchmark runs first, and
// lives until the process exits. Settings, generator and observer changed through it therefore
// carry over into later benchmarks, which is why the benchmarks put several of them back at their
// end.
Setup& Get() {
    static Setup setup;
    return setup;
}

// CPU time of every thread of the process (the recorder and the CPU device's threads included), in ms.
double ProcessCpuMs() {
    // The clock adds up the time of all threads, so a difference of two readings can exceed the
    // wall time between them. A reading of 2 s and 500,000,000 ns gives 2000 + 500 = 2500 ms.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Clears every output to one colour and reports them all generated.
class ClearingGenerator final : public Vulkan::FrameGenerator {
public:
    explicit ClearingGenerator(uint32_t count_) : count(count_) {}
    bool Wanted() const override { return true; }
    uint32_t GeneratedCount() const override { return count; }
    // The source images and sizes are ignored, so the cost is little more than the clears. Each
    // output must already be in the General layout, because the clear names that layout and no
    // barrier is recorded here.
    uint32_t Generate(vk::CommandBuffer cmdbuf, vk::Image, vk::ImageView, vk::ImageUsageFlags, vk::Image, vk::ImageView,
                      uint32_t, uint32_t, std::span<const Output> outputs) override {
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        uint32_t made = 0;
        // Stops at the first output without an image, so the returned number can be below count.
        // The pacing benchmark notices such a shortfall by counting the presents.
        for (; made < count && outputs[made].image; ++made)
            cmdbuf.clearColorImage(outputs[made].image, vk::ImageLayout::eGeneral,
                                   vk::ClearColorValue{std::array{0.5f, 0.5f, 0.5f, 1.0f}}, range);
        return made;
    }

private:
    uint32_t count;
};

// Generates nothing, as the presenter's own generator.
struct NoGenerator final : Vulkan::FrameGenerator {};

// Argument: generated frames per flip. Each image's start towards the swapchain against its target, k x 16.6 ms /
// (n + 1) after the flip's first image: the smoothed frame time stays at its starting 16.6 ms, since these flips are
// not counted. Runs first, before counted flips 5 ms apart would pause frame generation.
void BM_GeneratedFramePacing(benchmark::State& state) {
    Setup& setup = Get();
    const auto generated = static_cast<uint32_t>(state.range(0));
    setup.presenter->SetFrameGenerator(std::make_unique<ClearingGenerator>(generated));
    std::vector<std::chrono::steady_clock::time_point> starts;
    // The observer writes into a local vector by reference, so it has to be removed before this
    // function returns. Its bool is ignored: real and generated images are timed alike.
    setup.presenter->SetPresentObserver([&](bool) { starts.push_back(std::chrono::steady_clock::now()); });
    ZeltorSettings::Get().rcas = false;
    const uint64_t address = kBuffer;
    // One flip gives generated + 1 images spread evenly over 16.6 ms: 8.3 ms apart for one
    // generated frame, 4.15 ms for three.
    const double interval_ms = 16.6 / static_cast<double>(generated + 1);
    std::vector<double> errors;
    double present_ms = 0.0;
    for (auto _ : state) {
        Vulkan::Frame* frame = setup.presenter->PrepareFrame(setup.group, address);
        // Emptied after PrepareFrame and just before Present, so the vector holds the starts of
        // this one flip.
        starts.clear();
        const auto begin = std::chrono::steady_clock::now();
        setup.presenter->Present(frame, false, false);
        present_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        // With missing images the index k would no longer match its target time, so the run is
        // given up. The break leaves the loop, as the library expects after SkipWithError, and the
        // clean-up below still runs.
        if (starts.size() != generated + 1) {
            state.SkipWithError("a flip did not present every generated frame");
            break;
        }
        // The first image is the time origin and has no error of its own. With three generated
        // frames, image k = 2 is due at 8.3 ms; a start at 8.9 ms records 0.6 ms, and so does one
        // at 7.7 ms, since early and late count the same.
        for (uint32_t k = 1; k < starts.size(); ++k) {
            const double at = std::chrono::duration<double, std::milli>(starts[k] - starts[0]).count();
            errors.push_back(std::abs(at - k * interval_ms));
        }
    }
    // Drops the callback that refers to the local vector, then replaces the clearing generator, so
    // the benchmarks that follow present without generated frames.
    setup.presenter->SetPresentObserver({});
    setup.presenter->SetFrameGenerator(std::make_unique<NoGenerator>());
    ZeltorSettings::Get().rcas = true;
    // Empty when the very first flip was rejected above; the median and maximum below need at
    // least one element.
    if (errors.empty())
        return;
    std::sort(errors.begin(), errors.end());
    // For an even count this is the upper of the two middle values: with four errors it takes
    // index 2, the third smallest.
    state.counters["median_error_ms"] = errors[errors.size() / 2];
    state.counters["max_error_ms"] = errors.back();
    // Wall time of a flip's presents: when it exceeds the frame time, the images cannot keep their spacing.
    state.counters["present_ms"] = benchmark::Counter(present_ms, benchmark::Counter::kAvgIterations);
}
// Registration order is run order, so this line has to stay above the other registrations in the
// file. Real time makes the library choose iteration counts by wall clock rather than by the
// calling thread's CPU time.
BENCHMARK(BM_GeneratedFramePacing)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: the game's gamma (0: 1, so the sRGB buffer is copied as it is; 1: 1.2, the full-screen pass), rcas
// (sharpening at the frame's size) and frames_queued.
void BM_PrepareAndPresent(benchmark::State& state) {
    Setup& setup = Get();
    setup.presenter->SetGamma(state.range(0) ? 1.2f : 1.0f);
    auto& values = ZeltorSettings::Get();
    // Upscaling is off in all cases, so they differ by the three arguments alone.
    values.fsr1 = false;
    values.rcas = state.range(1) != 0;
    values.frames_queued = static_cast<int32_t>(state.range(2));
    const uint64_t address = kBuffer;
    double prepare_ms = 0.0;
    double present_ms = 0.0;
    const double cpu_start = ProcessCpuMs();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Vulkan::Frame* frame = setup.presenter->PrepareFrame(setup.group, address);
        const auto prepared = std::chrono::steady_clock::now();
        // The last argument is true here and false in the pacing benchmark: these flips are
        // counted, and so affect the presenter's frame timing.
        setup.presenter->Present(frame, false, true);
        const auto presented = std::chrono::steady_clock::now();
        prepare_ms += std::chrono::duration<double, std::milli>(prepared - start).count();
        present_ms += std::chrono::duration<double, std::milli>(presented - prepared).count();
    }
    // Wall time of each half per frame, and the process's CPU time per frame.
    state.counters["prepare_ms"] = benchmark::Counter(prepare_ms, benchmark::Counter::kAvgIterations);
    state.counters["present_ms"] = benchmark::Counter(present_ms, benchmark::Counter::kAvgIterations);
    // Read after the loop and divided by the iterations, so work done on other threads during the
    // loop is included, which the two wall-time halves cannot show.
    state.counters["cpu_ms"] = benchmark::Counter(ProcessCpuMs() - cpu_start, benchmark::Counter::kAvgIterations);
    // Leaves the shared settings in one fixed state whichever argument combination ran last.
    values.rcas = true;
    values.frames_queued = 1;
}
// The product gives 2 x 2 x 3 = 12 cases.
BENCHMARK(BM_PrepareAndPresent)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2}})
    ->ArgNames({"gamma", "rcas", "queued"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: acquire, clear, submit, present on the presenter's own swapchain.
void BM_BarePresentLoop(benchmark::State& state) {
    Setup& setup = Get();
    const Vulkan::Instance& instance = setup.presenter->GetInstance();
    Vulkan::Swapchain& swapchain = setup.presenter->GetSwapchain();
    const vk::Device device = instance.GetDevice();
    // The reset flag allows begin() to reset the one command buffer implicitly, so it can be
    // recorded afresh each frame.
    const vk::CommandPool pool =
        device.createCommandPool({vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance.GetQueueFamilyIndex()})
            .value;
    const vk::CommandBuffer cmdbuf = device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
    // Created unsignalled, passed to the submit, then waited on and reset at the end of each
    // iteration. That keeps one frame in flight, which reusing a single command buffer requires:
    // it may not be recorded again while its last submission is pending.
    const vk::Fence fence = device.createFence({}).value;
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const double cpu_start = ProcessCpuMs();
    for (auto _ : state) {
        // On failure the swapchain is rebuilt and the iteration ends before anything is recorded
        // or submitted, so the fence is left unsignalled for the next turn.
        if (!swapchain.AcquireNextImage()) {
            swapchain.Recreate(1920, 1080);
            continue;
        }
        (void)cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        // The undefined old layout lets the driver discard the previous contents, which is fine
        // because the clear overwrites the whole image.
        const vk::ImageMemoryBarrier to_clear{{}, vk::AccessFlagBits::eTransferWrite, vk::ImageLayout::eUndefined,
                                              vk::ImageLayout::eTransferDstOptimal, VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED, swapchain.GetImage(), range};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe, vk::PipelineStageFlagBits::eTransfer, {}, {},
                               {}, to_clear);
        cmdbuf.clearColorImage(swapchain.GetImage(), vk::ImageLayout::eTransferDstOptimal,
                               vk::ClearColorValue{std::array{0.2f, 0.4f, 0.6f, 1.0f}}, range);
        const vk::ImageMemoryBarrier to_present{vk::AccessFlagBits::eTransferWrite, {},
                                                vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::ePresentSrcKHR,
                                                VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                swapchain.GetImage(), range};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eBottomOfPipe, {}, {},
                               {}, to_present);
        (void)cmdbuf.end();
        const vk::Semaphore acquired = swapchain.GetImageAcquiredSemaphore();
        const vk::Semaphore ready = swapchain.GetPresentReadySemaphore();
        const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eTransfer;
        const vk::SubmitInfo submit{1, &acquired, &stage, 1, &cmdbuf, 1, &ready};
        (void)instance.GetGraphicsQueue().submit(submit, fence);
        (void)swapchain.Present();
        (void)device.waitForFences(fence, true, UINT64_MAX);
        (void)device.resetFences(fence);
    }
    // Read before the idle wait and the destruction below, so tear-down does not count towards the
    // frames.
    state.counters["cpu_ms"] = benchmark::Counter(ProcessCpuMs() - cpu_start, benchmark::Counter::kAvgIterations);
    (void)device.waitIdle();
    device.destroyFence(fence);
    device.destroyCommandPool(pool);
}
BENCHMARK(BM_BarePresentLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host passes alone on the device, timed by GPU timestamps around each: FSR at the frame's size (EASU at scale 1,
// then RCAS), EASU alone upscaling 1280x720 to 1920x1080, and the post-processing draw into a 1920x1080 frame.
// Argument: 1 for the half-precision filters, 0 for the 32-bit ones.
void BM_HostPassGpu(benchmark::State& state) {
    using namespace Vulkan::HostPasses;
    Setup& setup = Get();
    const Vulkan::Instance& instance = setup.presenter->GetInstance();
    const vk::Device device = instance.GetDevice();
    // A scheduler of its own on the shared device, so recording and finishing here do not go
    // through the presenter's swapchain.
    Vulkan::Scheduler scheduler(instance, false);
    FsrPass fsr;
    fsr.Create(device, instance.GetAllocator(), 2, [](uint64_t) { return true; },
               state.range(0) ? FsrPrecision::Half : FsrPrecision::Full);
    PostProcessingPass pp;
    pp.Create(device, vk::Format::eR8G8B8A8Unorm);

    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    // Creates the image inside the caller's UniqueImage and returns a view of it. The view is a
    // plain handle that nothing owns, hence the explicit destruction at the end of the benchmark.
    const auto make_image = [&](VideoCore::UniqueImage& image, uint32_t width, uint32_t height,
                                vk::ImageUsageFlags usage) {
        image = VideoCore::UniqueImage{device, instance.GetAllocator()};
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = vk::Format::eR8G8B8A8Unorm;
        info.extent = vk::Extent3D{width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.usage = usage;
        image.Create(info);
        return device.createImageView({{}, image.image, vk::ImageViewType::e2D, info.format, {}, range}).value;
    };
    VideoCore::UniqueImage full_input, small_input, target;
    const vk::ImageUsageFlags input_usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
    const vk::ImageView full_view = make_image(full_input, 1920, 1080, input_usage);
    const vk::ImageView small_view = make_image(small_input, 1280, 720, input_usage);
    // A hand-made frame stands in for one from PrepareFrame, with the size, view and image filled
    // in for the post-processing pass. It borrows the target's handle, so target must outlive it.
    Vulkan::Frame frame{};
    frame.width = 1920;
    frame.height = 1080;
    frame.image_view = make_image(target, 1920, 1080, vk::ImageUsageFlagBits::eColorAttachment);
    frame.image = target.image;

    // Waits for all earlier commands and blocks all later ones, so one helper serves every layout
    // change here at the price of a full stall.
    const auto barrier = [&](vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
        const vk::ImageMemoryBarrier2 b{vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                        vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                        from, to, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, range};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &b});
    };
    {
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        // Both inputs are cleared once and left in the shader-read layout, so the timed loop has
        // no transitions to record for them. Finish then completes this work before the first
        // timestamp.
        for (vk::Image image : {full_input.image, small_input.image}) {
            barrier(cmdbuf, image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
            cmdbuf.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal,
                                   vk::ClearColorValue{std::array{0.2f, 0.4f, 0.6f, 1.0f}}, range);
            barrier(cmdbuf, image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eShaderReadOnlyOptimal);
        }
        scheduler.Finish();
    }

    // Four stamps bound three consecutive intervals: 0 to 1 the full-size FSR, 1 to 2 the upscale,
    // 2 to 3 the post-processing.
    constexpr uint32_t kStamps = 4;
    const vk::QueryPool queries = device.createQueryPool({{}, vk::QueryType::eTimestamp, kStamps}).value;
    // Nanoseconds per timestamp tick, which differs between devices.
    const double period_ns = instance.GetProperties().limits.timestampPeriod;
    double fsr_ms = 0.0, easu_ms = 0.0, pp_ms = 0.0;
    PostProcessingPass::Settings pp_settings{};
    pp_settings.gamma = 1.2f;
    for (auto _ : state) {
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        // Vulkan requires a query to be reset before it is written again, so this comes ahead of
        // the first stamp in each iteration.
        cmdbuf.resetQueryPool(queries, 0, kStamps);
        // At the all-commands stage a stamp is written once the commands before it have completed,
        // so the difference between neighbours covers the whole pass between them.
        cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, queries, 0);
        // The returned view becomes the input of the post-processing draw further down, while the
        // result of the second Render is dropped because just its time is wanted.
        const vk::ImageView sharpened = fsr.Render(cmdbuf, full_view, {1920, 1080}, {1920, 1080},
                                                   {false, true, 0.5f}, false, scheduler.CurrentTick());
        cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, queries, 1);
        fsr.Render(cmdbuf, small_view, {1280, 720}, {1920, 1080}, {true, false, 0.5f}, false,
                   scheduler.CurrentTick());
        cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, queries, 2);
        // Recorded after stamp 2, so this transition is counted in pp_ms. Starting from the
        // undefined layout discards the last iteration's image, and spares tracking which layout
        // the pass left it in.
        barrier(cmdbuf, frame.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal);
        pp.Render(cmdbuf, sharpened, frame, pp_settings);
        cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, queries, 3);
        // Submits the work and waits for it, so the stamps read next belong to this iteration and
        // the same queries can be reset in the following one.
        scheduler.Finish();
        std::array<uint64_t, kStamps> stamps{};
        (void)device.getQueryPoolResults(queries, 0, kStamps, sizeof(stamps), stamps.data(), sizeof(uint64_t),
                                         vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait);
        // Ticks times period gives nanoseconds, and 1e6 of those make a millisecond. With a period
        // of 10 ns, stamps of 1,000 and 51,000 give 50,000 x 10 / 1e6 = 0.5 ms. Argument b must be
        // the later stamp, since the subtraction is unsigned.
        const auto ms = [&](int a, int b) { return static_cast<double>(stamps[b] - stamps[a]) * period_ns / 1e6; };
        fsr_ms += ms(0, 1);
        easu_ms += ms(1, 2);
        pp_ms += ms(2, 3);
    }
    state.counters["fsr_1to1_ms"] = benchmark::Counter(fsr_ms, benchmark::Counter::kAvgIterations);
    state.counters["easu_up_ms"] = benchmark::Counter(easu_ms, benchmark::Counter::kAvgIterations);
    state.counters["pp_ms"] = benchmark::Counter(pp_ms, benchmark::Counter::kAvgIterations);
    (void)device.waitIdle();
    device.destroyQueryPool(queries);
    // The device is idle by now, so no command still uses the views. They go before their images,
    // which live until the function returns.
    for (vk::ImageView view : {full_view, small_view, frame.image_view})
        device.destroyImageView(view);
    pp.Destroy(device);
    fsr.Destroy();
}
// The time the library reports per iteration is wall time with recording and waiting included; the
// GPU times are in the three counters.
BENCHMARK(BM_HostPassGpu)->Arg(0)->Arg(1)->ArgName("half")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
