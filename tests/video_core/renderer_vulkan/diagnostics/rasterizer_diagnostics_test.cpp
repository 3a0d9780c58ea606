// The rasterizer's diagnostics as a game run shows them: the address traces and redirect lines of the render-pass
// begin, the frame capture's pass records with their buffers and sampled images and the image dumps at pass
// boundaries, the resolution census (its constant scan reading only mapped guest memory), the frame-start lag
// histogram, the texture-binding helper's statistics line and the debug labels of markers. Every switch is read
// once per process, so each test runs in a process of its own with its switches set (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_hooks.h"

namespace {

using namespace RasterizerTesting;
using RasterizerSetup::TriangleRegisters;

constexpr uint64_t kTexture = 0x44000;  // 64 x 64 texels sampled by the texel shader
constexpr uint64_t kSecond = 0x48000;   // a second 64 x 64 colour target
constexpr uint32_t kMarker = 0xFF00FF00u;

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The files of `dir` whose names contain `part`.
std::vector<std::filesystem::path> FilesWith(const std::filesystem::path& dir, const std::string& part) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

// A debug label as "name r,g,b,a".
std::string Label(const VkDebugUtilsLabelEXT* label) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f,%.3f,%.3f,%.3f", label->color[0], label->color[1], label->color[2],
                  label->color[3]);
    return label->pLabelName + std::string(" ") + text;
}

std::string Captured(bool stdout_stream) {
    std::fflush(nullptr);
    return stdout_stream ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
}

class RasterizerDiagnosticsTest : public RasterizerTest {
protected:
    void SetUp() override {
        RasterizerTest::SetUp();
        regs()[AmdGpu::Reg::NumIndices] = 3;
    }

    // The triangle into the target at `target` (an offset), red from the user-data shader.
    void Target(uint64_t target) {
        TriangleRegisters(regs(), liverpool.state_hash).Set(vs, ps, Address(kPositions), Address(target), kSize);
    }
    // The texel shader instead: it copies texel (63, 63) of the texture at kTexture over the triangle.
    void SampleTexture() {
        for (uint32_t i = 0; i < kSize * kSize; ++i)
            std::memcpy(Guest(kTexture + 4 * i), &kPattern, 4);
        std::memcpy(Guest(kTexture + 4 * (63 * kSize + 63)), &kMarker, 4);
        UseTexelShader(kTexture);
    }
    void Draw() { rasterizer->Draw(false, 0, nullptr); }
};

