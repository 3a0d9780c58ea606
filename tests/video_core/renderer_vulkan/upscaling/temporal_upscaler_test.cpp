// The temporal upscaler on lavapipe: which back end a run takes and how each failure falls back (FSR 4 and DLSS to
// FSR 3.1, FSR 3.1 without its SDK to the native picture composed at output size), the own TAA in the scaled-output
// style, the rules that recognise the first UI draw, and the native upscale point's bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/guest_memory.h"
#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "tests/support/temp_path.h"
#include "tests/video_core/renderer_vulkan/device/dlss_testing.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/device/vk_dlss.h"
#include "video_core/renderer_vulkan/upscaling/vk_fsr4.h"
#include "video_core/renderer_vulkan/upscaling/vk_object_motion.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_frame_start.h"

namespace {

using Vulkan::TemporalUpscaler;
using Backend = TemporalUpscaler::Backend;
using Image = UpscalerTest::Image;

uint64_t g_mask = 0;
uint64_t Mask() {
    return g_mask;
}

// Lines of `text` in order, each once or more, others between them allowed.
bool HasLinesInOrder(const std::string& text, std::initializer_list<const char*> lines) {
    size_t at = 0;
    for (const char* line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos)
            return false;
        at += std::strlen(line);
    }
    return true;
}

class UpscalerDevice : public VkTest::DeviceTest {
protected:
    // render "" leaves the session free (output from the output_res setting); otherwise a fixed render session.
    void Start(const char* render, const char* output) {
        VkTest::DeviceTest::SetUp();
        Common::GuestMemory::SetDisabledOptimizationsQuery(&Mask);
        g_mask = 0;
        if (*render) {
            setenv("ZELTOR_RENDER_RES", render, 1);
            setenv("ZELTOR_OUTPUT_RES", output, 1);
            Common::RereadSwitches();
        }
        ZeltorSettings::Values& s = ZeltorSettings::Get();
        s.upscaler = 1;
        s.output_res = 1;
        s.preset = 0;
        s.jitter = false;
        s.sharpen = false;
        s.fsr4_invert_jitter = true;
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
        camera = std::make_unique<Vulkan::CameraMotion>(*instance);
        // One still camera in both frames: the motion vectors are 0.
        for (Vulkan::CameraMotion::Camera* c : {&camera->current, &camera->previous}) {
            c->view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
            c->inverse_view = c->view;
            c->proj = {1.0f, 1.0f, 1.0f, -0.1f};  // depth 0.5 lies at z = 0.2
            c->valid = true;
        }
        camera->gbuffer_depth = Common::SlotId{0};
        buffer = std::make_unique<VkTest::HostBuffer>(*instance, 64 * 64 * 8);
    }
    void Make(TemporalUpscaler::Engines engines = {}) {
        ::testing::internal::CaptureStdout();
        upscaler = std::make_unique<TemporalUpscaler>(*instance, *scheduler, *camera, std::move(engines));
        construction = ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        scheduler->Finish();
        upscaler.reset();
        for (Image& i : images)
            UpscalerTest::DestroyImage(*instance, i);
        buffer.reset();
        camera.reset();
        scheduler.reset();
        unsetenv("ZELTOR_RENDER_RES");
        unsetenv("ZELTOR_OUTPUT_RES");
        Common::RereadSwitches();
        ZeltorSettings::Get().upscaler = 1;
        VkTest::DeviceTest::TearDown();
    }

    // A colour image with texel (x, y) = (8x, 16y, 255 - 8x, 255), in GENERAL.
    TemporalUpscaler::GameImage Scene(uint32_t w, uint32_t h) {
        images.push_back(UpscalerTest::MakeImage(*instance, vk::Format::eR8G8B8A8Unorm, w, h,
                                                 vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
                                                     vk::ImageUsageFlagBits::eTransferDst |
                                                     vk::ImageUsageFlagBits::eTransferSrc |
                                                     vk::ImageUsageFlagBits::eColorAttachment));
        Image& image = images.back();
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* t = buffer->Data() + 4 * (y * w + x);
                t[0] = uint8_t(8 * x);
                t[1] = uint8_t(16 * y);
                t[2] = uint8_t(255 - 8 * x);
                t[3] = 255;
            }
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
        cmd.copyBufferToImage(buffer->Handle(), image.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {w, h, 1}});
        UpscalerTest::ToGeneral(cmd, image.image);
        scheduler->Finish();
        return {image.image, image.view, vk::Format::eR8G8B8A8Unorm,
                vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage, w, h};
    }
    // A depth image cleared to 0.5, in GENERAL.
    TemporalUpscaler::GameImage Depth(uint32_t w, uint32_t h) {
        const vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst |
                                          vk::ImageUsageFlagBits::eTransferSrc |
                                          vk::ImageUsageFlagBits::eDepthStencilAttachment;
        images.push_back(UpscalerTest::MakeImage(*instance, vk::Format::eD32Sfloat, w, h, usage,
                                                 vk::ImageAspectFlagBits::eDepth));
        Image& image = images.back();
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, image.image, vk::ImageAspectFlagBits::eDepth, vk::ImageLayout::eUndefined);
        cmd.clearDepthStencilImage(image.image, vk::ImageLayout::eGeneral, vk::ClearDepthStencilValue{0.5f, 0},
                                   vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1});
        UpscalerTest::ToGeneral(cmd, image.image, vk::ImageAspectFlagBits::eDepth);
        scheduler->Finish();
        return {image.image, image.view, vk::Format::eD32Sfloat, usage, w, h};
    }
    std::vector<uint8_t> ReadUi() {
        const uint32_t w = upscaler->ui_width, h = upscaler->ui_height;
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, upscaler->ui_image);
        cmd.copyImageToBuffer(upscaler->ui_image, vk::ImageLayout::eGeneral, buffer->Handle(),
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {w, h, 1}});
        scheduler->Finish();
        return {buffer->Data(), buffer->Data() + size_t{w} * h * 4};
    }
    // Runs one frame: its start, then the first UI draw onto the G-buffer colour target. Returns what it printed.
    std::string Frame(const TemporalUpscaler::GameImage& color, const TemporalUpscaler::GameImage& depth) {
        ::testing::internal::CaptureStdout();
        upscaler->OnFrameStart();
        upscaler->OnDraw({upscaler->ui_trigger_vs, color, depth, false, false, true, {}, depth});
        scheduler->Flush();
        return ::testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::CameraMotion> camera;
    std::unique_ptr<TemporalUpscaler> upscaler;
    std::unique_ptr<VkTest::HostBuffer> buffer;
    std::vector<Image> images;
    std::string construction;
};

