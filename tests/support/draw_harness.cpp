/*
 * Runs a single offscreen draw through a Vulkan pipeline built for it and hands the rendered
 * pixels back to the test. Draw turns a DrawSetup into attachments, a render pass, descriptors and
 * a pipeline, submits one command buffer and blocks on a fence. Each attachment is paired with a
 * host-visible buffer, into which the image is copied before the bytes move into a DrawResult.
 * HostBuffer also carries the vertices and the caller's storage buffers. Failed Vulkan checks are
 * mostly recorded as non-fatal test failures, so execution goes on after them.
 */
#include "tests/support/draw_harness.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/vulkan_test_env.h"

namespace draw_harness {
namespace {

// Used when no stencil state names a format. Its texels are plain 32-bit floats, the form in which
// DrawResult holds depth.
constexpr vk::Format kDepthFormat = vk::Format::eD32Sfloat;

// The helpers, HostBuffer and Draw all take the device from the same test instance, so a buffer
// made by a test can be bound in a draw.
vk::Device Device() {
    return vulkan_test::TestInstance().GetDevice();
}

// Returns the first type whose bit is set in `allowed` and which has all the wanted properties.
// With allowed 0b0110, type 0 is passed over and types 1 and 2 are tried in that order. Empty
// `wanted` accepts the first allowed type. When nothing fits, the test is marked failed and index
// 0 is returned.
uint32_t MemoryType(uint32_t allowed, vk::MemoryPropertyFlags wanted) {
    const auto& memory = vulkan_test::TestInstance().GetMemoryProperties();
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    }
    ADD_FAILURE() << "no memory type with the wanted properties";
    return 0;
}

vk::UniqueDeviceMemory Allocate(vk::MemoryRequirements requirements, vk::MemoryPropertyFlags wanted,
                                bool device_address = false) {
    // Must outlive the allocation call, because info.pNext points at it. Vulkan requires this flag
    // on memory bound to a buffer whose device address is used, so it goes together with the usage
    // bit that HostBuffer adds.
    const vk::MemoryAllocateFlagsInfo flags{vk::MemoryAllocateFlagBits::eDeviceAddress};
    vk::MemoryAllocateInfo info{requirements.size, MemoryType(requirements.memoryTypeBits, wanted)};
    if (device_address)
        info.pNext = &flags;
    auto memory = Device().allocateMemoryUnique(info);
    EXPECT_EQ(memory.result, vk::Result::eSuccess);
    return std::move(memory.value);
}

// Sizes the readback buffer, so it must match what the image copy writes per texel. A new target
// format needs an entry here, otherwise the test fails and 4 bytes are assumed.
size_t TexelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR32G32B32A32Sfloat:
    case vk::Format::eR32G32B32A32Uint:
    case vk::Format::eR32G32B32A32Sint:
        return 16;
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8G8B8A8Uint:
    case vk::Format::eR32Sfloat:
    case vk::Format::eR32Uint:
    case vk::Format::eD32Sfloat:
    // Combined formats count 4 bytes because Vulkan copies depth and stencil separately, and the
    // depth aspect of either one takes a 32-bit texel.
    case vk::Format::eD24UnormS8Uint:  // the depth aspect as copied out
    case vk::Format::eD32SfloatS8Uint:
        return 4;
    default:
        ADD_FAILURE() << "colour format " << vk::to_string(format) << " is not read back by the harness";
        return 4;
    }
}

// An image the draw renders into and the host-visible buffer it is copied to afterwards.
struct Target {
    vk::UniqueImage image;
    vk::UniqueDeviceMemory memory;
    vk::UniqueImageView view;
    std::unique_ptr<HostBuffer> readback;
};

// Creates a single-sample 2D image with one mip level and one layer, backs it with memory, and
// adds a view and a readback buffer. The transfer-source usage is what allows the later copy.
Target MakeTarget(vk::Format format, uint32_t width, uint32_t height, bool depth) {
    const vk::Device device = Device();
    Target target;
    const vk::ImageUsageFlags usage =
        (depth ? vk::ImageUsageFlagBits::eDepthStencilAttachment : vk::ImageUsageFlagBits::eColorAttachment) |
        vk::ImageUsageFlagBits::eTransferSrc;
    target.image = device
                       .createImageUnique({{}, vk::ImageType::e2D, format, {width, height, 1}, 1, 1,
                                           vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, usage})
                       .value;
    // No properties are asked for, since the host never maps the image: it reads the pixels
    // through `readback`.
    target.memory = Allocate(device.getImageMemoryRequirements(*target.image), {});
    EXPECT_EQ(device.bindImageMemory(*target.image, *target.memory, 0), vk::Result::eSuccess);
    const bool stencil = format == vk::Format::eD24UnormS8Uint || format == vk::Format::eD32SfloatS8Uint;
    // A combined format names both aspects, so that the view covers the stencil data as well as
    // the depth.
    const vk::ImageAspectFlags aspect = !depth  ? vk::ImageAspectFlagBits::eColor
                                        : stencil ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
                                                  : vk::ImageAspectFlagBits::eDepth;
    target.view =
        device.createImageViewUnique({{}, *target.image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}})
            .value;
    // Widening `width` first makes the whole product 64-bit. A 64 by 64 target with 16-byte texels
    // needs 65536 bytes.
    target.readback = std::make_unique<HostBuffer>(vk::DeviceSize{width} * height * TexelBytes(format),
                                                   vk::BufferUsageFlagBits::eTransferDst);
    return target;
}

}  // namespace

