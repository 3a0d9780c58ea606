// The FSR 4.1.1 replay upscaler with synthetic assets: what it writes, its asset errors, and the host's replay
// path with injected device facts (this device lacks the mixed-float dot product).
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "gpu/shim/zeltor_settings.h"
#include "tests/upscalers/upscale_test.h"
#include "upscalers/fsr411_upscaler.h"
#include "video_core/renderer_vulkan/upscaling/vk_fsr4.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using namespace fsr4_test;
namespace fs = std::filesystem;

// Works on small images, 24 x 16 in and 32 x 24 out. SetUp fills the colour values on the CPU,
// Begin records their upload and MakeFrame describes the images, so a frame whose output is
// checked needs Begin before Record.
class Fsr411Replay : public UpscaleTest {
protected:
    HostBuffer staging{instance, kRw * kRh * 8};
    std::vector<uint16_t> pixels;

    // Red counts from 0 to 49 and starts over, so a pixel's value tells which source pixel it came
    // from, modulo 50. Integers this small are exact in a half float, which lets the test compare
    // with equality.
    void SetUp() override {
        for (uint32_t i = 0; i < kRw * kRh; ++i)
            for (uint16_t c : {Half(float(i % 50)), Half(0.0f), Half(0.0f), Half(1.0f)})
                pixels.push_back(c);
    }
    Fsr411::Frame MakeFrame(VkCommandBuffer cmd) const {
        Fsr411::Frame f{};
        f.cmd = cmd;
        f.color = {color.Handle(), color.view, kRw, kRh};
        f.depth = {depth.Handle(), depth.view, kRw, kRh};
        f.motion = {motion.Handle(), motion.view, kRw, kRh};
        f.output = {output.Handle(), output.view, kW, kH};
        f.renderWidth = kRw;
        f.renderHeight = kRh;
        f.motionScale[0] = f.motionScale[1] = 1.0f;
        f.preExposure = 1.0f;
        return f;
    }

    VkCommandBuffer Begin() {
        VkCommandBuffer cmd = scheduler.CommandBuffer();
        Upload(cmd, color, staging, pixels.data(), pixels.size() * 2);
        Define(cmd, depth);
        Define(cmd, motion);
        Define(cmd, output);
        return cmd;
    }
};

