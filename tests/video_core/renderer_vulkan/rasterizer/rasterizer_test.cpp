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
#include "common/stats.h"
#include "common/switches.h"
#include "core/memory.h"
#include "tests/support/code_words.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "tests/video_core/renderer_vulkan/rasterizer/command_log.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "tests/video_core/renderer_vulkan/rasterizer/triangle_setup.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/video_core/texture_cache/storage_buffer.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"
#include "gpu/shim/zeltor_settings.h"

namespace {

using namespace RasterizerTesting;

TEST_F(RasterizerTest, DrawsTheTriangleIntoTheTarget) {
    regs()[AmdGpu::Reg::NumIndices] = 3;
    regs()[AmdGpu::Reg::NumInstances] = 0;  // read as one instance
    const uint64_t stats_draws = ZeltorStats::draws.load();
    rasterizer->Draw(false, 0, nullptr);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 1u);
    EXPECT_EQ(ZeltorStats::draws.load(), stats_draws + 1) << "the frame statistics count it";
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
        Common::RereadSwitches();
        RasterizerTest::SetUp();
    }
    void TearDown() override {
        RasterizerTest::TearDown();
        for (const char* name : {"ZELTOR_RENDER_RES", "ZELTOR_OUTPUT_RES", "ZELTOR_UI_TRIGGER_VS"})
            unsetenv(name);
        Common::RereadSwitches();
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

// The scene's draws as the upscaler's hooks see them: a G-buffer pass of five 64x64 colour targets over a 32-bit
// float depth (colour target 3 the game's velocity target when it is RGBA16F of the depth's size), and single-target
// draws onto an RGBA16F scene colour over that depth.
class SceneHooksTest : public RasterizerTest {
protected:
    static constexpr uint64_t kGBuffer = 0x100000;  // targets 1 to 4, 0x10000 apart (target 0 is kTarget)
    static constexpr uint64_t kSceneColour = 0x180000;
    static constexpr uint32_t kRgba8 = 10u << 2, kRgba16f = 12u << 2 | 7u << 8;  // CB_COLOR*_INFO
    static constexpr uint32_t kDepthTest = 1u << 1, kDepthWrite = 1u << 2, kLess = 1u << 4, kLequal = 3u << 4,
                              kAlways = 7u << 4;

    void SetUp() override {
        RasterizerTest::SetUp();
        if (HasFatalFailure())
            return;
        mrt5 = Place(kShaders + 0x4000, Fixture("ps_mrt5"), 0x7273'7400'0000'0005ull);
    }
    Vulkan::UpscalerSet& Set() { return *rasterizer->GetGpu()->upscaler_set; }

    // One group of the stream-copy shader, placed with `hash`, over `bytes` from the offset `from` to `to`: two V#s
    // of 16-byte elements.
    void DispatchCopy(uint64_t hash, uint64_t from, uint64_t to, uint32_t bytes) {
        std::vector<uint32_t> user_data;
        for (const uint64_t address : {Address(from), Address(to)})
            user_data.insert(user_data.end(), {static_cast<uint32_t>(address),
                                               static_cast<uint32_t>(address >> 32 & 0xFF) | 16u << 16, bytes / 16,
                                               4u | 5u << 3 | 6u << 6 | 7u << 9 | 4u << 12 | 4u << 15});
        DispatchAt(Place(kShaders + 0x9000, Fixture("cs_stream_copy"), hash), 1, user_data);
    }

    void ColourTarget(uint32_t slot, uint64_t offset, uint32_t info, uint32_t size = kSize) {
        RasterizerSetup::TriangleRegisters setup(regs(), liverpool.state_hash);
        setup.Context(0xA318 + 15 * slot, {offset != 0 ? static_cast<uint32_t>(Address(offset) >> 8) : 0u,
                                           size / 8 - 1, size * size / 64 - 1, 0, info, 8});
    }
    // The G-buffer pass, colour target 3 of format `info` and size `size`, depth written.
    void DrawGBuffer(uint32_t velocity_info, uint32_t velocity_size = kSize) {
        RasterizerSetup::TriangleRegisters setup(regs(), liverpool.state_hash);
        setup.Sh(0x2C08, {static_cast<uint32_t>(mrt5 >> 8), static_cast<uint32_t>(mrt5 >> 40), 0, 4u << 1});
        setup.Context(0xA08E, {0xFFFFF, 0xFFFFF});  // CB_TARGET_MASK, CB_SHADER_MASK: targets 0 to 4
        setup.Context(0xA1C5, {0x99999});           // SPI_SHADER_COL_FORMAT: 32_ABGR each
        for (uint32_t slot = 1; slot < 5; ++slot)
            if (slot != 3)
                ColourTarget(slot, kGBuffer + 0x10000 * slot, kRgba8);
        ColourTarget(3, kGBuffer + 0x30000, velocity_info, velocity_size);
        SetDepthStencil(kDepthTest | kDepthWrite | kAlways, 0, 0, 0);
        regs()[AmdGpu::Reg::NumIndices] = 3;
        regs()[AmdGpu::Reg::NumInstances] = 1;
        rasterizer->Draw(false, 0, nullptr);
    }
    // A draw onto the scene colour over the G-buffer depth (tested, for an untested depth is not attached); `blend`
    // adds the source to the target.
    void DrawSceneColour(bool blend, uint32_t depth_control, uint32_t indices, uint32_t instances) {
        RasterizerSetup::TriangleRegisters setup(regs(), liverpool.state_hash);
        setup.Sh(0x2C08, {static_cast<uint32_t>(ps >> 8), static_cast<uint32_t>(ps >> 40), 0, 4u << 1});
        setup.Context(0xA08E, {0xF, 0xF});
        setup.Context(0xA1C5, {9});
        ColourTarget(0, kSceneColour, kRgba16f);
        for (uint32_t slot = 1; slot < 5; ++slot)
            ColourTarget(slot, 0, 0);
        setup.Context(0xA1E0, {blend ? (1u | 1u << 8 | 1u << 30) : 0u});  // CB_BLEND0_CONTROL: one + one
        SetDepthStencil(depth_control, 0, 0, 0);
        regs()[AmdGpu::Reg::NumIndices] = indices;
        regs()[AmdGpu::Reg::NumInstances] = instances;
        rasterizer->Draw(false, 0, nullptr);
        setup.Context(0xA1E0, {0});
        ColourTarget(0, kTarget, kRgba8);
    }

    uint64_t mrt5 = 0;
};

// Colour target 3 of a G-buffer draw becomes the camera's velocity target only as RGBA16F of the depth's size.
TEST_F(SceneHooksTest, GBufferAttachmentThreeIsTheVelocityTargetWhenItFits) {
    Vulkan::CameraMotion& camera = Set().camera;
    struct Case {
        const char* what;
        uint32_t info, size;
        bool taken;
    };
    const Case cases[] = {
        {"RGBA16F of the depth's size", kRgba16f, kSize, true},
        {"an 8-bit target", kRgba8, kSize, false},
        {"RGBA16F of half the size", kRgba16f, kSize / 2, false},
    };
    for (const Case& c : cases) {
        DrawGBuffer(c.info, c.size);
        const Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
        ASSERT_TRUE(camera.gbuffer_depth) << c.what;
        ASSERT_TRUE(gpu.color_ids[3]) << c.what;
        EXPECT_EQ(camera.velocity_target, c.taken ? gpu.color_ids[3] : Common::SlotId{}) << c.what;
        camera.OnDisplayPass({});
    }
    EXPECT_EQ(rasterizer->counters.failed.load() + rasterizer->counters.skipped.load(), 0u);
}

// A dispatch ends the G-buffer pass: an 864-byte buffer it binds that reads like the camera's block is not taken as
// the camera.
TEST_F(SceneHooksTest, ADispatchAfterTheGBufferPassIsNotReadForTheCamera) {
    constexpr uint64_t kBlock = 0x1C0000, kCopy = 0x1C1000;
    constexpr uint32_t kBlockBytes = 864;
    Vulkan::CameraMotion& camera = Set().camera;
    DrawGBuffer(kRgba16f);
    ASSERT_FALSE(camera.seen_this_frame);
    std::array<float, kBlockBytes / 4> block{};
    block[0] = 3000.0f;
    block[1] = 1.0f / 3000.0f;
    block[4] = block[5] = 64.0f;
    block[8] = 7.0f;  // view[0][0]
    block[52] = block[57] = 1.0f;
    std::memcpy(Guest(kBlock), block.data(), kBlockBytes);
    rasterizer->InvalidateMemory(Address(kBlock), kBlockBytes, false);
    const uint64_t dispatches = rasterizer->counters.recorded_dispatches.load();
    DispatchCopy(0x7273'7400'0000'0040ull, kBlock, kCopy, kBlockBytes);
    EXPECT_EQ(rasterizer->counters.recorded_dispatches.load(), dispatches + 1);
    EXPECT_FALSE(camera.seen_this_frame);
    EXPECT_NE(camera.current.view[0][0], 7.0f);
    rasterizer->Finish();
}

// The first draw onto the HDR scene colour that blends, writes no depth and draws more than one quad copies the
// opaque scene for the reactive mask. In this build that step finds FSR 3.1 unable to make its context, which is
// what it reports; the other draws do not reach it.
TEST_F(SceneHooksTest, TheFirstBlendedSceneDrawTakesTheOpaqueCopy) {
    Vulkan::TemporalUpscaler& upscaler = Set().upscaler;
    ZeltorSettings::Get().upscaler = 1;
    ZeltorSettings::Get().reactive = true;
    DrawGBuffer(kRgba16f);
    struct Case {
        const char* what;
        bool blend;
        uint32_t depth_control, indices, instances;
        bool copied;
    };
    const Case cases[] = {
        {"blended, two instances", true, kDepthTest | kLess, 3, 2, true},
        {"blended, nine indices", true, kDepthTest | kLess, 9, 1, true},
        {"opaque", false, kDepthTest | kLess, 3, 2, false},
        {"writing depth", true, kDepthTest | kDepthWrite | kLess, 3, 2, false},
        {"one triangle: the composite", true, kDepthTest | kLess, 3, 1, false},
    };
    for (const Case& c : cases) {
        upscaler.blended_seen = false;
        upscaler.failed = false;
        testing::internal::CaptureStdout();
        DrawSceneColour(c.blend, c.depth_control, c.indices, c.instances);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(upscaler.blended_seen, c.copied) << c.what;
        EXPECT_EQ(out.find("Upscaler: FSR 3 context creation failed") != std::string::npos, c.copied)
            << c.what << ": " << out;
        EXPECT_EQ(Set().scene_color, rasterizer->GetGpu()->color_ids[0]) << c.what;
    }
    ZeltorSettings::Get().reactive = false;
}

// The frame's reactive mask, with FSR 3.1's images made without its SDK: the first blended draw copies the opaque
// scene (0.5, 0.5, 0.5) and adds red where it draws, once per instance; the full-screen composite then records the
// mask against that copy: 2 / 2.5 (the change over the brightest channel) under the blend, nothing elsewhere.
TEST_F(SceneHooksTest, TheCompositeRecordsTheReactiveMaskAgainstTheOpaqueCopy) {
    Vulkan::TemporalUpscaler& upscaler = Set().upscaler;
    upscaler.resources.fsr3_images_only = true;
    ZeltorSettings::Get().upscaler = 1;
    ZeltorSettings::Get().reactive = true;
    const uint16_t half = UpscalerTest::ToHalf(0.5), one = UpscalerTest::ToHalf(1.0);
    std::vector<uint16_t> scene(size_t{kSize} * kSize * 4);
    for (size_t i = 0; i < scene.size(); ++i)
        scene[i] = i % 4 == 3 ? one : half;
    std::memcpy(Guest(kSceneColour), scene.data(), scene.size() * 2);
    rasterizer->InvalidateMemory(Address(kSceneColour), scene.size() * 2, false);

    DrawGBuffer(kRgba16f);
    DrawSceneColour(true, kDepthTest | kLequal, 3, 2);
    EXPECT_TRUE(upscaler.opaque_copied);
    EXPECT_FALSE(upscaler.reactive_recorded) << "a blended draw is not the composite";
    DrawSceneColour(false, kDepthTest | kLequal, 3, 1);
    ASSERT_TRUE(upscaler.reactive_recorded);

    const VkTest::StorageBuffer buffer{Instance().GetAllocator(), kSize * kSize, VK_BUFFER_USAGE_TRANSFER_DST_BIT};
    scheduler->EndRendering();
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    const vk::Image reactive = upscaler.resources.reactive.image;
    UpscalerTest::ToGeneral(cmd, reactive);
    cmd.copyImageToBuffer(reactive, vk::ImageLayout::eGeneral, buffer.buffer,
                          vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kSize, kSize, 1}});
    scheduler->Finish();
    std::vector<uint8_t> mask(kSize * kSize);
    buffer.ReadBack(mask.data(), mask.size());
    for (const auto& [x, y] : {std::pair{5u, 5u}, std::pair{20u, 10u}, std::pair{2u, 40u}})
        EXPECT_NEAR(mask[y * kSize + x], 204, 1) << "under the blend at " << x << "," << y;
    for (const auto& [x, y] : {std::pair{60u, 50u}, std::pair{63u, 63u}, std::pair{40u, 30u}})
        EXPECT_EQ(mask[y * kSize + x], 0) << "outside it at " << x << "," << y;
    ZeltorSettings::Get().reactive = false;
}

// A TAA session of 64x64 whose UI starts with the test's vertex shader: the velocity target the G-buffer pass wrote
// replaces the camera's motion, x mirrored and scaled by half the size.
class VelocityTaaTest : public SceneHooksTest {
protected:
    void SetUp() override {
        setenv("ZELTOR_RENDER_RES", "64x64", 1);
        setenv("ZELTOR_OUTPUT_RES", "64x64", 1);
        setenv("ZELTOR_UI_TRIGGER_VS", "7273740000000001", 1);
        Common::RereadSwitches();
        ZeltorSettings::Get().upscaler = 4;
        SceneHooksTest::SetUp();
    }
    void TearDown() override {
        SceneHooksTest::TearDown();
        ZeltorSettings::Get().upscaler = 1;
        for (const char* name : {"ZELTOR_RENDER_RES", "ZELTOR_OUTPUT_RES", "ZELTOR_UI_TRIGGER_VS"})
            unsetenv(name);
        Common::RereadSwitches();
    }
};

TEST_F(VelocityTaaTest, TheGamesVelocityTargetGivesTheMotionVectors) {
    Vulkan::UpscalerSet& set = Set();
    RasterizerSetup::TriangleRegisters setup(regs(), liverpool.state_hash);
    setup.Sh(0x2C0C, {RasterizerSetup::TriangleRegisters::Bits(0.25f), RasterizerSetup::TriangleRegisters::Bits(-0.5f),
                      0, RasterizerSetup::TriangleRegisters::Bits(1.0f)});
    DrawGBuffer(kRgba16f);
    ASSERT_TRUE(set.camera.velocity_target);
    // One still camera in both frames: without the velocity target the motion would be 0.
    for (Vulkan::CameraMotion::Camera* c : {&set.camera.current, &set.camera.previous}) {
        c->view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        c->inverse_view = c->view;
        c->proj = {1.0f, 1.0f, 1.0f, -0.1f};
        c->valid = true;
    }
    // The first UI draw onto G-buffer target 0, without depth.
    ColourTarget(3, 0, 0);
    for (uint32_t slot = 1; slot < 5; ++slot)
        ColourTarget(slot, 0, 0);
    setup.Sh(0x2C08, {static_cast<uint32_t>(ps >> 8), static_cast<uint32_t>(ps >> 40), 0, 4u << 1});
    setup.Context(0xA08E, {0xF, 0xF});
    setup.Context(0xA1C5, {9});
    setup.Context(0xA010, {0, 0, 0, 0});
    testing::internal::CaptureStdout();
    rasterizer->Draw(false, 0, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(set.upscaler.ui_active) << out;
    EXPECT_NE(out.find("Camera motion: Skarvel's velocity target for the motion vectors"), std::string::npos)
        << out;

    const VkTest::StorageBuffer buffer{Instance().GetAllocator(), kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT};
    scheduler->EndRendering();
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    const vk::Image motion = set.upscaler.resources.motion.image;
    UpscalerTest::ToGeneral(cmd, motion);
    cmd.copyImageToBuffer(motion, vk::ImageLayout::eGeneral, buffer.buffer,
                          vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kSize, kSize, 1}});
    scheduler->Finish();
    std::vector<uint16_t> halves(kSize * kSize * 2);
    buffer.ReadBack(halves.data(), halves.size() * 2);
    // Inside the triangle the target holds (0.25, -0.5): motion (-0.25, -0.5) x 64 x 0.5.
    for (const auto& [x, y] : {std::pair{5u, 5u}, std::pair{20u, 10u}, std::pair{2u, 40u}}) {
        const size_t at = (size_t{y} * kSize + x) * 2;
        EXPECT_EQ(UpscalerTest::FromHalf(halves[at]), -8.0) << x << "," << y;
        EXPECT_EQ(UpscalerTest::FromHalf(halves[at + 1]), -16.0) << x << "," << y;
    }
}