// Creates the buffer, binds host-coherent memory and keeps it mapped for the object's life, so
// neither side needs flush or invalidate calls. The size must not be zero, which Vulkan does not
// allow for a buffer.
HostBuffer::HostBuffer(vk::DeviceSize size_, vk::BufferUsageFlags usage, bool device_address) : size{size_} {
    const vk::Device device = Device();
    if (device_address)
        usage |= vk::BufferUsageFlagBits::eShaderDeviceAddress;
    buffer = device.createBufferUnique({{}, size, usage}).value;
    memory = Allocate(device.getBufferMemoryRequirements(*buffer),
                      vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent,
                      device_address);
    EXPECT_EQ(device.bindBufferMemory(*buffer, *memory, 0), vk::Result::eSuccess);
    mapped = static_cast<uint8_t*>(device.mapMemory(*memory, 0, size).value);
    // Zeroed so that places the GPU does not write read back as 0 rather than as leftover memory.
    std::memset(mapped, 0, size);
    // The address may be queried only after the memory has been bound, so this has to stay below
    // bindBufferMemory.
    if (device_address)
        address = device.getBufferAddress({*buffer});
}

// The body runs before the members are released, so the memory still exists when it is unmapped.
HostBuffer::~HostBuffer() {
    if (mapped != nullptr)
        Device().unmapMemory(*memory);
}

// Reads one 16-byte texel from tightly packed rows: at width 64, texel (3, 2) starts at (2 * 64 +
// 3) * 16 = 2096. `target` follows the order of colour_formats, and at() throws when it is out of
// range; x and y must lie inside the target.
std::array<float, 4> DrawResult::Float4(size_t target, uint32_t x, uint32_t y) const {
    std::array<float, 4> texel{};
    std::memcpy(texel.data(), colours.at(target).data() + (size_t{y} * width + x) * 16, 16);
    return texel;
}

// The same lookup for 4-byte texels: at width 64, texel (3, 2) starts at byte 524. The bytes come
// in memory order, which is red first for the R8G8B8A8 formats.
std::array<uint8_t, 4> DrawResult::Byte4(size_t target, uint32_t x, uint32_t y) const {
    std::array<uint8_t, 4> texel{};
    std::memcpy(texel.data(), colours.at(target).data() + (size_t{y} * width + x) * 4, 4);
    return texel;
}

