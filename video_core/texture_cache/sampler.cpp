/*
 * Translates a console sampler descriptor into a Vulkan sampler. SamplerCreateInfoFor does the
 * translation from the descriptor and a SamplerFacts value, without touching the device or guest
 * memory. The Sampler constructor gathers those facts, adds the custom border colour where the
 * result calls for one, and creates the handle.
 */
#include "video_core/texture_cache/sampler.h"

#include <algorithm>

#include "common/assert.h"
#include "core/memory.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace AmdGpu {

// The field is an exponent: 0 to 4 stand for ratios 1 to 16, so 3 gives 8. Larger values are
// treated as unreachable.
float Sampler::MaxAniso() const {
    static constexpr std::array<float, 5> ratios{1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    const uint32_t field = MaxAnisoRatio();
    if (field >= ratios.size())
        UNREACHABLE_MSG("Unknown anisotropy ratio {}", field);
    return ratios[field];
}

}  // namespace AmdGpu

namespace VideoCore {

vk::SamplerCreateInfo SamplerCreateInfoFor(const AmdGpu::Sampler& sampler, bool compare_enable,
                                           float extra_lod_bias, const SamplerFacts& facts) {
    namespace LiverpoolToVK = Vulkan::LiverpoolToVK;
    // LOD fields have 8 fraction bits, so 640 means 2.5.
    const float max_lod = float(sampler.MaxLod()) / 256.0f;
    // Forced anisotropy only helps samplers that minify across a used mip chain; depth compares keep their own.
    const bool forced = !compare_enable && facts.anisotropy_setting >= 2 && sampler.MinFilter() != 0 &&
                        sampler.MipFilter() != 0 && max_lod > 0.0f;
    // The high bit of either filter marks its anisotropic form.
    const bool asked = (sampler.MagFilter() & 2) != 0 || (sampler.MinFilter() & 2) != 0;
    // The ratio field is read only when a filter is anisotropic, so an out-of-range value in
    // another sampler never reaches the unreachable case in MaxAniso.
    const float ratio = asked ? sampler.MaxAniso() : 1.0f;
    const bool anisotropy = (asked || forced) && facts.anisotropy_feature;
    float max_anisotropy = 1.0f;
    if (anisotropy) {
        // The setting can raise the descriptor's ratio but not lower it: setting 8 with ratio 2
        // gives 8, with ratio 16 gives 16. The device limit is applied last.
        const float wanted = std::max(forced ? float(facts.anisotropy_setting) : 1.0f, ratio);
        max_anisotropy = wanted < 1.0f ? 1.0f : std::min(wanted, facts.max_anisotropy);
    }

    vk::BorderColor border_color = LiverpoolToVK::BorderColor(sampler.BorderColorType());
    // The constructor tests the border colour in the returned info, so this fallback also keeps it
    // from reading the guest table and chaining the extension structure.
    if (border_color == vk::BorderColor::eFloatCustomEXT && !facts.custom_border_color) {
        LOG_WARNING("Render.Vulkan", "Custom border color is not supported, falling back to black");
        border_color = vk::BorderColor::eFloatOpaqueBlack;
    }

    // 0.00390625 is 1/256: a field of 128 with an extra bias of 0.25 gives 0.75. Vulkan requires
    // the sum to stay within the device limit, so the clamp follows the addition.
    const float lod_bias = std::clamp(float(sampler.LodBias()) * 0.00390625f + extra_lod_bias,
                                      -facts.max_lod_bias, facts.max_lod_bias);
    vk::SamplerCreateInfo ci{};
    // The compare function is filled in even when comparing is off, as Vulkan ignores it then.
    ci.setMagFilter(LiverpoolToVK::Filter(sampler.MagFilter()))
        .setMinFilter(LiverpoolToVK::Filter(sampler.MinFilter()))
        .setMipmapMode(LiverpoolToVK::MipFilter(sampler.MipFilter()))
        .setAddressModeU(LiverpoolToVK::ClampMode(sampler.ClampX()))
        .setAddressModeV(LiverpoolToVK::ClampMode(sampler.ClampY()))
        .setAddressModeW(LiverpoolToVK::ClampMode(sampler.ClampZ()))
        .setMipLodBias(lod_bias)
        .setAnisotropyEnable(anisotropy)
        .setMaxAnisotropy(max_anisotropy)
        .setCompareEnable(compare_enable)
        .setCompareOp(LiverpoolToVK::DepthCompare(sampler.DepthCompareFunc()))
        .setMinLod(float(sampler.MinLod()) / 256.0f)
        .setMaxLod(max_lod)
        .setBorderColor(border_color)
        .setUnnormalizedCoordinates(false);
    return ci;
}

Sampler::Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
                 AmdGpu::BorderColorBuffer border_color_base, bool compare_enable, float extra_lod_bias) {
    const SamplerFacts facts{
        .anisotropy_feature = instance.GetFeatures().samplerAnisotropy == VK_TRUE,
        .max_anisotropy = instance.GetLimits().maxSamplerAnisotropy,
        .max_lod_bias = instance.GetLimits().maxSamplerLodBias,
        .custom_border_color = instance.IsCustomBorderColorSupported(),
        .anisotropy_setting = ZeltorSettings::Get().anisotropy_at_start.load(std::memory_order_relaxed),
    };
    vk::SamplerCreateInfo ci = SamplerCreateInfoFor(sampler, compare_enable, extra_lod_bias, facts);
    // Declared outside the branch because `ci` points to it until the sampler is created.
    vk::SamplerCustomBorderColorCreateInfoEXT custom{};
    if (ci.borderColor == vk::BorderColor::eFloatCustomEXT) {
        // A descriptor may point anywhere: the table is copied out of guest memory, unmapped parts as zeros.
        std::array<float, 4> color{};
        Core::MemoryManager::Instance().CopySparseMemory(
            border_color_base.EntryAddress(sampler.BorderColorIndex()), color.data(), sizeof(color));
        // The format matches the four floats copied above; naming one avoids depending on the
        // separate feature for border colours without a format.
        custom.setCustomBorderColor(vk::ClearColorValue{color}).setFormat(vk::Format::eR32G32B32A32Sfloat);
        ci.setPNext(&custom);
    }
    auto created = instance.GetDevice().createSamplerUnique(ci);
    ASSERT_MSG(created.result == vk::Result::eSuccess, "Failed to create sampler: {}",
               vk::to_string(created.result));
    handle = std::move(created.value);
}

}  // namespace VideoCore
