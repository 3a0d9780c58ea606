// Fetch-shader parsing over assembled fetch shaders placed in host memory, which stands in for guest memory.
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/env.h"
#include "common/guest_memory.h"
#include "common/path_util.h"
#include "gcn_test_util.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"

namespace {

using namespace Shader;
using namespace Shader::Gcn;

// Builds fetch shaders and descriptor tables in ordinary vectors and arrays, puts their raw
// addresses into a vertex stage's user data, and checks what the parser and the descriptor reads
// make of them. ParseFetchShader follows the address in the user data to a list of attributes, and
// GetSharp then turns an attribute into a V#, through a table or straight from the registers. The
// parse cache, snapshots and miss scopes belong to a thread, so tests that need an empty cache
// start one. Region and optimisation queries are process-wide and have to be reset before a test
// ends.
std::vector<uint32_t> Fixture(const std::string& name) {
    return gcn_test::ReadWords(std::string(FETCH_FIXTURE_DIR) + "/" + name + ".bin");
}

// Gives the number that goes into user data as a guest address. It keeps nothing alive, so the
// storage must outlive each parse or descriptor read that follows it.
uint64_t AddressOf(const void* data) {
    return reinterpret_cast<uint64_t>(data);
}

using AttributeBytes = std::array<uint8_t, 9>;
// Lets a whole attribute be compared at once. The bit_cast compiles only while VertexAttribute is
// exactly nine trivially copyable bytes, so a new field or padding breaks the build here. As the
// expectations show, byte 1 is the first VGPR, bytes 3 and 4 the table register and descriptor
// dword, byte 6 the byte offset, and bytes 7 and 8 the data and number formats.
AttributeBytes Bytes(const VertexAttribute& attribute) {
    return std::bit_cast<AttributeBytes>(attribute);
}

// A vertex stage whose user data holds the fetch shader's address in s[0:1] and a descriptor table's in s[2:3].
struct VertexStage {
    // Declared before info, which is built from it. Later writes to this array are seen by the
    // parser without rebuilding info, and the tests rely on that to switch shaders and tables.
    std::array<uint32_t, 16> user_data{};
    Info info{HwStage::Vertex, SwStage::Vertex, ShaderParams{user_data, {}, 0xDEADBEEF}};

    // Stores the low half first, the order in which the address is read back. The index is not
    // checked, so reg may be at most 14: SetPair(14, v) fills s[14:15].
    void SetPair(uint32_t reg, uint64_t value) {
        user_data[reg] = static_cast<uint32_t>(value);
        user_data[reg + 1] = static_cast<uint32_t>(value >> 32);
    }
    // Only the address of the words is stored: the vector must stay alive and must not reallocate
    // while the stage is in use.
    void CallFetch(const std::vector<uint32_t>& code) {
        SetPair(0, AddressOf(code.data()));
        info.has_fetch_shader = true;
        info.fetch_shader_sgpr_base = 0;
    }
};

// Descriptors for fetch_full: V#s at table dwords 16 and 20, and one in user data s[8:11].
struct FullFixture {
    std::vector<uint32_t> code = Fixture("fetch_full");
    std::array<uint32_t, 24> table{};
    VertexStage stage;

