// Graphics pipelines through driver pipeline binaries, against a fake driver that reports support and can fail
// at each step (this host's driver has no pipeline binaries): restore, capture and save, rejection, the legacy
// names, the limits, and no binary handle left behind.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_create.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"

namespace {

using namespace Vulkan;
namespace Bin = Vulkan::PipelineBinaryCache;

const std::vector<uint8_t> kGlobal{0xA0, 0xA1, 0xA2};
const std::vector<uint8_t> kPipelineKey{0x01, 0x02, 0xFE};

// Walks a pNext chain and returns the first struct of the given type, or null. The cast works
// because chainable Vulkan structs start with the sType and pNext fields of VkBaseInStructure; T
// must be the struct that belongs to type, since nothing checks it.
template <typename T>
const T* Find(const void* next, VkStructureType type) {
    for (auto* s = static_cast<const VkBaseInStructure*>(next); s != nullptr; s = s->pNext)
        if (s->sType == type)
            return reinterpret_cast<const T*>(s);
    return nullptr;
}

// Stands in for the driver calls. The flags choose which step fails, the counters record what was
// made, released and destroyed, and handles are made-up numbers that are never dereferenced.
// Table() hands out callbacks that point back to this object, so assigning a fresh FakeDriver{}
// clears flags and counters while an existing table keeps working; the object must outlive the
// table and stay at its address.
struct FakeDriver {
    // Failures to inject.
    bool key_fails = false;
    bool restore_handles_fail = false;
    bool restore_pipeline_fails = false;
    bool capture_fails = false;
    bool plain_fails = false;
    bool failures_hand_back = false;  // a failed creation still writes a pipeline handle
    uint32_t binaries = 2;
    // What the driver saw.
    int plain = 0, restored = 0, captured = 0, released = 0, live_binaries = 0, destroyed = 0;
    VkPipelineCache last_cache = VK_NULL_HANDLE;
    uint64_t next_handle = 0x1000;

    // Bytes depend on the index alone, 100 of 0x50 for index 0 and 101 of 0x51 for index 1, so
    // swapped or cut binaries show up as a wrong size or content.
    static std::vector<uint8_t> Data(uint32_t index) { return std::vector<uint8_t>(100 + index, uint8_t(0x50 + index)); }

