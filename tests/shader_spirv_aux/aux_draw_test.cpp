// The generated tessellation shaders in a real pipeline on the validated device: a rectangle from three
// vertices and a quad from four each cover their whole square, the fourth rectangle corner included.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <sirit/sirit.h>

#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "spirv_check.h"
#include "tests/vulkan/vulkan_test_env.h"

namespace {

using Shader::Backend::SPIRV::AuxShaderType;
using Sirit::Id;

// A clip coordinate c lands at (c + 1) / 2 * 32 pixels, so -0.5 is 8 and 0.5 is 24. The square's
// edges fall between pixels and no pixel centre lies on one. The pixel bounds and sample counts
// below are worked out from this size, so they have to change with it.
constexpr uint32_t kSize = 32;
// The one varying the fragment shader reads, at a parameter index other than 0.
constexpr uint32_t kVaryingLocation = 5;

// The per-vertex block the generated control shaders read.
Id PerVertex(Sirit::Module& m, Id f32, Id vec4) {
    // SPIR-V takes an array length as the id of a constant, not as a literal, so the 1 is declared
    // as a u32 constant first.
    const Id array1 = m.TypeArray(f32, m.Constant(m.TypeUInt(32), 1u));
    const Id block = m.TypeStruct(vec4, f32, array1, array1);
    // A struct whose members are built-ins has to be a Block to stand in a shader interface, and
    // then all of its members must be built-ins. An ordinary varying therefore needs a variable of
    // its own, as in VertexShader.
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
    m.MemberDecorate(block, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
    m.MemberDecorate(block, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
    m.MemberDecorate(block, 3, spv::Decoration::BuiltIn, spv::BuiltIn::CullDistance);
    return block;
}

// Vertex shader: position from vertex input 0 (xy), z 0, w 1; the varying; and (x, 0, 0, 0) at location 0, an
// emulated clip distance that is negative left of the centre.
std::vector<uint32_t> VertexShader() {
    // The version word means SPIR-V 1.5. From 1.4 on, the entry point has to list each global
    // variable it uses, whatever its storage class.
    Sirit::Module m{0x10500};
    m.AddCapability(spv::Capability::Shader);
    // The clip and cull capabilities are needed because the block names those built-ins, even
    // though main writes neither member.
    m.AddCapability(spv::Capability::ClipDistance);
    m.AddCapability(spv::Capability::CullDistance);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_id = m.TypeVoid();
    const Id f32 = m.TypeFloat(32);
    const Id vec2 = m.TypeVector(f32, 2);
    const Id vec4 = m.TypeVector(f32, 4);
    const Id block = PerVertex(m, f32, vec4);
    const Id in = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, vec2), spv::StorageClass::Input);
    m.Decorate(in, spv::Decoration::Location, 0u);
    const Id out = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, block), spv::StorageClass::Output);
    const Id colour =
        m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, vec4), spv::StorageClass::Output);
    // Same location as the fragment shader's input. When tessellation stages sit in between, they
    // have to carry the value on from this location to the same one.
    m.Decorate(colour, spv::Decoration::Location, kVaryingLocation);
    const Id clip = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, vec4), spv::StorageClass::Output);
    m.Decorate(clip, spv::Decoration::Location, 0u);
    const Id main = m.OpFunction(void_id, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_id));
    m.AddLabel();
    const Id xy = m.OpLoad(vec2, in);
    const Id position = m.OpCompositeConstruct(vec4, m.OpCompositeExtract(f32, xy, 0u),
                                               m.OpCompositeExtract(f32, xy, 1u), m.Constant(f32, 0.0f),
                                               m.Constant(f32, 1.0f));
    // Member 0 of the block is Position. A struct index in an access chain must be an OpConstant,
    // so it is declared rather than passed as a number.
    m.OpStore(m.OpAccessChain(m.TypePointer(spv::StorageClass::Output, vec4), out, m.Constant(m.TypeSInt(32), 0)),
              position);
    const Id zero = m.Constant(f32, 0.0f);
    // At the square's left edge this is -0.5 and at its right edge 0.5. With w at 1 the
    // interpolation is linear, so the sign changes exactly at the centre column boundary, between
    // pixels 15 and 16.
    m.OpStore(clip, m.OpCompositeConstruct(vec4, m.OpCompositeExtract(f32, xy, 0u), zero, zero, zero));
    // Each vertex gets the same colour, so interpolation leaves it alone, and a corner built as a
    // + b - c gets it too: 0.5 + 0.5 - 0.5 = 0.5. In the 8-bit target red 1.0 reads back as 255
    // and green 0.5, which is 127.5 of 255, is expected as 128.
    m.OpStore(colour, m.ConstantComposite(vec4, m.Constant(f32, 1.0f), m.Constant(f32, 0.5f), m.Constant(f32, 0.25f),
                                          m.Constant(f32, 1.0f)));
    m.OpReturn();
    m.OpFunctionEnd();
    // The interface list names all four globals; one that main uses but that is left out here
    // makes the module invalid.
    m.AddEntryPoint(spv::ExecutionModel::Vertex, main, "main", in, out, colour, clip);
    return m.Assemble();
}