    // The user data end up holding the addresses of this object's own code and table, so a copied
    // fixture would still point into the one it was copied from.
    FullFixture() {
        // Base 2^40 - 8 with other bits above it in dword 1.
        table[16] = 0xFFFFFFF8;
        // The low byte is bits 32 to 39 of the base: 0xFF above 0xFFFFFFF8 gives 2^40 - 8. The
        // 0xABCD part belongs to other fields and must survive when an offset is added.
        table[17] = 0xABCD00FF;
        table[18] = 0x11111111;
        table[19] = 0x12345678;
        table[20] = 0x1000;
        // All ones, so that a format override shows up as cleared bits and everything outside the
        // format fields can be seen to stay.
        table[23] = 0xFFFFFFFF;
        stage.CallFetch(code);
        stage.SetPair(2, AddressOf(table.data()));
        stage.user_data[8] = 0x2000;
        stage.user_data[11] = 0x00000FAC;
        // s12 and s13 are the registers the parse reports as base vertex and base instance. It
        // reports the register numbers, not these values.
        stage.user_data[12] = 0xAAAA;
        stage.user_data[13] = 0xBBBB;
    }
};

TEST(FetchShader, ParsesTheSmallestFetchShader) {
    const std::vector<uint32_t> code = Fixture("fetch_basic");
    VertexStage stage;
    stage.CallFetch(code);
    const std::optional<FetchShaderData> data = ParseFetchShader(stage.info);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->code_size, 16u);
    ASSERT_EQ(data->attributes.size(), 1u);
    // The load fills v4 onwards from the V# at dword 4 of the table in s[2:3], with no offset and
    // no format override.
    EXPECT_EQ(Bytes(data->attributes[0]), (AttributeBytes{0, 4, 4, 2, 4, 0, 0, 0, 0}));
    EXPECT_EQ(data->base_vertex_sgpr, -1);
    EXPECT_EQ(data->base_instance_sgpr, -1);
}

TEST(FetchShader, ParsesEveryAttributeFormAndStopsAtTheReturn) {
    FullFixture f;
    const std::optional<FetchShaderData> data = ParseFetchShader(f.stage.info);
    ASSERT_TRUE(data.has_value());
    // The illegal word after the return is never decoded.
    EXPECT_EQ(data->code_size, 4 * (f.code.size() - 1));
    // Register numbers, where the smallest shader gives -1 for a base it does not add.
    EXPECT_EQ(data->base_vertex_sgpr, 12);
    EXPECT_EQ(data->base_instance_sgpr, 13);
    const std::vector<AttributeBytes> expected = {
        {0, 4, 3, 2, 16, 0, 16, 0, 0},    // first half of the wide load
        {1, 8, 2, 2, 20, 3, 4, 5, 7},     // second half; a typed load with its formats
        {2, 10, 1, 2, 20, 1, 0, 0, 7},    // a typed load without a data format
        {3, 11, 1, 104, 8, 2, 0, 0, 0},   // a descriptor no load filled, read from the user data
    };
    ASSERT_EQ(data->attributes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Bytes(data->attributes[i]), expected[i]) << "attribute " << i;
}

TEST(FetchShader, CallsNoFetchShaderWithoutTheFlag) {
    VertexStage stage;
    EXPECT_FALSE(ParseFetchShader(stage.info).has_value());
}

TEST(FetchShader, GetSharpAppliesTheOffsetAndFormatOverrides) {
    FullFixture f;
    const std::vector<VertexAttribute> attributes = ParseFetchShader(f.stage.info)->attributes;
    // Clears bits 12 to 18, then puts number format 7 at bit 12 and data format 5 at bit 15, as
    // attribute 1 carries them: 0xFFFFFFFF becomes 0xFFFAFFFF.
    const uint32_t overridden_word3 = (0xFFFFFFFFu & ~(0x7Fu << 12)) | 7u << 12 | 5u << 15;
    const std::array<std::array<uint32_t, 4>, 4> expected = {{
        {0x00000008, 0xABCD0000, 0x11111111, 0x12345678},  // base wraps at 2^40, the bits above stay
        {0x00001004, 0x00000000, 0x00000000, overridden_word3},
        {0x00001000, 0x00000000, 0x00000000, 0xFFFFFFFF},  // data format 0 overrides nothing
        {0x00002000, 0x00000000, 0x00000000, 0x00000FAC},  // straight from the user data
    }};
    // Attribute 0 adds its offset of 16 to 2^40 - 8, which wraps to 8 and clears only the low byte
    // of word 1. Attribute 1 adds 4 to 0x1000. Attribute 2 has number format 7 but data format 0,
    // so its word 3 is left alone.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(attributes[i].GetSharp(f.stage.info).words, expected[i]) << "attribute " << i;
}