// The value of channel `c` of the 32x16 scene, sampled bilinearly with clamped edges at output pixel (x, y) of a
// 64x32 picture.
double BilinearScene(uint32_t x, uint32_t y, int c) {
    const auto texel = [c](int tx, int ty) {
        tx = std::clamp(tx, 0, 31);
        ty = std::clamp(ty, 0, 15);
        const int v[] = {8 * tx, 16 * ty, 255 - 8 * tx, 255};
        return double(v[c]);
    };
    const double u = (x + 0.5) / 2.0 - 0.5, v = (y + 0.5) / 2.0 - 0.5;
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    return (texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx) * (1 - fy) +
           (texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx) * fy;
}

class ScaledSession : public UpscalerDevice {
protected:
    void SetUp() override { Start("32x16", "64x32"); }
};

// FSR 4 ends for good (its model files are absent), FSR 3.1 cannot make a context without its SDK: each frame
// still shows the scene, composed at output size.
TEST_F(ScaledSession, EveryEngineFailingFallsBackToTheNativePicture) {
    // An FSR 4 host told that the device can run it: its first frame fails for good.
    TemporalUpscaler::Engines engines;
    engines.fsr4_device = true;
    engines.make_fsr4 = [this] {
        Vulkan::Fsr4DeviceFacts facts{true, true, true, true, true, true, true, false};
        return std::make_unique<Vulkan::Fsr4Upscaler>(*instance, *scheduler, facts);
    };
    ZeltorSettings::Get().upscaler = 2;
    Make(std::move(engines));
    EXPECT_NE(construction.find("Upscaler: FSR 3.1 not built in (no FidelityFX SDK)"), std::string::npos)
        << construction;
    const auto color = Scene(32, 16);
    const auto depth = Depth(32, 16);

    EXPECT_EQ(upscaler->Choose(), Backend::Fsr4);
    std::string out = Frame(color, depth);
    EXPECT_TRUE(HasLinesInOrder(out, {"Upscaler: FSR 4 inputs 32x16 -> 64x32\n",
                                      "UI: native composition 64x32 (scene 32x16), independent of FSR history\n",
                                      "Upscaler: falling back to FSR 3.1\n"}))
        << out;
    EXPECT_EQ(ZeltorSettings::Get().upscaler.load(), 1);
    EXPECT_TRUE(upscaler->fsr4_failed);
    EXPECT_NE(ZeltorSettings::Get().upscaler_fallback.load(), nullptr);  // the FSR 4 problem text
    EXPECT_TRUE(upscaler->ui_active);  // composed without upscale in the same frame
    EXPECT_FALSE(upscaler->upscaled_this_frame);

    out = Frame(color, depth);
    EXPECT_EQ(upscaler->Choose(), Backend::Fsr3);
    EXPECT_NE(out.find("Upscaler: FSR 3 context creation failed\n"), std::string::npos) << out;
    EXPECT_TRUE(upscaler->failed);
    EXPECT_TRUE(upscaler->display_armed);  // last frame's UI image is the one to show

    // The failure is kept: later frames compose at once, with nothing more printed.
    out = Frame(color, depth);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(upscaler->Active());
    EXPECT_TRUE(upscaler->ui_active);
    EXPECT_TRUE(upscaler->reset_history);

    const std::vector<uint8_t> ui = ReadUi();
    double worst = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(ui[4 * (y * 64 + x) + c] - BilinearScene(x, y, c)));
    EXPECT_LE(worst, 1.5);
}

TEST_F(ScaledSession, DlssWithoutItsBridgeRunsFsr3) {
    ZeltorSettings::Get().upscaler = 5;
    Make();
    EXPECT_FALSE(upscaler->UseDlss());
    EXPECT_EQ(upscaler->Choose(), Backend::Fsr3);
    EXPECT_FALSE(ZeltorSettings::Get().dlss_available.load());
    EXPECT_STREQ(ZeltorSettings::Get().dlss_reason.load(), "zeltor_dlss.so and nvngx_dlss.so are not installed");
}

