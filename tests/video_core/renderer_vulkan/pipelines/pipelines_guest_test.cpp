// The pipelines guest booted twice by the zeltor program over one user directory and one Mesa shader cache, both
// empty before the first run: the first run translates the guest's shaders and stores what it built; the second
// restores every pipeline from the store, translates none, and draws the same display buffer bytes (one row of the
// table per warm-up mode of the second run). Also: a precompiling start that ends the process once the stored
// pipelines are built, before the game runs; and starts after a first run killed while it stored its records.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

struct GuestRun {
    test_support::process_result result;
    int translated = -1;  // from the exit counters' "Pipeline cache: N shaders translated"
    std::string display;  // the guest's display hash line
};

// Runs the guest in `scratch` (its user directory is scratch/user) with its own Mesa cache and home directories;
// SIGKILL ends it after `kill_after` seconds.
GuestRun Boot(const std::string& scratch, const std::vector<std::string>& environment, const char* kill_after = "120",
              const std::string& guest = "pipelines.v5.bin") {
    std::vector<std::string> set = {"ZELTOR_READBACK_LINEAR=1",
                                    "ZELTOR_READBACKS=2",
                                    "ZELTOR_GPU_USER_DIR=" + scratch + "/user",
                                    "MESA_SHADER_CACHE_DIR=" + scratch + "/mesa",
                                    "HOME=" + scratch,
                                    "XDG_CACHE_HOME=" + scratch + "/xdg"};
    set.insert(set.end(), environment.begin(), environment.end());
    const auto argv = test_support::with_environment(
        {"timeout", "-s", "KILL", kill_after, ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/" + guest},
        {"ZELTOR_CONFIG", "ZELTOR_GPU_LOG", "ZELTOR_NULL_GPU", "ZELTOR_PIPELINE_CACHE", "ZELTOR_BACKGROUND_WARMUP",
         "ZELTOR_PARALLEL_WARMUP", "ZELTOR_PRECOMPILE", "ZELTOR_PRECOMPILE_EXIT", "ZELTOR_ASYNC_SHADERS",
         "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER"},
        set);
    GuestRun run;
    run.result = test_support::run_process(argv, scratch);
    std::smatch match;
    static const std::regex translated{R"(Pipeline cache: (\d+) shaders translated\n)"};
    if (std::regex_search(run.result.out, match, translated))
        run.translated = std::stoi(match[1].str());
    static const std::regex display{R"(pipelines: display hash [^\n]*)"};
    if (std::regex_search(run.result.out, match, display))
        run.display = match[0].str();
    return run;
}

bool Has(const GuestRun& run, const std::string& text) {
    return run.result.out.find(text) != std::string::npos;
}

std::string Output(const GuestRun& run) {
    return run.result.out + run.result.err;
}

struct WarmMode {
    const char* name;
    std::vector<std::string> environment;
    const char* summary;  // the warm-up's count of restored pipelines, as a pattern
    // A blocking warm-up ends before the game's first draw; in the background a draw may come first and build
    // its pipeline itself, so there the count is only reported.
    bool translates_nothing;
};

void PrintTo(const WarmMode& mode, std::ostream* out) {
    *out << mode.name;
}

const WarmMode kModes[] = {
    {"Blocking", {"ZELTOR_BACKGROUND_WARMUP=0"}, R"(Pipeline warm-up: (\d+) of (\d+) pipelines in )", true},
    {"ParallelBlocking",
     {"ZELTOR_BACKGROUND_WARMUP=0", "ZELTOR_PARALLEL_WARMUP=1"},
     R"(Pipeline warm-up: (\d+) of (\d+) pipelines in )",
     true},
    {"Background", {}, R"(Pipeline warm-up: (\d+) of (\d+) pipelines in [0-9.]+ s in the background)", false},
};

class PipelinesGuest : public ::testing::TestWithParam<WarmMode> {};

TEST_P(PipelinesGuest, SecondStartTranslatesNothingAndDrawsTheSameFrame) {
    test_support::scratch_directory scratch(std::string("pipelines-") + GetParam().name);
    const GuestRun cold = Boot(scratch.path(), {"ZELTOR_BACKGROUND_WARMUP=0"});
    ASSERT_EQ(cold.result.status, 0) << Output(cold);
    ASSERT_TRUE(Has(cold, "pipelines: first flip\n")) << Output(cold);
    ASSERT_TRUE(Has(cold, "pipelines: all checks passed\n")) << Output(cold);
    // Two vertex permutations, four pixel shaders, three compute shaders.
    EXPECT_GE(cold.translated, 9) << Output(cold);
    ASSERT_FALSE(cold.display.empty()) << Output(cold);

    const GuestRun warm = Boot(scratch.path(), GetParam().environment);
    EXPECT_EQ(warm.result.status, 0) << Output(warm);
    EXPECT_TRUE(Has(warm, "pipelines: all checks passed\n")) << Output(warm);
    if (GetParam().translates_nothing) {
        EXPECT_EQ(warm.translated, 0) << Output(warm);
    } else {
        RecordProperty("shaders_translated", warm.translated);
    }
    EXPECT_GE(warm.translated, 0) << Output(warm);
    EXPECT_EQ(warm.display, cold.display) << Output(warm);
    std::smatch match;
    const bool summarised = std::regex_search(warm.result.out, match, std::regex{GetParam().summary});
    if (!GetParam().translates_nothing) {
        // The background summary comes at a pipeline lookup after the last build, which a game this short may
        // never make; what it installed is what no draw had built first.
        if (summarised)
            RecordProperty("pipelines_installed", match[1].str());
        return;
    }
    ASSERT_TRUE(summarised) << Output(warm);
    // 48 graphics pipelines and three compute ones, all restored.
    EXPECT_EQ(match[1].str(), match[2].str()) << Output(warm);
    EXPECT_GE(std::stoi(match[1].str()), 51) << Output(warm);
}

INSTANTIATE_TEST_SUITE_P(Modes, PipelinesGuest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<WarmMode>& mode) { return mode.param.name; });

