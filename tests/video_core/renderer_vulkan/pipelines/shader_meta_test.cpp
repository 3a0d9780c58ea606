/*
 * Checks that a shader's stored record survives encoding and loading, that altered or shortened
 * records are refused, and that SPIR-V holding motion-buffer addresses can be stored and bound
 * again. SampleInfo and SampleSpec build the inputs, EncodeShaderMeta turns them into bytes, and
 * Load reads the bytes into a Loaded for the tests to inspect. The refusal tests edit bytes at
 * fixed offsets, so those offsets and the sample builders have to change together. The motion
 * tests use small hand-made modules from ModuleWith; the last one also sets the shared addresses
 * in Shader::MotionVectors and zeroes them again.
 */
#include "video_core/renderer_vulkan/pipelines/vk_shader_meta.h"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "shader_recompiler/motion_vectors.h"
#include "shader_recompiler/srt_walker.h"
#include "video_core/renderer_vulkan/device/vk_lighting_test.h"
#include "video_core/renderer_vulkan/pipelines/vk_motion_relocation.h"

namespace Vulkan {
namespace {

const uint8_t kRet[] = {0xC3};  // the shortest walker: nothing to copy

// The software stage stays Vertex whatever hw is, so tests that pass Fragment vary the hardware
// stage alone. Without a walker srt_info keeps its defaults, which load back as a null
// walker_func.
Shader::Info SampleInfo(Shader::HwStage hw, bool walker) {
    Shader::Info info{hw, Shader::SwStage::Vertex, Shader::ShaderParams{}};
    info.shader_hash = 0xABCDEF;
    info.buffers.push_back(Shader::BufferResource{});
    info.flat_user_data.assign(16, 7);
    if (walker)
        info.srt_info = {reinterpret_cast<uint64_t>(kRet), sizeof(kRet), 16, 0};
    return info;
}

// Puts exactly one entry in each list. The offset constants further down count on that: a second
// entry anywhere shifts all that follows it in the record.
Shader::StageSpecialization SampleSpec(bool fetch) {
    Shader::StageSpecialization spec;
    spec.start = {3, 8, 2};
    spec.runtime_info.stage = Shader::SwStage::Vertex;
    spec.runtime_info.hw_stage = Shader::HwStage::Vertex;
    spec.runtime_info.num_user_data = 4;
    // The two ends of the 128-bit set, so a reversed or shortened bit string shows up in the round
    // trip.
    spec.bitset.set(0).set(127);
    if (fetch) {
        Shader::Gcn::FetchShaderData data;
        data.code_size = 64;
        data.base_vertex_sgpr = 5;
        data.attributes.push_back({0, 4, 4, 2, 0, 0, 0, 0, 0});
        spec.fetch_shader_data = data;
    }
    spec.vs_attribs.push_back({1, 0, {4, 5, 6, 7}, {}});
    spec.buffers.push_back({0x4010, {4, 5, 6, 7}, 0});
    spec.images.push_back(Shader::ImageSpecialization{});
    spec.images.back().integer_format = Shader::ImageIntegerFormat::Sint;
    spec.images.back().is_cube = spec.images.back().is_srgb = 1;
    spec.fmasks.push_back({8, 8});
    spec.samplers.push_back({1});
    return spec;
}

// The defaults differ from what the samples store (Fragment stage, permutation 0), so a matching
// value after a load must have come from the record, and an unchanged one shows that a refused
// load wrote nothing there.
struct Loaded {
    bool ok = false;
    std::string refusal;
    Shader::Info info{Shader::HwStage::Fragment, Shader::SwStage::Fragment, Shader::ShaderParams{}};
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    Shader::StageSpecialization spec;
    uint64_t permutation = 0;
    uint32_t consumed = 0;
};

// Feeds the bytes to LoadShaderMeta through a fresh archive. consumed is the archive's read
// position afterwards, which tells whether the loader stopped where the record ends.
Loaded Load(const std::vector<uint8_t>& bytes) {
    Loaded out;
    Serialization::Archive ar;
    ar.container = bytes;
    out.ok = LoadShaderMeta(ar, out.info, out.fetch, out.spec, out.permutation, &out.refusal);
    out.consumed = ar.offset;
    return out;
}

// Overwrites sizeof(T) bytes in place. It copies with memcpy because the record's fields need not
// be aligned (kInfoAt is 565); the caller keeps offset + sizeof(T) within the vector, as nothing
// checks it here.
template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// The four results fit a base of 7 plus 16 for kDref and 32 for the second argument, with kShading
// adding nothing: 7 + 16 = 23, 7 + 32 = 39, 7 + 16 + 32 = 55.
TEST(ShaderMeta, BinaryVersion) {
    EXPECT_EQ(ShaderBinaryVersion(0, false), 7u);
    EXPECT_EQ(ShaderBinaryVersion(LightingTest::kDref | LightingTest::kShading, false), 23u);
    EXPECT_EQ(ShaderBinaryVersion(LightingTest::kShading, true), 39u);
    EXPECT_EQ(ShaderBinaryVersion(LightingTest::kDref, true), 55u);
}

TEST(ShaderMeta, RoundTrip) {
    for (bool fetch : {false, true}) {
        SCOPED_TRACE(fetch);
        const Shader::Info info = SampleInfo(Shader::HwStage::Vertex, true);
        const Shader::StageSpecialization spec = SampleSpec(fetch);
        const std::vector<uint8_t> bytes = EncodeShaderMeta(info, spec, 0x1234, 3);
        uint32_t version = 0;
        std::memcpy(&version, bytes.data(), 4);
        EXPECT_EQ(version, 7u);
        EXPECT_EQ(bytes[324], '1') << "bit 127 first";
        const Loaded loaded = Load(bytes);
        ASSERT_TRUE(loaded.ok) << loaded.refusal;
        EXPECT_EQ(loaded.consumed, bytes.size() - (fetch ? 1 : 0)) << "one trailing zero byte with fetch data";
        // Without fetch data the record ends with the walker's own code, here the single byte
        // 0xC3. Later edits to the last byte and to the walker size rely on this.
        EXPECT_EQ(bytes.back(), fetch ? 0 : 0xC3);
        EXPECT_EQ(loaded.permutation, 3u);
        EXPECT_EQ(loaded.spec.start, spec.start);
        EXPECT_EQ(loaded.spec.bitset, spec.bitset);
        // A byte comparison takes in padding as well as the fields, so it asks more than comparing
        // members would.
        EXPECT_EQ(std::memcmp(&loaded.spec.runtime_info, &spec.runtime_info, sizeof(spec.runtime_info)), 0);
        EXPECT_EQ(loaded.spec.buffers.size(), 1u);
        EXPECT_EQ(loaded.spec.buffers[0].bits, 0x4010u);
        ASSERT_EQ(loaded.spec.images.size(), 1u);
        EXPECT_TRUE(loaded.spec.images[0] == spec.images[0]);
        EXPECT_EQ(loaded.spec.samplers[0].bits, 1u);
        EXPECT_EQ(loaded.fetch.has_value(), fetch);
        if (fetch) {
            EXPECT_EQ(loaded.fetch->code_size, 64u);
            EXPECT_EQ(loaded.fetch->base_vertex_sgpr, 5);
            ASSERT_EQ(loaded.fetch->attributes.size(), 1u);
            EXPECT_EQ(loaded.fetch->attributes[0].component_count, 4u);
        }
        EXPECT_EQ(loaded.info.shader_hash, 0xABCDEFu);
        EXPECT_EQ(loaded.info.buffers.size(), 1u);
        EXPECT_EQ(loaded.info.flat_user_data, info.flat_user_data);
        EXPECT_EQ(loaded.info.srt_info.walker_func_size, 1u);
        ASSERT_NE(loaded.info.srt_info.walker_func, 0u);
        EXPECT_NE(loaded.info.srt_info.walker_func, reinterpret_cast<uint64_t>(kRet)) << "a registered copy";
    }
    // A record without a walker has to load too, leaving walker_func null rather than pointing at
    // an empty copy.
    const Loaded none = Load(EncodeShaderMeta(SampleInfo(Shader::HwStage::Fragment, false), SampleSpec(false), 1, 0));
    ASSERT_TRUE(none.ok) << none.refusal;
    EXPECT_EQ(none.info.srt_info.walker_func, 0u);
}

// Offsets into the sample record without fetch data.
constexpr size_t kBitsAt = 324;
// The bit string takes 128 characters, one per bit, so the presence word starts at 324 + 128 =
// 452. With no fetch data the vertex attribute count follows directly, at 460.
constexpr size_t kPresenceAt = 452;
constexpr size_t kVsCountAt = 460;
// Steps over the attribute count and its one 12-byte entry, the buffer count and its one 12-byte
// entry, then the image count: 460 + 48 = 508, the first image.
constexpr size_t kImagesAt = kVsCountAt + 8 + 12 + 8 + 12 + 8;
// Steps over the 24-byte image, a count with the 8-byte fmask entry, and a count with the 1-byte
// sampler entry: 508 + 57 = 565.
constexpr size_t kInfoAt = kImagesAt + 24 + 8 + 8 + 8 + 1;

// A record of an older build, whose integer images all hold 1, still reads and keeps the 1, which no draw's
// image has (a draw's integer image is Uint or Sint).
TEST(ShaderMeta, IntegerFormatOfOlderRecordsReadsAsNeitherKind) {
    std::vector<uint8_t> bytes = EncodeShaderMeta(SampleInfo(Shader::HwStage::Vertex, true), SampleSpec(false), 1, 0);
    // Guards the offset itself: if the layout moves, this stops the test before it edits some
    // unrelated byte.
    ASSERT_EQ(bytes[kImagesAt + 8], 3u) << "the sample's Sint image";
    bytes[kImagesAt + 8] = 1;
    const Loaded loaded = Load(bytes);
    ASSERT_TRUE(loaded.ok) << loaded.refusal;
    EXPECT_EQ(loaded.spec.images[0].integer_format, Shader::ImageIntegerFormat::EitherOfOldRecords);
}

TEST(ShaderMeta, RefusedRecords) {
    // One step above Critical mutes even critical messages, so whatever the many expected refusals
    // log does not flood the test output.
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Critical) + 1);
    const std::vector<uint8_t> good =
        EncodeShaderMeta(SampleInfo(Shader::HwStage::Vertex, true), SampleSpec(false), 0x1234, 3);
    // The unedited record must load first; otherwise the refusals below would prove nothing about
    // the edits.
    ASSERT_TRUE(Load(good).ok);
    // Edits a fresh copy of the good record, so a case differs from it by that one edit and cases
    // cannot affect one another.
    const auto change = [&](const std::function<void(std::vector<uint8_t>&)>& edit) {
        std::vector<uint8_t> bytes = good;
        edit(bytes);
        return bytes;
    };
    // The u64-max values test the bounds checks for wrap-around: an offset plus 2^64 - 1 comes out
    // one below the offset and would look in range. In the last row, 17 bytes from the end is the
    // 8-byte walker size, followed by 8 more bytes and one code byte, so a size of 2 asks for one
    // byte more than the record has.
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"version 6", change([](auto& b) { Put<uint32_t>(b, 0, 6); })},
        {"version 5", change([](auto& b) { Put<uint32_t>(b, 0, 5); })},
        {"binary version 23", change([](auto& b) { Put<uint32_t>(b, 4, 23); })},
        {"binary version 39", change([](auto& b) { Put<uint32_t>(b, 4, 39); })},
        {"binary version 55", change([](auto& b) { Put<uint32_t>(b, 4, 55); })},
        {"runtime software stage", change([](auto& b) { Put<uint32_t>(b, 36, 6); })},
        {"runtime user-data count", change([](auto& b) { Put<uint32_t>(b, 36 + 24, 17); })},
        {"bit set length", change([](auto& b) { Put<uint64_t>(b, 316, 127); })},
        {"bit set with 2", change([](auto& b) { b[kBitsAt + 5] = '2'; })},
        {"presence word 7", change([](auto& b) { Put<uint64_t>(b, kPresenceAt, 7); })},
        {"vertex attribute count 33", change([](auto& b) { Put<uint64_t>(b, kVsCountAt, 33); })},
        {"u64-max count", change([](auto& b) { Put<uint64_t>(b, kVsCountAt, ~uint64_t{0}); })},
        {"vertex attribute class", change([](auto& b) { b[kVsCountAt + 8 + 4] = 3; })},
        {"image integer format 4", change([](auto& b) { b[kImagesAt + 8] = 4; })},
        {"info buffer count", change([](auto& b) { Put<uint64_t>(b, kInfoAt + 1600, 41); })},
        {"info hardware stage", change([](auto& b) { Put<uint32_t>(b, kInfoAt + 6352, 7); })},
        {"flat size u64-max", change([](auto& b) { Put<uint64_t>(b, kInfoAt + 6368, ~uint64_t{0}); })},
        {"walker not code", change([](auto& b) { b.back() = 0xE8; })},
        {"walker longer than the record", change([](auto& b) { Put<uint64_t>(b, b.size() - 17, 2); })},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const Loaded loaded = Load(bytes);
        EXPECT_FALSE(loaded.ok);
        EXPECT_FALSE(loaded.refusal.empty());
        // A refusal has to fit on one log line.
        EXPECT_EQ(loaded.refusal.find('\n'), std::string::npos);
        // The good record stores permutation 3, so a 0 here is Loaded's own default.
        EXPECT_EQ(loaded.permutation, 0u) << "outputs untouched";
    }
    // Cuts the record at each possible length, from empty to one byte short. The last byte is
    // walker code, so even the longest prefix lacks something the loader needs. The assertion ends
    // the test at the first length that loads.
    for (size_t size = 0; size < good.size(); ++size) {
        const Loaded loaded = Load(std::vector<uint8_t>(good.begin(), good.begin() + size));
        ASSERT_FALSE(loaded.ok) << "prefix of " << size;
    }
}

