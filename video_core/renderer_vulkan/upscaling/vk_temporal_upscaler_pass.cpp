/*
 * Wraps a compute pipeline whose descriptors are pushed into the command buffer, so no descriptor
 * pool or set has to be managed. A PassPipeline creates its own layouts or uses those of another
 * one, and both destruction and move assignment free what it holds through Release. To record a
 * pass, the caller builds its writes, for images with ImageWrite, then calls Bind and after it
 * Dispatch.
 */
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_pass.h"

#include <utility>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

namespace {

template <typename T>
T Checked(vk::ResultValue<T> value) {
    Check(value.result);
    return value.value;
}

vk::Pipeline MakePipeline(vk::Device device, vk::PipelineLayout layout, std::span<const uint32_t> spirv) {
    const vk::ShaderModule module = CompileSPV(spirv, device);
    // A null module is turned into an error result, so that a failed compilation goes through the
    // same Check as a failed Vulkan call.
    Check(module ? vk::Result::eSuccess : vk::Result::eErrorInvalidShaderNV);
    const vk::ComputePipelineCreateInfo info{{}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
    const vk::Pipeline pipeline = Checked(device.createComputePipeline({}, info));
    device.destroyShaderModule(module);
    return pipeline;
}

}  // namespace

PassPipeline::PassPipeline(vk::Device device_, std::initializer_list<vk::DescriptorType> bindings,
                           uint32_t push_size, std::span<const uint32_t> spirv)
    : device{device_}, owns_layouts{true} {
    std::vector<vk::DescriptorSetLayoutBinding> list;
    // The list's size before each push is the binding number, so the order of `bindings` fixes the
    // shader's bindings as 0, 1, 2 and so on.
    for (const vk::DescriptorType type : bindings)
        list.push_back({uint32_t(list.size()), type, 1, vk::ShaderStageFlagBits::eCompute});
    set_layout = Checked(
        device.createDescriptorSetLayout({vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, list}));
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, push_size};
    // Vulkan forbids an empty push constant range, so with a `push_size` of 0 the range count is 0
    // and `push` is not read.
    pipeline_layout = Checked(device.createPipelineLayout({{}, 1, &set_layout, push_size ? 1u : 0u, &push}));
    pipeline = MakePipeline(device, pipeline_layout, spirv);
}

// Copies the handles of `layout_owner`, which must therefore stay alive while this pipeline is in
// use. The shader has to fit the owner's bindings and push constant size.
PassPipeline::PassPipeline(vk::Device device_, const PassPipeline& layout_owner, std::span<const uint32_t> spirv)
    : device{device_}, set_layout{layout_owner.set_layout}, pipeline_layout{layout_owner.pipeline_layout} {
    pipeline = MakePipeline(device, pipeline_layout, spirv);
}

PassPipeline::~PassPipeline() {
    Release();
}

// Move assignment calls Release first, which returns at once here because the new object's device
// is still null.
PassPipeline::PassPipeline(PassPipeline&& other) noexcept {
    *this = std::move(other);
}

PassPipeline& PassPipeline::operator=(PassPipeline&& other) noexcept {
    if (this != &other) {
        Release();
        // `other` keeps its device, but its handles become null and its ownership false, so its
        // own Release has nothing left to destroy.
        device = other.device;
        set_layout = std::exchange(other.set_layout, {});
        pipeline_layout = std::exchange(other.pipeline_layout, {});
        pipeline = std::exchange(other.pipeline, {});
        owns_layouts = std::exchange(other.owns_layouts, false);
    }
    return *this;
}

// Destroys at once, so the GPU must have finished with the pipeline. Clearing the handles makes a
// second call harmless, as Vulkan ignores the destruction of null handles.
void PassPipeline::Release() {
    if (!device)
        return;
    device.destroyPipeline(pipeline);
    if (owns_layouts) {
        device.destroyPipelineLayout(pipeline_layout);
        device.destroyDescriptorSetLayout(set_layout);
    }
    pipeline = nullptr;
    pipeline_layout = nullptr;
    set_layout = nullptr;
}

// The push copies the descriptors into the command buffer, so `writes` and the infos they point to
// need to live only until this returns.
void PassPipeline::Bind(vk::CommandBuffer cmdbuf, std::span<const vk::WriteDescriptorSet> writes,
                        const void* constants, uint32_t constants_size) const {
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, writes);
    if (constants_size)
        cmdbuf.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, constants_size, constants);
}

void PassPipeline::Dispatch(vk::CommandBuffer cmdbuf, uint32_t width, uint32_t height) {
    // Rounds up to whole groups of 8 x 8: 1920 x 1080 gives 240 x 135, and a width of 1130 gives
    // 142 groups covering 1136, so the last group can reach past the edge.
    cmdbuf.dispatch((width + 7) / 8, (height + 7) / 8, 1);
}

// `write` holds the address of this object's own `info`, so the object must stay in place until
// the write has been used.
ImageWrite::ImageWrite(uint32_t binding, vk::DescriptorType type, vk::ImageView view, vk::Sampler sampler)
    : info{sampler, view, vk::ImageLayout::eGeneral}, write{{}, binding, 0, 1, type, &info} {}

}  // namespace Vulkan
