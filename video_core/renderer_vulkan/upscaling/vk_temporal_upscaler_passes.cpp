/*
 * Records compute passes into a command buffer the caller supplies: each Record method wraps its
 * views as descriptor writes, binds one pipeline with its push constants and dispatches over the
 * given size. RecordTaa places barriers before its dispatch and can chain RecordSharpen behind it;
 * the other Record methods place none, so their caller must synchronise the images. The static
 * helpers turn settings into the mode word and the strengths that these passes take. Pipelines and
 * sampler are built once in the constructor, so the object must outlive the GPU work that uses
 * them.
 */
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_passes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "video_core/host_shaders/taa_comp.h"
#include "video_core/host_shaders/taa_sharpen_comp.h"
#include "video_core/host_shaders/taa_sharpen_ldr_comp.h"
#include "video_core/host_shaders/upscale_merge_comp.h"
#include "video_core/host_shaders/upscale_reactive_comp.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace Vulkan {

namespace {

using DT = vk::DescriptorType;

// A global barrier names no image and changes no layout, which suits images that stay in GENERAL
// between passes.
void MemoryBarrier(vk::CommandBuffer cmdbuf, vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src,
                   vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst) {
    const vk::MemoryBarrier2 barrier{src_stage, src, dst_stage, dst};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &barrier});
}

}  // namespace

// The push sizes must match what the Record methods push: 4 bytes for the merge mode, 12 for the
// three reactive floats, 4 for the sharpening strength. Members are built in declaration order, so
// sharpen_pass exists before sharpen_ldr_pipeline borrows its layouts, and it is destroyed after
// it.
UpscalerPasses::UpscalerPasses(vk::Device device_)
    : device{device_},
      merge_pass(device, {DT::eStorageImage, DT::eStorageImage, DT::eStorageImage, DT::eSampledImage, DT::eSampledImage},
                 4, HostShaders::UPSCALE_MERGE_COMP),
      reactive_pass(device, {DT::eStorageImage, DT::eStorageImage, DT::eStorageImage}, 12,
                    HostShaders::UPSCALE_REACTIVE_COMP),
      sharpen_pass(device, {DT::eStorageImage, DT::eStorageImage}, 4, HostShaders::TAA_SHARPEN_COMP),
      sharpen_ldr_pipeline(device, sharpen_pass, HostShaders::TAA_SHARPEN_LDR_COMP),
      taa_pass(device,
               {DT::eCombinedImageSampler, DT::eCombinedImageSampler, DT::eCombinedImageSampler,
                DT::eCombinedImageSampler, DT::eStorageImage, DT::eStorageImage, DT::eStorageImage},
               sizeof(TaaParams), HostShaders::TAA_COMP) {
    // Nearest filtering gives the shader unblended texels; clamping repeats the edge texel for
    // coordinates outside the image.
    vk::SamplerCreateInfo info{};
    info.magFilter = info.minFilter = vk::Filter::eNearest;
    info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    info.addressModeU = info.addressModeV = info.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    info.maxAnisotropy = 1.0f;
    const auto [result, sampler] = device.createSampler(info);
    Check(result);
    taa_sampler = sampler;
}

// Does not wait for the GPU: work that samples through taa_sampler must have finished before this
// runs.
UpscalerPasses::~UpscalerPasses() {
    device.destroySampler(taa_sampler);
}

uint32_t UpscalerPasses::RecordTaa(vk::CommandBuffer cmdbuf, const TaaTargets& t, uint32_t history_index,
                                   const TaaParams& params, float sharpen_strength) const {
    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    // Makes earlier writes to colour, depth and motion visible to the sampled reads, and orders
    // earlier writes to the output before this pass's own.
    MemoryBarrier(cmdbuf, Stage::eAllCommands, Access::eMemoryWrite | Access::eShaderStorageWrite,
                  Stage::eComputeShader, Access::eShaderSampledRead | Access::eShaderStorageWrite);
    // A reset discards both histories' contents.
    const vk::ImageLayout old_layout = params.reset_history ? vk::ImageLayout::eUndefined : vk::ImageLayout::eGeneral;
    // Both histories need the dependency: the one read now was written by the previous pass, and
    // the one written now was read by it.
    std::array<vk::ImageMemoryBarrier2, 2> history_barriers;
    for (size_t i = 0; i < 2; ++i)
        history_barriers[i] = vk::ImageMemoryBarrier2{
            Stage::eComputeShader, Access::eShaderStorageWrite | Access::eShaderSampledRead, Stage::eComputeShader,
            Access::eShaderSampledRead | Access::eShaderStorageWrite, old_layout, vk::ImageLayout::eGeneral,
            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, t.history_images[i],
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 2, history_barriers.data()});

    // history_index must be 0 or 1. With 0 the pass writes history 0, reads history 1 and returns
    // 1, so the next call reads what this one wrote.
    const uint32_t write = history_index, read = 1 - history_index;
    // These stay named locals until Bind returns, because a descriptor write refers to its image
    // info by pointer.
    const ImageWrite color{0, DT::eCombinedImageSampler, t.color, taa_sampler};
    const ImageWrite depth{1, DT::eCombinedImageSampler, t.depth, taa_sampler};
    const ImageWrite motion{2, DT::eCombinedImageSampler, t.motion, taa_sampler};
    const ImageWrite history{3, DT::eCombinedImageSampler, t.history_views[read], taa_sampler};
    const ImageWrite result{4, DT::eStorageImage, t.output};
    const ImageWrite next{5, DT::eStorageImage, t.history_views[write]};
    const ImageWrite diagnostic{6, DT::eStorageImage, t.diagnostic};
    const std::array writes{color.write,  depth.write, motion.write,    history.write,
                            result.write, next.write,  diagnostic.write};
    taa_pass.Bind(cmdbuf, writes, &params, sizeof(params));
    PassPipeline::Dispatch(cmdbuf, t.width, t.height);
    if (sharpen_strength > 0) {
        // The sharpening reads the history just written and overwrites the output just written, so
        // both need the TAA dispatch to be complete.
        MemoryBarrier(cmdbuf, Stage::eComputeShader, Access::eShaderStorageWrite, Stage::eComputeShader,
                      Access::eShaderStorageRead | Access::eShaderStorageWrite);
        RecordSharpen(cmdbuf, t.history_views[write], t.output, false, t.width, t.height, sharpen_strength);
    }
    return 1 - history_index;
}

