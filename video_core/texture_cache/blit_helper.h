// Full-screen draws for the multisample work that transfer commands cannot do: copying a colour image into one of
// another sample count, and reading a single-sampled colour image as a multisampled depth image, one colour
// channel per sample. Pipelines are built on first use of each key and kept.
//
// Both blits work on level 0, layer 0. The caller has made the source readable by fragment shaders in
// SHADER_READ_ONLY_OPTIMAL and the destination writable as the attachment (a colour target in
// COLOR_ATTACHMENT_OPTIMAL, a depth target in kDepthTargetLayout); the blits record no barriers. An open rendering
// pass is closed by the blit's own.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
}  // namespace Vulkan

namespace VideoCore {

class BlitHelper {
public:
    // The numeric class of a format's texels: integer images are read through integer textures.
    enum class TexelKind : uint32_t { Float, Uint, Sint, Count };

    struct MsPipelineKey {
        uint32_t num_samples;  // rasterisation samples: the count the target image really has
        vk::Format attachment_format;
        bool src_msaa;  // copies only: the source has several samples
        TexelKind src_kind;  // of the source's format
        bool operator==(const MsPipelineKey&) const = default;
    };

    // The layout the reinterpretation renders its depth target in; callers prepare the destination in it.
    static constexpr vk::ImageLayout kDepthTargetLayout = vk::ImageLayout::eDepthStencilAttachmentOptimal;

    BlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    ~BlitHelper();
    BlitHelper(const BlitHelper&) = delete;
    BlitHelper& operator=(const BlitHelper&) = delete;

    // Writes `destination` (num_samples samples of `format`) from `source`: from one sample every target sample
    // gets the texel, from several sample i gets source sample i. Integer formats are copied as integers.
    void CopyBetweenMsImages(uint32_t width, uint32_t height, uint32_t num_samples, vk::Format format,
                             bool src_msaa, vk::Image source, vk::Image destination);
    // Writes the depth of sample i of `destination` from channel i of `source`, read at the target's uv times the
    // source's size. The channels of an integer format give their bits as the depth.
    void ReinterpretColorAsMsDepth(uint32_t width, uint32_t height, uint32_t num_samples, vk::Format src_format,
                                   vk::Format dst_format, vk::Image source, vk::Image destination);

    size_t NumCopyPipelines() const { return ms_copy_pipelines.size(); }
    size_t NumReinterpretPipelines() const { return color_to_ms_depth_pipelines.size(); }

private:
    using PipelineList = std::vector<std::pair<MsPipelineKey, vk::UniquePipeline>>;

    void CreateShaders();
    void CreatePipelineLayouts();
    void CreateMsCopyPipeline(const MsPipelineKey& key);
    void CreateColorToMSDepthPipeline(const MsPipelineKey& key);
    vk::Pipeline CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment, bool depth_target);
    void Draw(uint32_t width, uint32_t height, vk::Image source, vk::Format src_format, vk::Image destination,
              vk::Format dst_format, bool depth_target, vk::Pipeline pipeline);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    vk::UniqueDescriptorSetLayout single_texture_set_layout;
    vk::UniquePipelineLayout single_texture_pipeline_layout;
    vk::ShaderModule fs_tri_vertex;
    // Reinterpretation shaders by texel kind.
    std::array<vk::ShaderModule, size_t(TexelKind::Count)> color_to_ms_depth_frags{};
    // Copy shaders by texel kind, single-sampled source [0] or multisampled [1].
    std::array<std::array<vk::ShaderModule, 2>, size_t(TexelKind::Count)> copy_frags{};
    PipelineList color_to_ms_depth_pipelines;
    PipelineList ms_copy_pipelines;
};

}  // namespace VideoCore
