// The pipeline cache's side of the store: the record writers, the profile check, the loaders of stored pipelines
// and the blocking warm-up.
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"

#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "common/env.h"
#include "common/logging/log.h"
#include "common/serdes.h"
#include "common/switches.h"
#include "shader_recompiler/info.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_motion_relocation.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_create.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_records.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_warmup.h"
#include "video_core/renderer_vulkan/pipelines/vk_shader_meta.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

using Storage::BlobType;

namespace {

// Returns the one process-wide store. Several functions below check IsOpen on it first, so with
// the cache off or the store closed they do nothing instead of failing.
Storage::DataBase& Store() {
    return Storage::DataBase::Instance();
}

// Only the first character decides: null, an empty value and anything that starts with 0 are off,
// the rest is on. So "1" and "yes" switch it on, while "0" and "00" leave it off.
bool SwitchOn(Common::SwitchName name) {
    const char* value = Common::Switch(name);
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

}  // namespace

// Files the record under the stage hash. RestoreStoredPermutations later rebuilds that name as
// HashCombine(shader hash, index), and RestoreStage takes the hash straight from a pipeline key,
// so the name has to stay derivable from those two places.
void RegisterShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec, uint64_t stage_hash,
                        uint64_t permutation) {
    if (!Store().IsOpen())
        return;
    Store().Save(BlobType::ShaderMeta, MetaBlobName(stage_hash), EncodeShaderMeta(info, spec, stage_hash, permutation));
}

// Consumes the words: they are rewritten in place and then moved into the store, so the caller
// must not need them afterwards. With the store closed it returns before touching them.
// BindStoredMotion in ReadStoredShader is the reverse step on load.
void RegisterShaderBinary(std::vector<uint32_t>&& words, uint64_t shader_hash, uint64_t permutation) {
    if (!Store().IsOpen())
        return;
    // The motion buffers' addresses are this run's: the stored form keeps their places, not their values.
    UnbindMotionAddresses(words, LiveMotionAddresses());
    Store().Save(BlobType::ShaderBinary, SpirvBlobName(shader_hash, permutation), std::move(words));
}

// The hash serves only to name the record. Loading takes the full key from the record's bytes, and
// from that key the stage hashes that lead to the shader records.
void RegisterPipelineData(const GraphicsPipelineKey& key, uint64_t key_hash,
                          const GraphicsPipeline::SerializationSupport& support) {
    if (!Store().IsOpen())
        return;
    Store().Save(BlobType::PipelineKey, GraphicsRecordName(key_hash), EncodePipelineRecord(key, support));
}

// The compute key's value is both the record's name and its whole content. LoadComputePipeline
// uses the same value as the stage hash for finding the shader.
void RegisterPipelineData(const ComputePipelineKey& key) {
    if (!Store().IsOpen())
        return;
    Store().Save(BlobType::PipelineKey, ComputeRecordName(key.value), EncodePipelineRecord(key.value));
}

// The width of 18 counts the 0x prefix, which leaves 16 zero-padded digits: 0xab becomes
// 0x00000000000000ab. The width must stay fixed, since stored records are looked up by this exact
// text.
std::string MetaBlobName(uint64_t stage_hash) {
    return fmt::format("{:#018x}", stage_hash);
}

// The hash is padded hex and the index plain decimal, so hash 0xab with permutation 12 gives
// 0x00000000000000ab_12. ParseSpirvBlobName reads this form back; change the two together.
std::string SpirvBlobName(uint64_t shader_hash, uint64_t permutation) {
    return fmt::format("{:#018x}_{}", shader_hash, permutation);
}

// Splits at the first underscore and reads hex before it, decimal after it.
// "0x00000000000000ab_12" yields 0xab and 12. A missing underscore, an empty half, stray
// characters or a number beyond 64 bits yields nothing, so a foreign name is passed over rather
// than misread.
std::optional<std::pair<uint64_t, uint64_t>> ParseSpirvBlobName(std::string_view name) {
    const size_t split = name.find('_');
    if (split == std::string_view::npos)
        return std::nullopt;
    std::string_view hex = name.substr(0, split);
    const std::string_view decimal = name.substr(split + 1);
    // from_chars does not accept a 0x prefix even in base 16: it would stop after the 0 and the
    // whole-text check below would refuse the name.
    if (hex.starts_with("0x") || hex.starts_with("0X"))
        hex.remove_prefix(2);
    uint64_t hash = 0, permutation = 0;
    const auto whole = [](std::string_view text, uint64_t& value, int base) {
        if (text.empty())
            return false;
        // from_chars stops quietly at the first character that is no digit, so the end pointer is
        // compared too. Without that, "12x" would pass as 12.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
        return error == std::errc{} && end == text.data() + text.size();
    };
    if (!whole(hex, hash, 16) || !whole(decimal, permutation, 10))
        return std::nullopt;
    return std::pair{hash, permutation};
}

