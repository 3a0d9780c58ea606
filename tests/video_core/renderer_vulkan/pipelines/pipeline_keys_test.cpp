// Pure parts of key building: the device profile against the driver's own report, position-export packing,
// stage enables, the effective depth-stencil use, and the one-sided comparison of stage specialisations.
#include <array>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>
#include <algorithm>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/motion_vectors.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_state.h"
#include "video_core/renderer_vulkan/pipelines/vk_stage_specialization.h"

namespace {

uint64_t ReportedValue(const std::string& report, const std::string& name) {
    const std::regex pattern("\\b" + name + "\\s*=\\s*(0x[0-9a-fA-F]+|\\d+)");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(report, match, pattern)) << name;
    return match.empty() ? 0 : std::stoull(match[1], nullptr, 0);
}

TEST(DeviceProfile, MatchesDriverReport) {
    const Shader::Profile profile = Vulkan::BuildProfile(vulkan_test::TestInstance(), 16);
    uint8_t bytes[64];
    std::memcpy(bytes, &profile, sizeof(bytes));
    uint32_t words[6];
    std::memcpy(words, bytes, sizeof(words));
    const std::string report = vulkan_test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY vulkaninfo 2>/dev/null");
    EXPECT_EQ(words[2], ReportedValue(report, "maxComputeSharedMemorySize"));
    EXPECT_EQ(words[3], 0x10600u);
    EXPECT_EQ(words[4], ReportedValue(report, "subgroupSize"));
    EXPECT_EQ(words[5], 16u);
    EXPECT_EQ(bytes[59], ReportedValue(report, "minStorageBufferOffsetAlignment") > 4);
    // Byte 54, linear compute derivatives, needs their extension; byte 55 is unused; the vendor bytes stay 0 off
    // NVIDIA and AMD's proprietary drivers.
    EXPECT_LE(bytes[54], report.find("VK_KHR_compute_shader_derivatives") != std::string::npos);
    for (const unsigned offset : {55u, 56u, 58u, 60u, 61u})
        EXPECT_EQ(bytes[offset], 0) << offset;
    for (size_t i = 24; i < 64; ++i)
        EXPECT_LE(bytes[i], 1) << "byte " << i << " is a flag";
    // The named flags read their own bytes: the integer features (which lavapipe has) turn on neither clip-distance
    // emulation nor depth-compare replication.
    EXPECT_EQ(profile.support_int8, bytes[24] != 0);
    EXPECT_EQ(profile.support_int16, bytes[25] != 0);
    EXPECT_EQ(profile.emulates_clip_distance, bytes[61] != 0);
    EXPECT_EQ(profile.replicate_depth_compare, bytes[63] != 0);
    EXPECT_FALSE(profile.emulates_clip_distance);
    EXPECT_FALSE(profile.replicate_depth_compare);
}

// PA_CL_VS_OUT_CNTL to position-export semantics: the misc vector, then clip/cull distances 0..3 and 4..7.
TEST(MapOutputs, Table) {
    using O = Shader::Output;
    struct Case {
        uint32_t cntl;
        uint32_t count;
        std::array<std::array<uint8_t, 4>, 3> outputs;
    };
    const Case cases[] = {
        {0, 0, {}},
        {1u << 21 | 1u << 16 | 1u << 19, 1, {{{1, 0, 0, 6}}}},
        {1u << 21 | 1u << 25 | 1u << 18, 1, {{{0, 4, 5, 0}}}},
        {1u << 21 | 1u << 17 | 1u << 25 | 1u << 20 | 1u << 18, 1, {{{0, 2, 3, 0}}}},
        {1u << 22 | 0x1 | 1u << 9, 1, {{{15, 8, 0, 0}}}},
        {1u << 22 | 1u << 23 | 0x80 | 1u << 12, 2, {{{0, 0, 0, 0}, {11, 0, 0, 22}}}},
        {1u << 21 | 1u << 23 | 0x10, 2, {{{0, 0, 0, 0}, {19, 0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        std::array<std::array<O, 4>, 3> outputs{};
        EXPECT_EQ(Vulkan::MapOutputs(outputs, c.cntl), c.count) << std::hex << c.cntl;
        std::array<std::array<uint8_t, 4>, 3> bytes;
        std::memcpy(&bytes, &outputs, sizeof(bytes));
        EXPECT_EQ(bytes, c.outputs) << std::hex << c.cntl;
    }
}

TEST(StageEnable, Table) {
    EXPECT_TRUE(Vulkan::IsStageEnabled(0, 0));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0, 1));
    EXPECT_FALSE(Vulkan::IsStageEnabled(0xAD & ~0x20u, 2));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0xB0, 2));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0x10, 3));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0x45, 4));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0x45, 5));
    EXPECT_FALSE(Vulkan::IsStageEnabled(0xB0, 5));
    EXPECT_FALSE(Vulkan::IsStageEnabled(0xFF, 6));
    EXPECT_EQ(Vulkan::GsOutPrimitiveType(3, 2), 3u);
    EXPECT_EQ(Vulkan::GsOutPrimitiveType(1u << 27 | 2 << 12 | 1, 2), 2u);
    EXPECT_EQ(Vulkan::GsOutPrimitiveType(1u << 27 | 2 << 12 | 1, 0), 1u);
}

