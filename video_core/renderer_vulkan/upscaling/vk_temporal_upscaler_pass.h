// A compute pass of the upscaler: a push-descriptor set layout at set 0, one push-constant range and the pipeline
// of one embedded module with entry point "main". Creation failures stop the process (Vulkan::Check).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class PassPipeline {
public:
    PassPipeline() = default;
    // Bindings 0 upwards, one descriptor each, compute stage.
    PassPipeline(vk::Device device, std::initializer_list<vk::DescriptorType> bindings, uint32_t push_size,
                 std::span<const uint32_t> spirv);
    // Another module over the layouts of `layout_owner` (its layouts stay the owner's).
    PassPipeline(vk::Device device, const PassPipeline& layout_owner, std::span<const uint32_t> spirv);
    ~PassPipeline();
    PassPipeline(PassPipeline&& other) noexcept;
    PassPipeline& operator=(PassPipeline&& other) noexcept;
    PassPipeline(const PassPipeline&) = delete;
    PassPipeline& operator=(const PassPipeline&) = delete;

    explicit operator bool() const { return static_cast<bool>(pipeline); }
    vk::PipelineLayout Layout() const { return pipeline_layout; }

    // Binds the pipeline, pushes the writes (their dstSet is ignored) and the constants.
    void Bind(vk::CommandBuffer cmdbuf, std::span<const vk::WriteDescriptorSet> writes, const void* constants,
              uint32_t constants_size) const;
    // Groups of 8 x 8 over width x height.
    static void Dispatch(vk::CommandBuffer cmdbuf, uint32_t width, uint32_t height);

private:
    void Release();

    vk::Device device;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;
    bool owns_layouts = false;
};

// A write of one image descriptor in layout GENERAL (sampled and storage images without sampler; combined image
// samplers with `sampler`).
struct ImageWrite {
    vk::DescriptorImageInfo info;
    vk::WriteDescriptorSet write;
    ImageWrite(uint32_t binding, vk::DescriptorType type, vk::ImageView view, vk::Sampler sampler = {});
    ImageWrite(const ImageWrite&) = delete;
};

}  // namespace Vulkan
