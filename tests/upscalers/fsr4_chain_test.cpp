// The FSR 4 host with the synthetic v07 assets: what Record writes, frame after frame, against a CPU reference of
// the same chain; the asset lookup; and no heap allocation per frame.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shim/zeltor_settings.h"
#include "tests/upscalers/upscale_test.h"
#include "upscalers/fsr4_v07_assets.h"
#include "video_core/renderer_vulkan/upscaling/vk_fsr4.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"


namespace {

using namespace fsr4_test;
namespace fs = std::filesystem;


// Reads the whole file unchanged. A file that can't be opened gives an empty vector and no error.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The synthetic chain on the processor: the same integer steps as the test assets.
struct Reference {
    std::vector<uint32_t> init;      // initializer words
    std::vector<uint8_t> weights;    // pre-pass weight bytes
    std::vector<uint32_t> history;   // red channel of the history colour
    // Two buffers used in turn: recurrent[r] is read while recurrent[1 - r] is written, and r
    // flips after each frame.
    std::array<std::vector<uint32_t>, 2> recurrent;
    // Kept between frames. It is 1 unless automatic exposure is on.
    uint32_t exposure = 1;
    // Whether the last frame used automatic exposure, so that switching it off can be noticed.
    bool previous_auto = false;
    uint32_t r = 0;

    Reference() {
        const auto bytes = ReadBytes(fs::path(FSR4_ASSET_DIR) / "fsr4_model_v07_i8_native_initializers.bin");
        init.resize(bytes.size() / 4);
        std::memcpy(init.data(), bytes.data(), bytes.size());
        weights = ReadBytes(fs::path(FSR4_ASSET_DIR) / "fsr4_model_v07_i8_native_pre_weights.bin");
        // History and recurrent state start at zero, because the first frame reads them even when
        // no reset is asked for.
        history.assign(kW * kH, 0);
        recurrent[0].assign(kW * kH, 0);
        recurrent[1].assign(kW * kH, 0);
    }

    // One frame's inputs at render size, row by row and without padding, in the formats in which
    // they are uploaded.
    struct Input {
        std::vector<uint16_t> color;   // RGBA16F
        std::vector<float> depth;
        std::vector<uint16_t> motion;  // RG16F
    };

