// Recompiled graphics shaders drawn on the validated device. Each draw recompiles its GCN stages in the order of
// the pipeline's descriptor-set layout (fragment first) with one running Bindings record, binds what their Info
// lists ask for the way the pipelines do (buffers by V# address, the per-slot byte offsets and the packed user data
// in the push data, vertex inputs at the fetch shader's locations), draws one triangle and compares every pixel
// with a C++ reference.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_test_util.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "spirv_check.h"
#include "tests/support/draw_harness.h"
#include "tests/support/vulkan_test_env.h"

namespace {

using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;

constexpr uint32_t kSize = 32;

std::vector<uint32_t> Fixture(const std::string& name) {
    return gcn_test::ReadWords(std::string(GCN_DRAW_FIXTURE_DIR) + "/" + name + ".bin");
}

uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

// Guest memory as the descriptors see it: the bytes of a buffer at the 40-bit guest address its V# carries.
struct GuestBuffer {
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
};

constexpr uint32_t kFormat32 = 4;
constexpr uint32_t kFormat32x4 = 14;
constexpr uint32_t kFloat = 7;

// A V# with identity destination selects; `records` counts bytes when `stride` is 0, else elements.
std::array<uint32_t, 4> Vsharp(uint64_t address, uint32_t stride, uint32_t records, uint32_t data_format) {
    constexpr uint32_t kSelects = 4u | 5u << 3 | 6u << 6 | 7u << 9;
    return {static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32 & 0xFF) | stride << 16, records,
            kSelects | kFloat << 12 | data_format << 15};
}

void SetPointer(std::array<uint32_t, 16>& user_data, uint32_t reg, const void* pointer) {
    const auto address = reinterpret_cast<uint64_t>(pointer);
    user_data[reg] = static_cast<uint32_t>(address);
    user_data[reg + 1] = static_cast<uint32_t>(address >> 32);
}

// One GCN stage of a pipeline with the register state a draw sets. The Info refers to the code and user data, so
// a stage stays in place while its pipeline lives.
struct GuestStage {
    vk::ShaderStageFlagBits stage;
    std::vector<uint32_t> code;
    std::array<uint32_t, 16> user_data{};
    std::vector<uint32_t> copy_code;  // a geometry stage's copy shader
    RuntimeInfo runtime;
    std::unique_ptr<Shader::Info> info;
    std::vector<uint32_t> spirv;
};

// The device facts of the test device that the recompiler consults.
Shader::Profile DeviceProfile() {
    const vk::PhysicalDeviceLimits limits =
        vulkan_test::TestInstance().GetPhysicalDevice().getProperties().limits;
    Shader::Profile profile;
    profile.max_viewport_width = limits.maxViewportDimensions[0];
    profile.max_viewport_height = limits.maxViewportDimensions[1];
    profile.subgroup_size = vulkan_test::TestInstance().GetSubgroupSize();
    profile.supports_fp32_inf_nan_preserve = true;
    profile.max_shared_memory_size = limits.maxComputeSharedMemorySize;
    profile.buffer_offsets_needed = limits.minStorageBufferOffsetAlignment > 4;
    return profile;
}

// Stages given in the order of the pipeline's descriptor-set layout, recompiled with one Bindings record, and what
// the host binds for them.
class GuestPipeline {
public:
    GuestPipeline(std::vector<std::unique_ptr<GuestStage>> stages_, std::vector<GuestBuffer> memory_)
        : stages{std::move(stages_)}, memory{std::move(memory_)}, profile{DeviceProfile()} {
        for (auto& stage : stages)
            Recompile(*stage);
        for (const auto& stage : stages)
            Bind(*stage);
        EXPECT_EQ(bindings.binding, buffers.size());
        EXPECT_EQ(bindings.buffer_slot, buffers.size());
        EXPECT_EQ(bindings.user_data_slot, user_data_slot);
    }

