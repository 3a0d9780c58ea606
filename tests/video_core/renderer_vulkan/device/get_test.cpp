// The process-wide bridge as the program finds it: the plug-in and the runtime file beside this executable (the
// build places copies there), or nothing with ZELTOR_DLSS=0. Device creation runs the start-up steps, and lavapipe
// is refused as not NVIDIA's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_dlss.h"

namespace {

TEST(DlssGet, BesideTheExecutable) {
    const char* off = std::getenv("ZELTOR_DLSS");
    const bool expected = !(off && off[0] == '0');
    Vulkan::Dlss* dlss = Vulkan::Dlss::Get();
    ASSERT_EQ(dlss != nullptr, expected);
    EXPECT_EQ(Vulkan::Dlss::Get(), dlss);  // one bridge per process
    if (!dlss)
        return;
    ::testing::internal::CaptureStdout();
    {
        auto instance = VkTest::MakeInstance();
        EXPECT_FALSE(dlss->Available());
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DLSS: unavailable (not an NVIDIA GPU)\n"), std::string::npos) << out;
    EXPECT_EQ(dlss->Problem(), "not an NVIDIA GPU");
    std::ifstream log(std::getenv("DLSS_TEST_LOG"));
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("InstanceExtensions 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("DeviceExtensions"), std::string::npos) << text;
}

}  // namespace