// With ZELTOR_PRECOMPILE_EXIT the precompiling start builds the stored pipelines and ends the process with code 0
// before the game's first instruction; without it the game runs after the precompile. Neither translates a shader.
TEST(PipelinesGuestPrecompile, ExitEndsTheProcessBeforeTheGame) {
    test_support::scratch_directory scratch("pipelines-precompile");
    const GuestRun cold = Boot(scratch.path(), {});
    ASSERT_EQ(cold.result.status, 0) << Output(cold);
    ASSERT_TRUE(Has(cold, "pipelines: all checks passed\n")) << Output(cold);

    struct Case {
        std::vector<std::string> environment;
        bool game_runs;
    };
    const Case cases[] = {
        {{"ZELTOR_PRECOMPILE=1", "ZELTOR_PRECOMPILE_EXIT=1"}, false},
        {{"ZELTOR_PRECOMPILE=1", "ZELTOR_PRECOMPILE_EXIT=0"}, true},
        {{"ZELTOR_PRECOMPILE=0", "ZELTOR_PRECOMPILE_EXIT=1", "ZELTOR_BACKGROUND_WARMUP=0"}, true},
    };
    for (const Case& c : cases) {
        const GuestRun run = Boot(scratch.path(), c.environment);
        SCOPED_TRACE(c.environment[0] + " " + c.environment[1]);
        EXPECT_EQ(run.result.status, 0) << Output(run);
        EXPECT_EQ(Has(run, "Pipeline startup: precompiling the cached pipelines before the game\n"),
                  c.environment[0] == "ZELTOR_PRECOMPILE=1")
            << Output(run);
        EXPECT_TRUE(std::regex_search(run.result.out, std::regex{R"(Pipeline warm-up: (\d+) of \1 pipelines in )"}))
            << Output(run);
        EXPECT_EQ(Has(run, "pipelines: first flip\n"), c.game_runs) << Output(run);
        EXPECT_EQ(Has(run, "pipelines: all checks passed\n"), c.game_runs) << Output(run);
        if (c.game_runs) {
            EXPECT_EQ(run.translated, 0) << Output(run);
        }
    }
}

