// The presenter (its frame pool is the flip throttle) and frame capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "common/switches.h"
#include "core/libraries/videoout/video_out_port.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "gpu/shim/capture_hooks.h"
#include "gpu/shim/zeltor_settings.h"
#include "overlay/overlay_state.h"
#include "overlay/zeltor_perf_stats.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "tests/video_core/renderer_vulkan/presentation/test_image.h"
#include "tests/video_core/texture_cache/tiling_reference.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/renderer_vulkan/presentation/vk_fg_timer.h"
#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/presentation/vk_presenter.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/presentation/vk_swapchain.h"
#include "tests/core/libraries/videoout/videoout_fixture.h"

namespace {

using Vulkan::Presenter;

// A 1280x720 display buffer's group.
Libraries::VideoOut::BufferAttributeGroup SmallGroup() {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.attrib.width = 1280;
    group.attrib.height = 720;
    return group;
}

// Every pool frame, prepared from buffers at 0x1000, 0x2000, ...: the pool is then empty.
std::vector<Vulkan::Frame*> TakeEveryFrame(Presenter& presenter,
                                           const Libraries::VideoOut::BufferAttributeGroup& group) {
    std::vector<Vulkan::Frame*> frames;
    for (std::size_t i = 0; i < presenter.FramePoolSize(); ++i)
        frames.push_back(presenter.PrepareFrame(group, 0x1000 * (i + 1)));
    return frames;
}

TEST(Presenter, PoolBlocksPreparationUntilAFrameIsPresented) {
    Presenter presenter(vo_test::Window(), nullptr);
    // Far above any delay of a loaded machine: the preparation waits for the present, not for the limit.
    presenter.SetStallLimit(std::chrono::minutes(1));
    const Libraries::VideoOut::BufferAttributeGroup group = SmallGroup();
    const std::vector<Vulkan::Frame*> frames = TakeEveryFrame(presenter, group);
    EXPECT_EQ(presenter.FreeFrames(), 0u);
    EXPECT_EQ(frames[0]->id, 0u);
    EXPECT_EQ(frames[1]->address, 0x2000u);

    std::atomic<Vulkan::Frame*> blocked{nullptr};
    std::thread preparer([&] { blocked = presenter.PrepareBlankFrame(false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(blocked.load(), nullptr);

    EXPECT_EQ(presenter.PrepareLastFrame(), nullptr);
    presenter.Present(frames[1], false, true);
    preparer.join();
    ASSERT_EQ(blocked.load(), frames[1]);
    EXPECT_TRUE(blocked.load()->is_blank);
    EXPECT_EQ(presenter.PrepareLastFrame(), frames[1]);

    // A reuse presents the last frame again without handing it back a second time.
    presenter.Present(blocked.load(), false, false);
    const std::size_t free_frames = presenter.FreeFrames();
    presenter.Present(presenter.PrepareLastFrame(), true, false);
    EXPECT_EQ(presenter.FreeFrames(), free_frames);
    EXPECT_EQ(presenter.PresentedFrames(), 3u);
}

// With the pool empty and nothing presented, a preparation gives up after the stall limit and the next ones do not
// wait at all; a frame presented afterwards is taken again. A null frame presents nothing.
TEST(Presenter, PreparationGivesUpWhilePresentingHoldsEveryFrame) {
    Presenter presenter(vo_test::Window(), nullptr);
    const Libraries::VideoOut::BufferAttributeGroup group = SmallGroup();
    const std::vector<Vulkan::Frame*> frames = TakeEveryFrame(presenter, group);
    ASSERT_EQ(std::count(frames.begin(), frames.end(), nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(presenter.PrepareFrame(group, 0x9000), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, Presenter::kStallLimit);
    EXPECT_EQ(presenter.PrepareBlankFrame(false), nullptr);
    EXPECT_EQ(presenter.PrepareBlankFrame(true), nullptr);
    presenter.Present(nullptr, false, true);
    EXPECT_EQ(presenter.PresentedFrames(), 0u);

    presenter.SetStallLimit(std::chrono::minutes(1));
    presenter.Present(frames[2], false, true);
    EXPECT_EQ(presenter.PrepareBlankFrame(false), frames[2]);
    // Handed back unshown: in the pool again, and nothing presented.
    presenter.ReturnUnpresented(frames[2]);
    EXPECT_EQ(presenter.FreeFrames(), 1u);
    EXPECT_EQ(presenter.PresentedFrames(), 1u);
    for (Vulkan::Frame* frame : frames) {
        if (frame != frames[2])
            presenter.Present(frame, false, false);
    }
}

// A frame presented after a stall ends it: once the pool is empty again, a preparation waits for the next present
// rather than giving up at once, so that one hitch does not drop frames for the rest of the run.
TEST(Presenter, APresentAfterAStallEndsIt) {
    Presenter presenter(vo_test::Window(), nullptr);
    const Libraries::VideoOut::BufferAttributeGroup group = SmallGroup();
    const std::vector<Vulkan::Frame*> frames = TakeEveryFrame(presenter, group);
    ASSERT_EQ(std::count(frames.begin(), frames.end(), nullptr), 0);
    presenter.SetStallLimit(std::chrono::milliseconds{1});
    ASSERT_EQ(presenter.PrepareFrame(group, 0x9000), nullptr);
    presenter.SetStallLimit(std::chrono::minutes(1));
    presenter.Present(frames[0], false, true);
    ASSERT_EQ(presenter.PrepareFrame(group, 0x1000), frames[0]);

    std::mutex mutex;
    std::condition_variable waiting_cv;
    bool waiting = false;
    presenter.SetPresentHook([&](Presenter::PresentStage stage) {
        if (stage != Presenter::PresentStage::PoolEmpty)
            return;
        std::lock_guard lock{mutex};
        waiting = true;
        waiting_cv.notify_one();
    });
    auto preparation = std::async(std::launch::async, [&] { return presenter.PrepareFrame(group, 0xA000); });
    {
        std::unique_lock lock{mutex};
        waiting_cv.wait(lock, [&] { return waiting; });
    }
    // A preparation that gives up does so at once: let it, before a frame comes back.
    preparation.wait_for(std::chrono::milliseconds{20});
    presenter.Present(frames[1], false, true);
    Vulkan::Frame* const prepared = preparation.get();
    EXPECT_EQ(prepared, frames[1]);
    presenter.SetPresentHook({});
    for (Vulkan::Frame* frame : frames)
        if (frame != frames[1])
            presenter.Present(frame, false, false);
    presenter.Present(prepared, false, false);
}

// With a limit on the wait for the GPU, a preparation that would wait longer for the frame before it (held on the
// GPU by an event that only the test sets) is not made; one that the GPU lets through within its limit is, and so is
// one without a limit once the frame before is done.
TEST(Presenter, PreparationWithAWaitLimitSkipsWhileTheGpuIsBehind) {
    // Holds the first frame it is asked for until the event is set.
    struct Holder final : Vulkan::FrameGenerator {
        vk::Event event;
        std::atomic<bool> armed{true};
        bool Wanted() const override { return true; }
        uint32_t GeneratedCount() const override { return 1; }
        uint32_t Generate(vk::CommandBuffer cmdbuf, vk::Image, vk::ImageView, vk::ImageUsageFlags, vk::Image,
                          vk::ImageView, uint32_t, uint32_t, std::span<const Output>) override {
            if (!armed.exchange(false))
                return 0;
            const vk::MemoryBarrier2 after_host{vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostWrite,
                                                vk::PipelineStageFlagBits2::eAllCommands,
                                                vk::AccessFlagBits2::eMemoryRead};
            cmdbuf.waitEvents2(event, vk::DependencyInfo{{}, 1, &after_host, 0, nullptr, 0, nullptr});
            return 0;
        }
    };
    auto& settings = ZeltorSettings::Get();
    const int32_t queued = settings.frames_queued.exchange(1);
    const bool rcas = settings.rcas.exchange(false);
    {
        Presenter presenter(vo_test::Window(), nullptr);
        presenter.SetStallLimit(std::chrono::minutes(1));
        const vk::Device device = presenter.GetInstance().GetDevice();
        auto holder = std::make_unique<Holder>();
        holder->event = device.createEvent(vk::EventCreateInfo{}).value;
        const vk::Event event = holder->event;
        presenter.SetFrameGenerator(std::move(holder));
        const Libraries::VideoOut::BufferAttributeGroup group = SmallGroup();
        Vulkan::Frame* held = presenter.PrepareFrame(group, 0x1000, std::chrono::nanoseconds{0});
        EXPECT_NE(held, nullptr);
        EXPECT_EQ(presenter.PrepareFrame(group, 0x2000, std::chrono::milliseconds{20}), nullptr);
        EXPECT_EQ(presenter.FreeFrames(), presenter.FramePoolSize() - 1);
        EXPECT_EQ(device.setEvent(event), vk::Result::eSuccess);
        Vulkan::Frame* next = presenter.PrepareFrame(group, 0x2000, std::chrono::minutes(1));
        ASSERT_NE(next, nullptr);
        Vulkan::Frame* last = presenter.PrepareFrame(group, 0x3000);
        ASSERT_NE(last, nullptr);
        for (Vulkan::Frame* frame : {held, next, last})
            presenter.Present(frame, false, false);
        EXPECT_EQ(device.waitIdle(), vk::Result::eSuccess);
        device.destroyEvent(event);
    }
    settings.frames_queued = queued;
    settings.rcas = rcas;
}

TEST(Presenter, SmoothedFrameTimeCountsOnlyPlausibleIntervals) {
    struct Case {
        float average, interval, expected;
    };
    const Case cases[] = {
        {0.0f, 16.0f, 1.6f},    {10.0f, 20.0f, 11.0f}, {10.0f, 1.0f, 10.0f},
        {10.0f, 100.0f, 10.0f}, {10.0f, 0.5f, 10.0f},  {10.0f, 99.0f, 18.9f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Vulkan::SmoothFrameTime(c.average, c.interval), c.expected, 1e-4) << c.interval;
}

TEST(Presenter, StartsWithNeutralOutputAndNoHdr) {
    Presenter presenter(vo_test::Window(), nullptr);
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 1.0f);
    EXPECT_FALSE(presenter.GetPPSettingsRef().hdr);
    // The X11 surface here offers no HDR10 format, and ZELTOR_HDR is off.
    EXPECT_FALSE(presenter.GetSwapchain().IsHdrSupported());
    EXPECT_FALSE(presenter.GetSwapchain().GetHDR());
    // The picture under the loading screen of a blocking warm-up: presented and finished before the call returns.
    presenter.PresentLoadingFrame();
    EXPECT_TRUE(Vulkan::CanBlitToSwapchain(presenter.GetInstance().GetPhysicalDevice(),
                                           presenter.GetSwapchain().GetSurfaceFormat().format));
    // The game's gamma is kept inside the range the encoding stays finite in.
    presenter.SetGamma(std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 3.0f);
    presenter.SetGamma(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 1.0f);
    presenter.SetGamma(0.0f);
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 0.1f);
    presenter.SetGamma(2.2f);
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 2.2f);
    presenter.RegisterVideoOutSurface({}, 0x5000);
    presenter.RegisterVideoOutSurface({}, 0x6000);
    presenter.RegisterVideoOutSurface({}, 0x6000);
    presenter.RegisterVideoOutSurface({}, 0x4f20);
    EXPECT_EQ(presenter.VideoOutSurfaces(), (std::vector<std::uint64_t>{0x5000, 0x6000, 0x6000, 0x4f20}));
    // A colour target's address: the base register shifted by 8, plus the view word's low 8 bits on a
    // linear-general surface (bit 7 of the info word).
    struct Target {
        uint32_t base, view, info;
        bool shown;
    };
    for (const Target t : {Target{0x50, 0, 0, true}, Target{0x60, 0, 0, true}, Target{0x70, 0, 0, false},
                           Target{0x4f, 0x20, 1u << 7, true}, Target{0x4f, 0x20, 0, false}}) {
        AmdGpu::ColorBuffer buffer{};
        buffer.words[0] = t.base;
        buffer.words[3] = t.view;
        buffer.words[4] = t.info;
        EXPECT_EQ(presenter.IsVideoOutSurface(buffer), t.shown) << std::hex << t.base << " " << t.info;
    }
}

// The one screenshot in the user tree's screenshot directory, as 8-bit RGBA; empty when there is not exactly one.
std::vector<uint8_t> ReadScreenshot(uint32_t& width, uint32_t& height) {
    const auto& directory = Common::FS::GetUserPath(Common::FS::PathType::ScreenshotsDir);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().extension() == ".png")
            files.push_back(entry.path());
    if (files.size() != 1)
        return {};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, files[0].c_str()))
        return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        return {};
    width = image.width;
    height = image.height;
    return rgba;
}

// The performance line starts the statistics sampler over the presenter's instance; the presenter ends it before
// the instance goes: the figures then read n/a, and no later cycle of a sampler left running fills them in again.
TEST(Presenter, StopsTheStatisticsSamplerBeforeItsInstanceGoes) {
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    settings.show_fps = true;
    settings.overlay_items = ZeltorPerfStats::kSampledItems;
    const auto unavailable = [] {
        return ZeltorPerfStats::Format(ZeltorPerfStats::Latest(), ZeltorPerfStats::kSampledItems, true);
    };
    const std::string none = "GPU n/a   CPU n/a   RAM n/a   VRAM n/a";
    {
        Presenter presenter(vo_test::Window(), nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ZeltorPerfStats::Latest().ram_used_gb < 0 && std::chrono::steady_clock::now() < until) {
            presenter.Present(presenter.PrepareBlankFrame(false), false, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(unavailable(), none) << "the line's first frames start the sampler";
    }
    EXPECT_EQ(unavailable(), none);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(unavailable(), none) << "no sampler cycle after the presenter is gone";
    ZeltorSettings::RestoreDefaults();
}

// Without a loaded game there is no serial to name a screenshot after: it takes the fallback name, and nothing
// stops.
TEST(Presenter, ScreenshotWithoutAGameTakesTheFallbackName) {
    if (Common::ElfInfo::Instance().IsFilled())
        GTEST_SKIP() << "a game was filled in earlier in this process";
    // A directory of its own: other presenter tests write screenshots at the same time.
    const auto directory = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "screenshots-no-game";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    Common::FS::SetUserPath(Common::FS::PathType::ScreenshotsDir, directory);
    {
        Presenter presenter(vo_test::Window(), nullptr);
        Vulkan::Frame* frame = presenter.PrepareBlankFrame(false);
        VideoCore::RequestScreenshot(1);
        presenter.Present(frame, false, false);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("zeltor_", 0), 0u) << names[0];
    EXPECT_EQ(std::filesystem::path(names[0]).extension(), ".png") << names[0];
}

// A screenshot that cannot be written says why, in the window's notice, on standard output and in the log, and
// leaves no file; the presenter goes on.
TEST(Presenter, AScreenshotThatCannotBeWrittenSaysWhy) {
    const auto saved = Common::FS::GetUserPath(Common::FS::PathType::ScreenshotsDir);
    const auto directory = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "screenshots-unwritable";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    // The screenshot directory is replaced by a file once it is set (the setting takes only a directory).
    std::filesystem::create_directories(directory / "shots");
    Common::FS::SetUserPath(Common::FS::PathType::ScreenshotsDir, directory / "shots");
    std::filesystem::remove(directory / "shots");
    std::ofstream(directory / "shots") << "a file, not a directory";
    // The overlay's clock stands still: the notice is up when it is read, however long the presenter took.
    ZeltorOverlay::Detail::SetClock([]() -> int64_t { return 1'000'000'000; });
    ZeltorOverlay::ShowNotice("", 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Presenter presenter(vo_test::Window(), nullptr);
        Vulkan::Frame* frame = presenter.PrepareBlankFrame(false);
        VideoCore::RequestScreenshot(1);
        presenter.Present(frame, false, false);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string notice = ZeltorOverlay::Detail::NoticeText();
    ZeltorOverlay::Detail::SetClock(nullptr);
    Common::FS::SetUserPath(Common::FS::PathType::ScreenshotsDir, saved);
    EXPECT_EQ(notice, "Screenshot failed: cannot write the file (Not a directory)");
    EXPECT_NE(out.find("Screenshot failed: cannot write the file (Not a directory)\n"), std::string::npos) << out;
    const std::string logged = "Screenshot: cannot write " + (directory / "shots").string() + "/";
    EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_NE(log.find(".png (Not a directory)"), std::string::npos) << log;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shots"});
    std::filesystem::remove_all(directory);
}

constexpr uint64_t kBase = 0x10'2000'0000;
constexpr uint64_t kBytes = 16ull << 20;

// Guest memory at kBase for display buffers, mapped afresh; false when it cannot be mapped.
bool MapDisplayMemory() {
    static std::once_flag once;
    std::call_once(once, [] { runtime_faults_install(); });
    gpu_enabled = 1;
    runtime_memory_reserve();
    runtime_connect_gpu();
    guest_memory::clear();
    void* at = reinterpret_cast<void*>(kBase);
    return kernel_memory::map_flexible(&at, kBytes, 0x33, guest_memory::map_fixed) == 0;
}

// A tiled (Display2DThin) 32-bit display buffer of the frame's size reaches the frame detiled: the screenshot of
// the presented frame is the guest bytes in the order the processor-side tiling model gives, alpha opaque, with
// the guest's stores since the previous flip.
TEST(Presenter, ShowsATiledDisplayBufferDetiled) {
    ASSERT_TRUE(MapDisplayMemory());

    // The frame of a presenter that has not presented yet is 1920 x 1080, the display buffer's size.
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.attrib.pixel_format = 0x80000000u;  // A8R8G8B8Srgb: bytes B, G, R, A
    group.attrib.tiling_mode = 0;             // tiled
    group.attrib.width = 1920;
    group.attrib.height = 1080;
    group.attrib.pitch_in_pixel = 1920;
    const VideoCore::ImageInfo info(group, kBase);
    ASSERT_EQ(info.tile_mode, AmdGpu::TileMode::Display2DThin);
    ASSERT_LE(info.guest_size, kBytes);
    auto* guest = reinterpret_cast<uint8_t*>(kBase);
    for (uint64_t i = 0; i < info.guest_size; ++i) {
        uint32_t mixed = static_cast<uint32_t>(i) * 0x9e3779b1u;
        guest[i] = static_cast<uint8_t>(mixed ^ (mixed >> 15));
    }
    const auto directory = Common::FS::GetUserPath(Common::FS::PathType::ScreenshotsDir);
    std::filesystem::remove_all(directory);
    // The screenshot's file name carries the game's serial.
    if (!Common::ElfInfo::Instance().IsFilled())
        Common::ElfInfo::Instance().Fill("CUSA00000", "test", "01.00", 0x4508101, 0);

    // The picture as the guest wrote it: no sharpening.
    const bool rcas = ZeltorSettings::Get().rcas.exchange(false);
    {
        Presenter presenter(vo_test::Window(), nullptr);
        presenter.RegisterVideoOutSurface(group, kBase);
        ASSERT_GE(presenter.FramePoolSize(), 2u);
        presenter.PrepareFrame(group, kBase);
        // A store of a guest thread between flips reaches the next flip: the cache watches the buffer's pages.
        std::thread([&] {
            runtime_fault_thread_attach();
            for (uint64_t i = 0; i < 64 * 1024; ++i)
                reinterpret_cast<volatile uint8_t*>(guest)[i] = static_cast<uint8_t>(i * 13 + 5);
        }).join();
        Vulkan::Frame* frame = presenter.PrepareFrame(group, kBase);
        ASSERT_EQ(frame->width, 1920u);
        ASSERT_EQ(frame->height, 1080u);
        VideoCore::RequestScreenshot(1);
        presenter.Present(frame, false, false);
    }  // the screenshot is written once the present's work has finished
    ZeltorSettings::Get().rcas = rcas;

    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> shot = ReadScreenshot(width, height);
    ASSERT_EQ(width, 1920u);
    ASSERT_EQ(height, 1080u);
    const std::vector<uint32_t> offsets =
        TilingReference::TiledOffsets({info.tile_mode, 32, 1, info.bank_swizzle}, {info.mips.data(), 1});
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* source = guest + offsets[size_t{y} * info.pitch + x];
            const uint8_t* shown = shot.data() + (size_t{y} * width + x) * 4;
            const bool same = shown[0] == source[2] && shown[1] == source[1] && shown[2] == source[0] &&
                              shown[3] == 255;
            if (!same && wrong++ == 0)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not the guest's detiled pixel";
        }
    }
    EXPECT_EQ(wrong, 0u);
    guest_memory::clear();
}

constexpr uint32_t kA8B8G8R8Srgb = 0x80002200u;
// (0.2, 0.4, 0.6) as 8-bit values, which a sRGB-input picture at gamma 1 keeps.
constexpr std::array<float, 4> kPicture{0.2f, 0.4f, 0.6f, 1.0f};
constexpr std::array<int, 3> kPictureBytes{51, 102, 153};

// An R8G8B8A8 image of the test's own, cleared to a colour and left in `layout`.
struct ClearedImage : VkTest::TestImage {
    ClearedImage(const Vulkan::Instance& instance_, uint32_t width, uint32_t height, std::array<float, 4> colour,
                 vk::ImageLayout layout)
        : TestImage(instance_, vk::Format::eR8G8B8A8Unorm, width, height,
                    vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst |
                        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eColorAttachment) {
        Vulkan::Scheduler scheduler(instance, false);
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        VkTest::FullBarrier(cmdbuf, image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        cmdbuf.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal, vk::ClearColorValue{colour},
                               VkTest::kColorRange);
        VkTest::FullBarrier(cmdbuf, image, vk::ImageLayout::eTransferDstOptimal, layout);
        scheduler.Finish();
    }
};

// How many pixels of a presenter image (in GENERAL, the frame format) differ from `rgb` by more than 1, once the
// GPU is idle.
uint32_t PixelsOtherThan(Presenter& presenter, vk::Image image, uint32_t width, uint32_t height,
                         std::array<int, 3> rgb) {
    const Vulkan::Instance& instance = presenter.GetInstance();
    EXPECT_EQ(instance.GetDevice().waitIdle(), vk::Result::eSuccess);
    VideoCore::Buffer readback(instance, 0, uint64_t{width} * height * 4, VideoCore::MemoryType::HostCached, "test");
    Vulkan::Scheduler scheduler(instance, false);
    const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    scheduler.CommandBuffer().copyImageToBuffer(image, vk::ImageLayout::eGeneral, readback.Handle(), copy);
    scheduler.Finish();
    readback.Invalidate(0, readback.SizeBytes());
    // Frames take the swapchain's byte order.
    const bool bgra = presenter.GetSwapchain().GetSurfaceFormat().format == vk::Format::eB8G8R8A8Unorm;
    const std::span<const uint8_t> bytes = readback.MappedSpan();
    uint32_t wrong = 0;
    for (uint64_t i = 0; i < uint64_t{width} * height; ++i) {
        const uint8_t* pixel = bytes.data() + i * 4;
        const int r = bgra ? pixel[2] : pixel[0];
        const int b = bgra ? pixel[0] : pixel[2];
        if (std::abs(r - rgb[0]) > 1 || std::abs(pixel[1] - rgb[1]) > 1 || std::abs(b - rgb[2]) > 1)
            ++wrong;
    }
    return wrong;
}

Libraries::VideoOut::BufferAttributeGroup Group(uint32_t pixel_format, uint32_t width, uint32_t height) {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.attrib.pixel_format = pixel_format;
    group.attrib.tiling_mode = 1;  // linear
    group.attrib.width = width;
    group.attrib.height = height;
    group.attrib.pitch_in_pixel = width;
    return group;
}

// The upscaler's display image for a flipped address is shown in place of the display buffer (which here is not
// even mapped), stretched over the frame.
TEST(Presenter, ShowsTheUpscalersDisplayImageInPlaceOfTheBuffer) {
    struct Source final : Vulkan::DisplayOverrideSource {
        std::vector<uint64_t>& asked;
        Display display;
        Source(std::vector<uint64_t>& asked_, Display display_) : asked{asked_}, display{display_} {}
        bool DisplayOverride(uint64_t address, Display& out) override {
            asked.push_back(address);
            out = display;
            return true;
        }
    };
    const bool rcas = ZeltorSettings::Get().rcas.exchange(false);
    Presenter presenter(vo_test::Window(), nullptr);
    {
        const ClearedImage upscaled(presenter.GetInstance(), 1280, 720, kPicture, vk::ImageLayout::eGeneral);
        std::vector<uint64_t> asked;
        presenter.SetDisplayOverrideSource(std::make_unique<Source>(
            asked, Vulkan::DisplayOverrideSource::Display{upscaled.image, 1280, 720, vk::Format::eR8G8B8A8Unorm}));
        Vulkan::Frame* frame = presenter.PrepareFrame(Group(kA8B8G8R8Srgb, 1920, 1080), 0x4000);
        EXPECT_EQ(asked, std::vector<uint64_t>{0x4000});
        EXPECT_EQ(PixelsOtherThan(presenter, frame->image, frame->width, frame->height, kPictureBytes), 0u);
        presenter.Present(frame, false, false);
        EXPECT_EQ(presenter.GetInstance().GetDevice().waitIdle(), vk::Result::eSuccess);
    }
    ZeltorSettings::Get().rcas = rcas;
}

// Frame generation with a generator of the test's own: each flip gets its generated frames, the picture without UI
// of the flip's size goes through the host passes into the presenter's hudless frame (one of another size is left
// out), a hudless image replaced after a size change is destroyed only once the GPU has passed its last use, and
// with GPU profiling on the timer's ring turns once a flip.
TEST(Presenter, GeneratesFramesWithThePictureWithoutUi) {
    setenv("ZELTOR_GPU_PROFILE", "1", 1);
    Common::RereadSwitches();
    struct Log {
        vk::ImageView hudless_view;
        vk::Extent2D hudless_extent{};
        std::vector<uint64_t> selected;
        std::vector<bool> with_hudless;
    };
    struct Generator final : Vulkan::FrameGenerator {
        Log& log;
        explicit Generator(Log& log_) : log{log_} {}
        bool Wanted() const override { return true; }
        uint32_t GeneratedCount() const override { return 2; }
        void Select(uint64_t address) override { log.selected.push_back(address); }
        vk::ImageView Hudless(vk::Format, vk::Extent2D& extent) override {
            extent = log.hudless_extent;
            return log.hudless_view;
        }
        uint32_t Generate(vk::CommandBuffer cmdbuf, vk::Image, vk::ImageView, vk::ImageUsageFlags, vk::Image hudless,
                          vk::ImageView, uint32_t, uint32_t, std::span<const Output> outputs) override {
            log.with_hudless.push_back(static_cast<bool>(hudless));
            uint32_t made = 0;
            for (; made < GeneratedCount() && outputs[made].image; ++made)
                cmdbuf.clearColorImage(outputs[made].image, vk::ImageLayout::eGeneral,
                                       vk::ClearColorValue{std::array{1.0f, 0.0f, 1.0f, 1.0f}}, VkTest::kColorRange);
            return made;
        }
    };
    const bool rcas = ZeltorSettings::Get().rcas.exchange(false);
    Presenter presenter(vo_test::Window(), nullptr);
    ASSERT_EQ(presenter.GetSwapchain().GetExtent(), (vk::Extent2D{640, 360}));
    {
        const ClearedImage hudless(presenter.GetInstance(), 1280, 720, kPicture,
                                   vk::ImageLayout::eShaderReadOnlyOptimal);
        Log log;
        log.hudless_view = hudless.view;
        presenter.SetFrameGenerator(std::make_unique<Generator>(log));
        const auto flip = [&](uint32_t width, uint32_t height, vk::Extent2D hudless_extent) {
            log.hudless_extent = hudless_extent;
            Vulkan::Frame* frame = presenter.PrepareFrame(Group(kA8B8G8R8Srgb, width, height), 0x4000);
            EXPECT_EQ(frame->num_generated, 2u);
            return frame;
        };
        // The first frame is made before any present, at 1920 x 1080; the hudless picture has another size.
        Vulkan::Frame* frame = flip(1280, 720, {640, 360});
        EXPECT_EQ(log.with_hudless, std::vector<bool>{false});
        EXPECT_FALSE(presenter.HudlessFrame().image);
        presenter.Present(frame, false, false);
        // Now the frame fits the 640 x 360 window.
        frame = flip(1280, 720, {1280, 720});
        EXPECT_EQ(log.with_hudless, (std::vector<bool>{false, true}));
        const Vulkan::Frame& hudless_frame = presenter.HudlessFrame();
        ASSERT_TRUE(hudless_frame.image);
        EXPECT_EQ(hudless_frame.width, 640u);
        EXPECT_EQ(hudless_frame.height, 360u);
        EXPECT_EQ(PixelsOtherThan(presenter, hudless_frame.image, 640, 360, kPictureBytes), 0u);
        presenter.Present(frame, false, false);
        // A 4:3 picture: the frame after the next present is 480 x 360, and the hudless frame follows it.
        presenter.Present(flip(480, 360, {480, 360}), false, false);
        EXPECT_EQ(presenter.RetiredHudlessImages(), 0u);
        frame = flip(480, 360, {480, 360});
        EXPECT_EQ(presenter.HudlessFrame().width, 480u);
        EXPECT_EQ(presenter.RetiredHudlessImages(), 1u);
        presenter.Present(frame, false, false);
        // The frame before was waited for (one frame queued), so the old image's last use is past.
        presenter.Present(flip(480, 360, {480, 360}), false, false);
        EXPECT_EQ(presenter.RetiredHudlessImages(), 0u);
        for (int i = 0; i < 4; ++i)
            presenter.Present(flip(480, 360, {480, 360}), false, false);
        EXPECT_EQ(log.selected, std::vector<uint64_t>(9, 0));  // no flip came from the upscaler
        // Nine frames: the ninth EndFrame read slot 1, the eighth slot 0, both long finished.
        const Vulkan::FgTimer* timer = Vulkan::FgTimer::Get(presenter.GetInstance());
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->Slot(), 1u);
        EXPECT_EQ(timer->SampledFrames(), 2u);
        EXPECT_GT(timer->GenerateMs(), 0.0);
        EXPECT_EQ(presenter.GetInstance().GetDevice().waitIdle(), vk::Result::eSuccess);
    }
    ZeltorSettings::Get().rcas = rcas;
}

// A fresh directory `name` in the user tree that raw dumps go to, with the dump trigger at <directory>/trigger.
std::filesystem::path DumpDirectory(const char* name) {
    const auto directory = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / name;
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    setenv("ZELTOR_FRAME_DUMP_TRIGGER", (directory / "trigger").c_str(), 1);
    setenv("ZELTOR_DUMP_DIR", directory.c_str(), 1);
    Common::RereadSwitches();
    return directory;
}

// Puts the dump switches back and removes the directory.
void RemoveDumpDirectory(const std::filesystem::path& directory) {
    unsetenv("ZELTOR_FRAME_DUMP_TRIGGER");
    unsetenv("ZELTOR_DUMP_DIR");
    Common::RereadSwitches();
    std::filesystem::remove_all(directory);
}

// The names of the files in `directory`, sorted.
std::vector<std::string> FileNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Waits for the dump at `path` to reach `size` bytes and gives its bytes; empty when it does not.
std::vector<uint8_t> ReadDump(const std::string& path, uint64_t size) {
    if (!vo_test::WaitFor([&] {
            std::error_code error;
            return std::filesystem::file_size(path, error) == size && !error;
        }))
        return {};
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The dump trigger dumps one flip per file it finds, numbering the dumps; a flip without it dumps nothing. Here the
// display buffer is not mapped, so only the frame (opaque black) is dumped.
TEST(Presenter, DumpTriggerWritesOneNumberedDumpPerTrigger) {
    const auto directory = DumpDirectory("dump-test");
    const auto trigger = directory / "trigger";
    Presenter presenter(vo_test::Window(), nullptr);
    std::vector<std::string> expected;
    for (int flip = 0; flip < 3; ++flip) {
        if (flip < 2)
            std::ofstream(trigger).put('1');
        Vulkan::Frame* frame = presenter.PrepareFrame(Group(kA8B8G8R8Srgb, 1920, 1080), 0x4000);
        EXPECT_FALSE(std::filesystem::exists(trigger)) << flip;
        if (flip < 2)
            expected.push_back(Vulkan::RawDumpPath(directory.string(), "output", flip, frame->width, frame->height));
        const uint64_t size = uint64_t{frame->width} * frame->height * 4;
        presenter.Present(frame, false, false);
        if (flip < 2) {
            const std::string path = expected.back();
            const std::vector<uint8_t> bytes = ReadDump(path, size);
            ASSERT_EQ(bytes.size(), size) << path;
            uint64_t wrong = 0;
            for (uint64_t i = 0; i < bytes.size(); ++i)
                wrong += bytes[i] != (i % 4 == 3 ? 255 : 0);
            EXPECT_EQ(wrong, 0u) << path;
        }
    }
    EXPECT_EQ(presenter.GetInstance().GetDevice().waitIdle(), vk::Result::eSuccess);
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(std::filesystem::path(expected[0]).filename(), "output_000_1920x1080.raw");
    EXPECT_EQ(std::filesystem::path(expected[1]).filename(), "output_001_640x360.raw");
}

// A trigger while the dump directory is missing is taken, says why and dumps nothing; the numbers count only the
// dumps written, so the next one is 001.
TEST(Presenter, DumpTriggerWithoutItsDirectorySaysWhyAndTakesNoNumber) {
    const auto directory = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "dump-missing-test";
    const auto missing = directory / "missing";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const auto trigger = directory / "trigger";
    setenv("ZELTOR_FRAME_DUMP_TRIGGER", trigger.c_str(), 1);
    Common::RereadSwitches();
    Presenter presenter(vo_test::Window(), nullptr);
    std::vector<std::string> written;
    for (const bool present : {true, false, true}) {
        setenv("ZELTOR_DUMP_DIR", present ? directory.c_str() : missing.c_str(), 1);
        Common::RereadSwitches();
        std::ofstream(trigger).put('1');
        testing::internal::CaptureStdout();
        Vulkan::Frame* frame = presenter.PrepareFrame(Group(kA8B8G8R8Srgb, 1920, 1080), 0x4000);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(std::filesystem::exists(trigger));
        EXPECT_EQ(out.find("Dump: flip not dumped: the dump directory " + missing.string() + " does not exist\n") !=
                      std::string::npos,
                  !present)
            << out;
        if (present)
            written.push_back(Vulkan::RawDumpPath(directory.string(), "output", int32_t(written.size()),
                                                  frame->width, frame->height));
        presenter.Present(frame, false, false);
    }
    EXPECT_EQ(presenter.GetInstance().GetDevice().waitIdle(), vk::Result::eSuccess);
    for (const std::string& path : written)
        EXPECT_TRUE(vo_test::WaitFor([&] { return std::filesystem::exists(path); })) << path;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].substr(0, 11), "output_000_");
    EXPECT_EQ(found[1].substr(0, 11), "output_001_");
    unsetenv("ZELTOR_FRAME_DUMP_TRIGGER");
    unsetenv("ZELTOR_DUMP_DIR");
    Common::RereadSwitches();
    std::filesystem::remove_all(directory);
}

// A dump whose read-back buffer cannot be had (here one of 4 TiB) is dropped with one line and nothing written; the
// scheduler goes on, and the next dump is written.
TEST(Presenter, ADumpWithoutMemoryForItsReadBackIsDroppedWithOneLine) {
    const auto directory = DumpDirectory("dump-no-memory-test");
    {
        Presenter presenter(vo_test::Window(), nullptr);
        const Vulkan::Instance& instance = presenter.GetInstance();
        const ClearedImage image(instance, 16, 16, kPicture, vk::ImageLayout::eTransferSrcOptimal);
        Vulkan::Scheduler scheduler(instance, false);
        constexpr uint32_t kHuge = 1u << 20;
        testing::internal::CaptureStdout();
        Vulkan::DumpRaw(instance, scheduler, image.image, vk::ImageLayout::eTransferSrcOptimal, kHuge, kHuge, 4,
                        "display", 0);
        Vulkan::DumpRaw(instance, scheduler, image.image, vk::ImageLayout::eTransferSrcOptimal, 16, 16, 4, "output",
                        0);
        scheduler.Finish();
        const std::vector<uint8_t> bytes =
            ReadDump(Vulkan::RawDumpPath(directory.string(), "output", 0, 16, 16), 16 * 16 * 4);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "Dump: " + Vulkan::RawDumpPath(directory.string(), "display", 0, kHuge, kHuge) +
                           " not written: no memory for the read-back\n");
        ASSERT_EQ(bytes.size(), 16u * 16 * 4);
        EXPECT_EQ((std::array<int, 4>{bytes[0], bytes[1], bytes[2], bytes[3]}),
                  (std::array<int, 4>{kPictureBytes[0], kPictureBytes[1], kPictureBytes[2], 255}));
    }
    EXPECT_EQ(FileNames(directory), std::vector<std::string>{"output_000_16x16.raw"});
    RemoveDumpDirectory(directory);
}

// A linear display buffer of the frame's size and byte order reaches the frame by a plain copy; the game's alpha
// (here 0x40) stays in the "display" dump, the buffer as it is, but the frame, which is what is presented and what
// the "output" dump holds, is opaque with the buffer's colour.
TEST(Presenter, ACopiedFlipIsOpaque) {
    ASSERT_TRUE(MapDisplayMemory());
    const auto directory = DumpDirectory("dump-copied-flip-test");
    const bool rcas = ZeltorSettings::Get().rcas.exchange(false);
    constexpr uint32_t kW = 1920, kH = 1080;
    constexpr uint64_t kDumpBytes = uint64_t{kW} * kH * 4;
    auto* guest = reinterpret_cast<uint8_t*>(kBase);
    for (uint32_t i = 0; i < kDumpBytes; ++i)
        guest[i] = i % 4 == 3 ? 0x40 : static_cast<uint8_t>(i * 13 + (i >> 13));
    std::vector<uint8_t> display, output;
    {
        Presenter presenter(vo_test::Window(), nullptr);
        // The buffer's byte order is the frame's.
        const bool bgra = presenter.GetSwapchain().GetSurfaceFormat().format == vk::Format::eB8G8R8A8Unorm;
        const Libraries::VideoOut::BufferAttributeGroup group = Group(bgra ? 0x80000000u : kA8B8G8R8Srgb, kW, kH);
        presenter.RegisterVideoOutSurface(group, kBase);
        std::ofstream(directory / "trigger").put('1');
        Vulkan::Frame* frame = presenter.PrepareFrame(group, kBase);
        ASSERT_EQ(frame->width, kW);
        ASSERT_EQ(frame->height, kH);
        presenter.Present(frame, false, false);
        display = ReadDump(Vulkan::RawDumpPath(directory.string(), "display", 0, kW, kH), kDumpBytes);
        output = ReadDump(Vulkan::RawDumpPath(directory.string(), "output", 0, kW, kH), kDumpBytes);
    }
    ZeltorSettings::Get().rcas = rcas;
    ASSERT_EQ(display.size(), kDumpBytes);
    ASSERT_EQ(output.size(), kDumpBytes);
    uint64_t display_wrong = 0, output_wrong = 0;
    for (size_t i = 0; i < kDumpBytes; ++i) {
        display_wrong += display[i] != guest[i];
        output_wrong += output[i] != (i % 4 == 3 ? 0xFF : guest[i]);
    }
    EXPECT_EQ(display_wrong, 0u);
    EXPECT_EQ(output_wrong, 0u);
    RemoveDumpDirectory(directory);
    guest_memory::clear();
}

// The upscaler's two trigger files wait for frames it draws; with no upscaler behind the presenter, each says so
// once after a second of flips, and both files stay.
TEST(Presenter, UpscalerTriggersWithoutTheUpscalerSayWhyOnce) {
    const auto directory = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "trigger-wait-test";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const auto present_trigger = directory / "present";
    const auto burst_trigger = directory / "burst";
    std::ofstream(present_trigger).put('1');
    std::ofstream(burst_trigger).put('1');
    setenv("ZELTOR_PRESENT_DUMP_TRIGGER", present_trigger.c_str(), 1);
    setenv("ZELTOR_DUMP_TRIGGER", burst_trigger.c_str(), 1);
    Common::RereadSwitches();
    std::string out;
    {
        Presenter presenter(vo_test::Window(), nullptr);
        testing::internal::CaptureStdout();
        for (uint32_t flip = 0; flip < 2 * Vulkan::TriggerWait::kPatience; ++flip)
            presenter.Present(presenter.PrepareFrame(Group(kA8B8G8R8Srgb, 64, 64), 0x4000), false, false);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(presenter.GetInstance().GetDevice().waitIdle(), vk::Result::eSuccess);
    }
    const auto count = [&out](const std::string& line) {
        size_t n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Dump: present dump waiting: its trigger file " + present_trigger.string() +
                    " is taken only by a flip of a picture the upscaler drew, and this run has shown none yet\n"),
              1u)
        << out;
    EXPECT_EQ(count("Dump: upscaler dump waiting: its trigger file " + burst_trigger.string() +
                    " is taken only by an upscaled frame, and this run has shown none yet\n"),
              1u)
        << out;
    EXPECT_TRUE(std::filesystem::exists(present_trigger));
    EXPECT_TRUE(std::filesystem::exists(burst_trigger));
    unsetenv("ZELTOR_PRESENT_DUMP_TRIGGER");
    unsetenv("ZELTOR_DUMP_TRIGGER");
    Common::RereadSwitches();
    std::filesystem::remove_all(directory);
}