// With ZELTOR_TRACE_ADDR at the colour target and ZELTOR_TRACE_DEPTH at the depth target: a pass into the traced
// colour target prints its slot and the depth lines; a pass into another colour target over the traced depth
// target prints the "other pass" line; a draw into the traced colour target that finds no pipeline prints why; with
// ZELTOR_UI_DEBUG=2 only the first two redirected passes print a line.
TEST_F(RasterizerDiagnosticsTest, TracesPassesOnTheTracedTargetsAndCountsRedirectLines) {
    constexpr uint32_t kDepthTest = 2, kDepthWrite = 4, kLess = 1u << 4;
    SetDepthStencil(kDepthTest | kDepthWrite | kLess, 0x321, 0x04FF0F05, 0);
    testing::internal::CaptureStderr();
    Draw();
    Target(kSecond);
    SetDepthStencil(kDepthTest | kDepthWrite | kLess, 0x321, 0x04FF0F05, 0);
    Draw();
    rasterizer->Finish();
    const std::string traced = Captured(false);
    EXPECT_EQ(Occurrences(traced, "Addr pass: cb0 clear 0 (cmask 0) feedback 0 layout ColorAttachmentOptimal depth 1\n"),
              1u)
        << traced;
    EXPECT_EQ(Occurrences(traced, "Addr other pass on depth: color mode 1 color0 0x1010048000\n"), 1u) << traced;
    // The traced pass's draw has no stencil test.
    EXPECT_EQ(Occurrences(traced, "Addr draw without stencil test (cb0 mask 0xf)\n"), 1u) << traced;
    EXPECT_EQ(Occurrences(traced, "Seq 0 NOSTENCIL mask 0xf scissor 0,0-64,64 vp "), 1u) << traced;
    // Both passes draw into the traced depth target: the first because its colour slot was traced.
    EXPECT_EQ(Occurrences(traced,
                          "Addr depth: 64x64 depth valid 1 clear 0, stencil valid 1 clear 0 value 0 test 0 write 0\n"),
              2u)
        << traced;
    EXPECT_EQ(Occurrences(traced, "Addr zs: depth en 1 write 1 func 1 | stencil func 0 bf 0 backface 0 | ops front "
                                  "fail 1 zpass 2 zfail 3 back 0 0 0 | ref 5 mask 0xf wmask 0xff opval 4\n"),
              2u)
        << traced;

    // A texture whose red comes from the reserved selector 2, which no view can show: no pipeline.
    Target(kTarget);
    SampleTexture();
    TriangleRegisters(regs(), liverpool.state_hash).Sh(0x2C13, {2 | 5 << 3 | 6 << 6 | 7 << 9 | 8u << 20 | 9u << 28});
    testing::internal::CaptureStderr();
    Draw();
    const std::string skipped = Captured(false);
    EXPECT_EQ(Occurrences(skipped, "Addr draw SKIPPED: no pipeline (pending=0 line "), 1u) << skipped;
    EXPECT_EQ(Occurrences(skipped, " stages 0)\n"), 1u) << skipped;
    Target(kTarget);

    // Redirected passes without depth.
    Target(kTarget);
    UpscalerTest::Image image = UpscalerTest::MakeImage(
        Instance(), vk::Format::eR8G8B8A8Unorm, kSize, kSize,
        vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc);
    UpscalerTest::ToGeneral(scheduler->CommandBuffer(), image.image, vk::ImageAspectFlagBits::eColor,
                            vk::ImageLayout::eUndefined);
    struct Redirecting final : Vulkan::UpscalerHooks {
        bool Available() const override { return true; }
        bool RasterScaling() const override { return false; }
        bool RedirectColor(Common::SlotId, const VideoCore::ImageViewInfo&, Target& target) override {
            target = {view, vk::ImageLayout::eGeneral, {kSize, kSize}, false};
            return true;
        }
        bool RedirectDepth(Common::SlotId, Target&) override { return false; }
        bool RedirectSampled(Common::SlotId, const VideoCore::ImageViewInfo&, vk::ImageView&,
                             vk::ImageLayout&) override {
            return false;
        }
        vk::ImageView view;
    } upscaler;
    upscaler.view = image.view;
    rasterizer->GetGpu()->upscaler = &upscaler;
    testing::internal::CaptureStdout();
    for (int draw = 0; draw < 3; ++draw)
        Draw();
    rasterizer->Finish();
    const std::string redirects = Captured(true);
    rasterizer->GetGpu()->upscaler = nullptr;
    UpscalerTest::DestroyImage(Instance(), image);
    EXPECT_EQ(Occurrences(redirects, "UI pass: guest 64x64 -> 64x64, viewport scale 32.0,32.0 offset 32.0,32.0, clip "
                                     "disabled 0, vte x/y 1/1, native_ui 0, native coords 0, scale 1.000,1.000\n"),
              2u)
        << redirects;
}

