// Test access to every sample of small 2D colour and depth images: writes per-sample texels through a compute
// shader's image stores and reads them back through texelFetch, as raw channel bits (floats as their bit patterns).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {
class Instance;
class Scheduler;
}  // namespace Vulkan

namespace VkTest {

using Texel = std::array<uint32_t, 4>;

// Channel bits of a float texel.
Texel FloatTexel(float r, float g, float b, float a);

// Level 0, layer 0 of an image of R8G8B8A8Unorm or R32Uint (colour) or D32Sfloat (depth): what the shaders handle.
struct ImageRef {
    vk::Image image;
    vk::Format format;
    uint32_t width;
    uint32_t height;
    uint32_t samples;
    vk::ImageAspectFlags Aspect() const;
};

// An image of the test's own.
struct TestImage {
    VideoCore::UniqueImage image;
    ImageRef ref;
    operator const ImageRef&() const { return ref; }
};

class SampleAccess {
public:
    SampleAccess(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    ~SampleAccess();

    TestImage MakeImage(vk::Format format, uint32_t width, uint32_t height, uint32_t samples) const;
    // Records an all-commands barrier from `from` to `to` over the whole image.
    void Transition(const ImageRef& image, vk::ImageLayout from, vk::ImageLayout to) const;
    // Writes texel (x, y, sample) from texels[(y * width + x) * samples + sample]; the image ends in `layout`.
    void Write(const ImageRef& image, const std::vector<Texel>& texels, vk::ImageLayout layout) const;
    // Reads every sample, in the order Write takes, from an image in `layout` (left there); waits for the GPU.
    std::vector<Texel> Read(const ImageRef& image, vk::ImageLayout layout) const;

private:
    vk::Pipeline PipelineFor(bool read, const ImageRef& image) const;
    void Dispatch(bool read, const ImageRef& image, vk::Buffer buffer) const;

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    vk::UniqueDescriptorSetLayout read_layout;
    vk::UniqueDescriptorSetLayout write_layout;
    vk::UniquePipelineLayout read_pipeline_layout;
    vk::UniquePipelineLayout write_pipeline_layout;
    // [read][uint][ms]
    std::array<std::array<std::array<vk::UniquePipeline, 2>, 2>, 2> pipelines;
};

}  // namespace VkTest