TEST_F(Fsr411Replay, RecordWritesTheSyntheticChain) {
    Fsr411::Upscaler replay(instance.GetPhysicalDevice(), instance.GetDevice(), FSR411_ASSET_DIR);
    EXPECT_EQ(replay.Describe(), " output 0x0");
    // The last frame asks for a sharpness of 2.0, which is expected to act as 1.0.
    const struct {
        bool sharpen, auto_exposure;
        float sharpness;
    } frames[] = {{false, false, 0.0f}, {true, false, 0.5f}, {false, true, 0.0f}, {true, true, 2.0f}};
    for (const auto& fr : frames) {
        SCOPED_TRACE(std::to_string(fr.sharpen) + std::to_string(fr.auto_exposure));
        VkCommandBuffer cmd = Begin();
        Fsr411::Frame f = MakeFrame(cmd);
        f.sharpen = fr.sharpen;
        f.sharpness = fr.sharpness;
        f.autoExposure = fr.auto_exposure;
        ASSERT_TRUE(replay.Record(f)) << replay.Error();
        EXPECT_TRUE(replay.UsedSlot());
        Readback(cmd, output, readback);
        scheduler.Finish();
        // The exposure is the schedule's mip count (4 for 24 x 16) with the downsampler, else the fixed 1.0.
        const float exposure = fr.auto_exposure ? 4.0f : 1.0f;
        const float strength = fr.sharpness > 1.0f ? 1.0f : 0.5f;
        const auto* h = static_cast<const uint16_t*>(readback.mapped);
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < kH; ++y) {
            for (uint32_t x = 0; x < kW; ++x) {
                // The nearest source pixel by integer division. For x = 31, y = 23 the row is 23 *
                // 16 / 24 = 15 and the column 31 * 24 / 32 = 23, so s = 15 * 24 + 23 = 383 and red
                // is 33. With the fixed exposure that makes 34, and sharpened at 0.5 it is 34 * 2
                // + 2 = 70.
                const uint32_t s = (y * kRh / kH) * kRw + x * kRw / kW;
                float expected = float(s % 50) + exposure;
                if (fr.sharpen)
                    expected = expected * 2 + strength * 4;
                wrong += FromHalf(h[(y * kW + x) * 4]) != expected;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(replay.Describe(), "t1080_m0 output 32x24");
}

// Copies the asset files to a temporary directory, so that a test can damage them without touching
// the originals. The process id keeps parallel runs apart, and anything left under the same name
// is cleared first. The caller removes the directory.
fs::path CopyVariant(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("zeltor-fsr411-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "t1080_m0");
    for (const auto& entry : fs::directory_iterator(fs::path(FSR411_ASSET_DIR) / "t1080_m0"))
        fs::copy_file(entry.path(), dir / "t1080_m0" / entry.path().filename());
    return dir;
}

TEST_F(Fsr411Replay, AssetErrors) {
    // A shader of 18 bytes is not a whole number of 32-bit words and is reported as missing. One
    // of 16 bytes is, but it is shorter than the five-word SPIR-V header. The initializer has to
    // be exactly 131072 bytes, so one byte less or more is refused.
    const struct {
        const char* name;
        const char* file;
        int64_t size;  // -1 removes the file
        std::string error;
    } cases[] = {
        {"rcas", "rcas.spv", -1, "missing DIR/t1080_m0/rcas.spv (FSR 4.1.1 asset files are not included; see README)"},
        {"odd", "pass3.spv", 18, "missing DIR/t1080_m0/pass3.spv (FSR 4.1.1 asset files are not included; see README)"},
        {"short", "pass3.spv", 16, "DIR/t1080_m0/pass3.spv: not SPIR-V"},
        {"small", "initializer.bin", 131071, "missing or wrong DIR/t1080_m0/initializer.bin"},
        {"large", "initializer.bin", 131073, "missing or wrong DIR/t1080_m0/initializer.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = CopyVariant(c.name);
        const fs::path file = dir / "t1080_m0" / c.file;
        if (c.size < 0)
            fs::remove(file);
        else
            fs::resize_file(file, static_cast<uintmax_t>(c.size));
        Fsr411::Upscaler replay(instance.GetPhysicalDevice(), instance.GetDevice(), dir.string());
        EXPECT_FALSE(replay.Record(MakeFrame(scheduler.CommandBuffer())));
        std::string expected = c.error;
        // The directory is known only at run time, so its path replaces the DIR in the expected
        // text.
        expected.replace(expected.find("DIR"), 3, dir.string());
        EXPECT_EQ(replay.Error(), expected);
        // An asset error comes before a constant slot is taken, unlike the post pass error in the
        // last test, whose frames keep theirs.
        EXPECT_FALSE(replay.UsedSlot());
        fs::remove_all(dir);
    }
}

TEST_F(Fsr411Replay, SizesAndVariants) {
    Fsr411::Upscaler replay(instance.GetPhysicalDevice(), instance.GetDevice(), FSR411_ASSET_DIR);
    // The render size may not be zero or exceed the output in either direction: 33 is wider than
    // 32, and 25 is taller than 24. The last two rows are one pixel past an output limit of 3840 x
    // 2160.
    const struct {
        uint32_t rw, rh, ow, oh;
        std::string error;
    } cases[] = {
        {33, 16, 32, 24, "unsupported size 33x16 -> 32x24"},
        {24, 25, 32, 24, "unsupported size 24x25 -> 32x24"},
        {0, 16, 32, 24, "unsupported size 0x16 -> 32x24"},
        {24, 16, 3841, 24, "unsupported size 24x16 -> 3841x24"},
        {24, 16, 32, 2161, "unsupported size 24x16 -> 32x2161"},
    };
    for (const auto& c : cases) {
        Fsr411::Frame f = MakeFrame(scheduler.CommandBuffer());
        f.renderWidth = c.rw;
        f.renderHeight = c.rh;
        f.output.width = c.ow;
        f.output.height = c.oh;
        EXPECT_FALSE(replay.Record(f));
        EXPECT_EQ(replay.Error(), c.error);
    }
    // The large tier and the second model have no assets here: the variant's directory is named in the text.
    Fsr411::Frame f = MakeFrame(scheduler.CommandBuffer());
    f.useModel1 = true;
    EXPECT_FALSE(replay.Record(f));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that ignores the hint after the file name.
    EXPECT_EQ(replay.Error().rfind("missing " FSR411_ASSET_DIR "/t1080_m1/spd.spv", 0), 0u) << replay.Error();
}

TEST_F(Fsr411Replay, HostReplayPathWithInjectedFacts) {
    // The setting is reached through a global accessor and outlives this test, so 2 is stored at
    // the end for the tests that follow.
    ZeltorSettings::Get().upscaler.store(3);
    setenv("ZELTOR_FSR411_DIR", FSR411_ASSET_DIR, 1);
    Vulkan::Fsr4DeviceFacts facts = Vulkan::ReadFsr4DeviceFacts(instance);
    facts.mixed_float_dot_product = true;
    Vulkan::Fsr4Upscaler host(instance, scheduler, facts);
    Vulkan::Fsr4Upscaler::Frame f = images.HostFrame(VK_NULL_HANDLE);
    // Two good frames and one refused frame must print exactly two lines: the replay is announced
    // once, not per frame.
    testing::internal::CaptureStdout();
    for (int n = 0; n < 2; ++n) {
        f.cmd = Begin();
        EXPECT_TRUE(host.Record(f)) << (host.Problem() ? host.Problem() : "");
        scheduler.Finish();
    }
    // A refused size is not permanent.
    f.cmd = scheduler.CommandBuffer();
    f.renderWidth = kW + 1;
    EXPECT_FALSE(host.Record(f));
    EXPECT_FALSE(host.Fatal());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Upscaler: FSR 4.1.1 replay, t1080_m0 output 32x24\n"
                   "Upscaler: FSR 4 unavailable: FSR 4.1.1: unsupported size 33x16 -> 32x24\n");
    scheduler.Finish();
    ZeltorSettings::Get().upscaler.store(2);
}

// A frame that failed after taking a constant slot still holds it: eight of them in one submission leave no slot
// for a ninth, which is refused instead of overwriting constants the GPU has yet to read.
TEST_F(Fsr411Replay, FailedFramesStillHoldTheirSlots) {
    const fs::path dir = CopyVariant("unknown");
    // A post pass whose resource names the replay does not know: built from a pass with an unknown name.
    {
        std::ifstream in(fs::path(FSR411_ASSET_DIR) / "t1080_m0" / "rcas.spv", std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const size_t at = bytes.find("cbRCAS");
        ASSERT_NE(at, std::string::npos);
        // The new name has the same length, so the word counts and offsets inside the SPIR-V stay
        // valid and only the name differs.
        bytes.replace(at, 6, "cbXXXX");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the host reads it.
        std::ofstream(dir / "t1080_m0" / "postpass.spv", std::ios::binary) << bytes;
    }
    ZeltorSettings::Get().upscaler.store(3);
    setenv("ZELTOR_FSR411_DIR", dir.c_str(), 1);
    Vulkan::Fsr4DeviceFacts facts = Vulkan::ReadFsr4DeviceFacts(instance);
    facts.mixed_float_dot_product = true;
    Vulkan::Fsr4Upscaler host(instance, scheduler, facts);
    Vulkan::Fsr4Upscaler::Frame f = images.HostFrame(VK_NULL_HANDLE);
    f.cmd = Begin();
    testing::internal::CaptureStdout();
    // There is no Finish between these frames, so all eight belong to one submission and each
    // keeps the slot it took.
    for (int n = 0; n < 8; ++n) {
        EXPECT_FALSE(host.Record(f));
        ASSERT_NE(host.Problem(), nullptr);
        EXPECT_STREQ(host.Problem(), "FSR 4.1.1: postpass: unknown resource cbXXXX");
    }
    // The different message shows that the slot is asked for before the post pass is reached.
    EXPECT_FALSE(host.Record(f));
    EXPECT_STREQ(host.Problem(), "FSR 4.1.1: eight upscales are already recorded for this submission");
    EXPECT_FALSE(host.Fatal());
    testing::internal::GetCapturedStdout();
    scheduler.Finish();
    // Once the GPU has passed them the slots are free again.
    f.cmd = Begin();
    // The post pass error is back, which means this frame was given a slot again.
    EXPECT_FALSE(host.Record(f));
    EXPECT_STREQ(host.Problem(), "FSR 4.1.1: postpass: unknown resource cbXXXX");
    scheduler.Finish();
    ZeltorSettings::Get().upscaler.store(2);
    fs::remove_all(dir);
}

}  // namespace
