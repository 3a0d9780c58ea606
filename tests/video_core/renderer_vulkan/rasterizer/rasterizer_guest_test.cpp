// The zeltor program draws the gnm_draw guest's triangle and runs its dispatch on the device, under the validation
// layer: the guest reads the shader's colour inside the triangle and its pattern outside, and the words the dispatch
// wrote. One run per row of the table, each with the same pixels and words. The guest's many-frame form is then
// profiled and captured: the GPU profiler's report and the frame capture's file name its pass, draw, dispatch and
// shaders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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
    {"DeferredReadback", {"ZELTOR_DEFERRED_READBACK=1", "ZELTOR_STALE_READBACK=0"}},
    {"SyncShaders", {"ZELTOR_ASYNC_SHADERS=0"}},
    {"AsyncShaders", {"ZELTOR_ASYNC_SHADERS=1"}},
    {"DrawPipe", {"ZELTOR_DRAW_PIPE=1"}},
    {"TextureHelper", {"ZELTOR_TEXTURE_HELPER=1"}},
    {"NoPrepWorkers", {"ZELTOR_PREP_WORKERS=0"}},
    {"FourPrepWorkers", {"ZELTOR_PREP_WORKERS=4"}},
    // Upscaler modes on the draw path: none at all, and the own TAA (no camera here, so the picture is native).
    {"UpscalerNone", {"ZELTOR_UPSCALER=none"}},
    {"UpscalerTaa", {"ZELTOR_UPSCALER=taa"}},
};

void PrintTo(const GuestRun& run, std::ostream* out) {
    *out << run.name;
}

// With the log action named alone, the validation layer prints its messages beside the program's own messenger.
const char* const kLayerPrints = "VK_LAYER_DEBUG_ACTION=VK_DBG_LAYER_ACTION_LOG_MSG";

// The message ids of every error and warning the validation layer printed ("Validation Error: [ id ] ...").
std::set<std::string> LayerErrors(const std::string& output) {
    std::set<std::string> found;
    const std::regex pattern{R"((^|\n)Validation [\w ]+: \[ (\S+) \])"};
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pattern); it != std::sregex_iterator(); ++it)
        found.insert((*it)[2].str());
    return found;
}

class RasterizerGuest : public ::testing::TestWithParam<GuestRun> {};

TEST_P(RasterizerGuest, DrawsTheTriangleAndRunsTheDispatch) {
    test_support::scratch_directory scratch("gnm-draw");
    std::vector<std::string> set = {"ZELTOR_VK_VALIDATION=1", kLayerPrints, "ZELTOR_READBACK_LINEAR=1",
                                    "ZELTOR_READBACKS=2"};
    set.insert(set.end(), GetParam().environment.begin(), GetParam().environment.end());
    const auto argv = test_support::with_environment(
        {"timeout", "-s", "KILL", "90", ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/gnm_draw.v5.bin"},
        {"ZELTOR_CONFIG", "ZELTOR_GPU_LOG", "ZELTOR_NULL_GPU", "ZELTOR_DEFERRED_READBACK", "ZELTOR_STALE_READBACK",
         "ZELTOR_ASYNC_SHADERS", "ZELTOR_DRAW_PIPE", "ZELTOR_TEXTURE_HELPER", "ZELTOR_PREP_WORKERS", "ZELTOR_UPSCALER",
         "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER"},
        set);
    const test_support::process_result r = test_support::run_process(argv, scratch.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("gnm_draw: all checks passed\n"), std::string::npos) << r.out << r.err;
    // The upscaler is made unless it is "none"; the default mode says that FSR 3.1 is not built in.
    const bool none = std::string(GetParam().name) == "UpscalerNone";
    EXPECT_EQ(r.out.find("Upscaler: ") != std::string::npos, !none) << r.out;
    if (GetParam().environment.empty()) {
        EXPECT_NE(r.out.find("Upscaler: FSR 3.1 not built in (no FidelityFX SDK)"), std::string::npos) << r.out;
    }
    EXPECT_EQ(LayerErrors(r.out + r.err), std::set<std::string>{}) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, RasterizerGuest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<GuestRun>& run) { return run.param.name; });