// The peak over the whole life of the process, not the current use. Linux gives ru_maxrss in KiB,
// hence the factor: 2048 becomes 2097152 bytes. A failed call reports 0.
uint64_t PeakProcessMemory() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// True only when the stored profile equals the current one byte for byte, which is what lets
// WarmUp go on to the records. On the way it fills disk_permutations, which NewPermutationIndex
// and RestoreStoredPermutations depend on; on a false return that map is left empty.
bool PipelineCache::CheckCacheProfile() {
    // Cleared ahead of the early returns, so a disabled or unopenable cache leaves no indices
    // behind from an earlier call.
    disk_permutations.clear();
    disk_restored.clear();
    if (!PipelineCacheEnabled())
        return false;
    // Read before Open, since afterwards the store is open either way. It records whether this
    // call was the one that opened it.
    opened_store = !Store().IsOpen();
    try {
        Store().Open();
    } catch (const std::exception& e) {
        // An unwritable user directory costs the stored pipelines, not the start.
        std::printf("Pipeline cache: the store cannot be opened (%s); nothing is stored\n", e.what());
        opened_store = false;
        return false;
    }
    std::error_code ec;
    // Asked before the load, because loading a damaged profile removes its file. Asked afterwards,
    // a damaged profile would look like a first run and the old records would be kept.
    const bool profile_there = std::filesystem::exists(
        Store().Directory() / ("profile." + std::string(Storage::GetBlobFileExtension(BlobType::ShaderProfile))), ec);
    std::vector<uint8_t> stored;
    Store().Load(BlobType::ShaderProfile, "profile", stored);
    const auto write_profile = [&] {
        Store().FinishPreload();
        std::vector<uint8_t> bytes(sizeof(Shader::Profile));
        std::memcpy(bytes.data(), &profile, bytes.size());
        Store().Save(BlobType::ShaderProfile, "profile", std::move(bytes));
    };
    // A profile that is there but reads as nothing was damaged (the read named and removed it): like one of the
    // wrong size it cannot say which device the records were made for, and they go with it, damaged ones
    // included, in this run rather than when a later warm-up meets them.
    if (stored.empty() && !profile_there) {
        write_profile();
        return false;
    }
    if (stored.size() != sizeof(Shader::Profile))
        LOG_WARNING("Render", "Pipeline cache profile has unexpected size ({} != {})", stored.size(),
                    sizeof(Shader::Profile));
    // The size test must come first: memcmp runs over stored.size() bytes, and a longer blob would
    // read past the end of profile.
    if (stored.size() == sizeof(Shader::Profile) && std::memcmp(stored.data(), &profile, stored.size()) == 0) {
        Store().ForEachBlobName(BlobType::ShaderBinary, [&](std::string_view name) {
            if (const auto parsed = ParseSpirvBlobName(name)) {
                uint64_t& next = disk_permutations[parsed->first];
                // Keeps one past the highest index seen, whatever order the names come in. Indices
                // 0, 4 and 1 give 1, 5 and 5. It is a bound, not a count: there may be gaps below
                // it.
                next = std::max(next, parsed->second + 1);
            }
        });
        std::printf("Pipeline cache: %zu programs on disk\n", disk_permutations.size());
        return true;
    }
    LOG_WARNING("Render", "Pipeline cache isn't compatible with current system: rebuilding it");
    // Clearing comes before the write, or the new profile would be wiped together with the old
    // records and the next run would find none.
    Store().Clear();
    write_profile();
    return false;
}

// Picks an index that is free both in memory and on disk. With 2 modules loaded and a disk bound
// of 5 the answer is 5. Returning 2 could give a new shader the name of a stored one that has not
// been restored yet.
uint64_t PipelineCache::NewPermutationIndex(const Program& program, uint64_t hash) const {
    const uint64_t count = program.modules.size();
    const auto it = disk_permutations.find(hash);
    return it == disk_permutations.end() ? count : std::max(count, it->second);
}