TEST(EffectiveDepthStencil, Table) {
    struct Case {
        const char* name;
        uint32_t z_info, stencil_info, z_base, stencil_base, control, override_word;
        bool needed, test, write;
    };
    constexpr uint32_t kZ = 1u << 1, kWrite = 1u << 2, kLess = 1u << 4, kAlways = 7u << 4;
    const Case cases[] = {
        {"no depth target", 0, 0, 0, 0, kZ | kWrite | kLess, 0, false, false, false},
        {"test and write", 1, 0, 0x10, 0, kZ | kWrite | kLess, 0, true, true, true},
        {"always without write", 1, 0, 0x10, 0, kZ | kAlways, 0, false, false, false},
        {"forced valid and dirty", 1, 0, 0x10, 0, kZ | kAlways, 1u << 29 | 1u << 27, true, true, false},
        {"stencil only", 0, 1, 0, 0x20, 1u | 3u << 8, 0, true, false, false},
        {"stencil always keep", 0, 1, 0, 0x20, 1u | 7u << 8, 0, false, false, false},
    };
    for (const Case& c : cases) {
        AmdGpu::Regs regs{};
        regs[0xA010] = c.z_info;
        regs[0xA011] = c.stencil_info;
        regs[0xA012] = c.z_base;
        regs[0xA013] = c.stencil_base;
        regs[0xA200] = c.control;
        regs[0xA003] = c.override_word;
        const Vulkan::DepthStencilUse use = Vulkan::GetEffectiveDepthStencilState(regs);
        EXPECT_EQ(use.attachment_needed, c.needed) << c.name;
        EXPECT_EQ(use.depth_test, c.test) << c.name;
        EXPECT_EQ(use.depth_write, c.write) << c.name;
    }
}

// Vertex-stage buffers as object-motion constants, by their V# words: 16-byte records only, the camera block and
// anything over 16 KiB never.
TEST(MotionConstants, Table) {
    using K = Vulkan::MotionConstants;
    constexpr uint32_t kWord3 = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 4u << 12 | 4u << 15;
    const struct {
        uint32_t stride, records, word3;
        K kind;
    } cases[] = {
        {16, 3, kWord3, K::None},          // 48 bytes: too small
        {16, 6, kWord3, K::Compared},      // 96 bytes
        {16, 7, kWord3, K::None},          // 112 bytes: not whole 48-byte steps
        {16, 39, kWord3, K::Compared},     // 624 bytes
        {16, 40, kWord3, K::Moving},       // 640 bytes
        {16, 54, kWord3, K::None},         // 864 bytes: the camera block
        {16, 1024, kWord3, K::Moving},     // 16 KiB
        {16, 1025, kWord3, K::None},       // over 16 KiB
        {32, 3, kWord3, K::None},          // 96 bytes of 32-byte records
        {16, 6, kWord3 | 1u << 30, K::None},  // not a buffer descriptor
    };
    for (const auto& c : cases) {
        const std::array<uint32_t, 4> sharp{0x1000, c.stride << 16, c.records, c.word3};
        EXPECT_EQ(Vulkan::ClassifyMotionConstants(sharp), c.kind) << c.stride << " x " << c.records;
    }
}

