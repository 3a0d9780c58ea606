// Capturing a frame and generating from it through FSR 3.1 (stand-in effects on the real bridge) allocates nothing
// on the heap once frames retire. A program of its own, on a device without the validation layer: the layer's own
// allocations would land in this program's counting hook.
#include <array>

#include <gtest/gtest.h>

#include "gpu/shim/zeltor_settings.h"
#include "tests/support/counted_allocation.h"
#include "tests/upscalers/fsr316/fake_effects.h"
#include "tests/video_core/renderer_vulkan/upscaling/general_image.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {
CountedAllocation::Counter allocations;
}  // namespace

void NoteAllocation() {
    allocations.Note();
}

namespace {

constexpr uint32_t kW = 64, kH = 32, kRenderW = 32, kRenderH = 16;
using FrameGeneratorImages::Image;
using FrameGeneratorImages::kUsage;

TEST(FrameGeneratorAllocation, SteadyFramesAllocateNothing) {
    ZeltorSettings::Get().frame_gen = 1;
    Vulkan::Instance instance(Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false);
    Vulkan::Scheduler scheduler(instance, false);
    const FakeEffects::Installed fake;
    FakeEffects::Get().calls.reserve(256);  // the stand-in's own call log
    std::array images{FrameGeneratorImages::Make(instance, scheduler, vk::Format::eR32Sfloat, kRenderW, kRenderH),
                      FrameGeneratorImages::Make(instance, scheduler, vk::Format::eR8G8B8A8Unorm, kW, kH),
                      FrameGeneratorImages::Make(instance, scheduler, vk::Format::eR8G8B8A8Unorm, kW, kH)};
    auto& [depth, frame, out] = images;
    const std::array<Vulkan::FrameGenerator::Output, 3> outputs{{{out.image, out.view}, {}, {}}};
    {
        Vulkan::FrameGenerator generator(instance, scheduler, nullptr);
        for (uint64_t n = 0; n < 40; ++n) {
            const vk::CommandBuffer cmd = scheduler.CommandBuffer();
            allocations.count = 0;
            allocations.only = std::this_thread::get_id();
            // Records made and retired in the first frames are reused from then on. The GPU finishes each frame,
            // so every frame needs as many as the one before (pools grow to the most frames in flight).
            allocations.on = n >= 4;
            if (generator.BeginCapture(cmd, depth.view, kRenderW, kRenderH))
                generator.EndCapture(cmd, 0.25f, -0.25f, true, {0.1f, 1.0f});
            generator.TagDisplay(n + 1);
            generator.Select(n + 1);
            const uint32_t made = generator.Generate(cmd, frame.image, frame.view, kUsage, {}, {}, kW, kH, outputs);
            allocations.on = false;
            ASSERT_EQ(made, 1u) << n;
            EXPECT_EQ(allocations.count.load(), 0u) << "frame " << n;
            scheduler.Finish();
        }
        scheduler.Finish();
    }
    for (Image& image : images)
        instance.GetDevice().destroyImageView(image.view);
}

}  // namespace