// Selector values 4 to 7 name X, Y, Z and W, while 0 and 1 are constants. The remapping replaces
// component selectors only, so constants pass through in each case: under format 7, {4, 5, 6, 1}
// becomes {6, 5, 4, 1}.
TEST(FetchShader, AttributeSelectsFollowTheDataFormat) {
    struct Case {
        uint32_t data_format;
        std::array<uint32_t, 4> dst_sel;
        std::array<uint32_t, 4> expected;
    };
    const Case cases[] = {
        {4, {7, 7, 7, 7}, {4, 4, 4, 4}},  // single 32-bit component: W reads X
        {1, {4, 7, 0, 1}, {4, 4, 0, 1}},
        {2, {7, 5, 6, 7}, {4, 5, 6, 4}},
        {7, {4, 5, 6, 1}, {6, 5, 4, 1}},  // 11_11_10: X and Z swap
        {8, {4, 5, 6, 7}, {7, 6, 5, 4}},  // 10_10_10_2: reversed
        {14, {7, 6, 5, 4}, {7, 6, 5, 4}},
        {10, {4, 5, 0, 1}, {4, 5, 0, 1}},
    };
    for (const Case& c : cases) {
        AmdGpu::Buffer sharp;
        // Four 3-bit selectors fill bits 0 to 11 and the data format starts at bit 15. The number
        // format between them is all ones, so a data format taken from the wrong bits would not
        // match.
        sharp.words[3] = c.dst_sel[0] | c.dst_sel[1] << 3 | c.dst_sel[2] << 6 | c.dst_sel[3] << 9 |
                         c.data_format << 15 | 0x7u << 12;
        EXPECT_EQ(AttributeSelects(sharp), c.expected) << "data format " << c.data_format;
    }
}

// Installs a disabled-optimisation mask for one scope.
class MaskScope {
public:
    // The value is stored before the query is installed, so the query cannot answer with an older
    // mask. The destructor installs no query rather than the previous one, so these scopes must
    // not be nested.
    explicit MaskScope(uint64_t mask) {
        value = mask;
        Common::GuestMemory::SetDisabledOptimizationsQuery([] { return value; });
    }
    ~MaskScope() { Common::GuestMemory::SetDisabledOptimizationsQuery(nullptr); }

private:
    // Static because the lambda captures nothing; one mask is therefore shared by all instances.
    static inline uint64_t value = 0;
};

TEST(FetchShader, ParsesAgainWhenTheCodeChangesOrTheCacheIsOff) {
    for (const uint64_t mask : {uint64_t{0}, uint64_t{2}}) {
        // A fresh thread starts with an empty parse cache, so the size checked below counts this
        // run's entries alone.
        std::thread([mask] {
            const MaskScope scope(mask);
            std::vector<uint32_t> code = Fixture("fetch_basic");
            VertexStage stage;
            stage.CallFetch(code);
            EXPECT_EQ(ParseFetchShader(stage.info)->attributes[0].first_vgpr, 4);
            // The same code parsed a second time must give the same answer, whether it is taken
            // from the cache or parsed again.
            EXPECT_EQ(ParseFetchShader(stage.info)->attributes[0].first_vgpr, 4);
            // Rewritten in place: the load now fills v[12:15].
            code[2] = (code[2] & ~0xFF00u) | 12u << 8;
            // The address is unchanged, so a cache that looked at the address alone would still
            // answer 4. The new parse replaces the old entry, which is why the size stays 1.
            EXPECT_EQ(ParseFetchShader(stage.info)->attributes[0].first_vgpr, 12) << "mask " << mask;
            EXPECT_EQ(FetchShaderCacheSize(), 1u);
        }).join();
    }
}

TEST(FetchShader, TheCacheIsDroppedWholeAt4096Entries) {
    std::thread([] {
        // 4097 one-instruction fetch shaders, one per dword.
        const std::vector<uint32_t> returns(4097, Fixture("fetch_basic").back());
        VertexStage stage;
        stage.info.has_fetch_shader = true;
        for (size_t i = 0; i < returns.size(); ++i) {
            stage.SetPair(0, AddressOf(&returns[i]));
            EXPECT_EQ(ParseFetchShader(stage.info)->code_size, 4u);
            // Parse 4095 brings the cache to 4096 entries. Parse 4096 finds it full, drops
            // everything and leaves only its own entry, so the size is 1.
            EXPECT_EQ(FetchShaderCacheSize(), i < 4096 ? i + 1 : 1) << "parse " << i;
        }
    }).join();
}

