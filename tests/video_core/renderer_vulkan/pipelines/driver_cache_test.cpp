// The driver cache file: written by one run and loaded by the next on the device; damaged, foreign and short files
// ignored and kept; a failed write leaves the old file whole; the saver writes only new data within its limit.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include "tests/support/vulkan_test_env.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/pipelines/vk_driver_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace Vulkan;

// A fresh directory under this process's own, which goes when the process ends.
fs::path TempDir(const std::string& name) {
    // Created on the first call and destroyed at process exit. The process id keeps test processes
    // that run at the same time out of each other's files.
    static const struct Root {
        fs::path path = fs::temp_directory_path() / ("zeltor_driver_cache_" + std::to_string(getpid()));
        ~Root() {
            // The error_code form reports failure without throwing, which a destructor at exit
            // must not do.
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } root;
    const fs::path dir = root.path / name;
    std::error_code ec;
    // Clears what an earlier use of the same name in this process left, as when tests are
    // repeated.
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

// A missing file reads as an empty vector, which lets the saver test poll for a file before it
// exists.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

DriverCacheIdentity DeviceIdentity() {
    const vk::PhysicalDeviceProperties& properties = vulkan_test::TestInstance().GetProperties();
    DriverCacheIdentity identity{properties.vendorID, properties.deviceID, {}};
    // A pipeline cache UUID is 16 bytes long.
    std::memcpy(identity.uuid.data(), properties.pipelineCacheUUID.data(), 16);
    return identity;
}

// A Vulkan cache header of `identity` followed by `extra` bytes.
std::vector<uint8_t> DriverData(const DriverCacheIdentity& identity, size_t extra = 0) {
    // The header fills the first 32 bytes: four words of header size, version, vendor and device,
    // then 16 bytes of UUID. The 0xA5 filling remains in the extra bytes alone.
    std::vector<uint8_t> data(32 + extra, 0xA5);
    const uint32_t words[4] = {32, 1, identity.vendor_id, identity.device_id};
    std::memcpy(data.data(), words, sizeof(words));
    std::memcpy(data.data() + 16, identity.uuid.data(), 16);
    return data;
}

TEST(DriverCache, Settings) {
    EXPECT_TRUE(DriverCacheEnabledFrom(nullptr));
    EXPECT_TRUE(DriverCacheEnabledFrom(""));
    EXPECT_TRUE(DriverCacheEnabledFrom("1"));
    EXPECT_TRUE(DriverCacheEnabledFrom("yes"));
    EXPECT_FALSE(DriverCacheEnabledFrom("0"));
    // Only the first character counts: "0ff" begins with a zero and switches the cache off, while
    // an empty value leaves it on.
    EXPECT_FALSE(DriverCacheEnabledFrom("0ff"));
    // Unset and empty give the default of 60 seconds. Other values are held between 10 and 3600,
    // so "5" and "-4" both become 10 and "100000" becomes 3600.
    for (const auto& [env, seconds] : {std::pair<const char*, uint32_t>{nullptr, 60}, {"", 60}, {"5", 10},
                                       {"10", 10}, {"90", 90}, {"100000", 3600}, {"-4", 10}})
        EXPECT_EQ(DriverCacheSaveInterval(env), seconds) << (env ? env : "unset");
    // The setting is in megabytes and the answer in bytes: "3" gives 3 << 20 = 3145728. A negative
    // number is taken as 0 and does not wrap to a huge limit.
    EXPECT_EQ(DriverCacheLimit(nullptr), 1024ull << 20);
    EXPECT_EQ(DriverCacheLimit(""), 1024ull << 20);
    EXPECT_EQ(DriverCacheLimit("0"), 0u);
    EXPECT_EQ(DriverCacheLimit("-1"), 0u);
    EXPECT_EQ(DriverCacheLimit("3"), 3ull << 20);
}

TEST(DriverCache, FileNameAndHeader) {
    DriverCacheIdentity identity{0x10005, 0x2a, {}};
    for (uint8_t i = 0; i < 16; ++i)
        identity.uuid[i] = static_cast<uint8_t>(0xF0 + i);
    // An empty serial uses the driver-unknown directory. The ids are in hex, the device padded to
    // four digits, so 0x2a becomes 002a, and the UUID follows as 32 hex digits.
    EXPECT_EQ(DriverCacheFile("/c", "", identity).string(),
              "/c/driver-unknown/vk_pipeline_cache_10005_002a_f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff.vkc");
    EXPECT_EQ(DriverCacheFile("/c", "CUSA00001", identity).parent_path().filename(), "driver-CUSA00001");

    // The header's checksum is the XXH3-64 that xxhsum prints for the data.
    const fs::path dir = TempDir("header");
    const std::vector<uint8_t> data = DriverData(identity, 100);
    const std::vector<uint8_t> file = EncodeDriverCache(data);
    // The file's own header is 24 bytes: magic, version, a 64-bit data size at offset 8 and a
    // 64-bit hash at offset 16.
    ASSERT_EQ(file.size(), 24 + data.size());
    const uint32_t magic_version[2] = {0x4B435649, 1};
    EXPECT_EQ(std::memcmp(file.data(), magic_version, 8), 0);
    // The same four bytes seen as text: 0x4B435649 stored low byte first reads IVCK.
    EXPECT_EQ(std::memcmp(file.data(), "IVCK", 4), 0);
    uint64_t size = 0, hash = 0;
    std::memcpy(&size, file.data() + 8, 8);
    std::memcpy(&hash, file.data() + 16, 8);
    EXPECT_EQ(size, data.size());
    // Just the data, without the 24-byte header, because the hash covers only what follows it.
    WriteFile(dir / "data.bin", data);
    const std::string line = vulkan_test::RunCommand("xxhsum -H3 " + (dir / "data.bin").string());
    char expected[17];
    // Padded to 16 digits, so a hash with leading zeros still matches the tool's output.
    std::snprintf(expected, sizeof(expected), "%016llx", static_cast<unsigned long long>(hash));
    EXPECT_NE(line.find(expected), std::string::npos) << line;
}

// Each bad file prints its status, starts empty and stays as it was.
TEST(DriverCache, RejectedFilesAreKept) {
    const DriverCacheIdentity identity = DeviceIdentity();
    const fs::path dir = TempDir("rejected");
    const fs::path path = dir / "cache.vkc";
    EXPECT_EQ(LoadDriverCache(path, identity).status, DriverCacheLoad::None);

    const std::vector<uint8_t> good = EncodeDriverCache(DriverData(identity));
    // 24 bytes of file header plus the 32-byte Vulkan header, the shortest file that loads.
    ASSERT_EQ(good.size(), 56u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        DriverCacheLoad status;
    };
    std::vector<Case> cases;
    cases.push_back({"exactly 56 bytes", good, DriverCacheLoad::Loaded});
    // One byte below the minimum counts as Unreadable; the files that are long enough but wrong
    // count as Damaged.
    cases.push_back({"55 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1), DriverCacheLoad::Unreadable});
    auto bad_magic = good;
    bad_magic[0] ^= 1;
    cases.push_back({"magic", bad_magic, DriverCacheLoad::Damaged});
    auto bad_version = good;
    bad_version[4] = 2;
    cases.push_back({"version", bad_version, DriverCacheLoad::Damaged});
    // Eight extra bytes keep the file above the 56-byte minimum after one is dropped, so it is the
    // size field that catches it: it says 40 while 39 bytes follow.
    auto bad_size = EncodeDriverCache(DriverData(identity, 8));
    bad_size.pop_back();
    cases.push_back({"size", bad_size, DriverCacheLoad::Damaged});
    auto bad_hash = good;
    // Byte 40 is 24 + 16, the first byte of the UUID. The answer is still Damaged and not
    // OtherDevice, so the checksum is judged before the identity.
    bad_hash[40] ^= 0xFF;
    cases.push_back({"checksum", bad_hash, DriverCacheLoad::Damaged});
    DriverCacheIdentity other = identity;
    other.uuid[3] ^= 0x20;
    // Encoded after the change, so the checksum is right and the load gets as far as comparing the
    // identity.
    cases.push_back({"other UUID", EncodeDriverCache(DriverData(other)), DriverCacheLoad::OtherDevice});
    other = identity;
    other.device_id += 1;
    cases.push_back({"other device", EncodeDriverCache(DriverData(other)), DriverCacheLoad::OtherDevice});
    auto bad_vk_version = DriverData(identity);
    // Byte 4 is the low byte of the Vulkan header's version word. It lies inside the data, unlike
    // the file version changed above, and so gives OtherDevice instead of Damaged.
    bad_vk_version[4] = 2;
    cases.push_back({"Vulkan header version", EncodeDriverCache(bad_vk_version), DriverCacheLoad::OtherDevice});
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        const LoadedDriverCache loaded = LoadDriverCache(path, identity);
        EXPECT_EQ(loaded.status, c.status) << c.name;
        EXPECT_EQ(ReadFile(path), c.bytes) << c.name << ": the file is kept";
        if (c.status == DriverCacheLoad::Loaded) {
            EXPECT_EQ(loaded.data, DriverData(identity));
        }
    }
}

// A save that could not finish (the process killed, the disk full) leaves its temporary file: the next start
// removes it and loads the file as it was.
TEST(DriverCache, LoadingRemovesWhatAnUnfinishedSaveLeft) {
    const DriverCacheIdentity identity = DeviceIdentity();
    const fs::path dir = TempDir("unfinished");
    const fs::path path = dir / "cache.vkc";
    fs::path temp = path;
    // Appends to the file name, giving cache.vkc.tmp beside the real file.
    temp += ".tmp";
    const std::vector<uint8_t> good = EncodeDriverCache(DriverData(identity));
    // Both with a saved file and without one, since the leftover has to go even when there is
    // nothing to load.
    for (const bool with_file : {true, false}) {
        if (with_file)
            WriteFile(path, good);
        else
            fs::remove(path);
        // Twenty bytes, cut off inside the 24-byte header.
        WriteFile(temp, std::vector<uint8_t>(good.begin(), good.begin() + 20));
        EXPECT_EQ(LoadDriverCache(path, identity).status, with_file ? DriverCacheLoad::Loaded : DriverCacheLoad::None);
        EXPECT_FALSE(fs::exists(temp)) << with_file;
    }
}

TEST(DriverCache, FailedWriteKeepsTheOldFile) {
    const fs::path dir = TempDir("failed_write");
    // The driver-x directory does not exist yet, so the first write also has to create it.
    const fs::path path = dir / "driver-x" / "cache.vkc";
    const std::vector<uint8_t> first = DriverData(DeviceIdentity(), 4);
    ASSERT_TRUE(WriteDriverCacheFile(path, first));
    EXPECT_EQ(ReadFile(path), EncodeDriverCache(first));
    // A directory where the temporary file goes: the write fails and the file stays whole.
    fs::path temp = path;
    temp += ".tmp";
    // The inner directory keeps temp from being empty, so a plain remove could not clear it out of
    // the way either.
    fs::create_directories(temp / "blocker");
    // 400 extra bytes instead of 4, so the old and the new contents cannot be mistaken for each
    // other in the check that follows.
    EXPECT_FALSE(WriteDriverCacheFile(path, DriverData(DeviceIdentity(), 400)));
    EXPECT_EQ(ReadFile(path), EncodeDriverCache(first));
    fs::remove_all(temp);
    EXPECT_TRUE(WriteDriverCacheFile(path, DriverData(DeviceIdentity(), 400)));
    EXPECT_FALSE(fs::exists(temp));
}

// Injected data: the saver writes only when the generation moved and the data changed, and skips data over the
// limit; its thread saves on its interval.
TEST(DriverCache, SaverWritesNewDataWithinItsLimit) {
    const fs::path dir = TempDir("saver");
    const fs::path path = dir / "cache.vkc";
    std::atomic<uint64_t> generation{0};
    std::vector<uint8_t> data = DriverData(DeviceIdentity(), 16);
    int reads = 0;
    // The saver is declared after generation, data and reads, so it is destroyed before them. Its
    // limit is 1 MB and its thread's interval 20 ms; reads counts how often it asks for the data.
    DriverCacheSaver saver{path, [&] { ++reads; return std::optional{data}; }, generation, 1u << 20,
                           std::chrono::milliseconds{20}};
    EXPECT_TRUE(saver.SaveUnchecked());
    EXPECT_EQ(ReadFile(path), EncodeDriverCache(data));
    EXPECT_TRUE(saver.SaveUnchecked()) << "same generation";
    // An unmoved generation returns success without asking for the data again.
    EXPECT_EQ(reads, 1);
    // Removing the file makes a rewrite visible: if the next save wrote anything, the file would
    // be back.
    fs::remove(path);
    generation = 1;
    EXPECT_TRUE(saver.SaveUnchecked()) << "new generation, same data";
    EXPECT_FALSE(fs::exists(path));
    generation = 2;
    data.back() ^= 1;
    EXPECT_TRUE(saver.SaveUnchecked());
    EXPECT_EQ(ReadFile(path), EncodeDriverCache(data));

    const std::vector<uint8_t> kept = ReadFile(path);
    // 2 MB against the limit of 1 MB.
    data.resize(2u << 20, 7);
    generation = 3;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(saver.SaveUnchecked());
    // A second refusal at a new generation: it fails again, but the expected output holds the
    // message once.
    generation = 4;
    EXPECT_FALSE(saver.SaveUnchecked());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "GPU: driver pipeline cache not saved: 2 MB is over the 1 MB limit (ZELTOR_DRIVER_CACHE_MAX_MB)\n");
    EXPECT_EQ(ReadFile(path), kept);

    // Back under the limit. The data and the generation are set before Start because the saver's
    // thread reads them from then on.
    data.resize(64, 3);
    generation = 5;
    saver.Start();
    EXPECT_TRUE(saver.Running());
    // Polls for up to 200 * 10 ms = 2 s, far longer than the 20 ms interval, and ends as soon as
    // the file matches.
    for (int wait = 0; wait < 200 && ReadFile(path) != EncodeDriverCache(data); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    saver.Stop();
    EXPECT_FALSE(saver.Running());
    EXPECT_EQ(ReadFile(path), EncodeDriverCache(data));
}

// A first cache writes the driver's data at teardown; a second loads it on the device.
TEST(DriverCache, FirstRunWritesSecondLoads) {
    if (!DriverCacheEnabled())
        GTEST_SKIP() << "the driver cache is switched off in this process";
    const fs::path dir = TempDir("runs");
    Scheduler scheduler{vulkan_test::TestInstance(), false};
    AmdGpu::Regs regs{};
    regs.SetDefaults();
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
    PipelineRegisterSource source;
    source.regs = &regs;
    // The span points into block, which is declared before the caches and so outlives them.
    source.compute_block = [&] { return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(block); };
    source.clamp = [](uint64_t, uint64_t) { return uint64_t{0}; };
    source.cache_dir = dir;
    source.game_serial = "TEST00001";
    const fs::path file = DriverCacheFile(dir, "TEST00001", DeviceIdentity());
    {
        testing::internal::CaptureStdout();
        PipelineCache cache{vulkan_test::TestInstance(), scheduler, source, 16};
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("none saved for this GPU/driver") != std::string::npos,
                  true);
        ASSERT_NE(cache.GetDriverCacheSaver(), nullptr);
        EXPECT_TRUE(cache.GetDriverCacheSaver()->Running());
        g_zeltor_driver_pipelines_created.fetch_add(1);  // as a created pipeline does
    }
    // Checked after the scope, since the file is written when the cache is destroyed. It is an
    // ASSERT because file_size throws if the file is missing.
    ASSERT_TRUE(fs::exists(file));
    // Lavapipe hands out only its 32-byte header, so the file is 24 + 32 bytes.
    EXPECT_EQ(fs::file_size(file), 56u);
    {
        testing::internal::CaptureStdout();
        PipelineCache cache{vulkan_test::TestInstance(), scheduler, source, 16};
        // The 32 bytes are the driver's data alone; the 24-byte file header is not counted.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPU: driver pipeline cache loaded (32 bytes)\n");
    }
}

// Run in its own process with ZELTOR_DRIVER_CACHE=0: no file and no saver thread.
TEST(DriverCacheOff, NoFileNoSaver) {
    const char* env = std::getenv("ZELTOR_DRIVER_CACHE");
    if (env == nullptr || env[0] != '0')
        GTEST_SKIP() << "needs ZELTOR_DRIVER_CACHE=0";
    const fs::path dir = TempDir("off");
    Scheduler scheduler{vulkan_test::TestInstance(), false};
    AmdGpu::Regs regs{};
    regs.SetDefaults();
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
    PipelineRegisterSource source;
    source.regs = &regs;
    source.compute_block = [&] { return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(block); };
    source.cache_dir = dir;
    {
        PipelineCache cache{vulkan_test::TestInstance(), scheduler, source, 16};
        EXPECT_EQ(cache.GetDriverCacheSaver(), nullptr);
        // Raised as in the test with the cache switched on, so that an empty directory does not
        // merely mean that nothing was created.
        g_zeltor_driver_pipelines_created.fetch_add(1);
    }
    // Looked at after teardown, so a write on destruction would be seen too.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
