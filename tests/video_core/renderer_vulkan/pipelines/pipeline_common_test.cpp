// The wave-size statistics of pipelines: the device without the driver reports (this host) records nothing; the
// reporting branch runs on injected executables, statistics and disassembly.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"

namespace {

using S = vk::ShaderStageFlagBits;

// Returns the AMD statistics struct as raw bytes, the form a WaveExecutable carries. Only the
// physical VGPR count varies, since it ends up in the histogram key: Statistics(64) gives
// "/vgpr64". The fixed numbers come back in the dump text that DumpsAtMostThreePerText compares,
// so changing one here means changing it there.
std::vector<uint8_t> Statistics(uint32_t physical_vgprs) {
    VkShaderStatisticsInfoAMD info{};
    info.resourceUsage.numUsedVgprs = 40;
    info.resourceUsage.numUsedSgprs = 20;
    info.resourceUsage.ldsUsageSizeInBytes = 512;
    info.numPhysicalVgprs = physical_vgprs;
    info.numPhysicalSgprs = 104;
    info.numAvailableVgprs = 128;
    info.computeWorkGroupSize[0] = 64;
    info.computeWorkGroupSize[1] = 1;
    info.computeWorkGroupSize[2] = 1;
    std::vector<uint8_t> bytes(sizeof(info));
    std::memcpy(bytes.data(), &info, sizeof(info));
    return bytes;
}

// Binary mode keeps line ends as written, so dumps compare byte for byte. A missing file yields an
// empty string, which shows up as a mismatch and not as an exception.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class WaveSizes : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own name is part of the path, so tests running at the same time in separate
        // processes don't see each other's dumps.
        dir = std::filesystem::path(::testing::TempDir()) /
              ("wave_dumps_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was aborted never reached TearDown; its leftover files would otherwise turn
        // up in Files().
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the histogram with both reports present unless a test says otherwise. The callback
    // stands in for the driver's disassembly query: it logs each stage it is asked for, even when
    // it then answers with nullopt.
    std::optional<std::string> Record(const std::vector<Vulkan::WaveExecutable>& executables, bool is_compute = false,
                                      Vulkan::WaveStatsCapabilities caps = {true, true}) {
        return histogram.Record(caps, is_compute, executables, [this](vk::ShaderStageFlagBits stage) {
            asked.push_back(stage);
            return disassembly;
        }, dir);
    }
    // Directory iteration has no fixed order, hence the sort. A directory that was never created
    // counts as no files, where the iterator alone would throw.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (std::filesystem::exists(dir))
            for (const auto& entry : std::filesystem::directory_iterator(dir))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Vulkan::WaveSizeHistogram histogram;
    std::filesystem::path dir;
    // What the callback returns; a test sets it to nullopt to play a failed disassembly query.
    std::optional<std::string> disassembly = std::string("s_endpgm\n");
    std::vector<vk::ShaderStageFlagBits> asked;
};

// The device here has neither report: its capability record says so and nothing is recorded.
TEST_F(WaveSizes, DeviceWithoutReportsRecordsNothing) {
    const Vulkan::WaveStatsCapabilities caps = Vulkan::WaveStatsCapabilities::Of(vulkan_test::TestInstance());
    EXPECT_FALSE(caps.executable_info);
    EXPECT_FALSE(caps.shader_info);
    // The executable has full statistics and the callback has text to give, so the capability
    // record alone can be the reason for the empty result.
    EXPECT_EQ(histogram.Record(caps, false, std::vector<Vulkan::WaveExecutable>{{S::eVertex, 8, Statistics(64)}},
                               [](vk::ShaderStageFlagBits) { return std::optional<std::string>("x"); }, dir),
              std::nullopt);
    EXPECT_EQ(histogram.Pipelines(), 0u);
    EXPECT_EQ(histogram.Summary(), "");
    EXPECT_TRUE(Files().empty());
}

TEST_F(WaveSizes, StageTextsQueryStagesAndFileNames) {
    EXPECT_EQ(Vulkan::WaveStageText(S::eVertex | S::eFragment), "{ Vertex | Fragment }");
    EXPECT_EQ(Vulkan::WaveStageText({}), "{}");
    // The names follow pipeline order, not the order in which the flags are combined.
    EXPECT_EQ(Vulkan::WaveStageText(S::eFragment | S::eGeometry | S::eTessellationControl),
              "{ TessellationControl | Geometry | Fragment }");
    EXPECT_EQ(Vulkan::WaveStageText(S::eCompute | S::eRaygenKHR), "{ Compute | RaygenKHR }");

    // Of several graphics stages the later one is asked: Fragment before Vertex,
    // TessellationControl before Vertex. The compute flag overrides the mask, and a ray generation
    // mask has no stage to ask.
    EXPECT_EQ(Vulkan::WaveQueryStage(S::eVertex | S::eFragment, false), S::eFragment);
    EXPECT_EQ(Vulkan::WaveQueryStage(S::eVertex | S::eTessellationControl, false), S::eTessellationControl);
    EXPECT_EQ(Vulkan::WaveQueryStage(S::eVertex, true), S::eCompute);
    EXPECT_EQ(Vulkan::WaveQueryStage(S::eRaygenKHR, false), std::nullopt);

    // The last two numbers are the dump's ordinal and the subgroup size. A full "/vgpr64" suffix
    // on the key is dropped so it doesn't appear twice, while a partial one such as "/vgp" stays
    // as ordinary text.
    EXPECT_EQ(Vulkan::WaveDumpFileName("{ Vertex | Fragment }", 64, 1, 32), "Vertex_Fragment_vgpr64_1_32.txt");
    EXPECT_EQ(Vulkan::WaveDumpFileName("{ Vertex | Fragment }/vgpr64", 64, 2, 64), "Vertex_Fragment_vgpr64_2_64.txt");
    EXPECT_EQ(Vulkan::WaveDumpFileName("{ Compute }/vgp", std::nullopt, 3, 8), "Compute_vgp_vgprNA_3_8.txt");
}

// Three pipelines of one text write a dump each; the fourth only counts. Each new entry prints the summary.
TEST_F(WaveSizes, DumpsAtMostThreePerText) {
    const std::vector<Vulkan::WaveExecutable> executables{{S::eVertex | S::eFragment, 32, Statistics(64)}};
    const auto first = Record(executables);
    EXPECT_EQ(first, "{ Vertex | Fragment }/vgpr64@32 x1");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Record(executables), std::nullopt) << "no new entry, no summary";
    EXPECT_EQ(histogram.Summary(), "{ Vertex | Fragment }/vgpr64@32 x4");
    // Four records but three queries: the disassembly is requested only when a dump will be
    // written.
    EXPECT_EQ(asked, std::vector<vk::ShaderStageFlagBits>(3, S::eFragment));
    const std::vector<std::string> want{"Vertex_Fragment_vgpr64_1_32.txt", "Vertex_Fragment_vgpr64_2_32.txt",
                                        "Vertex_Fragment_vgpr64_3_32.txt"};
    ASSERT_EQ(Files(), want);
    EXPECT_EQ(ReadFile(dir / want[0]),
              "key { Vertex | Fragment }/vgpr64\n"
              "physical vgprs 64, available 128, used 40; physical sgprs 104, used 20; lds 512; workgroup 64x1x1\n"
              "s_endpgm\n");
}

