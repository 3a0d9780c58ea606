// The render-pass begin and the dynamic state of the rasterizer's draws, watched at the Vulkan boundary: a draw
// into the targets of the pass still open reuses that pass and its state, and records no state command when the
// registers did not change; what may change the pass state always takes the full path; pending fast clears clear
// once; the target's backing follows the pipeline's sample count; viewports, depth ranges and scissors follow the
// registers' edge cases; a scene pass renders into proxies only when it samples none of its targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/switches.h"
#include "tests/video_core/renderer_vulkan/rasterizer/command_log.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

namespace {

using namespace RasterizerTesting;

class RasterizerTargetsTest : public RasterizerTest {
protected:
    void SetUp() override {
        RasterizerTest::SetUp();
        regs()[AmdGpu::Reg::NumIndices] = 3;
        // After the device's set-up, which fills the dispatcher's entries.
        log.emplace();
    }
    void TearDown() override {
        RasterizerTest::TearDown();
        log.reset();
    }
    Vulkan::Rasterizer::Gpu& gpu() { return *rasterizer->GetGpu(); }
    // Draws and waits until the recorder has put the draw's commands into the command buffer.
    void DrawAndRecord() {
        rasterizer->Draw(false, 0, nullptr);
        scheduler->SyncRecording();
    }
    // Draws, each in a pass of its own, and the passes begun.
    std::vector<CommandLog::Pass> DrawsInPassesOfTheirOwn(int draws) {
        for (int draw = 0; draw < draws; ++draw) {
            rasterizer->Draw(false, 0, nullptr);
            scheduler->EndRendering();
        }
        scheduler->SyncRecording();
        return log->Passes();
    }
    void SetColour(float r, float g, float b, float a) {
        using RasterizerSetup::TriangleRegisters;
        TriangleRegisters(regs(), liverpool.state_hash)
            .Sh(0x2C0C, {TriangleRegisters::Bits(r), TriangleRegisters::Bits(g), TriangleRegisters::Bits(b),
                         TriangleRegisters::Bits(a)});
    }

    // Eight draws into one target, each in its own band of rows (window scissor) with its own colour, run by
    // `on_cp` on the command-processor thread: one pass begun for all of them, and every band drawn.
    void ExpectARunOfDrawsInOnePass(const std::function<void(std::function<void()>)>& on_cp) {
        using RasterizerSetup::TriangleRegisters;
        constexpr uint32_t kDraws = 8, kBand = kSize / kDraws;
        const auto band_colour = [](uint32_t i) { return 0xFF000000u | (i * 32) | (255 - i * 32) << 8; };
        on_cp([&] {
            for (uint32_t i = 0; i < kDraws; ++i) {
                TriangleRegisters setup(regs(), liverpool.state_hash, &liverpool.regs_dirty);
                setup.Context(0xA081, {0x80000000u | (i * kBand) << 16, kSize | (i + 1) * kBand << 16});
                setup.Sh(0x2C0C, {TriangleRegisters::Bits(static_cast<float>(i * 32) / 255.0f),
                                  TriangleRegisters::Bits(static_cast<float>(255 - i * 32) / 255.0f), 0,
                                  TriangleRegisters::Bits(1.0f)});
                rasterizer->Draw(false, 0, nullptr);
            }
            rasterizer->Finish();
        });
        EXPECT_EQ(rasterizer->counters.recorded_draws.load(), kDraws);
        EXPECT_EQ(log->Count(CommandLog::vkCmdBeginRendering), 1u);
        EXPECT_EQ(gpu().memo_hits, kDraws - 1);
        const std::vector<uint32_t> words = TargetWords();
        for (uint32_t i = 0; i < kDraws; ++i) {
            SCOPED_TRACE(testing::Message() << "band " << i);
            const auto first = words.begin() + i * kBand * kSize, last = first + kBand * kSize;
            const auto drawn = static_cast<uint32_t>(std::count(first, last, band_colour(i)));
            EXPECT_GT(drawn, 0u);
            EXPECT_EQ(drawn + static_cast<uint32_t>(std::count(first, last, kPattern)), kBand * kSize);
        }
    }