// Captures a snapshot, points the live user data elsewhere, and checks that inside a scope the
// captured Info still gets its old attributes and descriptors. The snapshot is matched by the
// Info's address, so a second Info is not affected by it.
TEST(FetchShader, ASnapshotAnswersForItsInfoOnAnyThread) {
    FullFixture f;
    FetchShaderSnapshot snapshot;
    // Must come before the SetPair calls below, since the capture reads the user data as they are
    // now.
    snapshot.Capture(f.stage.info);
    const FetchShaderData captured = *snapshot.data;
    const std::array<uint32_t, 4> captured_sharp = snapshot.sharps[0].words;

    // The live user data move on to another fetch shader and another table.
    const std::vector<uint32_t> other_code = Fixture("fetch_basic");
    std::array<uint32_t, 8> other_table{};
    // Dword 4 is where the only attribute of fetch_basic finds its V#, so 0x5000 is the base a
    // live read returns.
    other_table[4] = 0x5000;
    f.stage.SetPair(0, AddressOf(other_code.data()));
    f.stage.SetPair(2, AddressOf(other_table.data()));
    VertexStage other;
    other.CallFetch(other_code);
    other.SetPair(2, AddressOf(other_table.data()));

    const auto check = [&] {
        // The scope is opened inside the lambda because it acts on the current thread only; one
        // opened outside would not reach the second thread.
        const ScopedFetchShaderSnapshot scope(snapshot);
        const std::optional<FetchShaderData> data = ParseFetchShader(f.stage.info);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->attributes.size(), captured.attributes.size());
        EXPECT_EQ(data->attributes[0].GetSharp(f.stage.info).words, captured_sharp);
        // Another Info reads its live user data.
        EXPECT_EQ(ParseFetchShader(other.info)->attributes[0].GetSharp(other.info).words[0], 0x5000u);
    };
    check();
    std::thread(check).join();

    // Scopes nest, and the outer snapshot answers again once the inner one ends.
    FetchShaderSnapshot empty;
    // An Info but no data: the snapshot still answers for that Info, and its answer is that there
    // is no fetch shader. It does not fall back to the live user data.
    empty.info = &f.stage.info;
    {
        const ScopedFetchShaderSnapshot outer(snapshot);
        {
            const ScopedFetchShaderSnapshot inner(empty);
            EXPECT_FALSE(ParseFetchShader(f.stage.info).has_value());
        }
        EXPECT_EQ(ParseFetchShader(f.stage.info)->attributes.size(), 4u);
    }
    // With no scope left the live user data count again, and they now point at fetch_basic with
    // its one attribute.
    EXPECT_EQ(ParseFetchShader(f.stage.info)->attributes.size(), 1u);
}

TEST(FetchShader, UserDataOverridesAreReadFirst) {
    FullFixture f;
    const std::vector<uint32_t> other_code = Fixture("fetch_basic");
    std::array<uint32_t, 8> other_table{};
    other_table[4] = 0x7000;
    VertexStage replay;
    replay.SetPair(0, AddressOf(other_code.data()));
    replay.SetPair(2, AddressOf(other_table.data()));
    // The entry pairs an Info with a pointer to other user data, so replay has to stay alive until
    // the list is cleared. Both the shader's address and the table's are then read from it.
    Info::ud_snapshots.push_back({&f.stage.info, replay.user_data.data(), nullptr, 0});
    EXPECT_EQ(GetFetchShaderCode(f.stage.info, 0), AddressOf(other_code.data()));
    const std::optional<FetchShaderData> data = ParseFetchShader(f.stage.info);
    EXPECT_EQ(data->attributes.size(), 1u);
    EXPECT_EQ(data->attributes[0].GetSharp(f.stage.info).words[0], 0x7000u);
    // The list is static, so an entry left behind would outlive this test and hold pointers to its
    // locals.
    Info::ud_snapshots.clear();
    EXPECT_EQ(ParseFetchShader(f.stage.info)->attributes.size(), 4u);
}

