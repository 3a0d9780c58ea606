// The upscaler's frame road replayed in the draw path's hook order on real 1920x1080 game images, with the DLSS
// test plug-in as the back end (it upscales bilinearly), preset 1 and sharpening off: when the scene proxies are
// filled and resolved, the scene passes rendered at the reduced size into the proxies, and what the presenter gets
// at 1920x1080 (the game's own scene colour, upscaled in place) and at 2560x1440 (the display image: the upscaled
// scene under the UI drawn at output size).
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "runtime_fixture.h"
#include "tests/video_core/renderer_vulkan/device/dlss_testing.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_slots.h"
#include "tests/video_core/texture_cache/image_description.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/device/vk_dlss.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_display.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_frame_start.h"

namespace RuntimeTest {
namespace {

using Vulkan::SceneTargets;
using Vulkan::TemporalUpscaler;
using VideoCore::Image;
using VideoCore::MemoryType;
using Aspect = vk::ImageAspectFlagBits;
using Format = vk::Format;
using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

constexpr uint32_t kW = 1920, kH = 1080;
constexpr uint64_t kDisplayAddress = 0x7000000;

VideoCore::ImageInfo Describe(Format format, uint64_t address, uint32_t props = 0) {
    VideoCore::ImageInfo info = TextureCacheTest::Describe(format, kW, kH, 1, 1, address);
    info.bits_per_block = Vulkan::GetFormatBlock(format).bytes * 8;
    info.props = props;
    info.UpdateSize();
    return info;
}

// Four bytes a texel that change from texel to texel in every channel, alpha kept opaque.
std::vector<uint8_t> Pattern(uint32_t seed) {
    std::vector<uint8_t> texels(size_t{kW} * kH * 4);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* t = &texels[(size_t{y} * kW + x) * 4];
            t[0] = uint8_t(x * 3 + seed);
            t[1] = uint8_t(y * 5 + seed);
            t[2] = uint8_t((x + y) * 2);
            t[3] = 255;
        }
    return texels;
}

// Channel c of `texels` (w x h, four channels) resampled bilinearly at output texel (x, y) of ow x oh, texel
// centres aligned and edges clamped.
double Bilinear(const std::vector<double>& texels, uint32_t w, uint32_t h, uint32_t ow, uint32_t oh, uint32_t x,
                uint32_t y, int c) {
    const double u = (x + 0.5) * w / ow - 0.5, v = (y + 0.5) * h / oh - 0.5;
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    const auto at = [&](int tx, int ty) {
        tx = std::clamp(tx, 0, int(w) - 1);
        ty = std::clamp(ty, 0, int(h) - 1);
        return texels[(size_t(ty) * w + tx) * 4 + c];
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

std::vector<double> Unorm(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<double> Halves(const std::vector<uint8_t>& bytes) {
    std::vector<double> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        uint16_t h;
        std::memcpy(&h, &bytes[2 * i], 2);
        out[i] = UpscalerTest::FromHalf(h);
    }
    return out;
}

class HookOrder : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ZeltorSettings::Values& s = ZeltorSettings::Get();
        s.upscaler = 5;
        s.preset = 1;
        s.sharpen = false;
        s.jitter = true;
        // Its own directory per process: ctest runs these tests side by side.
        dir = testing::TempDir() + "hook_order_dlss_" + std::to_string(getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(DLSS_PLUGIN_V2, dir + "/" + Vulkan::Dlss::BridgeName);
        std::ofstream(dir + "/" + Vulkan::Dlss::NgxName) << "stand-in";
        setenv("ZELTOR_GPU_USER_DIR", (dir + "/user").c_str(), 1);
        Common::RereadSwitches();
        dlss = Vulkan::Dlss::Open(dir);
        ASSERT_TRUE(dlss);
        std::vector<const char*> instance_names, device_names;
        dlss->AppendInstanceExtensions(instance_names);
        vk::PhysicalDeviceProperties nvidia = Instance().GetPhysicalDevice().getProperties();
        nvidia.vendorID = 0x10DE;
        Vulkan::DlssTesting::AppendDeviceExtensions(*dlss, Instance().GetInstance(), Instance().GetPhysicalDevice(),
                                                    nvidia, device_names);
        dlss->Initialize(Instance().GetInstance(), Instance().GetPhysicalDevice(), Instance().GetDevice());
        ASSERT_TRUE(dlss->Available());

        targets = std::make_unique<SceneTargets>(Instance(), *scheduler, *runtime, UpscalerTest::SlotLookup(slots));
        camera = std::make_unique<Vulkan::CameraMotion>(Instance());
        for (uint32_t i = 0; i < 5; ++i)
            gbuffer[i] = Place(Describe(Format::eR8G8B8A8Unorm, 0x1000000 * (i + 1)), i);
        depth = Place(Describe(Format::eD32SfloatS8Uint, 0x6000000, VideoCore::Depth | VideoCore::Stencil), 5);
        display = Place(Describe(Format::eR8G8B8A8Unorm, kDisplayAddress), 6);
        for (Vulkan::CameraMotion::Camera* c : {&camera->current, &camera->previous}) {
            c->view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
            c->inverse_view = c->view;
            c->proj = {1.0f, 1.0f, 1.0f, -0.1f};
        }

        Vulkan::DisplayRedirect::Services services;
        services.guest_address = [this](Common::SlotId id) { return ImageOf(id).info.guest_address; };
        services.is_display_buffer = [](uint64_t address) { return address == kDisplayAddress; };
        services.display_bgra = &bgra;
        redirect = std::make_unique<Vulkan::DisplayRedirect>(Instance(), *scheduler, std::move(services),
                                                             Vulkan::DisplayRedirect::Options{});
    }
    void TearDown() override {
        scheduler->Finish();
        redirect.reset();
        upscaler.reset();
        dlss->Shutdown();  // before the device goes
        dlss.reset();
        camera.reset();
        targets.reset();
        native_views.clear();
        std::filesystem::remove_all(dir);
        unsetenv("ZELTOR_GPU_USER_DIR");
        unsetenv("ZELTOR_NATIVE_AA");
        Common::RereadSwitches();
        ZeltorSettings::Get().upscaler = 1;
        ZeltorSettings::Get().preset = 0;
        ZeltorSettings::Get().output_res = 1;
        RuntimeTest::TearDown();
    }

    void Make() {
        TemporalUpscaler::Engines engines;
        engines.dlss = dlss.get();
        testing::internal::CaptureStdout();
        upscaler = std::make_unique<TemporalUpscaler>(Instance(), *scheduler, *camera, std::move(engines));
        testing::internal::GetCapturedStdout();
    }

    Common::SlotId Place(const VideoCore::ImageInfo& info, uint32_t slot) {
        slots[slot] = MakeImage(info);
        EXPECT_TRUE(slots[slot]->HasBacking());
        return Common::SlotId{slot};
    }
    Image& ImageOf(Common::SlotId slot) { return *slots.at(slot.index); }

    void Upload(Common::SlotId slot, const std::vector<uint8_t>& texels) {
        VideoCore::Buffer* buffer = MakeBuffer(texels.size(), MemoryType::HostUncached);
        std::memcpy(buffer->MappedSpan().data(), texels.data(), texels.size());
        buffer->Flush(0, texels.size());
        vk::BufferImageCopy region{};
        region.imageSubresource = {Aspect::eColor, 0, 0, 1};
        region.imageExtent = vk::Extent3D{kW, kH, 1};
        runtime->UploadImage(&ImageOf(slot), buffer, {&region, 1});
    }
    // The native image's picture, through the copy engine (which resolves a proxy that is ahead first).
    std::vector<uint8_t> Download(Common::SlotId slot, uint32_t bytes) {
        VideoCore::Buffer* buffer = MakeBuffer(size_t{kW} * kH * bytes, MemoryType::HostCached);
        vk::BufferImageCopy region{};
        region.imageSubresource = {Aspect::eColor, 0, 0, 1};
        region.imageExtent = vk::Extent3D{kW, kH, 1};
        runtime->DownloadImage(&ImageOf(slot), buffer, {&region, 1});
        return ReadBack(*buffer);
    }
    // An image of the upscaler's own, in GENERAL.
    std::vector<uint8_t> ReadGeneral(vk::Image image, uint32_t w, uint32_t h, uint32_t bytes) {
        VideoCore::Buffer* buffer = MakeBuffer(size_t{w} * h * bytes, MemoryType::HostCached);
        const vk::Buffer target = buffer->Handle();
        scheduler->Record([=](vk::CommandBuffer cmdbuf) {
            UpscalerTest::ToGeneral(cmdbuf, image);
            cmdbuf.copyImageToBuffer(image, Layout::eGeneral, target,
                                     vk::BufferImageCopy{0, 0, 0, {Aspect::eColor, 0, 0, 1}, {}, {w, h, 1}});
        });
        return ReadBack(*buffer);
    }

    // A native target as the draw path hands it to the upscaler: its proxy resolved, in GENERAL for compute
    // shaders and blits.
    TemporalUpscaler::GameImage Game(Common::SlotId slot,
                                     vk::AccessFlags2 access = Access::eShaderRead | Access::eShaderWrite |
                                                               Access::eTransferRead) {
        Image& image = ImageOf(slot);
        const bool is_depth = static_cast<bool>(image.aspect & Aspect::eDepth);
        runtime->Transit(&image, Layout::eGeneral, Stage::eComputeShader | Stage::eTransfer, access);
        runtime->FlushBarriers();
        const vk::ImageViewCreateInfo info{{},
                                           image.backing->image.image,
                                           vk::ImageViewType::e2D,
                                           image.backing->image.image_ci.format,
                                           {},
                                           {is_depth ? Aspect::eDepth : Aspect::eColor, 0, 1, 0, 1}};
        native_views.push_back(Instance().GetDevice().createImageViewUnique(info).value);
        return {image.backing->image.image, *native_views.back(), image.backing->image.image_ci.format,
                image.backing->image.image_ci.usage, kW, kH};
    }

    // A target rendered at the scene size as the draw path hands it to the upscaler: its proxy, in GENERAL for
    // compute shaders and blits, read through a depth-aspect view for the depth.
    TemporalUpscaler::GameImage Proxy(Common::SlotId slot) {
        Image& image = ImageOf(slot);
        VideoCore::ImageViewInfo view;
        view.format = image.info.IsDepth() ? Format::eD32Sfloat : image.info.format;
        const SceneTargets::ProxyBinding proxy =
            targets->Read(slot, view, Stage::eAllCommands, Access::eShaderRead | Access::eTransferRead);
        const Vulkan::SceneResolution::Size size = targets->ProxySize(image, 0);
        return {proxy.image, proxy.view, image.info.format, image.backing->image.image_ci.usage, size.width,
                size.height};
    }

    // Runs `upscale` with the DLSS plug-in's call log on, then checks that its evaluation got colour, depth and
    // motion at the render size and the output at the output size.
    template <typename Upscale>
    void ExpectBackEndExtents(Upscale&& upscale, vk::Extent2D render, vk::Extent2D output) {
        const std::string log = dir + "/evaluate.log";
        std::filesystem::remove(log);
        setenv("DLSS_TEST_LOG", log.c_str(), 1);
        upscale();
        unsetenv("DLSS_TEST_LOG");
        std::ifstream calls(log);
        std::string line, evaluate;
        while (std::getline(calls, line))
            if (line.starts_with("EvaluateFeature "))
                evaluate = line;
        const std::string at_render = fmt::format("/{}x{} ", render.width, render.height);
        const std::string at_output = fmt::format("/{}x{} ", output.width, output.height);
        size_t at = evaluate.find(' ');
        for (const std::string& extent : {at_render, at_render, at_render, at_output}) {
            const size_t next = evaluate.find(' ', at + 1);
            ASSERT_NE(next, std::string::npos) << evaluate;
            const std::string resource = evaluate.substr(at, next - at + 1);
            EXPECT_TRUE(resource.ends_with(extent)) << resource << " in " << evaluate;
            at = next;
        }
    }

    // The frame start at a draw into the display buffer, then what the G-buffer draws report: their depth target
    // and the camera.
    void StartFrame() {
        Vulkan::StartUpscalerFrame(*camera, *upscaler, nullptr, display);
        if (!upscaler->fixed_render_session)
            targets->SetSize({upscaler->scene.width, upscaler->scene.height});
        camera->OnGBufferPass(depth);
        camera->current.valid = camera->previous.valid = true;
        camera->seen_this_frame = true;
        frame.display_armed = upscaler->display_armed;
        frame.ui_active = false;
        frame.sampled_barrier_done = false;
    }

    // A scene pass at the proxies' size: colour targets `colours` and the depth target, with `rect` (in scene
    // pixels) of colour target 0 cleared to `value` and the depth to 0.25.
    void ScenePass(std::initializer_list<Common::SlotId> colours, vk::Rect2D rect, vk::ClearColorValue value) {
        std::vector<vk::RenderingAttachmentInfo> attachments;
        for (const Common::SlotId slot : colours) {
            VideoCore::ImageViewInfo view;
            view.format = ImageOf(slot).info.format;
            const SceneTargets::ProxyBinding proxy = targets->Attachment(slot, view);
            EXPECT_EQ(proxy.layout, Layout::eColorAttachmentOptimal);
            attachments.push_back({proxy.view, proxy.layout, {}, {}, {}, vk::AttachmentLoadOp::eLoad,
                                   vk::AttachmentStoreOp::eStore});
        }
        VideoCore::ImageViewInfo depth_view;
        depth_view.format = Format::eD32SfloatS8Uint;
        const SceneTargets::ProxyBinding proxy = targets->Attachment(depth, depth_view);
        const vk::RenderingAttachmentInfo depth_attachment{
            proxy.view, proxy.layout, {}, {}, {}, vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore};
        const Vulkan::SceneResolution::Size size = targets->SceneSize();
        scheduler->Record([=](vk::CommandBuffer cmdbuf) {
            const vk::RenderingInfo info{{},
                                         vk::Rect2D{{}, {size.width, size.height}},
                                         1,
                                         0,
                                         uint32_t(attachments.size()),
                                         attachments.data(),
                                         &depth_attachment,
                                         &depth_attachment};
            cmdbuf.beginRendering(info);
            const vk::ClearAttachment clears[] = {{Aspect::eColor, 0, value},
                                                  {Aspect::eDepth, 0, vk::ClearDepthStencilValue{0.25f, 0}}};
            cmdbuf.clearAttachments(clears, vk::ClearRect{rect, 0, 1});
            cmdbuf.endRendering();
        });
    }

    // Copies the upscaler's UI state into the redirection's view of the frame.
    void ShareUiState() {
        frame.ui_active = upscaler->ui_active;
        frame.ui_color_target = upscaler->ui_active ? gbuffer[0] : Common::SlotId{};
        frame.ui_depth_target = upscaler->ui_active ? depth : Common::SlotId{};
        frame.ui_image = upscaler->ui_image.image;
        frame.mirror_views = &upscaler->mirror_views;
        frame.ui_depth_view = upscaler->ui_depth_view;
        frame.ui_width = upscaler->ui_width;
        frame.ui_height = upscaler->ui_height;
    }

    // A pass into a redirected colour target, clearing `rect` of it to `value`.
    void RedirectedPass(const Vulkan::DisplayRedirect::Target& target, vk::Rect2D rect, vk::ClearColorValue value) {
        scheduler->Record([=](vk::CommandBuffer cmdbuf) {
            const vk::RenderingAttachmentInfo colour{target.view,       target.layout, {}, {}, {},
                                                     vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore};
            cmdbuf.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{}, target.extent}, 1, 0, 1, &colour});
            cmdbuf.clearAttachments(vk::ClearAttachment{Aspect::eColor, 0, value}, vk::ClearRect{rect, 0, 1});
            cmdbuf.endRendering();
        });
    }

    void ScaledRoad(int output_res, uint32_t ow, uint32_t oh, Vulkan::SceneResolution::Size scene);

    std::string dir;
    std::unique_ptr<Vulkan::Dlss> dlss;
    std::map<uint32_t, Image*> slots;
    std::unique_ptr<SceneTargets> targets;
    std::unique_ptr<Vulkan::CameraMotion> camera;
    std::unique_ptr<TemporalUpscaler> upscaler;
    std::unique_ptr<Vulkan::DisplayRedirect> redirect;
    Vulkan::DisplayRedirect::FrameState frame;
    std::atomic<bool> bgra{false};
    std::vector<vk::UniqueImageView> native_views;
    std::array<Common::SlotId, 5> gbuffer;
    Common::SlotId depth, display;
};