    // Expected RGBA of the output, as floats.
    std::vector<std::array<float, 4>> Frame(const Input& in, float jitter_x, bool reset, bool sharpen,
                                            float sharpness, bool auto_exposure) {
        // With automatic exposure the value is the number of mips the downsampling schedule has
        // for the render size. The first frame after it goes back to 1, and later ones keep that
        // 1.
        if (auto_exposure) {
            Fsr4SpdSchedule spd;
            ffxFsr4BuildSpdSchedule(kRw, kRh, &spd);
            exposure = spd.mips;
        } else if (previous_auto) {
            exposure = 1;
        }
        std::vector<std::array<float, 4>> out(kW * kH);
        for (uint32_t y = 0; y < kH; ++y) {
            for (uint32_t x = 0; x < kW; ++x) {
                // Picks the nearest render pixel. Multiplying before dividing matters: kRw / kW
                // alone would be cut to 0 when the render size is the smaller one.
                const uint32_t sx = x * kRw / kW, sy = y * kRh / kH, s = sy * kRw + sx;
                // Only red, green, depth and horizontal motion enter the sum. Red 5, green 3,
                // depth 2 and motion 1 give 5 + 6 + 2 + 1 = 14.
                uint32_t v = static_cast<uint32_t>(FromHalf(in.color[s * 4])) +
                             2 * static_cast<uint32_t>(FromHalf(in.color[s * 4 + 1])) +
                             static_cast<uint32_t>(in.depth[s]) + static_cast<uint32_t>(FromHalf(in.motion[s * 2]));
                const uint32_t i = y * kW + x;
                // A reset leaves out the history colour alone; the recurrent state in the next
                // step is added all the same.
                if (!reset)
                    v += history[i];
                v += recurrent[r][i];
                // Takes the first byte of each group of four and wraps after 256 groups.
                v += weights[((x + y) & 255) * 4];
                v += exposure;
                // Adding 8 keeps the number from going negative for jitters down to -1, which the
                // conversion to unsigned needs. A jitter of 0.25 adds 2 + 8 + 1 = 11, and -0.5
                // adds -4 + 8 + 1 = 5.
                v += static_cast<uint32_t>(jitter_x * 8.0f + 8.0f) + 1;
                // Kept for the blue channel, so a mismatch there points at the steps before the
                // twelve passes.
                const uint32_t pre = v;
                const uint32_t at = 4 + i;
                // One round per model pass, each depending on the one before. For pixel 0 the
                // first round reads init[37 + 4] and gives v * 3 + 1 + init[41]. The unsigned
                // arithmetic wraps at 32 bits by definition, so large sums stay well defined.
                for (uint32_t k = 1; k <= 12; ++k)
                    v = v * 3 + k + init[(k * 37 + at) % 22304];
                // Ten bits per channel at most: a half float holds whole numbers up to 2048
                // exactly, so these values survive the output format without rounding.
                std::array<float, 4> rgba = {float(v & 1023), float((v >> 10) & 1023), float(pre & 1023), 1.0f};
                // Stored before sharpening, so sharpening never feeds into the next frame. Writing
                // in place is fine, as each pixel reads only its own entry.
                history[i] = v & 1023;
                recurrent[1 - r][i] = v & 255;
                if (sharpen) {
                    const float t = std::clamp(sharpness, 0.0f, 1.0f);
                    // Sharpness 1 gives strength 1, 0.5 gives 0.5 and 0 gives 0.25.
                    const float strength = std::exp2(-(2.0f - 2.0f * t));
                    // Alpha shows the exposure: with an exposure of 1 it becomes 1 * 2 + 1 = 3.
                    rgba = {rgba[0] * 2 + strength * 4, rgba[1] * 2, rgba[2] * 2 + 1.0f,
                            rgba[3] * 2 + float(exposure)};
                }
                out[i] = rgba;
            }
        }
        previous_auto = auto_exposure;
        // Flipped only after the last pixel, since the whole frame must read the same recurrent
        // buffer.
        r = 1 - r;
        return out;
    }
};

// Values are whole numbers, so sums on the processor and the device can be compared exactly, and
// the frame number shifts the pattern so that stale inputs would be noticed. In frame 1 the pixel
// x 2, y 1 has red (14 + 3 + 5) % 64 = 22, green 14, depth 2 and motion 3.
Reference::Input MakeInput(uint32_t frame) {
    Reference::Input in;
    for (uint32_t y = 0; y < kRh; ++y) {
        for (uint32_t x = 0; x < kRw; ++x) {
            in.color.push_back(Half(float((x * 7 + y * 3 + frame * 5) % 64)));
            in.color.push_back(Half(float((x + y * 11 + frame) % 64)));
            in.color.push_back(Half(0.0f));
            in.color.push_back(Half(1.0f));
            in.depth.push_back(float((x ^ y ^ frame) % 16));
            in.motion.push_back(Half(float((x + frame) % 8)));
            in.motion.push_back(Half(0.0f));
        }
    }
    return in;
}

// Runs whole frames through a host: the inputs go up through staging buffers, the host records,
// and the output is copied back for Output to decode.
class Fsr4Chain : public UpscaleTest {
protected:
    // Eight bytes per pixel for the colour, four each for depth and motion. The buffers are reused
    // for each frame, which works because RunFrame waits for the device before it returns.
    HostBuffer color_staging{instance, kRw * kRh * 8};
    HostBuffer depth_staging{instance, kRw * kRh * 4};
    HostBuffer motion_staging{instance, kRw * kRh * 4};

    // Environment and settings belong to the whole process and some tests change them, so they are
    // put back before each test and before it makes a host.
    void SetUp() override {
        setenv("ZELTOR_FSR4_DIR", FSR4_ASSET_DIR, 1);
        unsetenv("ZELTOR_FSR4_OPT");
        ZeltorSettings::Get().upscaler.store(2);
    }

    // The command buffer may be null here when the frame goes to RunFrame, which fills it in.
    Vulkan::Fsr4Upscaler::Frame MakeFrame(VkCommandBuffer cmd) const {
        Vulkan::Fsr4Upscaler::Frame f = images.HostFrame(cmd);
        f.cameraNear = 0.1f;
        f.cameraFar = 3000.0f;
        return f;
    }