// A capture armed at a flip records from the next pass into the display buffer until the one after the next pass
// boundary (ZELTOR_CAPTURE_WINDOWS=1): each pass with its description, the draw's guest buffer and sampled image.
// A blended draw adds its blend factors to the pass's note. With ZELTOR_DIAG_IMAGES=1 each pass boundary dumps the
// colour targets of the pass it ends.
TEST_F(RasterizerDiagnosticsTest, ACaptureRecordsPassesBuffersAndImagesAndDumpsTargetsAtPassBoundaries) {
    const std::filesystem::path captures = std::getenv("ZELTOR_CAPTURE_DIR");
    const std::filesystem::path dumps = std::getenv("ZELTOR_DIAG_DIR");
    std::filesystem::remove_all(captures);
    std::filesystem::remove_all(dumps);
    Vulkan::FrameCapture::AddDisplayBuffer(Address(kTarget));
    Vulkan::FrameCapture::Request();
    Vulkan::FrameCapture::OnFlip(Address(kTarget));
    ASSERT_TRUE(Vulkan::FrameCapture::IsArmed());

    SampleTexture();
    Draw();  // into the display buffer: recording starts with its pass (what the draw bound came before)
    // The same pass, blended (source alpha over one minus source alpha: the opaque texel stays as it is) with
    // depth writes on: the capture notes the blend.
    TriangleRegisters blended(regs(), liverpool.state_hash);
    blended.Context(0xA1E0, {4 | 5u << 8 | 1u << 30});
    blended.Context(0xA200, {4});
    Draw();
    blended.Context(0xA1E0, {0});
    blended.Context(0xA200, {0});
    Target(kSecond);
    Draw();  // a boundary: the display buffer is dumped as pass p000
    Target(kTarget);
    Draw();  // a boundary (p001, the second target); the next display-buffer pass ends the capture
    rasterizer->Finish();
    EXPECT_EQ(Vulkan::FrameCapture::state.load(), Vulkan::FrameCapture::kIdle);

    const auto written = FilesWith(captures, "frame_");
    ASSERT_EQ(written.size(), 1u);
    const std::string capture = ReadFile(written[0]);
    EXPECT_EQ(Occurrences(capture, "  state samples c1 d0 r1 equal shading 0 | stencil t0 w0 c0 | zclear none | ds - "
                                   "| fb 0 | area 64x64\n"),
              2u)
        << capture;
    EXPECT_EQ(Occurrences(capture, "  samples 0x1010044000 R8G8B8A8Unorm 64x64\n"), 1u) << capture;
    EXPECT_EQ(Occurrences(capture, "\n  blend ps 00000003 idx 3: src 4 dst 5 func 0 z 01\n"), 1u) << capture;
    EXPECT_EQ(Occurrences(capture, "blend ps"), 1u) << capture;
    // The positions, as floats: (-1, -1, 0, 1) first.
    std::string positions = "  buffer stage 7273740000000001 slot 0 at 0x1010030000 size 64:\n    [  0]";
    for (const double value : {-1.0, -1.0, 0.0, 1.0}) {
        char text[32];
        std::snprintf(text, sizeof(text), " %12.6g", value);
        positions += text;
    }
    EXPECT_EQ(Occurrences(capture, positions), 2u) << capture;

    const auto first = FilesWith(dumps, "_p000_1010010000_");
    const auto second = FilesWith(dumps, "_p001_1010048000_");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    for (const auto& [path, colour] : {std::pair{first[0], kMarker}, std::pair{second[0], kRed}}) {
        const std::string bytes = ReadFile(path);
        ASSERT_EQ(bytes.size(), kSize * kSize * 4u) << path;
        std::vector<uint32_t> pixels(kSize * kSize);
        std::memcpy(pixels.data(), bytes.data(), bytes.size());
        EXPECT_NEAR(std::count(pixels.begin(), pixels.end(), colour), kTriangle, 32) << path;
    }
}

// ZELTOR_RES_CENSUS=1 with the 720p and then the 4K patch named: the census looks for leftovers of a 3840x2160
// game and reports each once, however often it is drawn; a constant buffer whose descriptor reaches past the end
// of mapped guest memory is read only up to there.
TEST_F(RasterizerDiagnosticsTest, TheCensusReportsEachLeftoverOnceAndScansOnlyMappedMemory) {
    const float half_1080p[6] = {960, 32, 540, 32, 0.5f, 0.5f};
    std::vector<uint32_t> viewport(6);
    std::memcpy(viewport.data(), half_1080p, sizeof(half_1080p));
    TriangleRegisters(regs(), liverpool.state_hash).Context(0xA10F, viewport);
    const float width = 1920.0f;
    std::memcpy(Guest(kPositions + 0x30), &width, 4);  // x of the fourth corner, which the draw does not use
    testing::internal::CaptureStdout();
    Draw();
    Draw();
    // The positions' descriptor now starts 64 bytes before the end of guest memory and claims 16 KiB.
    const uint64_t end = CacheTest::kGuestBytes;
    const float corners[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1080.0f};
    std::memcpy(Guest(end - 64), corners, sizeof(corners));
    TriangleRegisters(regs(), liverpool.state_hash).Sh(0x2C4C, TriangleRegisters::Sharp(Address(end - 64), 16, 1024));
    Draw();
    rasterizer->Finish();
    const std::string out = Captured(true);
    EXPECT_EQ(Occurrences(out, "Census: render 3840x2160, looking for 1080p leftovers\n"), 1u) << out;
    EXPECT_EQ(Occurrences(out, "Census: viewport 1920x1080 on target 0x1010010000 64x64 (vs 7273740000000001 ps "
                               "7273740000000002)\n"),
              1u)
        << out;
    EXPECT_EQ(Occurrences(out, "Census: const vs 7273740000000001 cb0 +0x30 = 1920.0\n"), 1u) << out;
    EXPECT_EQ(Occurrences(out, "Census: const vs 7273740000000001 cb0 +0x3c = 1080.0\n"), 1u) << out;
    EXPECT_EQ(Occurrences(out, "Census: "), 4u) << out;
}