TEST(FetchShader, ThePreparedCallIsRecordedAndDumped) {
    // The switch is read once per process; the test's registration sets it.
    if (!EmulatorSettingsImpl::Flag("ZELTOR_DUMP_SHADERS", false))
        GTEST_SKIP() << "runs with ZELTOR_DUMP_SHADERS=1";
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "fetch_dump";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Common::FS::SetUserPath(Common::FS::PathType::ShaderDir, dir);

    const std::vector<uint32_t> code = Fixture("fetch_full");
    VertexStage stage;
    // The address goes into s[4:5] instead of s[0:1], so the check of fetch_shader_sgpr_base can
    // tell a recorded register from a zero.
    stage.SetPair(4, AddressOf(code.data()));
    const FetchShaderData data = PrepareFetchShaderCall(stage.info, 4);
    EXPECT_TRUE(stage.info.has_fetch_shader);
    EXPECT_EQ(stage.info.fetch_shader_sgpr_base, 4u);
    EXPECT_EQ(data.attributes.size(), 4u);
    // The name carries the hash given to ShaderParams, 0xDEADBEEF, padded to 16 digits.
    std::ifstream dump(dir / "dumps" / "vs_0x00000000deadbeef.fetch.bin", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(dump), std::istreambuf_iterator<char>()};
    // Stops the test on a wrong size, so the memcmp below stays inside both buffers. The dump has
    // code_size bytes and so lacks the word after the return.
    ASSERT_EQ(bytes.size(), data.code_size);
    EXPECT_EQ(std::memcmp(bytes.data(), code.data(), bytes.size()), 0);

    // A dump that cannot be created is passed over; the call goes on.
    std::filesystem::remove(dir / "dumps" / "vs_0x00000000deadbeef.fetch.bin");
    // A directory under the dump's own name makes opening the file fail.
    std::filesystem::create_directory(dir / "dumps" / "vs_0x00000000deadbeef.fetch.bin");
    EXPECT_EQ(PrepareFetchShaderCall(stage.info, 4).attributes.size(), 4u);
}

// Reports [region_start, region_end) as the only guest memory there is.
uint64_t region_start = 0;
// The bounds are globals because the query is a plain function with no argument to carry them. The
// end is exclusive.
uint64_t region_end = 0;
// Below the region it reports an unbacked range up to the region's start. Returning 0 means there
// is no region at or above the address, which is also the answer for region_end itself.
int OneRegion(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    if (address < region_start) {
        *start = 0;
        *end = region_start;
        *backed = 0;
    } else if (address < region_end) {
        *start = region_start;
        *end = region_end;
        *backed = 1;
    } else {
        return 0;
    }
    return 1;
}

// The message is a regular expression for the death test, hence the escaped brackets; the
// miss-scope test uses only the code and the label.
struct MalformedCase {
    const char* what;
    std::vector<uint32_t> code;
    const char* message;
};

// One list serves both tests, so each input that stops the process outside a miss scope is also
// checked to be a miss inside one. The cut-short case keeps the one-word load and the first half
// of the 64-bit buffer load, so the decoder runs out at offset 4.
std::vector<MalformedCase> MalformedCases() {
    const std::vector<uint32_t> basic = Fixture("fetch_basic");
    return {
        {"no return before the code ends", Fixture("fetch_no_return"),
         "fetch shader has no s_setpc_b64 within its first 16 bytes"},
        {"an instruction cut short", {basic[0], basic[1]}, "shader code ends inside an instruction at offset 0x4"},
        {"an op past its table", {0x9E050201}, "Instruction format table incomplete"},
        {"an illegal encoding", {0xDC000000}, "illegal encoding"},
        {"an index add into v1", Fixture("fetch_bad_add"), "Unreachable code!"},
        {"a descriptor in registers nothing filled", Fixture("fetch_unloaded"),
         "descriptor from s\\[20:23\\], which no scalar load of the fetch shader filled"},
        {"a descriptor past the scalar registers", Fixture("fetch_past_sgprs"),
         "descriptor from s\\[104:107\\], past the scalar registers"},
    };
}

