/*
 * Creates the module in a single device call and gives the length in bytes, as Vulkan expects: a
 * span of 100 words is passed as 400.
 */
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

#include "common/assert.h"

namespace Vulkan {

vk::ShaderModule CompileSPV(std::span<const uint32_t> code, vk::Device device) {
    const vk::ShaderModuleCreateInfo create_info{{}, code.size_bytes(), code.data()};
    const auto [result, module] = device.createShaderModule(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to compile SPIR-V shader: {}", vk::to_string(result));
    return module;
}

}  // namespace Vulkan