// ZELTOR_SCENE_DEBUG names a trigger file: the frame start that finds it (and removes it) turns scene debugging on
// for that frame. Then a scene image that a binding must read at its native size, here by texel loads, prints a
// line with what kept it from its proxy; the next frame start, finding no file, turns the lines off again.
TEST_F(RasterizerDiagnosticsTest, SceneImagesReadAtNativeSizeArePrintedWhileSceneDebuggingIsOn) {
    const std::filesystem::path trigger = std::getenv("ZELTOR_SCENE_DEBUG");
    std::filesystem::create_directories(trigger.parent_path());
    SampleTexture();
    Draw();
    const Common::SlotId texture =
        rasterizer->GetGpu()->texture_cache.FindImageFromRange(Address(kTexture), kSize * kSize * 4, false);
    ASSERT_TRUE(texture);
    // One of the game's scene-size images, as the scene targets mark those they proxy.
    rasterizer->GetGpu()->texture_cache.GetImage(texture).scene_proxied = 1;
    Vulkan::SceneTargets& scene = *rasterizer->GetGpu()->scene_targets;
    const std::string line = "Scene native read: gfx 7273740000000003 R8G8B8A8Unorm 64x64 needs_native 1 written 0 "
                             "bindings 1 mip_fallback 0\n";
    testing::internal::CaptureStdout();
    Draw();  // no trigger file yet
    std::ofstream(trigger).put('\n');
    scene.PollDebugTrigger();
    EXPECT_FALSE(std::filesystem::exists(trigger));
    Draw();
    Draw();
    scene.PollDebugTrigger();
    Draw();
    rasterizer->Finish();
    const std::string out = Captured(true);
    EXPECT_EQ(Occurrences(out, line), 2u) << out;
    EXPECT_EQ(Occurrences(out, "Scene native read: "), 2u) << out;
}

// ZELTOR_BUFFER_STATS=1: a frame starts with each draw into a display buffer other than the last one; with the GPU
// done before every frame start, the 600th frame prints the one bucket 0 with all 600 frames.
TEST_F(RasterizerDiagnosticsTest, TheLagHistogramOfAGpuThatKeepsUp) {
    Vulkan::FrameCapture::AddDisplayBuffer(Address(kTarget));
    Vulkan::FrameCapture::AddDisplayBuffer(Address(kSecond));
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 600; ++frame) {
        Target(frame % 2 == 0 ? kTarget : kSecond);
        Draw();
        rasterizer->Finish();
    }
    const std::string out = Captured(true);
    EXPECT_EQ(Occurrences(out, "GPU lag at frame start (frames not finished: count): 0:600\n"), 1u) << out;
}