// A choice this device cannot run is moved to FSR 3.1 by the construction itself, before its line: the setting (what
// the menu offers as the choice), the printed lines and the back end a run takes then all name FSR 3.1,
// and the fallback notice outlives the first frame start.
TEST_F(ScaledSession, UnsupportedChoiceIsFsr3EverywhereFromTheStart) {
    struct Case {
        int mode;
        bool fsr4_device;
        const char* line;
        bool notice;
    };
    const Case cases[] = {
        {2, false, "Upscaler: fsr4 unsupported on this GPU; falling back to FSR 3.1 before the first frame\n", true},
        {3, true, "Upscaler: fsr411 unsupported on this GPU; falling back to FSR 3.1 before the first frame\n", true},
        {5, false,
         "Upscaler: DLSS unavailable (zeltor_dlss.so and nvngx_dlss.so are not installed); falling back to FSR 3.1\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ZeltorSettings::Get().upscaler = c.mode;
        ZeltorSettings::Get().upscaler_fallback = nullptr;
        TemporalUpscaler::Engines engines;
        engines.fsr4_device = c.fsr4_device;
        upscaler.reset();
        Make(std::move(engines));
        EXPECT_TRUE(HasLinesInOrder(construction, {c.line, "Upscaler: FSR 3.1 not built in"})) << construction;
        EXPECT_EQ(ZeltorSettings::Get().upscaler.load(), 1);
        EXPECT_EQ(upscaler->Choose(), Backend::Fsr3);
        Frame(Scene(32, 16), Depth(32, 16));
        EXPECT_EQ(ZeltorSettings::Get().upscaler_fallback.load() != nullptr, c.notice);
        EXPECT_EQ(ZeltorSettings::Get().upscaler.load(), 1);
    }
}

TEST_F(ScaledSession, ChoiceJitterSignAndFrameTime) {
    Make();
    struct Choice {
        int mode;
        bool fsr4_failed;
        Backend backend;
    };
    const Choice choices[] = {{4, false, Backend::Taa}, {1, false, Backend::Fsr3}, {2, false, Backend::Fsr3},
                              {3, false, Backend::Fsr3}, {5, false, Backend::Fsr3}};
    for (const Choice& c : choices) {
        ZeltorSettings::Get().upscaler = c.mode;
        EXPECT_EQ(upscaler->Choose(), c.backend) << c.mode;  // no FSR 4 host and no DLSS bridge here
    }
    upscaler->jitter = {0.25f, -0.125f};
    struct Sign {
        bool bit26;
        bool invert_setting;
        Backend backend;
        float sign;
    };
    const Sign signs[] = {{false, true, Backend::Fsr3, 1},  {true, true, Backend::Fsr3, -1},
                          {true, false, Backend::Dlss, -1}, {false, true, Backend::Fsr4, -1},
                          {false, false, Backend::Fsr4, 1}, {true, true, Backend::Fsr4, 1}};
    for (const Sign& s : signs) {
        g_mask = s.bit26 ? 1ull << 26 : 0;
        ZeltorSettings::Get().fsr4_invert_jitter = s.invert_setting;
        const auto j = upscaler->SignedJitter(s.backend);
        EXPECT_FLOAT_EQ(j[0], 0.25f * s.sign) << s.bit26 << s.invert_setting;
        EXPECT_FLOAT_EQ(j[1], -0.125f * s.sign);
    }
    g_mask = 0;
    const std::pair<double, float> times[] = {{250, 16.6f}, {200, 200}, {0, 16.6f}, {-3, 16.6f}, {8.5, 8.5f}};
    for (const auto& [in, out] : times)
        EXPECT_FLOAT_EQ(TemporalUpscaler::FrameTime(in), out) << in;
}

TEST_F(ScaledSession, UiDrawRecognition) {
    Make();
    using F = vk::Format;
    struct Case {
        bool fixed;
        uint64_t hash;
        F format;
        uint32_t w, h;
        bool display, viewport_1080, ui;
    };
    const uint64_t trigger = upscaler->ui_trigger_vs;
    const Case cases[] = {
        {true, trigger, F::eR8G8B8A8Unorm, 1604, 902, false, false, true},
        {true, trigger, F::eR8G8B8A8Unorm, 1608, 900, false, false, false},
        {true, trigger, F::eR8G8B8A8Unorm, 1598, 900, false, false, false},
        {true, 0x1234, F::eB10G11R11UfloatPack32, 1600, 900, false, true, true},  // a 1080 viewport counts
        {false, 0x1234, F::eR8G8B8A8Unorm, 1920, 1080, false, true, false},       // ... only in a fixed session
        {false, 0x81d336ce, F::eR8G8B8A8Srgb, 1920, 1080, false, false, true},    // a known UI shader
        {false, trigger, F::eR8G8B8A8Unorm, 1920, 1080, true, false, false},      // the display buffer itself
        {false, trigger, F::eR16G16B16A16Sfloat, 1920, 1080, false, false, false},
        {false, trigger, F::eR8G8B8A8Unorm, 1920, 1088, false, false, false},
    };
    for (const Case& c : cases) {
        upscaler->fixed_render_session = c.fixed;
        upscaler->render = {1600, 900};
        TemporalUpscaler::UiDraw d;
        d.vs_hash = c.hash;
        d.color = {vk::Image{}, {}, c.format, {}, c.w, c.h};
        d.display_buffer = c.display;
        d.viewport_1080 = c.viewport_1080;
        EXPECT_EQ(upscaler->IsUiDraw(d), c.ui) << c.w << "x" << c.h << " " << vk::to_string(c.format);
    }
    EXPECT_TRUE(TemporalUpscaler::IsGBufferColor(F::eB10G11R11UfloatPack32, 64, 32, 64, 32));
    EXPECT_FALSE(TemporalUpscaler::IsGBufferColor(F::eR8G8B8A8Unorm, 64, 32, 64, 16));
    EXPECT_FALSE(TemporalUpscaler::IsGBufferColor(F::eR16G16B16A16Sfloat, 64, 32, 64, 32));
}

TEST_F(ScaledSession, MirrorViewsAreMadeOncePerFormatAndSwizzle) {
    Make();
    ::testing::internal::CaptureStdout();
    upscaler->EnsureUiResources(64, 32, vk::Format::eR8G8B8A8Unorm, vk::Format::eD32Sfloat);
    ::testing::internal::GetCapturedStdout();
    const size_t own = upscaler->mirror_views.size();
    const vk::ComponentMapping bgra{vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eG, vk::ComponentSwizzle::eR,
                                    vk::ComponentSwizzle::eA};
    const vk::ImageView a = upscaler->Mirror(upscaler->ui_image, upscaler->mirror_views, vk::Format::eR8G8B8A8Srgb, {});
    EXPECT_EQ(upscaler->Mirror(upscaler->ui_image, upscaler->mirror_views, vk::Format::eR8G8B8A8Srgb, {}), a);
    EXPECT_NE(upscaler->Mirror(upscaler->ui_image, upscaler->mirror_views, vk::Format::eR8G8B8A8Srgb, bgra), a);
    EXPECT_EQ(upscaler->mirror_views.size(), own + 2);
    // A new UI format rebuilds the image and drops its views.
    ::testing::internal::CaptureStdout();
    upscaler->EnsureUiResources(64, 32, vk::Format::eB10G11R11UfloatPack32, vk::Format::eD32Sfloat);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "UI: native composition 64x32 (scene 32x16), independent of FSR history\n");
    EXPECT_EQ(upscaler->mirror_views.size(), own);
}