// The result is dropped on purpose: only the side effects count here, the opened store and the
// filled disk_permutations. Stored shaders are then fetched one hash at a time through
// RestoreStoredPermutations.
void PipelineCache::StartOnDemand() {
    (void)CheckCacheProfile();
    Store().FinishPreload();
    std::printf("Pipeline startup: on demand, no bulk warm-up\n");
}

namespace {

// Reads a stored permutation: its meta record into the program, the specialisation, fetch data and index, and its
// SPIR-V bound and checked. False, with the reason, when any part is missing or refused.
using StoredShader = PipelineCache::StoredShader;

// The order matters: the meta record supplies the shader hash and the permutation index that name
// the SPIR-V blob, and the check runs last so that it sees the words after the motion binding has
// changed them.
bool ReadStoredShader(Serialization::Archive& ar, Program& program, StoredShader& out, std::string& reason) {
    if (!LoadShaderMeta(ar, program.info, out.fetch, out.spec, out.permutation, &reason))
        return false;
    // The specialisation points into this program's own info, so it is only good while that
    // Program lives. InstallStoredShader redirects the pointer when it merges into a program that
    // already exists.
    out.spec.info = &program.info;
    Store().Load(BlobType::ShaderBinary, SpirvBlobName(program.info.shader_hash, out.permutation), out.words);
    if (out.words.empty()) {
        reason = "no SPIR-V";
        return false;
    }
    reason = BindStoredMotion(program.info, out.spec, out.words);
    if (reason.empty())
        reason = CheckStoredSpirv(out.words);
    return reason.empty();
}

}  // namespace

namespace {

vk::ShaderModule TimedModule(std::span<const uint32_t> words, vk::Device device) {
    const uint64_t began = WarmupSteadyNs();
    const vk::ShaderModule module = CompileSPV(words, device);
    // Relaxed order is enough, as the counter is only a running total of time and no other data is
    // published through it.
    g_zeltor_warmup_module_ns.fetch_add(WarmupSteadyNs() - began, std::memory_order_relaxed);
    return module;
}

}  // namespace

// Puts a stored permutation into the program table. An unknown hash adopts the fresh program; a
// known one gains the permutation, or reuses its module when the same specialisation already sits
// at the same index. Nothing is returned when the specialisation and the index disagree with what
// is loaded. The lock is held throughout, module creation included, so lookup and insertion are
// one step.
std::optional<std::pair<Program*, vk::ShaderModule>> PipelineCache::InstallStoredShader(
    std::unique_ptr<Program> fresh, StoredShader& stored) {
    const uint64_t hash = fresh->info.shader_hash;
    const vk::Device device = instance.GetDevice();
    Program* program = nullptr;
    vk::ShaderModule module{};
    std::unique_ptr<Shader::Info> own;
    std::unique_lock lock{programs_lock};
    if (const auto it = programs.find(hash); it == programs.end()) {
        // The raw pointer is taken before the move empties fresh. The Program itself stays at its
        // address, so stored.spec.info, which points into it, remains valid.
        program = fresh.get();
        programs.emplace(hash, std::move(fresh));
        module = TimedModule(stored.words, device);
    } else {
        program = it->second.get();
        // The fresh program is not kept on this path and is destroyed on return, so the
        // specialisation must point at the surviving program's info before it is compared or
        // stored.
        stored.spec.info = &program->info;
        const std::optional<uint64_t> found = program->FindPermutation(stored.spec);
        // The index must match because stored pipeline keys refer to it through their stage hash.
        // If the specialisation is loaded at 1 and the record says 3, a second copy at 3 would be
        // a duplicate, so the record is skipped.
        if (found && *found != stored.permutation) {
            LOG_WARNING("Render.Vulkan", "Cached permutation {} of {}_{:x} conflicts with index {}, skipping preload",
                        stored.permutation, Shader::StageName(program->info.hw_stage), hash, *found);
            return std::nullopt;
        }
        if (found) {
            module = program->modules[*found].module;
        } else if (stored.permutation < program->modules.size() && program->modules[stored.permutation].module) {
            // Another specialisation holds the index: taking it would orphan that module.
            return std::nullopt;
        } else {
            module = TimedModule(stored.words, device);
            // The record's Info is the one this permutation was bound with.
            own = std::make_unique<Shader::Info>(fresh->info);
        }
    }
    program->InsertPermut(module, std::move(stored.spec), stored.permutation, std::move(own));
    return std::pair{program, module};
}

