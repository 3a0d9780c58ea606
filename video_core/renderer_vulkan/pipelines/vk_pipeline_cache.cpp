/*
 * Turns the guest's register state into Vulkan pipelines, reusing or compiling shader modules on
 * the way. GetGraphicsPipeline first takes in finished worker results, then tries a draw prepared
 * ahead, and otherwise fills a selection's key through RefreshGraphicsKey and
 * RefreshGraphicsStages, which look each stage up in GetProgram. The key then finds a pipeline,
 * builds one on the spot, or queues it and skips the draw; compute takes a shorter, synchronous
 * path. Selections with a worker context go through GetPreparedProgram, which works on private
 * copies under a shared programs_lock and reports a miss where it cannot answer. Driver cache data
 * is loaded in the constructor and saved by a saver object, at destruction or at exit.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <sched.h>
#include <xxhash.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/env.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/switches.h"
#include "common/thread.h"
#include "gpu/shim/zeltor_settings.h"
#include "core/memory.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/pipelines/vk_async_compilation.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_warmup.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

namespace {

// The pipeline cache of the running device, whose driver data an exit saves (no destructor runs then).
std::mutex live_cache_mutex;
// Guarded by live_cache_mutex. The constructor sets it as its last step, so another thread never
// finds a half-built cache here, and the destructor clears it before tearing anything down.
PipelineCache* live_cache = nullptr;

constexpr uint32_t kShaderStagesEn = 0xA2D5;
constexpr uint32_t kGsMode = 0xA290;
constexpr uint32_t kTfParam = 0xA2DB;
// Counted in 32-bit words: StageCode asks for four times as many bytes, 16390 words or 65560
// bytes, when it looks for the end of a shader.
constexpr uint32_t kMaxCodeWords = 0x4000 + 6;

constexpr std::array<vk::DescriptorPoolSize, 5> kDescriptorHeapSizes{{
    {vk::DescriptorType::eUniformBuffer, 512},
    {vk::DescriptorType::eStorageBuffer, 8192},
    {vk::DescriptorType::eSampledImage, 8192},
    {vk::DescriptorType::eStorageImage, 1024},
    {vk::DescriptorType::eSampler, 1024},
}};

// Measured on the steady clock, so a change of the system time cannot make the difference negative
// before the cast to unsigned.
uint64_t Nanoseconds(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count());
}

// A candidate draw writes object motion when its vertex stage reads a small constant buffer (the object's place),
// or every candidate with ZELTOR_OBJECT_MOTION_ALL=1, unless its own varyings reach the motion pair's locations.
// ZELTOR_MOTION_SELECT_LOG=1 prints each distinct choice once.
bool SelectObjectMotion(PipelineSelection& selection, const Shader::Profile& profile, uint32_t motion_location) {
    // Read once per process, and only the exact string "1" turns the log on; "10" or "true" leaves
    // it off.
    static const bool log = [] {
        const char* value = Common::Switch("ZELTOR_MOTION_SELECT_LOG");
        return value != nullptr && value[0] == '1' && value[1] == '\0';
    }();
    // The selection's arrays are indexed by logical stage: slot 3 holds the vertex stage, slot 1
    // the hull and slot 0 the fragment stage. The slot must already be filled, so this runs after
    // a first RefreshGraphicsStages.
    const Shader::Info* vertex = selection.infos[3];
    bool selected = false;
    std::string buffers;
    if (vertex != nullptr) {
        for (const Shader::BufferResource& buffer : vertex->buffers) {
            if (buffer.buffer_type != Shader::BufferType::Guest)
                continue;
            const std::array<uint32_t, 4> sharp = buffer.GetSharpWords(*vertex);
            // The loop does not stop at the first match, because the log line lists the size and
            // stride of every guest buffer.
            selected |= ClassifyMotionConstants(sharp) != MotionConstants::None;
            if (log) {
                // The stride is the 14-bit field from bit 16 of word 1, and word 2 counts records.
                // Stride 16 with 4 records prints 64/16; stride 0 counts as one byte, so 256
                // records print 256/0. The product is taken in 64 bits and cannot wrap.
                const uint32_t stride = (sharp[1] >> 16) & 0x3FFF;
                buffers += fmt::format(" {}/{}", uint64_t{std::max(stride, 1u)} * sharp[2], stride);
            }
        }
    }
    selected |= ObjectMotionForAll();
    // The varyings test comes last, so it can also veto a draw chosen by the switch for all
    // candidates: the motion pair needs its locations free.
    selected = selected && VaryingsBelow(selection.infos[3], selection.runtime_infos[0].fs_info,
                                         profile.emulates_clip_distance, motion_location);
    if (log && vertex != nullptr) {
        static std::mutex mutex;
        static std::unordered_set<std::string> printed;
        std::string line = fmt::format("Motion select: vs {:016x} {}, buffers (size/stride):{}\n",
                                       vertex->shader_hash, selected ? "ON " : "off", buffers);
        // Draws prepared on other threads can select motion too, so the set of printed lines needs
        // the lock. The whole line is the entry, so the same shader prints again when its buffers
        // or its choice differ.
        const std::lock_guard lock{mutex};
        if (printed.insert(line).second) {
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
    }
    // Stored before returning, because RefreshGraphicsKey runs the stages a second time with this
    // set and tests it again before ApplyMotionTarget.
    selection.motion_selected = selected;
    return selected;
}

// Image descriptors whose destination selects have no Vulkan swizzle (the reserved codes 2 and 3) refuse the draw:
// a view of them could not be made.
bool ImageSwizzlesKnown(const Shader::Info& info) {
    for (const Shader::ImageResource& image : info.images) {
        const uint32_t word3 = image.GetSharpWords(info)[3];
        for (uint32_t component = 0; component < 4; ++component) {
            // Four 3-bit codes sit in the low 12 bits of word 3. 0xFAC splits into 4, 5, 6 and 7
            // and passes; 0xFAA splits into 2, 5, 6 and 7 and is refused for its first code.
            const uint32_t select = word3 >> (3 * component) & 7;
            if (select == 2 || select == 3)
                return false;
        }
    }
    return true;
}

// A found permutation's resources are numbered after those of the stages keyed before it, as the layout numbers
// them (a per-mip image takes one binding per level).
void AdvanceBindings(Shader::Backend::Bindings& bindings, const Shader::Info& info) {
    // A compiled stage moves these counters while its SPIR-V is emitted; a found one skips that,
    // so the same steps are made here. With 3 buffers and a ud_mask of 0b1011, buffer_slot and
    // user_data_slot both grow by 3. Leaving one out would shift the numbers of the next stage and
    // make its specialization miss.
    bindings.binding += StageBindingCount(info);
    bindings.buffer_slot += static_cast<uint32_t>(info.buffers.size());
    bindings.user_data_slot += static_cast<uint32_t>(std::popcount(info.ud_mask));
}

uint32_t LocalOutputStride(const Shader::Info* hull) {
    // The local stage writes its control points at the input stride of the hull's tessellation constants (the
    // hull stage is looked up first); without them it has no outputs.
    Shader::TessellationDataConstantBuffer constants{};
    // No hull, a negative constants offset and a failed read all give stride 0, so constants that
    // were never filled in are not used.
    if (hull == nullptr || hull->tess_constants_offset < 0 || !hull->ReadTessConstantBuffer(constants))
        return 0;
    return constants.ls_stride;
}

}  // namespace

// How many compile workers to start. A value from 1 to 32 is used as it is; "0" and text without a
// leading number give 1, and anything outside 0 to 32, overflow included, gives 32. Parsing stops
// at the first character that is not a digit, so "12abc" gives 12. An unset or empty value falls
// back to the processor count.
uint32_t CompileWorkerCount(const char* env, uint32_t processors) {
    if (env != nullptr && env[0] != '\0') {
        long long value = 0;
        const char* end = env + std::strlen(env);
        const auto [ptr, error] = std::from_chars(env, end, value);
        if (error != std::errc{} && error != std::errc::result_out_of_range)
            value = 0;
        if (error == std::errc::result_out_of_range || value < 0 || value >= 33)
            return 32;
        return value == 0 ? 1 : static_cast<uint32_t>(value);
    }
    const uint32_t p = std::max(processors, 1u);
    // Leaves four processors to the rest of the program, within 2 to 10 workers: 16 processors
    // give 10, 8 give 4, and 4 give 2. Subtracting at most p keeps the unsigned difference from
    // wrapping on small machines.
    return std::clamp(p - std::min(p, 4u), 2u, 10u);
}

uint32_t UsableProcessors() {
    return Common::UsableProcessors();
}

uint32_t CaptureWorkerCount(uint32_t processors) {
    // One worker below 8 processors and two from 8 up: 8 / 4 is 2, and 64 / 4 is 16, cut to 2.
    return processors < 8 ? 1 : std::min(processors / 4, 2u);
}

void Program::InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec, uint64_t index,
                           std::unique_ptr<Shader::Info> own_info) {
    // The index is chosen by the caller, so slots before it may stay empty. An empty slot has a
    // null module, which the lookups test before comparing specializations. Growing the vector
    // moves its elements, so a reference to a Module does not survive this call.
    if (modules.size() <= index)
        modules.resize(index + 1);
    Module& slot = modules[index];
    // Putting the same module in again without an info keeps the info the slot has. A different
    // module without one clears it, and PermutationInfo then falls back to the program's shared
    // info.
    if (own_info || slot.module != module) {
        // The copy for workers is made before own_info is moved away. It is a separate const
        // object because the slot's own info is rewritten for each draw with new user data, while
        // workers may be copying the published one.
        slot.published_info = own_info ? std::make_shared<const Shader::Info>(*own_info) : nullptr;
        slot.info = std::move(own_info);
    }
    slot.module = module;
    slot.spec = std::move(spec);
}

// A slot without an info of its own uses the program's. The result is mutable state: callers point
// user_data and program_base at the current draw and refresh the flat buffer before they use it.
Shader::Info& Program::PermutationInfo(uint64_t index) {
    return index < modules.size() && modules[index].info ? *modules[index].info : info;
}

std::optional<uint64_t> Program::FindPermutation(const Shader::StageSpecialization& spec) const {
    for (uint64_t n = 0; n < modules.size(); ++n)
        if (modules[n].module && modules[n].spec == spec)
            return n;
    return std::nullopt;
}

PipelineCache::PipelineCache(const Instance& instance_, Scheduler& scheduler_, PipelineRegisterSource source_,
                             uint32_t buffer_page_bits)
    : instance{instance_}, scheduler{scheduler_}, source{std::move(source_)} {
    desc_heap = std::make_unique<DescriptorHeap>(instance, scheduler.GetMasterSemaphore(), kDescriptorHeapSizes, 1024);
    // Only missing callbacks are filled in, so a caller that supplies its own clamp needs no
    // MemoryManager for it.
    if (!source.clamp)
        source.clamp = [](uint64_t address, uint64_t size) {
            return Core::MemoryManager::Instance().ClampRangeSize(address, size);
        };
    // The setting is read on each call, so switching asynchronous shaders on or off takes effect
    // while the program runs.
    if (!source.async_shaders)
        source.async_shaders = [] { return ZeltorSettings::Get().async_shaders.load(std::memory_order_relaxed); };
    gpu_selection.regs = source.regs;
    programs.max_load_factor(0.5f);
    compute_pipelines.max_load_factor(0.5f);
    graphics_pipelines.max_load_factor(0.5f);
    pending_graphics.max_load_factor(0.5f);
    module_users.max_load_factor(0.5f);
    profile = BuildProfile(instance, buffer_page_bits);

    const vk::Device device = instance.GetDevice();
    std::optional<uint64_t> loaded_hash;
    if (DriverCacheEnabled()) {
        const LoadedDriverCache loaded = LoadDriverCache(DriverCacheFilePath(), DriverIdentity());
        if (loaded.status == DriverCacheLoad::Loaded) {
            auto [result, cache] = device.createPipelineCacheUnique(
                vk::PipelineCacheCreateInfo{{}, loaded.data.size(), loaded.data.data()});
            if (result == vk::Result::eSuccess) {
                driver_cache = std::move(cache);
                // The hash is kept only when the driver took the data. It goes to the saver as its
                // last hash; after a rejection or without a file the saver starts with none.
                loaded_hash = XXH3_64bits(loaded.data.data(), loaded.data.size());
            } else {
                std::printf("GPU: driver rejected the saved pipeline cache (%s), starting empty (file kept)\n",
                            vk::to_string(result).c_str());
            }
        }
    }
    // A cache object must exist whatever happened to the file, since the synchronous pipeline
    // builds dereference driver_cache. Failing to create even an empty one is fatal.
    if (!driver_cache) {
        auto [result, cache] = device.createPipelineCacheUnique({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create pipeline cache: {}", vk::to_string(result));
        driver_cache = std::move(cache);
    }

    const uint32_t processors = UsableProcessors();
    const uint32_t compile_count = CompileWorkerCount(Common::Switch("ZELTOR_COMPILE_THREADS"), processors);
    const uint32_t capture_count = CaptureWorkerCount(processors);
    // One driver cache for each compile worker, apart from driver_cache. What they gather reaches
    // the saved file through MergedDriverCacheData, which walks this vector.
    for (uint32_t i = 0; i < compile_count; ++i) {
        auto [result, cache] = device.createPipelineCacheUnique({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create compiler pipeline cache");
        worker_caches.push_back(std::move(cache));
    }
    capture_compiler = std::make_unique<AsyncCompiler>(capture_count, 8, [](uint32_t index) {
        Common::SetCurrentThreadName(fmt::format("zeltor:ShaderCapture{}", index).c_str());
        Common::SetCurrentThreadPriority(Common::ThreadPriority::High);
    });
    compile_compiler = std::make_unique<AsyncCompiler>(compile_count, 64, [](uint32_t index) {
        Common::SetCurrentThreadName(fmt::format("zeltor:ShaderCompile{}", index).c_str());
        Common::SetCurrentThreadPriority(Common::ThreadPriority::Low);
    });
    LOG_INFO("Render.Vulkan", "zeltor: async graphics compilation ready ({} capture, {} compile workers)",
             capture_count, compile_count);
    // Comes after worker_caches is filled: once the saver runs, its callback may walk that vector
    // at any time, and a push_back meanwhile would pull the storage from under it.
    if (DriverCacheEnabled())
        StartDriverCacheSaver(loaded_hash);
    std::scoped_lock lock{live_cache_mutex};
    live_cache = this;
}

PipelineCache::~PipelineCache() {
    {
        // Waits for an exit's save that uses this cache.
        std::scoped_lock lock{live_cache_mutex};
        // A cache constructed later has already taken the pointer over, and then it must stay.
        if (live_cache == this)
            live_cache = nullptr;
    }
    // The warm-up's state holds modules and pipelines: it goes first, while the device is there. Then what the
    // compilers still hold is published, and so stored.
    StopWarmUp();
    StopDriverCacheSaver();
    // A destructor must not let an exception out, as that would end the process. One thrown here
    // costs the unfinished work, but the final save and the destruction below still run.
    try {
        if (opened_store)
            Sync();
        else
            FinishCompilations();
    } catch (...) {
    }
    std::printf("Pipeline cache: %u shaders translated, %u pipelines built\n",
                g_zeltor_shaders_translated.load(std::memory_order_relaxed), pipelines_built);
    // The periodic saver has stopped and the compilers' work has been taken in, so this last save
    // merges caches that still exist. The saver goes right after it, because its callback holds a
    // pointer to this object.
    if (driver_cache_saver) {
        try {
            SaveDriverCache();
        } catch (...) {
        }
        driver_cache_saver.reset();
    }
    module_users.clear();
    graphics_pipelines.clear();
    compute_pipelines.clear();
    const vk::Device device = instance.GetDevice();
    // The modules are plain handles with no owner that frees them, so they are destroyed by hand,
    // after the pipelines and before the map that lists them is cleared. Empty slots are passed
    // over.
    for (auto& [hash, program] : programs)
        for (const Program::Module& module : program->modules)
            if (module.module)
                device.destroyShaderModule(module.module);
    programs.clear();
    pending_graphics.clear();
    // The compilers end before worker_caches is cleared, so no compile thread is left that could
    // use a cache being destroyed.
    compile_compiler.reset();
    capture_compiler.reset();
    worker_caches.clear();
}

DriverCacheIdentity PipelineCache::DriverIdentity() const {
    const vk::PhysicalDeviceProperties& properties = instance.GetProperties();
    DriverCacheIdentity identity{properties.vendorID, properties.deviceID, {}};
    std::memcpy(identity.uuid.data(), properties.pipelineCacheUUID.data(), identity.uuid.size());
    return identity;
}

std::filesystem::path PipelineCache::DriverCacheFilePath() const {
    // An explicit directory and serial in the source win over the user's cache folder and the
    // loaded game's serial. The serial may stay empty when no ELF info is filled in;
    // DriverCacheFile gets it as it is.
    const std::filesystem::path dir =
        source.cache_dir.empty() ? Common::FS::GetUserPath(Common::FS::PathType::CacheDir) : source.cache_dir;
    std::string serial = source.game_serial;
    if (serial.empty() && Common::ElfInfo::Instance().IsFilled())
        serial = std::string(Common::ElfInfo::Instance().GameSerial());
    return DriverCacheFile(dir, serial, DriverIdentity());
}

std::optional<std::vector<uint8_t>> PipelineCache::MergedDriverCacheData() {
    const vk::Device device = instance.GetDevice();
    // The caches are merged into a new one, because Vulkan wants the destination of a merge
    // externally synchronized and not among the sources. The caches that builds are using stay as
    // they were.
    auto [created, merged] = device.createPipelineCacheUnique({});
    if (created != vk::Result::eSuccess)
        return std::nullopt;
    std::vector<vk::PipelineCache> sources{*driver_cache};
    for (const vk::UniquePipelineCache& cache : worker_caches)
        sources.push_back(*cache);
    if (device.mergePipelineCaches(*merged, static_cast<uint32_t>(sources.size()), sources.data()) !=
        vk::Result::eSuccess)
        return std::nullopt;
    std::vector<uint8_t> data;
    VkResult result = VK_INCOMPLETE;
    // The size is asked for before each read. If the data no longer fits the driver answers
    // VK_INCOMPLETE and the loop asks again, so a truncated blob is not returned as a complete
    // one. The second resize cuts the buffer to what was written.
    while (result == VK_INCOMPLETE) {
        size_t size = 0;
        if (VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPipelineCacheData(device, *merged, &size, nullptr) != VK_SUCCESS)
            return std::nullopt;
        data.resize(size);
        result = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPipelineCacheData(device, *merged, &size, data.data());
        data.resize(size);
    }
    // The Vulkan header at the start of cache data is 32 bytes long: four 32-bit fields and a
    // 16-byte UUID. Anything shorter cannot be loaded again and counts as no data.
    if (result != VK_SUCCESS || data.size() < 32)
        return std::nullopt;
    return data;
}

bool PipelineCache::SaveDriverCache() {
    return driver_cache_saver ? driver_cache_saver->Save() : false;
}

void PipelineCache::StartDriverCacheSaver(std::optional<uint64_t> loaded_hash) {
    // Both switches are read once per process, so a cache created later uses the same interval and
    // limit.
    static const uint32_t interval_s = DriverCacheSaveInterval(Common::Switch("ZELTOR_DRIVER_CACHE_SAVE_S"));
    static const uint64_t limit = DriverCacheLimit(Common::Switch("ZELTOR_DRIVER_CACHE_MAX_MB"));
    // The callback captures this, so the saver has to be stopped and destroyed before the caches
    // it merges; the destructor keeps that order.
    driver_cache_saver = std::make_unique<DriverCacheSaver>(
        DriverCacheFilePath(), [this] { return MergedDriverCacheData(); }, g_zeltor_driver_pipelines_created, limit,
        std::chrono::seconds{interval_s});
    if (loaded_hash)
        driver_cache_saver->SetLastHash(*loaded_hash);
    driver_cache_saver->Start();
}

void PipelineCache::StopDriverCacheSaver() {
    if (driver_cache_saver)
        driver_cache_saver->Stop();
}

// Saves the live cache's driver data, waiting no longer than the limit. Returns false when there
// is no live cache or saver, when the save fails and when time runs out; in the last case the
// thread goes on by itself.
bool PipelineCache::SaveDriverCacheAtExit(std::chrono::milliseconds limit) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool saved = false;
    };
    // Shared with the thread, which may outlive this call after a timeout. Locals captured by
    // reference would then be gone when it reports.
    const auto outcome = std::make_shared<Outcome>();
    // On a thread of its own, so that a driver or a disk that hangs cannot hold the exit past the limit.
    std::thread([outcome] {
        Common::SetCurrentThreadName("zeltor:DriverCacheExit");
        bool saved = false;
        {
            // Held for the whole save, so a destructor running at the same time waits at its first
            // step instead of freeing the caches being merged. The periodic saver is stopped
            // first, so that the two do not save side by side.
            std::scoped_lock lock{live_cache_mutex};
            if (live_cache != nullptr && live_cache->driver_cache_saver) {
                live_cache->StopDriverCacheSaver();
                saved = live_cache->SaveDriverCache();
            }
        }
        std::scoped_lock lock{outcome->mutex};
        outcome->done = true;
        outcome->saved = saved;
        outcome->cv.notify_all();
    }).detach();
    std::unique_lock lock{outcome->mutex};
    // The predicate covers a thread that finished before the wait began as well as spurious
    // wake-ups.
    if (!outcome->cv.wait_for(lock, limit, [&] { return outcome->done; })) {
        std::printf("GPU: driver pipeline cache not saved at exit: still saving after %lld ms\n",
                    static_cast<long long>(limit.count()));
        return false;
    }
    return outcome->saved;
}

// The hash is padded to 18 characters with its prefix, so 0x1234 becomes 0x0000000000001234. A
// given permutation is appended even when it is 0; without one the name stops at the hash.
std::string PipelineCache::GetShaderName(Shader::HwStage stage, uint64_t hash, std::optional<uint64_t> permutation) {
    if (permutation)
        return fmt::format("{}_{:#018x}_{}", Shader::StageName(stage), hash, *permutation);
    return fmt::format("{}_{:#018x}", Shader::StageName(stage), hash);
}

std::optional<std::pair<std::span<const uint32_t>, uint64_t>> PipelineCache::StageCode(uint64_t address) {
    // Only the guest memory that is there is read: a block beyond it, or code longer than it, refuses the stage.
    const uint64_t readable = source.clamp(address, kMaxCodeWords * 4) / 4;
    const auto* code = reinterpret_cast<const uint32_t*>(address);
    // Nothing readable means no search at all. The length the search reports is then clamped again
    // in full: a shader of 1000 words needs 4000 readable bytes, and 3996 refuse it. A returned
    // span is therefore never empty and can be read to its end.
    const std::optional<BinaryInfo> binary = readable == 0 ? std::nullopt : SearchBinaryInfo(code, readable);
    if (!binary || binary->code_words == 0 ||
        source.clamp(address, uint64_t{binary->code_words} * 4) < uint64_t{binary->code_words} * 4) {
        SetPipelineFailLine(FailReason::NoBinaryInfo);
        return std::nullopt;
    }
    return std::pair{std::span<const uint32_t>(code, binary->code_words), binary->shader_hash};
}

bool PipelineCache::AttachCopyShader(const AmdGpu::Regs& regs, Shader::RuntimeInfo& runtime) {
    // The geometry stage learns its ring layout from the copy shader in the vertex stage's program registers,
    // which the console's compiler opens with s_mov_b32 vcc_hi and a literal.
    constexpr uint32_t kCopyShaderFirstWord = 0xBEEB03FF;
    const uint64_t address = StageProgramAddress(regs, static_cast<uint32_t>(Shader::HwStage::Vertex));
    // A zero address is turned away before StageCode can read from it. Taking front() below is
    // valid because StageCode returns no empty span.
    const auto code = address == 0 ? std::nullopt : StageCode(address);
    if (!code || code->first.front() != kCopyShaderFirstWord) {
        SetPipelineFailLine(FailReason::NoCopyShader);
        return false;
    }
    DumpShader(code->first, code->second, Shader::HwStage::Geometry, 0, "copy.bin");
    // The runtime info names the copy shader by its code (the guest address, which is also its host address) and
    // size, in the layout stored records keep; its shader hash is not recorded.
    runtime.gs_info.copy_shader_code = code->first.data();
    runtime.gs_info.copy_shader_size = code->first.size();
    return true;
}

// Translates guest code, emits SPIR-V and builds the module. It writes to info, and bindings goes
// to the emitter by reference to be moved past this stage, so a caller that needs the starting
// numbers has to copy them first. It uses the shared gpu_pools without a lock, so two calls must
// not overlap.
vk::ShaderModule PipelineCache::CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime,
                                              std::span<const uint32_t> code, uint64_t permutation,
                                              Shader::Backend::Bindings& bindings) {
    LOG_INFO("Render.Vulkan", "Compiling {} shader {:#x} {}", Shader::StageName(info.hw_stage), info.shader_hash,
             permutation != 0 ? "(permutation)" : "");
    DumpShader(code, info.shader_hash, info.hw_stage, permutation, "bin");
    const auto started = std::chrono::steady_clock::now();
    Shader::IR::Program program = Shader::TranslateProgram(code, gpu_pools, info, runtime, profile);
    g_zeltor_shaders_translated.fetch_add(1, std::memory_order_relaxed);
    std::vector<uint32_t> spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    DumpShader(spirv, info.shader_hash, info.hw_stage, permutation, "spv");
    // A replacement file is read but the module is built from the generated code.
    (void)GetShaderPatch(info.shader_hash, info.hw_stage, permutation, "spv");
    const vk::ShaderModule module = CompileSPV(spirv, instance.GetDevice());
    SetObjectName(instance.GetDevice(), module,
                  std::string_view(GetShaderName(info.hw_stage, info.shader_hash, permutation)));
    // Gives the words away, so it has to come after the dump and CompileSPV, which read them.
    RegisterShaderBinary(std::move(spirv), info.shader_hash, permutation);
    g_zeltor_compile_ns.fetch_add(Nanoseconds(started), std::memory_order_relaxed);
    g_zeltor_compiles.fetch_add(1, std::memory_order_relaxed);
    return module;
}

// The lookup for draws prepared ahead. It compiles nothing and leaves the shared programs
// unchanged: a shader that is unknown, unpublished or unmatched sets context.miss and returns an
// empty tuple, and the GPU thread deals with it later.
std::tuple<const Shader::Info*, vk::ShaderModule, std::optional<Shader::Gcn::FetchShaderData>, uint64_t>
PipelineCache::GetPreparedProgram(PipelineWorkerContext& context, const Shader::ShaderParams& params,
                                  Shader::Backend::Bindings& bindings, const Shader::RuntimeInfo& runtime_info,
                                  Shader::HwStage stage) {
    // Held until the return. GetProgram inserts programs and permutations under the exclusive side
    // of this lock, and an insertion may move the modules vector walked below.
    std::shared_lock lock{programs_lock};
    const auto it = programs.find(params.hash);
    if (it == programs.end() || !it->second->published_info) {
        context.miss = true;
        return {};
    }
    Program& program = *it->second;
    // One private copy of the info for each program and context, made at first use and then
    // reused. User data, program base and flat buffer are written to the copy, so the GPU thread's
    // info is not disturbed.
    std::unique_ptr<Shader::Info>& slot = context.infos[&program];
    if (!slot)
        slot = std::make_unique<Shader::Info>(*program.published_info);
    Shader::Info& info = *slot;
    info.user_data = params.user_data;
    info.program_base = reinterpret_cast<uint64_t>(params.code.data());
    // Stages with a table walk are left to the GPU thread: the walker's faulting loads are repaired to read zero
    // rather than reported, so here a table the game has not mapped yet would give a specialisation of zeros
    // instead of a miss. Without a walker the flat buffer is a copy of the user-data registers, and the
    // specialisation's guest reads (the fetch shader and its vertex-buffer tables) are checked copies: memory the
    // game has not mapped yet, or code that does not parse, is a miss here, and the GPU thread looks the stage up
    // itself when it reaches the draw, stopping there if the memory is still bad.
    if (info.srt_info.walker_func != 0) {
        context.miss = true;
        return {};
    }
    // Has to exist before the flat buffer is refreshed and the specialization built, since it is
    // what notes their failed guest reads. Without the check after them, a specialization made
    // from unreadable memory could match a wrong permutation.
    const Shader::Gcn::ScopedFetchMiss fetch_miss;
    info.RefreshFlatBuf();
    const Shader::StageSpecialization spec{info, runtime_info, profile, bindings};
    if (fetch_miss.Missed()) {
        context.miss = true;
        return {};
    }
    for (uint64_t index = 0; index < program.modules.size(); ++index) {
        const Program::Module& module = program.modules[index];
        if (!module.module || !(module.spec == spec))
            continue;
        Shader::Info* bound = &info;
        if (module.published_info) {
            // A permutation with its own info gets its own private copy, stored under the address
            // of the published info, so it does not collide with the copy stored under the
            // program's address.
            std::unique_ptr<Shader::Info>& own = context.infos[module.published_info.get()];
            if (!own)
                own = std::make_unique<Shader::Info>(*module.published_info);
            own->user_data = params.user_data;
            own->program_base = info.program_base;
            if (own->srt_info.walker_func != 0) {
                context.miss = true;
                return {};
            }
            own->RefreshFlatBuf();
            bound = own.get();
        }
        AdvanceBindings(bindings, *bound);
        // Notes the program, code hash, stage, code address, flat user data and permutation the
        // lookup relied on. TryPreparedPipeline compares the same facts with the live state before
        // a prepared pipeline is used.
        if (context.stage_count < context.stages.size())
            context.stages[context.stage_count++] = {&program, params.hash, static_cast<uint32_t>(stage),
                                                     bound->program_base, &bound->flat_user_data, index, bound};
        return {bound, module.module, module.spec.fetch_shader_data, HashCombine(params.hash, index)};
    }
    context.miss = true;
    return {};
}

bool PipelineCache::IsAsyncLookup(const PipelineSelection& selection, Shader::HwStage stage) const {
    if (!compile_compiler || stage == Shader::HwStage::Compute || !source.async_shaders())
        return false;
    // Bit 2 of the stage register marks the layouts with a hull stage. 0x45 and 0xAD have it and
    // compile synchronously; 0 and 0xB0 do not and may be queued. GetGraphicsPipeline tests the
    // same bit, so the modules of a synchronous pipeline build are at hand.
    return selection.regs == nullptr || ((*selection.regs)[kShaderStagesEn] >> 2 & 1) == 0;
}

// Finds or makes the permutation of a shader that fits this draw. The order is: the programs in
// memory, the store, then a compile, either queued or on the spot. An empty tuple means there is
// no module to use now; pending_job names the program when its work is already under way, and is
// null for a known failure.
std::tuple<const Shader::Info*, vk::ShaderModule, std::optional<Shader::Gcn::FetchShaderData>, uint64_t>
PipelineCache::GetProgram(PipelineSelection& selection, Shader::HwStage stage, Shader::SwStage sw_stage,
                          const Shader::ShaderParams& params, Shader::Backend::Bindings& bindings,
                          const Shader::RuntimeInfo& runtime_info) {
    if (selection.worker_context != nullptr)
        return GetPreparedProgram(*static_cast<PipelineWorkerContext*>(selection.worker_context), params, bindings,
                                  runtime_info, stage);
    const uint64_t hash = params.hash;
    // Read without a lock, so no other thread may change the map. Changes to it here take the
    // exclusive lock, to keep out workers that are inside GetPreparedProgram.
    auto it = programs.find(hash);
    const bool async = IsAsyncLookup(selection, stage);
    if (!async && it != programs.end()) {
        // A synchronous lookup first finishes what the workers have of this shader.
        if (const std::shared_ptr<AsyncShaderCompilation> pending = it->second->pending) {
            const auto started = std::chrono::steady_clock::now();
            // Waiting alone is not enough: the finished module enters the program only when it is
            // published, and the search below has to see it.
            pending->job.Wait();
            g_zeltor_compile_wait_ns.fetch_add(Nanoseconds(started), std::memory_order_relaxed);
            PublishShaders(false);
        }
        Program& program = *it->second;
        // An entry left with no module, no failure and no work under way would end in the empty
        // return further down. Removing it lets a synchronous lookup restore or compile the shader
        // as if it were new.
        if (program.modules.empty() && !program.failed && !program.pending) {
            std::unique_lock lock{programs_lock};
            programs.erase(it);
            it = programs.end();
        }
    }
    // A shader met for the first time may be in the store from an earlier run.
    if (it == programs.end() && RestoreStoredPermutations(hash))
        it = programs.find(hash);

    if (it == programs.end()) {
        auto program = std::make_unique<Program>(stage, sw_stage, params);
        const uint64_t index = NewPermutationIndex(*program, hash);
        if (async) {
            // The program is queued before it enters the map. It lives behind a unique_ptr, so the
            // move into the map does not change its address and the reference given to the job
            // stays good.
            QueueShader(*program, stage, sw_stage, params, runtime_info, bindings, index, true, std::nullopt);
            std::unique_lock lock{programs_lock};
            programs.insert_or_assign(hash, std::move(program));
            return {};
        }
        // Compiling moves bindings on, while the specialization has to record the numbers this
        // module began with. Built from the moved counters it would not match the next identical
        // draw. The runtime info is copied for a like reason, as the compile takes it by mutable
        // reference.
        const Shader::Backend::Bindings start = bindings;
        Shader::RuntimeInfo runtime = runtime_info;
        const vk::ShaderModule module = CompileModule(program->info, runtime, params.code, index, bindings);
        Shader::StageSpecialization spec{program->info, runtime_info, profile, start};
        program->InsertPermut(module, std::move(spec), index);
        // Set before the program is visible in the map, so no lock is needed yet. The raw pointer
        // taken below keeps the program reachable after its owner has been moved.
        program->published_info = std::make_unique<Shader::Info>(program->info);
        RegisterShaderMeta(program->info, program->modules[index].spec, HashCombine(hash, index), index);
        Program* stored = program.get();
        {
            std::unique_lock lock{programs_lock};
            programs.insert_or_assign(hash, std::move(program));
        }
        return {&stored->info, module, stored->modules[index].spec.fetch_shader_data, HashCombine(hash, index)};
    }
    Program& program = *it->second;
    if (program.failed) {
        selection.pending_job = nullptr;
        return {};
    }
    if (program.modules.empty()) {
        // The first compile of this shader is still running. The caller gets the program to wait
        // on, and no second job is queued.
        if (program.pending) {
            selection.pending_job = &program;
            return {};
        }
        if (async) {
            QueueShader(program, stage, sw_stage, params, runtime_info, bindings, NewPermutationIndex(program, hash), true,
                        std::nullopt);
            selection.pending_job = &program;
        }
        return {};
    }
    // Covers programs that have modules but no published copy yet. Workers test this pointer under
    // the shared lock, so it is set under the exclusive one.
    if (!program.published_info) {
        std::unique_lock lock{programs_lock};
        program.published_info = std::make_unique<Shader::Info>(program.info);
    }
    // The shared info is pointed at this draw's registers first, because the flat buffer is read
    // through it and the specialization is built from the result. In another order the draw would
    // be matched with the previous draw's resources.
    program.info.user_data = params.user_data;
    program.info.program_base = reinterpret_cast<uint64_t>(params.code.data());
    program.info.RefreshFlatBuf();
    Shader::StageSpecialization spec{program.info, runtime_info, profile, bindings};
    const auto matches = [&](uint64_t index) {
        return index < program.modules.size() && program.modules[index].module && program.modules[index].spec == spec;
    };
    const auto find = [&]() -> std::optional<uint64_t> {
        // The permutation used last is tried first, which spares the walk when the same shader is
        // drawn repeatedly. The range test in matches covers an index past the end.
        if (matches(program.last_permutation))
            return program.last_permutation;
        for (uint64_t index = 0; index < program.modules.size(); ++index)
            if (matches(index))
                return index;
        return std::nullopt;
    };
    std::optional<uint64_t> found = find();
    // Before a new permutation is made: the store may hold this one, which no restored pipeline named.
    if (!found && !program.pending && RestoreStoredPermutations(hash))
        found = find();
    if (found) {
        program.last_permutation = *found;
        // When the permutation has an info of its own, the refresh done above went to the
        // program's info and does not reach it, so it is repeated on the one that will be bound.
        Shader::Info& bound = program.PermutationInfo(*found);
        if (&bound != &program.info) {
            bound.user_data = params.user_data;
            bound.program_base = program.info.program_base;
            bound.RefreshFlatBuf();
        }
        AdvanceBindings(bindings, bound);
        return {&bound, program.modules[*found].module, program.modules[*found].spec.fetch_shader_data,
                HashCombine(hash, *found)};
    }
    // A program has one job under way at a time. A draw that needs another permutation meanwhile
    // is pending too, and queues its own once this job has been published.
    if (program.pending) {
        selection.pending_job = &program;
        return {};
    }
    // A specialization that failed is remembered, so later draws with it do not start the same
    // compile again.
    if (std::find(program.failed_specs.begin(), program.failed_specs.end(), spec) != program.failed_specs.end()) {
        selection.pending_job = nullptr;
        return {};
    }
    const uint64_t index = NewPermutationIndex(program, hash);
    if (async) {
        QueueShader(program, stage, sw_stage, params, runtime_info, bindings, index, false, std::move(spec));
        selection.pending_job = &program;
        return {};
    }
    // A new info, because translation writes its findings into it and program.info still describes
    // the permutations that share it. The specialization was built before this compile, so it
    // already holds the starting bindings.
    auto fresh = std::make_unique<Shader::Info>(stage, sw_stage, params);
    Shader::RuntimeInfo runtime = runtime_info;
    const vk::ShaderModule module = CompileModule(*fresh, runtime, params.code, index, bindings);
    {
        std::unique_lock lock{programs_lock};
        program.InsertPermut(module, std::move(spec), index, std::move(fresh));
    }
    Shader::Info& bound = program.PermutationInfo(index);
    RegisterShaderMeta(bound, program.modules[index].spec, HashCombine(hash, index), index);
    return {&bound, module, program.modules[index].spec.fetch_shader_data, HashCombine(hash, index)};
}

// Looks up the stages of the current layout and fills the selection's infos, modules and stage
// hashes. One set of bindings runs through all of them in lookup order, so reordering the calls
// would renumber resources and change which permutations match. On false, PipelineFailLine tells
// why.
bool PipelineCache::RefreshGraphicsStages(PipelineSelection& selection) {
    const AmdGpu::Regs& regs = *selection.regs;
    selection.fetch_shader.reset();
    selection.stage_pending = false;
    selection.pending_job = nullptr;
    selection.infos.fill(nullptr);
    selection.modules.fill({});
    auto& key = selection.key;
    Shader::Backend::Bindings bindings{};

    // Looks up hardware stage `hw` as logical stage `sw`. Absent: the stage is disabled or has no program;
    // Refused: its shader is pending, or its guest code cannot be read (each with its reason code).
    enum class Found { Yes, Absent, Refused };
    // Clears the slot before any test, so an absent or refused stage leaves no hash from an
    // earlier draw in the key.
    const auto stage = [&](Shader::HwStage hw, Shader::SwStage sw) {
        const uint32_t h = static_cast<uint32_t>(hw);
        const uint32_t l = static_cast<uint32_t>(sw);
        key.stage_hash[l] = 0;
        selection.infos[l] = nullptr;
        if (!IsStageEnabled(regs[kShaderStagesEn], h)) {
            SetPipelineFailLine(FailReason::StageDisabled);
            return Found::Absent;
        }
        const uint64_t address = StageProgramAddress(regs, h);
        if (address == 0) {
            SetPipelineFailLine(FailReason::NoProgram);
            return Found::Absent;
        }
        const auto code = StageCode(address);
        if (!code)
            return Found::Refused;
        // The 16 user-data registers of a hardware stage; the register blocks of neighbouring
        // stages lie 0x40 apart, so stage 1 starts at 0x2C4C.
        const uint32_t* user_data = &regs.reg_array[0x2C0C + 0x40 * h];
        const Shader::ShaderParams params{std::span<const uint32_t>(user_data, 16), code->first, code->second};
        Shader::RuntimeInfo& runtime = BuildRuntimeInfo(selection, profile, instance, hw, sw);
        // The copy shader has to be in the runtime info before GetProgram, which builds the
        // specialization from it.
        if (hw == Shader::HwStage::Geometry && !AttachCopyShader(regs, runtime))
            return Found::Refused;
        if (hw == Shader::HwStage::Local)
            runtime.ls_output_stride = LocalOutputStride(selection.infos[1]);
        auto [info, module, fetch, stage_hash] = GetProgram(selection, hw, sw, params, bindings, runtime);
        if (info == nullptr) {
            selection.stage_pending = true;
            SetPipelineFailLine(FailReason::ShaderPending);
            return Found::Refused;
        }
        if (!ImageSwizzlesKnown(*info)) {
            SetPipelineFailLine(FailReason::UnknownSwizzle);
            return Found::Refused;
        }
        selection.infos[l] = info;
        selection.modules[l] = module;
        key.stage_hash[l] = stage_hash;
        // Replaced only by a stage that has a fetch shader, so one found earlier survives the
        // stages looked up after it.
        if (fetch)
            selection.fetch_shader = std::move(fetch);
        return Found::Yes;
    };
    // Fragment and vertex stages of the plain layout: a stage without program leaves its slot empty.
    const auto optional_stage = [&](Shader::HwStage hw, Shader::SwStage sw, uint32_t pending_code) {
        const Found found = stage(hw, sw);
        // Only a pending shader gets the stage's own code. Unreadable code and an unknown swizzle
        // keep the more precise reason already set.
        if (found == Found::Refused && selection.stage_pending)
            SetPipelineFailLine(pending_code);
        return found != Found::Refused;
    };
    const auto required = [&](Shader::HwStage hw, Shader::SwStage sw, uint32_t code) {
        const Found found = stage(hw, sw);
        if (found == Found::Yes)
            return true;
        // These three reasons say more than the stage's code and are kept. A disabled stage, a
        // missing program and a pending shader are all reported under the given code.
        if (PipelineFailLine() != FailReason::NoBinaryInfo && PipelineFailLine() != FailReason::UnknownSwizzle &&
            PipelineFailLine() != FailReason::NoCopyShader)
            SetPipelineFailLine(code);
        return false;
    };

    using H = Shader::HwStage;
    using S = Shader::SwStage;
    // Comes before the geometry side in every layout. Its info gives the written targets below,
    // and its resources take the first binding numbers.
    if (!optional_stage(H::Fragment, S::Fragment, FailReason::FragmentPending))
        return false;
    const uint32_t written = selection.infos[0] ? selection.infos[0]->render_target_mask : 0;
    key.written_targets = written;
    // One more than the highest target written, gaps included: mask 0b1001 has 28 leading zeros
    // and gives 4, although only two targets are written.
    key.color_count = written == 0 ? 0 : 32 - std::countl_zero(written);

    const auto& features = instance.GetFeatures();
    const auto geometry_features_ok = [&] {
        return ((regs[kGsMode] >> 21) & 3) == 0 && regs[0xA2E5] == 0;
    };
    const uint32_t layout = regs[kShaderStagesEn];
    // The whole register value is compared, not single bits, so any combination outside these four
    // is refused, even one that differs from a known layout in a single bit.
    switch (layout) {
    case 0:
        if (!optional_stage(H::Vertex, S::Vertex, FailReason::VertexPending))
            return false;
        // A graphics pipeline cannot be made without a vertex stage: a draw whose vertex shader has no program
        // is refused.
        if (selection.infos[3] == nullptr) {
            SetPipelineFailLine(FailReason::NoVertexProgram);
            return false;
        }
        break;
    case 0x45:
        if (!features.tessellationShader) {
            SetPipelineFailLine(FailReason::TessUnsupported);
            return false;
        }
        // The hull goes first because the local stage takes its output stride from the hull's
        // constants. The chain stops at the first refusal, so a later stage cannot overwrite the
        // reason.
        if (!required(H::Hull, S::TessellationControl, FailReason::TessHs) ||
            !required(H::Vertex, S::TessellationEval, FailReason::TessVs) ||
            !required(H::Local, S::Vertex, FailReason::TessLs))
            return false;
        break;
    case 0xAD:
        if (!features.tessellationShader) {
            SetPipelineFailLine(FailReason::TessGsTessUnsupported);
            return false;
        }
        if (!features.geometryShader) {
            LOG_WARNING("Render.Vulkan", "Geometry shader stage unsupported, skipping");
            SetPipelineFailLine(FailReason::TessGsGeometryUnsupported);
            return false;
        }
        if (!geometry_features_ok()) {
            LOG_WARNING("Render.Vulkan", "Geometry shader features unsupported, skipping");
            SetPipelineFailLine(FailReason::TessGsFeatures);
            return false;
        }
        if (((regs[kTfParam] >> 5) & 7) > 3) {
            SetPipelineFailLine(FailReason::UnknownTessTopology);
            return false;
        }
        // Here the export stage takes the evaluation role that the vertex hardware stage has in
        // the layout above, and the geometry stage follows it. The vertex program registers hold
        // the copy shader instead, which AttachCopyShader reads.
        if (!required(H::Hull, S::TessellationControl, FailReason::TessGsHs) ||
            !required(H::Export, S::TessellationEval, FailReason::TessGsEs) ||
            !required(H::Local, S::Vertex, FailReason::TessGsLs) ||
            !required(H::Geometry, S::Geometry, FailReason::TessGsGs))
            return false;
        break;
    case 0xB0:
        if (!features.geometryShader) {
            LOG_WARNING("Render.Vulkan", "Geometry shader stage unsupported, skipping");
            SetPipelineFailLine(FailReason::GeometryUnsupported);
            return false;
        }
        if (!geometry_features_ok()) {
            LOG_WARNING("Render.Vulkan", "Geometry shader features unsupported, skipping");
            SetPipelineFailLine(FailReason::GeometryFeatures);
            return false;
        }
        if (!required(H::Export, S::Vertex, FailReason::GsEs) || !required(H::Geometry, S::Geometry, FailReason::GsGs))
            return false;
        break;
    default:
        LOG_WARNING("Render.Vulkan", "unimplemented shader stage {}", layout);
        SetPipelineFailLine(FailReason::UnknownLayout);
        return false;
    }

    const Shader::Info* vertex = selection.infos[3];
    // Attribute formats become part of the key only when the device cannot set vertex input
    // dynamically. With dynamic input, draws that differ in these formats alone can share a
    // pipeline.
    if (vertex != nullptr && selection.fetch_shader && !instance.IsVertexInputDynamicStateSupported()) {
        const auto& attributes = selection.fetch_shader->attributes;
        // Checked before the loop, which writes one key entry for each attribute into a fixed
        // array.
        if (attributes.size() > key.attrib_formats.size()) {
            SetPipelineFailLine(FailReason::TooManyAttributes);
            return false;
        }
        for (size_t i = 0; i < attributes.size(); ++i) {
            const AmdGpu::Buffer sharp = attributes[i].GetSharp(*vertex);
            const uint32_t raw_data = sharp.DataFormat();
            const uint32_t data = KeyDataFormat(raw_data);
            const uint32_t number = KeyNumberFormat(sharp.NumberFormat(), raw_data);
            const vk::Format format = LiverpoolToVK::TrySurfaceFormat(static_cast<AmdGpu::DataFormat>(data),
                                                                      static_cast<AmdGpu::NumberFormat>(number));
            if (format == vk::Format::eUndefined) {
                SetPipelineFailLine(FailReason::UnknownAttributeFormat);
                return false;
            }
            // The key holds the Vulkan format and not the guest's pair of codes, so guest formats
            // that map to the same Vulkan format also share a pipeline.
            key.attrib_formats[i] = static_cast<uint32_t>(format);
        }
    }
    return true;
}

// Builds the complete pipeline key in a fixed order: registers, stages, an optional second stage
// pass for motion, then colour state. The colour step needs written_targets from the last stage
// pass. On false the key is only partly filled and must not be used for a lookup.
bool PipelineCache::RefreshGraphicsKey(PipelineSelection& selection) {
    auto& key = selection.key;
    const AmdGpu::Regs& regs = *selection.regs;
    bool color_off = false;
    // The selection is reused from draw to draw, so a choice made for the last one has to be
    // cleared before the first stage pass.
    selection.motion_selected = false;
    if (!BuildRegisterKey(key, regs, color_off))
        return false;
    // With colour off the key is finished by the stages alone; the motion choice, the colour state
    // and the blend and logic checks are skipped.
    if (color_off)
        return RefreshGraphicsStages(selection);
    const bool motion_candidate = MotionCandidate(regs);
    if (!RefreshGraphicsStages(selection))
        return false;
    // The stages are built again with the object-motion output when the vertex stage reads small constants.
    if (motion_candidate && SelectObjectMotion(selection, profile, ObjectMotionLocation(instance)) &&
        !RefreshGraphicsStages(selection))
        return false;
    FinishColorKey(key, regs, key.written_targets, instance.IsNvFramebufferMixedSamplesSupported(),
                   instance.IsAmdMixedAttachmentSamplesSupported());
    if (selection.motion_selected)
        ApplyMotionTarget(key);
    // Blend codes without a Vulkan value refuse the draw.
    for (uint32_t n = 0; n < 8; ++n) {
        const uint32_t blend = key.blend[n];
        // Targets with bit 30 clear are skipped, so leftover codes in a disabled one refuse
        // nothing. An enabled 0x40000504 yields the factors 4, 5, 0 and 0 and the functions 0 and
        // 0, and each must have a Vulkan value.
        if ((blend >> 30 & 1) == 0)
            continue;
        for (const uint32_t factor : {blend & 0x1F, blend >> 8 & 0x1F, blend >> 16 & 0x1F, blend >> 24 & 0x1F})
            if (!LiverpoolToVK::TryBlendFactor(factor)) {
                SetPipelineFailLine(FailReason::UnknownBlend);
                return false;
            }
        for (const uint32_t func : {blend >> 5 & 7, blend >> 21 & 7})
            if (!LiverpoolToVK::TryBlendOp(func)) {
                SetPipelineFailLine(FailReason::UnknownBlend);
                return false;
            }
    }
    // The code is looked up only when the device has the logicOp feature, and 0xCC passes without
    // a lookup.
    if (instance.GetFeatures().logicOp && key.rop3 != 0xCC && !LiverpoolToVK::TryLogicOp(key.rop3)) {
        SetPipelineFailLine(FailReason::UnknownLogicOp);
        return false;
    }
    return true;
}

// The compute counterpart of the graphics refresh, using the same gpu_selection: runtime info in
// slot 5, info and module in slot 0. A graphics refresh clears the infos and modules again, so the
// caller has to use them before the next one.
bool PipelineCache::RefreshComputeKey() {
    constexpr uint32_t kPgmLo = 0x0C, kUserData0 = 0x40;
    const std::span<const uint32_t, AmdGpu::ComputeBlockDwords> block = source.compute_block();
    // The two registers hold the address shifted right by 8, and the mask keeps bits 8 to 47. A
    // low word of 0x123456 with a high word of 0 gives 0x12345600.
    const uint64_t address = ((uint64_t{block[kPgmLo + 1]} << 32 | block[kPgmLo]) << 8) & 0xFFFFFFFFFF00ull;
    if (address == 0) {
        SetPipelineFailLine(FailReason::NoProgram);
        return false;
    }
    const auto code = StageCode(address);
    if (!code)
        return false;
    const Shader::ShaderParams params{block.subspan(kUserData0, 16), code->first, code->second};
    gpu_selection.runtime_infos[5] = BuildComputeRuntimeInfo(block);
    Shader::Backend::Bindings bindings{};
    auto [info, module, fetch, stage_hash] = GetProgram(gpu_selection, Shader::HwStage::Compute,
                                                        Shader::SwStage::Compute, params, bindings,
                                                        gpu_selection.runtime_infos[5]);
    gpu_selection.infos[0] = info;
    gpu_selection.modules[0] = module;
    gpu_selection.fetch_shader = std::move(fetch);
    // The stage hash covers both the code and the permutation, so it is the whole key. It is
    // stored even when the lookup failed, but the function then returns false before anyone looks
    // it up.
    compute_key.value = stage_hash;
    if (info == nullptr) {
        SetPipelineFailLine(FailReason::ShaderPending);
        return false;
    }
    if (!ImageSwizzlesKnown(*info)) {
        SetPipelineFailLine(FailReason::UnknownSwizzle);
        return false;
    }
    return true;
}

// Checks that a draw prepared ahead still describes the live state. Equal register hashes are not
// enough, since guest code and the memory behind the user data can change while the registers stay
// the same. Null means the caller takes the ordinary path, which looks every stage up again.
const GraphicsPipeline* PipelineCache::TryPreparedPipeline(const PreparedDraw& prepared) {
    if (prepared.status != 1 || source.state_hash == nullptr || prepared.state_hash != *source.state_hash)
        return nullptr;
    const AmdGpu::Regs& regs = *source.regs;
    for (uint32_t i = 0; i < prepared.stage_count && i < prepared.stages.size(); ++i) {
        const PreparedStage& stage = prepared.stages[i];
        if (stage.stage > 5 || stage.program == nullptr)
            return nullptr;
        const uint64_t address = StageProgramAddress(regs, stage.stage);
        if (address == 0)
            return nullptr;
        const auto code = StageCode(address);
        if (!code || code->second != stage.shader_hash)
            return nullptr;
        // The live info is refreshed in place, not a copy of it, so after a match it holds this
        // draw's user data. A mismatch in a later stage does no harm: the ordinary path refreshes
        // the infos it uses again.
        Shader::Info& info = stage.program->PermutationInfo(stage.permutation);
        info.user_data = std::span<const uint32_t>(&regs.reg_array[0x2C0C + 0x40 * stage.stage], 16);
        info.program_base = address;
        info.RefreshFlatBuf();
        // The sizes are compared before the bytes, so memcmp reads no further than both buffers
        // reach. The count is in 32-bit words, hence the factor of 4.
        if (info.program_base != stage.code_address || info.flat_user_data.size() != stage.user_data_count ||
            (stage.user_data_count != 0 &&
             std::memcmp(info.flat_user_data.data(), stage.user_data, stage.user_data_count * 4) != 0))
            return nullptr;
    }
    // The state may match while the pipeline itself is not there yet; null then leads to the
    // ordinary path, which builds or queues it.
    const auto it = graphics_pipelines.find(prepared.key);
    return it == graphics_pipelines.end() ? nullptr : it->second.get();
}

bool PipelineCache::PrepareGraphicsPipeline(PipelineSelection& selection) {
    // Layouts with a hull stage are not prepared ahead; GetGraphicsPipeline builds those
    // synchronously.
    if (((*selection.regs)[kShaderStagesEn] >> 2 & 1) != 0)
        return false;
    auto* context = static_cast<PipelineWorkerContext*>(selection.worker_context);
    // Comes before the first lookup, since the miss flag tested below has to belong to this draw
    // and not to the last one.
    if (context != nullptr)
        context->BeginDraw();
    if (!RefreshGraphicsKey(selection))
        return false;
    return context == nullptr || !context->miss;
}

const GraphicsPipeline* PipelineCache::GetGraphicsPipeline(DrawIndirectParams params, const PreparedDraw* prepared) {
    // Finished work is taken in before any lookup, so a pipeline completed since the last draw is
    // found by this one instead of costing another skipped draw.
    SeedWorkerCaches();
    PublishShaders(false);
    PublishGraphics(false);
    PumpWarmUp();
    last_prepared_draw = nullptr;
    skipped_for_pending = false;
    if (prepared != nullptr) {
        if (const GraphicsPipeline* pipeline = TryPreparedPipeline(*prepared)) {
            last_prepared_draw = prepared;
            return pipeline;
        }
    }
    gpu_selection.draw_params = params;
    if (!RefreshGraphicsKey(gpu_selection)) {
        // A null result has two meanings: the draw waits for a shader, which is counted and
        // flagged here, or it is refused, with the reason in PipelineFailLine. skipped_for_pending
        // tells them apart.
        if (gpu_selection.stage_pending) {
            g_zeltor_pending_draws.fetch_add(1, std::memory_order_relaxed);
            skipped_for_pending = true;
        }
        return nullptr;
    }
    const bool hull = ((*gpu_selection.regs)[kShaderStagesEn] >> 2 & 1) != 0;
    // Without the compiler, with the setting off or with a hull stage, the pipeline is built on
    // the spot and the draw waits for it. The placeholder put in by try_emplace tells a new key
    // from a known one with a single lookup.
    if (!compile_compiler || !source.async_shaders() || hull) {
        auto [it, inserted] = graphics_pipelines.try_emplace(gpu_selection.key, nullptr);
        if (inserted) {
            const auto started = std::chrono::steady_clock::now();
            LOG_INFO("Render.Vulkan", "Compiling graphics pipeline {:#x}", gpu_selection.key.Hash());
            GraphicsPipeline::SerializationSupport support;
            auto pipeline = std::make_unique<GraphicsPipeline>(
                instance, &scheduler, desc_heap.get(), profile, gpu_selection.key, *driver_cache,
                gpu_selection.infos, gpu_selection.runtime_infos, gpu_selection.fetch_shader, gpu_selection.modules,
                support, false);
            graphics_pipelines[gpu_selection.key] = std::move(pipeline);
            // Comes after the construction, which is handed support and leaves in it what is
            // registered here.
            RegisterPipelineData(gpu_selection.key, gpu_selection.key.Hash(), support);
            ++pipelines_built;
            gpu_selection.fetch_shader.reset();
            g_zeltor_compile_ns.fetch_add(Nanoseconds(started), std::memory_order_relaxed);
            g_zeltor_compiles.fetch_add(1, std::memory_order_relaxed);
            return graphics_pipelines.find(gpu_selection.key)->second.get();
        }
        return it->second.get();
    }
    if (const auto it = graphics_pipelines.find(gpu_selection.key); it != graphics_pipelines.end())
        return it->second.get();
    // A key already queued is not queued twice. When the queue is full nothing is recorded, so the
    // next draw with this key simply tries again.
    if (!pending_graphics.contains(gpu_selection.key) && compile_compiler->HasCapacity())
        QueueGraphics();
    g_zeltor_pending_draws.fetch_add(1, std::memory_order_relaxed);
    skipped_for_pending = true;
    return nullptr;
}

const ComputePipeline* PipelineCache::GetComputePipeline() {
    PublishShaders(false);
    PublishGraphics(false);
    PumpWarmUp();
    // Compute lookups are never asynchronous, so a dispatch is not skipped to wait for a worker:
    // module and pipeline are both made during this call. Null means the program was refused or
    // has failed.
    if (!RefreshComputeKey())
        return nullptr;
    auto [it, inserted] = compute_pipelines.try_emplace(compute_key, nullptr);
    if (inserted) {
        const auto started = std::chrono::steady_clock::now();
        LOG_INFO("Render.Vulkan", "Compiling compute pipeline {:#x}", compute_key.value);
        auto pipeline = std::make_unique<ComputePipeline>(instance, &scheduler, desc_heap.get(), profile,
                                                          *driver_cache, compute_key, *gpu_selection.infos[0],
                                                          gpu_selection.modules[0]);
        compute_pipelines[compute_key] = std::move(pipeline);
        RegisterPipelineData(compute_key);
        ++pipelines_built;
        g_zeltor_compile_ns.fetch_add(Nanoseconds(started), std::memory_order_relaxed);
        g_zeltor_compiles.fetch_add(1, std::memory_order_relaxed);
        return compute_pipelines.find(compute_key)->second.get();
    }
    return it->second.get();
}

}  // namespace Vulkan

namespace Vulkan {

std::filesystem::path PipelineCache::ShaderFileName(uint64_t hash, Shader::HwStage stage, uint64_t permutation,
                                                    std::string_view extension) {
    // Dumps and patches share this name and differ only in their folder, so a dumped file copied
    // to the patch folder is found. The permutation is always part of it, 0 included.
    return fmt::format("{}.{}", GetShaderName(stage, hash, permutation), extension);
}

void PipelineCache::DumpShader(std::span<const uint32_t> words, uint64_t hash, Shader::HwStage stage,
                               uint64_t permutation, std::string_view extension) {
    if (!EmulatorSettingsImpl::IsDumpShaders())
        return;
    const std::filesystem::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    std::error_code ec;
    // The error code overload keeps a failure from throwing, so a folder that cannot be made does
    // not stop the shader from being compiled.
    std::filesystem::create_directories(dir, ec);
    Common::FS::WriteWholeFile(dir / ShaderFileName(hash, stage, permutation, extension), words.data(),
                               words.size_bytes());
}

// Three results: nothing when there is no file, an empty vector when the file is there but cannot
// be opened or measured, and otherwise its words.
std::optional<std::vector<uint32_t>> PipelineCache::GetShaderPatch(uint64_t hash, Shader::HwStage stage,
                                                                    uint64_t permutation,
                                                                    std::string_view extension) {
    const std::filesystem::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "patch";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path path = dir / ShaderFileName(hash, stage, permutation, extension);
    if (!std::filesystem::exists(path, ec))
        return std::nullopt;
    std::vector<uint32_t> words;
    Common::FS::IOFile file{path, Common::FS::FileAccessMode::Read};
    if (!file.IsOpen())
        return words;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return words;
    // Only whole words are kept: a file of 10 bytes gives 2 words. The second resize shortens the
    // vector to what was really read, so a short read leaves no zero words at the end.
    words.resize(size / 4);
    words.resize(file.ReadRaw(words.data(), words.size() * 4) / 4);
    return words;
}

std::optional<vk::ShaderModule> PipelineCache::ReplaceShader(vk::ShaderModule old, std::span<const uint32_t> spirv) {
    // Finished worker results are taken in first, so that modules and pipelines still on their way
    // are in the maps searched below.
    PublishShaders(true);
    PublishGraphics(true);
    const vk::Device device = instance.GetDevice();
    std::optional<vk::ShaderModule> replaced;
    for (auto& [hash, program] : programs) {
        for (Program::Module& module : program->modules) {
            // Empty slots hold a null module, so a null handle is turned away before it could
            // match them.
            if (!old || module.module != old)
                continue;
            device.destroyShaderModule(old);
            // The new module takes the old one's slot. Index, specialization and info stay, so the
            // stage hash and the pipeline keys do not change, and the next draw with such a key
            // has to find no pipeline in order to build one from the new code. That is why the
            // users are evicted below.
            module.module = CompileSPV(spirv, device);
            replaced = module.module;
        }
    }
    const auto users = module_users.find(static_cast<VkShaderModule>(old));
    if (users == module_users.end())
        return replaced;
    // Recorded work may still use the evicted pipelines: they go once the GPU has passed the current tick.
    for (const auto& key : users->second) {
        if (const auto* graphics = std::get_if<GraphicsPipelineKey>(&key)) {
            if (auto it = graphics_pipelines.find(*graphics); it != graphics_pipelines.end()) {
                // Ownership is taken out before the erase, which would otherwise destroy the
                // pipeline at once. The deferred operation then holds it and frees it when the
                // operation itself goes.
                std::unique_ptr<GraphicsPipeline> pipeline = std::move(it.value());
                graphics_pipelines.erase(it);
                scheduler.DeferOperation([pipeline = std::move(pipeline)] {});
            }
        } else if (auto it = compute_pipelines.find(std::get<ComputePipelineKey>(key));
                   it != compute_pipelines.end()) {
            std::unique_ptr<ComputePipeline> pipeline = std::move(it.value());
            compute_pipelines.erase(it);
            scheduler.DeferOperation([pipeline = std::move(pipeline)] {});
        }
    }
    // The old handle no longer exists, and Vulkan may hand the same value out for a later module.
    // An entry left here would then tie these keys to an unrelated shader.
    module_users.erase(users);
    return replaced;
}

}  // namespace Vulkan