// The DLSS bridge with its test plug-in, passed the vendor check by injected properties.
class DlssSession : public ScaledSession {
protected:
    void SetUp() override {
        ScaledSession::SetUp();
        dir = test_support::process_temp_path("upscaler-dlss");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(DLSS_PLUGIN_V2, dir + "/" + Vulkan::Dlss::BridgeName);
        std::ofstream(dir + "/" + Vulkan::Dlss::NgxName) << "stand-in";
        setenv("DLSS_TEST_LOG", (dir + "/calls.log").c_str(), 1);
        setenv("ZELTOR_GPU_USER_DIR", (dir + "/user").c_str(), 1);
        Common::RereadSwitches();
        unsetenv("DLSS_TEST_FAIL");
        dlss = Vulkan::Dlss::Open(dir);
        ASSERT_TRUE(dlss);
        std::vector<const char*> instance_names, device_names;
        dlss->AppendInstanceExtensions(instance_names);
        vk::PhysicalDeviceProperties nvidia = instance->GetPhysicalDevice().getProperties();
        nvidia.vendorID = 0x10DE;
        Vulkan::DlssTesting::AppendDeviceExtensions(*dlss, instance->GetInstance(), instance->GetPhysicalDevice(),
                                                    nvidia, device_names);
        dlss->Initialize(instance->GetInstance(), instance->GetPhysicalDevice(), instance->GetDevice());
        ASSERT_TRUE(dlss->Available());
    }
    void TearDown() override {
        scheduler->Finish();
        upscaler.reset();
        dlss->Shutdown();  // before the device goes
        dlss.reset();
        unsetenv("DLSS_TEST_FAIL");
        std::filesystem::remove_all(dir);
        UpscalerDevice::TearDown();
    }
    std::string dir;
    std::unique_ptr<Vulkan::Dlss> dlss;
};