// Reads one stage and fills the working arrays at the slot, as RestoreStage expects. On failure
// the slot's arrays are left as they were.
bool PipelineCache::LoadPipelineStage(Serialization::Archive& ar, uint64_t slot) {
    auto fresh = std::make_unique<Program>();
    StoredShader stored;
    std::string reason;
    if (!ReadStoredShader(ar, *fresh, stored, reason)) {
        LOG_WARNING("Render.Vulkan", "Stored shader of stage {} refused ({})", slot, reason);
        return false;
    }
    // The stage is rebuilt with the runtime info it was compiled with, as the live pipeline was, rather than with
    // an unfilled one whose fields the pipeline constructor would read as zero.
    const Shader::RuntimeInfo runtime_info = stored.spec.runtime_info;
    // This and the values beside it are copied first, because InstallStoredShader moves
    // stored.spec away.
    const std::optional<Shader::Gcn::FetchShaderData> fetch = stored.fetch;
    const uint64_t permutation = stored.permutation;
    const auto installed = InstallStoredShader(std::move(fresh), stored);
    if (!installed)
        return false;
    Program* program = installed->first;
    working_runtime_infos[slot] = runtime_info;
    working_programs[slot] = program;
    working_permutations[slot] = permutation;
    working_infos[slot] = &program->PermutationInfo(permutation);
    working_modules[slot] = installed->second;
    // Set even when the stage has no fetch data, so that RestoreStage remembers "none" rather than
    // an earlier stage's value. working_fetch, in contrast, is replaced only by real data, so a
    // later stage without any does not wipe what the vertex side supplied.
    last_stage_fetch = fetch;
    if (fetch)
        working_fetch = fetch;
    return true;
}

// Loads the stored permutations of one shader, at most once per hash. True means at least one was
// installed.
bool PipelineCache::RestoreStoredPermutations(uint64_t hash) {
    const auto on_disk = disk_permutations.find(hash);
    // The insert stands last so that a hash is marked as tried only when there is something to
    // read; a call made while the store is closed does not use up the single attempt.
    if (on_disk == disk_permutations.end() || !Store().IsOpen() || !disk_restored.insert(hash).second)
        return false;
    uint32_t restored = 0;
    for (uint64_t index = 0; index < on_disk->second; ++index) {
        if (const auto it = programs.find(hash); it != programs.end()) {
            const Program& program = *it->second;
            if (index < program.modules.size() && program.modules[index].module)
                continue;
        }
        Serialization::Archive ar;
        Store().Load(BlobType::ShaderMeta, MetaBlobName(HashCombine(hash, index)), ar.container);
        // Gaps are normal, since the bound is one past the highest index. A missing or refused
        // index skips only itself, and the loop goes on to the next.
        if (ar.container.empty())
            continue;
        auto fresh = std::make_unique<Program>();
        StoredShader stored;
        std::string reason;
        if (!ReadStoredShader(ar, *fresh, stored, reason)) {
            LOG_WARNING("Render.Vulkan", "Stored permutation {} of {:#x} refused ({})", index, hash, reason);
            continue;
        }
        // A record under another shader's or index's name is not this permutation.
        if (fresh->info.shader_hash != hash || stored.permutation != index)
            continue;
        // One of an earlier run's copies of a specialisation that is already here adds nothing.
        if (const auto it = programs.find(hash); it != programs.end()) {
            stored.spec.info = &it->second->info;
            // Tested here too, because InstallStoredShader would treat the same specialisation
            // under another index as a conflict and log a warning.
            if (it->second->FindPermutation(stored.spec))
                continue;
        }
        if (InstallStoredShader(std::move(fresh), stored))
            ++restored;
    }
    if (restored != 0)
        LOG_INFO("Render.Vulkan", "Restored {} stored permutations of shader {:#x}", restored, hash);
    return restored != 0;
}