// Fragment shader: the varying as the colour at location 0.
std::vector<uint32_t> FragmentShader() {
    Sirit::Module m{0x10500};
    m.AddCapability(spv::Capability::Shader);
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    const Id void_id = m.TypeVoid();
    const Id f32 = m.TypeFloat(32);
    const Id vec4 = m.TypeVector(f32, 4);
    const Id out = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, vec4), spv::StorageClass::Output);
    m.Decorate(out, spv::Decoration::Location, 0u);
    const Id in = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Input, vec4), spv::StorageClass::Input);
    // The type and location must match what the stage before it writes, or the input has no
    // defined value.
    m.Decorate(in, spv::Decoration::Location, kVaryingLocation);
    const Id main = m.OpFunction(void_id, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_id));
    m.AddLabel();
    m.OpStore(out, m.OpLoad(vec4, in));
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", out, in);
    // Vulkan requires this origin for fragment shaders; without the mode the module does not
    // validate.
    m.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    return m.Assemble();
}

// Finds the first memory type that the resource allows and that has all the wanted flags. Bit i of
// `allowed` stands for type i, so 0b0110 skips type 0 and tries 1 and 2. With `host` false the
// wanted set is empty and the first allowed type is taken.
uint32_t HostMemoryType(const vk::PhysicalDeviceMemoryProperties& memory, uint32_t allowed, bool host) {
    const auto wanted = host ? vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent
                             : vk::MemoryPropertyFlags{};
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return 0;
}

// Gives the resource an allocation of its own, so callers bind at offset 0. The size comes from
// the requirements, since a driver may need more than the resource's nominal size. The caller owns
// the memory and must keep it until the GPU has finished with the resource.
vk::UniqueDeviceMemory Allocate(vk::Device device, vk::MemoryRequirements requirements, bool host) {
    const auto& properties = vulkan_test::TestInstance().GetMemoryProperties();
    return device.allocateMemoryUnique({requirements.size, HostMemoryType(properties, requirements.memoryTypeBits, host)})
        .value;
}

// The create info takes the code size in bytes, hence the multiplication, while the pointer is to
// 32-bit words.
vk::UniqueShaderModule Module(vk::Device device, const std::vector<uint32_t>& words) {
    return device.createShaderModuleUnique({{}, words.size() * sizeof(uint32_t), words.data()}).value;
}

using StageWords = std::vector<std::pair<vk::ShaderStageFlagBits, std::vector<uint32_t>>>;

// What a draw leaves behind for the tests: the tessellation test looks at the colours, the discard
// test at the sample count.
struct Rendered {
    // Row by row from the top, so pixel (x, y) is at y * kSize + x. Blue and alpha are not kept.
    std::vector<std::array<uint8_t, 2>> red_green; // per pixel
    uint64_t samples = 0;                           // that passed, from an occlusion query
};