// A failed statistics query counts under the plain text and names the dump _vgprNA; short statistics count as
// failed; without the shader-info report nothing is asked and nothing is dumped.
TEST_F(WaveSizes, MissingStatistics) {
    Record({{S::eCompute, 64, std::nullopt}}, true);
    // The struct takes 72 bytes on a 64-bit build, so 71 is one short. Both records share one key,
    // giving a count of 2 and dump ordinals 1 and 2.
    Record({{S::eCompute, 64, std::vector<uint8_t>(71)}}, true);
    EXPECT_EQ(histogram.Summary(), "{ Compute }@64 x2");
    EXPECT_EQ(Files(), (std::vector<std::string>{"Compute_vgprNA_1_64.txt", "Compute_vgprNA_2_64.txt"}));
    EXPECT_EQ(ReadFile(dir / "Compute_vgprNA_1_64.txt"), "key { Compute }\nstats unavailable\ns_endpgm\n");

    disassembly = std::nullopt;
    Record({{S::eFragment, 8, Statistics(32)}});
    EXPECT_EQ(Files().size(), 2u) << "no disassembly, no file";
    asked.clear();
    // Statistics are supplied, yet the key stays "{ Vertex }" without "/vgpr32", because the
    // second capability is off.
    Record({{S::eVertex, 16, Statistics(32)}}, false, {true, false});
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(histogram.Summary(), "{ Compute }@64 x2, { Fragment }/vgpr32@8 x1, { Vertex }@16 x1");
}