namespace {

// The meta record of a stage hash in a fresh archive; none when it is absent or empty.
std::optional<Serialization::Archive> MetaArchive(uint64_t stage_hash) {
    Serialization::Archive ar;
    Store().Load(BlobType::ShaderMeta, MetaBlobName(stage_hash), ar.container);
    if (ar.container.empty())
        return std::nullopt;
    return ar;
}

// The decoded record of the archive's bytes; a damaged one raises, so the warm-up counts it as damaged.
DecodedPipelineRecord DecodeOrRaise(const Serialization::Archive& ar) {
    // Decoding starts from the first byte of the container, so it does not matter that WarmUp has
    // already read the version and kind through a reader of its own.
    DecodedPipelineRecord decoded = DecodePipelineRecord(ar.container);
    if (!decoded.Ok())
        throw std::runtime_error(decoded.refusal);
    return decoded;
}

}  // namespace

// Remembers stages during a warm-up: pipelines that share a stage read, check and compile it once.
// A hit has to replay the working state that LoadPipelineStage would set, so a new working array
// must be added in both places. Failures are not remembered.
bool PipelineCache::RestoreStage(uint64_t stage_hash, uint64_t slot) {
    if (const auto it = restored_stages.find(stage_hash); it != restored_stages.end()) {
        working_programs[slot] = it->second.program;
        working_permutations[slot] = it->second.permutation;
        working_infos[slot] = &it->second.program->PermutationInfo(it->second.permutation);
        working_modules[slot] = it->second.module;
        working_runtime_infos[slot] = it->second.runtime_info;
        if (it->second.fetch)
            working_fetch = it->second.fetch;
        return true;
    }
    std::optional<Serialization::Archive> meta = MetaArchive(stage_hash);
    if (!meta || !LoadPipelineStage(*meta, slot))
        return false;
    restored_stages.emplace(stage_hash, RestoredStage{working_programs[slot], working_permutations[slot],
                                                      working_modules[slot], working_runtime_infos[slot],
                                                      last_stage_fetch});
    return true;
}

// False means a stage could not be restored; an exception means the record itself is damaged.
// WarmUp removes the record in both cases but counts only the second as damaged.
bool PipelineCache::LoadGraphicsPipeline(Serialization::Archive& ar) {
    const DecodedPipelineRecord decoded = DecodeOrRaise(ar);
    const auto* record = std::get_if<GraphicsPipelineRecord>(&decoded.record);
    if (record == nullptr)
        throw std::runtime_error("not a graphics record");
    working_graphics_key = record->key;
    for (uint64_t slot = 0; slot < 6; ++slot) {
        const uint64_t stage_hash = working_graphics_key.stage_hash[slot];
        // Zero marks a slot the pipeline does not use. It is skipped, not cleared, so the slot has
        // to be empty already when the call begins.
        if (stage_hash == 0)
            continue;
        if (!RestoreStage(stage_hash, slot))
            return false;
    }
    // A second record of the same key (a copied file) restores nothing more.
    if (!graphics_pipelines.try_emplace(working_graphics_key, nullptr).second)
        return true;
    std::array<const Shader::Info*, 6> infos{};
    for (size_t i = 0; i < 6; ++i)
        infos[i] = working_programs[i] ? working_infos[i] : nullptr;
    // Everything is captured by value, since the working arrays are cleared below and refilled by
    // the next record while this build may still be waiting in the pool. The info pointers lead
    // into programs held by the cache, which must outlive the build.
    auto build = [this, key = working_graphics_key, infos, runtime = working_runtime_infos, fetch = working_fetch,
                  modules = working_modules, support = record->support]() mutable {
        return std::make_unique<GraphicsPipeline>(instance, &scheduler, desc_heap.get(), profile, key, *driver_cache,
                                                  infos, runtime, fetch, modules, support, true);
    };
    if (warmup_pool != nullptr) {
        warmup_pool->Push([this, build = std::move(build), key = working_graphics_key]() mutable {
            auto pipeline = build();
            // Only the append is locked; the costly build runs outside. Workers never touch
            // graphics_pipelines, which the reading thread is changing meanwhile.
            std::scoped_lock guard{warmup_lock};
            built_graphics.emplace_back(key, std::move(pipeline));
            return true;
        });
    } else {
        graphics_pipelines[working_graphics_key] = build();
    }
    working_programs.fill(nullptr);
    working_infos.fill(nullptr);
    working_modules.fill({});
    working_runtime_infos.fill({});
    working_fetch.reset();
    return true;
}