// Which copies each access makes, one target at a time: a proxy is filled before its first use and after the
// native image was written, resolved before anyone else touches the native image and before the scene size
// changes, and a resolve (whose own transition of the native image writes it) leaves the proxy current.
TEST_F(HookOrder, FillsAndResolvesFollowTheAccesses) {
    enum class Op { Attach, Read, Write, Get, Sample, Resize, SameSize };
    struct Step {
        Op op;
        const char* lines;  // F a fill, R a resolve, in order
        bool current, dirty;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"render, read, render, write, render",
         {{Op::Attach, "F", true, true},
          {Op::Read, "R", true, false},
          {Op::Read, "", true, false},
          {Op::Attach, "", true, true},
          {Op::Write, "R", false, false},
          {Op::Sample, "", false, false},
          {Op::Attach, "F", true, true},
          {Op::Resize, "R", false, false}}},
        {"a clean proxy is never resolved",
         {{Op::Get, "F", true, false},
          {Op::Read, "", true, false},
          {Op::Sample, "", true, false},
          {Op::Write, "", false, false},
          {Op::Get, "F", true, false},
          {Op::Resize, "", false, false}}},
        {"the same size keeps a proxy that is ahead",
         {{Op::Attach, "F", true, true}, {Op::SameSize, "", true, true}, {Op::Resize, "R", false, false}}},
    };
    const std::vector<uint8_t> picture = Pattern(7);
    Upload(gbuffer[0], picture);
    testing::internal::CaptureStdout();
    targets->SetSize({1280, 720});
    testing::internal::GetCapturedStdout();
    const std::string fill = "Scene fill: R8G8B8A8Unorm 1920x1080 level 0\n";
    const std::string resolve = "Scene resolve: R8G8B8A8Unorm 1920x1080 level 0\n";
    Image& image = ImageOf(gbuffer[0]);
    VideoCore::ImageViewInfo view;
    bool big = false;
    for (const Case& c : cases) {
        for (const Step& step : c.steps) {
            targets->debug_log = true;
            testing::internal::CaptureStdout();
            switch (step.op) {
            case Op::Attach:
                targets->Attachment(gbuffer[0], view);
                break;
            case Op::Read:
                runtime->Transit(&image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                                 Access::eShaderSampledRead);
                runtime->FlushBarriers();
                break;
            case Op::Write:
                Upload(gbuffer[0], picture);
                break;
            case Op::Get:
                targets->Get(gbuffer[0], 0);
                break;
            case Op::Sample:
                EXPECT_EQ(targets->SampleProxy(image, view).has_value(), step.current) << c.name;
                break;
            case Op::Resize:
                big = !big;
                targets->SetSize(big ? Vulkan::SceneResolution::Size{1706, 960}
                                     : Vulkan::SceneResolution::Size{1280, 720});
                break;
            case Op::SameSize:
                EXPECT_FALSE(targets->SetSize(targets->SceneSize())) << c.name;
                break;
            }
            std::string out = testing::internal::GetCapturedStdout();
            if (step.op == Op::Resize) {
                const size_t line = out.find("Scene resolution:");
                ASSERT_NE(line, std::string::npos) << c.name;
                out.erase(line);
            }
            std::string expected;
            for (const char* l = step.lines; *l; ++l)
                expected += *l == 'F' ? fill : resolve;
            EXPECT_EQ(out, expected) << c.name << ", step " << int(step.op);
            EXPECT_FALSE(targets->Copying());
            EXPECT_EQ(targets->ProxyCurrent(image, 0, 1), step.current) << c.name << ", step " << int(step.op);
            if (step.current) {  // a current entry is looked up without a fill
                EXPECT_EQ(targets->Get(gbuffer[0], 0).dirty, step.dirty) << c.name << ", step " << int(step.op);
            }
        }
    }
    targets->debug_log = false;
}

