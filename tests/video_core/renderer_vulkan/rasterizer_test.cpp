// The rasterizer over the caches of the cache fixture and a command processor's register file: draws set up by
// register packets land in a linear 8_8_8_8 target that is read back into guest memory (non-indexed, 16- and 32-bit
// indices, indirect, and the draws it declines), occlusion queries count the samples drawn, and the DMA and GDS
// operations check their addresses first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/guest_memory.h"
#include "core/memory.h"
#include "tests/support/code_words.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "tests/video_core/renderer_vulkan/rasterizer/command_log.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "tests/video_core/renderer_vulkan/rasterizer/triangle_setup.h"
#include "tests/video_core/renderer_vulkan/upscaler/test_images.h"
#include "tests/video_core/texture_cache/storage_buffer.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_scene_targets.h"
#include "video_core/renderer_vulkan/vk_upscaler_hooks.h"
#include "video_core/renderer_vulkan/vk_upscaler_set.h"

namespace {

using namespace RasterizerTesting;

TEST_F(RasterizerTest, DrawsTheTriangleIntoTheTarget) {
    regs()[AmdGpu::Reg::NumIndices] = 3;
    regs()[AmdGpu::Reg::NumInstances] = 0;  // read as one instance
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 1u);
    const auto [red, pattern] = Pixels();
    EXPECT_NEAR(red, kTriangle, 32u);
    EXPECT_EQ(red + pattern, kSize * kSize);
}

// An upscaler that sends colour target 0 to an image of its own (null view: no redirect).
class RedirectingUpscaler final : public Vulkan::UpscalerHooks {
public:
    bool Available() const override { return true; }
    bool RasterScaling() const override { return false; }
    bool RedirectColor(Common::SlotId, const VideoCore::ImageViewInfo&, Target& target) override {
        if (!view)
            return false;
        target = {view, vk::ImageLayout::eGeneral, {kSize, kSize}, false};
        return true;
    }
    bool RedirectDepth(Common::SlotId, Target&) override { return false; }
    bool RedirectSampled(Common::SlotId, const VideoCore::ImageViewInfo&, vk::ImageView&, vk::ImageLayout&) override {
        return false;
    }
    vk::ImageView view;
};

TEST_F(RasterizerTest, ARedirectedPassDrawsIntoTheUpscalersImage) {
    UpscalerTest::Image image = UpscalerTest::MakeImage(
        Instance(), vk::Format::eR8G8B8A8Unorm, kSize, kSize,
        vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc);
    UpscalerTest::ToGeneral(scheduler->CommandBuffer(), image.image, vk::ImageAspectFlagBits::eColor,
                            vk::ImageLayout::eUndefined);
    RedirectingUpscaler upscaler;
    upscaler.view = image.view;
    rasterizer->GetGpu()->upscaler = &upscaler;
    regs()[AmdGpu::Reg::NumIndices] = 3;
    rasterizer->Draw(false, 0, nullptr);
    // The game's target keeps what it held; the triangle is in the upscaler's image.
    EXPECT_EQ(Pixels(), std::make_pair(0u, kSize * kSize));
    const VkTest::StorageBuffer buffer{Instance().GetAllocator(), kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT};
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    UpscalerTest::ToGeneral(cmd, image.image);
    cmd.copyImageToBuffer(image.image, vk::ImageLayout::eGeneral, buffer.buffer,
                          vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kSize, kSize, 1}});
    scheduler->Finish();
    std::vector<uint32_t> pixels(kSize * kSize);
    buffer.ReadBack(pixels.data(), pixels.size() * 4);
    EXPECT_NEAR(std::count(pixels.begin(), pixels.end(), kRed), kTriangle, 32);

    // Without a redirect the pass draws into the game's target again.
    upscaler.view = vk::ImageView{};
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
    rasterizer->GetGpu()->upscaler = nullptr;
    scheduler->Finish();
    UpscalerTest::DestroyImage(Instance(), image);
}