    PipelineBinaryDriver Table() {
        PipelineBinaryDriver d;
        // The pNext chain tells the path: binary info means a restore, the capture flag a capture,
        // and anything else a plain creation. Each counter goes up only after its failure check,
        // so plain, restored and captured count successes.
        d.create_pipeline = [this](VkDevice, VkPipelineCache cache, const VkGraphicsPipelineCreateInfo* info,
                                   VkPipeline* out) {
            last_cache = cache;
            // A success below overwrites this handle, so it reaches the caller only from a failed
            // call, which lets a test check that it gets destroyed.
            if (failures_hand_back)
                *out = reinterpret_cast<VkPipeline>(next_handle++);
            if (Find<VkPipelineBinaryInfoKHR>(info->pNext, VK_STRUCTURE_TYPE_PIPELINE_BINARY_INFO_KHR)) {
                if (restore_pipeline_fails)
                    return VK_ERROR_INITIALIZATION_FAILED;
                ++restored;
            } else if (const auto* flags = Find<VkPipelineCreateFlags2CreateInfoKHR>(
                           info->pNext, VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO_KHR);
                       flags && (flags->flags & VK_PIPELINE_CREATE_2_CAPTURE_DATA_BIT_KHR)) {
                if (capture_fails)
                    return VK_ERROR_OUT_OF_HOST_MEMORY;
                ++captured;
            } else {
                if (plain_fails)
                    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
                ++plain;
            }
            *out = reinterpret_cast<VkPipeline>(next_handle++);
            return VK_SUCCESS;
        };
        d.get_pipeline_key = [this](VkDevice, const VkPipelineCreateInfoKHR*, VkPipelineBinaryKeyKHR* key) {
            if (key_fails)
                return VK_ERROR_UNKNOWN;
            key->keySize = static_cast<uint32_t>(kPipelineKey.size());
            std::memcpy(key->key, kPipelineKey.data(), kPipelineKey.size());
            return VK_SUCCESS;
        };
        d.create_binaries = [this](VkDevice, const VkPipelineBinaryCreateInfoKHR* info,
                                   VkPipelineBinaryHandlesInfoKHR* out) {
            uint32_t count = binaries;
            // Keys and data present means a restore: the count comes from the caller and each blob
            // must equal the Data(i) that a capture would have stored, in the same order. Without
            // them this is a capture, and count is the configured number.
            if (info->pKeysAndDataInfo != nullptr) {
                if (restore_handles_fail)
                    return VK_ERROR_INITIALIZATION_FAILED;
                count = info->pKeysAndDataInfo->binaryCount;
                for (uint32_t i = 0; i < count; ++i) {
                    const auto& data = info->pKeysAndDataInfo->pPipelineBinaryData[i];
                    const std::vector<uint8_t> want = Data(i);
                    EXPECT_EQ(data.dataSize, want.size());
                    EXPECT_EQ(std::memcmp(data.pData, want.data(), want.size()), 0);
                }
            }
            // Vulkan's two-call pattern: without an array the call reports only the count and
            // makes nothing, so live_binaries stays put until the second call fills the handles.
            if (out->pPipelineBinaries == nullptr) {
                out->pipelineBinaryCount = count;
                return VK_SUCCESS;
            }
            for (uint32_t i = 0; i < out->pipelineBinaryCount; ++i) {
                // The index is coded into the handle, so 0x9001 is binary 1 and get_binary_data
                // can find its bytes by subtracting 0x9000.
                out->pPipelineBinaries[i] = reinterpret_cast<VkPipelineBinaryKHR>(0x9000 + uint64_t{i});
                ++live_binaries;
            }
            return VK_SUCCESS;
        };
        d.get_binary_data = [](VkDevice, const VkPipelineBinaryDataInfoKHR* info, VkPipelineBinaryKeyKHR* key,
                               size_t* size, void* data) {
            const auto index = static_cast<uint32_t>(reinterpret_cast<uint64_t>(info->pipelineBinary) - 0x9000);
            const std::vector<uint8_t> bytes = Data(index);
            key->keySize = 1;
            key->key[0] = static_cast<uint8_t>(0xB0 + index);
            // With no buffer only the size is reported. With one, the copy is capped by the
            // caller's size, and size then becomes the full length either way.
            if (data != nullptr)
                std::memcpy(data, bytes.data(), std::min(*size, bytes.size()));
            *size = bytes.size();
            return VK_SUCCESS;
        };
        d.release_captured = [this](VkDevice, const VkReleaseCapturedPipelineDataInfoKHR*) {
            ++released;
            return VK_SUCCESS;
        };
        d.destroy_binary = [this](VkDevice, VkPipelineBinaryKHR) { --live_binaries; };
        d.destroy_pipeline = [this](VkDevice, VkPipeline) { ++destroyed; };
        return d;
    }
};

// Runs CreateCachedGraphicsPipeline against the fake with a directory of its own per process and
// test. The statistics are global, so SetUp clears them, and tests that loop over rows call SetUp
// again to get an empty directory and fresh counts.
class BinaryPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zeltor_binaries_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        global = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
        global.keySize = static_cast<uint32_t>(kGlobal.size());
        std::memcpy(global.key, kGlobal.data(), kGlobal.size());
        ResetCounters();
    }
    void ResetCounters() {
        PipelineBinaryStats& s = g_pipeline_binary_stats;
        for (auto* counter : {&s.hits, &s.misses, &s.rejected, &s.saved, &s.errors})
            counter->store(0);
        // The created-pipelines counter is not cleared; its value is noted here and Created()
        // subtracts it.
        created_before = g_zeltor_driver_pipelines_created.load();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::pair<VkResult, VkPipeline> Create() {
        const VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        auto result = CreateCachedGraphicsPipeline(VK_NULL_HANDLE, kDriverCache, info, global, dir, table);
        EXPECT_EQ(fake.live_binaries, 0) << "binary handles left behind";
        return result;
    }
    std::filesystem::path File() const { return dir / Bin::FileName(kPipelineKey); }
    static uint64_t Count(const std::atomic<uint64_t>& counter) { return counter.load(); }
    // Driver pipelines counted as created since SetUp, and the ones the fake driver made.
    uint64_t Created() const { return g_zeltor_driver_pipelines_created.load() - created_before; }
    uint64_t Made() const { return static_cast<uint64_t>(fake.plain + fake.restored + fake.captured); }

    static inline const VkPipelineCache kDriverCache = reinterpret_cast<VkPipelineCache>(0x77);
    std::filesystem::path dir;
    VkPipelineBinaryKeyKHR global{};
    uint64_t created_before = 0;
    FakeDriver fake;
    // Initialised from fake, so it must stay declared after it: members are built in declaration
    // order.
    PipelineBinaryDriver table = fake.Table();
};