    std::optional<CommandLog> log;
};

TEST_F(RasterizerTargetsTest, ARepeatedDrawStaysInItsPassAndRecordsNoStateCommand) {
    DrawAndRecord();
    EXPECT_EQ(log->Count(CommandLog::vkCmdBeginRendering), 1u);
    EXPECT_GT(log->StateCommands(), 0u) << "a fresh command buffer gets every state";
    const uint64_t hits = gpu().memo_hits;
    log->Clear();
    DrawAndRecord();
    EXPECT_EQ(gpu().memo_hits, hits + 1);
    EXPECT_EQ(log->Count(CommandLog::vkCmdBeginRendering), 0u) << "the pass stays open";
    EXPECT_EQ(log->StateCommands(), 0u);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 2u);
    const auto [red, pattern] = Pixels();
    EXPECT_NEAR(red, kTriangle, 32u);
    EXPECT_EQ(red + pattern, kSize * kSize);
}

// With the draw pipe: the command-processor thread posts, the pipe's thread records.
class RasterizerTargetsPipeTest : public RasterizerTargetsTest {
protected:
    void SetUp() override {
        setenv("ZELTOR_DRAW_PIPE", "1", 1);
        Common::RereadSwitches();
        RasterizerTargetsTest::SetUp();
        unsetenv("ZELTOR_DRAW_PIPE");
        Common::RereadSwitches();
    }
};

TEST_F(RasterizerTargetsTest, ARunOfDrawsStaysInOnePass) {
    ExpectARunOfDrawsInOnePass([](auto run) { run(); });
}

TEST_F(RasterizerTargetsPipeTest, ARunOfDrawsStaysInOnePass) {
    ASSERT_NE(rasterizer->draw_pipe, nullptr);
    ExpectARunOfDrawsInOnePass([&](auto run) { liverpool.SendCommand<true>(run); });
}