// Feature creation or evaluation failing: one failure line, FSR 3.1 from then on (which fails here for want of its
// SDK), and the failing frame's UI still composed, without upscale.
TEST_F(DlssSession, CreateOrEvaluateFailureFallsBackToFsr3) {
    const auto color = Scene(32, 16);
    const auto depth = Depth(32, 16);
    for (const char* failing : {"CreateFeature", "EvaluateFeature"}) {
        setenv("DLSS_TEST_FAIL", failing, 1);
        ZeltorSettings::Get().upscaler = 5;
        TemporalUpscaler::Engines engines;
        engines.dlss = dlss.get();
        upscaler.reset();
        Make(std::move(engines));
        EXPECT_TRUE(ZeltorSettings::Get().dlss_available.load());
        EXPECT_EQ(upscaler->Choose(), Backend::Dlss) << failing;
        std::string out = Frame(color, depth);
        const size_t line = out.find("Upscaler: DLSS failed; falling back to FSR 3.1\n");
        EXPECT_NE(line, std::string::npos) << failing << ": " << out;
        EXPECT_EQ(out.find("DLSS failed", line + 20), std::string::npos) << out;
        EXPECT_EQ(ZeltorSettings::Get().upscaler.load(), 1);
        EXPECT_TRUE(upscaler->dlss_failed);
        EXPECT_TRUE(upscaler->ui_active);
        EXPECT_FALSE(upscaler->upscaled_this_frame);
        EXPECT_EQ(upscaler->Choose(), Backend::Fsr3);
        out = Frame(color, depth);
        EXPECT_NE(out.find("Upscaler: FSR 3 context creation failed\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("DLSS"), std::string::npos) << out;
    }
}

// The reactive mask only feeds FSR 3.1: without the SDK its first step already fails the configuration, and with
// TAA or the setting off the steps do nothing.
TEST_F(ScaledSession, ReactiveStepsNeedFsr3) {
    Make();
    const uint32_t w = 32, h = 16;
    const vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
                                      vk::ImageUsageFlagBits::eTransferSrc;
    images.push_back(UpscalerTest::MakeImage(*instance, vk::Format::eR16G16B16A16Sfloat, w, h, usage));
    const TemporalUpscaler::GameImage hdr{images.back().image, images.back().view, vk::Format::eR16G16B16A16Sfloat,
                                          usage, w, h};
    struct Case {
        int mode;
        bool reactive;
        bool seen, failed;
        const char* line;
    };
    const Case cases[] = {
        {4, true, false, false, ""},
        {1, false, false, false, ""},
        {1, true, true, true, "Upscaler: FSR 3 context creation failed\n"},
    };
    for (const Case& c : cases) {
        ZeltorSettings::Get().upscaler = c.mode;
        ZeltorSettings::Get().reactive = c.reactive;
        upscaler->failed = false;
        ::testing::internal::CaptureStdout();
        upscaler->OnFrameStart();
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        upscaler->OnBlendedSceneDraw(hdr);
        upscaler->OnSceneComposite(hdr);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.mode << c.reactive;
        EXPECT_EQ(upscaler->blended_seen, c.seen) << c.mode << c.reactive;
        EXPECT_EQ(upscaler->failed, c.failed) << c.mode << c.reactive;
        EXPECT_FALSE(upscaler->opaque_copied);
        EXPECT_FALSE(upscaler->reactive_recorded);
    }
    ZeltorSettings::Get().reactive = false;
}

// The game's own temporal AA draw is skipped only while the frame jitters and its upscale point has not passed; the
// first skip says why, once.
TEST_F(ScaledSession, GameTaaSkippedWhileTheSceneJitters) {
    Make();
    constexpr uint64_t kTaa = 0x5ce00099;
    struct Case {
        const char* what;
        uint64_t game_taa_ps, ps;
        bool jitter, scene_done;
        bool skipped;
    };
    const Case cases[] = {
        {"the game's TAA while jittering", kTaa, kTaa, true, false, true},
        {"another pixel shader", kTaa, kTaa + 1, true, false, false},
        {"no game TAA configured", 0, 0, true, false, false},
        {"jitter off", kTaa, kTaa, false, false, false},
        {"after the upscale point", kTaa, kTaa, true, true, false},
        {"the game's TAA again", kTaa, kTaa, true, false, true},
    };
    std::string printed;
    for (const Case& c : cases) {
        ZeltorSettings::Get().jitter = c.jitter;
        ::testing::internal::CaptureStdout();
        upscaler->OnFrameStart();
        ::testing::internal::GetCapturedStdout();
        upscaler->game_taa_ps = c.game_taa_ps;
        upscaler->scene_done = c.scene_done;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(upscaler->SkipsGameTaa(c.ps), c.skipped) << c.what;
        printed += ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(printed, "Upscaler: game temporal AA skipped (the port jitters the scene)\n");
    ZeltorSettings::Get().jitter = false;
}

// The frame boundary's order: a history restart forgets the objects' and the camera's last positions before the
// object motion moves on, and the camera's jitter follows the upscaler's.
TEST_F(ScaledSession, FrameStartOrder) {
    ZeltorSettings::Get().upscaler = 4;
    ZeltorSettings::Get().jitter = true;
    ZeltorSettings::Get().object_motion = true;
    Make();
    ::testing::internal::CaptureStdout();
    Vulkan::ObjectMotion objects(*instance, *scheduler, true);
    const auto start = [&] {
        const bool reset = Vulkan::StartUpscalerFrame(*camera, *upscaler, &objects, Common::SlotId{7});
        camera->current.valid = camera->previous.valid = true;  // this frame's G-buffer draws bind the camera
        camera->seen_this_frame = true;
        return reset;
    };
    const Vulkan::Motion::Draw mesh{0xAB, 0xCD, 0, 0, 30, 1, 0, 0, 30};
    const auto flags = [&] { return objects.RecordAt(objects.PrepareDraw(mesh)).flags; };

    EXPECT_TRUE(start());  // the first frame restarts
    const std::array<float, 2> first = upscaler->jitter;
    EXPECT_EQ(camera->jitter, first);
    EXPECT_EQ(flags(), 1u);
    upscaler->upscaled_this_frame = true;

    EXPECT_FALSE(start());  // the last frame upscaled: the history goes on
    EXPECT_EQ(camera->previous_jitter, first);
    EXPECT_EQ(camera->jitter, upscaler->jitter);
    EXPECT_NE(camera->jitter, first);
    EXPECT_EQ(flags(), 3u);  // found where the same draw stored its vertices last frame

    EXPECT_FALSE(start());  // no upscale last frame: the upscaler resets its own history only
    EXPECT_TRUE(upscaler->reset_history);
    EXPECT_EQ(flags(), 3u);

    ZeltorSettings::Get().jitter = false;  // a change of configuration restarts everything
    EXPECT_TRUE(start());
    EXPECT_EQ(flags(), 1u);
    EXPECT_EQ(camera->jitter, (std::array<float, 2>{}));
    ::testing::internal::GetCapturedStdout();

    // With camera motion and its overlay off nothing moves.
    camera->enabled = false;
    const uint32_t phase = upscaler->jitter_phase;
    const uint64_t frame = objects.Frame();
    EXPECT_FALSE(Vulkan::StartUpscalerFrame(*camera, *upscaler, &objects, Common::SlotId{7}));
    EXPECT_EQ(upscaler->jitter_phase, phase);
    EXPECT_EQ(objects.Frame(), frame);
    camera->enabled = true;
    scheduler->Finish();
}

class TaaSession : public UpscalerDevice {
protected:
    void SetUp() override { Start("32x16", "32x16"); }
};

// What runs is published for the menu and the performance line, from construction on and at every frame start:
// TAA runs as chosen, FSR 3.1 (and DLSS falling back to it) does not in a build without its SDK, and off is off.
TEST_F(TaaSession, TheUpscalerThatRunsIsPublished) {
    struct Case {
        int mode;
        int running;
        bool upscaled;
    };
    const Case cases[] = {{4, 4, true}, {1, 0, false}, {5, 0, false}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ZeltorSettings::Get().upscaler = c.mode;
        ZeltorSettings::Get().upscaler_running = -1;
        upscaler.reset();
        Make();
        EXPECT_EQ(ZeltorSettings::Get().upscaler_running.load(), c.running) << "at construction";
        const auto color = Scene(32, 16);
        const auto depth = Depth(32, 16);
        for (int frame = 0; frame < 2; ++frame) {
            Frame(color, depth);
            EXPECT_EQ(upscaler->upscaled_this_frame, c.upscaled) << frame;
            EXPECT_EQ(ZeltorSettings::Get().upscaler_running.load(), c.running) << frame;
        }
    }
}

// On a still scene without jitter the TAA's first (reset) frame and every later one give back the scene.
TEST_F(TaaSession, TaaUpscalesIntoTheUiImage) {
    ZeltorSettings::Get().upscaler = 4;
    Make();
    const auto color = Scene(32, 16);
    const auto depth = Depth(32, 16);
    for (int frame = 0; frame < 3; ++frame) {
        const std::string out = Frame(color, depth);
        if (frame == 0) {
            EXPECT_NE(out.find("TAA: context 32x16 -> 32x16 (tonemapped frame), no FSR model\n"), std::string::npos)
                << out;
        }
        EXPECT_TRUE(upscaler->upscaled_this_frame) << frame;
        EXPECT_FALSE(upscaler->reset_history);
        const std::vector<uint8_t> ui = ReadUi();
        int worst = 0;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                const int expected[] = {int(8 * x), int(16 * y), int(255 - 8 * x), 255};
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(ui[4 * (y * 32 + x) + c] - expected[c]));
            }
        EXPECT_LE(worst, 1) << frame;
    }
    EXPECT_FALSE(upscaler->OnFrameStart());  // a frame that upscaled keeps the history
    EXPECT_FALSE(upscaler->reset_history);

    // A still velocity target of the scene's size takes over the motion vectors: the picture stays, one line says so.
    images.push_back(UpscalerTest::MakeImage(*instance, vk::Format::eR16G16B16A16Sfloat, 32, 16,
                                             vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst));
    const Image velocity_image = images.back();
    vk::CommandBuffer cmd = scheduler->CommandBuffer();
    UpscalerTest::ToGeneral(cmd, velocity_image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
    cmd.clearColorImage(velocity_image.image, vk::ImageLayout::eGeneral, vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f},
                        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1});
    UpscalerTest::ToGeneral(cmd, velocity_image.image);
    scheduler->Finish();
    TemporalUpscaler::UiDraw draw{upscaler->ui_trigger_vs, color, depth, false, false, true};
    draw.scene_depth = depth;
    draw.velocity = {velocity_image.image, velocity_image.view, vk::Format::eR16G16B16A16Sfloat,
                     vk::ImageUsageFlagBits::eSampled, 32, 16};
    for (int frame = 0; frame < 2; ++frame) {
        ::testing::internal::CaptureStdout();
        if (frame > 0)
            upscaler->OnFrameStart();
        upscaler->OnDraw(draw);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  frame == 0 ? "Camera motion: Skarvel's velocity target for the motion vectors\n" : "");
        EXPECT_TRUE(upscaler->upscaled_this_frame);
    }
    const std::vector<uint8_t> ui = ReadUi();
    EXPECT_NEAR(ui[4 * (15 * 32 + 31) + 1], 240, 1);
}