// TAA in the native-output style, its upscale point the stream copy that the host carries out in guest memory: the
// dispatch is not recorded, yet the upscale before it runs.
class HostDispatchTaaTest : public SceneHooksTest {
protected:
    void SetUp() override {
        ZeltorSettings::Get().upscaler = 4;
        SceneHooksTest::SetUp();
    }
    void TearDown() override {
        SceneHooksTest::TearDown();
        ZeltorSettings::Get().upscaler = 1;
    }
};

TEST_F(HostDispatchTaaTest, AHostRunDispatchAtTheUpscalePointUpscales) {
    constexpr uint64_t kSource = 0x1C0000, kCopy = 0x1C1000;
    constexpr uint32_t kBytes = 64 * 16;  // one group: 64 elements of 16 bytes
    Vulkan::UpscalerSet& set = Set();
    DrawGBuffer(kRgba16f);
    DrawSceneColour(false, kDepthTest | kLess, 3, 1);
    for (Vulkan::CameraMotion::Camera* c : {&set.camera.current, &set.camera.previous}) {
        c->view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        c->inverse_view = c->view;
        c->proj = {1.0f, 1.0f, 1.0f, -0.1f};
        c->valid = true;
    }
    set.upscaler.upscale_before_cs = Vulkan::kStreamCopyShaderHash;
    ASSERT_FALSE(set.upscaler.Scaled());
    ASSERT_FALSE(set.upscaler.upscaled_this_frame);
    for (uint32_t i = 0; i < kBytes; ++i)
        *Guest(kSource + i) = static_cast<uint8_t>(i * 7 + 1);
    rasterizer->InvalidateMemory(Address(kSource), kBytes, false);

    const uint64_t dispatches = rasterizer->counters.recorded_dispatches.load();
    testing::internal::CaptureStdout();
    DispatchCopy(Vulkan::kStreamCopyShaderHash, kSource, kCopy, kBytes);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rasterizer->counters.recorded_dispatches.load(), dispatches) << "carried out on the host";
    EXPECT_EQ(std::memcmp(Guest(kCopy), Guest(kSource), kBytes), 0);
    EXPECT_TRUE(set.upscaler.scene_done);
    EXPECT_TRUE(set.upscaler.upscaled_this_frame) << out;
    rasterizer->Finish();
}

