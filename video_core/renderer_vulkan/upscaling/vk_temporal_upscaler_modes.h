// The temporal upscaler's tables and small rules: scale factors of the presets, the render size for an output
// size, the jitter sequence and its phase count, the preset file, size texts, the scene's texture LOD bias, and
// the construction line that says which back end this build and device can run.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/shim/zeltor_settings.h"

namespace Vulkan::Upscaling {

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// Output size over render size for presets 0 to 4 (below 0 counts as 0, above 4 as 4).
double ScaleFactor(int preset);

// Each dimension 2 x max(1, round(output / scale / 2)), rounding half away from zero.
Size RenderSize(Size output, int preset);

// Jitter phases per cycle, 8 to 256: ceil(8 x ratio^2) with ratio = 1920 / scene width in the native-output style
// and output width / render width in the scaled style; 8 when a width is 0 or the scene renders natively.
uint32_t PhaseCount(bool scaled, bool scene_native, uint32_t scene_width, uint32_t render_width,
                    uint32_t output_width);

// The radical inverse of k in base b (the Halton sequence), accumulated in single precision.
float RadicalInverse(uint32_t k, uint32_t base);

// The sub-pixel jitter of phase k (1-based), each coordinate in [-0.5, 0.5).
struct Jitter {
    float x = 0;
    float y = 0;
};
Jitter JitterForPhase(uint32_t k);

// The next phase after `phase` in a cycle of `count`: 1 to count, starting again at 1.
uint32_t NextPhase(uint32_t phase, uint32_t count);

// "WxH" with two non-zero numbers; otherwise false and `out` unchanged.
bool ParseSize(const char* text, Size& out);

// The preset file's "%d %d %d": preset (0 to 4), output index (0 to 4), upscaler mode (0 to 5, only when all three
// were read); each value outside its range is ignored on its own. False when the file cannot be opened.
bool ApplyPresetFile(const std::string& path, ZeltorSettings::Values& settings);

// log2(render width / output width) while upscaling with a back end other than TAA and the render is narrower.
float SceneMipBias(bool active, int mode, uint32_t render_width, uint32_t output_width);

// Bit of the disabled-optimisation mask that keeps the upscaler's share out of the scene's texture LOD bias.
inline constexpr uint64_t kNoSceneMipBiasBit = 1ull << 57;

// The texture LOD bias of a pipeline's samplers: 0 for compute and for passes with fewer than five of colour
// targets 0 to 7 in `color_mask` (the scene's geometry passes have more); else the mip_lod_bias `setting` rounded
// to 1/8 (halves away from zero) plus `scene_mip_bias`, which `disabled` leaves out with kNoSceneMipBiasBit.
float SceneLodBias(bool compute, uint32_t color_mask, float setting, float scene_mip_bias, uint64_t disabled);

// The upscaler's construction line, with its newline: which back end can run and where the upscale happens.
std::string AvailabilityLine(bool storage_write_without_format, int mode, uint64_t upscale_before_cs,
                             bool fsr3_built_in);

}  // namespace Vulkan::Upscaling