// A draw may write object motion only while object motion is on, in a pass of five colour buffers or more (buffer 7
// free) over a single-sample depth buffer, with clipped positions and a plain VS and PS.
TEST(MotionCandidate, Table) {
    const struct {
        const char* name;
        uint32_t buffers;  // bound colour buffers, from 0
        uint32_t z_info, clip, primitive, stages;
        uint64_t positions;
        bool candidate;
    } cases[] = {
        {"G-buffer pass", 5, 3, 0, 4, 0, 0x1000, true},
        {"object motion off", 5, 3, 0, 4, 0, 0, false},
        {"four colour buffers", 4, 3, 0, 4, 0, 0x1000, false},
        {"buffer 7 bound", 8, 3, 0, 4, 0, 0x1000, false},
        {"no depth format", 5, 0, 0, 4, 0, 0x1000, false},
        {"multisampled depth", 5, 3 | 2u << 2, 0, 4, 0, 0x1000, false},
        {"clipping off", 5, 3, 1u << 16, 4, 0, 0x1000, false},
        {"rectangle list", 5, 3, 0, 0x11, 0, 0x1000, false},
        {"other stages", 5, 3, 0, 4, 0x45, 0x1000, false},
    };
    const uint64_t saved = Shader::MotionVectors::positions_address;
    for (const auto& c : cases) {
        AmdGpu::Regs regs{};
        for (uint32_t n = 0; n < c.buffers; ++n) {
            regs[0xA318 + 15 * n] = 0x100 + n;   // base
            regs[0xA318 + 15 * n + 4] = 10u << 2;  // 8_8_8_8
            regs[0xA08E] |= 0xFu << (4 * n);
        }
        regs[0xA010] = c.z_info;
        regs[0xA012] = 0x200;
        regs[0xA204] = c.clip;
        regs[0xC242] = c.primitive;
        regs[0xA2D5] = c.stages;
        Shader::MotionVectors::positions_address = c.positions;
        EXPECT_EQ(Vulkan::MotionCandidate(regs), c.candidate) << c.name;
    }
    Shader::MotionVectors::positions_address = saved;
}

// Object motion puts its two varyings at a device-chosen location and the next: a draw keeps it only while its
// own vertex outputs and fragment inputs stay below, at the locations the recompiler gives them.
TEST(ObjectMotion, OnlyDrawsWhoseVaryingsSitBelowThePairKeepIt) {
    constexpr uint32_t kLocation = 23;
    constexpr int kNone = -1;
    const struct {
        const char* name;
        bool vertex_info;
        int top_output;  // the highest parameter the vertex stage writes
        bool stores_clip, emulates_clip;
        int input;  // the parameter the one fragment input reads
        bool input_default;
        uint32_t clip_inputs;
        bool below;
    } cases[] = {
        {"few varyings", true, 7, false, false, 7, false, 0, true},
        {"no varyings", true, kNone, false, false, kNone, false, 0, true},
        {"vertex output just below", true, 22, false, false, kNone, false, 0, true},
        {"vertex output at the pair", true, 23, false, false, kNone, false, 0, false},
        {"vertex output at its second location", true, 24, false, false, kNone, false, 0, false},
        {"emulated clip distances move the outputs up", true, 22, true, true, kNone, false, 0, false},
        {"device clip distances move nothing", true, 22, true, false, kNone, false, 0, true},
        {"fragment input just below", true, kNone, false, false, 22, false, 0, true},
        {"fragment input at the pair", true, kNone, false, false, 23, false, 0, false},
        {"fragment input that takes its default", true, kNone, false, false, 23, true, 0, true},
        {"fragment clip inputs move the inputs up", true, kNone, false, false, 22, false, 1, false},
        {"no vertex stage", false, kNone, false, false, 7, false, 0, true},
    };
    const std::array<uint32_t, 16> user_data{};
    const std::array<uint32_t, 1> code{0xBF810000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shader::Info vertex{Shader::HwStage::Vertex, Shader::SwStage::Vertex, {user_data, code, 1}};
        for (int param = 0; param <= c.top_output; ++param)
            vertex.attribute_stores[static_cast<size_t>(Shader::IR::ParamAttribute(param))] = 0xF;
        if (c.stores_clip)
            vertex.attribute_stores[static_cast<size_t>(Shader::IR::Attribute::ClipDistance)] = 0xF;
        Shader::HwFragmentRuntimeInfo fs{};
        fs.clip_distance_inputs = static_cast<uint8_t>(c.clip_inputs);
        if (c.input != kNone) {
            fs.num_inputs = 1 + c.clip_inputs;
            fs.inputs[0] = {static_cast<uint8_t>(c.input), static_cast<uint8_t>(c.input_default), 0, 0};
        }
        EXPECT_EQ(Vulkan::VaryingsBelow(c.vertex_info ? &vertex : nullptr, fs, c.emulates_clip, kLocation), c.below);
    }
}

