// The zeltor program with its GPU layer up runs the gnm_frame guest: two frames of command buffers built and
// submitted with the GPU driver library, their fences, end-of-pipe and flip events, and the flip status read back.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_process.h"

namespace {

// With ZELTOR_NULL_GPU=1 the rasterizer and its caches are built but not registered: the command processor skips
// the draws and dispatches, and everything else the guest checks still holds.
class GnmFrame : public ::testing::TestWithParam<const char*> {};

TEST_P(GnmFrame, GuestSubmitsFlipsAndReadsBackFencesAndEvents) {
    test_support::scratch_directory scratch("gnm-frame");
    // The timeout wrapper ends a hung run, so a lost interrupt fails the test instead of stalling it.
    const auto argv = test_support::with_environment(
        {"timeout", "-s", "KILL", "60", ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/gnm_frame.v5.bin"},
        {"ZELTOR_CONFIG", "ZELTOR_GPU_LOG", "ZELTOR_PRESENT_THREAD", "ZELTOR_WORK_RETIRED", "WAYLAND_DISPLAY",
         "SDL_VIDEO_DRIVER", "ZELTOR_NULL_GPU"},
        {std::string("ZELTOR_NULL_GPU=") + GetParam()});
    const test_support::process_result r = test_support::run_process(argv, scratch.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("gnm_frame: all checks passed\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(NullGpu, GnmFrame, ::testing::Values("0", "1"));

}  // namespace