// The rasterizer's own upscaler is in place, and a run of draws into a registered display buffer is one frame
// boundary: the upscaler's jitter advances once per run, and the camera takes the new frame's jitter.
TEST_F(RasterizerTest, DisplayBufferRunsStartUpscalerFrames) {
    Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
    ASSERT_NE(gpu.upscaler_set, nullptr);
    ASSERT_EQ(gpu.upscaler, gpu.upscaler_set.get());
    const Vulkan::TemporalUpscaler& upscaler = gpu.upscaler_set->upscaler;
    const Vulkan::CameraMotion& camera = gpu.upscaler_set->camera;
    regs()[AmdGpu::Reg::NumIndices] = 3;
    const uint32_t target_base = regs()[0xA318];
    const auto draw_into = [&](uint64_t address) {
        regs()[0xA318] = static_cast<uint32_t>(address >> 8);
        rasterizer->Draw(false, 0, nullptr);
    };
    const uint32_t phase = upscaler.jitter_phase;
    draw_into(Address(kTarget));
    EXPECT_EQ(upscaler.jitter_phase, phase) << "not a display buffer yet";

    Vulkan::FrameCapture::AddDisplayBuffer(Address(kTarget));
    const struct {
        uint64_t target;
        uint32_t frames;  // frame starts so far
    } kDraws[] = {{kTarget, 1}, {kTarget, 1}, {kTarget, 1}, {kDma, 1}, {kTarget, 2}, {kTarget, 2}};
    for (const auto& d : kDraws) {
        draw_into(Address(d.target));
        EXPECT_EQ(upscaler.jitter_phase, phase + d.frames) << "after a draw into " << d.target;
    }
    EXPECT_NE(upscaler.jitter, (std::array<float, 2>{})) << "jitter is on in the default mode";
    EXPECT_EQ(camera.jitter, upscaler.jitter);
    regs()[0xA318] = target_base;
    // The game's picture is drawn as without an upscaler: the default mode cannot run here.
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
}

// A fixed 64x64 render session shown at 128x128, whose UI starts with the test's vertex shader.
class UpscaledRasterizerTest : public RasterizerTest {
protected:
    void SetUp() override {
        setenv("ZELTOR_RENDER_RES", "64x64", 1);
        setenv("ZELTOR_OUTPUT_RES", "128x128", 1);
        setenv("ZELTOR_UI_TRIGGER_VS", "7273740000000001", 1);
        RasterizerTest::SetUp();
    }
    void TearDown() override {
        RasterizerTest::TearDown();
        for (const char* name : {"ZELTOR_RENDER_RES", "ZELTOR_OUTPUT_RES", "ZELTOR_UI_TRIGGER_VS"})
            unsetenv(name);
    }
};

// Without a camera the first UI draw composes the scene at output size into the UI image and draws there, not into
// the game's target; the next frame's pass into a display buffer then gets the UI image, which the presenter's side
// finds for that buffer: the pattern scaled up with the triangle drawn at twice its size.
TEST_F(UpscaledRasterizerTest, TheUiDrawsAtOutputSizeAndReachesTheDisplayBuffer) {
    Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
    ASSERT_NE(gpu.upscaler_set, nullptr);
    Vulkan::UpscalerSet& set = *gpu.upscaler_set;
    ASSERT_TRUE(set.upscaler.Scaled());
    Vulkan::FrameCapture::AddDisplayBuffer(Address(kDma));
    regs()[AmdGpu::Reg::NumIndices] = 3;
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_TRUE(set.upscaler.ui_active);
    EXPECT_EQ(set.upscaler.ui_width, 128u);
    EXPECT_EQ(Pixels(), std::make_pair(0u, kSize * kSize)) << "the game's target keeps its picture";

    Vulkan::DisplayRedirect::Display display;
    EXPECT_FALSE(set.DisplayOverride(Address(kDma), display)) << "nothing drew the display buffer yet";
    const uint32_t target_base = regs()[0xA318];
    regs()[0xA318] = static_cast<uint32_t>(Address(kDma) >> 8);
    rasterizer->Draw(false, 0, nullptr);
    regs()[0xA318] = target_base;
    ASSERT_TRUE(set.DisplayOverride(Address(kDma), display));
    ASSERT_EQ(display.width, 128u);
    ASSERT_EQ(display.height, 128u);
    const VkTest::StorageBuffer buffer{Instance().GetAllocator(), 128 * 128 * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT};
    scheduler->EndRendering();
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    UpscalerTest::ToGeneral(cmd, display.image);
    cmd.copyImageToBuffer(display.image, vk::ImageLayout::eGeneral, buffer.buffer,
                          vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {128, 128, 1}});
    scheduler->Finish();
    std::vector<uint32_t> pixels(128 * 128);
    buffer.ReadBack(pixels.data(), pixels.size() * 4);
    const auto red = std::count(pixels.begin(), pixels.end(), kRed);
    const auto pattern = std::count(pixels.begin(), pixels.end(), kPattern);
    EXPECT_NEAR(red, 4 * kTriangle, 4 * 32);
    EXPECT_EQ(red + pattern, 128 * 128);
    EXPECT_EQ(pixels[10 * 128 + 10], kRed) << "inside the triangle";
    EXPECT_EQ(pixels[100 * 128 + 120], kPattern) << "outside it";
}