    // Uploads the inputs, records one upscale and reads the output back after the scheduler finished.
    bool RunFrame(Vulkan::Fsr4Upscaler& host, const Reference::Input& in, Vulkan::Fsr4Upscaler::Frame f) {
        VkCommandBuffer cmd = scheduler.CommandBuffer();
        Upload(cmd, color, color_staging, in.color.data(), in.color.size() * 2);
        Upload(cmd, depth, depth_staging, in.depth.data(), in.depth.size() * 4);
        Upload(cmd, motion, motion_staging, in.motion.data(), in.motion.size() * 2);
        Define(cmd, output);
        f.cmd = cmd;
        // Recorded after the uploads and before the readback, so that the command buffer runs them
        // in this order. The readback is recorded even when the host refuses the frame.
        const bool recorded = host.Record(f);
        Readback(cmd, output, readback);
        // The device must have finished before the mapped memory is read, or Output could see the
        // previous frame.
        scheduler.Finish();
        return recorded;
    }

    // Valid only after RunFrame; the next call overwrites the memory it decodes.
    std::vector<std::array<float, 4>> Output() const {
        std::vector<std::array<float, 4>> out(kW * kH);
        const auto* h = static_cast<const uint16_t*>(readback.mapped);
        for (size_t i = 0; i < out.size(); ++i)
            for (int c = 0; c < 4; ++c)
                out[i][c] = FromHalf(h[i * 4 + c]);
        return out;
    }
};

// Host and reference both live through all the frames, so an error in carried state shows in a
// later frame even if the first one matches.
TEST_F(Fsr4Chain, RecordMatchesTheReferenceFrameAfterFrame) {
    Vulkan::Fsr4Upscaler host(instance, scheduler);
    Reference reference;
    // The order is part of the test: automatic exposure comes on at frame 3 and goes off at frame
    // 5, the reset comes at frame 6 with history already built up, and frame 3 sets a sharpness
    // without sharpening, which must have no effect.
    const struct {
        float jitter;
        bool reset, sharpen;
        float sharpness;
        bool auto_exposure;
    } frames[] = {
        {0.25f, false, false, 0.0f, false}, {-0.25f, false, false, 0.0f, false}, {0.0f, false, true, 0.5f, false},
        {0.5f, false, false, 0.5f, true},   {0.25f, false, true, 1.0f, true},   {0.0f, false, true, 0.5f, false},
        {0.25f, true, false, 0.0f, false},  {-0.5f, false, true, 1.0f, false},
    };
    for (uint32_t n = 0; n < std::size(frames); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const auto& fr = frames[n];
        const Reference::Input in = MakeInput(n);
        Vulkan::Fsr4Upscaler::Frame f = MakeFrame(VK_NULL_HANDLE);
        f.jitter[0] = fr.jitter;
        f.reset = fr.reset;
        f.sharpen = fr.sharpen;
        f.sharpness = fr.sharpness;
        f.autoExposure = fr.auto_exposure;
        ASSERT_TRUE(RunFrame(host, in, f)) << (host.Problem() ? host.Problem() : "");
        EXPECT_EQ(host.Problem(), nullptr);
        // Moves the reference's state on, so it has to run once per frame and in the same order as
        // the host.
        const auto expected = reference.Frame(in, fr.jitter, fr.reset, fr.sharpen, fr.sharpness, fr.auto_exposure);
        const auto got = Output();
        uint32_t wrong = 0;
        // The comparison is exact. The count goes up only on a mismatch, and the first five are
        // printed while the rest are just counted.
        for (size_t i = 0; i < got.size(); ++i)
            for (int c = 0; c < 4; ++c)
                if (got[i][c] != expected[i][c] && wrong++ < 5)
                    ADD_FAILURE() << "texel " << i << " channel " << c << ": " << got[i][c] << " != "
                                  << expected[i][c];
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_FALSE(host.Fatal());
}

// Re-made images bring new views every frame: far more than the back end's eight external image entries over the
// run, never more than four in one frame.
TEST_F(Fsr4Chain, NewViewsEveryFrameKeepRecording) {
    Vulkan::Fsr4Upscaler host(instance, scheduler);
    // Keeps the outputs alive to the end. A destroyed view's handle could be given out again, and
    // then it would not be new to the back end.
    std::vector<std::unique_ptr<TestImage>> outputs;
    for (uint32_t n = 0; n < 6; ++n) {
        outputs.push_back(std::make_unique<TestImage>(instance, VK_FORMAT_R16G16B16A16_SFLOAT, kW, kH));
        VkCommandBuffer cmd = scheduler.CommandBuffer();
        Define(cmd, *outputs.back());
        Vulkan::Fsr4Upscaler::Frame f = MakeFrame(cmd);
        f.output = {outputs.back()->Handle(), outputs.back()->view, kW, kH};
        // Colour, depth and motion come back as new images as well on every other frame.
        std::unique_ptr<TestImage> fresh[3];
        // Odd frames bring four new views and even ones just the output. Over the run that makes 6
        // outputs, 9 fresh inputs and the fixture's 3, so 18 views in all.
        if (n % 2 == 1) {
            fresh[0] = std::make_unique<TestImage>(instance, VK_FORMAT_R16G16B16A16_SFLOAT, kRw, kRh);
            fresh[1] = std::make_unique<TestImage>(instance, VK_FORMAT_R32_SFLOAT, kRw, kRh);
            fresh[2] = std::make_unique<TestImage>(instance, VK_FORMAT_R16G16_SFLOAT, kRw, kRh);
            for (auto& image : fresh)
                Define(cmd, *image);
            f.color = {fresh[0]->Handle(), fresh[0]->view, kRw, kRh};
            f.depth = {fresh[1]->Handle(), fresh[1]->view, kRw, kRh};
            f.motion = {fresh[2]->Handle(), fresh[2]->view, kRw, kRh};
        } else {
            Define(cmd, color);
            Define(cmd, depth);
            Define(cmd, motion);
        }
        EXPECT_TRUE(host.Record(f)) << "frame " << n << ": " << (host.Problem() ? host.Problem() : "");
        // Waits before the fresh images go out of scope at the end of this round, as the recorded
        // commands still use them.
        scheduler.Finish();
    }
}

// A copy of the synthetic assets that a test may change.
fs::path CopyAssets(const std::string& name) {
    // Named after the case and the process, and emptied first in case an earlier run left
    // something behind. The caller removes it.
    const fs::path dir = fs::temp_directory_path() / ("zeltor-fsr4-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(FSR4_ASSET_DIR))
        fs::copy_file(entry.path(), dir / entry.path().filename());
    return dir;
}

// Covers a pass found in opt/, the same pass with opt/ switched off, and two weight files that are
// each one byte short. Each case has its own directory and host.
TEST_F(Fsr4Chain, AssetLookup) {
    const std::string pass3 = "fsr4_model_v07_i8_native_1080_pass3.spv";
    const struct {
        const char* name;
        const char* opt;        // ZELTOR_FSR4_OPT, null for unset
        bool pass3_in_opt_only;  // pass 3 moved into opt/
        const char* truncate;   // a weight file cut short
        bool ok;
        std::string line;       // a line expected on standard output
    } cases[] = {
        {"opt", nullptr, true, nullptr, true, "Upscaler: FSR 4, 1 passes from DIR/opt/\n"},
        {"opt-off", "0", true, nullptr, false,
         "Upscaler: FSR 4 unavailable: missing DIR/" + pass3 + " (FSR 4 asset files are not included; see README)\n"},
        {"weights", nullptr, false, "fsr4_model_v07_i8_native_pre_weights.bin", false,
         "Upscaler: FSR 4 unavailable: model weights have an unexpected size\n"},
        {"initializers", nullptr, false, "fsr4_model_v07_i8_native_initializers.bin", false,
         "Upscaler: FSR 4 unavailable: model weights have an unexpected size\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = CopyAssets(c.name);
        if (c.pass3_in_opt_only) {
            fs::create_directories(dir / "opt");
            // Moved and not copied, so the pass can be found only if opt/ is searched.
            fs::rename(dir / pass3, dir / "opt" / pass3);
        }
        if (c.truncate)
            fs::resize_file(dir / c.truncate, fs::file_size(dir / c.truncate) - 1);
        setenv("ZELTOR_FSR4_DIR", dir.c_str(), 1);
        if (c.opt)
            setenv("ZELTOR_FSR4_OPT", c.opt, 1);
        else
            unsetenv("ZELTOR_FSR4_OPT");
        // DIR stands for the temporary directory, whose name is known only at run time. Each
        // expected line has it at most once, so one replacement is enough.
        std::string line = c.line;
        if (const size_t at = line.find("DIR"); at != std::string::npos)
            line.replace(at, 3, dir.string());
        {
            // The inner block ends the host's life before the directory is deleted.
            Vulkan::Fsr4Upscaler host(instance, scheduler);
            testing::internal::CaptureStdout();
            const bool first = RunFrame(host, MakeInput(0), MakeFrame(VK_NULL_HANDLE));
            // The second frame shows that the outcome lasts: a loaded model keeps working and a
            // failure is not tried away.
            const bool second = RunFrame(host, MakeInput(1), MakeFrame(VK_NULL_HANDLE));
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(first, c.ok);
            EXPECT_EQ(second, c.ok);
            EXPECT_EQ(host.Fatal(), !c.ok);
            const size_t at = out.find(line);
            EXPECT_NE(at, std::string::npos) << out;
            // Printed once, however many frames fail with it.
            if (at != std::string::npos) {
                // Searching on from one past the first hit finds a repeat of the line.
                EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
            }
        }
        fs::remove_all(dir);
    }
}

// The shipped build has no assets: the first frame ends FSR 4 for good with one line.
TEST_F(Fsr4Chain, WithoutAssetsItIsFatalOnce) {
    // An empty directory that does exist, so the message is about the first file looked for.
    const fs::path dir = fs::temp_directory_path() / ("zeltor-fsr4-none-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("ZELTOR_FSR4_DIR", dir.c_str(), 1);
    Vulkan::Fsr4Upscaler host(instance, scheduler);
    testing::internal::CaptureStdout();
    for (int n = 0; n < 3; ++n)
        EXPECT_FALSE(RunFrame(host, MakeInput(0), MakeFrame(VK_NULL_HANDLE)));
    const std::string out = testing::internal::GetCapturedStdout();
    // Compared as a whole, so the three refused frames may print nothing beyond this one line.
    EXPECT_EQ(out, "Upscaler: FSR 4 unavailable: missing " + dir.string() +
                       "/fsr4_model_v07_i8_native_1080_pre.spv (FSR 4 asset files are not included; see README)\n");
    EXPECT_TRUE(host.Fatal());
    ASSERT_NE(host.Problem(), nullptr);
    fs::remove_all(dir);
}

TEST_F(Fsr4Chain, ReplayStopsAtItsDeviceCheckHere) {
    // Selects the replay path, and must be set before the host is made.
    ZeltorSettings::Get().upscaler.store(3);
    Vulkan::Fsr4Upscaler host(instance, scheduler);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RunFrame(host, MakeInput(0), MakeFrame(VK_NULL_HANDLE)));
    const std::string out = testing::internal::GetCapturedStdout();
    // Put back before the skip below, which leaves the test at once.
    ZeltorSettings::Get().upscaler.store(2);
    if (instance.IsShaderMixedFloatDotProductSupported())
        GTEST_SKIP() << "the device offers the mixed-float dot product";
    EXPECT_EQ(out,
              "Upscaler: FSR 4 unavailable: FSR 4.1.1 needs INT8 dot products and "
              "VK_VALVE_shader_mixed_float_dot_product\n");
    EXPECT_TRUE(host.Fatal());
}

// Seven of the eight facts are needed by both paths; the mixed-float dot product is needed by the
// replay alone.
TEST(Fsr4DeviceFacts, Requirements) {
    Vulkan::Fsr4DeviceFacts all{true, true, true, true, true, true, true, true};
    EXPECT_TRUE(Vulkan::MeetsFsr4V07(all));
    EXPECT_TRUE(Vulkan::MeetsFsr4Replay(all));
    bool Vulkan::Fsr4DeviceFacts::*fields[] = {
        &Vulkan::Fsr4DeviceFacts::shader_float16,          &Vulkan::Fsr4DeviceFacts::shader_int8,
        &Vulkan::Fsr4DeviceFacts::shader_int16,            &Vulkan::Fsr4DeviceFacts::integer_dot_product,
        &Vulkan::Fsr4DeviceFacts::compute_derivatives_extension, &Vulkan::Fsr4DeviceFacts::derivative_group_linear,
        &Vulkan::Fsr4DeviceFacts::storage_image_extended_formats};
    for (auto field : fields) {
        // A fresh copy each time, so exactly one fact is false and the refusal can be put down to
        // it.
        Vulkan::Fsr4DeviceFacts f = all;
        f.*field = false;
        EXPECT_FALSE(Vulkan::MeetsFsr4V07(f));
        EXPECT_FALSE(Vulkan::MeetsFsr4Replay(f));
    }
    Vulkan::Fsr4DeviceFacts no_mixed = all;
    no_mixed.mixed_float_dot_product = false;
    EXPECT_TRUE(Vulkan::MeetsFsr4V07(no_mixed));
    EXPECT_FALSE(Vulkan::MeetsFsr4Replay(no_mixed));
    // The v07 path passes on this device.
    EXPECT_TRUE(Vulkan::MeetsFsr4V07(Vulkan::ReadFsr4DeviceFacts(vulkan_test::TestInstance())));
}

}  // namespace