// With frame generation on, each upscaled frame is captured for the generator: once tagged with the display buffer
// it went to, the generator finds the frame's picture before the UI at the output size. Off, nothing is captured.
// The picture before the UI is kept in the display image's format, which the presenter's 8-bit frames can view.
// With the GPU profiler on, the capture and the hudless copy are sections of their own whenever there is a
// generator.
TEST_F(TaaSession, UpscaledFramesAreCapturedForFrameGeneration) {
    ZeltorSettings::Get().upscaler = 4;
    Make();
    const auto color = Scene(32, 16);
    const auto depth = Depth(32, 16);
    constexpr uint64_t kDisplay = 0x7000000;
    constexpr uint64_t kCaptureLabel = 0xF5A30000, kHudlessLabel = 0xF5A50000;
    upscaler->display_format = vk::Format::eB8G8R8A8Unorm;
    ::testing::internal::CaptureStdout();
    Vulkan::GpuProfiler profiler(*instance, *scheduler);
    ::testing::internal::GetCapturedStdout();
    Vulkan::GpuProfiler::instance_ptr = &profiler;
    Frame(color, depth);
    EXPECT_EQ(profiler.Names().count(kCaptureLabel) + profiler.Names().count(kHudlessLabel), 0u);
    for (const int frame_gen : {0, 1}) {
        SCOPED_TRACE(frame_gen);
        ZeltorSettings::Get().frame_gen = frame_gen;
        ::testing::internal::CaptureStdout();
        Vulkan::FrameGenerator generator(*instance, *scheduler, nullptr);
        ::testing::internal::GetCapturedStdout();
        upscaler->frame_generator = &generator;
        const size_t labels = profiler.FrameLabels().size();
        Frame(color, depth);
        EXPECT_TRUE(upscaler->upscaled_this_frame);
        const std::span<const uint64_t> frame = profiler.FrameLabels().subspan(labels);
        const auto capture = std::find(frame.begin(), frame.end(), kCaptureLabel);
        EXPECT_NE(capture, frame.end());
        EXPECT_NE(std::find(capture, frame.end(), kHudlessLabel), frame.end()) << "the hudless copy after the capture";
        EXPECT_EQ(profiler.Names()[kCaptureLabel], "frame generation capture");
        EXPECT_EQ(profiler.Names()[kHudlessLabel], "frame generation hudless copy");
        generator.TagDisplay(kDisplay);
        generator.Select(kDisplay);
        vk::Extent2D extent{};
        const vk::ImageView hudless = generator.Hudless(vk::Format::eR8G8B8A8Unorm, extent);
        EXPECT_EQ(static_cast<bool>(hudless), frame_gen != 0);
        if (frame_gen != 0) {
            EXPECT_EQ(extent.width, 32u);
            EXPECT_EQ(extent.height, 16u);
        }
        scheduler->Finish();
        upscaler->frame_generator = nullptr;
    }
    ZeltorSettings::Get().frame_gen = 0;
    Vulkan::GpuProfiler::instance_ptr = nullptr;
}