// A first run killed at some moment of its start or frame leaves whole records or none: the next start runs the
// game to its end and draws what a start without a store draws.
TEST(PipelinesGuestKilled, NextStartUsesNoPartialRecord) {
    test_support::scratch_directory reference_dir("pipelines-reference");
    const GuestRun reference = Boot(reference_dir.path(), {"ZELTOR_PIPELINE_CACHE=0"});
    ASSERT_EQ(reference.result.status, 0) << Output(reference);
    ASSERT_FALSE(reference.display.empty()) << Output(reference);
    // A start takes about 2 s here, its pipelines built within the first second.
    int killed_runs = 0;
    for (const char* kill_after : {"0.3", "0.6", "0.9", "1.2", "1.5"}) {
        SCOPED_TRACE(std::string("killed after ") + kill_after + " s");
        test_support::scratch_directory scratch("pipelines-killed");
        const GuestRun killed = Boot(scratch.path(), {"ZELTOR_BACKGROUND_WARMUP=0"}, kill_after);
        killed_runs += killed.result.status == 128 + 9;
        for (const char* mode : {"ZELTOR_BACKGROUND_WARMUP=0", "ZELTOR_BACKGROUND_WARMUP=1"}) {
            const GuestRun next = Boot(scratch.path(), {mode});
            EXPECT_EQ(next.result.status, 0) << Output(killed) << Output(next);
            EXPECT_TRUE(Has(next, "pipelines: all checks passed\n")) << Output(next);
            EXPECT_EQ(next.display, reference.display) << Output(next);
        }
    }
    EXPECT_GE(killed_runs, 2) << "the first runs ended before they could be killed";
}

// Every file of the pipeline store under the scratch user directory, with its size (the driver's cache file and
// its directories apart).
std::map<std::string, uintmax_t> StoreFiles(const std::string& scratch) {
    std::map<std::string, uintmax_t> files;
    std::error_code ec;
    for (const auto& serial : std::filesystem::directory_iterator{scratch + "/user/cache", ec}) {
        if (!serial.is_directory() || serial.path().filename().string().starts_with("driver-"))
            continue;
        for (const auto& file : std::filesystem::directory_iterator{serial.path()})
            if (file.is_regular_file())
                files[serial.path().filename().string() + "/" + file.path().filename().string()] = file.file_size();
    }
    return files;
}

// The scene guest (G-buffer passes of five targets and a depth, an object whose vertices a fetch shader reads and
// whose draw writes object motion, a compute dispatch) started twice with the defaults over one user directory:
// the second start translates nothing, and the store it leaves is the one it found.
TEST(SceneGuestStore, SecondStartTranslatesNothingAndTheStoreStopsGrowing) {
    test_support::scratch_directory scratch("scene-store");
    const GuestRun cold = Boot(scratch.path(), {}, "300", "scene.v5.bin");
    ASSERT_EQ(cold.result.status, 0) << Output(cold);
    ASSERT_TRUE(Has(cold, "scene: all checks passed\n")) << Output(cold);
    ASSERT_TRUE(Has(cold, "Object motion: on")) << Output(cold);
    EXPECT_GT(cold.translated, 0) << Output(cold);
    const std::map<std::string, uintmax_t> stored = StoreFiles(scratch.path());
    ASSERT_FALSE(stored.empty());

    const GuestRun warm = Boot(scratch.path(), {}, "300", "scene.v5.bin");
    ASSERT_EQ(warm.result.status, 0) << Output(warm);
    EXPECT_TRUE(Has(warm, "scene: all checks passed\n")) << Output(warm);
    EXPECT_EQ(warm.translated, 0) << Output(warm);
    EXPECT_EQ(StoreFiles(scratch.path()), stored) << Output(warm);
}

}  // namespace
