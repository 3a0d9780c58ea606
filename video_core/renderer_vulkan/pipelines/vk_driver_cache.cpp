/*
 * Carries the Vulkan driver's pipeline-cache data from one run to the next. LoadDriverCache takes
 * the path built by DriverCacheFile and returns data only after its size, hash and device checks
 * pass. A DriverCacheSaver asks its source for the current data, on its own thread or through a
 * direct Save, and hands it to WriteDriverCacheFile. The generation and hash it last dealt with
 * decide whether a save touches the disk.
 */
#include "video_core/renderer_vulkan/pipelines/vk_driver_cache.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <xxhash.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/thread.h"

namespace Vulkan {

namespace {

bool Unset(const char* env) {
    return env == nullptr || env[0] == '\0';
}

// The decimal value of `env`; out-of-range values saturate, text that is no number gives `fallback`.
long long ParseDecimal(const char* env, long long fallback) {
    long long value = 0;
    const char* end = env + std::strlen(env);
    const auto [ptr, error] = std::from_chars(env, end, value);
    if (error == std::errc::result_out_of_range)
        return env[0] == '-' ? INT64_MIN : INT64_MAX;
    // Parsing stops at the first character that is no digit and the rest is ignored, so "90s"
    // gives 90; a leading space or plus sign gives the fallback.
    return error == std::errc{} ? value : fallback;
}

template <typename T>
T Load(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

}  // namespace

bool DriverCacheEnabledFrom(const char* env) {
    return env == nullptr || env[0] != '0';
}

bool DriverCacheEnabled() {
    static const bool enabled = DriverCacheEnabledFrom(std::getenv("ZELTOR_DRIVER_CACHE"));
    return enabled;
}

uint32_t DriverCacheSaveInterval(const char* env) {
    if (Unset(env))
        return 60;
    // The clamp runs on the wide type before the narrowing cast: "5" gives 10, and a number too
    // big for 64 bits gives 3600.
    return static_cast<uint32_t>(std::clamp(ParseDecimal(env, 60), 10ll, 3600ll));
}

uint64_t DriverCacheLimit(const char* env) {
    if (Unset(env))
        return uint64_t{1024} << 20;
    const long long mib = ParseDecimal(env, 1024);
    if (mib <= 0)
        return 0;
    // MiB to bytes: 2 gives 2097152. From 2^43 MiB up the result is the largest value, so the
    // shift cannot push bits out.
    return mib >= (1ll << 43) ? ~uint64_t{0} : static_cast<uint64_t>(mib) << 20;
}

std::filesystem::path DriverCacheFile(const std::filesystem::path& cache_dir, std::string_view game_serial,
                                      const DriverCacheIdentity& identity) {
    std::string uuid;
    for (const uint8_t byte : identity.uuid)
        uuid += fmt::format("{:02x}", byte);
    const std::string serial = game_serial.empty() ? std::string("unknown") : std::string(game_serial);
    return cache_dir / ("driver-" + serial) /
           fmt::format("vk_pipeline_cache_{:04x}_{:04x}_{}.vkc", identity.vendor_id, identity.device_id, uuid);
}

LoadedDriverCache LoadDriverCache(const std::filesystem::path& path, const DriverCacheIdentity& identity) {
    std::error_code ec;
    // What an earlier run left of a save it could not finish (killed, or out of disk space) goes.
    std::filesystem::path temp = path;
    temp += ".tmp";
    std::filesystem::remove(temp, ec);
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::printf("GPU: driver pipeline cache: none saved for this GPU/driver\n");
        return {DriverCacheLoad::None, {}};
    }
    const uint64_t size = std::filesystem::file_size(path, ec);
    // At least 56 bytes are needed: the 24-byte file header and the 32-byte Vulkan header, whose
    // fields are read below without further bounds checks.
    if (ec || size <= kDriverCacheHeaderSize + 31)
        return {DriverCacheLoad::Unreadable, {}};
    std::vector<uint8_t> file(size);
    {
        Common::FS::IOFile in{path, Common::FS::FileAccessMode::Read};
        if (!in.IsOpen() || in.ReadRaw(file.data(), file.size()) != file.size())
            return {DriverCacheLoad::Unreadable, {}};
    }
    const uint64_t data_size = Load<uint64_t>(file.data() + 8);
    const uint8_t* data = file.data() + kDriverCacheHeaderSize;
    // The order matters: the hash runs over data_size bytes only once that count is known to equal
    // what was read.
    if (Load<uint32_t>(file.data()) != kDriverCacheMagic || Load<uint32_t>(file.data() + 4) != kDriverCacheVersion ||
        data_size != size - kDriverCacheHeaderSize || XXH3_64bits(data, data_size) != Load<uint64_t>(file.data() + 16)) {
        std::printf("GPU: driver pipeline cache ignored (damaged file, kept)\n");
        return {DriverCacheLoad::Damaged, {}};
    }
    // A good hash shows that the bytes are those once written, not that they suit this device, so
    // the Vulkan header inside is compared as well.
    if (Load<uint32_t>(data + 4) != 1 || Load<uint32_t>(data + 8) != identity.vendor_id ||
        Load<uint32_t>(data + 12) != identity.device_id ||
        std::memcmp(data + 16, identity.uuid.data(), identity.uuid.size()) != 0) {
        std::printf("GPU: driver pipeline cache ignored (other GPU or driver, kept)\n");
        return {DriverCacheLoad::OtherDevice, {}};
    }
    std::printf("GPU: driver pipeline cache loaded (%zu bytes)\n", static_cast<size_t>(data_size));
    return {DriverCacheLoad::Loaded, std::vector<uint8_t>(data, data + data_size)};
}

std::vector<uint8_t> EncodeDriverCache(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> file(kDriverCacheHeaderSize + data.size());
    const uint64_t size = data.size();
    const uint64_t hash = XXH3_64bits(data.data(), data.size());
    std::memcpy(file.data(), &kDriverCacheMagic, 4);
    std::memcpy(file.data() + 4, &kDriverCacheVersion, 4);
    std::memcpy(file.data() + 8, &size, 8);
    std::memcpy(file.data() + 16, &hash, 8);
    if (!data.empty())
        std::memcpy(file.data() + kDriverCacheHeaderSize, data.data(), data.size());
    return file;
}

bool WriteDriverCacheFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path temp = path;
    temp += ".tmp";
    const std::vector<uint8_t> file = EncodeDriverCache(data);
    bool written = false;
    {
        // Leaving this block destroys the file object, so it is gone before the rename.
        Common::FS::IOFile out{temp, Common::FS::FileAccessMode::Create};
        written = out.IsOpen() && out.WriteRaw(file.data(), kDriverCacheHeaderSize) == kDriverCacheHeaderSize &&
                  out.WriteRaw(file.data() + kDriverCacheHeaderSize, data.size()) == data.size() && out.Flush();
    }
    if (written) {
        // The temporary file sits in the same directory, so the rename stays within one file
        // system and replaces the old file in one step.
        std::filesystem::rename(temp, path, ec);
        written = !ec;
    }
    if (!written) {
        std::filesystem::remove(temp, ec);
        LOG_ERROR("Render.Vulkan", "zeltor: driver pipeline cache not written to {}", path.string());
    }
    return written;
}