class NativeSession : public UpscalerDevice {
protected:
    void SetUp() override { Start("", ""); }
};

TEST_F(NativeSession, UpscalePointBookkeeping) {
    Make();
    ::testing::internal::CaptureStdout();
    upscaler->OnFrameStart();
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(upscaler->Scaled());
    camera->previous.valid = false;  // no camera last frame: nothing to reproject
    upscaler->reset_history = false;
    const TemporalUpscaler::GameImage none{};
    upscaler->OnDispatch(0x1111, none, none);
    EXPECT_FALSE(upscaler->scene_done);
    upscaler->OnDispatch(upscaler->upscale_before_cs, none, none);
    EXPECT_TRUE(upscaler->scene_done);
    EXPECT_TRUE(upscaler->reset_history);
    // At full-size output only the UI trigger marks the scene done; no UI image is made.
    upscaler->OnFrameStart();
    upscaler->OnDraw({upscaler->ui_trigger_vs, none, none, false, false, false});
    EXPECT_TRUE(upscaler->scene_done);
    EXPECT_FALSE(upscaler->ui_active);
    EXPECT_FALSE(upscaler->ui_image);
}

// Resources rebuilt in the middle of a run (here the scene colour's size changes without a frame-start change) hold
// no history yet: the next TAA pass starts from a reset, not from the new, undefined history images.
TEST_F(NativeSession, RebuiltResourcesResetTheHistory) {
    ZeltorSettings::Get().upscaler = 4;
    setenv("ZELTOR_TAA_DIAGNOSTICS", "1", 1);
    Common::RereadSwitches();
    Make();
    const vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
                                      vk::ImageUsageFlagBits::eTransferDst;
    std::string lines;
    for (const uint32_t w : {64u, 64u, 32u}) {
        images.push_back(UpscalerTest::MakeImage(*instance, vk::Format::eR16G16B16A16Sfloat, w, w / 2, usage));
        const Image scene = images.back();
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, scene.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
        cmd.clearColorImage(scene.image, vk::ImageLayout::eGeneral, vk::ClearColorValue{0.25f, 0.5f, 0.75f, 1.0f},
                            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1});
        UpscalerTest::ToGeneral(cmd, scene.image);
        scheduler->Finish();
        const TemporalUpscaler::GameImage color{scene.image, scene.view, vk::Format::eR16G16B16A16Sfloat, usage, w,
                                                w / 2};
        const auto depth = Depth(w, w / 2);
        ::testing::internal::CaptureStdout();
        upscaler->OnFrameStart();
        upscaler->OnDispatch(upscaler->upscale_before_cs, color, depth);
        scheduler->Finish();
        lines += ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(upscaler->upscaled_this_frame) << w;
    }
    unsetenv("ZELTOR_TAA_DIAGNOSTICS");
    Common::RereadSwitches();
    EXPECT_TRUE(HasLinesInOrder(lines, {"TAA: context 64x32 -> 64x32", "TAA diagnostic: reset=1",
                                        "TAA diagnostic: reset=0", "TAA: context 32x16 -> 32x16",
                                        "TAA diagnostic: reset=1"}))
        << lines;
}