// A motion permutation's record reads like any other; what decides is its SPIR-V (below).
TEST(ShaderMeta, ObjectMotionVertexPermutationIsRead) {
    for (Shader::HwStage hw : {Shader::HwStage::Vertex, Shader::HwStage::Fragment}) {
        Shader::StageSpecialization spec = SampleSpec(false);
        // Sets the object-motion flag by its byte position in runtime_info, so this index has to
        // follow any change to that struct's layout. Access through a byte pointer is allowed for
        // any object type.
        reinterpret_cast<uint8_t*>(&spec.runtime_info)[88] = 1;
        const Loaded loaded = Load(EncodeShaderMeta(SampleInfo(hw, false), spec, 1, 0));
        EXPECT_TRUE(loaded.ok) << loaded.refusal;
        // The spec and the software stage are the same in both passes of the loop, so the answer
        // depends on the info's hardware stage.
        EXPECT_EQ(CarriesObjectMotion(loaded.info, loaded.spec), hw == Shader::HwStage::Vertex);
    }
}

// A module's 64-bit constants as words: a header, the 64- and 32-bit integer types, then the given constants (the
// 32-bit one first, with the low word of the first 64-bit value).
std::vector<uint32_t> ModuleWith(std::vector<uint64_t> constants) {
    // Five header words, then two OpTypeInt instructions of four words, giving ids 1 (64 bits) and
    // 2 (32 bits). An instruction's first word holds its length in the upper half and its opcode
    // in the lower.
    std::vector<uint32_t> words{0x07230203, 0x00010600, 0, 100, 0, 4u << 16 | 21, 1, 64, 0, 4u << 16 | 21, 2, 32, 0};
    // This OpConstant fills words 13 to 16, with its value in word 16, so the 64-bit constants
    // start at word 17. An empty list makes at(0) throw.
    words.insert(words.end(), {4u << 16 | 43, 2, 3, static_cast<uint32_t>(constants.at(0))});
    // Starts above the ids used so far and has to stay below the header's bound of 100.
    uint32_t id = 10;
    for (const uint64_t value : constants)
        words.insert(words.end(), {5u << 16 | 43, 1, id++, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)});
    return words;
}

