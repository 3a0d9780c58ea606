// The driver's pipeline-cache data kept on disk, one file per game, GPU and driver, so that the driver does not
// recompile pipelines it compiled in an earlier run. The file ("IVCK") is a 24-byte header and the data:
//   0 u32 magic "IVCK", 4 u32 version 1, 8 u64 data size N, 16 u64 XXH3-64 of the data, 24 the N data bytes.
// The data begins with the Vulkan pipeline-cache header (length, version 1, vendor, device, 16-byte UUID).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace Vulkan {

inline constexpr uint32_t kDriverCacheMagic = 0x4B435649;  // "IVCK"
inline constexpr uint32_t kDriverCacheVersion = 1;
inline constexpr size_t kDriverCacheHeaderSize = 24;

// Enabled unless `env` (ZELTOR_DRIVER_CACHE) begins with '0'.
bool DriverCacheEnabledFrom(const char* env);
// ZELTOR_DRIVER_CACHE, read once per process.
bool DriverCacheEnabled();
// Seconds between saves from ZELTOR_DRIVER_CACHE_SAVE_S: unset or empty 60, else within 10..3600.
uint32_t DriverCacheSaveInterval(const char* env);
// Largest data written, in bytes, from ZELTOR_DRIVER_CACHE_MAX_MB (MiB): unset or empty 1024 MiB; 0 or a
// negative value means no limit (0).
uint64_t DriverCacheLimit(const char* env);

// The device a file must have been written on.
struct DriverCacheIdentity {
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    std::array<uint8_t, 16> uuid{};
};

// user cache directory / "driver-<serial>" / "vk_pipeline_cache_<vendor>_<device>_<uuid>.vkc".
std::filesystem::path DriverCacheFile(const std::filesystem::path& cache_dir, std::string_view game_serial,
                                      const DriverCacheIdentity& identity);

enum class DriverCacheLoad { Loaded, None, Unreadable, Damaged, OtherDevice };

struct LoadedDriverCache {
    DriverCacheLoad status = DriverCacheLoad::None;
    std::vector<uint8_t> data;  // the driver data when loaded
};

// Reads and checks the file, printing its status line; a rejected file is left where it is, a temporary file of
// an unfinished save is removed.
LoadedDriverCache LoadDriverCache(const std::filesystem::path& path, const DriverCacheIdentity& identity);

// The header and the data, as the file holds them.
std::vector<uint8_t> EncodeDriverCache(const std::vector<uint8_t>& data);

// Writes the file through a temporary file renamed over it; on any failure the temporary file is removed and the
// old file stays whole.
bool WriteDriverCacheFile(const std::filesystem::path& path, const std::vector<uint8_t>& data);

// Saves the merged driver data now and then from its own thread ("zeltor:DriverCacheSave"), and when asked. A
// save writes only when pipelines were created since the last one and the data changed.
class DriverCacheSaver {
public:
    // The merged data of every pipeline cache, or none when the driver fails.
    using DataSource = std::function<std::optional<std::vector<uint8_t>>()>;

    DriverCacheSaver(std::filesystem::path path, DataSource source, const std::atomic<uint64_t>& generation,
                     uint64_t limit_bytes, std::chrono::milliseconds interval);
    ~DriverCacheSaver();
    DriverCacheSaver(const DriverCacheSaver&) = delete;
    DriverCacheSaver& operator=(const DriverCacheSaver&) = delete;

    bool SaveUnchecked();
    // SaveUnchecked with any exception logged as a warning (false).
    bool Save();
    void Start();
    void Stop();

    // The data loaded at start counts as written.
    void SetLastHash(uint64_t hash) { last_hash = hash; }
    bool Running() const { return thread.joinable(); }
    const std::filesystem::path& Path() const { return path; }

private:
    void Run();

    std::filesystem::path path;
    DataSource source;
    const std::atomic<uint64_t>& generation;
    uint64_t limit_bytes;
    std::chrono::milliseconds interval;

    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    uint64_t last_hash = 0;
    uint64_t last_generation = ~uint64_t{0};
    bool limit_warned = false;
};

}  // namespace Vulkan
