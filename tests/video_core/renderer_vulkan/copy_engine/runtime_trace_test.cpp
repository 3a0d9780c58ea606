// The copy engine's trace of operations on one guest address. The address is read once per process, so this
// binary sets it before the first trace.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"

namespace {

size_t CountLines(const std::string& text) {
    size_t lines = 0;
    for (const char c : text)
        lines += c == '\n';
    return lines;
}

TEST(TraceOp, TracesOnlyTheChosenAddressUpToItsCap) {
    setenv("ZELTOR_TRACE_ADDR", "0x2000000", 1);
    Common::RereadSwitches();
    VideoCore::Image traced;
    traced.info.guest_address = 0x2000000;
    VideoCore::Image other;
    other.info.guest_address = 0x1000000;

    testing::internal::CaptureStderr();
    Vulkan::TraceOp("upload", &other);
    Vulkan::TraceOp("upload", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    Vulkan::TraceOp("clear", &traced);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.rfind("Op clear on 0x", 0), 0u) << line;
    EXPECT_NE(line.find("  t="), std::string::npos) << line;

    testing::internal::CaptureStderr();
    for (int i = 0; i < 3100; ++i)
        Vulkan::TraceOp("upload", &traced);
    EXPECT_EQ(CountLines(testing::internal::GetCapturedStderr()), 2999u);
}

}  // namespace