// Both pipelines share one layout, so the bindings and the 4-byte constant are the same for either
// target format. Source and target sizes must both cover width x height.
void UpscalerPasses::RecordSharpen(vk::CommandBuffer cmdbuf, vk::ImageView source, vk::ImageView target, bool ldr,
                                   uint32_t width, uint32_t height, float strength) const {
    const ImageWrite in{0, DT::eStorageImage, source};
    const ImageWrite out{1, DT::eStorageImage, target};
    const std::array writes{in.write, out.write};
    (ldr ? sharpen_ldr_pipeline : sharpen_pass).Bind(cmdbuf, writes, &strength, sizeof(strength));
    PassPipeline::Dispatch(cmdbuf, width, height);
}

void UpscalerPasses::RecordMerge(vk::CommandBuffer cmdbuf, vk::ImageView upscaled, vk::ImageView scene,
                                 vk::ImageView reactive, vk::ImageView motion, vk::ImageView objects, uint32_t width,
                                 uint32_t height, uint32_t mode) const {
    const ImageWrite a{0, DT::eStorageImage, upscaled}, b{1, DT::eStorageImage, scene},
        c{2, DT::eStorageImage, reactive}, d{3, DT::eSampledImage, motion}, e{4, DT::eSampledImage, objects};
    const std::array writes{a.write, b.write, c.write, d.write, e.write};
    merge_pass.Bind(cmdbuf, writes, &mode, sizeof(mode));
    PassPipeline::Dispatch(cmdbuf, width, height);
}

void UpscalerPasses::RecordReactive(vk::CommandBuffer cmdbuf, vk::ImageView opaque, vk::ImageView scene,
                                    vk::ImageView reactive, uint32_t width, uint32_t height, float scale,
                                    float max_value, float threshold) const {
    const ImageWrite a{0, DT::eStorageImage, opaque}, b{1, DT::eStorageImage, scene},
        c{2, DT::eStorageImage, reactive};
    const std::array writes{a.write, b.write, c.write};
    // The order is part of the shader interface: scale, maximum, threshold as three packed floats,
    // 12 bytes as declared for reactive_pass.
    const std::array<float, 3> params{scale, max_value, threshold};
    reactive_pass.Bind(cmdbuf, writes, params.data(), sizeof(params));
    PassPipeline::Dispatch(cmdbuf, width, height);
}

uint32_t UpscalerPasses::DiagnosticMode(const char* value) {
    if (!value)
        return 0;
    // A set variable cannot give mode 0: "0" becomes 1, "2" stays 2 and "7" becomes 3.
    const int n = std::atoi(value);
    return uint32_t(std::clamp(n, 1, 3));
}

// diagnostic must stay below 256 to keep clear of the variant bits. With diagnostic 2 and only
// mask bit 51 set the result is 0x102; mask bit 55 alone lands on bit 12, 0x1000.
uint32_t UpscalerPasses::ModeWord(uint32_t diagnostic, uint64_t disabled_mask) {
    return diagnostic | uint32_t(((disabled_mask >> 51) & 0x1F) << 8);
}

float UpscalerPasses::TaaSharpenStrength(bool sharpen, float sharpness, uint32_t diagnostic) {
    // A sharpness of 3 gives 2 and a negative one gives 0, which makes RecordTaa skip the
    // sharpening dispatch.
    const float s = std::clamp(sharpness, 0.0f, 2.0f);
    return sharpen && s > 0 && diagnostic == 0 ? s : 0.0f;
}

float UpscalerPasses::ExtraSharpenStrength(bool sharpen, float sharpness) {
    // Sharpness 1.5 gives 0.5, 2.5 is capped to 2 and gives 1, and 0.8 gives a negative value that
    // the return turns into 0.
    const float x = sharpness < 0 ? -1.0f : std::min(sharpness, 2.0f) - 1.0f;
    return sharpen && x > 0 ? x : 0.0f;
}

}  // namespace Vulkan
