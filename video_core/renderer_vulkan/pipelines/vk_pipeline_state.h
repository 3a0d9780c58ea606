// Draw state shared by the pipeline key and the rasterizer's dynamic state: whether depth and stencil matter for a
// draw, from the depth-block registers.
#pragma once

#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/device/vk_lighting_test.h"

namespace Vulkan {

struct DepthStencilUse {
    bool attachment_needed = false;  // the draw needs the depth-stencil target
    bool depth_test = false;
    bool depth_write = false;
    bool depth_bounds = false;
    bool stencil_test = false;
};

DepthStencilUse GetEffectiveDepthStencilState(const AmdGpu::Regs& regs);

}  // namespace Vulkan
