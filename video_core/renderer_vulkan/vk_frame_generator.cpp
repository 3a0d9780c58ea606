#include "video_core/renderer_vulkan/vk_frame_generator.h"

namespace Vulkan {

FrameGenerator::FrameGenerator(const Instance& /*instance*/, Scheduler& /*scheduler*/) {}

uint32_t FrameGenerator::Generate(vk::CommandBuffer /*cmdbuf*/, vk::Image /*image*/, vk::ImageView /*view*/,
                                  vk::Image /*hudless*/, vk::ImageView /*hudless_view*/, uint32_t /*width*/,
                                  uint32_t /*height*/, const std::array<Output, kMaxOutputs>& /*outputs*/) {
    return 0;
}

}  // namespace Vulkan
