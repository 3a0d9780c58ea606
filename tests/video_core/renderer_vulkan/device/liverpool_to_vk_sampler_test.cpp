/*
 * Checks code by code how sampler register fields become Vulkan values: clamp mode, filter, mip
 * filter, depth comparison and border colour. Codes inside an encoding give a value, and clamp
 * modes 4, 5 and 7 also log a warning. The first code past each encoding stops the process with
 * exit code 23, so those calls run in child processes.
 */
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"

namespace {

using namespace Vulkan::LiverpoolToVK;
using A = vk::SamplerAddressMode;

TEST(SamplerTranslation, EveryConsoleCode) {
    // The index is the register code. Codes 3, 5 and 7 share one Vulkan mode, as do 4 and 6, so
    // the code cannot be recovered from the result.
    const A modes[] = {A::eRepeat,       A::eMirroredRepeat,   A::eClampToEdge,   A::eMirrorClampToEdge,
                       A::eClampToBorder, A::eMirrorClampToEdge, A::eClampToBorder, A::eMirrorClampToEdge};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(ClampMode(i), modes[i]) << i;
    // Codes 2 and 3 repeat the filters of 0 and 1.
    const vk::Filter filters[] = {vk::Filter::eNearest, vk::Filter::eLinear, vk::Filter::eNearest,
                                  vk::Filter::eLinear};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Filter(i), filters[i]) << i;
    EXPECT_EQ(MipFilter(0), vk::SamplerMipmapMode::eNearest);
    EXPECT_EQ(MipFilter(1), vk::SamplerMipmapMode::eNearest);
    EXPECT_EQ(MipFilter(2), vk::SamplerMipmapMode::eLinear);
    const vk::CompareOp ops[] = {vk::CompareOp::eNever,        vk::CompareOp::eLess,    vk::CompareOp::eEqual,
                                 vk::CompareOp::eLessOrEqual,  vk::CompareOp::eGreater, vk::CompareOp::eNotEqual,
                                 vk::CompareOp::eGreaterOrEqual, vk::CompareOp::eAlways};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(DepthCompare(i), ops[i]) << i;
    const vk::BorderColor colors[] = {vk::BorderColor::eFloatTransparentBlack, vk::BorderColor::eFloatOpaqueBlack,
                                      vk::BorderColor::eFloatOpaqueWhite, vk::BorderColor::eFloatCustomEXT};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(BorderColor(i), colors[i]) << i;
}

TEST(SamplerTranslation, ApproximatedClampModesWarnWithTheirNumber) {
    for (uint32_t mode : {4u, 5u, 7u}) {
        testing::internal::CaptureStderr();
        ClampMode(mode);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      fmt::format("Unimplemented clamp mode {}, using closest equivalent.", mode)),
                  std::string::npos);
    }
    // Code 6 gives the same mode as code 4 but must stay silent: the warning depends on the code,
    // not on the result.
    testing::internal::CaptureStderr();
    ClampMode(6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SamplerTranslationDeathTest, CodesBeyondTheEncodingsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each argument is one more than the last valid code, which pins the exact end of every range.
    const std::function<void()> stops[] = {[] { ClampMode(8); }, [] { Filter(4); }, [] { MipFilter(3); },
                                           [] { DepthCompare(8); }, [] { BorderColor(4); }};
    for (const auto& stop : stops)
        EXPECT_EXIT(stop(), testing::ExitedWithCode(23), "Unreachable code!");
}

}  // namespace