DriverCacheSaver::DriverCacheSaver(std::filesystem::path path_, DataSource source_,
                                   const std::atomic<uint64_t>& generation_, uint64_t limit_bytes_,
                                   std::chrono::milliseconds interval_)
    : path{std::move(path_)}, source{std::move(source_)}, generation{generation_}, limit_bytes{limit_bytes_},
      interval{interval_} {}

DriverCacheSaver::~DriverCacheSaver() {
    // Destroying a joinable std::thread ends the process, and the thread uses this object's
    // members, so it is joined first.
    Stop();
}

bool DriverCacheSaver::SaveUnchecked() {
    // Read before the data is gathered: a pipeline added meanwhile moves the counter past g, and
    // the next save picks it up. Read afterwards, that pipeline could be marked as saved without
    // being in the data.
    const uint64_t g = generation.load(std::memory_order_acquire);
    if (g == last_generation)
        return true;
    const std::optional<std::vector<uint8_t>> data = source();
    if (!data || data->size() < 32)
        return false;
    if (limit_bytes != 0 && data->size() > limit_bytes) {
        if (!limit_warned) {
            std::printf("GPU: driver pipeline cache not saved: %zu MB is over the %llu MB limit "
                        "(ZELTOR_DRIVER_CACHE_MAX_MB)\n",
                        data->size() >> 20, static_cast<unsigned long long>(limit_bytes >> 20));
            limit_warned = true;
        }
        // Counts as dealt with, so the oversized data is not gathered again until the generation
        // moves.
        last_generation = g;
        return false;
    }
    const uint64_t hash = XXH3_64bits(data->data(), data->size());
    if (hash == last_hash) {
        last_generation = g;
        return true;
    }
    if (!WriteDriverCacheFile(path, *data))
        return false;
    // Both values move only after a successful write, so a failed one is tried again at the next
    // save even if no pipeline was added.
    last_hash = hash;
    last_generation = g;
    LOG_INFO("Render.Vulkan", "zeltor: driver pipeline cache saved ({} bytes)", data->size());
    return true;
}

bool DriverCacheSaver::Save() {
    // An exception that left the saver thread's function would end the process.
    try {
        return SaveUnchecked();
    } catch (const std::exception& e) {
        LOG_WARNING("Render.Vulkan", "zeltor: driver pipeline cache save skipped: {}", e.what());
    } catch (...) {
        LOG_WARNING("Render.Vulkan", "zeltor: driver pipeline cache save skipped: {}", "unknown error");
    }
    return false;
}

void DriverCacheSaver::Start() {
    if (thread.joinable())
        return;
    {
        std::scoped_lock lock{mutex};
        stop = false;
    }
    thread = std::thread([this] { Run(); });
}

void DriverCacheSaver::Stop() {
    if (!thread.joinable())
        return;
    {
        // Changing the flag under the mutex keeps the wake-up from falling between Run's check of
        // it and its wait. Stop does no save of its own.
        std::scoped_lock lock{mutex};
        stop = true;
    }
    cv.notify_all();
    thread.join();
}

void DriverCacheSaver::Run() {
    Common::SetCurrentThreadName("zeltor:DriverCacheSave");
    std::unique_lock lock{mutex};
    while (!stop) {
        const auto deadline = std::chrono::steady_clock::now() + interval;
        // The predicate filters spurious wake-ups: true means stop, false means a full interval
        // has passed, so the first save comes one interval after Start.
        if (cv.wait_until(lock, deadline, [this] { return stop; }))
            break;
        // Save runs without the mutex, so Stop can set the flag during a write; the loop condition
        // then sees it.
        lock.unlock();
        Save();
        lock.lock();
    }
}

}  // namespace Vulkan