TEST_F(BinaryPathTest, NoGlobalKeyCreatesPlainlyAndCountsNothing) {
    // Size 0 means there is no global key, and the call then goes straight to a plain creation
    // that keeps the driver cache and leaves hits, misses and the directory untouched.
    global.keySize = 0;
    const auto [result, pipeline] = Create();
    EXPECT_EQ(result, VK_SUCCESS);
    EXPECT_NE(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(fake.plain, 1);
    EXPECT_EQ(fake.last_cache, kDriverCache);
    EXPECT_EQ(Count(g_pipeline_binary_stats.hits) + Count(g_pipeline_binary_stats.misses), 0u);
    EXPECT_EQ(Created(), 1u) << "the driver statistics still count it";
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(BinaryPathTest, CaptureSavesThenTheNextStartRestores) {
    EXPECT_EQ(Create().first, VK_SUCCESS);
    EXPECT_EQ(fake.captured, 1);
    EXPECT_EQ(fake.released, 1);
    EXPECT_EQ(fake.last_cache, VK_NULL_HANDLE) << "captures and restores use no driver cache";
    EXPECT_EQ(Count(g_pipeline_binary_stats.saved), 1u);
    const auto stored = Bin::Load(File(), kGlobal, kPipelineKey, 0);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[1].key, std::vector<uint8_t>{0xB1});
    EXPECT_EQ((*stored)[1].data, FakeDriver::Data(1));

    EXPECT_EQ(Create().first, VK_SUCCESS);
    EXPECT_EQ(fake.restored, 1);
    EXPECT_EQ(fake.captured, 1);
    EXPECT_EQ(Count(g_pipeline_binary_stats.hits), 1u);
    EXPECT_EQ(Count(g_pipeline_binary_stats.misses), 1u);
}

// Every failure falls back to a pipeline the driver made; the table says which path ran and what was counted.
TEST_F(BinaryPathTest, FailuresFallBackToTheDriver) {
    struct Row {
        const char* name;
        void (*inject)(FakeDriver&);
        bool stored_first;  // a valid file exists before the call
        int plain, restored, captured;
        uint64_t errors, rejected, saved;
    };
    // The numbers are plain, restored, captured, then errors, rejected, saved. For refused
    // handles, 0, 0, 1, 0, 1, 1 means that the stored file counts as rejected rather than as an
    // error, and the capture that follows saves a new one.
    const Row rows[] = {
        {"key query fails", [](FakeDriver& f) { f.key_fails = true; }, false, 1, 0, 0, 1, 0, 0},
        {"capture compile fails", [](FakeDriver& f) { f.capture_fails = true; }, false, 1, 0, 0, 1, 0, 0},
        {"33 binaries: created, not saved", [](FakeDriver& f) { f.binaries = 33; }, false, 0, 0, 1, 1, 0, 0},
        {"no binaries: not saved", [](FakeDriver& f) { f.binaries = 0; }, false, 0, 0, 1, 1, 0, 0},
        {"stored binaries refused as handles", [](FakeDriver& f) { f.restore_handles_fail = true; }, true, 0, 0, 1,
         0, 1, 1},
        {"restored pipeline refused", [](FakeDriver& f) { f.restore_pipeline_fails = true; }, true, 0, 0, 1, 0, 1,
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        fake = FakeDriver{};
        if (row.stored_first) {
            ASSERT_EQ(Create().first, VK_SUCCESS);
            // SetUp would delete the file just saved, so only the counters are cleared here. The
            // fake is replaced as well, or the capture that made the file would be counted with
            // the call under test.
            ResetCounters();
            fake = FakeDriver{};
        }
        row.inject(fake);
        const auto [result, pipeline] = Create();
        EXPECT_EQ(result, VK_SUCCESS);
        EXPECT_NE(pipeline, VK_NULL_HANDLE);
        EXPECT_EQ(fake.plain, row.plain);
        EXPECT_EQ(fake.restored, row.restored);
        EXPECT_EQ(fake.captured, row.captured);
        EXPECT_EQ(Count(g_pipeline_binary_stats.errors), row.errors);
        EXPECT_EQ(Count(g_pipeline_binary_stats.rejected), row.rejected);
        EXPECT_EQ(Count(g_pipeline_binary_stats.saved), row.saved);
        EXPECT_EQ(Created(), 1u) << "one pipeline made, whichever attempts failed before it";
        if (row.plain == 1) {
            EXPECT_EQ(fake.last_cache, kDriverCache) << "the plain fallback keeps the driver cache";
        }
    }
}

// The created-pipelines counter follows what the driver made, on every path: a restore, a capture, and a call in
// which every creation fails (nothing made, nothing counted, and a handle a failed creation wrote is destroyed).
TEST_F(BinaryPathTest, CountsEachPipelineTheDriverMade) {
    // The first call captures and saves, the next two restore, so 1 + 2 = 3 pipelines are made and
    // counted.
    for (int call = 0; call < 3; ++call)
        ASSERT_EQ(Create().first, VK_SUCCESS);
    EXPECT_EQ(fake.captured, 1);
    EXPECT_EQ(fake.restored, 2);
    EXPECT_EQ(Created(), Made());

    SetUp();
    fake = FakeDriver{};
    fake.capture_fails = true;
    fake.plain_fails = true;
    fake.failures_hand_back = true;
    const auto [result, pipeline] = Create();
    // The capture fails first and the plain creation last; the caller gets the error of the last
    // attempt and a null pipeline, while the handles written by both failed attempts are
    // destroyed.
    EXPECT_EQ(result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(Created(), 0u);
    EXPECT_EQ(fake.destroyed, 2);
}

TEST_F(BinaryPathTest, DamagedOrForeignFilesAreRecaptured) {
    struct Row {
        const char* name;
        std::vector<uint8_t> (*spoil)(std::vector<uint8_t>);
    };
    const Row rows[] = {
        {"last byte changed",
         [](std::vector<uint8_t> b) {
             b.back() ^= 1;
             return b;
         }},
        {"one byte before the checksum, checksum recomputed",
         [](std::vector<uint8_t> b) {
             // Encoding the decoded binaries again gives a body to extend: its checksum is cut
             // off, a zero is added and a new checksum covers all of it. The checksum matches, so
             // the refusal must come from the leftover byte.
             const auto binaries = Bin::Decode(b, kGlobal, kPipelineKey, 0);
             std::vector<uint8_t> body = Bin::Encode(kGlobal, kPipelineKey, 0, *binaries);
             body.resize(body.size() - 8);
             body.push_back(0);
             const uint64_t sum = XXH3_64bits(body.data(), body.size());
             body.insert(body.end(), reinterpret_cast<const uint8_t*>(&sum), reinterpret_cast<const uint8_t*>(&sum) + 8);
             return body;
         }},
        {"another driver's global key",
         [](std::vector<uint8_t> b) {
             const auto binaries = Bin::Decode(b, kGlobal, kPipelineKey, 0);
             return Bin::Encode(std::vector<uint8_t>{0xEE}, kPipelineKey, 0, *binaries);
         }},
        {"truncated", [](std::vector<uint8_t> b) { return std::vector<uint8_t>(b.begin(), b.begin() + 20); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ASSERT_EQ(Create().first, VK_SUCCESS);
        std::ifstream in{File(), std::ios::binary};
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        in.close();
        const std::vector<uint8_t> spoiled = row.spoil(bytes);
        std::ofstream{File(), std::ios::binary | std::ios::trunc}.write(reinterpret_cast<const char*>(spoiled.data()),
                                                                       static_cast<std::streamsize>(spoiled.size()));
        // Clears the captured count from the call that made the file, so the 1 expected below
        // belongs to the second call.
        fake = FakeDriver{};
        ASSERT_EQ(Create().first, VK_SUCCESS);
        EXPECT_EQ(fake.restored, 0);
        EXPECT_EQ(fake.captured, 1);
        EXPECT_TRUE(Bin::Load(File(), kGlobal, kPipelineKey, 0).has_value()) << "overwritten by the capture";
    }
}

TEST_F(BinaryPathTest, LegacyNameIsMigratedWhenItsTagMatches) {
    // These must equal Data(0) and Data(1) in order, because the fake compares what a restore
    // hands it.
    std::vector<Bin::Binary> binaries{{{0xB0}, FakeDriver::Data(0)}, {{0xB1}, FakeDriver::Data(1)}};
    std::filesystem::create_directories(dir);
    // FileName gives 0102fe.bin for this key; its first 3 * 2 = 6 characters are the key in hex.
    const std::string hex = Bin::FileName(kPipelineKey).substr(0, kPipelineKey.size() * 2);
    // A mismatching tag in another directory is never used.
    const std::filesystem::path other = dir / "other";
    std::filesystem::create_directories(other);
    // The name says tag 5 while the file was encoded with 6, so the file must be refused.
    ASSERT_TRUE(Bin::Save(other / ("0000000000000005_" + hex + ".bin"),
                          Bin::Encode(kGlobal, kPipelineKey, 6, binaries)));
    ASSERT_TRUE(Bin::Save(dir / ("0123456789abcdef_" + hex + ".bin"),
                          Bin::Encode(kGlobal, kPipelineKey, 0x0123456789abcdefull, binaries)));
    // No file has the current name yet, so the legacy file is found, checked against the tag
    // 0x0123456789abcdef from its name, restored and saved again with tag 0.
    EXPECT_EQ(Create().first, VK_SUCCESS);
    EXPECT_EQ(fake.restored, 1);
    EXPECT_TRUE(Bin::Load(File(), kGlobal, kPipelineKey, 0).has_value()) << "re-saved under the new name";
    EXPECT_TRUE(std::filesystem::exists(dir / ("0123456789abcdef_" + hex + ".bin"))) << "the old file stays";

    const auto [result, pipeline] =
        CreateCachedGraphicsPipeline(VK_NULL_HANDLE, kDriverCache, VkGraphicsPipelineCreateInfo{
                                         VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO},
                                     global, other, table);
    EXPECT_EQ(result, VK_SUCCESS);
    EXPECT_EQ(fake.captured, 1) << "the tag in the file differs from its name";
}

TEST_F(BinaryPathTest, StatisticsLineEvery256Calls) {
    // The first call captures and the other 254 restore, so call 256 brings the hits to 255 beside
    // 1 compiled. Output is captured only from then on, and call 257 must print nothing.
    for (int i = 0; i < 255; ++i)
        Create();
    ::testing::internal::CaptureStdout();
    Create();
    const std::string line = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 is a prefix test, so whatever follows "(restore " is left open.
    EXPECT_EQ(line.rfind("Pipeline binary cache: 255 hits, 1 compiled, 0 rejected, 1 saved, 0 cache errors (restore ",
                         0),
              0u)
        << line;
    ::testing::internal::CaptureStdout();
    Create();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