// A shader that loads texels addresses the image at its native size: a scene image with a current proxy at another
// scene size is still read natively there (the proxy's texel (63, 63) holds the pattern scaled up).
TEST_F(RasterizerTest, TexelLoadsOfAProxiedSceneImageReadTheNativeImage) {
    constexpr uint64_t kTexture = 0x44000;
    constexpr uint32_t kMarker = 0xFF00FF00u;
    regs()[AmdGpu::Reg::NumIndices] = 3;
    FillWords(kTexture, kSize * kSize, kPattern);
    std::memcpy(Guest(kTexture + 4 * (63 * kSize + 63)), &kMarker, 4);
    UseTexelShader(kTexture);
    rasterizer->Draw(false, 0, nullptr);
    Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
    const Common::SlotId texture = gpu.texture_cache.FindImageFromRange(Address(kTexture), kSize * kSize * 4, false);
    ASSERT_TRUE(texture);
    gpu.scene_targets->SetSize({2 * kSize, 2 * kSize});
    gpu.scene_targets->Get(texture, 0);
    ASSERT_TRUE(gpu.scene_targets->ProxyCurrent(gpu.texture_cache.GetImage(texture), 0, 1));
    RefillPattern();
    rasterizer->Draw(false, 0, nullptr);
    const std::vector<uint32_t> pixels = TargetWords();
    EXPECT_NEAR(std::count(pixels.begin(), pixels.end(), kMarker), kTriangle, 32);
}

TEST_F(RasterizerTest, OcclusionCountsTheSamplesDrawn) {
    ASSERT_TRUE(rasterizer->CountsOcclusion());
    const uint64_t before = rasterizer->OcclusionSamples();
    regs()[AmdGpu::Reg::NumIndices] = 3;
    rasterizer->Draw(false, 0, nullptr);
    rasterizer->Draw(false, 0, nullptr);
    const uint64_t samples = rasterizer->OcclusionSamples() - before;
    EXPECT_EQ(samples, 2 * uint64_t{Pixels().first});
}

TEST_F(RasterizerTest, IndexedDrawsOfBothWidths) {
    struct Case {
        bool wide;
        std::vector<uint32_t> indices;
        uint32_t min_red;
    };
    // One triangle, then the quad of both triangles (the whole target).
    const Case cases[] = {{false, {0, 1, 2}, kTriangle - 32}, {true, {0, 1, 2}, kTriangle - 32},
                          {false, {0, 1, 2, 1, 3, 2}, kSize * kSize}, {true, {0, 1, 2, 1, 3, 2}, kSize * kSize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wide " << c.wide << ", " << c.indices.size() << " indices");
        RefillPattern();
        SetIndices(c.indices, c.wide);
        rasterizer->Draw(true, 0, nullptr);
        const auto [red, pattern] = Pixels();
        EXPECT_GE(red, c.min_red);
        EXPECT_EQ(red + pattern, kSize * kSize);
    }
}

TEST_F(RasterizerTest, IndirectDrawReadsItsRecord) {
    const uint32_t record[4] = {3, 1, 0, 0};  // vertices, instances, first vertex, first instance
    std::memcpy(Guest(kIndirect), record, sizeof(record));
    rasterizer->DrawIndirect(false, Address(kIndirect), 0, 16, 1, 0, 0, 0);
    const auto [red, pattern] = Pixels();
    EXPECT_NEAR(red, kTriangle, 32u);
    EXPECT_EQ(red + pattern, kSize * kSize);
}

TEST_F(RasterizerTest, DeclinedDrawsAreSkippedAndTheNextDrawWorks) {
    const uint64_t skipped = rasterizer->counters.skipped.load();
    // Primitive restart with an index that is not all ones.
    SetIndices({0, 1, 2}, false);
    regs()[0xA2A5] = 1;
    regs()[0xA103] = 7;
    rasterizer->Draw(true, 0, nullptr);
    regs()[0xA2A5] = 0;
    // An indirect record stride that is not Vulkan's.
    rasterizer->DrawIndirect(false, Address(kIndirect), 0, 12, 1, 0, 0, 0);
    // Indices outside the mapped memory.
    regs()[AmdGpu::Reg::IndexBaseLo] = 0x1000;
    regs()[AmdGpu::Reg::IndexBaseHi] = 0;
    rasterizer->Draw(true, 0, nullptr);
    EXPECT_EQ(rasterizer->counters.skipped.load(), skipped + 3);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 0u);
    regs()[AmdGpu::Reg::NumIndices] = 3;
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_NEAR(Pixels().first, kTriangle, 32u);
}