// Draws `vertices` (clip-space xy) through `stage_words` into a kSize x kSize target; with tessellation stages
// the vertices are one patch, otherwise a triangle list.
Rendered Render(const StageWords& stage_words, const std::vector<float>& vertices) {
    const vk::Device device = vulkan_test::TestInstance().GetDevice();
    // Two floats make a vertex, so the quad's 8 floats give 4. The count is used both for the draw
    // and as the patch size, which is what makes the whole draw a single patch.
    const uint32_t vertex_count = static_cast<uint32_t>(vertices.size() / 2);

    const vk::Format format = vk::Format::eR8G8B8A8Unorm;
    // An optimally tiled image cannot be read through a mapping in a defined layout, so the image
    // is also a transfer source and its pixels go through the readback buffer.
    vk::UniqueImage image = device
                                .createImageUnique({{}, vk::ImageType::e2D, format, {kSize, kSize, 1}, 1, 1,
                                                    vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
                                                    vk::ImageUsageFlagBits::eColorAttachment |
                                                        vk::ImageUsageFlagBits::eTransferSrc})
                                .value;
    vk::UniqueDeviceMemory image_memory = Allocate(device, device.getImageMemoryRequirements(*image), false);
    // The memory has to be bound before a view is created on the image.
    EXPECT_EQ(device.bindImageMemory(*image, *image_memory, 0), vk::Result::eSuccess);
    vk::UniqueImageView view =
        device
            .createImageViewUnique({{}, *image, vk::ImageViewType::e2D, format, {},
                                    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}})
            .value;

    // Creates a buffer with host-visible memory. The memory goes out through the reference so that
    // the caller's handle keeps it alive next to the returned buffer.
    const auto make_buffer = [&](vk::DeviceSize size, vk::BufferUsageFlags usage, vk::UniqueDeviceMemory& memory) {
        vk::UniqueBuffer buffer = device.createBufferUnique({{}, size, usage}).value;
        memory = Allocate(device, device.getBufferMemoryRequirements(*buffer), true);
        EXPECT_EQ(device.bindBufferMemory(*buffer, *memory, 0), vk::Result::eSuccess);
        return buffer;
    };
    vk::UniqueDeviceMemory vertex_memory, readback_memory;
    const vk::DeviceSize vertex_bytes = vertices.size() * sizeof(float);
    vk::UniqueBuffer vertex_buffer = make_buffer(vertex_bytes, vk::BufferUsageFlagBits::eVertexBuffer, vertex_memory);
    // The memory is host-coherent, so no flush is needed, and the later queue submission makes the
    // write visible to the GPU.
    std::memcpy(device.mapMemory(*vertex_memory, 0, vertex_bytes).value, vertices.data(), vertex_bytes);
    device.unmapMemory(*vertex_memory);
    vk::UniqueBuffer readback =
        make_buffer(kSize * kSize * 4, vk::BufferUsageFlagBits::eTransferDst, readback_memory);

    // The old contents are thrown away by the undefined initial layout and the clear. The render
    // pass itself moves the image to the transfer source layout at its end, which is the layout
    // the copy names.
    const vk::AttachmentDescription attachment{{}, format, vk::SampleCountFlagBits::e1, vk::AttachmentLoadOp::eClear,
                                               vk::AttachmentStoreOp::eStore, vk::AttachmentLoadOp::eDontCare,
                                               vk::AttachmentStoreOp::eDontCare, vk::ImageLayout::eUndefined,
                                               vk::ImageLayout::eTransferSrcOptimal};
    const vk::AttachmentReference color_ref{0, vk::ImageLayout::eColorAttachmentOptimal};
    const vk::SubpassDescription subpass{{}, vk::PipelineBindPoint::eGraphics, {}, color_ref};
    // Orders the colour writes and the closing layout change before the copy that follows the
    // render pass. Without it the copy could read pixels that are not written yet.
    const vk::SubpassDependency dependency{0,
                                           VK_SUBPASS_EXTERNAL,
                                           vk::PipelineStageFlagBits::eColorAttachmentOutput,
                                           vk::PipelineStageFlagBits::eTransfer,
                                           vk::AccessFlagBits::eColorAttachmentWrite,
                                           vk::AccessFlagBits::eTransferRead};
    vk::UniqueRenderPass render_pass = device.createRenderPassUnique({{}, attachment, subpass, dependency}).value;
    vk::UniqueFramebuffer framebuffer =
        device.createFramebufferUnique({{}, *render_pass, *view, kSize, kSize, 1}).value;

    // Owns the modules while `stages` holds only their raw handles, so it has to live until the
    // pipeline is created. Growing the vector moves the owners but does not change the handles.
    std::vector<vk::UniqueShaderModule> modules;
    std::vector<vk::PipelineShaderStageCreateInfo> stages;
    bool tessellated = false;
    for (const auto& [stage, words] : stage_words) {
        modules.push_back(Module(device, words));
        stages.push_back({{}, stage, *modules.back(), "main"});
        // A control stage anywhere in the list is enough to switch the topology and add the
        // tessellation state below; Vulkan allows patch lists only together with tessellation
        // stages.
        tessellated = tessellated || stage == vk::ShaderStageFlagBits::eTessellationControl;
    }
    const vk::VertexInputBindingDescription binding{0, 2 * sizeof(float), vk::VertexInputRate::eVertex};
    const vk::VertexInputAttributeDescription attribute{0, 0, vk::Format::eR32G32Sfloat, 0};
    const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, binding, attribute};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{
        {}, tessellated ? vk::PrimitiveTopology::ePatchList : vk::PrimitiveTopology::eTriangleList};
    // 3 control points for a rectangle, 4 for a quad. The pipeline gets this state only when it is
    // tessellated.
    const vk::PipelineTessellationStateCreateInfo tessellation{{}, vertex_count};
    const vk::Viewport viewport{0, 0, kSize, kSize, 0, 1};
    const vk::Rect2D scissor{{0, 0}, {kSize, kSize}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    // The cases' vertices wind in both directions, for example (-0.5, -0.5), (-0.5, 0.5), (0.5,
    // 0.5) against (-0.5, -0.5), (0.5, -0.5), (-0.5, 0.5). With culling off, coverage does not
    // depend on which way a triangle faces.
    vk::PipelineRasterizationStateCreateInfo raster{};
    raster.lineWidth = 1.0f;
    raster.cullMode = vk::CullModeFlagBits::eNone;
    const vk::PipelineMultisampleStateCreateInfo multisample{};
    vk::PipelineColorBlendAttachmentState blend_attachment{};
    // A zero-initialised blend attachment writes no channel at all, so without this mask the
    // target would keep its clear colour.
    blend_attachment.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                      vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    const vk::PipelineColorBlendStateCreateInfo blend{{}, false, vk::LogicOp::eCopy, blend_attachment};
    vk::UniquePipelineLayout layout = device.createPipelineLayoutUnique({}).value;
    const vk::GraphicsPipelineCreateInfo pipeline_info{{},           stages,         &vertex_input, &assembly,
                                                       tessellated ? &tessellation : nullptr, &viewport_state, &raster,       &multisample,
                                                       nullptr,       &blend,         nullptr,       *layout,
                                                       *render_pass,  0};
    auto pipeline = device.createGraphicsPipelineUnique({}, pipeline_info);
    EXPECT_EQ(pipeline.result, vk::Result::eSuccess);

    vk::UniqueCommandPool pool =
        device.createCommandPoolUnique({{}, vulkan_test::TestInstance().GetQueueFamilyIndex()}).value;
    auto commands = device.allocateCommandBuffersUnique({*pool, vk::CommandBufferLevel::ePrimary, 1}).value;
    const vk::CommandBuffer cmd = *commands[0];
    EXPECT_EQ(cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}),
              vk::Result::eSuccess);
    vk::UniqueQueryPool queries = device.createQueryPoolUnique({{}, vk::QueryType::eOcclusion, 1}).value;
    // A query has to be reset before its first use, and the reset is not allowed inside a render
    // pass.
    cmd.resetQueryPool(*queries, 0, 1);
    // Pixels that nothing covers read back as 0 in both kept channels, which cannot be mistaken
    // for the varying's 255 and 128.
    const vk::ClearValue clear{vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 0}}};
    cmd.beginRenderPass({*render_pass, *framebuffer, scissor, clear}, vk::SubpassContents::eInline);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.value);
    cmd.bindVertexBuffers(0, *vertex_buffer, vk::DeviceSize{0});
    cmd.beginQuery(*queries, 0, {});
    cmd.draw(vertex_count, 1, 0, 0);
    cmd.endQuery(*queries, 0);
    cmd.endRenderPass();
    // Row length and image height of 0 mean tightly packed rows, so pixel (x, y) starts at byte (y
    // * 32 + x) * 4 of the buffer.
    cmd.copyImageToBuffer(*image, vk::ImageLayout::eTransferSrcOptimal, *readback,
                          vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kSize, kSize, 1}});
    // The fence shows that the copy has ended but does not by itself make its writes visible to
    // the host; this barrier does.
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eHostRead};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    EXPECT_EQ(cmd.end(), vk::Result::eSuccess);
    vk::UniqueFence fence = device.createFenceUnique({}).value;
    EXPECT_EQ(vulkan_test::TestInstance().GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmd}, *fence),
              vk::Result::eSuccess);
    // Besides making the results ready, the wait keeps the objects alive long enough: the unique
    // handles are destroyed when the function returns, and the GPU must not be using them then.
    EXPECT_EQ(device.waitForFences(*fence, true, ~0ull), vk::Result::eSuccess);

    Rendered rendered;
    rendered.red_green.resize(kSize * kSize);
    const auto* pixels = static_cast<const uint8_t*>(device.mapMemory(*readback_memory, 0, kSize * kSize * 4).value);
    for (uint32_t i = 0; i < kSize * kSize; ++i) {
        rendered.red_green[i] = {pixels[i * 4], pixels[i * 4 + 1]};
    }
    device.unmapMemory(*readback_memory);
    EXPECT_EQ(device.getQueryPoolResults(*queries, 0, 1, sizeof(uint64_t), &rendered.samples, sizeof(uint64_t),
                                         vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait),
              vk::Result::eSuccess);
    return rendered;
}

