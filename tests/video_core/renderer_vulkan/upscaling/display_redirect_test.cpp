// The redirection of the passes after the upscale, on lavapipe with the validation layer: UI targets go to the UI
// images, display passes go to per-buffer display images only while armed, the UI picture reaches the display
// image in the flipped buffer's byte order, and a present-dump trigger dumps a burst of presented display images.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/switches.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/video_core/texture_cache/storage_buffer.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_dump.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_display.h"

namespace {

using Vulkan::DisplayRedirect;
using Format = vk::Format;
using Usage = vk::ImageUsageFlagBits;

constexpr Common::SlotId kScene{5};
constexpr Common::SlotId kSceneDepth{6};
constexpr Common::SlotId kOther{1};
constexpr Common::SlotId kDisplay{2};
constexpr uint64_t kDisplayAddress = 0x2000;
constexpr std::array<uint8_t, 4> kUiColour{10, 20, 200, 255};  // RGBA

class DisplayRedirectTest : public VkTest::DeviceTest {
protected:
    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
        ui = UpscalerTest::MakeImage(*instance, Format::eR8G8B8A8Unorm, 64, 36,
                                     Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                                         Usage::eColorAttachment);
        ui_depth = UpscalerTest::MakeImage(*instance, Format::eD32Sfloat, 64, 36, Usage::eDepthStencilAttachment,
                                           vk::ImageAspectFlagBits::eDepth);
        // The UI picture: one colour, in GENERAL as the upscale leaves it.
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, ui.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
        vk::ClearColorValue colour;
        for (int c = 0; c < 4; ++c)
            colour.float32[c] = kUiColour[c] / 255.0f;
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        cmd.clearColorImage(ui.image, vk::ImageLayout::eGeneral, colour, range);
        UpscalerTest::ToGeneral(cmd, ui.image);
        frame.ui_color_target = kScene;
        frame.ui_depth_target = kSceneDepth;
        frame.ui_image = ui.image;
        frame.mirror_views = &mirror_views;
        frame.ui_depth_view = ui_depth.view;
        frame.ui_width = 64;
        frame.ui_height = 36;
    }
    void TearDown() override {
        redirect.reset();
        scheduler->Finish();
        mirror_views.clear();
        UpscalerTest::DestroyImage(*instance, ui);
        UpscalerTest::DestroyImage(*instance, ui_depth);
        scheduler.reset();
        VkTest::DeviceTest::TearDown();
    }
    void Make(DisplayRedirect::Options options) {
        DisplayRedirect::Services services;
        services.guest_address = [](Common::SlotId id) { return uint64_t{id.index} * 0x1000; };
        services.is_display_buffer = [](uint64_t address) { return address == kDisplayAddress; };
        services.tag_display = [this](uint64_t address) { tagged.push_back(address); };
        services.display_bgra = &bgra;
        redirect = std::make_unique<DisplayRedirect>(*instance, *scheduler, std::move(services), std::move(options));
    }
    // `presents` display overrides of a redirected display, after the dump trigger (bursts of 3) was made: what
    // they printed once the GPU finished.
    std::string PresentsWithDumpTrigger(const std::filesystem::path& trigger, int presents) {
        std::ofstream{trigger} << "";
        DisplayRedirect::Options options;
        options.dump_trigger = trigger;
        options.dump_count = 3;
        Make(options);
        frame.display_armed = true;
        DisplayRedirect::Target target;
        EXPECT_TRUE(Colour(kDisplay, Format::eR8G8B8A8Unorm, target).first);
        DisplayRedirect::Display display;
        testing::internal::CaptureStdout();
        for (int i = 0; i < presents; ++i)
            EXPECT_TRUE(redirect->DisplayOverride(kDisplayAddress, display));
        scheduler->Finish();
        return testing::internal::GetCapturedStdout();
    }
    // RedirectColor with its standard output.
    std::pair<bool, std::string> Colour(Common::SlotId id, Format format, DisplayRedirect::Target& target) {
        VideoCore::ImageViewInfo info;
        info.format = format;
        testing::internal::CaptureStdout();
        const bool redirected = redirect->RedirectColor(frame, id, info, target);
        return {redirected, testing::internal::GetCapturedStdout()};
    }
    // The texels of a 4-byte image in GENERAL.
    std::vector<uint8_t> ReadBack(vk::Image image, uint32_t width, uint32_t height) {
        std::vector<uint8_t> out(size_t{width} * height * 4);
        const VkTest::StorageBuffer buffer{instance->GetAllocator(), out.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT};
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, image);
        cmd.copyImageToBuffer(image, vk::ImageLayout::eGeneral, buffer.buffer,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {width, height, 1}});
        scheduler->Finish();
        buffer.ReadBack(out.data(), out.size());
        return out;
    }
    static std::vector<uint8_t> Filled(uint32_t texels, std::array<uint8_t, 4> texel) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < texels; ++i)
            out.insert(out.end(), texel.begin(), texel.end());
        return out;
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    UpscalerTest::Image ui, ui_depth;
    std::vector<Vulkan::MirrorView> mirror_views;
    DisplayRedirect::FrameState frame;
    std::atomic<bool> bgra{true};
    std::vector<uint64_t> tagged;
    std::unique_ptr<DisplayRedirect> redirect;
};

