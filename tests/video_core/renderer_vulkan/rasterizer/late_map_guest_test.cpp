// The zeltor program draws the gnm_late_map guest's frames, whose fetch shader or vertex-buffer table the guest maps
// only after it submitted them behind a wait on a label: with draw preparation on (its default worker count, and
// four workers) and off, every frame draws its triangle and the program runs to the guest's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

struct GuestRun {
    const char* name;
    std::vector<std::string> environment;
};

const GuestRun kRuns[] = {
    {"DefaultPrepWorkers", {}},
    {"FourPrepWorkers", {"ZELTOR_PREP_WORKERS=4"}},
    {"NoPrepWorkers", {"ZELTOR_PREP_WORKERS=0"}},
};

void PrintTo(const GuestRun& run, std::ostream* out) {
    *out << run.name;
}

class LateMapGuest : public ::testing::TestWithParam<GuestRun> {};

TEST_P(LateMapGuest, EveryFrameDrawsOnceItsMemoryIsMapped) {
    test_support::scratch_directory scratch("gnm-late-map");
    std::vector<std::string> set = {"ZELTOR_READBACK_LINEAR=1", "ZELTOR_READBACKS=2"};
    set.insert(set.end(), GetParam().environment.begin(), GetParam().environment.end());
    const auto argv = test_support::with_environment(
        {"timeout", "-s", "KILL", "120", ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/gnm_late_map.v5.bin"},
        {"ZELTOR_CONFIG", "ZELTOR_GPU_LOG", "ZELTOR_NULL_GPU", "ZELTOR_DEFERRED_READBACK", "ZELTOR_STALE_READBACK",
         "ZELTOR_ASYNC_SHADERS", "ZELTOR_DRAW_PIPE", "ZELTOR_TEXTURE_HELPER", "ZELTOR_PREP_WORKERS",
         "ZELTOR_UPSCALER", "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER"},
        set);
    const test_support::process_result r = test_support::run_process(argv, scratch.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* frame : {"warm-up", "late fetch shader", "late table", "late second page"})
        EXPECT_NE(r.out.find(std::string("gnm_late_map: ") + frame + " drawn\n"), std::string::npos)
            << frame << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("gnm_late_map: all checks passed\n"), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, LateMapGuest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<GuestRun>& run) { return run.param.name; });

}  // namespace