// One patch through the generated control shader `tcs` and the pass-through evaluation shader.
std::vector<std::array<uint8_t, 2>> Draw(AuxShaderType tcs, const std::vector<float>& vertices) {
    // One unpassed default input ahead of the varying the fragment shader reads.
    Shader::HwFragmentRuntimeInfo fs_info{};
    fs_info.num_inputs = 2;
    fs_info.inputs[0] = {1, 1, 0, 0};
    // Location 5 sits in slot 1, so a generated shader that took the slot number for the location
    // would not feed the fragment shader's input.
    fs_info.inputs[1] = {kVaryingLocation, 0, 0, 0};
    const StageWords stages = {
        {vk::ShaderStageFlagBits::eVertex, VertexShader()},
        {vk::ShaderStageFlagBits::eTessellationControl,
         Shader::Backend::SPIRV::EmitAuxilaryTessShader(tcs, fs_info)},
        {vk::ShaderStageFlagBits::eTessellationEvaluation,
         Shader::Backend::SPIRV::EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, fs_info)},
        {vk::ShaderStageFlagBits::eFragment, FragmentShader()},
    };
    // Only the colours are passed on; the sample count is dropped here.
    return Render(stages, vertices).red_green;
}

struct DrawCase {
    const char* name;
    AuxShaderType tcs;
    // Clip-space x, y pairs in patch order. Three vertices leave the fourth corner to the control
    // shader: with the right angle at vertex 0 it is p1 + p2 - p0 = (0.5, -0.5) + (-0.5, 0.5) -
    // (-0.5, -0.5) = (0.5, 0.5).
    std::vector<float> vertices;
};

