// The upscaler's own compute passes: the TAA back end with its sharpening, the extra sharpening pass, the merge of
// the upscaled colour into the game's scene colour, and the reactive mask. Pipelines and the TAA sampler are made
// once; every pass records into a given command buffer with push descriptors, in 8 x 8 groups.
#pragma once

#include <array>
#include <cstdint>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_pass.h"

namespace Vulkan {

class UpscalerPasses {
public:
    // The TAA pass's 64 bytes of push constants.
    struct TaaParams {
        std::array<float, 2> jitter{};
        uint32_t reset_history = 0;
        uint32_t mode = 0;  // bits 0-7 diagnostic mode 0 to 3, bits 8-12 variants
        std::array<float, 12> depth{};  // proj, prev_proj, previous_z (CameraMotion::TaaDepthParameters)
    };
    static_assert(sizeof(TaaParams) == 64);

    // All views in layout GENERAL; the history images ping-pong, entry `history_index` is written.
    struct TaaTargets {
        vk::ImageView color, depth, motion;
        std::array<vk::Image, 2> history_images;
        std::array<vk::ImageView, 2> history_views;
        vk::ImageView output, diagnostic;
        uint32_t width = 0, height = 0;
    };

    explicit UpscalerPasses(vk::Device device);
    ~UpscalerPasses();
    UpscalerPasses(const UpscalerPasses&) = delete;
    UpscalerPasses& operator=(const UpscalerPasses&) = delete;

    // The TAA pass, then (strength above 0) its sharpening of the result into the output; the history keeps the
    // unsharpened result. Returns the next frame's history index.
    uint32_t RecordTaa(vk::CommandBuffer cmdbuf, const TaaTargets& targets, uint32_t history_index,
                       const TaaParams& params, float sharpen_strength) const;
    // Sharpens `source` (RGBA32F storage) into `target` (RGBA16F, or RGBA8 with ldr).
    void RecordSharpen(vk::CommandBuffer cmdbuf, vk::ImageView source, vk::ImageView target, bool ldr, uint32_t width,
                       uint32_t height, float strength) const;
    void RecordMerge(vk::CommandBuffer cmdbuf, vk::ImageView upscaled, vk::ImageView scene, vk::ImageView reactive,
                     vk::ImageView motion, vk::ImageView objects, uint32_t width, uint32_t height,
                     uint32_t mode) const;
    void RecordReactive(vk::CommandBuffer cmdbuf, vk::ImageView opaque, vk::ImageView scene, vk::ImageView reactive,
                        uint32_t width, uint32_t height, float scale, float max_value, float threshold) const;

    // ZELTOR_TAA_DIAGNOSTICS as the mode: unset 0, else its number clamped to 1 to 3 (not a number: 1).
    static uint32_t DiagnosticMode(const char* value);
    // The diagnostic mode with bits 51 to 55 of the disabled-optimisation mask as bits 8 to 12.
    static uint32_t ModeWord(uint32_t diagnostic, uint64_t disabled_mask);
    // The sharpening inside TAA: the sharpness clamped to 0 to 2, 0 when sharpening is off or diagnostics are on.
    static float TaaSharpenStrength(bool sharpen, float sharpness, uint32_t diagnostic);
    // The extra pass after the other back ends: only a sharpness above 1 sharpens, by sharpness - 1 (at most 1).
    static float ExtraSharpenStrength(bool sharpen, float sharpness);

    vk::Sampler TaaSampler() const { return taa_sampler; }

private:
    vk::Device device;
    PassPipeline merge_pass;
    PassPipeline reactive_pass;
    PassPipeline sharpen_pass;
    PassPipeline sharpen_ldr_pipeline;
    PassPipeline taa_pass;
    vk::Sampler taa_sampler;
};

}  // namespace Vulkan
