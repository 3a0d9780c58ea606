// The colour conversion that writes the picture about to be shown into a presentation frame's image: one
// full-screen triangle with dynamic rendering. Its second pipeline makes a frame that was filled by a copy opaque.
#pragma once

#include <cstdint>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
struct Frame;
}

namespace Vulkan::HostPasses {

class PostProcessingPass {
public:
    // Pushed to the fragment shader as they are (12 bytes).
    struct Settings {
        float gamma = 1.0f;
        uint32_t hdr = 0;
        uint32_t srgb_input = 0;
    };
    static_assert(sizeof(Settings) == 12);

    // The range the game's gamma is kept in where it is stored: the encoding's exponent 1 / (3.4 - gamma) and its
    // slope 12.92 / gamma stay finite and positive.
    static constexpr float kMinGamma = 0.1f;
    static constexpr float kMaxGamma = 3.0f;
    static float ClampGamma(float gamma);

    void Create(vk::Device device, vk::Format format);
    void Destroy(vk::Device device);

    // The input view must be in SHADER_READ_ONLY_OPTIMAL and the frame's image in COLOR_ATTACHMENT_OPTIMAL; the
    // frame's image is left in GENERAL with its writes visible to fragment-shader reads.
    void Render(vk::CommandBuffer cmdbuf, vk::ImageView input, const Frame& frame, const Settings& settings) const;
    // Sets the frame's alpha to 1 and keeps its colour: for a frame filled by a copy of a picture whose alpha the
    // game may have left below 1. Layouts as for Render.
    void MakeOpaque(vk::CommandBuffer cmdbuf, const Frame& frame) const;

private:
    // The full-screen triangle into the frame's image with the bound pipeline.
    void Draw(vk::CommandBuffer cmdbuf, const Frame& frame, vk::AttachmentLoadOp load) const;

    vk::Pipeline pipeline;
    vk::Pipeline opaque_pipeline;
    vk::PipelineLayout pipeline_layout;
    vk::DescriptorSetLayout descriptor_set_layout;
    vk::Sampler sampler;
};

}  // namespace Vulkan::HostPasses