// Every case covers exactly the square from -0.5 to 0.5, pixels 8 to 23 in both directions, with the varying's
// colour: the fourth rectangle corner's varying is combined like its position.
const std::vector<DrawCase> kDrawCases = {
    // Corner at vertex 1; the missing corner (0.5, -0.5) = p0 + p2 - p1.
    {"rect, corner in the middle", AuxShaderType::RectListTCS, {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}},
    // Corner at vertex 0.
    {"rect, corner first", AuxShaderType::RectListTCS, {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f}},
    // Corner at vertex 2.
    {"rect, corner last", AuxShaderType::RectListTCS, {0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f}},
    {"quad", AuxShaderType::QuadListTCS, {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f}},
};

// Each case is a complete render of its own, and each pixel of the target is compared, so a
// missing corner and coverage outside the square both fail.
TEST(AuxTessDraw, PatchesCoverTheirWholeSquareWithTheVarying) {
    for (const DrawCase& c : kDrawCases) {
        SCOPED_TRACE(c.name);
        const auto pixels = Draw(c.tcs, c.vertices);
        for (uint32_t y = 0; y < kSize; ++y) {
            for (uint32_t x = 0; x < kSize; ++x) {
                // Pixel x has its centre at (x + 0.5) / 16 - 1. Pixel 7 gives -0.53125 and is
                // outside, 8 gives -0.46875 and is inside; likewise 23 is inside at 0.46875 and 24
                // is outside at 0.53125.
                const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
                const std::array<uint8_t, 2> expected = inside ? std::array<uint8_t, 2>{255, 128}
                                                               : std::array<uint8_t, 2>{0, 0};
                EXPECT_EQ(pixels[y * kSize + x], expected) << "pixel " << x << ", " << y;
            }
        }
    }
}

} // namespace