// The settings file reaches the code that reads it at start: each key's value shows in that code's start-up line,
// and a variable overrides the file.
TEST(RasterizerGuestSettings, FileKeysReachTheirReaders) {
    const struct {
        const char* file;
        const char* variable;  // null: none
        const char* line;
        bool stale = false;  // the guest reads its target before the copy of this frame: the pattern it wrote
    } kCases[] = {
        {"", nullptr, "GPU: deferred image readback disabled (64 copies, 64 MiB pending limit); "},
        {"deferred_readback=1\nstale_readback=0\n", nullptr,
         "GPU: deferred image readback enabled (64 copies, 64 MiB pending limit); linear images read back\n"},
        {"deferred_readback=1\n", nullptr,
         "GPU: deferred image readback enabled (64 copies, 64 MiB pending limit); CPU reads use the previous frame's "
         "copy; linear images read back\n",
         true},
        {"deferred_readback=1\n", "ZELTOR_DEFERRED_READBACK=0", "GPU: deferred image readback disabled"},
        {"upscaler=taa\n", nullptr, "Upscaler: FSR 3.1 not built in (no FidelityFX SDK), mode taa runs the own TAA; "},
        {"upscaler=off\n", nullptr, "Upscaler: FSR 3.1 not built in (no FidelityFX SDK), mode off; "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + (c.variable ? c.variable : ""));
        test_support::scratch_directory scratch("gnm-draw-settings");
        const std::string config = scratch.path() + "/zeltor.ini";
        {
            std::ofstream out(config);
            out << c.file;
        }
        std::vector<std::string> set = {"ZELTOR_READBACK_LINEAR=1", "ZELTOR_READBACKS=2", "ZELTOR_CONFIG=" + config};
        if (c.variable)
            set.emplace_back(c.variable);
        const auto argv = test_support::with_environment(
            {"timeout", "-s", "KILL", "90", ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/gnm_draw.v5.bin"},
            {"ZELTOR_GPU_LOG", "ZELTOR_NULL_GPU", "ZELTOR_DEFERRED_READBACK", "ZELTOR_STALE_READBACK",
             "ZELTOR_UPSCALER", "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER"},
            set);
        const test_support::process_result r = test_support::run_process(argv, scratch.path());
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        if (c.stale) {
            EXPECT_NE(r.out.find("gnm_draw: pixel inside the triangle 0x00000000ff302010 FAILED"), std::string::npos)
                << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("gnm_draw: all checks passed\n"), std::string::npos) << r.out << r.err;
    }
}

// The shipped build's fallbacks that a game without a G-buffer reaches: DLSS frame generation without its plug-in
// takes FSR 3.1, once, and the picture is the game's own either way.
TEST(RasterizerGuestFallbacks, FrameGenerationWithoutThePlugInTakesFsr3) {
    const struct {
        const char* frame_gen;
        std::vector<std::string> lines;
    } kCases[] = {
        {"dlss",
         {"Frame generation: DLSS Frame Generation unavailable (zeltor_dlss.so and nvngx_dlss.so are not installed); "
          "using FSR 3.1\n",
          "Frame generation: FSR 3.1, 2x\n"}},
        {"fsr3", {"Frame generation: FSR 3.1, 2x\n"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.frame_gen);
        test_support::scratch_directory scratch(std::string("gnm-draw-fallback-") + c.frame_gen);
        const auto argv = test_support::with_environment(
            {"timeout", "-s", "KILL", "90", ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/gnm_draw.v5.bin"},
            {"ZELTOR_CONFIG", "ZELTOR_GPU_LOG", "ZELTOR_NULL_GPU", "ZELTOR_UPSCALER", "ZELTOR_DLSS", "WAYLAND_DISPLAY",
             "SDL_VIDEO_DRIVER"},
            {"ZELTOR_VK_VALIDATION=1", kLayerPrints, "ZELTOR_READBACK_LINEAR=1", "ZELTOR_READBACKS=2",
             std::string("ZELTOR_FRAME_GEN=") + c.frame_gen});
        const test_support::process_result r = test_support::run_process(argv, scratch.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("gnm_draw: all checks passed\n"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(LayerErrors(r.out + r.err), std::set<std::string>{}) << r.out << r.err;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << r.out;
            if (found != std::string::npos) {
                EXPECT_EQ(r.out.find(line, found + line.size()), std::string::npos) << "twice: " << line;
                at = found + line.size();
            }
        }
    }
}

// The hashes in the guest's shader binary-info blocks.
constexpr const char* kVertexHash = "6e6d5f6472617776";
constexpr const char* kPixelHash = "6e6d5f6472617770";
constexpr const char* kComputeHash = "6e6d5f6472617763";

// gnm_draw_frames under the validation layer with `set` added to the environment; the run must pass its checks.
test_support::process_result RunFrames(const test_support::scratch_directory& scratch, std::vector<std::string> set) {
    set.insert(set.end(),
               {"ZELTOR_VK_VALIDATION=1", kLayerPrints, "ZELTOR_READBACK_LINEAR=1", "ZELTOR_READBACKS=2"});
    const auto argv = test_support::with_environment(
        {"timeout", "-s", "KILL", "120", ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/gnm_draw_frames.v5.bin"},
        {"ZELTOR_CONFIG", "ZELTOR_GPU_LOG", "ZELTOR_NULL_GPU", "ZELTOR_DEFERRED_READBACK", "ZELTOR_STALE_READBACK",
         "ZELTOR_ASYNC_SHADERS", "ZELTOR_GPU_PROFILE", "ZELTOR_CAPTURE_TRIGGER", "ZELTOR_CAPTURE_DIR",
         "ZELTOR_CAPTURE_WINDOWS", "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER"},
        set);
    test_support::process_result r = test_support::run_process(argv, scratch.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("gnm_draw: all checks passed\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(LayerErrors(r.out + r.err), std::set<std::string>{}) << r.out << r.err;
    return r;
}

// Every report after "GPU profile: on", summed: the frames read, and each label's count over them.
struct ProfileTotals {
    size_t reports = 0;
    double frames = 0;
    std::map<std::string, double> counts;
};

ProfileTotals SumReports(const std::string& out) {
    const std::regex heading{R"(GPU profile: [0-9.]+ ms/frame over ([0-9]+) frames, ([0-9]+) labels)"};
    const std::regex label_line{R"(  +[0-9.]+ ms/frame +([0-9.]+)/frame  (.*))"};
    ProfileTotals totals;
    double frames = 0;
    std::istringstream in(out);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, heading)) {
            ++totals.reports;
            frames = std::stod(m[1]);
            totals.frames += frames;
        } else if (totals.reports != 0 && std::regex_match(line, m, label_line)) {
            totals.counts[m[2]] += std::stod(m[1]) * frames;
        }
    }
    return totals;
}

// The reports of a run of 64 frames, each one pass and one dispatch. How many frames a report covers depends on how
// fast the machine renders them, so the labels are counted over every report of the run.
TEST(RasterizerGuestProfile, ReportNamesTheDrawnPassAndTheDispatch) {
    test_support::scratch_directory scratch("gnm-draw-profile");
    const test_support::process_result r = RunFrames(scratch, {"ZELTOR_GPU_PROFILE=1"});
    EXPECT_NE(r.out.find("GPU profile: on (timestamp period "), std::string::npos) << r.out;
    const ProfileTotals totals = SumReports(r.out);
    ASSERT_GE(totals.reports, 1u) << "no report in\n" << r.out;
    EXPECT_GE(totals.frames, 1.0) << r.out;
    // The copy engine's transfers and the gaps between submissions are sections of their own; a transfer or a
    // submission inside a pass's or the dispatch's section resumes its label afterwards, which counts again.
    const std::string pass_name = std::string("pass 64x64 [R8G8B8A8Srgb ] depth - vs ") + kVertexHash + " ps " +
                                  kPixelHash;
    const std::string dispatch_name = std::string("dispatch cs ") + kComputeHash + " (1x1x1 groups)";
    std::map<std::string, double> counts = totals.counts;
    EXPECT_GE(counts[pass_name], 1.0) << r.out;
    EXPECT_GE(counts[dispatch_name], 1.0) << r.out;
    EXPECT_GE(counts["(between submissions: GPU idle)"], 1.0) << r.out;
    EXPECT_GT(counts["buffer copy"], 0.0) << r.out;
}

// The one file a capture wrote into `dir`, read whole.
std::string OnlyCaptureFile(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u) << dir;
    if (files.size() != 1)
        return {};
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex{R"(frame_\d{8}-\d{6}_1\.txt)"}))
        << files[0];
    std::ifstream in(files[0]);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RasterizerGuestCapture, TriggerFileCapturesThePassWithItsDrawAndShaders) {
    const struct {
        const char* windows;
        size_t markers;
    } kCases[] = {{"1", 0}, {"3", 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("windows ") + c.windows);
        test_support::scratch_directory scratch(std::string("gnm-draw-capture-") + c.windows);
        const std::filesystem::path trigger = std::filesystem::path(scratch.path()) / "capture-now";
        const std::filesystem::path dir = std::filesystem::path(scratch.path()) / "captures";
        std::ofstream(trigger).put('\n');
        const test_support::process_result r =
            RunFrames(scratch, {"ZELTOR_CAPTURE_TRIGGER=" + trigger.string(), "ZELTOR_CAPTURE_DIR=" + dir.string(),
                                std::string("ZELTOR_CAPTURE_WINDOWS=") + c.windows});
        EXPECT_FALSE(std::filesystem::exists(trigger)) << "the trigger file is taken up";
        EXPECT_NE(r.out.find("Frame capture: armed\n"), std::string::npos) << r.out;
        const std::string text = OnlyCaptureFile(dir);

        // Each window is the frame's pass (its one draw of three indices, its samples and size, the buffers its
        // draw bound) and the dispatch after it.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex{R"(^presented buffer (0x[0-9a-f]+)\n)"})) << text;
        const std::string window = std::string(R"(\n#\d+ PASS draws 1 \(indices 3\), vs/ps )") + kVertexHash + " " +
                                   kPixelHash + R"(\n  color0 (0x[0-9a-f]+) R8G8B8A8Srgb 64x64\n  depth  -\n)" +
                                   R"(  state samples c1 d0 r1 equal shading 0 \| .* \| area 64x64\n)" +
                                   R"((?:  buffer [^\n]*\n(?:    [^\n]*\n)*)*)" +
                                   R"(\n#\d+ COMPUTE dispatches 1, cs )" + kComputeHash + R"(\n  note: groups 1x1x1\n)";
        const std::regex window_pattern{window};
        std::set<std::string> targets;
        size_t windows = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), window_pattern); it != std::sregex_iterator();
             ++it, ++windows)
            targets.insert((*it)[1].str());
        const size_t expected_windows = c.markers + 1;
        EXPECT_EQ(windows, expected_windows) << text;
        // The frames alternate between the two display buffers; one of them was presented last.
        EXPECT_EQ(targets.size(), std::min<size_t>(expected_windows, 2)) << text;
        EXPECT_TRUE(targets.contains(m[1].str())) << text;
        size_t markers = 0;
        for (size_t at = 0; (at = text.find("  note: ---- display buffer boundary ----\n", at)) != std::string::npos;
             ++at)
            ++markers;
        EXPECT_EQ(markers, c.markers) << text;
        const std::string passes = std::to_string(2 * expected_windows + c.markers) + " passes written to ";
        EXPECT_NE(r.out.find("Frame capture: " + passes), std::string::npos) << r.out;
    }
}

}  // namespace