TEST(FetchShaderDeathTest, MalformedFetchShadersStop) {
    // Each parse runs in a child process, which is expected to exit with code 23; the test process
    // itself carries on to the next case.
    for (const MalformedCase& c : MalformedCases())
        EXPECT_EXIT(ParseFetchShaderCode(c.code), testing::ExitedWithCode(23), c.message) << c.what;
}

// A thread that works ahead of the GPU thread gives up where the GPU thread stops: every stop of the parse and of the
// user-data reads is a miss of the innermost scope (and of the scopes around it), with an empty result.
TEST(FetchShader, InsideAMissScopeWhatWouldStopIsAMiss) {
    for (const MalformedCase& c : MalformedCases()) {
        const ScopedFetchMiss scope;
        const FetchShaderData data = ParseFetchShaderCode(c.code);
        EXPECT_TRUE(scope.Missed()) << c.what;
        EXPECT_EQ(data.code_size, 0u) << c.what;
        EXPECT_TRUE(data.attributes.empty()) << c.what;
    }
    VertexStage stage;
    stage.info.has_fetch_shader = true;
    VertexAttribute direct;
    direct.table_sgpr = kDirectUserData;
    // A V# takes four registers, so starting at 13 it would need s16, one past the last.
    direct.descriptor_dword = 13;
    VertexAttribute tabled;
    tabled.table_sgpr = 2;
    // The filler makes a read that wrongly goes through return something other than an empty V#.
    // The two pairs the null cases use are zeroed afterwards.
    stage.user_data.fill(0x5A5A5A5A);
    stage.SetPair(0, 0);
    stage.SetPair(2, 0);
    const struct {
        const char* what;
        std::function<bool()> gives_empty;
    } reads[] = {
        {"a null fetch shader address", [&] { return !ParseFetchShader(stage.info); }},
        {"a fetch shader address outside the user data", [&] { return GetFetchShaderCode(stage.info, 15) == 0; }},
        {"a V# outside the user data", [&] { return direct.GetSharp(stage.info).words == AmdGpu::Buffer{}.words; }},
        {"a null vertex buffer table", [&] { return tabled.GetSharp(stage.info).words == AmdGpu::Buffer{}.words; }},
    };
    const ScopedFetchMiss outer;
    for (const auto& read : reads) {
        // A new scope for each read, so a miss recorded by one case cannot satisfy the check of
        // the next.
        const ScopedFetchMiss scope;
        EXPECT_TRUE(read.gives_empty()) << read.what;
        EXPECT_TRUE(scope.Missed()) << read.what;
    }
    EXPECT_TRUE(outer.Missed());
    {
        // The last user-data registers are still inside: no miss.
        const ScopedFetchMiss scope;
        stage.SetPair(14, 0x1234'5678'9ABCull);
        // s[14:15] is the last pair that fits. The outer scope has already missed by now, yet this
        // inner one stays clear: misses spread outwards, not inwards.
        EXPECT_EQ(GetFetchShaderCode(stage.info, 14), 0x1234'5678'9ABCull);
        direct.descriptor_dword = 12;
        // Registers 12 to 15 are the last four that fit. Word 3 is s15, the high half of the
        // address just stored, 0x1234.
        EXPECT_EQ(direct.GetSharp(stage.info).words[3], stage.user_data[15]);
        EXPECT_FALSE(scope.Missed());
    }

    // Good code and descriptors are no miss and read as outside a scope; the scoped parse runs on a thread of its
    // own, whose parse cache is empty, so that it reads the code.
    FullFixture f;
    // Parsed here first for comparison, which also puts the shader in this thread's cache; a
    // scoped parse on this thread could be answered from there.
    const FetchShaderData plain = *ParseFetchShader(f.stage.info);
    std::vector<AmdGpu::Buffer> plain_sharps;
    for (const VertexAttribute& attribute : plain.attributes)
        plain_sharps.push_back(attribute.GetSharp(f.stage.info));
    std::thread([&] {
        const ScopedFetchMiss scope;
        const std::optional<FetchShaderData> scoped = ParseFetchShader(f.stage.info);
        ASSERT_TRUE(scoped.has_value());
        EXPECT_EQ(scoped->code_size, plain.code_size);
        ASSERT_EQ(scoped->attributes.size(), plain.attributes.size());
        for (std::size_t i = 0; i < plain.attributes.size(); ++i) {
            EXPECT_EQ(Bytes(scoped->attributes[i]), Bytes(plain.attributes[i])) << i;
            EXPECT_EQ(scoped->attributes[i].GetSharp(f.stage.info).words, plain_sharps[i].words) << i;
        }
        EXPECT_FALSE(scope.Missed());
    }).join();
}