// Reads back what ModuleWith wrote and suits no other module: it starts at word 17 and takes five
// words per constant, the low half of the value before the high half.
std::vector<uint64_t> Constants(const std::vector<uint32_t>& words) {
    std::vector<uint64_t> out;
    for (size_t at = 17; at + 5 <= words.size(); at += 5)
        out.push_back(uint64_t{words[at + 4]} << 32 | words[at + 3]);
    return out;
}

// Stored modules keep the motion buffers' places, not this run's addresses: another run with other buffers binds
// them to its own; constants outside the buffers and 32-bit constants stay as they are.
TEST(ShaderMeta, MotionAddressesAreRelocated) {
    const MotionAddresses first{0x7f00'1234'0000, 0x7f00'5678'0000};
    const MotionAddresses second{0x6a00'0000'1000, 0x6b00'0000'2000};
    // params + 16 lies inside the parameter buffer and params + 32 just outside it, so both sides
    // of the range check are covered. The plain 32 must not be taken for an offset.
    std::vector<uint32_t> words = ModuleWith({first.params, first.params + 16, first.positions, 32, first.params + 32});
    const uint32_t low_word = words[16];
    // Three constants change: params, params + 16 and positions. An address inside a buffer keeps
    // its distance from the start, so params + 16 becomes the placeholder + 16.
    EXPECT_EQ(UnbindMotionAddresses(words, first), 3u);
    EXPECT_EQ(Constants(words), (std::vector<uint64_t>{kMotionParamsPlaceholder, kMotionParamsPlaceholder + 16,
                                                        kMotionPositionsPlaceholder, 32, first.params + 32}));
    EXPECT_EQ(words[16], low_word) << "a 32-bit constant is no address";
    EXPECT_EQ(BindMotionAddresses(words, {}), std::nullopt) << "no buffers in a run without object motion";
    // Succeeds after the call above gave nullopt, so that call left the placeholders in place.
    EXPECT_EQ(BindMotionAddresses(words, second), 3u);
    EXPECT_EQ(Constants(words),
              (std::vector<uint64_t>{second.params, second.params + 16, second.positions, 32, first.params + 32}));
    EXPECT_EQ(UnbindMotionAddresses(words, {}), 0u);
    // No placeholder is left after binding, so absent buffers are no obstacle here: the result is
    // 0 and not nullopt.
    EXPECT_EQ(BindMotionAddresses(words, {}), 0u) << "nothing to bind";
}

