/*
 * Runs a SPIR-V compute module once over an array of words and hands back what the shader left in
 * it. The words go into a mapped, host-visible buffer, the pipeline and its one descriptor are
 * built around that buffer, and after the dispatch the same mapping is read again. Creation calls
 * pass through a helper that checks the result and records the failing step; the first failure
 * ends the run with an empty vector. Vulkan objects are held in unique handles or belong to a pool
 * that is, so each early return releases what was made so far.
 */
#include "compute_runner.h"

#include <cstring>

#include "tests/support/vulkan_test_env.h"

namespace SpirvRun {

namespace {

// Unwraps a vulkan-hpp result; on failure records what failed and yields an empty value.
template <typename T>
bool Take(vk::ResultValue<T>&& result, T& out, const char* what, std::string& error) {
    // Anything but eSuccess counts as failure. `out` is then left as it was, which for the callers
    // here is a null handle or an empty container.
    if (result.result != vk::Result::eSuccess) {
        error = std::string{what} + ": " + vk::to_string(result.result);
        return false;
    }
    // Unique handles cannot be copied, so the value is moved out of the result.
    out = std::move(result.value);
    return true;
}

// Looks for memory that is coherent as well as visible, so the plain memcpy calls need no flush or
// invalidate. ~0u means no match; it cannot be a real index, since Vulkan has at most 32 memory
// types.
std::uint32_t HostMemoryType(const vk::PhysicalDeviceMemoryProperties& memory, std::uint32_t allowed) {
    const auto wanted = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return ~0u;
}

} // namespace

// `data` is taken by value: the copy is overwritten with the results and returned, and the
// caller's own vector does not change.
std::vector<std::uint32_t> RunCompute(const std::vector<std::uint32_t>& spirv, std::vector<std::uint32_t> data,
                                      std::string& error, std::uint32_t push_constant_size) {
    Vulkan::Instance& instance = vulkan_test::TestInstance();
    const vk::Device device = instance.GetDevice();
    // This byte count is used for the buffer, the mapping, the descriptor and both copies. `data`
    // must not be empty, as Vulkan has no buffers of size 0.
    const vk::DeviceSize size = data.size() * sizeof(std::uint32_t);

    vk::UniqueBuffer buffer;
    if (!Take(device.createBufferUnique({{}, size, vk::BufferUsageFlagBits::eStorageBuffer}), buffer, "buffer",
              error)) {
        return {};
    }
    const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(*buffer);
    const std::uint32_t type = HostMemoryType(instance.GetMemoryProperties(), requirements.memoryTypeBits);
    vk::UniqueDeviceMemory memory;
    // The short circuit keeps the ~0u marker from being passed on as a memory type.
    if (type == ~0u || !Take(device.allocateMemoryUnique({requirements.size, type}), memory, "memory", error)) {
        error += " (no host-visible memory)";
        return {};
    }
    if (device.bindBufferMemory(*buffer, *memory, 0) != vk::Result::eSuccess) {
        error = "bind";
        return {};
    }
    void* mapped = nullptr;
    if (!Take(device.mapMemory(*memory, 0, size), mapped, "map", error)) {
        return {};
    }
    // The memory stays mapped across the dispatch, and the results are read through the same
    // pointer.
    std::memcpy(mapped, data.data(), size);

    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                 vk::ShaderStageFlagBits::eCompute};
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, push_constant_size};
    // Vulkan does not allow a push-constant range of size 0, so the list is empty in that case.
    // The proxy only points at `push_range`, which must therefore be a named local that outlives
    // the layout's creation.
    const vk::ArrayProxyNoTemporaries<const vk::PushConstantRange> push_ranges =
        push_constant_size != 0 ? vk::ArrayProxyNoTemporaries<const vk::PushConstantRange>{push_range}
                                : vk::ArrayProxyNoTemporaries<const vk::PushConstantRange>{};
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueShaderModule shader;
    // The order matters: the pipeline layout uses the set layout that the first call has just
    // filled in, and || stops at the first failure.
    if (!Take(device.createDescriptorSetLayoutUnique({{}, binding}), set_layout, "set layout", error) ||
        !Take(device.createPipelineLayoutUnique(
                  {{}, *set_layout, push_ranges}),
              pipeline_layout, "pipeline layout", error) ||
        !Take(device.createShaderModuleUnique({{}, spirv.size() * sizeof(std::uint32_t), spirv.data()}), shader,
              "shader module", error)) {
        return {};
    }
    vk::UniquePipeline pipeline;
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, *shader, "main"}, *pipeline_layout};
    if (!Take(device.createComputePipelineUnique({}, pipeline_info), pipeline, "pipeline", error)) {
        return {};
    }

    const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer, 1};
    vk::UniqueDescriptorPool pool;
    if (!Take(device.createDescriptorPoolUnique({{}, 1, pool_size}), pool, "descriptor pool", error)) {
        return {};
    }
    // Plain handles, because the pool owns the set and frees it when it is destroyed.
    std::vector<vk::DescriptorSet> sets;
    if (!Take(device.allocateDescriptorSets({*pool, *set_layout}), sets, "descriptor set", error)) {
        return {};
    }
    const vk::DescriptorBufferInfo buffer_info{*buffer, 0, size};
    device.updateDescriptorSets(
        vk::WriteDescriptorSet{sets[0], 0, 0, vk::DescriptorType::eStorageBuffer, {}, buffer_info}, {});

    vk::UniqueCommandPool command_pool;
    if (!Take(device.createCommandPoolUnique({{}, instance.GetQueueFamilyIndex()}), command_pool, "command pool",
              error)) {
        return {};
    }
    std::vector<vk::UniqueCommandBuffer> commands;
    if (!Take(device.allocateCommandBuffersUnique({*command_pool, vk::CommandBufferLevel::ePrimary, 1}), commands,
              "command buffer", error)) {
        return {};
    }
    const vk::CommandBuffer cmd = *commands[0];
    if (cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}) != vk::Result::eSuccess) {
        error = "begin";
        return {};
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline_layout, 0, sets[0], {});
    if (push_constant_size != 0) {
        // The bytes are copied into the command buffer while recording, so the vector may go out
        // of scope before the submit.
        const std::vector<std::uint8_t> zeros(push_constant_size);
        cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, push_constant_size, zeros.data());
    }
    cmd.dispatch(1, 1, 1);
    // Makes the shader's writes visible to the host; waiting on the fence alone does not do that.
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader, vk::PipelineStageFlagBits::eHost, {}, to_host, {},
                        {});
    if (cmd.end() != vk::Result::eSuccess) {
        error = "end";
        return {};
    }
    vk::UniqueFence fence;
    if (!Take(device.createFenceUnique({}), fence, "fence", error)) {
        return {};
    }
    const vk::SubmitInfo submit{{}, {}, cmd};
    // The wait has no practical time limit, so a shader that does not end holds the test here
    // until the driver gives up on it.
    if (instance.GetGraphicsQueue().submit(submit, *fence) != vk::Result::eSuccess ||
        device.waitForFences(*fence, true, ~0ull) != vk::Result::eSuccess) {
        error = "submit";
        return {};
    }
    std::memcpy(data.data(), mapped, size);
    device.unmapMemory(*memory);
    return data;
}

} // namespace SpirvRun
