/*
 * Turns a pipeline's key and fixed-function state into a flat byte record and back. Encoding
 * writes a version word and a kind word, then either the compute key or the graphics key, vertex
 * input, multisample state and two tessellation modules. Decoding walks the same order and checks
 * values before they reach the result, since they later describe a Vulkan pipeline. A failed check
 * throws out of the nested readers and ends in DecodePipelineRecord as a refusal text. Writer and
 * reader share no layout description, so a change to one needs the same change in the other.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_records.h"

#include <bit>
#include <cmath>
#include <exception>
#include <mutex>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <spirv-tools/libspirv.hpp>
#include <xxhash.h>

#include "common/serdes.h"
#include "video_core/renderer_vulkan/pipelines/vk_record_check.h"

namespace Vulkan {

namespace {

using Serialization::Archive;
using Serialization::Reader;
using Serialization::Writer;

// Also the fixed slot count of each vertex table in a record, so a new value moves everything
// stored after the first table.
constexpr uint32_t kMaxVertexSlots = 32;
constexpr uint32_t kMultisampleSType = 24;
constexpr uint32_t kLastCoreFormat = 184;  // VK_FORMAT_ASTC_12x12_SRGB_BLOCK
constexpr uint32_t kMaxVertexStride = 16384;

// A power of two within 1..max: with max 16, 8 passes, 6 fails for its two set bits and 32 for its
// size.
bool IsSampleCount(uint32_t count, uint32_t max) {
    return count != 0 && count <= max && std::has_single_bit(count);
}

// Writes the elements, zero bytes for the unused slots, then the count, so a table takes the same
// space however full it is. Three attributes of 16 bytes give 48 bytes, 464 zero bytes and the
// 8-byte count, 520 in all. slot_size must equal what write_slot emits, and vec may hold at most
// 32 elements because the subtraction is unsigned.
template <typename Vec, typename WriteSlot>
void WriteSlots(Writer& w, const Vec& vec, size_t slot_size, const WriteSlot& write_slot) {
    for (const auto& element : vec)
        write_slot(element);
    const std::vector<uint8_t> unused(slot_size * (kMaxVertexSlots - vec.size()), 0);
    w.WriteBytes(unused.data(), unused.size());
    w.WriteBlock<uint64_t>(vec.size());
}

// Reads the 32 slots, then the count, and keeps the first `count` elements.
template <typename T, typename Vec, typename ReadSlot>
void ReadSlots(Reader& r, Vec& vec, const ReadSlot& read_slot, std::string_view what) {
    std::array<T, kMaxVertexSlots> slots{};
    for (T& slot : slots)
        slot = read_slot();
    const uint64_t count = r.ReadScalar<uint64_t>();
    // Checked before the count is used as an iterator offset into the 32-element array.
    Require(count <= kMaxVertexSlots, what);
    vec.assign(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(count));
}

void CheckKey(const GraphicsPipelineKey& key) {
    Require(key.color_count <= 8, "colour target count");
    Require(IsSampleCount(key.sample_count, 16) && IsSampleCount(key.depth_sample_count, 16), "sample count");
    // Zero is accepted here, unlike for the two counts above, so a target may have no sample
    // count.
    for (uint8_t count : key.color_sample_counts)
        Require(count == 0 || IsSampleCount(count, 16), "sample count");
    // The field is two bits wide, so this refuses just the value 3.
    Require(key.PolygonMode() <= 2, "polygon mode");
}

// Field by field in the 64-bit layout of the Vulkan structure, 48 bytes, with the padding word and
// both pointers as zero. Equal states therefore give equal bytes, and no process address ends up
// in a record.
void WriteMultisample(Writer& w, const vk::PipelineMultisampleStateCreateInfo& ms) {
    w.WriteBlock<uint32_t>(kMultisampleSType);
    w.WriteBlock<uint32_t>(0);
    w.WriteBlock<uint64_t>(0);  // pNext
    w.WriteBlock<uint32_t>(static_cast<uint32_t>(ms.flags));
    w.WriteBlock<uint32_t>(static_cast<uint32_t>(ms.rasterizationSamples));
    w.WriteBlock<uint32_t>(ms.sampleShadingEnable);
    w.WriteBlock<float>(ms.minSampleShading);
    w.WriteBlock<uint64_t>(0);  // pSampleMask
    w.WriteBlock<uint32_t>(ms.alphaToCoverageEnable);
    w.WriteBlock<uint32_t>(ms.alphaToOneEnable);
}

vk::PipelineMultisampleStateCreateInfo ReadMultisample(Reader& r) {
    Require(r.ReadScalar<uint32_t>() == kMultisampleSType, "multisample sType");
    // The padding word after sType; it is read only to keep the position right.
    r.ReadScalar<uint32_t>();
    r.ReadScalar<uint64_t>();  // pNext: a stored pointer means nothing; it stays null
    vk::PipelineMultisampleStateCreateInfo ms{};
    Require(r.ReadScalar<uint32_t>() == 0, "multisample flags");
    const uint32_t samples = r.ReadScalar<uint32_t>();
    Require(IsSampleCount(samples, 64), "rasterization samples");
    ms.rasterizationSamples = static_cast<vk::SampleCountFlagBits>(samples);
    const uint32_t shading = r.ReadScalar<uint32_t>();
    const float min_shading = r.ReadScalar<float>();
    // Both values are read before either is tested, which keeps the reads in the writer's order.
    Require(shading <= 1 && std::isfinite(min_shading) && min_shading >= 0.0f && min_shading <= 1.0f,
            "sample shading");
    ms.sampleShadingEnable = shading;
    ms.minSampleShading = min_shading;
    r.ReadScalar<uint64_t>();  // pSampleMask: likewise null
    const uint32_t to_coverage = r.ReadScalar<uint32_t>();
    const uint32_t to_one = r.ReadScalar<uint32_t>();
    Require(to_coverage <= 1 && to_one <= 1, "alpha to coverage");
    ms.alphaToCoverageEnable = to_coverage;
    ms.alphaToOneEnable = to_one;
    return ms;
}

void ReadAuxShader(Reader& r, std::vector<uint32_t>& words, std::string_view what) {
    r.ReadSequence(words);
    // An empty module is valid and means the pipeline has none for this stage; only a non-empty
    // one goes through the SPIR-V check.
    if (words.empty())
        return;
    const std::string refusal = CheckStoredSpirv(words);
    Require(refusal.empty(), fmt::format("{}: {}", what, refusal));
}

// Continues after the version and kind words. Each table is read whole and then checked, and the
// first failed check abandons the record by exception.
GraphicsPipelineRecord ReadGraphics(Reader& r) {
    GraphicsPipelineRecord rec;
    r.ReadBlock(rec.key);
    CheckKey(rec.key);
    auto& s = rec.support;
    ReadSlots<vk::VertexInputAttributeDescription>(
        r, s.vertex_attributes,
        [&] {
            vk::VertexInputAttributeDescription a{};
            a.location = r.ReadScalar<uint32_t>();
            a.binding = r.ReadScalar<uint32_t>();
            a.format = static_cast<vk::Format>(r.ReadScalar<uint32_t>());
            a.offset = r.ReadScalar<uint32_t>();
            return a;
        },
        "vertex attribute count");
    // Formats 1 to 184 pass, so extension formats, which have far larger numbers, are refused. The
    // offset must stay below 16384, while a binding's stride may equal it.
    for (const auto& a : s.vertex_attributes)
        Require(a.location < kMaxVertexSlots && a.binding < kMaxVertexSlots && a.format != vk::Format::eUndefined &&
                    static_cast<uint32_t>(a.format) <= kLastCoreFormat && a.offset < kMaxVertexStride,
                "vertex attribute");
    ReadSlots<vk::VertexInputBindingDescription>(
        r, s.vertex_bindings,
        [&] {
            vk::VertexInputBindingDescription b{};
            b.binding = r.ReadScalar<uint32_t>();
            b.stride = r.ReadScalar<uint32_t>();
            b.inputRate = static_cast<vk::VertexInputRate>(r.ReadScalar<uint32_t>());
            return b;
        },
        "vertex binding count");
    for (const auto& b : s.vertex_bindings)
        Require(b.binding < kMaxVertexSlots && b.stride <= kMaxVertexStride &&
                    static_cast<uint32_t>(b.inputRate) <= 1,
                "vertex binding");
    ReadSlots<vk::VertexInputBindingDivisorDescriptionEXT>(
        r, s.divisors,
        [&] {
            vk::VertexInputBindingDivisorDescriptionEXT d{};
            d.binding = r.ReadScalar<uint32_t>();
            d.divisor = r.ReadScalar<uint32_t>();
            return d;
        },
        "vertex divisor count");
    for (const auto& d : s.divisors)
        Require(d.binding < kMaxVertexSlots, "vertex divisor");
    s.multisample_state = ReadMultisample(r);
    ReadAuxShader(r, s.tcs, "tessellation-control shader");
    ReadAuxShader(r, s.tes, "tessellation-evaluation shader");
    return rec;
}

}  // namespace

// The slot sizes 16, 12 and 8 are the four, three and two 32-bit fields that each lambda writes.
// Adding a field means changing the size here and the matching lambda in ReadGraphics.
std::vector<uint8_t> EncodePipelineRecord(const GraphicsPipelineKey& key,
                                          const GraphicsPipeline::SerializationSupport& support) {
    Archive ar;
    Writer w{ar};
    w.WriteBlock<uint32_t>(kPipelineRecordVersion);
    w.WriteBlock<uint32_t>(0);
    w.WriteBlock(key);
    WriteSlots(w, support.vertex_attributes, 16, [&](const vk::VertexInputAttributeDescription& a) {
        w.WriteBlock(a.location);
        w.WriteBlock(a.binding);
        w.WriteBlock(static_cast<uint32_t>(a.format));
        w.WriteBlock(a.offset);
    });
    WriteSlots(w, support.vertex_bindings, 12, [&](const vk::VertexInputBindingDescription& b) {
        w.WriteBlock(b.binding);
        w.WriteBlock(b.stride);
        w.WriteBlock(static_cast<uint32_t>(b.inputRate));
    });
    WriteSlots(w, support.divisors, 8, [&](const vk::VertexInputBindingDivisorDescriptionEXT& d) {
        w.WriteBlock(d.binding);
        w.WriteBlock(d.divisor);
    });
    WriteMultisample(w, support.multisample_state);
    w.WriteSequence(support.tcs);
    w.WriteSequence(support.tes);
    return std::move(ar.container);
}

std::vector<uint8_t> EncodePipelineRecord(uint64_t compute_key) {
    Archive ar;
    Writer w{ar};
    w.WriteBlock<uint32_t>(kPipelineRecordVersion);
    // The kind word: 1 for compute, where the graphics overload writes 0.
    w.WriteBlock<uint32_t>(1);
    w.WriteBlock(compute_key);
    return std::move(ar.container);
}

// The width 18 includes the "0x", so the hash always has 16 digits: 0x1a becomes
// g_0x000000000000001a. The prefix keeps a graphics and a compute record with the same number
// apart.
std::string GraphicsRecordName(uint64_t key_hash) {
    return fmt::format("g_{:#018x}", key_hash);
}

std::string ComputeRecordName(uint64_t compute_key) {
    return fmt::format("c_{:#018x}", compute_key);
}

// Does not let a std::exception or RecordRefusal escape; the caller tells success by an empty
// refusal.
DecodedPipelineRecord DecodePipelineRecord(std::span<const uint8_t> bytes) {
    DecodedPipelineRecord result;
    Archive ar;
    ar.container.assign(bytes.begin(), bytes.end());
    Reader r{ar};
    try {
        const uint32_t version = r.ReadScalar<uint32_t>();
        // Tested before anything else is interpreted, because the layout of the rest depends on
        // the version.
        Require(version == kPipelineRecordVersion, fmt::format("record version {}", version));
        if (r.ReadScalar<uint32_t>() != 0)
            result.record = ComputePipelineRecord{r.ReadScalar<uint64_t>()};
        else
            result.record = ReadGraphics(r);
    } catch (const RecordRefusal& refusal) {
        result.refusal = refusal.reason;
    } catch (const std::exception& e) {
        result.refusal = e.what();
    }
    // Keeps the rule that a result with a refusal holds no record.
    if (!result.refusal.empty())
        result.record = std::monostate{};
    return result;
}

// Returns an empty string for a valid module, else the reason. The cheap header tests come first,
// then the list of modules already passed, then the full validator.
std::string CheckStoredSpirv(std::span<const uint32_t> words) {
    constexpr uint32_t kMagic = 0x07230203;
    if (words.size() < 5)
        return "SPIR-V shorter than its header";
    if (words[0] != kMagic)
        return "not SPIR-V";
    // The version sits in the two middle bytes and the outer ones must be zero: 0x00010300 (1.3)
    // passes, 0x00010301 does not.
    if (words[1] > 0x00010600 || (words[1] & 0xFF0000FF) != 0)
        return "SPIR-V version";
    if (words[3] == 0 || words[4] != 0)
        return "SPIR-V header";
    // Many records carry the same generated modules: a module that passed once is not validated again.
    static std::mutex passed_mutex;
    // Filled only with modules that passed, and kept until the process ends. A multimap, so
    // different modules with the same digest can stand side by side.
    static std::unordered_multimap<uint64_t, std::vector<uint32_t>> passed;
    const uint64_t digest = XXH3_64bits(words.data(), words.size_bytes());
    {
        std::scoped_lock lock{passed_mutex};
        const auto [first, last] = passed.equal_range(digest);
        // The digest only narrows the search; the words themselves, length included, decide.
        for (auto it = first; it != last; ++it)
            if (std::equal(it->second.begin(), it->second.end(), words.begin(), words.end()))
                return {};
    }
    // Validation runs without the lock, so other threads are not held up. Two threads may then
    // validate the same module at once and both store it, which costs memory but does not change
    // an answer.
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string message;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* text) {
        // Keeps the first message only.
        if (message.empty())
            message = text;
    });
    if (!tools.Validate(words.data(), words.size()))
        return message.empty() ? std::string("SPIR-V invalid") : "SPIR-V invalid: " + message;
    std::scoped_lock lock{passed_mutex};
    passed.emplace(digest, std::vector<uint32_t>(words.begin(), words.end()));
    return {};
}

}  // namespace Vulkan