// A draw pushes descriptors only when they differ from those pushed last in the same pass of the same command
// buffer. The positions are copied afresh for every draw: a copy of equal bytes binds the earlier copy, and a copy
// of new bytes is pushed and drawn.
TEST_F(RasterizerTargetsTest, ADrawPushesDescriptorsOnlyWhenWhatTheyBindChanged) {
    const auto pushes = [&] { return log->Count(CommandLog::vkCmdPushDescriptorSetKHR); };
    DrawAndRecord();
    EXPECT_EQ(pushes(), 1u);
    log->Clear();
    DrawAndRecord();
    EXPECT_EQ(pushes(), 0u) << "equal positions";
    // The other half of the target, at the same address.
    const float other[12] = {1, 1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
    std::memcpy(Guest(kPositions), other, sizeof(other));
    rasterizer->InvalidateMemory(Address(kPositions), sizeof(other), false);
    log->Clear();
    DrawAndRecord();
    EXPECT_EQ(pushes(), 1u) << "new positions";
    const vk::DeviceSize copy = gpu().buffer_infos[0].offset;
    const auto [red, pattern] = Pixels();
    EXPECT_EQ(red, kSize * kSize) << "both halves drawn";

    log->Clear();
    DrawAndRecord();
    EXPECT_EQ(pushes(), 1u) << "a new command buffer";
    EXPECT_NE(gpu().buffer_infos[0].offset, copy) << "a copy of the last submission is not bound again";
    log->Clear();
    scheduler->EndRendering();
    DrawAndRecord();
    EXPECT_EQ(pushes(), 1u) << "a new pass";
    // A new scene size drops every scene proxy: what was pushed under the old one is not taken as pushed.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gpu().scene_targets->SetSize({1280, 720}));
    testing::internal::GetCapturedStdout();
    log->Clear();
    DrawAndRecord();
    EXPECT_EQ(pushes(), 1u) << "a new scene size";
}

TEST_F(RasterizerTargetsTest, WhatMayChangeThePassTakesTheFullPath) {
    constexpr uint32_t kBlue = 0xFFFF0000u;
    constexpr uint32_t kRewritten = 0xFF605040u;
    struct Case {
        const char* name;
        std::function<void()> between;  // run between two draws into the same target
        bool reused;
        uint32_t inside, outside;  // the triangle's pixels and the others after the second draw
    };
    const Case cases[] = {
        {"only the shader's colour changes", [&] { SetColour(0, 0, 1, 1); }, true, kBlue, kPattern},
        {"the pass was closed", [&] { scheduler->EndRendering(); }, false, kRed, kPattern},
        {"the memo is switched off", [&] { runtime_disabled_optimizations = 1ull << 44; }, false, kRed, kPattern},
        {"the scene size changed",
         [&] {
             testing::internal::CaptureStdout();
             const bool changed = gpu().scene_targets->SetSize(
                 gpu().scene_targets->SceneSize() == Vulkan::SceneResolution::Size{1280, 720}
                     ? Vulkan::SceneResolution::Size{1706, 960}
                     : Vulkan::SceneResolution::Size{1280, 720});
             testing::internal::GetCapturedStdout();
             EXPECT_TRUE(changed);
         },
         false, kRed, kPattern},
        // The guest rewrote the target: the second pass must load what it wrote.
        {"the target's memory was written",
         [&] {
             for (uint32_t i = 0; i < kSize * kSize; ++i)
                 std::memcpy(Guest(kTarget + 4 * i), &kRewritten, 4);
             rasterizer->InvalidateMemory(Address(kTarget), kSize * kSize * 4, false);
         },
         false, kRed, kRewritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefillPattern();
        runtime_disabled_optimizations = 0;
        SetColour(1, 0, 0, 1);
        rasterizer->Draw(false, 0, nullptr);
        const uint64_t hits = gpu().memo_hits, misses = gpu().memo_misses;
        c.between();
        const bool memo_off = runtime_disabled_optimizations != 0;
        rasterizer->Draw(false, 0, nullptr);
        EXPECT_EQ(gpu().memo_hits, hits + (c.reused ? 1 : 0));
        EXPECT_EQ(gpu().memo_misses, misses + (c.reused || memo_off ? 0 : 1)) << "switched off, nothing counts";
        uint32_t inside = 0, outside = 0;
        for (const uint32_t pixel : TargetWords()) {
            inside += pixel == c.inside;
            outside += pixel == c.outside;
        }
        EXPECT_NEAR(inside, kTriangle, 32u);
        EXPECT_EQ(inside + outside, kSize * kSize);
    }
}

TEST_F(RasterizerTargetsTest, APendingFastClearClearsTheFirstPassOnlyAndIsNeverReused) {
    constexpr uint64_t kCmask = 0x38000;
    constexpr uint32_t kClearWord = 0xFF00FF00u;
    using RasterizerSetup::TriangleRegisters;
    TriangleRegisters setup(regs(), liverpool.state_hash);
    setup.Context(0xA31C, {(10u << 2) | (1u << 13)});                        // INFO: fast clear on
    setup.Context(0xA31F, {static_cast<uint32_t>(Address(kCmask) >> 8)});  // CMASK
    setup.Context(0xA323, {kClearWord, 0});                                 // CLEAR_WORD0, 1
    for (int draw = 0; draw < 3; ++draw)
        rasterizer->Draw(false, 0, nullptr);
    scheduler->SyncRecording();
    const std::vector<CommandLog::Pass> passes = log->Passes();
    ASSERT_EQ(passes.size(), 2u) << "the clearing pass, then one loading pass that the third draw reuses";
    EXPECT_EQ(passes[0].load, VK_ATTACHMENT_LOAD_OP_CLEAR);
    EXPECT_EQ(passes[1].load, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(gpu().memo_hits, 1u);
    uint32_t red = 0, cleared = 0;
    for (const uint32_t pixel : TargetWords()) {
        red += pixel == kRed;
        cleared += pixel == kClearWord;
    }
    EXPECT_NEAR(red, kTriangle, 32u);
    EXPECT_EQ(red + cleared, kSize * kSize);
}

TEST_F(RasterizerTargetsTest, AFastClearPendingOnSliceThreeClearsTheFirstPassOnThatSliceOnly) {
    constexpr uint64_t kArray = 0x100000, kCmask = 0x38000;  // four 64 x 64 slices
    constexpr uint32_t kClearWord = 0xFF00FF00u, kSlice = kSize * kSize;
    FillWords(kArray, 4 * kSlice, kPattern);
    using RasterizerSetup::TriangleRegisters;
    TriangleRegisters setup(regs(), liverpool.state_hash);
    // Colour buffer 0 over slices 0 to 3, viewing slice 3 alone; fast clear on through a CMASK not seen before.
    setup.Context(0xA318, {static_cast<uint32_t>(Address(kArray) >> 8), kSize / 8 - 1, kSlice / 64 - 1,
                           3 | 3u << 13, (10u << 2) | (1u << 13), 8});
    setup.Context(0xA31F, {static_cast<uint32_t>(Address(kCmask) >> 8)});
    setup.Context(0xA323, {kClearWord, 0});
    const std::vector<CommandLog::Pass> passes = DrawsInPassesOfTheirOwn(2);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].load, VK_ATTACHMENT_LOAD_OP_CLEAR);
    EXPECT_EQ(passes[0].clear.float32[1], 1.0f);
    EXPECT_EQ(passes[0].clear.float32[0], 0.0f);
    EXPECT_EQ(passes[1].load, VK_ATTACHMENT_LOAD_OP_LOAD);
    const auto meta = gpu().texture_cache.surface_metas.find(Address(kCmask));
    ASSERT_NE(meta, gpu().texture_cache.surface_metas.end());
    EXPECT_EQ(meta->second.clear_mask & 0xF, 0x7u) << "slices 0 to 2 keep their pending clears";
    const std::vector<uint32_t> words = GuestWords(kArray, 4 * kSlice);
    EXPECT_EQ(std::count(words.begin(), words.begin() + 3 * kSlice, kPattern), 3 * kSlice);
    const auto red = static_cast<uint32_t>(std::count(words.begin() + 3 * kSlice, words.end(), kRed));
    const auto cleared = static_cast<uint32_t>(std::count(words.begin() + 3 * kSlice, words.end(), kClearWord));
    EXPECT_NEAR(red, kTriangle, 32u);
    EXPECT_EQ(red + cleared, kSlice);
}

TEST_F(RasterizerTargetsTest, AColourMaskWithAGapAttachesTheSlotsTheShaderWrites) {
    constexpr uint64_t kThird = 0x120000;  // colour buffer 2; buffer 1 is not set up
    constexpr uint32_t kSlice = kSize * kSize;
    FillWords(kThird, kSlice, kPattern);
    const uint64_t mrt_ps = Place(kShaders + 0x3000, Fixture("ps_mrt02"), 0x7273'7400'0000'0004ull);
    using RasterizerSetup::TriangleRegisters;
    TriangleRegisters setup(regs(), liverpool.state_hash);
    setup.Sh(0x2C08, {static_cast<uint32_t>(mrt_ps >> 8), static_cast<uint32_t>(mrt_ps >> 40), 0, 4u << 1});
    setup.Context(0xA08E, {0xF0F, 0xF0F});   // CB_TARGET_MASK, CB_SHADER_MASK: targets 0 and 2
    setup.Context(0xA1C5, {9 | 9u << 8});    // SPI_SHADER_COL_FORMAT: 32_ABGR for both
    setup.Context(0xA318 + 2 * 15, {static_cast<uint32_t>(Address(kThird) >> 8), kSize / 8 - 1, kSlice / 64 - 1, 0,
                                    10u << 2, 8});
    DrawAndRecord();
    EXPECT_EQ(rasterizer->counters.failed.load() + rasterizer->counters.skipped.load(), 0u);
    const std::vector<CommandLog::Pass> passes = log->Passes();
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].colour_count, 3u);
    EXPECT_EQ(passes[0].colour_views, 0b101u) << "slot 1 has no image and stays empty";
    for (const uint64_t target : {kTarget, kThird}) {
        SCOPED_TRACE(target == kTarget ? "target 0" : "target 2");
        const std::vector<uint32_t> words = GuestWords(target, kSlice);
        const auto red = static_cast<uint32_t>(std::count(words.begin(), words.end(), kRed));
        EXPECT_NEAR(red, kTriangle, 32u);
        EXPECT_EQ(red + static_cast<uint32_t>(std::count(words.begin(), words.end(), kPattern)), kSlice);
    }
}