// The game's own temporal AA (its pixel shader named by ZELTOR_GAME_TAA_PS) is skipped while the upscaler jitters
// the scene, and drawn before the first jittered frame and once jitter is off; one line says why.
class GameTaaTest : public RasterizerTest {
protected:
    void SetUp() override {
        setenv("ZELTOR_GAME_TAA_PS", "7273740000000002", 1);
        Common::RereadSwitches();
        RasterizerTest::SetUp();
    }
    void TearDown() override {
        RasterizerTest::TearDown();
        unsetenv("ZELTOR_GAME_TAA_PS");
        Common::RereadSwitches();
        ZeltorSettings::Get().jitter = true;
    }
};

TEST_F(GameTaaTest, SkippedWhileTheSceneJitters) {
    ASSERT_NE(rasterizer->GetGpu()->upscaler_set, nullptr);
    regs()[AmdGpu::Reg::NumIndices] = 3;
    const uint32_t target_base = regs()[0xA318];
    const auto frame_start = [&] {
        Vulkan::FrameCapture::AddDisplayBuffer(Address(kDma));
        regs()[0xA318] = static_cast<uint32_t>(Address(kDma) >> 8);
        rasterizer->Draw(false, 0, nullptr);
        regs()[0xA318] = target_base;
    };
    ZeltorSettings::Get().jitter = true;
    struct Step {
        const char* what;
        bool frame_start, jitter;
        bool drawn;
    };
    const Step steps[] = {
        {"before any frame start", false, true, true},
        {"in a jittered frame", true, true, false},
        {"again in that frame", false, true, false},
        {"in a frame without jitter", true, false, true},
    };
    std::string printed;
    for (const Step& s : steps) {
        ZeltorSettings::Get().jitter = s.jitter;
        testing::internal::CaptureStdout();
        if (s.frame_start)
            frame_start();
        RefillPattern();
        rasterizer->Draw(false, 0, nullptr);
        const auto [red, pattern] = Pixels();
        printed += testing::internal::GetCapturedStdout();
        if (s.drawn)
            EXPECT_NEAR(red, kTriangle, 32u) << s.what;
        else
            EXPECT_EQ(pattern, kSize * kSize) << s.what;
    }
    const std::string line = "Upscaler: game temporal AA skipped (the port jitters the scene)\n";
    const size_t first = printed.find(line);
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << "said once";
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
        uint32_t index_type = 0;  // of a wide case: every non-zero type reads 32-bit indices
    };
    // One triangle, then the quad of both triangles (the whole target).
    const Case cases[] = {{false, {0, 1, 2}, kTriangle - 32}, {true, {0, 1, 2}, kTriangle - 32},
                          {false, {0, 1, 2, 1, 3, 2}, kSize * kSize}, {true, {0, 1, 2, 1, 3, 2}, kSize * kSize},
                          {true, {0, 1, 2, 1, 3, 2}, kSize * kSize, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wide " << c.wide << ", " << c.indices.size() << " indices, type "
                                        << c.index_type);
        RefillPattern();
        SetIndices(c.indices, c.wide);
        if (c.index_type != 0)
            regs()[AmdGpu::Reg::IndexType] = c.index_type;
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
    // A vertex shader at address 0, drawn directly and indirectly: no pipeline is built, one line says so.
    regs()[AmdGpu::Reg::NumIndices] = 3;
    const uint32_t record[4] = {3, 1, 0, 0};
    std::memcpy(Guest(kIndirect), record, sizeof(record));
    RasterizerSetup::TriangleRegisters(regs(), liverpool.state_hash).Sh(0x2C48, {0, 0, 0, 4u << 1});
    testing::internal::CaptureStderr();
    rasterizer->Draw(false, 0, nullptr);
    rasterizer->DrawIndirect(false, Address(kIndirect), 0, 16, 1, 0, 0, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "draw whose vertex shader has no program: skipped (logged once)";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_EQ(rasterizer->counters.skipped.load(), skipped + 5);
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 0u);
    SetDrawRegisters();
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

// A DMA fill lays whole copies of its 32-bit value from its first byte on, at any alignment, in memory and in GDS:
// the byte at start + i is byte i % 4 of the value. The bytes around the range and those past its last whole word
// keep what they held, and no fill reaches the device at an unaligned offset (the validation layer would report it).
TEST_F(RasterizerTest, UnalignedFillsLayWholeWordsFromTheirFirstByte) {
    constexpr uint32_t kValue = 0x4433'2211u;
    constexpr uint32_t kAround = 8;  // bytes checked on either side
    constexpr uint8_t kGdsBefore = 0xEE;
    struct Case {
        uint32_t misalign;
        uint32_t bytes;
    };
    const Case cases[] = {{1, 13}, {2, 7}, {3, 4}, {1, 4}, {2, 22}, {1, 3}, {0, 9}};
    // The window [start - kAround, start + bytes + kAround) after the fill, against what it held before.
    const auto expect_window = [&](const std::vector<uint8_t>& window, const Case& c, auto&& before) {
        const uint32_t written = c.bytes & ~3u;
        for (uint32_t i = 0; i < window.size(); ++i) {
            const bool filled = i >= kAround && i < kAround + written;
            const auto want = filled ? static_cast<uint8_t>(kValue >> 8 * ((i - kAround) % 4)) : before(i);
            EXPECT_EQ(window[i], want) << "at " << static_cast<int>(i) - static_cast<int>(kAround);
        }
    };
    uint64_t slot = kDma;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start misaligned by " << c.misalign << ", " << c.bytes << " bytes");
        const uint32_t window = c.bytes + 2 * kAround;
        const uint64_t start = slot + 16 + c.misalign;
        rasterizer->FillBuffer(Address(start), c.bytes, kValue, false);

        // GDS holds a known byte first; the window is copied out into guest memory to be read.
        constexpr uint32_t kGdsStart = 32;
        const uint32_t gds = kGdsStart + c.misalign;
        rasterizer->FillBuffer(0, 128, 0xEEEE'EEEEu, true);
        rasterizer->FillBuffer(gds, c.bytes, kValue, true);
        const uint64_t copy = slot + 0x80;
        rasterizer->CopyBuffer(Address(copy), gds - kAround, window, false, true);

        rasterizer->Finish();
        ASSERT_TRUE(rasterizer->ReadMemory(Address(start - kAround), window, true));
        ASSERT_TRUE(rasterizer->ReadMemory(Address(copy), window, true));
        expect_window(GuestBytes(start - kAround, window), c,
                      [&](uint32_t i) { return CacheTest::Pattern(start - kAround + i); });
        expect_window(GuestBytes(copy, window), c, [](uint32_t) { return kGdsBefore; });
        slot += 0x100;
    }
}

// The same rasterizer with the draw pipe: the command-processor thread posts, the pipe's thread records.
class RasterizerPipeTest : public RasterizerTest {
protected:
    void SetUp() override {
        setenv("ZELTOR_DRAW_PIPE", "1", 1);
        Common::RereadSwitches();
        RasterizerTest::SetUp();
        unsetenv("ZELTOR_DRAW_PIPE");
        Common::RereadSwitches();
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
        rasterizer->DrainDrawPipe(Vulkan::kDrainDraw);
        scheduler->SyncRecording();
    });
    EXPECT_EQ(rasterizer->counters.recorded_draws.load(), 3u);
    EXPECT_EQ(log.Count(CommandLog::vkCmdPushDescriptorSetKHR), 2u);
    const auto [red, pattern] = Pixels();
    EXPECT_EQ(red, kSize * kSize) << "both halves drawn";
}

}  // namespace
