/*
 * Checks the stored byte form of compute and graphics pipeline records, their round trip through
 * encoder and decoder, and the refusal of damaged input. SampleKey and SampleSupport supply the
 * graphics description that both tests encode. The first test reads encoded bytes through At at
 * literal offsets, then decodes them and compares fields. The second damages one field per copy of
 * a good record and matches the refusal text, then cuts the record at every shorter length. Since
 * offsets are literal, a layout change fails here even when encoder and decoder still agree with
 * each other.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_records.h"

#include <cstring>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "common/logging/log.h"
#include "common/serdes.h"

namespace Vulkan {
namespace {

// A minimal valid compute module (glslc, debug info stripped).
const std::vector<uint32_t> kModule{
    0x07230203, 0x00010500, 0x000d000b, 0x0000000a, 0x00000000, 0x00020011, 0x00000001, 0x0006000b, 0x00000001,
    0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001, 0x0005000f, 0x00000005,
    0x00000004, 0x6e69616d, 0x00000000, 0x00060010, 0x00000004, 0x00000011, 0x00000001, 0x00000001, 0x00000001,
    0x00040047, 0x00000009, 0x0000000b, 0x00000019, 0x00020013, 0x00000002, 0x00030021, 0x00000003, 0x00000002,
    0x00040015, 0x00000006, 0x00000020, 0x00000000, 0x00040017, 0x00000007, 0x00000006, 0x00000003, 0x0004002b,
    0x00000006, 0x00000008, 0x00000001, 0x0006002c, 0x00000007, 0x00000009, 0x00000008, 0x00000008, 0x00000008,
    0x00050036, 0x00000002, 0x00000004, 0x00000000, 0x00000003, 0x000200f8, 0x00000005, 0x000100fd, 0x00010038};

// Copies with memcpy, so an offset need not be aligned for T. The offset is not checked against
// the buffer: callers assert the record's size first.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The 4 samples match rasterizationSamples in SampleSupport, while depth keeps 1, so the two
// counts can be told apart after a round trip.
GraphicsPipelineKey SampleKey() {
    GraphicsPipelineKey key{};
    key.stage_hash[0] = 0x1111;
    key.stage_hash[4] = 0x5555;
    key.color_count = 1;
    key.sample_count = 4;
    key.depth_sample_count = 1;
    key.color_sample_counts[0] = 4;
    return key;
}

// Two attributes and two bindings with differing values, so a wrong element size or field order
// shows up when the second element is read back.
GraphicsPipeline::SerializationSupport SampleSupport() {
    GraphicsPipeline::SerializationSupport s;
    s.vertex_attributes.push_back({0, 0, vk::Format::eR32G32B32A32Sfloat, 0});
    s.vertex_attributes.push_back({1, 1, vk::Format::eR8G8B8A8Unorm, 12});
    s.vertex_bindings.push_back({0, 16, vk::VertexInputRate::eVertex});
    s.vertex_bindings.push_back({1, 4, vk::VertexInputRate::eInstance});
    s.divisors.push_back({1, 3});
    s.multisample_state.rasterizationSamples = vk::SampleCountFlagBits::e4;
    s.multisample_state.alphaToCoverageEnable = 1;
    s.fs = kModule;  // not part of the record
    return s;
}

TEST(PipelineRecords, GraphicsAndComputeRecordsHaveTheStoredLayoutAndRoundTrip) {
    const std::vector<uint8_t> compute = EncodePipelineRecord(0xABCDEF);
    ASSERT_EQ(compute.size(), kComputeRecordSize);
    EXPECT_EQ(At<uint32_t>(compute, 0), 5u);
    EXPECT_EQ(At<uint32_t>(compute, 4), 1u);
    EXPECT_EQ(At<uint64_t>(compute, 8), 0xABCDEFu);
    const DecodedPipelineRecord dc = DecodePipelineRecord(compute);
    ASSERT_TRUE(dc.Ok()) << dc.refusal;
    EXPECT_EQ(std::get<ComputePipelineRecord>(dc.record).key, 0xABCDEFu);

    const GraphicsPipelineKey key = SampleKey();
    GraphicsPipeline::SerializationSupport support = SampleSupport();
    std::vector<uint8_t> bytes = EncodePipelineRecord(key, support);
    // The size is exactly the base although support.fs holds a module, so fs adds no bytes; tcs
    // and tes are still empty here.
    ASSERT_EQ(bytes.size(), kGraphicsRecordBaseSize);
    EXPECT_EQ(At<uint64_t>(bytes, 8), 0x1111u);
    // Attributes start at 360 and take 16 bytes each, so the second one's format is at 360 + 16 +
    // 8 = 384.
    EXPECT_EQ(At<uint32_t>(bytes, 360 + 16 + 8), static_cast<uint32_t>(vk::Format::eR8G8B8A8Unorm));
    // Arrays occupy their full capacity of 32 whatever their count, which keeps later offsets
    // constant: 360 + 32 * 16 = 872 for this count, 880 + 32 * 12 = 1264 for the bindings' and
    // 1272 + 32 * 8 = 1528 for the divisors'.
    EXPECT_EQ(At<uint64_t>(bytes, 872), 2u);
    EXPECT_EQ(At<uint32_t>(bytes, 880 + 12 + 4), 4u);  // second binding's stride
    EXPECT_EQ(At<uint64_t>(bytes, 1264), 2u);
    EXPECT_EQ(At<uint32_t>(bytes, 1272 + 4), 3u);
    EXPECT_EQ(At<uint64_t>(bytes, 1528), 1u);
    // The multisample state is laid out as the 64-bit Vulkan struct: sType, 4 bytes of padding,
    // then pNext at 1544. Its 48 bytes end at 1584, where the first shader's word count begins.
    EXPECT_EQ(At<uint32_t>(bytes, 1536), 24u);
    EXPECT_EQ(At<uint64_t>(bytes, 1544), 0u);       // pNext
    EXPECT_EQ(At<uint32_t>(bytes, 1556), 4u);       // rasterizationSamples
    EXPECT_EQ(At<uint64_t>(bytes, 1568), 0u);       // pSampleMask
    EXPECT_EQ(At<uint32_t>(bytes, 1576), 1u);       // alphaToCoverageEnable
    EXPECT_EQ(GraphicsRecordName(0x1234), "g_0x0000000000001234");
    EXPECT_EQ(ComputeRecordName(0xabc), "c_0x0000000000000abc");

    // Only tes is filled, so the decoder must read the empty tcs before it as a zero count and not
    // hand it the tes words.
    support.tes = kModule;
    bytes = EncodePipelineRecord(key, support);
    ASSERT_EQ(bytes.size(), kGraphicsRecordBaseSize + 4 * kModule.size());
    const DecodedPipelineRecord dg = DecodePipelineRecord(bytes);
    ASSERT_TRUE(dg.Ok()) << dg.refusal;
    const auto& g = std::get<GraphicsPipelineRecord>(dg.record);
    // Compares raw bytes, so every key field counts, including those SampleKey leaves at zero.
    EXPECT_EQ(std::memcmp(&g.key, &key, sizeof(key)), 0);
    ASSERT_EQ(g.support.vertex_attributes.size(), 2u);
    EXPECT_EQ(g.support.vertex_attributes[1].offset, 12u);
    EXPECT_EQ(g.support.vertex_bindings[1].inputRate, vk::VertexInputRate::eInstance);
    EXPECT_EQ(g.support.divisors[0].divisor, 3u);
    EXPECT_EQ(g.support.multisample_state.rasterizationSamples, vk::SampleCountFlagBits::e4);
    EXPECT_TRUE(g.support.tcs.empty());
    EXPECT_EQ(g.support.tes, kModule);
    EXPECT_TRUE(g.support.fs.empty());
}

TEST(PipelineRecords, RefusesDamagedRecordsFieldByField) {
    Common::Log::SetRepeatCap(0);
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Critical) + 1);
    GraphicsPipeline::SerializationSupport support = SampleSupport();
    // Gives the good record a shader body, which the SPIR-V cases below need to damage.
    support.tcs = kModule;
    const std::vector<uint8_t> good = EncodePipelineRecord(SampleKey(), support);
    // The type of value sets how many bytes are overwritten, which is why the cases spell out
    // uint8_t, uint32_t or uint64_t.
    const auto patched = [&](size_t offset, auto value) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, &value, sizeof(value));
        return bytes;
    };
    // The tcs words follow their 64-bit count at 1584. Patching word 20 leaves the five-word
    // SPIR-V header intact, so that case gets past the magic check and must fail on the body.
    const size_t tcs_words = 1584 + 8;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"version 6", patched(0, uint32_t{6}), "record version 6"},
        {"version 4", patched(0, uint32_t{4}), "record version 4"},
        {"33 attributes", patched(872, uint64_t{33}), "vertex attribute count"},
        {"huge binding count", patched(1264, ~uint64_t{0}), "vertex binding count"},
        {"33 divisors", patched(1528, uint64_t{33}), "vertex divisor count"},
        {"attribute format", patched(360 + 8, uint32_t{0x7FFFFFFF}), "vertex attribute"},
        {"attribute binding", patched(360 + 4, uint32_t{32}), "vertex attribute"},
        {"input rate", patched(880 + 8, uint32_t{2}), "vertex binding"},
        {"sType", patched(1536, uint32_t{25}), "multisample sType"},
        {"samples 3", patched(1556, uint32_t{3}), "rasterization samples"},
        {"sample shading", patched(1560, uint32_t{2}), "sample shading"},
        {"colour count", patched(8 + offsetof(GraphicsPipelineKey, color_count), uint32_t{9}), "colour target count"},
        {"key samples", patched(8 + offsetof(GraphicsPipelineKey, sample_count), uint8_t{3}), "sample count"},
        {"SPIR-V magic", patched(tcs_words, uint32_t{0x12345678}), "tessellation-control shader: not SPIR-V"},
        {"SPIR-V body", patched(tcs_words + 4 * 20, uint32_t{0xFFFFFFFF}), "tessellation-control shader: SPIR-V"},
        {"aux count", patched(1584, ~uint64_t{0}), Serialization::kCorruptedContainer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedPipelineRecord d = DecodePipelineRecord(c.bytes);
        EXPECT_FALSE(d.Ok());
        // rfind with position 0 can match only at the start, so reason is a prefix and the refusal
        // may go on with details.
        EXPECT_EQ(d.refusal.rfind(c.reason, 0), 0u) << d.refusal;
        // A refused record must leave the variant empty, so no partly decoded pipeline reaches a
        // caller.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(d.record));
    }
    // Every prefix of a valid record is refused, none read past its end.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(DecodePipelineRecord(std::span(good).first(n)).Ok()) << n;
    // Stored pointers mean nothing: they read back null.
    const DecodedPipelineRecord d = DecodePipelineRecord(patched(1544, uint64_t{0xDEADBEEF}));
    // A non-null stored pointer is no ground for refusal; the record decodes and the pointer is
    // dropped. Kept, it would be an address from another process that Vulkan follows when the
    // pipeline is created.
    ASSERT_TRUE(d.Ok()) << d.refusal;
    EXPECT_EQ(std::get<GraphicsPipelineRecord>(d.record).support.multisample_state.pNext, nullptr);
    EXPECT_EQ(std::get<GraphicsPipelineRecord>(d.record).support.multisample_state.pSampleMask, nullptr);
    Common::Log::ReloadSettings();
}

}  // namespace
}  // namespace Vulkan
