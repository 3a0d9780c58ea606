// The presenter's choices from what the surface offers, the fit rules, the frame-time average and the screenshot
// conversions and files, with injected inputs: no device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "video_core/renderer_vulkan/presentation/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/presentation/vk_presenter.h"
#include "video_core/renderer_vulkan/presentation/vk_screenshot.h"
#include "video_core/renderer_vulkan/presentation/vk_swapchain.h"

namespace {

using vk::ColorSpaceKHR;
using vk::Format;

// Checks the presenter's decisions as plain functions: inputs that would come from a surface, a
// driver result or a clock are written out by hand, so no device or window is needed. Most tests
// walk a table of cases and print the failing one. They cover the swapchain choices and result
// handling, the geometry that fits a frame into a window, gamma and frame-time limits, display
// formats, and screenshots from pixel conversion to file. Only the file-writing tests touch the
// disk, each in a temporary directory named after the process.
TEST(SwapchainChoice, SurfaceFormat) {
    const vk::SurfaceFormatKHR hdr10 = Vulkan::SURFACE_FORMAT_HDR;
    const vk::SurfaceFormatKHR bgra{Format::eB8G8R8A8Unorm, ColorSpaceKHR::eSrgbNonlinear};
    const vk::SurfaceFormatKHR rgba{Format::eR8G8B8A8Unorm, ColorSpaceKHR::eSrgbNonlinear};
    const vk::SurfaceFormatKHR bgra_srgb{Format::eB8G8R8A8Srgb, ColorSpaceKHR::eSrgbNonlinear};
    struct Case {
        std::vector<vk::SurfaceFormatKHR> offered;
        std::optional<vk::SurfaceFormatKHR> chosen;
    };
    // The first usable entry in the surface's own order wins, so swapping rgba and bgra swaps the
    // answer. An undefined format means that the surface has no preference, and rgba is then taken
    // even though it is not listed. HDR10 and sRGB-typed formats are passed over; if nothing else
    // is offered there is no choice at all.
    const Case cases[] = {
        {{bgra_srgb, bgra}, bgra},                                  // what Xvfb offers
        {{{Format::eUndefined, ColorSpaceKHR::eSrgbNonlinear}, bgra}, rgba},
        {{rgba, bgra}, rgba},
        {{bgra, rgba}, bgra},
        {{hdr10, bgra_srgb, rgba}, rgba},
        {{bgra_srgb}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vulkan::ChooseSurfaceFormat(c.offered), c.chosen) << c.offered.size();

    // HDR10 needs the exact pair and the switch.
    const vk::SurfaceFormatKHR pq_wrong_space{Format::eA2B10G10R10UnormPack32, ColorSpaceKHR::eSrgbNonlinear};
    EXPECT_TRUE(Vulkan::OffersHdr(std::vector{bgra, hdr10}, true));
    EXPECT_FALSE(Vulkan::OffersHdr(std::vector{bgra, hdr10}, false));
    // The right pixel format with the wrong colour space does not count as HDR.
    EXPECT_FALSE(Vulkan::OffersHdr(std::vector{bgra, pq_wrong_space}, true));
}

TEST(SwapchainChoice, PresentModeImageCountExtent) {
    using Mode = vk::PresentModeKHR;
    const std::vector<Mode> xvfb{Mode::eImmediate, Mode::eMailbox, Mode::eFifo, Mode::eFifoRelaxed};
    // With the flag set the answer is Fifo even when Mailbox is offered. Without it the order of
    // preference is Mailbox, Immediate, Fifo; Fifo can close the list because Vulkan requires it
    // of every surface that can present.
    EXPECT_EQ(Vulkan::ChoosePresentMode(xvfb, true), Mode::eFifo);
    EXPECT_EQ(Vulkan::ChoosePresentMode(xvfb, false), Mode::eMailbox);
    EXPECT_EQ(Vulkan::ChoosePresentMode(std::vector{Mode::eImmediate, Mode::eFifo}, false), Mode::eImmediate);
    EXPECT_EQ(Vulkan::ChoosePresentMode(std::vector{Mode::eFifo}, false), Mode::eFifo);
    EXPECT_STREQ(Vulkan::PresentModeName(Mode::eFifoRelaxed), "Fifo");

    vk::SurfaceCapabilitiesKHR caps{};
    caps.minImageCount = 3;
    // A maximum of zero means that the surface sets no upper limit, so it must not be used as a
    // clamp.
    caps.maxImageCount = 0;
    // One image more than the minimum, 3 + 1 = 4, and a further one with the flag set.
    EXPECT_EQ(Vulkan::ChooseImageCount(caps, false), 4u);
    EXPECT_EQ(Vulkan::ChooseImageCount(caps, true), 5u);
    caps.minImageCount = 2;
    caps.maxImageCount = 3;
    // 2 + 2 = 4 would exceed the maximum, so the count is held at 3.
    EXPECT_EQ(Vulkan::ChooseImageCount(caps, true), 3u);

    caps.currentExtent = vk::Extent2D{1440, 1080};
    // A surface that states its extent decides the size; the requested 1920x1080 is ignored.
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 1920, 1080), (vk::Extent2D{1440, 1080}));
    // All bits set is Vulkan's mark for a surface that takes its size from the swapchain. The
    // requested size then counts, with each side clamped separately: 5000 becomes 4096 while 100
    // stays.
    caps.currentExtent = vk::Extent2D{0xFFFFFFFFu, 0xFFFFFFFFu};
    caps.minImageExtent = vk::Extent2D{1, 1};
    caps.maxImageExtent = vk::Extent2D{4096, 2160};
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 5000, 100), (vk::Extent2D{4096, 100}));
    // A request of zero is raised to the surface's minimum, since a swapchain extent may not be
    // zero.
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 0, 0), (vk::Extent2D{1, 1}));
}