TEST_F(RasterizerTest, RegistersWithTheCommandProcessorAndUndoesItsRegistrationsFirst) {
    // The fixture's rasterizer is built in the null-GPU configuration: it registered nothing.
    EXPECT_EQ(liverpool.rasterizer, nullptr);
    EXPECT_NE(rasterizer->Caches(), nullptr);
    EXPECT_TRUE(rasterizer->CountsOcclusion()) << "the pipeline cache and the draw state are built";
    caches = nullptr;
    cache = nullptr;
    rasterizer.reset();
    rasterizer = std::make_unique<Vulkan::Rasterizer>(Instance(), *scheduler, *runtime, &liverpool);
    EXPECT_EQ(liverpool.rasterizer, rasterizer.get());
    Core::MemoryManager::Instance().SetRasterizer(rasterizer.get());  // as the presenter does
    rasterizer.reset();
    EXPECT_EQ(liverpool.rasterizer, nullptr);
    EXPECT_EQ(Core::MemoryManager::Instance().GetRasterizer(), nullptr);
}

TEST_F(RasterizerTest, DmaAndGdsCheckTheirAddresses) {
    constexpr uint32_t kValue = 0xA5A5'0102u;
    const uint64_t unmapped = 0x7000'0000ull;  // below the fixture's memory, never GPU-mapped
    std::vector<uint8_t> before = GuestBytes(kDma, 256);
    // Unmapped destinations and sources, and GDS ranges past 64 KiB, are skipped: nothing changes.
    rasterizer->FillBuffer(unmapped, 64, kValue, false);
    rasterizer->CopyBuffer(Address(kDma), unmapped, 64, false, false);
    rasterizer->CopyBuffer(unmapped, Address(kDma), 64, false, false);
    rasterizer->FillBuffer(65536 - 4, 8, kValue, true);
    rasterizer->CopyBuffer(Address(kDma), 65536, 4, false, true);
    EXPECT_EQ(rasterizer->ReadDataFromGds(65536), 0u);
    EXPECT_TRUE(rasterizer->ReadMemory(Address(kDma), 256, true));
    EXPECT_EQ(GuestBytes(kDma, 256), before);

    // Mapped ranges: a fill, a copy of it, and GDS filled and copied out.
    rasterizer->FillBuffer(Address(kDma), 64, kValue, false);
    rasterizer->CopyBuffer(Address(kDmaCopy), Address(kDma), 64, false, false);
    rasterizer->FillBuffer(16, 4, 0x1234'5678u, true);
    EXPECT_EQ(rasterizer->ReadDataFromGds(16), 0x1234'5678u);
    rasterizer->CopyBuffer(Address(kDma + 64), 16, 4, false, true);
    rasterizer->Finish();
    EXPECT_TRUE(rasterizer->ReadMemory(Address(kDma), 256, true));
    uint32_t words[64];
    std::memcpy(words, Guest(kDma), sizeof(words));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], kValue) << i;
    EXPECT_EQ(words[16], 0x1234'5678u);
    EXPECT_TRUE(rasterizer->ReadMemory(Address(kDmaCopy), 64, true));
    std::memcpy(words, Guest(kDmaCopy), 64);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], kValue) << i;
}

