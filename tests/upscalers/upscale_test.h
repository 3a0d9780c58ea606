// The fixture of the upscaler device tests: the validated device, a scheduler and the four images of a
// 24 x 16 to 32 x 24 upscale.
#pragma once

#include <gtest/gtest.h>

#include "tests/upscalers/fsr4_device.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace fsr4_test {

inline constexpr uint32_t kRw = 24, kRh = 16, kW = 32, kH = 24;

class UpscaleTest : public testing::Test {
protected:
    Vulkan::Instance& instance = vulkan_test::TestInstance();
    Vulkan::Scheduler scheduler{instance, true};
    UpscaleImages images{instance, kRw, kRh, kW, kH};
    TestImage& color = images.color;
    TestImage& depth = images.depth;
    TestImage& motion = images.motion;
    TestImage& output = images.output;
    HostBuffer readback{instance, kW * kH * 8};

    void TearDown() override { scheduler.Finish(); }
};

}  // namespace fsr4_test