TEST_F(DisplayRedirectTest, PassesFollowTheFrame) {
    Make({});
    DisplayRedirect::Target target;
    DisplayRedirect::Display display;

    // Before the upscale ran in the frame before, display passes keep the guest buffer.
    EXPECT_EQ(Colour(kDisplay, Format::eR8G8B8A8Srgb, target), std::make_pair(false, std::string()));
    EXPECT_FALSE(redirect->DisplayOverride(kDisplayAddress, display));
    EXPECT_FALSE(redirect->DisplayOverride(0x9000, display));

    // After the upscale: the UI targets go to the UI images, whatever the guest image's size.
    frame.ui_active = true;
    ASSERT_TRUE(Colour(kScene, Format::eR8G8B8A8Unorm, target).first);
    EXPECT_TRUE(target.native_ui);
    EXPECT_EQ(target.extent, vk::Extent2D(64, 36));
    const vk::ImageView ui_view = target.view;
    ASSERT_TRUE(Colour(kScene, Format::eR8G8B8A8Unorm, target).first);
    EXPECT_EQ(target.view, ui_view);
    EXPECT_EQ(mirror_views.size(), 1u);
    ASSERT_TRUE(redirect->RedirectDepth(frame, kSceneDepth, target));
    EXPECT_EQ(target.view, ui_depth.view);
    EXPECT_TRUE(target.native_ui);
    EXPECT_FALSE(redirect->RedirectDepth(frame, kOther, target));

    // The next frame's display pass: an output-size display image in the flipped buffer's byte order.
    frame.ui_active = false;
    frame.display_armed = true;
    EXPECT_EQ(Colour(kDisplay, Format::eR8G8B8A8Srgb, target),
              std::make_pair(true, std::string("Display: host buffer 64x36 B8G8R8A8Srgb (live)\n")));
    EXPECT_FALSE(target.native_ui);
    EXPECT_EQ(target.extent, vk::Extent2D(64, 36));
    EXPECT_EQ(tagged, std::vector<uint64_t>{kDisplayAddress});
    ASSERT_TRUE(redirect->DisplayOverride(kDisplayAddress, display));
    EXPECT_EQ(display.format, Format::eB8G8R8A8Srgb);
    EXPECT_EQ(display.width, 64u);
    // The scene colour sampled by the composition is the UI image; its barrier once per frame.
    vk::ImageView view;
    vk::ImageLayout layout{};
    VideoCore::ImageViewInfo sampled;
    ASSERT_TRUE(redirect->RedirectSampled(frame, kScene, sampled, view, layout));
    EXPECT_TRUE(frame.sampled_barrier_done);
    EXPECT_EQ(layout, vk::ImageLayout::eGeneral);
    EXPECT_EQ(view, ui_view);
    EXPECT_FALSE(redirect->RedirectSampled(frame, kOther, sampled, view, layout));

    // Same size and format: nothing is re-made; a new output size is.
    EXPECT_EQ(Colour(kDisplay, Format::eR8G8B8A8Srgb, target), std::make_pair(true, std::string()));
    // (Without a UI image of that size the pass composes into the display image itself.)
    frame.ui_image = vk::Image{};
    frame.ui_width = 80;
    frame.ui_height = 40;
    EXPECT_EQ(Colour(kDisplay, Format::eR8G8B8A8Srgb, target),
              std::make_pair(true, std::string("Display: host buffer 80x40 B8G8R8A8Srgb (live)\n")));
    ASSERT_TRUE(redirect->DisplayOverride(kDisplayAddress, display));
    EXPECT_EQ(display.width, 80u);

    // A pass onto any other target disarms: the buffer's next pass is the game's own, and the presenter falls back.
    EXPECT_EQ(Colour(kOther, Format::eR8G8B8A8Srgb, target), std::make_pair(false, std::string()));
    EXPECT_FALSE(frame.display_armed);
    frame.ui_image = ui.image;
    EXPECT_FALSE(redirect->RedirectSampled(frame, kScene, sampled, view, layout));
    EXPECT_EQ(Colour(kDisplay, Format::eR8G8B8A8Srgb, target), std::make_pair(false, std::string()));
    EXPECT_FALSE(redirect->DisplayOverride(kDisplayAddress, display));
}

