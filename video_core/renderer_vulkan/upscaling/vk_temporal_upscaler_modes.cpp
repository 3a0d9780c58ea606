/*
 * Turns presets, phases and mode numbers into the values the upscaler works with: sizes, sub-pixel
 * jitter and texture LOD bias. The functions keep no state: the caller holds the phase and steps
 * it with NextPhase, using PhaseCount for the cycle length and JitterForPhase for the offset.
 * ApplyPresetFile alone reads a file, and stores what it accepts in the settings it is given.
 */
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_modes.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace Vulkan::Upscaling {

double ScaleFactor(int preset) {
    static constexpr double kFactors[] = {1.0, 1.5, 1.7, 2.0, 3.0};
    return kFactors[std::clamp(preset, 0, 4)];
}

Size RenderSize(Size output, int preset) {
    const double s = ScaleFactor(preset);
    const auto dimension = [s](uint32_t o) {
        // Halving before rounding and doubling after keeps the size even, and the max keeps it at
        // 2 or more. For 1920 at preset 2, 1920 / 1.7 / 2 = 564.7 rounds to 565 and gives 1130.
        return uint32_t(2 * std::max(1.0, std::round(double(o) / s / 2.0)));
    };
    return {dimension(output.width), dimension(output.height)};
}

uint32_t PhaseCount(bool scaled, bool scene_native, uint32_t scene_width, uint32_t render_width,
                    uint32_t output_width) {
    double n = 8;
    if (!scaled) {
        if (!scene_native && scene_width != 0)
            n = std::ceil(8.0 * std::pow(1920.0 / scene_width, 2.0));
    } else if (render_width != 0 && output_width != 0) {
        // The ratio is squared because the pixel count grows in both directions: 1920 over 1280
        // gives 8 x 2.25 = 18 phases, 1920 over 960 gives 32. A render wider than the output falls
        // below 8 and is clamped up.
        n = std::ceil(8.0 * std::pow(double(output_width) / render_width, 2.0));
    }
    return uint32_t(std::clamp(n, 8.0, 256.0));
}

float RadicalInverse(uint32_t k, uint32_t base) {
    float result = 0, weight = 1.0f / float(base);
    for (; k > 0; k /= base) {
        result += float(k % base) * weight;
        weight /= float(base);
    }
    return result;
}

Jitter JitterForPhase(uint32_t k) {
    return {RadicalInverse(k, 2) - 0.5f, RadicalInverse(k, 3) - 0.5f};
}

uint32_t NextPhase(uint32_t phase, uint32_t count) {
    // The modulo also brings a phase back into range when the count has shrunk: 20 in a cycle of 8
    // becomes 5. `count` must not be 0, which PhaseCount guarantees with its minimum of 8.
    return phase % count + 1;
}

bool ParseSize(const char* text, Size& out) {
    unsigned w = 0, h = 0;
    if (!text || std::sscanf(text, "%ux%u", &w, &h) != 2 || w == 0 || h == 0)
        return false;
    out = {w, h};
    return true;
}

bool ApplyPresetFile(const std::string& path, ZeltorSettings::Values& settings) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    int preset = 0, output = 0, mode = 0;
    const int n = std::fscanf(file, "%d %d %d", &preset, &output, &mode);
    std::fclose(file);
    // `n` tells which values were really read, so the zeros they start from are not stored by
    // mistake. An empty file changes nothing and still returns true.
    if (n >= 1 && preset >= 0 && preset <= 4)
        settings.preset.exchange(preset);
    if (n >= 2 && output >= 0 && output <= 4)
        settings.output_res.exchange(output);
    if (n == 3 && mode >= 0 && mode <= 5)
        settings.upscaler.exchange(mode);
    return true;
}

float SceneMipBias(bool active, int mode, uint32_t render_width, uint32_t output_width) {
    if (!active || mode == 4 || render_width == 0 || render_width >= output_width)
        return 0.0f;
    // Negative here, which selects sharper mips: 1280 over 1920 gives about -0.585.
    return std::log2(float(render_width) / float(output_width));
}

float SceneLodBias(bool compute, uint32_t color_mask, float setting, float scene_mip_bias, uint64_t disabled) {
    if (compute || std::popcount(color_mask & 0xFFu) < 5)
        return 0.0f;
    // Only the setting is rounded: -0.3 becomes -2.4 eighths, then -0.25. The upscaler's share is
    // added afterwards at full precision.
    const float bias = std::round(8.0f * setting) / 8.0f;
    return (disabled & kNoSceneMipBiasBit) != 0 ? bias : bias + scene_mip_bias;
}

std::string AvailabilityLine(bool storage_write_without_format, int mode, uint64_t upscale_before_cs,
                             bool fsr3_built_in) {
    char line[256];
    if (!storage_write_without_format)
        return "Upscaler: shaderStorageImageWriteWithoutFormat unsupported, FSR 3 off\n";
    if (fsr3_built_in)
        std::snprintf(line, sizeof(line), "Upscaler: FSR 3.1 available (%s) on scene color before compute shader "
                                          "%016" PRIx64 "\n",
                      mode != 0 ? "on" : "off", upscale_before_cs);
    else
        // The chosen mode by its settings name, and what it does without FSR 3.1.
        std::snprintf(line, sizeof(line), "Upscaler: FSR 3.1 not built in (no FidelityFX SDK), mode %s%s; upscale "
                                          "point before compute shader %016" PRIx64 "\n",
                      ZeltorSettings::UpscalerName(mode),
                      mode == 1 ? " renders natively" : mode == 4 ? " runs the own TAA" : "", upscale_before_cs);
    return line;
}

}  // namespace Vulkan::Upscaling