    draw_harness::DrawSetup Setup() const {
        draw_harness::DrawSetup setup;
        for (const auto& stage : stages)
            setup.stages.push_back({stage->stage, stage->spirv});
        for (const auto& buffer : buffers)
            setup.storage_buffers.push_back(buffer.get());
        setup.push_data = draw_harness::AsBytes(std::span<const Shader::PushData>(&push, 1));
        setup.vertices = vertices;
        setup.vertex_stride = vertex_stride;
        setup.inputs = inputs;
        setup.width = setup.height = kSize;
        return setup;
    }

private:
    void Recompile(GuestStage& stage) {
        Shader::Pools pools;
        stage.info = std::make_unique<Shader::Info>(
            stage.runtime.hw_stage, stage.runtime.stage,
            Shader::ShaderParams{stage.user_data, stage.code, 0x6466'7800ull + stages.size()});
        Shader::IR::Program program =
            Shader::TranslateProgram(stage.code, pools, *stage.info, stage.runtime, profile);
        stage.spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, stage.runtime, program, bindings);
        EXPECT_VALID_SPIRV(stage.spirv);
    }

    const GuestBuffer* Find(uint64_t address) const {
        for (const GuestBuffer& buffer : memory)
            if (address >= buffer.address && address < buffer.address + buffer.bytes.size())
                return &buffer;
        return nullptr;
    }

    // Binds a copy of guest memory from `address`; with buffer offsets the copy starts at the address below it that
    // the device's storage-buffer alignment allows, and the shader adds the difference, read from the push data.
    void BindGuest(uint64_t address, uint32_t slot) {
        const GuestBuffer* buffer = Find(address);
        ASSERT_NE(buffer, nullptr) << "no guest buffer at " << std::hex << address;
        const vk::DeviceSize alignment =
            vulkan_test::TestInstance().GetPhysicalDevice().getProperties().limits.minStorageBufferOffsetAlignment;
        const uint32_t offset = profile.buffer_offsets_needed ? static_cast<uint32_t>(address % alignment) : 0;
        const size_t start = address - buffer->address;
        const size_t size = buffer->bytes.size() - start;
        auto bound = std::make_unique<draw_harness::HostBuffer>(offset + size, vk::BufferUsageFlagBits::eStorageBuffer);
        std::memcpy(bound->Bytes().data() + offset, buffer->bytes.data() + start, size);
        push.AddOffset(slot, offset);
        buffers.push_back(std::move(bound));
    }

    void BindWords(std::span<const uint32_t> words) {
        auto bound = std::make_unique<draw_harness::HostBuffer>(std::max<size_t>(words.size_bytes(), 4),
                                                                vk::BufferUsageFlagBits::eStorageBuffer);
        std::memcpy(bound->Bytes().data(), words.data(), words.size_bytes());
        buffers.push_back(std::move(bound));
    }

    void Bind(const GuestStage& stage) {
        const Shader::Info& info = *stage.info;
        for (uint32_t reg = 0; reg < stage.user_data.size(); ++reg)
            if ((info.ud_mask >> reg & 1) != 0)
                push.ud_regs.at(user_data_slot++) = stage.user_data[reg];
        for (const Shader::BufferResource& resource : info.buffers) {
            const auto slot = static_cast<uint32_t>(buffers.size());
            switch (resource.buffer_type) {
            case Shader::BufferType::Guest: {
                const auto sharp = resource.GetSharpWords(info);
                BindGuest(sharp[0] | uint64_t{sharp[1] & 0xFF} << 32, slot);
                break;
            }
            case Shader::BufferType::Flatbuf:
                BindWords(info.flat_user_data);
                break;
            case Shader::BufferType::ClipPlanes:
                // The six user clip planes of the draw's registers; none is enabled here.
                BindWords(std::array<uint32_t, 24>{});
                break;
            default:
                ADD_FAILURE() << "buffer kind " << static_cast<int>(resource.buffer_type) << " is not bound here";
                BindWords({});
            }
        }
        EXPECT_TRUE(info.images.empty() && info.samplers.empty()) << "these draws bind no images";
        if (info.has_fetch_shader)
            BindVertexInputs(info);
    }

    // The fetch shader's attributes as one interleaved vertex stream: each at its own location, read with the
    // stride and format of its V#.
    void BindVertexInputs(const Shader::Info& info) {
        const std::optional<Shader::Gcn::FetchShaderData> fetch = Shader::Gcn::ParseFetchShader(info);
        ASSERT_TRUE(fetch.has_value());
        const GuestBuffer* stream = nullptr;
        for (const Shader::Gcn::VertexAttribute& attribute : fetch->attributes) {
            const AmdGpu::Buffer sharp = attribute.GetSharp(info);
            ASSERT_EQ(sharp.DataFormat(), kFormat32x4);
            ASSERT_EQ(sharp.NumberFormat(), kFloat);
            const GuestBuffer* buffer = Find(sharp.BaseAddress());
            ASSERT_NE(buffer, nullptr);
            ASSERT_TRUE(stream == nullptr || stream == buffer) << "one vertex stream only";
            stream = buffer;
            vertex_stride = sharp.words[1] >> 16 & 0x3FFF;
            inputs.push_back({attribute.attribute_index, vk::Format::eR32G32B32A32Sfloat,
                              static_cast<uint32_t>(sharp.BaseAddress() - buffer->address)});
        }
        if (stream != nullptr)
            vertices = stream->bytes;
    }

    std::vector<std::unique_ptr<GuestStage>> stages;
    std::vector<GuestBuffer> memory;
    Shader::Profile profile;
    Shader::Backend::Bindings bindings;
    std::vector<std::unique_ptr<draw_harness::HostBuffer>> buffers;
    Shader::PushData push{};
    uint32_t user_data_slot = 0;
    std::vector<uint8_t> vertices;
    uint32_t vertex_stride = 0;
    std::vector<draw_harness::VertexInput> inputs;
};

// The triangle every draw shows: clip-space positions of unequal w, so that interpolation must be
// perspective-correct, and parameter 0 of each vertex. A vertex is one 32-byte record {position, parameter}.
struct Vertex {
    std::array<float, 4> position;
    std::array<float, 4> param;
};

constexpr std::array<float, 3> kW = {1.0f, 2.5f, 0.5f};
// Every vertex stage scales the parameter's w by this user-data value.
constexpr float kVertexScale = 2.0f;
constexpr std::array<Vertex, 3> kTriangle = {{
    {{-0.8f * kW[0], -0.9f * kW[0], 0.5f * kW[0], kW[0]}, {1.0f, 0.25f, 0.5f, 0.75f}},
    {{0.9f * kW[1], -0.3f * kW[1], 0.5f * kW[1], kW[1]}, {0.25f, 1.0f, 0.75f, 0.5f}},
    {{-0.2f * kW[2], 0.85f * kW[2], 0.5f * kW[2], kW[2]}, {0.5f, 0.5f, 1.0f, 0.25f}},
}};

std::vector<uint8_t> TriangleBytes() {
    return draw_harness::AsBytes(std::span<const Vertex>(kTriangle));
}

// What a pixel's fragment sees of the triangle.
struct Fragment {
    std::array<double, 4> smooth;  // parameter 0, perspective-correct at the pixel centre
    std::array<float, 4> flat;     // parameter 0 of the provoking (first) vertex
};

// A pixel's expected colours per target; Unsure for a pixel whose outcome is too close to call.
struct Expected {
    enum Kind { Written, Empty, Unsure } kind = Empty;
    std::vector<std::array<double, 4>> colours;
};

using Shade = std::function<Expected(const Fragment&)>;

// The fragment at the centre of pixel (x, y), or none when the centre is outside the triangle; `unsure` is set
// when it lies too near an edge for the rasteriser's rule to be predicted.
std::optional<Fragment> Rasterise(uint32_t x, uint32_t y, bool& unsure) {
    std::array<double, 3> sx{}, sy{};
    for (int i = 0; i < 3; ++i) {
        const auto& p = kTriangle[i].position;
        sx[i] = (p[0] / p[3] + 1.0) * kSize / 2;
        sy[i] = (p[1] / p[3] + 1.0) * kSize / 2;
    }
    const double px = x + 0.5, py = y + 0.5;
    const auto edge = [&](int a, int b) {
        return (sx[b] - sx[a]) * (py - sy[a]) - (sy[b] - sy[a]) * (px - sx[a]);
    };
    const double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
    // Screen-space weights of vertices 0, 1, 2 (each the edge opposite it).
    const std::array<double, 3> b = {edge(1, 2) / area, edge(2, 0) / area, edge(0, 1) / area};
    unsure = false;
    for (double weight : b)
        unsure = unsure || std::abs(weight) < 1e-3;
    if (std::min({b[0], b[1], b[2]}) < 0)
        return std::nullopt;
    std::array<double, 3> perspective{};
    double sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += perspective[i] = b[i] / kW[i];
    Fragment fragment{};
    const auto param = [](int i, int c) { return kTriangle[i].param[c] * (c == 3 ? kVertexScale : 1.0f); };
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 3; ++i)
            fragment.smooth[c] += perspective[i] / sum * param(i, c);
        fragment.flat[c] = param(0, c);
    }
    return fragment;
}