bool PipelineCache::LoadComputePipeline(Serialization::Archive& ar) {
    const DecodedPipelineRecord decoded = DecodeOrRaise(ar);
    const auto* record = std::get_if<ComputePipelineRecord>(&decoded.record);
    if (record == nullptr)
        throw std::runtime_error("not a compute record");
    working_compute_key = ComputePipelineKey{record->key};
    // Compute has a single stage, kept in slot 0, and the record's key doubles as its stage hash.
    if (!RestoreStage(record->key, 0))
        return false;
    if (!compute_pipelines.try_emplace(working_compute_key, nullptr).second)
        return true;
    const Shader::Info* info = working_infos[0];
    const vk::ShaderModule module = working_modules[0];
    const ComputePipelineKey key = working_compute_key;
    auto build = [this, key, info, module] {
        return std::make_unique<ComputePipeline>(instance, &scheduler, desc_heap.get(), profile, *driver_cache, key,
                                                 *info, module);
    };
    if (warmup_pool != nullptr) {
        warmup_pool->Push([this, build, key] {
            auto pipeline = build();
            std::scoped_lock guard{warmup_lock};
            built_compute.emplace_back(key, std::move(pipeline));
            return true;
        });
    } else {
        compute_pipelines[key] = build();
    }
    working_programs.fill(nullptr);
    working_infos.fill(nullptr);
    working_modules.fill({});
    return true;
}

// Reads the pipeline records one after the other on this thread, building each at once or handing
// it to a pool, then collects the results, drops the records that failed to load and ends the
// preload. It returns when all of that is done.
void PipelineCache::WarmUp(const WarmupProgress& progress) {
    if (progress)
        progress(0, 0, "Reading the shader cache");
    // Nothing is usable without a matching profile. Where CheckCacheProfile wrote a new one it has
    // already ended the preload itself, so this return skips nothing on that path.
    if (!CheckCacheProfile())
        return;
    uint32_t read = 0, loaded = 0, damaged = 0;
    const auto total = static_cast<uint32_t>(Store().CountBlobs(BlobType::PipelineKey));
    const uint64_t start = WarmupSteadyNs();
    uint64_t last_line = start, reader_busy = 0;
    const char* phase = "Preparing shaders";
    std::unique_ptr<WarmupPool> pool;
    if (SwitchOn("ZELTOR_PARALLEL_WARMUP")) {
        pool = std::make_unique<WarmupPool>(BlockingWarmupThreads(std::thread::hardware_concurrency()), false);
        warmup_pool = pool.get();
    }
    std::vector<std::string> removal;
    restored_stages.clear();
    // Called for each record and again by the pool while it waits, so it limits its own printing
    // to one line per five seconds. The progress callback is not limited. It takes phase by
    // reference and so shows the later change to "Building pipelines".
    const auto step = [&] {
        const uint64_t now = WarmupSteadyNs();
        if (now - last_line > 4'999'999'999ull) {
            std::printf("Pipeline warm-up: %.0f s, %u read, %u built, %zu queued; reader busy %.1f s, builders busy "
                        "%.1f s\n",
                        WarmupSeconds(now - start), read, pool ? pool->built.load() : loaded, pool ? pool->Queued() : 0,
                        WarmupSeconds(reader_busy), pool ? WarmupSeconds(pool->busy.load()) : 0.0);
            std::fflush(stdout);
            last_line = now;
        }
        // The total was counted before reading began, so the larger of the two numbers is passed
        // to keep the amount read from exceeding it.
        if (progress)
            progress(pool ? pool->built.load() + pool->failed.load() : read, std::max(read, total), phase);
    };
    Store().ForEachNamedBlob(BlobType::PipelineKey, [&](std::string_view name, std::vector<uint8_t> bytes) {
        ++read;
        step();
        const uint64_t began = WarmupSteadyNs();
        // Both loaders have early returns that leave these arrays filled. Without the reset, a
        // stage from the last record would stay in a slot that the next key marks as unused, and
        // would be built into the wrong pipeline.
        working_programs.fill(nullptr);
    working_infos.fill(nullptr);
        working_modules.fill({});
        working_runtime_infos.fill({});
        working_fetch.reset();
        try {
            Serialization::Archive ar;
            ar.container = std::move(bytes);
            Serialization::Reader reader{ar};
            bool ok = false;
            // A record of another version leaves ok false: it is removed without being counted as
            // damaged.
            if (reader.ReadScalar<uint32_t>() == kPipelineRecordVersion)
                ok = reader.ReadScalar<uint32_t>() == 0 ? LoadGraphicsPipeline(ar) : LoadComputePipeline(ar);
            if (ok)
                ++loaded;
            else
                removal.emplace_back(name);
        } catch (const std::exception& e) {
            if (++damaged <= 8)
                std::printf("Pipeline warm-up: damaged record %.*s skipped (%s)\n", static_cast<int>(name.size()),
                            name.data(), e.what());
            // Names are only collected here and removed after the loop, so the store is not
            // changed while it is being walked.
            removal.emplace_back(name);
        }
        reader_busy += WarmupSteadyNs() - began;
    });
    restored_stages.clear();
    const uint32_t threads = pool ? pool->Threads() : 0;
    if (pool) {
        phase = "Building pipelines";
        pool->Wait(step);
        // Cleared before the pool is destroyed below, so that the loaders do not push into a dead
        // pool.
        warmup_pool = nullptr;
        // No lock is needed once Wait has returned, as the workers have finished appending.
        for (auto& [key, pipeline] : built_graphics)
            graphics_pipelines[key] = std::move(pipeline);
        for (auto& [key, pipeline] : built_compute)
            compute_pipelines[key] = std::move(pipeline);
        // A build that failed leaves its slot empty: the game builds that pipeline the normal way.
        for (auto it = graphics_pipelines.begin(); it != graphics_pipelines.end();)
            it = it->second ? std::next(it) : graphics_pipelines.erase(it);
        for (auto it = compute_pipelines.begin(); it != compute_pipelines.end();)
            it = it->second ? std::next(it) : compute_pipelines.erase(it);
        // In pool mode a record counted as loaded when it was queued, so failed builds are taken
        // off afterwards. The min keeps the unsigned number from wrapping below zero.
        loaded -= std::min(loaded, pool->failed.load());
        built_graphics.clear();
        built_compute.clear();
        pool.reset();
    }
    std::printf("Pipeline warm-up: %u of %u pipelines in %.2f s (%u threads), peak process memory %.0f MiB\n", loaded,
                read, WarmupSeconds(WarmupSteadyNs() - start), threads, static_cast<double>(PeakProcessMemory()) / 1048576.0);
    LOG_INFO("Render", "Preloaded {} pipelines", loaded);
    ReportPipelineBinaryCache();
    // Takes in every record that gave no pipeline. With 10 read, 2 damaged, 1 of another version
    // and 1 failed build, loaded is 6 and 4 are reported, though only 3 are removed: a failed
    // build keeps its record.
    if (loaded < read)
        LOG_WARNING("Render", "{} stale pipelines were found. Consider re-generating the cache", read - loaded);
    for (const std::string& name : removal)
        Store().Remove(BlobType::PipelineKey, name);
    if (!removal.empty())
        std::printf("Pipeline warm-up: removed %zu records that cannot be preloaded (%u damaged)\n", removal.size(),
                    damaged);
    Store().FinishPreload();
}

