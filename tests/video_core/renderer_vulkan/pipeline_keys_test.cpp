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
#include "tests/vulkan/vulkan_test_env.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_keys.h"
#include "video_core/renderer_vulkan/vk_pipeline_state.h"
#include "video_core/renderer_vulkan/vk_stage_specialization.h"

namespace {

// Checks the values that pipeline keys are made from, without building a pipeline. Register words
// or capability flags go in, and the packed bytes, flags or lists that come out are compared with
// tables. Only the profile test needs a device: it looks up limits by name in the text printed by
// vulkaninfo, where a missing name fails the test and reads as 0. Several results are compared as
// raw bytes, so a moved field or a renumbered enum value shows up as a failure.
uint64_t ReportedValue(const std::string& report, const std::string& name) {
    // The word boundary and the equals sign pin the whole name, so subgroupSize does not match
    // subgroupSizeControl. The hex form has to come first in the alternation: with \d+ first, 0x10
    // would be read as 0.
    const std::regex pattern("\\b" + name + "\\s*=\\s*(0x[0-9a-fA-F]+|\\d+)");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(report, match, pattern)) << name;
    return match.empty() ? 0 : std::stoull(match[1], nullptr, 0);
}

TEST(DeviceProfile, MatchesDriverReport) {
    const Shader::Profile profile = Vulkan::BuildProfile(vulkan_test::TestInstance(), 16);
    // The profile is read by offset: six 32-bit words in the first 24 bytes, then flags up to byte
    // 63. Moving a field changes what the checks below look at.
    uint8_t bytes[64];
    std::memcpy(bytes, &profile, sizeof(bytes));
    uint32_t words[6];
    std::memcpy(words, bytes, sizeof(words));
    // Without the display variables the report does not depend on a desktop session.
    const std::string report = vulkan_test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY vulkaninfo 2>/dev/null");
    EXPECT_EQ(words[2], ReportedValue(report, "maxComputeSharedMemorySize"));
    EXPECT_EQ(words[3], 0x10600u);
    EXPECT_EQ(words[4], ReportedValue(report, "subgroupSize"));
    EXPECT_EQ(words[5], 16u);
    // The flag is set when 4-byte alignment is not enough: a reported 4 gives 0, a reported 16
    // gives 1.
    EXPECT_EQ(bytes[59], ReportedValue(report, "minStorageBufferOffsetAlignment") > 4);
    // Bytes 54 and 55 are unused; the vendor bytes stay 0 off NVIDIA and AMD's proprietary drivers.
    for (const unsigned offset : {54u, 55u, 56u, 58u, 60u, 61u})
        EXPECT_EQ(bytes[offset], 0) << offset;
    for (size_t i = 24; i < 64; ++i)
        EXPECT_LE(bytes[i], 1) << "byte " << i << " is a flag";
}

// PA_CL_VS_OUT_CNTL to position-export semantics: the misc vector, then clip/cull distances 0..3 and 4..7.
TEST(MapOutputs, Table) {
    using O = Shader::Output;
    struct Case {
        uint32_t cntl;
        uint32_t count;
        std::array<std::array<uint8_t, 4>, 3> outputs;
    };
    // Bits 21, 22 and 23 each add a vector, and the added ones are packed without gaps: with 21
    // and 23 but not 22, distances 4..7 move up to index 1. In these rows low bit n gives the
    // value 15 + n and bit 8 + n gives 7 + n, in slot n % 4: 0x80 is n = 7, so 22 in slot 3, and
    // 1u << 12 is n = 4, so 11 in slot 0. Bits 17 and 20 win over 25 and 18: slots 1 and 2 then
    // hold 2 and 3 instead of 4 and 5.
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
        // The copy takes Output as one byte per value: 3 vectors of 4 make 12 bytes.
        std::memcpy(&bytes, &outputs, sizeof(bytes));
        EXPECT_EQ(bytes, c.outputs) << std::hex << c.cntl;
    }
}

TEST(StageEnable, Table) {
    // Stages 0 and 1 count as enabled even when the register is zero.
    EXPECT_TRUE(Vulkan::IsStageEnabled(0, 0));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0, 1));
    // 0xAD without 0x20 is 0x8D: other bits are set, but stage 2 stays off. 0xB0 contains 0x20 and
    // turns it on.
    EXPECT_FALSE(Vulkan::IsStageEnabled(0xAD & ~0x20u, 2));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0xB0, 2));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0x10, 3));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0x45, 4));
    EXPECT_TRUE(Vulkan::IsStageEnabled(0x45, 5));
    EXPECT_FALSE(Vulkan::IsStageEnabled(0xB0, 5));
    // A stage index past the last one is refused even with all eight bits set.
    EXPECT_FALSE(Vulkan::IsStageEnabled(0xFF, 6));
    // Without bit 27 the low field answers for index 2 as well. With it, index 2 reads its own
    // field at bit 12, which holds 2, and index 0 still reads the low field, which holds 1.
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
    // A depth test that always passes and writes nothing has no effect, so the third row needs no
    // attachment; override bits 27 and 29 bring it back with the same control word. Stencil is
    // alike: function 3 can reject a sample and needs the attachment, while function 7 with zero
    // operations changes nothing.
    const Case cases[] = {
        {"no depth target", 0, 0, 0, 0, kZ | kWrite | kLess, 0, false, false, false},
        {"test and write", 1, 0, 0x10, 0, kZ | kWrite | kLess, 0, true, true, true},
        {"always without write", 1, 0, 0x10, 0, kZ | kAlways, 0, false, false, false},
        {"forced valid and dirty", 1, 0, 0x10, 0, kZ | kAlways, 1u << 29 | 1u << 27, true, true, false},
        {"stencil only", 0, 1, 0, 0x20, 1u | 3u << 8, 0, true, false, false},
        {"stencil always keep", 0, 1, 0, 0x20, 1u | 7u << 8, 0, false, false, false},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so registers not set below, such as the stencil operations, read
        // as 0.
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
    // Zero records make the buffer unbound. Its stride is the same 16 as in bound16, so those two
    // differ in being bound and not in layout.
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

}  // namespace

namespace {

// The dynamic states a pipeline lists, by device capability: 18 always, then the optional ones in order.
TEST(DynamicStates, ByCapability) {
    using D = vk::DynamicState;
    struct Case {
        Vulkan::DynamicStateCaps caps;
        std::vector<D> extra;
    };
    // The first capability adds two states. The third row sets three capabilities but gains two
    // states: next to eVertexInputEXT the fourth adds nothing, while alone it gives
    // eVertexInputBindingStride.
    const Case cases[] = {
        {{}, {}},
        {{true, false, false, false, false}, {D::eDepthBoundsTestEnable, D::eDepthBounds}},
        {{false, true, true, true, false}, {D::eColorWriteMaskEXT, D::eVertexInputEXT}},
        {{false, false, false, true, false}, {D::eVertexInputBindingStride}},
        {{false, false, false, false, true}, {D::eAttachmentFeedbackLoopEnableEXT}},
    };
    for (const Case& c : cases) {
        const auto states = Vulkan::DynamicStates(c.caps);
        // Stops the test on a wrong size, since the checks below index up to 17 and compare from
        // position 18.
        ASSERT_EQ(states.size(), 18 + c.extra.size());
        EXPECT_EQ(states[0], D::eViewportWithCount);
        EXPECT_EQ(states[17], D::ePrimitiveRestartEnable);
        EXPECT_TRUE(std::equal(c.extra.begin(), c.extra.end(), states.begin() + 18));
    }
}

}  // namespace