TEST_F(RasterizerTargetsTest, TheTargetRendersAtThePipelinesSampleCount) {
    rasterizer->Draw(false, 0, nullptr);
    const Common::SlotId id = gpu().color_ids[0];
    ASSERT_TRUE(id);
    VideoCore::Image& image = gpu().texture_cache.GetImage(id);
    // Another user of the image left its backing at four samples.
    runtime->SetBackingSamples(&image, 4, true);
    ASSERT_EQ(image.backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_EQ(image.backing->image.image_ci.samples, vk::SampleCountFlagBits::e1);
    const auto [red, pattern] = Pixels();
    EXPECT_NEAR(red, kTriangle, 32u);
    EXPECT_EQ(red + pattern, kSize * kSize);
}

TEST_F(RasterizerTargetsTest, ViewportsDepthRangesAndScissorsFollowTheRegisters) {
    struct Case {
        const char* name;
        uint32_t vte;      // PA_CL_VTE_CNTL
        uint32_t clip;     // PA_CL_CLIP_CNTL
        uint32_t window_tl, window_br;
        VkViewport viewport;
        VkExtent2D scissor;
    };
    constexpr uint32_t kFull = kSize | kSize << 16;
    const Case cases[] = {
        {"scales and offsets", 0x3F, 1u << 19, 0x80000000u, kFull, {0, 0, 64, 64, 0.5f, 1.0f}, {64, 64}},
        {"no scale or offset enabled", 0, 1u << 19, 0x80000000u, kFull, {-1, -1, 2, 2, 0.0f, 1.0f}, {64, 64}},
        {"OpenGL depth range", 0x3F, 0, 0x80000000u, kFull, {0, 0, 64, 64, 0.0f, 1.0f}, {64, 64}},
        {"window scissor corners crossed", 0x3F, 1u << 19, 0x80000000u | 40 | 40u << 16, 10 | 10u << 16,
         {0, 0, 64, 64, 0.5f, 1.0f}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regs()[0xA206] = c.vte;
        regs()[0xA204] = c.clip;
        regs()[0xA081] = c.window_tl;
        regs()[0xA082] = c.window_br;
        DrawAndRecord();
        const std::vector<VkViewport> viewports = log->Viewports();
        const std::vector<VkRect2D> scissors = log->Scissors();
        ASSERT_EQ(viewports.size(), 1u);
        ASSERT_EQ(scissors.size(), 1u);
        EXPECT_EQ(viewports[0].x, c.viewport.x);
        EXPECT_EQ(viewports[0].y, c.viewport.y);
        EXPECT_EQ(viewports[0].width, c.viewport.width);
        EXPECT_EQ(viewports[0].height, c.viewport.height);
        EXPECT_EQ(viewports[0].minDepth, c.viewport.minDepth);
        EXPECT_EQ(viewports[0].maxDepth, c.viewport.maxDepth);
        EXPECT_EQ(scissors[0].extent.width, c.scissor.width);
        EXPECT_EQ(scissors[0].extent.height, c.scissor.height);
        rasterizer->Finish();
    }
}

// The feedback-loop layout where the device enables both feedback-loop extensions, else the general layout.
TEST_F(RasterizerTargetsTest, ATargetTheDrawAlsoSamplesIsAttachedInAFeedbackLayoutAndNeverReused) {
    // The pixel shader copies the target's own texel (63, 63), outside the triangle, over the triangle.
    constexpr uint32_t kMarker = 0xFF00FF00u;
    std::memcpy(Guest(kTarget + 4 * (63 * kSize + 63)), &kMarker, 4);
    UseTexelShader(kTarget);
    for (int draw = 0; draw < 2; ++draw)
        rasterizer->Draw(false, 0, nullptr);
    scheduler->SyncRecording();
    EXPECT_EQ(gpu().memo_hits, 0u);
    const std::vector<CommandLog::Pass> passes = log->Passes();
    ASSERT_FALSE(passes.empty());
    const VkImageLayout layout = Instance().IsAttachmentFeedbackLoopSupported()
                                     ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT
                                     : VK_IMAGE_LAYOUT_GENERAL;
    for (const CommandLog::Pass& pass : passes)
        EXPECT_EQ(pass.layout, layout);
    uint32_t copied = 0, pattern = 0;
    for (const uint32_t pixel : TargetWords()) {
        copied += pixel == kMarker;
        pattern += pixel == kPattern;
    }
    EXPECT_NEAR(copied, kTriangle + 1, 32u);
    EXPECT_EQ(copied + pattern, kSize * kSize);
}

TEST_F(RasterizerTargetsTest, APassWithoutAttachmentsCoversWhatTheScissorsAllow) {
    // No colour channel written and no depth target: nothing is attached, and the samples still count.
    RasterizerSetup::TriangleRegisters(regs(), liverpool.state_hash).Context(0xA08E, {0, 0xF});
    const uint64_t before = rasterizer->OcclusionSamples();
    DrawAndRecord();
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 1u);
    const std::vector<CommandLog::Pass> passes = log->Passes();
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].load, VK_ATTACHMENT_LOAD_OP_MAX_ENUM) << "no colour attachment";
    EXPECT_NEAR(rasterizer->OcclusionSamples() - before, kTriangle, 32u);
    EXPECT_EQ(Pixels().second, kSize * kSize) << "the target is left alone";
}