namespace {

// The square from -0.5 to 0.5 as two triangles.
const std::vector<float> kSquare = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};

// One discard run: which meaning the exported component has, and how much of the square should
// survive.
struct DiscardDrawCase {
    const char* name;
    Shader::Output code; // of component 0 of position export 1, whose varying is at location 0
    uint64_t samples;
};

// Both cases draw the same square with the same negative values on the left, so the export code is
// the one thing that differs between them.
const std::vector<DiscardDrawCase> kDiscardDrawCases = {
    // The clip distance is x: the left half of the square's 16 x 16 pixels is demoted.
    {"clip distance", Shader::Output::ClipDist0, 16 * 8},
    {"no clip distance", Shader::Output::None, 16 * 16},
};

// Draws without tessellation, so the vertices go in as a plain triangle list and the generated
// shader is the fragment stage.
TEST(AuxDiscardDraw, NegativeClipDistancesDemote) {
    for (const DiscardDrawCase& c : kDiscardDrawCases) {
        SCOPED_TRACE(c.name);
        std::array<std::array<Shader::Output, 4>, 3> exports{};
        // Index 0 stands for position export 1, whose varying is at location 0, where VertexShader
        // writes x. The other components stay value-initialised.
        exports[0][0] = c.code;
        const StageWords stages = {
            {vk::ShaderStageFlagBits::eVertex, VertexShader()},
            {vk::ShaderStageFlagBits::eFragment, Shader::Backend::SPIRV::EmitDiscardFragmentShader(exports)},
        };
        // The diagonal shared by the two triangles runs through pixel centres, but the fill rule
        // gives each such pixel to one triangle only, so the full square is 256 samples and not
        // 272. The vertex shader's output at location 5 may go unread here.
        EXPECT_EQ(Render(stages, kSquare).samples, c.samples);
    }
}

} // namespace
