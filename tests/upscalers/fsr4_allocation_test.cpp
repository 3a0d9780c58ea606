// Recording a v07 upscale allocates nothing on the heap once the model is made. A program of its own, on a device
// without the validation layer: the layer's own allocations would land in this program's counting hook.
#include <cstdlib>

#include <gtest/gtest.h>

#include "gpu/shim/zeltor_settings.h"
#include "tests/support/allocation_hook.h"
#include "tests/upscalers/fsr4_device.h"
#include "video_core/renderer_vulkan/vk_fsr4.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using namespace fsr4_test;

TEST(Fsr4Allocation, NoHeapAllocationPerFrame) {
    setenv("ZELTOR_FSR4_DIR", FSR4_ASSET_DIR, 1);
    ZeltorSettings::Get().upscaler.store(2);
    Vulkan::Instance instance(Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false);
    Vulkan::Scheduler scheduler(instance, true);
    TestImage color(instance, VK_FORMAT_R16G16B16A16_SFLOAT, 24, 16);
    TestImage depth(instance, VK_FORMAT_R32_SFLOAT, 24, 16);
    TestImage motion(instance, VK_FORMAT_R16G16_SFLOAT, 24, 16);
    TestImage output(instance, VK_FORMAT_R16G16B16A16_SFLOAT, 32, 24);
    {
        Vulkan::Fsr4Upscaler host(instance, scheduler);
        Vulkan::Fsr4Upscaler::Frame f{};
        f.color = {color.Handle(), color.view, 24, 16};
        f.depth = {depth.Handle(), depth.view, 24, 16};
        f.motion = {motion.Handle(), motion.view, 24, 16};
        f.output = {output.Handle(), output.view, 32, 24};
        f.renderWidth = 24;
        f.renderHeight = 16;
        f.sharpen = true;
        f.sharpness = 0.5f;
        f.autoExposure = true;
        for (int n = 0; n < 8; ++n) {
            VkCommandBuffer cmd = scheduler.CommandBuffer();
            for (TestImage* image : {&color, &depth, &motion, &output})
                Define(cmd, *image);
            f.cmd = cmd;
            allocations = 0;
            counting = n >= 2;  // the first frame makes the model
            const bool recorded = host.Record(f);
            counting = false;
            EXPECT_TRUE(recorded) << (host.Problem() ? host.Problem() : "");
            EXPECT_EQ(allocations, 0u) << "frame " << n;
            scheduler.Finish();
        }
    }
    scheduler.Finish();
}

}  // namespace