TEST_F(DisplayRedirectTest, TheUiPictureReachesTheDisplayImage) {
    struct Case {
        bool blit;
        Format expected;
        std::array<uint8_t, 4> texel;
    };
    const Case cases[] = {
        // Blitted: the format converts to the flipped buffer's BGRA order.
        {true, Format::eB8G8R8A8Unorm, {kUiColour[2], kUiColour[1], kUiColour[0], kUiColour[3]}},
        // Not blitted: the pass composes straight into the display image, which starts discarded.
        {false, Format::eR8G8B8A8Unorm, {}},
    };
    for (const Case& c : cases) {
        DisplayRedirect::Options options;
        options.display_blit = c.blit;
        Make(options);
        frame.display_armed = true;
        DisplayRedirect::Target target;
        ASSERT_TRUE(Colour(kDisplay, Format::eR8G8B8A8Unorm, target).first) << c.blit;
        DisplayRedirect::Display display;
        ASSERT_TRUE(redirect->DisplayOverride(kDisplayAddress, display));
        EXPECT_EQ(display.format, c.expected) << c.blit;
        if (c.blit) {
            EXPECT_EQ(ReadBack(display.image, 64, 36), Filled(64 * 36, c.texel));
        }
        redirect.reset();
    }
}

TEST_F(DisplayRedirectTest, ATriggerDumpsABurstOfPresents) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zeltor_present_dumps";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setenv("ZELTOR_DUMP_DIR", dir.c_str(), 1);
    Common::RereadSwitches();
    const std::filesystem::path trigger = dir / "trigger";
    const std::string out = PresentsWithDumpTrigger(trigger, 4);
    EXPECT_FALSE(std::filesystem::exists(trigger));
    EXPECT_EQ(out, "Dump: frame 0 -> " + dir.string() + "\nDump: frame 1 -> " + dir.string() + "\nDump: frame 2 -> " +
                       dir.string() + "\n");
    const std::vector<uint8_t> expected =
        Filled(64 * 36, {kUiColour[2], kUiColour[1], kUiColour[0], kUiColour[3]});
    for (const char* name : {"f000_present_64x36_bgra.raw", "f001_present_64x36_bgra.raw",
                             "f002_present_64x36_bgra.raw"}) {
        const std::filesystem::path file = dir / name;
        // The files are written on the scheduler's priority thread once the GPU is done.
        std::error_code error;
        for (int wait = 0; wait < 200 && std::filesystem::file_size(file, error) != expected.size(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in{file, std::ios::binary};
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, expected) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "f003_present_64x36_bgra.raw"));
    std::filesystem::remove_all(dir);
}

// Without the dump directory a trigger is taken and said, and no present is dumped or numbered.
TEST_F(DisplayRedirectTest, ATriggerWithoutTheDumpDirectoryDumpsNothing) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zeltor_present_dumps_missing";
    std::filesystem::remove_all(dir);
    setenv("ZELTOR_DUMP_DIR", dir.c_str(), 1);
    Common::RereadSwitches();
    const std::string used = Vulkan::UpscalerDumpDirectory();  // fixed at its first use in this process
    std::filesystem::remove_all(used);
    const std::filesystem::path trigger = std::filesystem::temp_directory_path() / "zeltor_present_dump_trigger";
    EXPECT_EQ(PresentsWithDumpTrigger(trigger, 2),
              "Dump: present not dumped: the dump directory " + used + " does not exist\n");
    EXPECT_FALSE(std::filesystem::exists(trigger));
    EXPECT_FALSE(std::filesystem::exists(used));
}

}  // namespace