// The scaled-output style at output `ow` x `oh` (the settings' row `output_res`) over a `scene` of the preset's
// size: the G-buffer pass renders into the scene-size proxies; the first UI draw upscales them (every input of the
// back end at the render size) into the UI image; the UI is drawn at output size; the next frame's display pass
// puts the UI image into the display image that the presenter shows.
void HookOrder::ScaledRoad(int output_res, uint32_t ow, uint32_t oh, Vulkan::SceneResolution::Size scene) {
    ZeltorSettings::Get().output_res = output_res;
    Make();
    for (uint32_t i = 0; i < 5; ++i)
        Upload(gbuffer[i], Pattern(i * 40));

    testing::internal::CaptureStdout();
    StartFrame();
    const std::string start = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(upscaler->Scaled());
    EXPECT_EQ(targets->SceneSize(), scene) << start;
    EXPECT_NE(start.find(fmt::format("Scene resolution: raster {}x{}", scene.width, scene.height)),
              std::string::npos)
        << start;

    targets->debug_log = true;
    testing::internal::CaptureStdout();
    ScenePass({gbuffer[0], gbuffer[1], gbuffer[2], gbuffer[3], gbuffer[4]}, {{100, 60}, {300, 200}},
              vk::ClearColorValue{std::array<float, 4>{1.0f, 0.0f, 0.5f, 1.0f}});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Scene fill: R8G8B8A8Unorm 1920x1080 level 0\nScene fill: R8G8B8A8Unorm 1920x1080 level 0\n"
              "Scene fill: R8G8B8A8Unorm 1920x1080 level 0\nScene fill: R8G8B8A8Unorm 1920x1080 level 0\n"
              "Scene fill: R8G8B8A8Unorm 1920x1080 level 0\nScene fill: D32SfloatS8Uint 1920x1080 level 0\n");

    // The pass rendered at scene size reaches the game's target when someone else reads it.
    testing::internal::CaptureStdout();
    const std::vector<uint8_t> native = Download(gbuffer[0], 4);
    // The upscale reads the proxies at the scene size, as the draw path hands them over: nothing is copied.
    const TemporalUpscaler::GameImage colour = Proxy(gbuffer[0]);
    const TemporalUpscaler::GameImage depth_image = Proxy(depth);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Scene resolve: R8G8B8A8Unorm 1920x1080 level 0\n");
    targets->debug_log = false;
    // The scene pass covered 300x200 scene pixels at (100, 60): native (200, 100) lies inside, (600, 400) outside.
    EXPECT_EQ(native[(size_t{100} * kW + 200) * 4 + 0], 255);
    EXPECT_EQ(native[(size_t{100} * kW + 200) * 4 + 1], 0);
    EXPECT_NE(native[(size_t{400} * kW + 600) * 4 + 1], 0);
    const std::vector<uint8_t> input = ReadGeneral(colour.image, scene.width, scene.height, 4);

    // The back end's colour, depth and motion inputs all have the render size its description names.
    testing::internal::CaptureStdout();
    ExpectBackEndExtents(
        [&] {
            upscaler->OnDraw(
                {upscaler->ui_trigger_vs, colour, depth_image, false, false, true, {}, depth_image, kW, kH});
        },
        {scene.width, scene.height}, {ow, oh});
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(upscaler->upscaled_this_frame) << out;
    EXPECT_EQ(upscaler->render, (Vulkan::Upscaling::Size{scene.width, scene.height}));
    EXPECT_TRUE(upscaler->ui_active);
    EXPECT_EQ(upscaler->ui_color_target, colour.image);
    EXPECT_NE(out.find(fmt::format("UI: native composition {}x{} (scene {}x{})", ow, oh, scene.width, scene.height)),
              std::string::npos)
        << out;

    // The UI pass onto the scene colour target goes to the UI image at output size.
    ShareUiState();
    Vulkan::DisplayRedirect::Target target;
    VideoCore::ImageViewInfo view;
    ASSERT_TRUE(redirect->RedirectColor(frame, gbuffer[0], view, target));
    EXPECT_TRUE(target.native_ui);
    EXPECT_EQ(target.extent, (vk::Extent2D{ow, oh}));
    Vulkan::DisplayRedirect::Target depth_target;
    ASSERT_TRUE(redirect->RedirectDepth(frame, depth, depth_target));
    EXPECT_EQ(depth_target.view, upscaler->ui_depth_view);
    const vk::Rect2D ui_rect{{200, 100}, {640, 360}};
    RedirectedPass(target, ui_rect, vk::ClearColorValue{std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}});

    // The next frame starts at the display pass: it is redirected, samples the UI image, and is presented.
    testing::internal::CaptureStdout();
    StartFrame();
    testing::internal::GetCapturedStdout();
    ShareUiState();
    ASSERT_TRUE(frame.display_armed);
    frame.ui_color_target = gbuffer[0];  // last frame's targets, as the redirection keeps them
    testing::internal::CaptureStdout();
    ASSERT_TRUE(redirect->RedirectColor(frame, display, view, target));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              fmt::format("Display: host buffer {}x{} R8G8B8A8Unorm (live)\n", ow, oh));
    EXPECT_FALSE(target.native_ui);
    vk::ImageView sampled{};
    vk::ImageLayout sampled_layout = Layout::eShaderReadOnlyOptimal;
    EXPECT_TRUE(redirect->RedirectSampled(frame, gbuffer[0], view, sampled, sampled_layout));
    EXPECT_EQ(sampled_layout, Layout::eGeneral);
    RedirectedPass(target, {{0, 0}, {ow, oh}}, vk::ClearColorValue{});  // the game's own pass, into the sink

    Vulkan::DisplayRedirect::Display shown;
    ASSERT_TRUE(redirect->DisplayOverride(kDisplayAddress, shown));
    ASSERT_EQ(shown.width, ow);
    ASSERT_EQ(shown.height, oh);
    const std::vector<uint8_t> presented = ReadGeneral(shown.image, ow, oh, 4);
    const std::vector<double> picture = Unorm(input);
    double worst = 0;
    uint32_t ui_wrong = 0;
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
            const uint8_t* p = &presented[(size_t{y} * ow + x) * 4];
            const bool in_ui = x >= 200 && x < 840 && y >= 100 && y < 460;
            for (int c = 0; c < 4; ++c) {
                if (in_ui) {
                    ui_wrong += p[c] != (c == 1 || c == 3 ? 255 : 0);
                    continue;
                }
                worst = std::max(worst,
                                 std::abs(p[c] - Bilinear(picture, scene.width, scene.height, ow, oh, x, y, c)));
            }
        }
    EXPECT_EQ(ui_wrong, 0u);
    EXPECT_LE(worst, 1.0);
}