// Every 256th pipeline prints the summary though no entry is new.
TEST_F(WaveSizes, SummaryEvery256Pipelines) {
    disassembly = std::nullopt;
    // Both executables lack statistics: {} is an empty optional too, not an empty byte vector.
    const std::vector<Vulkan::WaveExecutable> executables{{S::eVertex, 32, std::nullopt}, {S::eFragment, 32, {}}};
    EXPECT_NE(Record(executables), std::nullopt);
    // The first call plus these 254 make 255 pipelines, so the next one is the 256th. Pipelines
    // are counted, not executables; with two per pipeline, the latter would reach 256 at call 128.
    for (uint32_t i = 2; i < 256; ++i)
        ASSERT_EQ(Record(executables), std::nullopt);
    // Entries are sorted by text: Fragment comes first although Vertex is recorded first.
    EXPECT_EQ(Record(executables), "{ Fragment }@32 x256, { Vertex }@32 x256");
    EXPECT_EQ(histogram.Pipelines(), 256u);
}

// A stage asks for the console's 64-wide subgroups only where the device can give them to that stage; this host's
// device (subgroups of 8) never can.
TEST(RequiredSubgroupSize, SixtyFourOnlyWhereTheDeviceGivesItToTheStage) {
    struct Case {
        const char* name;
        bool control;
        uint32_t min_size;
        uint32_t max_size;
        vk::ShaderStageFlags stages;
        S stage;
        bool requested;
    };
    // A request needs control switched on, 64 within the minimum and maximum, and the stage in the
    // device's mask. Each false row breaks just one of these, for example 128 to 128 leaves 64
    // below the minimum.
    const Case cases[] = {
        {"wave32/64 device, compute", true, 32, 64, S::eCompute | S::eFragment, S::eCompute, true},
        {"the fragment stage", true, 32, 64, S::eCompute | S::eFragment, S::eFragment, true},
        {"a stage that takes no required size", true, 32, 64, S::eCompute | S::eFragment, S::eVertex, false},
        {"subgroup-size control off", false, 32, 64, S::eCompute, S::eCompute, false},
        {"at most 32 wide", true, 8, 32, S::eCompute, S::eCompute, false},
        {"at least 128 wide", true, 128, 128, S::eCompute, S::eCompute, false},
    };
    for (const Case& c : cases) {
        vk::PhysicalDeviceVulkan13Properties properties{};
        properties.minSubgroupSize = c.min_size;
        properties.maxSubgroupSize = c.max_size;
        properties.requiredSubgroupSizeStages = c.stages;
        vk::PhysicalDeviceVulkan13Features features{};
        features.subgroupSizeControl = c.control;
        EXPECT_EQ(Vulkan::RequestsSubgroup64(properties, features, c.stage), c.requested) << c.name;
    }
    EXPECT_FALSE(Vulkan::RequestsSubgroup64(vulkan_test::TestInstance(), S::eCompute));
}

}  // namespace