TEST_F(RasterizerTargetsTest, TheDepthCompareOpWaitsForTheDepthTest) {
    constexpr uint32_t kTest = 1u << 1, kWrite = 1u << 2;
    const auto zfunc = [](uint32_t code) { return code << 4; };
    struct Step {
        const char* name;
        uint32_t depth_control;
        uint32_t compare_ops;  // compare-op commands the draw records
        VkCompareOp last;
    };
    const Step steps[] = {
        {"test on, less", kTest | kWrite | zfunc(1), 1, VK_COMPARE_OP_LESS},
        {"test off, the function changed", kWrite | zfunc(4), 0, VK_COMPARE_OP_LESS},
        {"test on again", kTest | kWrite | zfunc(4), 1, VK_COMPARE_OP_GREATER},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        SetDepthStencil(step.depth_control, 0, 0, 0);
        const uint32_t before = log->Count(CommandLog::vkCmdSetDepthCompareOp);
        DrawAndRecord();
        EXPECT_EQ(rasterizer->counters.failed.load() + rasterizer->counters.skipped.load(), 0u);
        EXPECT_EQ(log->Count(CommandLog::vkCmdSetDepthCompareOp) - before, step.compare_ops);
        EXPECT_EQ(log->LastDepthCompareOp(), step.last);
        // Depth writes are on: the target is attached (written as an attachment, not as a storage image).
        if (step.depth_control & kTest) {
            EXPECT_NE(log->Passes().back().depth_load, VK_ATTACHMENT_LOAD_OP_MAX_ENUM);
        }
    }
}