// A stored object-motion vertex stage is usable only with its address slots and this run's buffers.
TEST(ShaderMeta, StoredMotionStagesNeedTheirSlots) {
    const MotionAddresses live{0x7f00'1234'0000, 0x7f00'5678'0000};
    Shader::StageSpecialization motion = SampleSpec(false);
    reinterpret_cast<uint8_t*>(&motion.runtime_info)[88] = 1;
    const Shader::Info vertex = SampleInfo(Shader::HwStage::Vertex, false);
    const Shader::Info fragment = SampleInfo(Shader::HwStage::Fragment, false);
    std::vector<uint32_t> slots = ModuleWith({live.params, live.positions});
    // Turns the addresses into placeholders, as for storing; the next module keeps the raw
    // addresses.
    UnbindMotionAddresses(slots, live);
    const std::vector<uint32_t> addresses = ModuleWith({live.params, live.positions});
    struct Row {
        const char* name;
        const Shader::Info& info;
        const std::vector<uint32_t>& words;
        MotionAddresses run;
        bool usable;
    };
    // The third row's module holds the very addresses of the current run and is still unusable,
    // since without placeholders there is nothing to bind. The pixel stage passes with the same
    // words because it carries no object motion.
    const Row rows[] = {
        {"slots, buffers", vertex, slots, live, true},
        {"slots, object motion off", vertex, slots, {}, false},
        {"an earlier run's addresses", vertex, addresses, live, false},
        {"a pixel stage", fragment, addresses, live, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // BindStoredMotion takes no addresses as arguments; the first two rows differ only in
        // these shared variables, and so does their outcome.
        Shader::MotionVectors::params_address = row.run.params;
        Shader::MotionVectors::positions_address = row.run.positions;
        // Works on a copy because binding rewrites words and several rows refer to the same
        // module.
        std::vector<uint32_t> words = row.words;
        EXPECT_EQ(BindStoredMotion(row.info, motion, words).empty(), row.usable);
    }
    // The addresses outlive this test, so they go back to 0, the state of a run without object
    // motion.
    Shader::MotionVectors::params_address = 0;
    Shader::MotionVectors::positions_address = 0;
}

}  // namespace
}  // namespace Vulkan