// Builds everything from scratch for each call and returns after the GPU has finished, which lets
// the local Vulkan objects be destroyed on return. The storage buffers stay with the caller, who
// can read what the shaders wrote to them afterwards. If the pipeline cannot be created, the
// result is empty.
DrawResult Draw(const DrawSetup& setup) {
    const vk::Device device = Device();
    const uint32_t width = setup.width;
    const uint32_t height = setup.height;

    std::vector<Target> colours;
    for (const vk::Format format : setup.colour_formats)
        colours.push_back(MakeTarget(format, width, height, false));
    // The depth target, in the stencil's format when there is one.
    const bool depth_target = setup.depth || setup.stencil.has_value();
    const vk::Format depth_format = setup.stencil ? setup.stencil->format : kDepthFormat;
    Target depth;
    if (depth_target)
        depth = MakeTarget(depth_format, width, height, true);

    // Render pass: the colour targets, then the depth target; all end ready to be copied.
    std::vector<vk::AttachmentDescription> attachments;
    std::vector<vk::AttachmentReference> colour_refs;
    std::vector<vk::ImageView> views;
    // The position in colour_formats becomes the attachment index, the colour reference and the
    // place in `views`; the clear values below follow the same order.
    for (size_t i = 0; i < colours.size(); ++i) {
        attachments.push_back({{}, setup.colour_formats[i], vk::SampleCountFlagBits::e1,
                               vk::AttachmentLoadOp::eClear, vk::AttachmentStoreOp::eStore,
                               vk::AttachmentLoadOp::eDontCare, vk::AttachmentStoreOp::eDontCare,
                               vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferSrcOptimal});
        colour_refs.push_back({static_cast<uint32_t>(i), vk::ImageLayout::eColorAttachmentOptimal});
        views.push_back(*colours[i].view);
    }
    // Depth comes after the colours, so with two colour targets its index is 2. The reference is
    // used only when there is a depth target.
    const vk::AttachmentReference depth_ref{static_cast<uint32_t>(colours.size()),
                                            vk::ImageLayout::eDepthStencilAttachmentOptimal};
    if (depth_target) {
        const bool stencil = setup.stencil.has_value();
        attachments.push_back({{}, depth_format, vk::SampleCountFlagBits::e1, vk::AttachmentLoadOp::eClear,
                               vk::AttachmentStoreOp::eStore,
                               stencil ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eDontCare,
                               stencil ? vk::AttachmentStoreOp::eStore : vk::AttachmentStoreOp::eDontCare,
                               vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferSrcOptimal});
        views.push_back(*depth.view);
    }
    const vk::SubpassDescription subpass{
        {}, vk::PipelineBindPoint::eGraphics, {}, colour_refs, {}, depth_target ? &depth_ref : nullptr};
    // Makes the copies wait for the attachment writes and for the layout change at the end of the
    // pass. The dependency Vulkan would otherwise imply does not cover transfer reads.
    const vk::SubpassDependency dependency{
        0,
        VK_SUBPASS_EXTERNAL,
        vk::PipelineStageFlagBits::eColorAttachmentOutput | vk::PipelineStageFlagBits::eEarlyFragmentTests |
            vk::PipelineStageFlagBits::eLateFragmentTests,
        vk::PipelineStageFlagBits::eTransfer,
        vk::AccessFlagBits::eColorAttachmentWrite | vk::AccessFlagBits::eDepthStencilAttachmentWrite,
        vk::AccessFlagBits::eTransferRead};
    vk::UniqueRenderPass render_pass = device.createRenderPassUnique({{}, attachments, subpass, dependency}).value;
    vk::UniqueFramebuffer framebuffer =
        device.createFramebufferUnique({{}, *render_pass, views, width, height, 1}).value;

    // Set 0: one storage buffer per entry; push data for every stage.
    vk::ShaderStageFlags stage_flags{};
    // Owns the modules until the pipeline has been created, as `stages` holds just their raw
    // handles.
    std::vector<vk::UniqueShaderModule> modules;
    std::vector<vk::PipelineShaderStageCreateInfo> stages;
    for (const Stage& stage : setup.stages) {
        auto module =
            device.createShaderModuleUnique({{}, stage.spirv.size() * sizeof(uint32_t), stage.spirv.data()});
        EXPECT_EQ(module.result, vk::Result::eSuccess);
        modules.push_back(std::move(module.value));
        stages.push_back({{}, stage.stage, *modules.back(), "main"});
        // Collects the stages in use. The bindings, the push constant range and the pushConstants
        // call all take this same mask, and Vulkan requires the last two to agree.
        stage_flags |= stage.stage;
    }
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    // The buffer at index i of storage_buffers is binding i in the shaders.
    for (uint32_t i = 0; i < setup.storage_buffers.size(); ++i)
        bindings.push_back({i, vk::DescriptorType::eStorageBuffer, 1, stage_flags});
    vk::UniqueDescriptorSetLayout set_layout = device.createDescriptorSetLayoutUnique({{}, bindings}).value;
    const vk::PushConstantRange push_range{stage_flags, 0, static_cast<uint32_t>(setup.push_data.size())};
    // The set layout is attached even when it has no bindings. A push range is added only when
    // there is data, because a range of size zero is invalid; the data size must also be a
    // multiple of 4.
    vk::PipelineLayoutCreateInfo layout_info{{}, *set_layout};
    if (!setup.push_data.empty())
        layout_info.setPushConstantRanges(push_range);
    vk::UniquePipelineLayout layout = device.createPipelineLayoutUnique(layout_info).value;

    vk::UniqueDescriptorPool pool;
    vk::DescriptorSet set;
    // A pool size with zero descriptors is not valid, so without storage buffers there is no pool
    // and `set` stays null, which the recording below tests.
    if (!bindings.empty()) {
        const vk::DescriptorPoolSize size{vk::DescriptorType::eStorageBuffer,
                                          static_cast<uint32_t>(bindings.size())};
        pool = device.createDescriptorPoolUnique({{}, 1, size}).value;
        set = device.allocateDescriptorSets({*pool, *set_layout}).value.front();
        // Filled completely before the writes are built: each write points at an element of
        // `infos`, and growing the vector later could move them.
        std::vector<vk::DescriptorBufferInfo> infos;
        for (const HostBuffer* buffer : setup.storage_buffers)
            infos.push_back({buffer->Handle(), 0, vk::WholeSize});
        std::vector<vk::WriteDescriptorSet> writes;
        for (uint32_t i = 0; i < infos.size(); ++i)
            writes.push_back({set, i, 0, vk::DescriptorType::eStorageBuffer, {}, infos[i]});
        device.updateDescriptorSets(writes, {});
    }

    // Fixed-function state.
    const bool tessellated = setup.patch_control_points != 0;
    const vk::VertexInputBindingDescription vertex_binding{0, setup.vertex_stride, vk::VertexInputRate::eVertex};
    std::vector<vk::VertexInputAttributeDescription> attributes;
    for (const VertexInput& input : setup.inputs)
        attributes.push_back({input.location, 0, input.format, input.offset});
    vk::PipelineVertexInputStateCreateInfo vertex_input{};
    // Without vertex data the state stays empty and setup.inputs has no effect, so the vertex
    // shader must work out its own positions.
    if (!setup.vertices.empty()) {
        vertex_input.setVertexBindingDescriptions(vertex_binding);
        vertex_input.setVertexAttributeDescriptions(attributes);
    }
    // A non-zero patch_control_points selects patch lists and overrides setup.topology.
    const vk::PipelineInputAssemblyStateCreateInfo assembly{
        {}, tessellated ? vk::PrimitiveTopology::ePatchList : setup.topology};
    const vk::PipelineTessellationStateCreateInfo tessellation{{}, setup.patch_control_points};
    // The height is positive, so clip-space y = -1 lands on row 0, the first row of the readback.
    const vk::Viewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    vk::PipelineRasterizationStateCreateInfo raster{};
    raster.lineWidth = 1.0f;
    // Nothing is culled, so both windings are drawn, and back-facing triangles use the stencil's
    // back state.
    raster.cullMode = vk::CullModeFlagBits::eNone;
    const vk::PipelineMultisampleStateCreateInfo multisample{};
    vk::PipelineDepthStencilStateCreateInfo depth_state{};
    // Vulkan writes depth only while the depth test is enabled, so both are switched together. The
    // always-pass comparison means the last fragment's depth is kept. With stencil alone, depth
    // stays off and the stencil test still runs.
    depth_state.depthTestEnable = setup.depth;
    depth_state.depthWriteEnable = setup.depth;
    depth_state.depthCompareOp = vk::CompareOp::eAlways;
    if (setup.stencil) {
        depth_state.stencilTestEnable = true;
        depth_state.front = setup.stencil->front;
        depth_state.back = setup.stencil->back;
    }
    vk::PipelineColorBlendAttachmentState blend_attachment =
        setup.blend.value_or(vk::PipelineColorBlendAttachmentState{});
    // Set after the caller's blend state is taken, so any mask given there is replaced. A
    // default-constructed state has an empty mask and would write no colour at all.
    blend_attachment.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                      vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    // There must be as many blend states as colour attachments. They are all equal, so the device
    // feature for independent blending is not needed.
    const std::vector<vk::PipelineColorBlendAttachmentState> blend_attachments(colours.size(), blend_attachment);
    const vk::PipelineColorBlendStateCreateInfo blend{
        {}, false, vk::LogicOp::eCopy, blend_attachments, setup.blend_constants};
    const vk::GraphicsPipelineCreateInfo pipeline_info{{},
                                                       stages,
                                                       &vertex_input,
                                                       &assembly,
                                                       tessellated ? &tessellation : nullptr,
                                                       &viewport_state,
                                                       &raster,
                                                       &multisample,
                                                       depth_target ? &depth_state : nullptr,
                                                       &blend,
                                                       nullptr,
                                                       *layout,
                                                       *render_pass,
                                                       0};
    auto pipeline = device.createGraphicsPipelineUnique({}, pipeline_info);
    EXPECT_EQ(pipeline.result, vk::Result::eSuccess);
    // Stops before anything is recorded. The test has already been marked failed, and the caller
    // gets a result without colour data.
    if (pipeline.result != vk::Result::eSuccess)
        return {};

    std::unique_ptr<HostBuffer> vertex_buffer;
    if (!setup.vertices.empty()) {
        // Lives until Draw returns, past the fence wait, so the GPU can still read the vertices
        // while the draw runs.
        vertex_buffer = std::make_unique<HostBuffer>(setup.vertices.size(), vk::BufferUsageFlagBits::eVertexBuffer);
        std::memcpy(vertex_buffer->Bytes().data(), setup.vertices.data(), setup.vertices.size());
    }

    // Record, submit, wait.
    vk::UniqueCommandPool command_pool =
        device.createCommandPoolUnique({{}, vulkan_test::TestInstance().GetQueueFamilyIndex()}).value;
    auto commands = device.allocateCommandBuffersUnique({*command_pool, vk::CommandBufferLevel::ePrimary, 1}).value;
    const vk::CommandBuffer cmd = *commands[0];
    EXPECT_EQ(cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}),
              vk::Result::eSuccess);
    vk::UniqueQueryPool queries = device.createQueryPoolUnique({{}, vk::QueryType::eOcclusion, 1}).value;
    // A query must be reset before its first use, and the reset is not allowed inside a render
    // pass.
    cmd.resetQueryPool(*queries, 0, 1);
    // Clear values are matched to attachments by index: the colours first, then depth and stencil
    // together.
    std::vector<vk::ClearValue> clears(colours.size(), vk::ClearColorValue{setup.clear_colour});
    if (depth_target)
        clears.push_back(vk::ClearDepthStencilValue{setup.clear_depth, setup.stencil ? setup.stencil->clear : 0});
    cmd.beginRenderPass({*render_pass, *framebuffer, scissor, clears}, vk::SubpassContents::eInline);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.value);
    if (set)
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *layout, 0, set, {});
    if (!setup.push_data.empty())
        cmd.pushConstants(*layout, stage_flags, 0, static_cast<uint32_t>(setup.push_data.size()),
                          setup.push_data.data());
    if (vertex_buffer)
        cmd.bindVertexBuffers(0, vertex_buffer->Handle(), vk::DeviceSize{0});
    // The query encloses just the draw, so the clears and the copies do not add to `samples`.
    cmd.beginQuery(*queries, 0, {});
    cmd.draw(setup.vertex_count, setup.instance_count, setup.first_vertex, setup.first_instance);
    cmd.endQuery(*queries, 0);
    cmd.endRenderPass();
    // The zero row length and image height mean tightly packed rows, which the offsets in Float4
    // and Byte4 rely on. The images are already in the transfer-source layout, the final layout of
    // the render pass.
    const auto copy_out = [&](const Target& target, vk::ImageAspectFlags aspect) {
        cmd.copyImageToBuffer(*target.image, vk::ImageLayout::eTransferSrcOptimal, target.readback->Handle(),
                              vk::BufferImageCopy{0, 0, 0, {aspect, 0, 0, 1}, {}, {width, height, 1}});
    };
    for (const Target& target : colours)
        copy_out(target, vk::ImageAspectFlagBits::eColor);
    // Stencil values are not copied out: their effect shows through the colours and the sample
    // query. A depth image made only to go with a stencil is not copied either.
    if (setup.depth)
        copy_out(depth, vk::ImageAspectFlagBits::eDepth);
    // Makes the copies, and what the shaders wrote to storage buffers, visible to the host.
    // Waiting on the fence alone does not do that.
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite | vk::AccessFlagBits::eShaderWrite,
                                    vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer | vk::PipelineStageFlagBits::eAllGraphics,
                        vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    EXPECT_EQ(cmd.end(), vk::Result::eSuccess);
    vk::UniqueFence fence = device.createFenceUnique({}).value;
    EXPECT_EQ(vulkan_test::TestInstance().GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence),
              vk::Result::eSuccess);
    // Waits without a time limit. The readback below and the release of the objects used by the
    // commands both depend on this having finished.
    EXPECT_EQ(device.waitForFences(*fence, true, ~0ull), vk::Result::eSuccess);

    DrawResult result;
    result.width = width;
    result.height = height;
    for (const Target& target : colours) {
        // The bytes are copied into the result, because the readback buffers are destroyed when
        // Draw returns.
        const auto bytes = target.readback->Bytes();
        result.colours.emplace_back(bytes.begin(), bytes.end());
    }
    if (setup.depth) {
        result.depth.resize(size_t{width} * height);
        std::memcpy(result.depth.data(), depth.readback->Bytes().data(), result.depth.size() * sizeof(float));
    }
    // The 64-bit flag must match the uint64_t size and stride, otherwise Vulkan would write a
    // 32-bit value.
    EXPECT_EQ(device.getQueryPoolResults(*queries, 0, 1, sizeof(uint64_t), &result.samples, sizeof(uint64_t),
                                         vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait),
              vk::Result::eSuccess);
    return result;
}

}  // namespace draw_harness
