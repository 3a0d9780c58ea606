// The upscaler's tables: preset scale factors and render sizes, jitter phases and the Halton sequence, the preset
// file, size texts, the scene's LOD bias and the construction line.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tests/support/temp_path.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_modes.h"

namespace {

using namespace Vulkan::Upscaling;

TEST(UpscalerSizes, RenderSizeForOutputAndPreset) {
    struct Case {
        Size output;
        int preset;
        Size render;
    };
    // The divisors follow from the cases: 1.5 for preset 1, 1.7 for 2, 2 for 3 and 3 for 4.
    // Results are cut off, not rounded: 2560 / 1.5 = 1706.67 gives 1706, and 1800 / 1.7 = 1058.8
    // gives 1058. An out-of-range preset goes to the nearest valid one, so -3 acts as 0 and 9 as
    // 4.
    const Case cases[] = {
        {{1920, 1080}, 0, {1920, 1080}}, {{1920, 1080}, 1, {1280, 720}}, {{2560, 1440}, 1, {1706, 960}},
        {{3200, 1800}, 2, {1882, 1058}}, {{1920, 1080}, 3, {960, 540}},  {{1920, 1080}, 4, {640, 360}},
        {{1920, 1080}, -3, {1920, 1080}}, {{1920, 1080}, 9, {640, 360}},  {{3840, 2160}, 2, {2258, 1270}},
        {{1, 1}, 4, {2, 2}},  // never below 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderSize(c.output, c.preset), c.render)
            << c.output.width << "x" << c.output.height << " preset " << c.preset;
}

TEST(UpscalerJitter, PhaseCounts) {
    // With scaled set, the ratio is output / render; otherwise it is 1920 / scene, and render and
    // output stay 0 here. A native scene gets the base count whatever its width.
    struct Case {
        bool scaled, native;
        uint32_t scene, render, output, phases;
    };
    // The count is 8 times the squared ratio, rounded up and held to 8..256. 1920 / 1280 = 1.5
    // gives 8 x 2.25 = 18, while 2560 / 1706 is slightly above 1.5, gives 18.01 and so 19. A width
    // of 0 yields 8 instead of a division by zero.
    const Case cases[] = {
        {false, false, 1280, 0, 0, 18},     // preset 1 at 1080p output
        {true, false, 0, 1706, 2560, 19},   // preset 1 at 1440p: the real ratio
        {false, false, 640, 0, 0, 72},      // preset 4
        {false, false, 1920, 0, 0, 8},
        {false, true, 640, 0, 0, 8},        // native scene
        {false, false, 0, 0, 0, 8},
        {true, false, 0, 0, 1920, 8},
        {true, false, 0, 100, 3840, 256},   // clamped
        {true, false, 0, 3840, 1920, 8},    // clamped from below
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhaseCount(c.scaled, c.native, c.scene, c.render, c.output), c.phases)
            << c.scaled << " " << c.scene << " " << c.render << " " << c.output;
}

TEST(UpscalerJitter, HaltonSequence) {
    // The digits of k in the base are mirrored behind the point: 6 is 110 in base 2, which becomes
    // 0.011 = 0.375; 5 is 12 in base 3, which becomes 0.21 = 2/3 + 1/9 = 7/9.
    const std::tuple<uint32_t, uint32_t, float> inverses[] = {
        {1, 2, 0.5f}, {2, 2, 0.25f}, {3, 2, 0.75f}, {4, 2, 0.125f}, {6, 2, 0.375f}, {1, 3, 1.0f / 3},
        {2, 3, 2.0f / 3}, {3, 3, 1.0f / 9}, {5, 3, 7.0f / 9}, {0, 2, 0.0f},
    };
    for (const auto& [k, base, value] : inverses)
        EXPECT_FLOAT_EQ(RadicalInverse(k, base), value) << k << " base " << base;
    // The first phases as printed.
    const std::tuple<uint32_t, float, float> phases[] = {
        {1, 0.0f, -0.1667f}, {2, -0.25f, 0.1667f}, {3, 0.25f, -0.3889f}};
    // x is the base 2 inverse minus 0.5 and y the base 3 inverse minus 0.5: phase 3 gives 0.75 -
    // 0.5 = 0.25 and 1/9 - 0.5 = -0.3889.
    for (const auto& [k, x, y] : phases) {
        EXPECT_NEAR(JitterForPhase(k).x, x, 1e-4f) << k;
        EXPECT_NEAR(JitterForPhase(k).y, y, 1e-4f) << k;
    }
    // Every phase of a long cycle stays in [-0.5, 0.5).
    for (uint32_t k = 1; k <= 256; ++k) {
        // 256 is the upper clamp of PhaseCount, so the loop covers each phase a cycle can reach.
        const Jitter j = JitterForPhase(k);
        ASSERT_TRUE(j.x >= -0.5f && j.x < 0.5f && j.y >= -0.5f && j.y < 0.5f) << k;
    }
    // Phases count from 1 to the phase count inclusive; 0 only marks the state before the first
    // one.
    EXPECT_EQ(NextPhase(0, 18), 1u);  // after a reset
    EXPECT_EQ(NextPhase(17, 18), 18u);
    EXPECT_EQ(NextPhase(18, 18), 1u);
}

TEST(UpscalerSettings, PresetFile) {
    struct Case {
        const char* text;
        int preset, output, mode;
    };
    // The numbers are read in the order preset, output, mode, and each is checked by itself: a
    // refused or absent one leaves its setting as it was, here 0, 1 and 4.
    const Case cases[] = {
        {"9 2 1", 0, 2, 1},  // the preset is out of range, the rest applies
        {"3", 3, 1, 4},      // only the preset
        {"2 4", 2, 4, 4},
        {"1 1 -1", 1, 1, 4},  // a negative mode is refused
        {"1 5 6", 1, 1, 4},
        {"x 2 1", 0, 1, 4},   // nothing read
        {"", 0, 1, 4},
    };
    const std::string path = test_support::process_temp_path("preset");
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // ApplyPresetFile opens the path. Opening also truncates what the previous case wrote.
        std::ofstream(path) << c.text;
        ZeltorSettings::Values settings;
        // A starting mode that no case's file contains as its third number shows whether the mode
        // was overwritten or kept.
        settings.upscaler = 4;
        // True even for an empty or unreadable text: the result tells that the file was there, not
        // that a value was taken from it.
        EXPECT_TRUE(ApplyPresetFile(path, settings)) << c.text;
        EXPECT_EQ(settings.preset.load(), c.preset) << c.text;
        EXPECT_EQ(settings.output_res.load(), c.output) << c.text;
        EXPECT_EQ(settings.upscaler.load(), c.mode) << c.text;
    }
    // With the file gone, the same path now tests the missing-file case, which returns false and
    // keeps the default preset.
    std::remove(path.c_str());
    ZeltorSettings::Values settings;
    EXPECT_FALSE(ApplyPresetFile(path, settings));
    EXPECT_EQ(settings.preset.load(), 0);
}

TEST(UpscalerSettings, SizeTexts) {
    const std::pair<const char*, bool> cases[] = {{"2560x1440", true}, {"0x1440", false}, {"2560x", false},
                                                  {"2560", false},     {"", false},       {nullptr, false},
                                                  {"1280x720junk", true}};
    for (const auto& [text, ok] : cases) {
        // The 7x7 start value reveals a partial write: "2560x" has a valid width, yet a failed
        // parse must leave both fields alone.
        Size s{7, 7};
        EXPECT_EQ(ParseSize(text, s), ok) << (text ? text : "null");
        if (!ok) {
            EXPECT_EQ(s, (Size{7, 7}));
        }
    }
}

TEST(UpscalerSettings, SceneMipBias) {
    // The bias is log2(render / output), so half the width gives log2(0.5) = -1, one mip level
    // sharper.
    EXPECT_FLOAT_EQ(SceneMipBias(true, 1, 960, 1920), -1.0f);
    EXPECT_NEAR(SceneMipBias(true, 2, 1280, 1920), std::log2(1280.0f / 1920.0f), 1e-6f);
    EXPECT_EQ(SceneMipBias(true, 4, 960, 1920), 0.0f);  // TAA renders at output size
    EXPECT_EQ(SceneMipBias(false, 1, 960, 1920), 0.0f);
    EXPECT_EQ(SceneMipBias(true, 1, 1920, 1920), 0.0f);
    // An unknown render width of 0 gives no bias, where the logarithm would run to minus infinity.
    EXPECT_EQ(SceneMipBias(true, 1, 0, 1920), 0.0f);
}

// The bias a pipeline's mip-choosing samplers get: the setting in eighths plus the upscaler's share, only for the
// scene's passes of five colour targets or more; bit 57 keeps the upscaler's share out.
TEST(UpscalerSettings, SceneLodBias) {
    constexpr uint64_t kBit57 = 1ull << 57;
    // The setting is rounded to eighths before the scene's share is added: 0.3 x 8 = 2.4 becomes
    // 2, or 0.25, and with a share of -1 the sum is -0.75. -0.3125 x 8 = -2.5 becomes -3, or
    // -0.375. Passes that do not qualify get 0, without even the setting.
    const struct {
        const char* name;
        bool compute;
        uint32_t mask;
        float setting, scene, expected;
        uint64_t disabled;
    } cases[] = {
        {"no upscaler", false, 0x1F, 0.3f, 0.0f, 0.25f, 0},
        {"no upscaler, halves away from zero", false, 0x1F, -0.3125f, 0.0f, -0.375f, 0},
        {"scaled scene", false, 0x1F, 0.3f, -1.0f, -0.75f, 0},
        {"scaled scene, bit 57", false, 0x1F, 0.3f, -1.0f, 0.25f, kBit57},
        {"scaled scene, other bits", false, 0x1F, 0.0f, -0.5f, -0.5f, ~kBit57},
        {"four colour targets", false, 0x0F, 0.3f, -1.0f, 0.0f, 0},
        {"five targets beyond the eighth do not count", false, 0x1F00, 0.3f, -1.0f, 0.0f, 0},
        {"eight colour targets", false, 0xFF, 0.0f, -1.0f, -1.0f, 0},
        {"compute", true, 0xFF, 0.3f, -1.0f, 0.0f, 0},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(SceneLodBias(c.compute, c.mask, c.setting, c.scene, c.disabled), c.expected) << c.name;
}

TEST(UpscalerSettings, ConstructionLine) {
    // Without the SDK the mode picks the middle of the sentence; the shader hash is padded to 16
    // hex digits in each line that prints it.
    EXPECT_EQ(AvailabilityLine(true, 1, 0x9a9cf8a9, false),
              "Upscaler: FSR 3.1 not built in (no FidelityFX SDK), mode fsr3 renders natively; upscale point "
              "before compute shader 000000009a9cf8a9\n");
    EXPECT_EQ(AvailabilityLine(true, 4, 0x9a9cf8a9, false),
              "Upscaler: FSR 3.1 not built in (no FidelityFX SDK), mode taa runs the own TAA; upscale point "
              "before compute shader 000000009a9cf8a9\n");
    EXPECT_EQ(AvailabilityLine(true, 2, 0x9a9cf8a9, false),
              "Upscaler: FSR 3.1 not built in (no FidelityFX SDK), mode fsr4; upscale point "
              "before compute shader 000000009a9cf8a9\n");
    EXPECT_EQ(AvailabilityLine(true, 0, 0x9a9cf8a9, true),
              "Upscaler: FSR 3.1 available (off) on scene color before compute shader 000000009a9cf8a9\n");
    // The missing device feature outranks the rest: the SDK flag is true here, yet the line names
    // neither it nor the shader.
    EXPECT_EQ(AvailabilityLine(false, 1, 0x9a9cf8a9, true),
              "Upscaler: shaderStorageImageWriteWithoutFormat unsupported, FSR 3 off\n");
}

}  // namespace