TEST_F(HookOrder, ScaledOutputPresentsTheUpscaledSceneUnderTheUi) {
    ScaledRoad(2, 2560, 1440, {1706, 960});
}

// Native anti-aliasing keeps the scaled-output style at 1920x1080.
TEST_F(HookOrder, NativeAntiAliasingComposesTheUiAtFullSize) {
    setenv("ZELTOR_NATIVE_AA", "1", 1);
    Common::RereadSwitches();
    ScaledRoad(1, 1920, 1080, {1280, 720});
}

// Output 1920x1080 (the native-output style, scene 1280x720): the scene passes render into the proxies, the
// upscale point's dispatch upscales the scene colour's proxy onto the game's HDR scene colour (the plug-in's
// bilinear), and nothing of the display pass is redirected.
TEST_F(HookOrder, NativeOutputUpscalesTheSceneColourInPlace) {
    ZeltorSettings::Get().output_res = 1;
    Make();
    const Common::SlotId hdr = Place(Describe(Format::eR16G16B16A16Sfloat, 0x8000000), 7);
    std::vector<uint8_t> halves(size_t{kW} * kH * 8);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                const double v = c == 3 ? 0.5 : ((x * (c + 1) + y * 3) % 64) / 64.0;
                const uint16_t h = UpscalerTest::ToHalf(v);
                std::memcpy(&halves[(size_t{y} * kW + x) * 8 + 2 * c], &h, 2);
            }
    VideoCore::Buffer* buffer = MakeBuffer(halves.size(), MemoryType::HostUncached);
    std::memcpy(buffer->MappedSpan().data(), halves.data(), halves.size());
    buffer->Flush(0, halves.size());
    vk::BufferImageCopy region{};
    region.imageSubresource = {Aspect::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{kW, kH, 1};
    runtime->UploadImage(&ImageOf(hdr), buffer, {&region, 1});

    testing::internal::CaptureStdout();
    StartFrame();
    const std::string start = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(upscaler->Scaled());
    EXPECT_EQ(targets->SceneSize(), (Vulkan::SceneResolution::Size{1280, 720})) << start;

    ScenePass({gbuffer[0], gbuffer[1], gbuffer[2], gbuffer[3], gbuffer[4]}, {{0, 0}, {64, 64}},
              vk::ClearColorValue{});
    // The composite onto the HDR scene colour, also at scene size.
    ScenePass({hdr}, {{640, 360}, {200, 100}}, vk::ClearColorValue{std::array<float, 4>{2.0f, 0.25f, 0.0f, 0.5f}});

    targets->debug_log = true;
    testing::internal::CaptureStdout();
    const std::vector<double> input = Halves(Download(hdr, 8));
    // As the draw path hands them over: the game's images read (which resolves the proxies and keeps them
    // current), then the proxies the back end reads at the scene size.
    const TemporalUpscaler::GameImage colour = Game(hdr, Access::eShaderRead | Access::eTransferRead);
    const TemporalUpscaler::GameImage depth_image = Game(depth, Access::eShaderRead | Access::eTransferRead);
    const TemporalUpscaler::GameImage colour_input = Proxy(hdr);
    const TemporalUpscaler::GameImage depth_input = Proxy(depth);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Scene resolve: R16G16B16A16Sfloat 1920x1080 level 0\n"
              "Scene resolve: D32SfloatS8Uint 1920x1080 level 0\n");
    targets->debug_log = false;
    // 200x100 scene pixels at (640, 360) are 300x150 native pixels at (960, 540).
    EXPECT_EQ(input[(size_t{600} * kW + 1000) * 4], 2.0);
    const std::vector<double> scene = Halves(ReadGeneral(colour_input.image, 1280, 720, 8));

    ExpectBackEndExtents(
        [&] { upscaler->OnDispatch(upscaler->upscale_before_cs, colour, depth_image, colour_input, depth_input); },
        {1280, 720}, {kW, kH});
    EXPECT_TRUE(upscaler->upscaled_this_frame);
    EXPECT_TRUE(upscaler->scene_done);
    runtime->Transit(&ImageOf(hdr), Layout::eGeneral, Stage::eTransfer, Access::eTransferRead);
    runtime->FlushBarriers();
    const std::vector<double> result = Halves(ReadGeneral(colour.image, kW, kH, 8));
    double worst = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                const double expected = c == 3 ? input[(size_t{y} * kW + x) * 4 + 3]  // the scene's alpha stays
                                               : Bilinear(scene, 1280, 720, kW, kH, x, y, c);
                worst = std::max(worst, std::abs(result[(size_t{y} * kW + x) * 4 + c] - expected));
            }
    EXPECT_LE(worst, 2e-3);

    // The UI trigger only marks the scene done; the display pass of the next frame is the game's own.
    upscaler->OnDraw({upscaler->ui_trigger_vs, {}, {}, false, false, false});
    EXPECT_FALSE(upscaler->ui_active);
    testing::internal::CaptureStdout();
    StartFrame();
    testing::internal::GetCapturedStdout();
    ShareUiState();
    Vulkan::DisplayRedirect::Target target;
    EXPECT_FALSE(redirect->RedirectColor(frame, display, VideoCore::ImageViewInfo{}, target));
    Vulkan::DisplayRedirect::Display shown;
    EXPECT_FALSE(redirect->DisplayOverride(kDisplayAddress, shown));
}

}  // namespace
}  // namespace RuntimeTest
