// The lighting-test switches: the flag word of ZELTOR_LIGHTING_TEST's text, and the process's word, read once and
// announced on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "common/switches.h"
#include "video_core/renderer_vulkan/device/vk_lighting_test.h"

namespace {

using namespace Vulkan::LightingTest;

TEST(LightingSwitches, FlagsFromText) {
    const struct {
        const char* text;
        uint32_t flags;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"Shading,BIAS", kShading | kBias},
        {"all", kShading | kMsDepth | kDref | kBias},
        {"1", kShading | kMsDepth | kDref | kBias},
        {"lighting", 0},
        {" dref,,msdepth ", kMsDepth | kDref},
        {"shading1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.text), c.flags) << (c.text != nullptr ? c.text : "(null)");
}

// In a process of its own: the first call reads the variable and prints the switches set; later changes of the
// variable change nothing.
TEST(LightingSwitchesDeathTest, ReadOnceAndAnnounced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            setenv("ZELTOR_LIGHTING_TEST", "bias shading", 1);
            Common::RereadSwitches();
            const uint32_t first = Current();
            setenv("ZELTOR_LIGHTING_TEST", "all", 1);
            Common::RereadSwitches();
            std::fflush(stdout);
            std::fprintf(stderr, "flags %#x %#x\n", first, Current());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "GPU: lighting test on: shading bias\nflags 0x1000001 0x1000001\n");
}

}  // namespace