// Buffers are compared only where the other side has them bound; no bound resources at all compares equal
// whatever the start bindings.
TEST(StageSpecialization, OneSidedEquality) {
    const std::array<uint32_t, 16> user_data{};
    const std::array<uint32_t, 1> code{0xBF810000};
    const auto make_info = [&](uint32_t records, uint32_t stride) {
        Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, {user_data, code, 1}};
        Shader::BufferResource buffer;
        buffer.inline_words = {0x1000, stride << 16, records, 4 << 15 | 4 << 12};
        buffer.word_locations = {0, 1, 2, 3};
        info.buffers.push_back(buffer);
        return info;
    };
    const Shader::RuntimeInfo runtime{};
    const Shader::Profile profile{};
    const Shader::Info bound16 = make_info(64, 16), bound32 = make_info(64, 32), unbound = make_info(0, 16);
    const Shader::StageSpecialization a{bound16, runtime, profile, {}};
    const Shader::StageSpecialization b{bound32, runtime, profile, {}};
    const Shader::StageSpecialization none{unbound, runtime, profile, {}};
    const Shader::StageSpecialization none_later{unbound, runtime, profile, {3, 1, 2}};
    EXPECT_TRUE(a.bitset.test(0));
    EXPECT_FALSE(a == b) << "different strides, both bound";
    EXPECT_TRUE(a == a);
    EXPECT_TRUE(a == none) << "the other side's buffer is unbound: not compared";
    EXPECT_FALSE(none == a) << "this side's unbound buffer is compared with the other's bound one";
    EXPECT_TRUE(none == none_later) << "nothing bound on either side: start bindings ignored";
    EXPECT_FALSE(Shader::StageSpecialization{} == none) << "no Info never matches";
}


// An image's integer format is its effective number format's kind, so Uint and Sint views of one data format
// specialise apart.
TEST(StageSpecialization, ImageIntegerFormat) {
    using Kind = Shader::ImageIntegerFormat;
    const struct {
        uint32_t number, data;
        Kind kind;
    } cases[] = {
        {4, 10, Kind::Uint}, {5, 10, Kind::Sint}, {2, 10, Kind::Uint},  {3, 10, Kind::Sint}, {6, 10, Kind::Sint},
        {0, 4, Kind::Uint},  {0, 10, Kind::None}, {7, 1, Kind::Uint},   {7, 4, Kind::None},  {9, 10, Kind::None},
    };
    const std::array<uint32_t, 16> user_data{};
    const std::array<uint32_t, 1> code{0xBF810000};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "number " << c.number << ", data " << c.data);
        Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, {user_data, code, 1}};
        Shader::ImageResource image;
        image.inline_words = {0x1000, c.data << 20 | c.number << 26, 0, 9u << 28, 0, 0, 0, 0};
        image.word_locations = {0, 1, 2, 3, 4, 5, 6, 7};
        info.images.push_back(image);
        const Shader::StageSpecialization spec{info, Shader::RuntimeInfo{}, Shader::Profile{}, {}};
        ASSERT_EQ(spec.images.size(), 1u);
        EXPECT_EQ(spec.images[0].integer_format, c.kind);
    }
}

}  // namespace

namespace {

// The dynamic states a pipeline lists, by device capability: 18 always, then the optional ones in order.
TEST(DynamicStates, ByCapability) {
    using D = vk::DynamicState;
    struct Case {
        Vulkan::DynamicStateCaps caps;
        std::vector<D> extra;
    };
    const Case cases[] = {
        {{}, {}},
        {{true, false, false, false, false}, {D::eDepthBoundsTestEnable, D::eDepthBounds}},
        {{false, true, true, true, false}, {D::eColorWriteMaskEXT, D::eVertexInputEXT}},
        {{false, false, false, true, false}, {D::eVertexInputBindingStride}},
        {{false, false, false, false, true}, {D::eAttachmentFeedbackLoopEnableEXT}},
    };
    for (const Case& c : cases) {
        const auto states = Vulkan::DynamicStates(c.caps);
        ASSERT_EQ(states.size(), 18 + c.extra.size());
        EXPECT_EQ(states[0], D::eViewportWithCount);
        EXPECT_EQ(states[17], D::ePrimitiveRestartEnable);
        EXPECT_TRUE(std::equal(c.extra.begin(), c.extra.end(), states.begin() + 18));
    }
}

}  // namespace