TEST_F(RasterizerTargetsTest, TheFirstPassIntoADepthTargetWithNewHtileClearsIt) {
    // The guest memory sits above 4 GiB: the HTILE address must keep every bit of its register shifted by 8.
    constexpr uint32_t kTest = 1u << 1, kWrite = 1u << 2, kLess = 1u << 4;
    RasterizerSetup::TriangleRegisters(regs(), liverpool.state_hash)
        .Context(0xA00B, {RasterizerSetup::TriangleRegisters::Bits(0.25f)});  // DB_DEPTH_CLEAR
    SetDepthStencil(kTest | kWrite | kLess, 0, 0, 0, 0x5C000);
    const std::vector<CommandLog::Pass> passes = DrawsInPassesOfTheirOwn(2);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].depth_load, VK_ATTACHMENT_LOAD_OP_CLEAR);
    EXPECT_EQ(passes[0].depth_clear, 0.25f);
    EXPECT_EQ(passes[1].depth_load, VK_ATTACHMENT_LOAD_OP_LOAD);
}

TEST_F(RasterizerTargetsTest, ARenderControlDepthClearNeedsDepthWrites) {
    constexpr uint32_t kTest = 1u << 1, kWrite = 1u << 2, kLess = 1u << 4, kDepthClear = 1;
    struct Case {
        const char* name;
        uint32_t depth_control;
        uint64_t htile;  // a new HTILE surface, or none
        VkAttachmentLoadOp load;
    };
    const Case cases[] = {
        {"depth writes on", kTest | kWrite | kLess, 0, VK_ATTACHMENT_LOAD_OP_CLEAR},
        {"depth writes off", kTest | kLess, 0, VK_ATTACHMENT_LOAD_OP_LOAD},
        {"depth writes off, the new HTILE's clear pending", kTest | kLess, 0x5C000, VK_ATTACHMENT_LOAD_OP_CLEAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDepthStencil(c.depth_control, 0, 0, kDepthClear, c.htile);
        const std::vector<CommandLog::Pass> passes = DrawsInPassesOfTheirOwn(1);
        ASSERT_FALSE(passes.empty());
        EXPECT_EQ(passes.back().depth_load, c.load);
        EXPECT_EQ(rasterizer->counters.failed.load() + rasterizer->counters.skipped.load(), 0u);
    }
}

// Depth writes need the depth test, the write bit and no depth clear in the render control.
TEST_F(RasterizerTargetsTest, DepthWritesFollowTheTestAndTheWriteBit) {
    constexpr uint32_t kTest = 1u << 1, kWrite = 1u << 2, kLess = 1u << 4, kDepthClear = 1;
    struct Case {
        const char* name;
        uint32_t depth_control, render_control;
        int64_t test, write;
    };
    const Case cases[] = {
        {"test and write", kTest | kWrite | kLess, 0, 1, 1},
        {"test without write", kTest | kLess, 0, 1, 0},
        {"write without test", kWrite | kLess, 0, 0, 0},
        {"test and write during a depth clear", kTest | kWrite | kLess, kDepthClear, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDepthStencil(c.depth_control, 0, 0, c.render_control);
        log->Clear();
        rasterizer->Finish();  // a fresh command buffer: every state is recorded once
        DrawAndRecord();
        EXPECT_EQ(rasterizer->counters.failed.load() + rasterizer->counters.skipped.load(), 0u);
        EXPECT_EQ(log->LastValue(CommandLog::vkCmdSetDepthTestEnable), c.test);
        EXPECT_EQ(log->LastValue(CommandLog::vkCmdSetDepthWriteEnable), c.write);
    }
}

TEST_F(RasterizerTargetsTest, StencilStateFollowsTheRegisters) {
    constexpr uint32_t kStencilTest = 1u << 0, kBackFaces = 1u << 7;
    constexpr uint32_t kReplaceWithOpValue = 4;
    const auto ops = [](uint32_t fail, uint32_t pass, uint32_t depth_fail) {
        return fail | pass << 4 | depth_fail << 8;
    };
    const auto ref_mask = [](uint32_t ref, uint32_t write_mask, uint32_t op_value) {
        return ref | 0xFFu << 8 | write_mask << 16 | op_value << 24;
    };
    constexpr VkStencilFaceFlags kBoth = VK_STENCIL_FACE_FRONT_AND_BACK;
    struct Case {
        const char* name;
        uint32_t depth_control, stencil_control, ref_mask, render_control;
        VkStencilFaceFlags op_faces;  // of the one stencil-op command
        uint32_t reference, write_mask;
    };
    const Case cases[] = {
        {"replace with the operation value", kStencilTest | 1u << 8,
         ops(kReplaceWithOpValue, kReplaceWithOpValue, kReplaceWithOpValue), ref_mask(3, 0xFF, 7), 0, kBoth, 7,
         0xFF},
        {"keep: the test value", kStencilTest | 1u << 8, ops(0, 0, 0), ref_mask(3, 0x0F, 7), 0, kBoth, 3, 0x0F},
        {"stencil clear in the render control", kStencilTest | 1u << 8, ops(0, 0, 0), ref_mask(3, 0xFF, 7), 2,
         kBoth, 3, 0},
        {"back faces with the same state", kStencilTest | kBackFaces | 1u << 8 | 1u << 20,
         ops(0, 0, 0) | ops(0, 0, 0) << 12, ref_mask(5, 0xFF, 7), 0, kBoth, 5, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDepthStencil(c.depth_control, c.stencil_control, c.ref_mask, c.render_control);
        regs()[0xA10D] = c.ref_mask;  // DB_STENCILREFMASK_BF
        log->Clear();
        rasterizer->Finish();  // a fresh command buffer: every state is recorded once
        DrawAndRecord();
        EXPECT_EQ(rasterizer->counters.failed.load() + rasterizer->counters.skipped.load(), 0u);
        EXPECT_EQ(log->Count(CommandLog::vkCmdSetStencilOp), 1u);
        EXPECT_EQ(log->LastFaceValue(CommandLog::vkCmdSetStencilOp).faces, c.op_faces);
        EXPECT_EQ(log->LastFaceValue(CommandLog::vkCmdSetStencilReference).value, c.reference);
        EXPECT_EQ(log->LastFaceValue(CommandLog::vkCmdSetStencilWriteMask).value, c.write_mask);
    }
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The bound-as-texture flags of the colour slots in scene-debug lines, in slot order ("01": the second one's).
std::string BoundFlags(const std::string& text) {
    std::string flags;
    for (size_t at = text.find(" bound "); at != std::string::npos; at = text.find(" bound ", at + 1))
        flags += text[at + 7];
    return flags;
}

// An upscaler that renders the scene at another size and redirects nothing.
class SceneScalingUpscaler final : public Vulkan::UpscalerHooks {
public:
    bool Available() const override { return true; }
    bool RasterScaling() const override { return true; }
    bool RedirectColor(Common::SlotId, const VideoCore::ImageViewInfo&, Target&) override { return false; }
    bool RedirectDepth(Common::SlotId, Target&) override { return false; }
    bool RedirectSampled(Common::SlotId, const VideoCore::ImageViewInfo&, vk::ImageView&, vk::ImageLayout&) override {
        return false;
    }
};

// A pass after the scene's geometry pass into two 1920x1080 8-bit targets (colour targets 0 and 2) that may be
// proxied, while the scene renders at 1280x720: under the rasterizer's own upscaler, whose passes may reuse the
// begin of the pass still open, and under one of a test's, whose passes always take the full begin.
class ScenePassTest : public RasterizerTargetsTest {
protected:
    static constexpr uint64_t kFirst = 0x200000, kSecond = 0x400000;  // 1920 x 1080 bytes each
    static constexpr uint64_t kTexture = kFirst + 1920 * 1080;         // 64 x 64 8_8_8_8 right after the first

    void SetUp() override {
        RasterizerTargetsTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(gpu().scene_targets->SetSize({1280, 720}));
        ASSERT_TRUE(gpu().upscaler_set->Available() && gpu().upscaler_set->RasterScaling());
        gpu().scene_seen = true;
        RasterizerSetup::TriangleRegisters setup(regs(), liverpool.state_hash);
        setup.Context(0xA08E, {0xF0F, 0xF0F});  // CB_TARGET_MASK, CB_SHADER_MASK: targets 0 and 2
        setup.Context(0xA1C5, {9 | 9u << 8});   // SPI_SHADER_COL_FORMAT: 32_ABGR for both
        for (const auto& [slot, offset] : {std::pair{0u, kFirst}, std::pair{2u, kSecond}})
            setup.Context(0xA318 + 15 * slot, {static_cast<uint32_t>(Address(offset) >> 8), 1920 / 8 - 1,
                                               1920 * 1080 / 64 - 1, 0, 1u << 2, 8});  // COLOR_8
    }
    void TearDown() override {
        if (rasterizer != nullptr)
            gpu().upscaler = gpu().upscaler_set.get();
        RasterizerTargetsTest::TearDown();
    }

    SceneScalingUpscaler test_upscaler;
};

// The pass renders into proxies at the scene size unless the draw also samples one of its targets: binding reads
// that target's native image, so the whole pass stays at 1920x1080 in the native images.
TEST_F(ScenePassTest, APassThatSamplesOneOfItsTargetsRendersAtNativeSize) {
    const uint64_t colour_ps = Place(kShaders + 0x3000, Fixture("ps_mrt02"), 0x7273'7400'0000'0004ull);
    const uint64_t texel_ps = Place(kShaders + 0x5000, Fixture("ps_texel_mrt02"), 0x7273'7400'0000'0006ull);
    struct Case {
        const char* what;
        uint64_t texture;  // 0: the draw samples nothing
        uint32_t width, height, data_format;
        const char* bound;  // the scene-debug line's flags of colour targets 0 and 2
        bool scaled;
    };
    const Case cases[] = {
        {"no texture", 0, 0, 0, 0, "00", true},
        {"the texture right after colour target 0", kTexture, kSize, kSize, 10, "00", true},
        {"colour target 0 sampled", kFirst, 1920, 1080, 1, "10", false},
        {"colour target 2 sampled", kSecond, 1920, 1080, 1, "01", false},
        {"no texture again", 0, 0, 0, 0, "00", true},
        // The begin of the pass before is reused only by a draw that samples none of its targets.
        {"colour target 0 sampled again", kFirst, 1920, 1080, 1, "10", false},
    };
    Vulkan::UpscalerHooks* const upscalers[] = {gpu().upscaler_set.get(), &test_upscaler};
    for (Vulkan::UpscalerHooks* upscaler : upscalers) {
        gpu().upscaler = upscaler;
        const uint64_t hits = gpu().memo_hits;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (upscaler == &test_upscaler ? ", a test's upscaler" : ""));
            if (c.texture == 0)
                RasterizerSetup::TriangleRegisters(regs(), liverpool.state_hash)
                    .Sh(0x2C08, {static_cast<uint32_t>(colour_ps >> 8), static_cast<uint32_t>(colour_ps >> 40), 0,
                                 4u << 1});
            else
                UseSamplingShader(texel_ps, Address(c.texture), c.width, c.height, c.data_format);
            // The scene-debug line of every full begin tells which targets the draw samples.
            gpu().scene_targets->debug_log = true;
            testing::internal::CaptureStdout();
            DrawAndRecord();
            const std::string debug = testing::internal::GetCapturedStdout();
            gpu().scene_targets->debug_log = false;
            if (upscaler == &test_upscaler) {
                EXPECT_EQ(Occurrences(debug, c.scaled ? "Scene pass: reduced 1 " : "Scene pass: reduced 0 "), 1u);
                EXPECT_EQ(BoundFlags(debug), c.bound) << debug;
            }
            const Vulkan::Rasterizer::Gpu& state = gpu();
            EXPECT_EQ(state.render_state.width, c.scaled ? 1280u : 1920u);
            EXPECT_EQ(state.render_state.height, c.scaled ? 720u : 1080u);
            EXPECT_EQ(state.pass_scene_size, c.scaled ? 1280u | 720u << 16 : 0u);
            EXPECT_FLOAT_EQ(state.target_scale[0], c.scaled ? 1280.0f / 1920.0f : 1.0f);
            EXPECT_FLOAT_EQ(state.target_scale[1], c.scaled ? 720.0f / 1080.0f : 1.0f);
        }
        if (upscaler != &test_upscaler) {
            EXPECT_GT(gpu().memo_hits, hits) << "the pass with the other texture reuses the first one's begin";
        }
        scheduler->EndRendering();
    }
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 2 * std::size(cases));
}

}  // namespace