// The same rasterizer with the draw pipe: the command-processor thread posts, the pipe's thread records.
class RasterizerPipeTest : public RasterizerTest {
protected:
    void SetUp() override {
        setenv("ZELTOR_DRAW_PIPE", "1", 1);
        RasterizerTest::SetUp();
        unsetenv("ZELTOR_DRAW_PIPE");
    }
    void TearDown() override {
        Common::GuestMemory::SetDisabledOptimizationsQuery(nullptr);
        RasterizerTest::TearDown();
    }
    template <typename Func>
    void OnCommandThread(Func&& func) {
        liverpool.SendCommand<true>(std::forward<Func>(func));
    }
    static inline uint64_t mask = 0;
};

// The recording thread waits at this in-order callback until the flag its data points to is set.
void WaitForFlag(Vulkan::Rasterizer&, const uint8_t* data) {
    std::atomic<bool>* flag = nullptr;
    std::memcpy(&flag, data, sizeof(flag));
    while (!flag->load())
        std::this_thread::yield();
}

// A draw reads its positions through a V# as they were when it was posted, though the guest moves them before the
// recording thread gets to the draw: the constant ring snapshotted them. With the ring switched off the draw reads
// the moved (degenerate) positions instead, which is what the ring is there to prevent.
TEST_F(RasterizerPipeTest, PostedDrawReadsItsConstantsAsTheyWereWhenPosted) {
    ASSERT_NE(rasterizer->draw_pipe, nullptr);
    const float corners[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
    const float collapsed[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char* name;
        uint64_t mask;
        uint32_t red;
    };
    const Case cases[] = {{"constant ring", 0, kTriangle}, {"ring switched off", uint64_t{1} << 36, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mask = c.mask;
        Common::GuestMemory::SetDisabledOptimizationsQuery([] { return mask; });
        for (uint32_t i = 0; i < kSize * kSize; ++i)
            std::memcpy(Guest(kTarget + 4 * i), &kPattern, 4);
        rasterizer->InvalidateMemory(Address(kTarget), kSize * kSize * 4, false);
        std::memcpy(Guest(kPositions), corners, sizeof(corners));
        rasterizer->InvalidateMemory(Address(kPositions), sizeof(corners), false);
        regs()[AmdGpu::Reg::NumIndices] = 3;
        const uint64_t recorded = rasterizer->counters.recorded_draws.load();

        std::atomic<bool> go{false};
        std::atomic<bool>* flag = &go;
        bool posted = false;
        OnCommandThread([&] {
            posted = rasterizer->RunInOrder(&WaitForFlag, &flag, sizeof(flag), 0);
            rasterizer->Draw(false, 0, nullptr);
        });
        EXPECT_TRUE(posted);
        // The guest moves the vertices while the draw waits in the pipe.
        std::memcpy(Guest(kPositions), collapsed, sizeof(collapsed));
        rasterizer->InvalidateMemory(Address(kPositions), sizeof(collapsed), false);
        EXPECT_EQ(rasterizer->counters.recorded_draws.load(), recorded) << "recorded before the pipe reached it";
        go = true;
        OnCommandThread([&] { rasterizer->Finish(); });
        EXPECT_EQ(rasterizer->counters.recorded_draws.load(), recorded + 1);
        const auto [red, pattern] = Pixels();
        EXPECT_NEAR(red, c.red, 32u);
        EXPECT_EQ(red + pattern, kSize * kSize);
    }
}

// Posted draws whose positions the ring copied with equal bytes bind the first copy and push no descriptors again;
// a copy of new bytes is pushed and drawn.
TEST_F(RasterizerPipeTest, PostedDrawsOfEqualConstantsShareOneRingCopy) {
    ASSERT_NE(rasterizer->draw_pipe, nullptr);
    CommandLog log;
    const float other[12] = {1, 1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1};
    regs()[AmdGpu::Reg::NumIndices] = 3;
    OnCommandThread([&] {
        rasterizer->Draw(false, 0, nullptr);
        rasterizer->Draw(false, 0, nullptr);
        std::memcpy(Guest(kPositions), other, sizeof(other));
        rasterizer->InvalidateMemory(Address(kPositions), sizeof(other), false);
        rasterizer->Draw(false, 0, nullptr);
        rasterizer->DrainDrawPipe(Vulkan::kDrainDraw, __LINE__, "test");
        scheduler->SyncRecording();
    });
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 3u);
    EXPECT_EQ(log.Count(CommandLog::vkCmdPushDescriptorSetKHR), 2u);
    const auto [red, pattern] = Pixels();
    EXPECT_EQ(red, kSize * kSize) << "both halves drawn";
}

}  // namespace
