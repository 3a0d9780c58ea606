#include <array>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"

namespace Vulkan::LiverpoolToVK {

vk::SamplerAddressMode ClampMode(uint32_t mode) {
    using M = vk::SamplerAddressMode;
    // 4 clamps to half the border, 5 and 7 mirror once to (half) the border.
    static constexpr std::array<M, 8> modes{M::eRepeat,           M::eMirroredRepeat,   M::eClampToEdge,
                                            M::eMirrorClampToEdge, M::eClampToBorder,    M::eMirrorClampToEdge,
                                            M::eClampToBorder,     M::eMirrorClampToEdge};
    if (mode >= modes.size())
        UNREACHABLE_MSG("Unknown clamp mode {}", mode);
    if (mode == 4 || mode == 5 || mode == 7)
        LOG_WARNING("Render.Vulkan", "Unimplemented clamp mode {}, using closest equivalent.", mode);
    return modes[mode];
}

vk::Filter Filter(uint32_t filter) {
    // Bit 1 marks the anisotropic variants, which filter like their plain forms.
    if (filter > 3)
        UNREACHABLE_MSG("Unknown filter {}", filter);
    return (filter & 1) != 0 ? vk::Filter::eLinear : vk::Filter::eNearest;
}

vk::SamplerMipmapMode MipFilter(uint32_t filter) {
    // 0 is no mip filtering: the level is still chosen by the nearest rule.
    if (filter > 2)
        UNREACHABLE_MSG("Unknown mip filter {}", filter);
    return filter == 2 ? vk::SamplerMipmapMode::eLinear : vk::SamplerMipmapMode::eNearest;
}

vk::CompareOp DepthCompare(uint32_t function) {
    // The console's codes follow Vulkan's order, NEVER to ALWAYS.
    if (function > 7)
        UNREACHABLE_MSG("Unknown depth compare function {}", function);
    return static_cast<vk::CompareOp>(function);
}

vk::BorderColor BorderColor(uint32_t type) {
    using B = vk::BorderColor;
    static constexpr std::array<B, 4> colors{B::eFloatTransparentBlack, B::eFloatOpaqueBlack, B::eFloatOpaqueWhite,
                                             B::eFloatCustomEXT};
    if (type >= colors.size())
        UNREACHABLE_MSG("Unknown border color type {}", type);
    return colors[type];
}

}  // namespace Vulkan::LiverpoolToVK
