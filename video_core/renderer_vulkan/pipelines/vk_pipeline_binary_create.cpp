/*
 * Creates graphics pipelines from driver binaries stored on disk, and on a miss compiles them with
 * capture so that the binaries can be stored for the next run. CreateCachedGraphicsPipeline asks
 * the driver for the pipeline's key, looks for a file under that key or under a legacy name, and
 * tries to rebuild the pipeline from it. If that fails it compiles, saves the captured binaries
 * and releases the driver's captured data. Trouble in the cache therefore costs a compile, not the
 * pipeline. Driver calls go through a replaceable table, and pipeline creation runs through
 * Create, which feeds atomic counters shared by all callers.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_create.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/switches.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"

namespace Vulkan {

namespace Bin = PipelineBinaryCache;

// The switch is read on the first call and kept, so changing it later in the run has no effect.
bool PipelineCacheEnabled() {
    static const bool enabled = EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_PIPELINE_CACHE"), true);
    return enabled;
}

// Each entry looks its function up in the dispatcher when called, so the table may be built early,
// but the dispatcher must be loaded before an entry is used. Creation passes no allocator, so the
// objects must also be destroyed without one.
const PipelineBinaryDriver& DispatcherBinaryDriver() {
    static const PipelineBinaryDriver driver{
        [](VkDevice device, VkPipelineCache cache, const VkGraphicsPipelineCreateInfo* info, VkPipeline* pipeline) {
            return VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateGraphicsPipelines(device, cache, 1, info, nullptr, pipeline);
        },
        [](VkDevice device, const VkPipelineCreateInfoKHR* info, VkPipelineBinaryKeyKHR* key) {
            return VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPipelineKeyKHR(device, info, key);
        },
        [](VkDevice device, const VkPipelineBinaryCreateInfoKHR* info, VkPipelineBinaryHandlesInfoKHR* handles) {
            return VULKAN_HPP_DEFAULT_DISPATCHER.vkCreatePipelineBinariesKHR(device, info, nullptr, handles);
        },
        [](VkDevice device, const VkPipelineBinaryDataInfoKHR* info, VkPipelineBinaryKeyKHR* key, size_t* size,
           void* data) {
            return VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPipelineBinaryDataKHR(device, info, key, size, data);
        },
        [](VkDevice device, const VkReleaseCapturedPipelineDataInfoKHR* info) {
            return VULKAN_HPP_DEFAULT_DISPATCHER.vkReleaseCapturedPipelineDataKHR(device, info, nullptr);
        },
        [](VkDevice device, VkPipelineBinaryKHR binary) {
            VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyPipelineBinaryKHR(device, binary, nullptr);
        },
        [](VkDevice device, VkPipeline pipeline) {
            VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyPipeline(device, pipeline, nullptr);
        },
    };
    return driver;
}

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not run backwards, so the difference is never negative and the cast to
// unsigned keeps its value.
uint64_t Since(Clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// One driver pipeline creation, timed into the given counters and the process-wide driver time. Each pipeline the
// driver makes is counted here, so that a fallback that asks the driver again counts what it made, not the call.
std::pair<VkResult, VkPipeline> Create(const PipelineBinaryDriver& driver, VkDevice device, VkPipelineCache cache,
                                       const VkGraphicsPipelineCreateInfo& info, std::atomic<uint64_t>* ns,
                                       std::atomic<uint64_t>* calls) {
    const auto started = Clock::now();
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result = driver.create_pipeline(device, cache, &info, &pipeline);
    const uint64_t spent = Since(started);
    // Counts the time of failed attempts too, unlike the pipeline count below, which grows on
    // success only.
    g_zeltor_pipeline_driver_ns.fetch_add(spent, std::memory_order_relaxed);
    // `ns` and `calls` come as a pair, both set or both null; only the first is tested.
    if (ns != nullptr) {
        ns->fetch_add(spent, std::memory_order_relaxed);
        calls->fetch_add(1, std::memory_order_relaxed);
    }
    if (result == VK_SUCCESS) {
        g_zeltor_driver_pipelines_created.fetch_add(1, std::memory_order_relaxed);
    } else if (pipeline != VK_NULL_HANDLE) {
        // A handle that arrives beside any other result is destroyed here, so a caller never has
        // to clean up after a failure.
        driver.destroy_pipeline(device, pipeline);
        pipeline = VK_NULL_HANDLE;
    }
    return {result, pipeline};
}

// Gives an empty span for a size outside the driver's limit, which callers test as "no usable
// key". The span points into `key`, which must outlive it.
std::span<const uint8_t> KeyBytes(const VkPipelineBinaryKeyKHR& key) {
    if (key.keySize < 1 || key.keySize > VK_MAX_PIPELINE_BINARY_KEY_SIZE_KHR)
        return {};
    return {key.key, key.keySize};
}

// Two digits per byte, high half first, so 0x3f gives "3f". The legacy lookup compares this text
// exactly, so the digits must stay lower case.
std::string Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Files of the older naming scheme, per directory: pipeline key text to {file, tag}. Listed once per directory.
std::optional<std::vector<Bin::Binary>> LoadLegacyBinary(const std::filesystem::path& directory,
                                                         std::span<const uint8_t> global_key,
                                                         std::span<const uint8_t> pipeline_key) {
    // The index is shared by all threads that create pipelines and lives until the process ends.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::multimap<std::string, std::pair<std::filesystem::path, uint64_t>>>
        index;
    const std::string key_hex = Hex(pipeline_key);
    std::vector<std::pair<std::filesystem::path, uint64_t>> candidates;
    {
        // The lock covers only the listing and the lookup. Matches are copied out, so the slower
        // file reads and writes below run without it.
        std::scoped_lock guard{mutex};
        // `inserted` is true only the first time a directory is seen. A missing directory leaves
        // an empty entry and is not listed again, and files that appear later are not noticed.
        auto [it, inserted] = index.try_emplace(directory);
        if (inserted) {
            std::error_code ec;
            // The error_code overloads keep the listing from throwing; an error ends it and leaves
            // the names found so far in the index.
            for (std::filesystem::directory_iterator entries{directory, ec}, end; !ec && entries != end;
                 entries.increment(ec))
                if (const auto legacy = Bin::ParseLegacyName(entries->path()))
                    it->second.emplace(legacy->key_hex, std::pair{entries->path(), legacy->tag});
        }
        // One key may have several files with different tags, hence the multimap; they are tried
        // in turn until one decodes.
        const auto [first, last] = it->second.equal_range(key_hex);
        for (auto at = first; at != last; ++at)
            candidates.push_back(at->second);
    }
    for (const auto& [file, tag] : candidates) {
        // The tag from the file name has to equal the one inside the file, or Decode refuses it.
        auto binaries = Bin::Load(file, global_key, pipeline_key, tag);
        if (!binaries)
            continue;
        // Migrated under the current name with tag 0; the old file stays for older builds.
        const std::vector<uint8_t> bytes = Bin::Encode(global_key, pipeline_key, 0, *binaries);
        // A failed save is ignored: the binaries are already in memory, and the old file can serve
        // again in the next run.
        if (!bytes.empty())
            (void)Bin::Save(directory / Bin::FileName(pipeline_key), bytes);
        return binaries;
    }
    return std::nullopt;
}

// The driver's binaries of a pipeline compiled with capture, or nothing when any of them breaks a limit.
std::optional<std::vector<Bin::Binary>> CapturedBinaries(const PipelineBinaryDriver& driver, VkDevice device,
                                                         VkPipeline pipeline, std::vector<VkPipelineBinaryKHR>& handles) {
    // Asks twice: with no array the driver only reports how many binaries there are, then it fills
    // an array of that size.
    VkPipelineBinaryCreateInfoKHR create{VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
    create.pipeline = pipeline;
    VkPipelineBinaryHandlesInfoKHR out{VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR};
    if (driver.create_binaries(device, &create, &out) != VK_SUCCESS || out.pipelineBinaryCount < 1 ||
        out.pipelineBinaryCount > Bin::kMaxBinaries)
        return std::nullopt;
    // The handles go into the caller's vector, so the early returns below leave them there for the
    // caller to destroy.
    handles.assign(out.pipelineBinaryCount, VK_NULL_HANDLE);
    out.pPipelineBinaries = handles.data();
    if (driver.create_binaries(device, &create, &out) != VK_SUCCESS) {
        handles.clear();  // a failed creation hands out no handle
        return std::nullopt;
    }
    std::vector<Bin::Binary> binaries;
    uint64_t total = 0;
    for (const VkPipelineBinaryKHR handle : handles) {
        VkPipelineBinaryDataInfoKHR info{VK_STRUCTURE_TYPE_PIPELINE_BINARY_DATA_INFO_KHR};
        info.pipelineBinary = handle;
        VkPipelineBinaryKeyKHR key{VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
        size_t size = 0;
        // The sum is updated inside the condition, after the single size has passed. Entries of 40
        // MiB and 30 MiB are each allowed, but together they make 70 MiB and the whole set is
        // refused.
        if (driver.get_binary_data(device, &info, &key, &size, nullptr) != VK_SUCCESS || size < 1 ||
            size > Bin::kMaxFileSize || (total += size) > Bin::kMaxFileSize || KeyBytes(key).empty())
            return std::nullopt;
        Bin::Binary binary;
        binary.data.resize(size);
        // Goes in as the buffer's capacity and comes back as the number of bytes written, to which
        // the vector is then cut.
        size_t filled = size;
        if (driver.get_binary_data(device, &info, &key, &filled, binary.data.data()) != VK_SUCCESS || filled > size ||
            KeyBytes(key).empty())
            return std::nullopt;
        binary.data.resize(filled);
        const std::span<const uint8_t> key_bytes = KeyBytes(key);
        binary.key.assign(key_bytes.begin(), key_bytes.end());
        binaries.push_back(std::move(binary));
    }
    return binaries;
}

// Prints the totals when hits and misses together reach 256, 512 and so on. A caller must count
// its own hit or miss before calling this.
void CountCall() {
    PipelineBinaryStats& stats = g_pipeline_binary_stats;
    const uint64_t calls = stats.hits.load() + stats.misses.load();
    if (calls != 0 && calls % 256 == 0)
        ReportPipelineBinaryCache();
}

}  // namespace

std::pair<VkResult, VkPipeline> CreateCachedGraphicsPipeline(VkDevice device, VkPipelineCache cache,
                                                             const VkGraphicsPipelineCreateInfo& info,
                                                             const VkPipelineBinaryKeyKHR& global_key,
                                                             const std::filesystem::path& directory,
                                                             const PipelineBinaryDriver& driver) {
    PipelineBinaryStats& stats = g_pipeline_binary_stats;
    // An empty global key turns the cache off for this call. The pipeline then counts only in the
    // process-wide totals, not in the cache statistics.
    if (global_key.keySize == 0 || !PipelineCacheEnabled())
        return Create(driver, device, cache, info, nullptr, nullptr);

    const std::span<const uint8_t> global = KeyBytes(global_key);
    // When this structure is chained, the driver takes the flags from it and ignores the old
    // field, so the caller's flags are widened and carried over. `info` itself is left unchanged.
    VkPipelineCreateFlags2CreateInfoKHR capture_flags{VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO_KHR};
    capture_flags.pNext = info.pNext;
    capture_flags.flags = static_cast<VkPipelineCreateFlags2>(info.flags) | VK_PIPELINE_CREATE_2_CAPTURE_DATA_BIT_KHR;
    VkGraphicsPipelineCreateInfo capture = info;
    capture.pNext = &capture_flags;
    VkPipelineCreateInfoKHR wrapped{VK_STRUCTURE_TYPE_PIPELINE_CREATE_INFO_KHR};
    // The key is taken from the same create info, capture flag included, that the compile below
    // uses, so the file name and the binaries stored under it belong together.
    wrapped.pNext = &capture;
    VkPipelineBinaryKeyKHR pipeline_key{VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
    const auto key_started = Clock::now();
    const VkResult key_result = driver.get_pipeline_key(device, &wrapped, &pipeline_key);
    stats.key_ns.fetch_add(Since(key_started), std::memory_order_relaxed);
    const std::span<const uint8_t> key = KeyBytes(pipeline_key);
    // Without a usable key there is no file name to look for or save under, so this is an ordinary
    // compile with the caller's pipeline cache. It counts as both an error and a miss, which keeps
    // hits plus misses equal to the pipelines asked for.
    if (key_result != VK_SUCCESS || global.empty() || key.empty()) {
        stats.errors.fetch_add(1, std::memory_order_relaxed);
        stats.misses.fetch_add(1, std::memory_order_relaxed);
        auto plain = Create(driver, device, cache, info, &stats.compile_ns, &stats.compile_calls);
        CountCall();
        return plain;
    }

    // Used first by the restore and later by the capture. destroy_handles empties the list, so the
    // second use starts clean and calling it twice does no harm.
    std::vector<VkPipelineBinaryKHR> handles;
    const auto destroy_handles = [&] {
        for (const VkPipelineBinaryKHR handle : handles)
            if (handle != VK_NULL_HANDLE)
                driver.destroy_binary(device, handle);
        handles.clear();
    };
    // File paths and allocations can throw. An exception here is counted and leads on to the
    // compile.
    try {
        const auto load_started = Clock::now();
        // Files under the current name carry tag 0, the value passed to Encode wherever this code
        // saves.
        std::optional<std::vector<Bin::Binary>> stored =
            Bin::Load(directory / Bin::FileName(key), global, key, 0);
        if (!stored)
            stored = LoadLegacyBinary(directory, global, key);
        stats.load_ns.fetch_add(Since(load_started), std::memory_order_relaxed);
        if (stored) {
            // These arrays point into `stored` and do not own the data, so it has to stay alive
            // until create_binaries has returned.
            std::vector<VkPipelineBinaryKeyKHR> keys(stored->size());
            std::vector<VkPipelineBinaryDataKHR> data(stored->size());
            for (size_t i = 0; i < stored->size(); ++i) {
                keys[i] = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
                keys[i].keySize = static_cast<uint32_t>((*stored)[i].key.size());
                // Fits the fixed array, because Decode accepts keys of at most 32 bytes.
                std::copy((*stored)[i].key.begin(), (*stored)[i].key.end(), keys[i].key);
                data[i] = {(*stored)[i].data.size(), (*stored)[i].data.data()};
            }
            const VkPipelineBinaryKeysAndDataKHR keys_and_data{static_cast<uint32_t>(keys.size()), keys.data(),
                                                               data.data()};
            VkPipelineBinaryCreateInfoKHR create{VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
            create.pKeysAndDataInfo = &keys_and_data;
            handles.assign(keys.size(), VK_NULL_HANDLE);
            VkPipelineBinaryHandlesInfoKHR out{VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR};
            out.pipelineBinaryCount = static_cast<uint32_t>(handles.size());
            out.pPipelineBinaries = handles.data();
            const auto handles_started = Clock::now();
            const VkResult made = driver.create_binaries(device, &create, &out);
            stats.handles_ns.fetch_add(Since(handles_started), std::memory_order_relaxed);
            if (made == VK_SUCCESS) {
                // The same carrying over of flags, but without the capture bit: a restored
                // pipeline has nothing to store.
                VkPipelineCreateFlags2CreateInfoKHR own_flags{
                    VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO_KHR};
                own_flags.pNext = info.pNext;
                own_flags.flags = static_cast<VkPipelineCreateFlags2>(info.flags);
                VkPipelineBinaryInfoKHR binary_info{VK_STRUCTURE_TYPE_PIPELINE_BINARY_INFO_KHR};
                binary_info.pNext = &own_flags;
                binary_info.binaryCount = static_cast<uint32_t>(handles.size());
                binary_info.pPipelineBinaries = handles.data();
                VkGraphicsPipelineCreateInfo restore = info;
                // The chain now runs from binary_info through own_flags to the caller's own
                // structures, so none of them is lost.
                restore.pNext = &binary_info;
                // Vulkan requires a null pipeline cache when a pipeline is created from binaries.
                auto restored =
                    Create(driver, device, VK_NULL_HANDLE, restore, &stats.restore_ns, &stats.restore_calls);
                if (restored.first == VK_SUCCESS) {
                    stats.hits.fetch_add(1, std::memory_order_relaxed);
                    // The handles are needed only during creation; the finished pipeline does not
                    // depend on them.
                    destroy_handles();
                    CountCall();
                    return restored;
                }
            } else {
                // A failed creation leaves no handle that needs destroying.
                handles.clear();
            }
            // Reached when the driver refuses either the binaries or the pipeline built from them.
            // The compile below then saves under the same name and so replaces the refused file.
            stats.rejected.fetch_add(1, std::memory_order_relaxed);
            destroy_handles();
        }
    } catch (const std::exception&) {
        // The throw may have come after handles were made, so they are destroyed before the list
        // is used again.
        stats.errors.fetch_add(1, std::memory_order_relaxed);
        destroy_handles();
    }

    stats.misses.fetch_add(1, std::memory_order_relaxed);
    // Capturing also requires a null pipeline cache, so the caller's cache is not used here.
    auto compiled = Create(driver, device, VK_NULL_HANDLE, capture, &stats.compile_ns, &stats.compile_calls);
    // The capture flag itself may be what failed, so the caller's unmodified request is tried once
    // more, with its cache, and that result is final. Such a pipeline adds two to the compile
    // calls but one to the misses.
    if (compiled.first != VK_SUCCESS) {
        stats.errors.fetch_add(1, std::memory_order_relaxed);
        auto plain = Create(driver, device, cache, info, &stats.compile_ns, &stats.compile_calls);
        CountCall();
        return plain;
    }
    // The pipeline already exists, and an exception that escaped would lose its handle. Trouble
    // with storing is therefore only counted, and the pipeline is still returned.
    try {
        const std::optional<std::vector<Bin::Binary>> captured =
            CapturedBinaries(driver, device, compiled.second, handles);
        if (!captured) {
            stats.errors.fetch_add(1, std::memory_order_relaxed);
        } else {
            const std::vector<uint8_t> bytes = Bin::Encode(global, key, 0, *captured);
            // Encode returns nothing when a limit is broken; that counts as an error, just like a
            // failed write.
            const bool saved = !bytes.empty() && Bin::Save(directory / Bin::FileName(key), bytes);
            (saved ? stats.saved : stats.errors).fetch_add(1, std::memory_order_relaxed);
        }
    } catch (const std::exception&) {
        stats.errors.fetch_add(1, std::memory_order_relaxed);
    }
    // The driver holds the captured data until it is released, so this must come after the
    // binaries have been read. It runs even when reading or saving failed, and the pipeline stays
    // usable.
    VkReleaseCapturedPipelineDataInfoKHR release{VK_STRUCTURE_TYPE_RELEASE_CAPTURED_PIPELINE_DATA_INFO_KHR};
    release.pipeline = compiled.second;
    if (driver.release_captured(device, &release) != VK_SUCCESS)
        stats.errors.fetch_add(1, std::memory_order_relaxed);
    // Also covers the handles left behind when CapturedBinaries gave up halfway.
    destroy_handles();
    CountCall();
    return compiled;
}

// The counters are loaded one after another while other threads may be adding to them, so the
// printed figures need not belong to a single moment.
void ReportPipelineBinaryCache() {
    const PipelineBinaryStats& s = g_pipeline_binary_stats;
    // Mean time in milliseconds: 3,000,000 ns over 2 calls gives 1.5. With no calls the divisor
    // becomes 1, so the result is 0 and not a division by zero.
    const auto each = [](uint64_t ns, uint64_t calls) {
        return static_cast<double>(ns) / 1e6 / static_cast<double>(calls == 0 ? 1 : calls);
    };
    // The "compiled" figure is the number of misses, while the compile mean divides by driver
    // calls, which also include a second try after a failed capture.
    std::printf("Pipeline binary cache: %llu hits, %llu compiled, %llu rejected, %llu saved, %llu cache errors "
                "(restore %.3f ms, compile %.3f ms each)\n",
                static_cast<unsigned long long>(s.hits.load()), static_cast<unsigned long long>(s.misses.load()),
                static_cast<unsigned long long>(s.rejected.load()), static_cast<unsigned long long>(s.saved.load()),
                static_cast<unsigned long long>(s.errors.load()), each(s.restore_ns.load(), s.restore_calls.load()),
                each(s.compile_ns.load(), s.compile_calls.load()));
}

}  // namespace Vulkan