TEST(FrameCapture, KeepsDisplayBuffersAndCountsFlips) {
    Vulkan::FrameCapture::AddDisplayBuffer(0x7000);
    Vulkan::FrameCapture::AddDisplayBuffer(0x7000);
    EXPECT_TRUE(Vulkan::FrameCapture::IsDisplayBuffer(0x7000));
    EXPECT_FALSE(Vulkan::FrameCapture::IsDisplayBuffer(0x8000));
    const std::uint64_t before = Vulkan::FrameCapture::FlipCount();
    Vulkan::FrameCapture::OnFlip(0x7000);
    Vulkan::FrameCapture::OnFlip(0);
    EXPECT_EQ(Vulkan::FrameCapture::FlipCount(), before + 2);
    EXPECT_EQ(Vulkan::FrameCapture::LastFlipped(), 0u);
}

TEST(FrameCapture, TriggerFileArmsOnceAndIsRemoved) {
    // The test entry points ZELTOR_CAPTURE_TRIGGER at a file of its own.
    const char* trigger = std::getenv("ZELTOR_CAPTURE_TRIGGER");
    ASSERT_NE(trigger, nullptr);
    Vulkan::FrameCapture::OnFlip(0);
    EXPECT_FALSE(Vulkan::FrameCapture::IsArmed());
    std::ofstream(trigger).put('1');
    testing::internal::CaptureStdout();
    Vulkan::FrameCapture::OnFlip(0x7000);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Vulkan::FrameCapture::IsArmed());
    EXPECT_EQ(output, "Frame capture: armed\n");
    EXPECT_FALSE(std::ifstream(trigger).good());
}

}  // namespace
