// Recording a v07 upscale allocates nothing on the heap once the model is made. A program of its own, on a device
// without the validation layer: the layer's own allocations would land in this program's counting hook.
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "gpu/shim/zeltor_settings.h"
#include "tests/support/counted_allocation.h"
#include "tests/upscalers/fsr4_device.h"
#include "video_core/renderer_vulkan/upscaling/vk_fsr4.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {
thread_local bool counting = false;
thread_local uint64_t allocations = 0;
}  // namespace

void NoteAllocation() {
    if (counting)
        ++allocations;
}

namespace {

using namespace fsr4_test;

TEST(Fsr4Allocation, NoHeapAllocationPerFrame) {
    setenv("ZELTOR_FSR4_DIR", FSR4_ASSET_DIR, 1);
    ZeltorSettings::Get().upscaler.store(2);
    Vulkan::Instance instance(Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false);
    Vulkan::Scheduler scheduler(instance, true);
    UpscaleImages images(instance, 24, 16, 32, 24);
    {
        Vulkan::Fsr4Upscaler host(instance, scheduler);
        Vulkan::Fsr4Upscaler::Frame f = images.HostFrame(VK_NULL_HANDLE);
        f.sharpen = true;
        f.sharpness = 0.5f;
        f.autoExposure = true;
        for (int n = 0; n < 8; ++n) {
            VkCommandBuffer cmd = scheduler.CommandBuffer();
            for (TestImage* image : {&images.color, &images.depth, &images.motion, &images.output})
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
