// The zeltor program draws the gnm_draw guest's triangle and runs its dispatch on the device, under the validation
// layer: the guest reads the shader's colour inside the triangle and its pattern outside, and the words the dispatch
// wrote. One run per row of the table, each with the same pixels and words.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

struct GuestRun {
    const char* name;
    std::vector<std::string> environment;
};

const GuestRun kRuns[] = {
    {"SyncReadback", {}},
    {"DeferredReadback", {"ZELTOR_DEFERRED_READBACK=1"}},
    {"SyncShaders", {"ZELTOR_ASYNC_SHADERS=0"}},
    {"AsyncShaders", {"ZELTOR_ASYNC_SHADERS=1"}},
    {"DrawPipe", {"ZELTOR_DRAW_PIPE=1"}},
    {"TextureHelper", {"ZELTOR_TEXTURE_HELPER=1"}},
    {"NoPrepWorkers", {"ZELTOR_PREP_WORKERS=0"}},
    {"FourPrepWorkers", {"ZELTOR_PREP_WORKERS=4"}},
};

void PrintTo(const GuestRun& run, std::ostream* out) {
    *out << run.name;
}

// The packaged validation layer is older than the loader's structures: it reports these while the instance and
// device are created, and nothing after.
const std::set<std::string> kKnownLayerReports = {"VUID-VkInstanceCreateInfo-pNext-pNext",
                                                  "VUID-VkDeviceCreateInfo-pNext-pNext"};

std::set<std::string> LayerErrors(const std::string& output) {
    std::set<std::string> found;
    const std::regex pattern{R"(\[ ((VUID|SYNC)-[\w-]+) \])"};
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pattern); it != std::sregex_iterator(); ++it)
        if (!kKnownLayerReports.contains((*it)[1].str()))
            found.insert((*it)[1].str());
    return found;
}

class RasterizerGuest : public ::testing::TestWithParam<GuestRun> {};

TEST_P(RasterizerGuest, DrawsTheTriangleAndRunsTheDispatch) {
    test_support::scratch_directory scratch("gnm-draw");
    std::vector<std::string> set = {"ZELTOR_VK_VALIDATION=1", "ZELTOR_READBACK_LINEAR=1", "ZELTOR_READBACKS=2"};
    set.insert(set.end(), GetParam().environment.begin(), GetParam().environment.end());
    const auto argv = test_support::with_environment(
        {"timeout", "-s", "KILL", "90", ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/gnm_draw.v5.bin"},
        {"ZELTOR_CONFIG", "ZELTOR_GPU_LOG", "ZELTOR_NULL_GPU", "ZELTOR_DEFERRED_READBACK", "ZELTOR_ASYNC_SHADERS",
         "ZELTOR_DRAW_PIPE", "ZELTOR_TEXTURE_HELPER", "ZELTOR_PREP_WORKERS", "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER"},
        set);
    const test_support::process_result r = test_support::run_process(argv, scratch.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("gnm_draw: all checks passed\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(LayerErrors(r.out + r.err), std::set<std::string>{}) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, RasterizerGuest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<GuestRun>& run) { return run.param.name; });

}  // namespace