// Distance in units in the last place between a read-back float and the float nearest the reference.
int64_t Ulps(float got, double want) {
    const auto a = static_cast<int64_t>(std::bit_cast<int32_t>(got));
    const auto b = static_cast<int64_t>(std::bit_cast<int32_t>(static_cast<float>(want)));
    return std::abs(a - b);
}

// lavapipe interpolates in single precision, the reference in double; the values stay within [0.25, 2], where a few
// ulps are far below any fault.
constexpr int64_t kMaxUlps = 4;

void ExpectImage(const draw_harness::DrawResult& result, size_t targets, const Shade& shade) {
    ASSERT_EQ(result.colours.size(), targets);
    uint32_t written = 0, checked = 0, mismatches = 0;
    int64_t worst = 0;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const bool any = std::ranges::any_of(result.Float4(0, x, y), [](float v) { return v != 0.0f; });
            written += any ? 1 : 0;
            bool unsure = false;
            const std::optional<Fragment> fragment = Rasterise(x, y, unsure);
            const Expected expected = fragment ? shade(*fragment) : Expected{};
            if (unsure || expected.kind == Expected::Unsure)
                continue;
            ++checked;
            for (size_t t = 0; t < targets; ++t) {
                const auto texel = result.Float4(t, x, y);
                for (int c = 0; c < 4; ++c) {
                    const double want = expected.kind == Expected::Written ? expected.colours.at(t)[c] : 0.0;
                    const int64_t ulps = Ulps(texel[c], want);
                    worst = std::max(worst, ulps);
                    if (ulps > kMaxUlps && ++mismatches <= 8)
                        ADD_FAILURE() << "pixel " << x << "," << y << " target " << t << " component " << c
                                      << ": got " << texel[c] << " want " << want;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "worst difference " << worst << " ulps";
    EXPECT_GT(checked, kSize * kSize * 3 / 4);
    EXPECT_GT(written, 100u);
    // Every written pixel passed the sample test, and no sample passed without writing.
    EXPECT_EQ(result.samples, written);
}

// Colours of a 32-bit float RGBA target: data format 32_32_32_32, number format float, export format ABGR_32.
constexpr uint32_t kFloatColourTarget = 14u | 7u << 6 | 9u << 13;

constexpr uint64_t kRecordsAddress = 0x1'0000'0008;  // not 16-byte aligned: bound with an offset
constexpr uint64_t kConstantsAddress = 0x1'0001'0004;
constexpr uint64_t kStreamAddress = 0x1'0002'0000;
constexpr std::array<float, 2> kConstants = {2.0f, 0.5f};
constexpr float kUserDataConstant = 0.75f;

std::unique_ptr<GuestStage> NewStage(vk::ShaderStageFlagBits vk_stage, const char* fixture, SwStage sw, HwStage hw,
                                     uint32_t input_vgprs) {
    auto stage = std::make_unique<GuestStage>();
    stage->stage = vk_stage;
    stage->code = Fixture(fixture);
    RuntimeInfo& rt = stage->runtime;
    rt.stage = sw;
    rt.hw_stage = hw;
    rt.num_user_data = 16;
    rt.num_input_vgprs = input_vgprs;
    rt.num_allocated_vgprs = 32;
    return stage;
}

void SetVsharp(GuestStage& stage, uint32_t reg, const std::array<uint32_t, 4>& sharp) {
    std::copy(sharp.begin(), sharp.end(), stage.user_data.begin() + reg);
}

// The pixel shader's inputs: which parameter of the vertex stage each reads, and how.
using PsInputs = std::vector<Shader::HwFragmentRuntimeInfo::PsInput>;
const PsInputs kSmoothInput = {{0, 0, 0, 0}};
const PsInputs kFlatInput = {{0, 0, 1, 0}};
// Input 0 a default value of row 3, (1, 1, 1, 1); input 1 reads parameter 0.
const PsInputs kDefaultThenSmooth = {{0, 1, 0, 3}, {0, 0, 0, 0}};

std::unique_ptr<GuestStage> PixelStage(const char* fixture, const PsInputs& inputs, uint32_t targets) {
    auto stage = NewStage(vk::ShaderStageFlagBits::eFragment, fixture, SwStage::Fragment, HwStage::Fragment, 2);
    auto& fs = stage->runtime.fs_info;
    fs.en_flags = fs.input_addr = 1u << 1;  // perspective centre I, J in v0, v1
    fs.num_inputs = static_cast<uint32_t>(inputs.size());
    std::copy(inputs.begin(), inputs.end(), fs.inputs.begin());
    for (uint32_t t = 0; t < targets; ++t) {
        fs.color_exports[t].format_word = kFloatColourTarget;
        fs.color_exports[t].swizzle = {0, 1, 2, 3};
    }
    fs.num_samples = 1;
    SetVsharp(*stage, 0, Vsharp(kConstantsAddress, 0, sizeof(kConstants), kFormat32));
    stage->user_data[4] = Bits(kUserDataConstant);
    return stage;
}

// Host memory that a vertex stage's user data point to: the fetch shader's code and V# table, or a descriptor
// table holding the V# of the vertex records at dword 4.
struct HostTables {
    std::vector<uint32_t> fetch_code = Fixture("fetch");
    std::array<uint32_t, 8> fetch_table{};
    std::array<uint32_t, 8> descriptors{};
};

// How the vertex stages get their vertices: a hardware vertex shader reading a buffer by the vertex index (its V#
// in user data or in a table) or calling the fetch shader, or an export shader reading the buffer ahead of a
// pass-through geometry shader.
enum class Vertices { Buffer, Table, FetchShader, Geometry };

// The stages ahead of the pixel shader, in the order of the descriptor-set layout.
std::vector<std::unique_ptr<GuestStage>> VertexStages(Vertices kind, HostTables& tables) {
    std::vector<std::unique_ptr<GuestStage>> stages;
    const auto records = Vsharp(kRecordsAddress, 0, sizeof(kTriangle), kFormat32);
    if (kind == Vertices::Geometry) {
        constexpr uint32_t kVertexDwords = 8;  // position and parameter 0 in both rings
        auto es = NewStage(vk::ShaderStageFlagBits::eVertex, "es_buffer", SwStage::Vertex, HwStage::Export, 1);
        es->runtime.es_vertex_dwords = kVertexDwords;
        SetVsharp(*es, 0, records);
        es->user_data[4] = Bits(kVertexScale);
        auto gs = NewStage(vk::ShaderStageFlagBits::eGeometry, "gs_pass", SwStage::Geometry, HwStage::Geometry, 8);
        gs->copy_code = Fixture("gs_copy");
        auto& info = gs->runtime.gs_info;
        info.copy_shader_code = gs->copy_code.data();
        info.copy_shader_size = gs->copy_code.size();
        info.export_count = 1;
        info.num_invocations = 1;
        info.output_vertices = info.max_output_vertices = 3;
        info.vertex_item_size = kVertexDwords;
        info.input_primitive = 4;           // triangle list
        info.out_primitive = {2, 2, 2, 2};  // triangle strips
        info.input_vertex_dwords = kVertexDwords;
        stages.push_back(std::move(es));
        stages.push_back(std::move(gs));
        return stages;
    }
    static constexpr const char* kFixtures[] = {"vs_buffer", "vs_table", "vs_fetch"};
    auto vs = NewStage(vk::ShaderStageFlagBits::eVertex, kFixtures[static_cast<int>(kind)], SwStage::Vertex,
                       HwStage::Vertex, 1);
    vs->runtime.hw_vs_info.export_count = 1;
    switch (kind) {
    case Vertices::Buffer:
        SetVsharp(*vs, 0, records);
        vs->user_data[4] = Bits(kVertexScale);
        break;
    case Vertices::Table:
        std::copy(records.begin(), records.end(), tables.descriptors.begin() + 4);
        SetPointer(vs->user_data, 2, tables.descriptors.data());
        vs->user_data[4] = Bits(kVertexScale);
        break;
    case Vertices::FetchShader: {
        const auto position = Vsharp(kStreamAddress, sizeof(Vertex), 3, kFormat32x4);
        const auto param = Vsharp(kStreamAddress + 16, sizeof(Vertex), 3, kFormat32x4);
        std::copy(position.begin(), position.end(), tables.fetch_table.begin());
        std::copy(param.begin(), param.end(), tables.fetch_table.begin() + 4);
        SetPointer(vs->user_data, 2, tables.fetch_code.data());
        SetPointer(vs->user_data, 4, tables.fetch_table.data());
        vs->user_data[6] = Bits(kVertexScale);
        break;
    }
    case Vertices::Geometry:  // built above
        break;
    }
    stages.push_back(std::move(vs));
    return stages;
}

struct DrawCase {
    const char* name;  // the test's name
    const char* pixel_shader;
    const PsInputs& inputs;
    Vertices vertices;
    uint32_t targets;
    Shade shade;
};

void PrintTo(const DrawCase& draw, std::ostream* out) {
    *out << draw.name;
}

Expected Interpolated(const Fragment& f) {
    return Expected{Expected::Written, {f.smooth}};
}

Expected FlatTimesConstants(const Fragment& f) {
    const auto& [x, y, z, w] = f.flat;
    return Expected{Expected::Written, {{kConstants[0] * x, kConstants[1] * y, z, kUserDataConstant * w}}};
}

Expected KillAboveDiagonal(const Fragment& f) {
    const auto [x, y, z, w] = f.smooth;
    if (std::abs(x - y) < 1e-4)
        return Expected{Expected::Unsure};
    if (y > x)
        return Expected{Expected::Empty};
    return Expected{Expected::Written, {{x, y, x, y}}};
}

Expected InterpolatedWithOne(const Fragment& f) {
    return Expected{Expected::Written, {{f.smooth[0], f.smooth[1], f.smooth[2], 1.0}}};
}

Expected BothOrders(const Fragment& f) {
    const auto [x, y, z, w] = f.smooth;
    return Expected{Expected::Written, {{x, y, z, w}, {w, z, y, x}}};
}

const DrawCase kDraws[] = {
    // Perspective-correct interpolation of a parameter from a vertex that reads its buffer by the vertex index.
    {"SmoothFromBufferVertices", "ps_smooth", kSmoothInput, Vertices::Buffer, 1, Interpolated},
    // A flat parameter scaled by constants from a buffer and from user data.
    {"FlatWithConstants", "ps_flat", kFlatInput, Vertices::Buffer, 1, FlatTimesConstants},
    // Lanes with y above x leave EXEC and are killed by the export.
    {"KillAtExport", "ps_kill", kSmoothInput, Vertices::Buffer, 1, KillAboveDiagonal},
    // The same, a wave without lanes branching to a null export.
    {"KillWithNullExport", "ps_kill_branch", kSmoothInput, Vertices::Buffer, 1, KillAboveDiagonal},
    {"VertexSharpFromTable", "ps_smooth", kSmoothInput, Vertices::Table, 1, Interpolated},
    {"FetchShaderVertices", "ps_smooth", kSmoothInput, Vertices::FetchShader, 1, Interpolated},
    {"GeometryShaderPassThrough", "ps_smooth", kSmoothInput, Vertices::Geometry, 1, Interpolated},
    // Pixel-shader input 1 reads the vertex stage's parameter 0 after a default-value input 0.
    {"InputsMappedToParameters", "ps_default", kDefaultThenSmooth, Vertices::Buffer, 1, InterpolatedWithOne},
    {"TwoColourTargets", "ps_mrt", kSmoothInput, Vertices::Buffer, 2, BothOrders},
};

class GcnDraw : public testing::TestWithParam<DrawCase> {};

TEST_P(GcnDraw, MatchesTheReference) {
    const DrawCase& draw = GetParam();
    HostTables tables;
    std::vector<std::unique_ptr<GuestStage>> stages;
    stages.push_back(PixelStage(draw.pixel_shader, draw.inputs, draw.targets));
    for (auto& stage : VertexStages(draw.vertices, tables))
        stages.push_back(std::move(stage));
    std::vector<GuestBuffer> memory = {
        {kRecordsAddress, TriangleBytes()},
        {kConstantsAddress, draw_harness::AsBytes(std::span<const float>(kConstants))},
        {kStreamAddress, TriangleBytes()},
    };
    const GuestPipeline pipeline(std::move(stages), std::move(memory));
    draw_harness::DrawSetup setup = pipeline.Setup();
    setup.colour_formats.assign(draw.targets, vk::Format::eR32G32B32A32Sfloat);
    ExpectImage(draw_harness::Draw(setup), draw.targets, draw.shade);
}

INSTANTIATE_TEST_SUITE_P(Draws, GcnDraw, testing::ValuesIn(kDraws),
                         [](const testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

}  // namespace