// ZELTOR_TEXTURE_HELPER=1 and ZELTOR_FRAME_STATS=1: the 1024th bind of the helper prints the statistics line, whose
// counts cover every bind.
TEST_F(RasterizerDiagnosticsTest, TheTextureHelperReportsItsBinds) {
    SampleTexture();
    testing::internal::CaptureStdout();
    for (int draw = 0; draw < 1025; ++draw)
        Draw();
    rasterizer->Finish();
    const std::string out = Captured(true);
    const std::regex line(R"(Texture helper: (\d+) binds in parallel, (\d+) partly, (\d+) serial; per fork \d+ cycles )"
                          R"(helper task, \d+ cycles GPU thread wait\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, line)) << out;
    EXPECT_EQ(std::stoull(match[1]) + std::stoull(match[2]) + std::stoull(match[3]), 1024u);
}

// ZELTOR_TEXTURE_HELPER=1: the helper binds only textures whose lookup is cached (the first draw's lookup creates
// the image, which a cached lookup outlives only from the second on, so the recording thread binds both); a texture with a scene proxy is bound by the recording thread (the shader
// loads texels, so it still reads the native image and its marker); after the next scene-size change, which drops
// every proxy, the helper binds the texture again. A large ZELTOR_GC_BUDGET_MB keeps the texture cache from
// freeing the texture between the draws when other processes fill the memory.
TEST_F(RasterizerDiagnosticsTest, TheTextureHelperLeavesProxiedTexturesToTheRecordingThread) {
    Vulkan::Rasterizer::Gpu& gpu = *rasterizer->GetGpu();
    ASSERT_TRUE(gpu.bind_helper.Enabled());
    SampleTexture();
    const auto markers = [&] {
        rasterizer->Finish();
        const std::vector<uint32_t> words = TargetWords();
        return static_cast<uint32_t>(std::count(words.begin(), words.end(), kMarker));
    };
    struct Binds {
        uint64_t parallel, serial;
    };
    const auto draw = [&] {
        const Binds before{gpu.binds_parallel, gpu.binds_serial + gpu.binds_partly};
        Draw();
        return Binds{gpu.binds_parallel - before.parallel, gpu.binds_serial + gpu.binds_partly - before.serial};
    };
    Binds binds = draw();
    EXPECT_EQ(binds.serial, 1u) << "the texture is new";
    EXPECT_NEAR(markers(), kTriangle, 32u);
    binds = draw();
    EXPECT_EQ(binds.serial, 1u) << "its lookup is not cached yet";
    binds = draw();
    EXPECT_EQ(binds.parallel, 1u);
    EXPECT_NEAR(markers(), kTriangle, 32u);

    Common::SlotId texture;
    for (uint32_t index = 0; index < 64 && !texture; ++index)
        if (gpu.texture_cache.IsAllocated(Common::SlotId{index}) &&
            gpu.texture_cache.GetImage(Common::SlotId{index}).info.guest_address == Address(kTexture))
            texture = Common::SlotId{index};
    ASSERT_TRUE(texture);
    Vulkan::SceneTargets& scene = *gpu.scene_targets;
    scene.Get(texture, 0);
    ASSERT_TRUE(scene.Proxied(gpu.texture_cache.GetImage(texture).uid));
    binds = draw();
    EXPECT_EQ(binds.parallel, 0u);
    EXPECT_EQ(binds.serial, 1u);
    EXPECT_NEAR(markers(), kTriangle, 32u) << "texel loads read the native image";

    testing::internal::CaptureStdout();
    ASSERT_TRUE(scene.SetSize({1280, 720}));
    Captured(true);
    binds = draw();
    EXPECT_EQ(binds.parallel, 1u);
    EXPECT_NEAR(markers(), kTriangle, 32u);
}

// ZELTOR_VK_MARKERS=1: the game's markers become debug labels in the recorded work, in order with the draws, with
// the colour of a coloured marker; the command processor is told to label the commands it hands over. Draws that are
// skipped for their colour mode or primitive type leave a label in their place.
TEST_F(RasterizerDiagnosticsTest, MarkersBecomeDebugLabels) {
    EXPECT_TRUE(rasterizer->markers);
    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    ASSERT_TRUE(d.vkCmdBeginDebugUtilsLabelEXT && d.vkCmdInsertDebugUtilsLabelEXT && d.vkCmdEndDebugUtilsLabelEXT);
    static std::vector<std::string> calls;
    static PFN_vkCmdBeginDebugUtilsLabelEXT begin;
    static PFN_vkCmdInsertDebugUtilsLabelEXT insert;
    static PFN_vkCmdEndDebugUtilsLabelEXT end_label;
    static PFN_vkCmdDraw draw;
    begin = d.vkCmdBeginDebugUtilsLabelEXT;
    insert = d.vkCmdInsertDebugUtilsLabelEXT;
    end_label = d.vkCmdEndDebugUtilsLabelEXT;
    draw = d.vkCmdDraw;
    d.vkCmdBeginDebugUtilsLabelEXT = [](VkCommandBuffer cmdbuf, const VkDebugUtilsLabelEXT* label) {
        calls.push_back("begin " + Label(label));
        begin(cmdbuf, label);
    };
    d.vkCmdInsertDebugUtilsLabelEXT = [](VkCommandBuffer cmdbuf, const VkDebugUtilsLabelEXT* label) {
        calls.push_back("insert " + Label(label));
        insert(cmdbuf, label);
    };
    d.vkCmdEndDebugUtilsLabelEXT = [](VkCommandBuffer cmdbuf) {
        calls.push_back("end");
        end_label(cmdbuf);
    };
    d.vkCmdDraw = [](VkCommandBuffer cmdbuf, uint32_t vertices, uint32_t instances, uint32_t first, uint32_t base) {
        calls.push_back("draw");
        draw(cmdbuf, vertices, instances, first, base);
    };
    rasterizer->ScopeMarkerBegin("shadow pass", true);
    rasterizer->ScopedMarkerInsertColor("cascade", 0xFF8040C0u, true);
    Draw();
    rasterizer->ScopedMarkerInsert("plain", false);
    rasterizer->ScopeMarkerEnd(true);
    TriangleRegisters skipped(regs(), liverpool.state_hash);
    skipped.Context(0xA202, {5u << 4 | 0xCC << 16});  // CB_COLOR_CONTROL: FMask decompression
    Draw();
    skipped.Context(0xA202, {1u << 4 | 0xCC << 16});
    skipped.Uconfig(0xC242, {0});  // no primitive type
    Draw();
    // A resolve of target 0 into target 1 is recorded inside its own label.
    skipped.Uconfig(0xC242, {4});
    skipped.Context(0xA327, {static_cast<uint32_t>(Address(kSecond) >> 8), kSize / 8 - 1, kSize * kSize / 64 - 1, 0,
                             10u << 2, 8});
    skipped.Context(0xA202, {3u << 4 | 0xCC << 16});
    Draw();
    scheduler->SyncRecording();
    d.vkCmdBeginDebugUtilsLabelEXT = begin;
    d.vkCmdInsertDebugUtilsLabelEXT = insert;
    d.vkCmdEndDebugUtilsLabelEXT = end_label;
    d.vkCmdDraw = draw;
    rasterizer->Finish();
    EXPECT_EQ(calls, (std::vector<std::string>{"begin shadow pass 0.000,0.000,0.000,0.000",
                                                "insert cascade 0.502,0.251,0.753,1.000", "draw",
                                                "insert plain 0.000,0.000,0.000,0.000", "end",
                                                "insert FmaskDecompress 0.000,0.000,0.000,0.000",
                                                "insert PrimitiveTypeNone 0.000,0.000,0.000,0.000",
                                                "begin Resolve:MRT0=0x1010010000:MRT1=0x1010048000 "
                                                "0.000,0.000,0.000,0.000",
                                                "end"}));
}

// ZELTOR_GPU_PROFILE=1: a pass gets a labelled timestamp where it begins, named by its size, formats and shaders;
// a draw that continues the open pass adds none, and the same pass begun again reuses its label. The first round
// names the passes and uploads the targets and the texture (the copy engine's uploads mark sections of their own);
// the second is counted.
TEST_F(RasterizerDiagnosticsTest, PassesGetProfilerLabels) {
    Vulkan::GpuProfiler* profiler = Vulkan::GpuProfiler::instance_ptr;
    ASSERT_NE(profiler, nullptr);
    const auto pass_names = [&] {
        return std::count_if(profiler->Names().begin(), profiler->Names().end(),
                             [](const auto& entry) { return entry.second.starts_with("pass "); });
    };
    const auto names = pass_names();
    uint64_t first = 0, second = 0;
    const auto round = [&](bool upload) {
        Target(kTarget);
        Draw();
        first = profiler->LastLabel();
        Draw();  // the same pass
        Target(kSecond);
        if (upload)
            SampleTexture();
        else
            UseTexelShader(kTexture);
        Draw();  // another pixel shader: another pass
        second = profiler->LastLabel();
        Target(kTarget);
        Draw();  // the first pass's configuration again
    };
    round(true);
    EXPECT_EQ(pass_names(), names + 2);
    rasterizer->Finish();

    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    static PFN_vkCmdWriteTimestamp2 write;
    static uint32_t timestamps = 0;
    write = d.vkCmdWriteTimestamp2;
    d.vkCmdWriteTimestamp2 = [](VkCommandBuffer cmdbuf, VkPipelineStageFlags2 stage, VkQueryPool pool,
                                uint32_t query) {
        ++timestamps;
        write(cmdbuf, stage, pool, query);
    };
    const size_t before = profiler->FrameLabels().size();
    round(false);
    scheduler->SyncRecording();
    d.vkCmdWriteTimestamp2 = write;
    EXPECT_EQ(timestamps, 3u);
    const std::span<const uint64_t> frame = profiler->FrameLabels().subspan(before);
    EXPECT_EQ(std::vector<uint64_t>(frame.begin(), frame.end()), (std::vector<uint64_t>{first, second, first}));
    EXPECT_NE(first, second);
    EXPECT_EQ(pass_names(), names + 2);
    rasterizer->Finish();
    EXPECT_EQ(profiler->Names()[first],
              "pass 64x64 [R8G8B8A8Unorm ] depth - vs 7273740000000001 ps 7273740000000002");
    EXPECT_EQ(profiler->Names()[second],
              "pass 64x64 [R8G8B8A8Unorm ] depth - vs 7273740000000001 ps 7273740000000003");
    // The profiler is never destroyed in a run; here it goes before the device does.
    Vulkan::GpuProfiler::instance_ptr = nullptr;
    delete profiler;
}

}  // namespace