TEST(SwapchainChoice, AcquireAndPresentResults) {
    using R = vk::Result;
    // The same result is put through both classifiers, as acquire and present may read it
    // differently. The fatal flags come last with defaults, so that rows without a fatal outcome
    // can leave them out.
    struct Case {
        R result;
        bool acquire_usable, acquire_stale, present_usable, present_stale, lost;
        bool acquire_fatal = false, present_fatal = false;
    };
    // An unknown error is the row where the two sides part most: acquire calls it stale, present
    // calls it fatal. Suboptimal counts as stale and not usable on both sides. A lost surface is
    // also stale, with its own flag on top, while a lost device or exhausted host memory is fatal
    // for both.
    const Case cases[] = {
        {R::eSuccess, true, false, true, false, false},
        {R::eSuboptimalKHR, false, true, false, true, false},
        {R::eErrorOutOfDateKHR, false, true, false, true, false},
        {R::eErrorSurfaceLostKHR, false, true, false, true, true},
        {R::eErrorUnknown, false, true, false, false, false, false, true},
        // A bounded acquire that runs out skips the frame; a present never answers so.
        {R::eTimeout, false, false, false, false, false, false, true},
        {R::eNotReady, false, false, false, false, false, false, true},
        {R::eErrorDeviceLost, false, false, false, false, false, true, true},
        {R::eErrorOutOfHostMemory, false, false, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        const auto acquire = Vulkan::ClassifyAcquire(c.result);
        const auto present = Vulkan::ClassifyPresent(c.result);
        EXPECT_EQ(acquire.usable, c.acquire_usable) << vk::to_string(c.result);
        EXPECT_EQ(acquire.stale, c.acquire_stale) << vk::to_string(c.result);
        EXPECT_EQ(acquire.surface_lost, c.lost) << vk::to_string(c.result);
        EXPECT_EQ(present.usable, c.present_usable) << vk::to_string(c.result);
        EXPECT_EQ(present.stale, c.present_stale) << vk::to_string(c.result);
        EXPECT_EQ(acquire.fatal, c.acquire_fatal) << vk::to_string(c.result);
        EXPECT_EQ(present.fatal, c.present_fatal) << vk::to_string(c.result);
    }
}

TEST(PresenterFit, LetterboxAndExpectedSize) {
    struct Fit {
        int32_t sw, sh, dw, dh, x, y, w, h;
    };
    // The smaller of the two scales is used and the rest is split evenly. For 2560x1600 the scales
    // are 1.33 and 1.48, so the picture is 2560x1440 with (1600 - 1440) / 2 = 80 above it. A
    // window without width gives an empty rectangle rather than a division by zero.
    const Fit fits[] = {
        {1920, 1080, 2560, 1600, 0, 80, 2560, 1440},
        {1920, 1080, 1440, 1080, 0, 135, 1440, 810},
        {1920, 1080, 2560, 1080, 320, 0, 1920, 1080},
        {1920, 1080, 1920, 1080, 0, 0, 1920, 1080},
        {1920, 1080, 0, 1080, 0, 0, 0, 0},
    };
    for (const Fit& f : fits) {
        const auto rect = Vulkan::FitRegion(f.sw, f.sh, f.dw, f.dh);
        EXPECT_EQ(rect.x, f.x) << f.dw << "x" << f.dh;
        EXPECT_EQ(rect.y, f.y) << f.dw << "x" << f.dh;
        EXPECT_EQ(rect.width, f.w) << f.dw << "x" << f.dh;
        EXPECT_EQ(rect.height, f.h) << f.dw << "x" << f.dh;
    }

    struct Expected {
        int32_t w, h, width, height;
    };
    // 1000 / (16 / 9) is 562.5, and the fraction is dropped. A zero side leaves the caller's
    // values as they were, which is why the last row expects 1920x1080.
    const Expected expected[] = {
        {2560, 1440, 2560, 1440}, {2560, 1600, 2560, 1440}, {1000, 1000, 1000, 562}, {0, 500, 1920, 1080}};
    for (const Expected& e : expected) {
        // Set afresh for each case, because the function writes its result through these two
        // variables.
        int32_t width = 1920;
        int32_t height = 1080;
        Vulkan::FitExpectedSize(16.0f / 9.0f, e.w, e.h, width, height);
        EXPECT_EQ(width, e.width) << e.w << "x" << e.h;
        EXPECT_EQ(height, e.height) << e.w << "x" << e.h;
    }
}

// Blit regions take the whole source; the fitted one is the letterbox rectangle.
TEST(PresenterFit, BlitRegions) {
    struct Case {
        const char* name;
        vk::ImageBlit blit;
        vk::Offset3D from, to;
    };
    // The second offset is an end corner, not a size: 10 + 1280 = 1290 and 20 + 720 = 740. The
    // fitted rows end at 80 + 1440 = 1520 and 320 + 1920 = 2240. Depth runs from 0 to 1, as a blit
    // of a 2D image requires.
    const Case cases[] = {
        {"at an offset", Vulkan::MakeImageBlit(640, 360, 1280, 720, 10, 20), {10, 20, 0}, {1290, 740, 1}},
        {"stretched", Vulkan::MakeImageBlitStretch(640, 360, 1000, 1000), {0, 0, 0}, {1000, 1000, 1}},
        {"fitted, bars above and below", Vulkan::MakeImageBlitFit(1920, 1080, 2560, 1600), {0, 80, 0}, {2560, 1520, 1}},
        {"fitted, bars left and right", Vulkan::MakeImageBlitFit(1920, 1080, 2560, 1080), {320, 0, 0}, {2240, 1080, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.blit.dstOffsets[0], c.from) << c.name;
        EXPECT_EQ(c.blit.dstOffsets[1], c.to) << c.name;
        EXPECT_EQ(c.blit.srcOffsets[0], (vk::Offset3D{0, 0, 0})) << c.name;
        EXPECT_EQ(c.blit.srcSubresource, (vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1}))
            << c.name;
        EXPECT_EQ(c.blit.dstSubresource, c.blit.srcSubresource) << c.name;
    }
    // The source corner stays at full size even when the picture is scaled down, so nothing is
    // cropped.
    EXPECT_EQ(Vulkan::MakeImageBlitFit(1920, 1080, 1440, 1080).srcOffsets[1], (vk::Offset3D{1920, 1080, 1}));
}

// Gamma is held between 0.1 and 3.0, which keeps 3.4 - gamma at 0.4 or more and the exponent
// positive.
TEST(PresenterFit, GammaIsKeptFinite) {
    using Pass = Vulkan::HostPasses::PostProcessingPass;
    EXPECT_FLOAT_EQ(Pass::ClampGamma(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(Pass::ClampGamma(3.4f), 3.0f);  // 1 / (3.4 - gamma) would divide by zero
    EXPECT_FLOAT_EQ(Pass::ClampGamma(-2.0f), 0.1f);
    EXPECT_FLOAT_EQ(Pass::ClampGamma(std::numeric_limits<float>::infinity()), 3.0f);
    // NaN compares false with both limits, so an ordinary clamp would let it through; it has to be
    // caught separately and becomes the neutral 1.0.
    EXPECT_FLOAT_EQ(Pass::ClampGamma(std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST(DisplayFormats, EveryVideoOutFormatHasAView) {
    EXPECT_EQ(Vulkan::DisplayFormatOf(0x80000000u)->format, Format::eB8G8R8A8Unorm);
    // The view format is UNORM, so sampling does not decode the values; that they are sRGB is
    // reported separately.
    EXPECT_TRUE(Vulkan::DisplayFormatOf(0x80000000u)->srgb);
    EXPECT_EQ(Vulkan::DisplayFormatOf(0x80002200u)->format, Format::eR8G8B8A8Unorm);
    EXPECT_EQ(Vulkan::DisplayFormatOf(0x88060000u)->format, Format::eA2R10G10B10UnormPack32);
    EXPECT_EQ(Vulkan::DisplayFormatOf(0x88740000u)->format, Format::eA2R10G10B10UnormPack32);
    // The half-float format gets a view of its own rather than stopping the process.
    EXPECT_EQ(Vulkan::DisplayFormatOf(0xC1060000u)->format, Format::eR16G16B16A16Sfloat);
    // Four channels of 16 bits make 8 bytes.
    EXPECT_EQ(Vulkan::DisplayFormatOf(0xC1060000u)->bytes_per_pixel, 8u);
    // An unknown code gives an empty optional, which callers must check before they use the
    // format.
    EXPECT_FALSE(Vulkan::DisplayFormatOf(0x12345678u).has_value());
}

TEST(Screenshot, ConvertsEachFormat) {
    std::vector<uint8_t> rgba;
    const std::vector<uint8_t> pixel{10, 20, 30, 40};
    ASSERT_TRUE(Vulkan::ScreenshotToRgba8(Format::eR8G8B8A8Unorm, false, pixel, 1, 1, rgba));
    // Alpha is written as 255 whatever the source holds, here 40, so the picture is opaque.
    EXPECT_EQ(rgba, (std::vector<uint8_t>{10, 20, 30, 255}));
    ASSERT_TRUE(Vulkan::ScreenshotToRgba8(Format::eB8G8R8A8Unorm, false, pixel, 1, 1, rgba));
    EXPECT_EQ(rgba, (std::vector<uint8_t>{30, 20, 10, 255}));

    // Builds one packed pixel: red in the lowest ten bits, then green, then blue, with both alpha
    // bits set. The bytes are laid out lowest first, as a little-endian host would read them back
    // from memory.
    auto pack = [](uint32_t r, uint32_t g, uint32_t b) {
        const uint32_t word = r | (g << 10) | (b << 20) | (3u << 30);
        return std::vector<uint8_t>{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    };
    ASSERT_TRUE(Vulkan::ScreenshotToRgba8(Format::eA2B10G10R10UnormPack32, false, pack(1023, 512, 0), 1, 1, rgba));
    // 512 / 1023 * 255 is 127.6, so 128 shows that the conversion rounds to nearest instead of
    // cutting off.
    EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 128, 0, 255}));
    // ST 2084 to cd/m2, BT.2020 to BT.709, tone-mapped, sRGB: computed in double precision by Python.
    ASSERT_TRUE(Vulkan::ScreenshotToRgba8(Format::eA2B10G10R10UnormPack32, true, pack(520, 512, 0), 1, 1, rgba));
    EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 251, 0, 255}));
    ASSERT_TRUE(Vulkan::ScreenshotToRgba8(Format::eA2B10G10R10UnormPack32, true, pack(0, 0, 0), 1, 1, rgba));
    EXPECT_EQ(rgba, (std::vector<uint8_t>{0, 0, 0, 255}));

    EXPECT_FALSE(Vulkan::ScreenshotToRgba8(Format::eR16G16B16A16Sfloat, false, pixel, 1, 1, rgba));
    // Two RGBA8 pixels need 8 bytes and only 4 are given, so the size has to be checked before
    // reading.
    EXPECT_FALSE(Vulkan::ScreenshotToRgba8(Format::eR8G8B8A8Unorm, false, pixel, 2, 1, rgba));  // too short
}

TEST(Screenshot, FileNames) {
    std::tm local{};
    // Years in std::tm count from 1900 and months from 0, so month 2 is March.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 15;
    local.tm_hour = 14;
    local.tm_min = 25;
    local.tm_sec = 1;
    // A negative value lets mktime work out whether daylight saving applies. As the time is built
    // from local fields, the expected name holds in any time zone.
    local.tm_isdst = -1;
    // 7999 microseconds is just short of 8 ms; the name must say 007, so the fraction is cut off,
    // not rounded.
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::microseconds(7999);
    EXPECT_EQ(Vulkan::ScreenshotFileName("CUSA00000", when), "CUSA00000_20260315_142501_007.png");
    EXPECT_EQ(Vulkan::ScreenshotFileName("", when), "zeltor_20260315_142501_007.png");
    // One bad character or too great a length replaces the whole serial instead of trimming it.
    // The list covers path separators, a space, lower case, 17 characters and a trailing newline.
    const char* unsafe[] = {"../../etc", "CUSA 1", "cusa00000", "A/B", "ABCDEFGHIJKLMNOPQ", "X\n"};
    for (const char* serial : unsafe)
        EXPECT_EQ(Vulkan::SafeSerial(serial), "zeltor") << serial;
    EXPECT_EQ(Vulkan::SafeSerial("PPSA-0_1"), "PPSA-0_1");
}

TEST(Screenshot, WritesThroughATemporaryName) {
    const auto directory = std::filesystem::temp_directory_path() / ("zeltor-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto path = directory / "shot.png";
    const std::vector<uint8_t> rgba(4 * 3 * 2, 0x7F);
    // WritePng returns an error code, so false means success here and true means failure below.
    ASSERT_FALSE(Vulkan::WritePng(path, rgba, 3, 2));
    std::ifstream file(path, std::ios::binary);
    char signature[8]{};
    file.read(signature, 8);
    // The PNG signature begins with a byte that is not text; the letters follow it, hence the
    // offset of one.
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    EXPECT_FALSE(std::filesystem::exists(directory / "shot.png.part"));
    // A picture without width is refused, and no empty file may be left under the final name.
    EXPECT_TRUE(Vulkan::WritePng(directory / "empty.png", rgba, 0, 2));
    EXPECT_FALSE(std::filesystem::exists(directory / "empty.png"));
    std::filesystem::remove_all(directory);
}

// A screenshot that cannot be written leaves no file of either name behind and gives the host's reason, for a
// directory that cannot take it and for a disk that fills in the middle of the write.
TEST(Screenshot, AFailedWriteGivesItsReasonAndLeavesNothing) {
    const auto directory = std::filesystem::temp_directory_path() / ("zeltor-png-fail-" + std::to_string(::getpid()));
    // Process ids are reused, so files from an earlier run could otherwise make the checks for
    // absence fail.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    // The temporary stream closes at the end of the statement, so the file exists before a case
    // uses it as if it were a directory.
    std::ofstream(directory / "plain") << "a file, not a directory";
    // 256 KiB of pixels. They must still exceed the 4 KiB limit after compression, which an even
    // colour would not.
    std::vector<uint8_t> rgba(4 * 256 * 256);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);  // noise: the PNG stays large
    const struct {
        std::filesystem::path path;
        bool limited;  // writes past 4 KiB fail
        std::errc reason;
    } cases[] = {
        {directory / "missing" / "shot.png", false, std::errc::no_such_file_or_directory},
        {directory / "plain" / "shot.png", false, std::errc::not_a_directory},
        {directory / "full.png", true, std::errc::file_too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::error_code error;
        {
            // The optional holds the limit only for the case that needs it, and the block ends the
            // limit before the checks run.
            std::optional<test_support::file_size_limit> limit;
            if (c.limited)
                limit.emplace(4096);
            error = Vulkan::WritePng(c.path, rgba, 256, 256);
        }
        // Comparing with a condition matches the meaning of the error, not the exact category the
        // host reported it in.
        EXPECT_EQ(error, std::make_error_condition(c.reason)) << error.message();
        // With an error code passed in, exists returns false instead of throwing when the path
        // cannot be examined.
        std::error_code ignored;
        EXPECT_FALSE(std::filesystem::exists(c.path, ignored));
        auto part = c.path;
        // += joins the suffix to the file name, whereas / would make it a separate path component.
        part += ".part";
        EXPECT_FALSE(std::filesystem::exists(part, ignored));
    }
    std::filesystem::remove_all(directory);
}

TEST(PresenterFit, FrameTimeAverage) {
    // Starting from zero, 200 equal samples must bring the average within 0.01 of the sample.
    float average = 0.0f;
    for (int i = 0; i < 200; ++i)
        average = Vulkan::SmoothFrameTime(average, 16.0f);
    EXPECT_NEAR(average, 16.0f, 0.01f);
    // A sample as long as 150 ms is left out, so a single hitch does not disturb the average.
    EXPECT_FLOAT_EQ(Vulkan::SmoothFrameTime(10.0f, 150.0f), 10.0f);
}

}  // namespace
