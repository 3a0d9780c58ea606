// Presenting a 1920x1080 display buffer: PrepareFrame and Present against a bare acquire, clear, submit and present
// loop on the same swapchain, both under Mailbox. Needs an X display (scripts/with-display).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "core/libraries/videoout/video_out_port.h"
#include "gpu/shim/window.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"

namespace {

struct Setup {
    Setup() {
        ZeltorSettings::Get().vsync = false;  // Mailbox
        window = std::make_unique<Frontend::WindowSDL>(1920, 1080, "zeltor presenter bench");
        presenter = std::make_unique<Vulkan::Presenter>(*window, nullptr);
        pixels.assign(1920 * 1080, 0xFF336699u);
        group.attrib.pixel_format = 0x80000000u;
        group.attrib.tiling_mode = 1;
        group.attrib.width = 1920;
        group.attrib.height = 1080;
        group.attrib.pitch_in_pixel = 1920;
    }
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Vulkan::Presenter> presenter;
    std::vector<uint32_t> pixels;
    Libraries::VideoOut::BufferAttributeGroup group{};
};

Setup& Get() {
    static Setup setup;
    return setup;
}

// Argument 0: the game's gamma left at 1 (the sRGB buffer is copied as it is); 1: gamma 1.2 (the full-screen pass).
void BM_PrepareAndPresent(benchmark::State& state) {
    Setup& setup = Get();
    setup.presenter->SetGamma(state.range(0) ? 1.2f : 1.0f);
    const uint64_t address = reinterpret_cast<uint64_t>(setup.pixels.data());
    double prepare_ms = 0.0;
    double present_ms = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Vulkan::Frame* frame = setup.presenter->PrepareFrame(setup.group, address);
        const auto prepared = std::chrono::steady_clock::now();
        setup.presenter->Present(frame, false, true);
        const auto presented = std::chrono::steady_clock::now();
        prepare_ms += std::chrono::duration<double, std::milli>(prepared - start).count();
        present_ms += std::chrono::duration<double, std::milli>(presented - prepared).count();
    }
    // Wall time of each half per frame.
    state.counters["prepare_ms"] = benchmark::Counter(prepare_ms, benchmark::Counter::kAvgIterations);
    state.counters["present_ms"] = benchmark::Counter(present_ms, benchmark::Counter::kAvgIterations);
}
// No FSR pass and no queued-frame setting exist yet, so rcas and frames_queued change nothing here.
BENCHMARK(BM_PrepareAndPresent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: acquire, clear, submit, present on the presenter's own swapchain.
void BM_BarePresentLoop(benchmark::State& state) {
    Setup& setup = Get();
    const Vulkan::Instance& instance = setup.presenter->GetInstance();
    Vulkan::Swapchain& swapchain = setup.presenter->GetSwapchain();
    const vk::Device device = instance.GetDevice();
    const vk::CommandPool pool =
        device.createCommandPool({vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance.GetQueueFamilyIndex()})
            .value;
    const vk::CommandBuffer cmdbuf = device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
    const vk::Fence fence = device.createFence({}).value;
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    for (auto _ : state) {
        if (!swapchain.AcquireNextImage()) {
            swapchain.Recreate(1920, 1080);
            continue;
        }
        (void)cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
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
    (void)device.waitIdle();
    device.destroyFence(fence);
    device.destroyCommandPool(pool);
}
BENCHMARK(BM_BarePresentLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
