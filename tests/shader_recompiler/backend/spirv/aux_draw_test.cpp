// The generated tessellation shaders in a real pipeline on the validated device: a rectangle from three
// vertices and a quad from four each cover their whole square, the fourth rectangle corner included.
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <sirit/sirit.h>

#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "spirv_check.h"
#include "tests/support/draw_harness.h"

namespace {

using Shader::Backend::SPIRV::AuxShaderType;
using Sirit::Id;

constexpr uint32_t kSize = 32;
// The one varying the fragment shader reads, at a parameter index other than 0.
constexpr uint32_t kVaryingLocation = 5;

// The per-vertex block the generated control shaders read.
Id PerVertex(Sirit::Module& m, Id f32, Id vec4) {
    const Id array1 = m.TypeArray(f32, m.Constant(m.TypeUInt(32), 1u));
    const Id block = m.TypeStruct(vec4, f32, array1, array1);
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
    Sirit::Module m{0x10500};
    m.AddCapability(spv::Capability::Shader);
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
    m.Decorate(colour, spv::Decoration::Location, kVaryingLocation);
    const Id clip = m.AddGlobalVariable(m.TypePointer(spv::StorageClass::Output, vec4), spv::StorageClass::Output);
    m.Decorate(clip, spv::Decoration::Location, 0u);
    const Id main = m.OpFunction(void_id, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_id));
    m.AddLabel();
    const Id xy = m.OpLoad(vec2, in);
    const Id position = m.OpCompositeConstruct(vec4, m.OpCompositeExtract(f32, xy, 0u),
                                               m.OpCompositeExtract(f32, xy, 1u), m.Constant(f32, 0.0f),
                                               m.Constant(f32, 1.0f));
    m.OpStore(m.OpAccessChain(m.TypePointer(spv::StorageClass::Output, vec4), out, m.Constant(m.TypeSInt(32), 0)),
              position);
    const Id zero = m.Constant(f32, 0.0f);
    m.OpStore(clip, m.OpCompositeConstruct(vec4, m.OpCompositeExtract(f32, xy, 0u), zero, zero, zero));
    m.OpStore(colour, m.ConstantComposite(vec4, m.Constant(f32, 1.0f), m.Constant(f32, 0.5f), m.Constant(f32, 0.25f),
                                          m.Constant(f32, 1.0f)));
    m.OpReturn();
    m.OpFunctionEnd();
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
    m.Decorate(in, spv::Decoration::Location, kVaryingLocation);
    const Id main = m.OpFunction(void_id, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_id));
    m.AddLabel();
    m.OpStore(out, m.OpLoad(vec4, in));
    m.OpReturn();
    m.OpFunctionEnd();
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", out, in);
    m.AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    return m.Assemble();
}

using StageWords = std::vector<std::pair<vk::ShaderStageFlagBits, std::vector<uint32_t>>>;

struct Rendered {
    std::vector<std::array<uint8_t, 2>> red_green; // per pixel
    uint64_t samples = 0;                           // that passed, from an occlusion query
};

// Draws `vertices` (clip-space xy) through `stage_words` into a kSize x kSize target; with tessellation stages
// the vertices are one patch, otherwise a triangle list.
Rendered Render(const StageWords& stage_words, const std::vector<float>& vertices) {
    draw_harness::DrawSetup setup;
    bool tessellated = false;
    for (const auto& [stage, words] : stage_words) {
        setup.stages.push_back({stage, words});
        tessellated = tessellated || stage == vk::ShaderStageFlagBits::eTessellationControl;
    }
    setup.vertices = draw_harness::AsBytes(std::span<const float>(vertices));
    setup.vertex_stride = 2 * sizeof(float);
    setup.inputs = {{0, vk::Format::eR32G32Sfloat, 0}};
    setup.vertex_count = static_cast<uint32_t>(vertices.size() / 2);
    setup.patch_control_points = tessellated ? setup.vertex_count : 0;
    setup.colour_formats = {vk::Format::eR8G8B8A8Unorm};
    setup.width = setup.height = kSize;
    const draw_harness::DrawResult result = draw_harness::Draw(setup);
    Rendered rendered;
    rendered.samples = result.samples;
    if (result.colours.empty())
        return rendered;
    rendered.red_green.resize(kSize * kSize);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const auto texel = result.Byte4(0, x, y);
            rendered.red_green[y * kSize + x] = {texel[0], texel[1]};
        }
    }
    return rendered;
}

// One patch through the generated control shader `tcs` and the pass-through evaluation shader.
std::vector<std::array<uint8_t, 2>> Draw(AuxShaderType tcs, const std::vector<float>& vertices) {
    // One unpassed default input ahead of the varying the fragment shader reads.
    Shader::HwFragmentRuntimeInfo fs_info{};
    fs_info.num_inputs = 2;
    fs_info.inputs[0] = {1, 1, 0, 0};
    fs_info.inputs[1] = {kVaryingLocation, 0, 0, 0};
    const StageWords stages = {
        {vk::ShaderStageFlagBits::eVertex, VertexShader()},
        {vk::ShaderStageFlagBits::eTessellationControl,
         Shader::Backend::SPIRV::EmitAuxilaryTessShader(tcs, fs_info)},
        {vk::ShaderStageFlagBits::eTessellationEvaluation,
         Shader::Backend::SPIRV::EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, fs_info)},
        {vk::ShaderStageFlagBits::eFragment, FragmentShader()},
    };
    return Render(stages, vertices).red_green;
}

struct DrawCase {
    const char* name;
    AuxShaderType tcs;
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

TEST(AuxTessDraw, PatchesCoverTheirWholeSquareWithTheVarying) {
    for (const DrawCase& c : kDrawCases) {
        SCOPED_TRACE(c.name);
        const auto pixels = Draw(c.tcs, c.vertices);
        for (uint32_t y = 0; y < kSize; ++y) {
            for (uint32_t x = 0; x < kSize; ++x) {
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

struct DiscardDrawCase {
    const char* name;
    Shader::Output code; // of component 0 of position export 1, whose varying is at location 0
    uint64_t samples;
};

const std::vector<DiscardDrawCase> kDiscardDrawCases = {
    // The clip distance is x: the left half of the square's 16 x 16 pixels is demoted.
    {"clip distance", Shader::Output::ClipDist0, 16 * 8},
    {"no clip distance", Shader::Output::None, 16 * 16},
};

TEST(AuxDiscardDraw, NegativeClipDistancesDemote) {
    for (const DiscardDrawCase& c : kDiscardDrawCases) {
        SCOPED_TRACE(c.name);
        std::array<std::array<Shader::Output, 4>, 3> exports{};
        exports[0][0] = c.code;
        const StageWords stages = {
            {vk::ShaderStageFlagBits::eVertex, VertexShader()},
            {vk::ShaderStageFlagBits::eFragment, Shader::Backend::SPIRV::EmitDiscardFragmentShader(exports)},
        };
        EXPECT_EQ(Render(stages, kSquare).samples, c.samples);
    }
}

} // namespace