// The store closes last. Shaders and pipelines that finish after the close would not be saved,
// because the Register functions return early on a closed store.
void PipelineCache::Sync() {
    StopWarmUp();
    FinishCompilations();
    Store().Close();
}

// Null stands both for an unknown key and for a slot that is reserved but not built. The cache
// keeps ownership of the result.
const GraphicsPipeline* PipelineCache::FindGraphicsPipeline(const GraphicsPipelineKey& key) const {
    const auto it = graphics_pipelines.find(key);
    return it == graphics_pipelines.end() ? nullptr : it->second.get();
}

const ComputePipeline* PipelineCache::FindComputePipeline(ComputePipelineKey key) const {
    const auto it = compute_pipelines.find(key);
    return it == compute_pipelines.end() ? nullptr : it->second.get();
}

// Leaves out reserved slots without a pipeline, so the list can be shorter than the table.
// ComputeKeys follows the same rule.
std::vector<GraphicsPipelineKey> PipelineCache::GraphicsKeys() const {
    std::vector<GraphicsPipelineKey> keys;
    for (const auto& [key, pipeline] : graphics_pipelines)
        if (pipeline)
            keys.push_back(key);
    return keys;
}

std::vector<ComputePipelineKey> PipelineCache::ComputeKeys() const {
    std::vector<ComputePipelineKey> keys;
    for (const auto& [key, pipeline] : compute_pipelines)
        if (pipeline)
            keys.push_back(key);
    return keys;
}

const Program* PipelineCache::FindProgram(uint64_t hash) const {
    const auto it = programs.find(hash);
    return it == programs.end() ? nullptr : it->second.get();
}

}  // namespace Vulkan