TEST(FetchShaderDeathTest, GuestReadsStayInsideTheirMemory) {
    const std::vector<uint32_t> no_return = Fixture("fetch_no_return");
    VertexStage stage;
    stage.CallFetch(no_return);
    region_start = AddressOf(no_return.data());
    // The region ends exactly where the code does, so a parser that looked for the return beyond
    // these 16 bytes would leave the region.
    region_end = region_start + 4 * no_return.size();
    Common::GuestMemory::SetRegionQuery(&OneRegion);
    EXPECT_EXIT(ParseFetchShader(stage.info), testing::ExitedWithCode(23),
                "fetch shader has no s_setpc_b64 within its first 16 bytes");
    // The first address past the region, for which OneRegion returns 0.
    stage.SetPair(0, region_end);
    EXPECT_EXIT(ParseFetchShader(stage.info), testing::ExitedWithCode(23), "has no memory behind it");
    // Reset before the remaining cases, and so that later tests do not run against this region.
    Common::GuestMemory::SetRegionQuery(nullptr);

    stage.SetPair(0, 0);
    EXPECT_EXIT(ParseFetchShader(stage.info), testing::ExitedWithCode(23), "fetch shader address is null");
    EXPECT_EXIT(GetFetchShaderCode(stage.info, 15), testing::ExitedWithCode(23),
                "fetch shader address in s\\[15:16\\] lies outside the 16 user-data registers");
    VertexAttribute attribute;
    attribute.table_sgpr = kDirectUserData;
    attribute.descriptor_dword = 13;
    EXPECT_EXIT(attribute.GetSharp(stage.info), testing::ExitedWithCode(23),
                "vertex buffer descriptor in s\\[13:16\\] lies outside");
    // s[2:3] was never set in this stage, so the table address is zero.
    attribute.table_sgpr = 2;
    EXPECT_EXIT(attribute.GetSharp(stage.info), testing::ExitedWithCode(23), "vertex buffer table .* is null");
}

TEST(FetchShaderDeathTest, SnapshotsThatLackTheFetchDataStop) {
    FullFixture f;
    FetchShaderSnapshot snapshot;
    snapshot.Capture(f.stage.info);
    VertexAttribute unknown = snapshot.data->attributes[0];
    // Captured descriptors are looked up by attribute. With a first VGPR that no captured
    // attribute has, the lookup finds nothing, and it stops instead of reading the live user data.
    unknown.first_vgpr = 40;
    {
        const ScopedFetchShaderSnapshot scope(snapshot);
        EXPECT_EXIT(unknown.GetSharp(f.stage.info), testing::ExitedWithCode(23),
                    "Unreachable code!\nFetch attribute missing from compiler snapshot");
    }
    FetchShaderSnapshot empty;
    empty.info = &f.stage.info;
    const ScopedFetchShaderSnapshot scope(empty);
    // The live user data still hold a good fetch shader in s[0:1], but the empty snapshot answers
    // for this Info, so preparing the call has no data to return and asserts.
    EXPECT_EXIT(PrepareFetchShaderCall(f.stage.info, 0), testing::ExitedWithCode(23), "Assertion Failed!");
}

}  // namespace