// The upscaler's share of the texture LOD bias follows the published render width against the output width, in
// both styles; TAA renders at output size, and an upscaler that is off adds nothing.
TEST_F(NativeSession, SceneMipBiasFollowsTheRenderSize) {
    const struct {
        const char* name;
        int mode, preset, output_res;
        uint64_t mask;
        float bias;
    } cases[] = {
        {"full-size scene", 1, 0, 1, 0, 0.0f},
        {"native output, scene 1280 wide", 1, 1, 1, 0, std::log2(1280.0f / 1920.0f)},
        {"scaled output 2560, render 1706 wide", 1, 1, 2, 0, std::log2(1706.0f / 2560.0f)},
        {"TAA", 4, 1, 2, 0, 0.0f},
        {"upscaler off", 0, 1, 2, 0, 0.0f},
        {"upscaler switched off by the mask", 1, 1, 2, 1ull << 24, 0.0f},
    };
    Make();
    for (const auto& c : cases) {
        ZeltorSettings::Values& s = ZeltorSettings::Get();
        s.upscaler = c.mode;
        s.preset = c.preset;
        s.output_res = c.output_res;
        g_mask = c.mask;
        ::testing::internal::CaptureStdout();
        upscaler->OnFrameStart();
        ::testing::internal::GetCapturedStdout();
        EXPECT_NEAR(upscaler->SceneMipBias(), c.bias, 1e-6f) << c.name;
    }
    g_mask = 0;
    ZeltorSettings::Get().output_res = 1;
}

// The native-output style at 1920x1080 with TAA: the upscale-before dispatch replaces the HDR scene colour in place
// by the TAA's first (reset) frame, the bilinear colour at p + jitter, keeping the scene's alpha.
TEST_F(NativeSession, TaaReplacesTheSceneColourAtTheUpscalePoint) {
    constexpr uint32_t kW = 1920, kH = 1080;
    ZeltorSettings::Get().upscaler = 4;
    ZeltorSettings::Get().jitter = true;
    Make();
    ::testing::internal::CaptureStdout();
    upscaler->OnFrameStart();
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(upscaler->Scaled());
    const std::array<float, 2> jitter = upscaler->jitter;
    ASSERT_NE(jitter[1], 0.0f);

    // Exact halves: r = (x mod 64) / 64, g = (y mod 64) / 64, b = ((x + y) mod 32) / 32, a = 0.5.
    const auto texel = [](int x, int y, int c) {
        x = std::clamp(x, 0, int(kW) - 1);
        y = std::clamp(y, 0, int(kH) - 1);
        const double v[] = {(x % 64) / 64.0, (y % 64) / 64.0, ((x + y) % 32) / 32.0, 0.5};
        return v[c];
    };
    VkTest::HostBuffer staging(*instance, size_t{kW} * kH * 8);
    auto* halves = reinterpret_cast<uint16_t*>(staging.Data());
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                halves[4 * (size_t{y} * kW + x) + c] = UpscalerTest::ToHalf(texel(int(x), int(y), c));
    const vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
                                      vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eTransferSrc;
    images.push_back(UpscalerTest::MakeImage(*instance, vk::Format::eR16G16B16A16Sfloat, kW, kH, usage));
    const Image scene = images.back();
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kW, kH, 1}};
    vk::CommandBuffer cmd = scheduler->CommandBuffer();
    UpscalerTest::ToGeneral(cmd, scene.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
    cmd.copyBufferToImage(staging.Handle(), scene.image, vk::ImageLayout::eGeneral, region);
    UpscalerTest::ToGeneral(cmd, scene.image);
    scheduler->Finish();
    const TemporalUpscaler::GameImage color{scene.image, scene.view, vk::Format::eR16G16B16A16Sfloat, usage, kW, kH};

    upscaler->OnDispatch(upscaler->upscale_before_cs, color, Depth(kW, kH));
    EXPECT_TRUE(upscaler->scene_done);
    EXPECT_TRUE(upscaler->upscaled_this_frame);
    // A second dispatch of the same shader in the frame does nothing more.
    upscaler->upscaled_this_frame = false;
    upscaler->OnDispatch(upscaler->upscale_before_cs, color, color);
    EXPECT_FALSE(upscaler->upscaled_this_frame);

    cmd = scheduler->CommandBuffer();
    UpscalerTest::ToGeneral(cmd, scene.image);
    cmd.copyImageToBuffer(scene.image, vk::ImageLayout::eGeneral, staging.Handle(), region);
    scheduler->Finish();
    double worst = 0, alpha = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const double px = x + double(jitter[0]), py = y + double(jitter[1]);
            const int bx = int(std::floor(px)), by = int(std::floor(py));
            const double fx = px - bx, fy = py - by;
            for (int c = 0; c < 3; ++c) {
                const double expected =
                    (texel(bx, by, c) * (1 - fx) + texel(bx + 1, by, c) * fx) * (1 - fy) +
                    (texel(bx, by + 1, c) * (1 - fx) + texel(bx + 1, by + 1, c) * fx) * fy;
                const double got = UpscalerTest::FromHalf(halves[4 * (size_t{y} * kW + x) + c]);
                worst = std::max(worst, std::abs(got - expected));
            }
            alpha = std::max(alpha, std::abs(UpscalerTest::FromHalf(halves[4 * (size_t{y} * kW + x) + 3]) - 0.5));
        }
    EXPECT_LT(worst, 3e-3);
    EXPECT_EQ(alpha, 0.0);
}

}  // namespace
