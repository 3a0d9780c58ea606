// The background warm-up: pool workers read the store's pipeline records and create their stages' modules, the
// GPU thread merges those stages into the program table and installs the pipelines the workers built, a bounded
// step per pipeline lookup.
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_warmup.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/logging/log.h"
#include "video_core/renderer_vulkan/pipelines/overlay_loading.h"
#include "common/serdes.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_create.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_records.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/pipelines/vk_shader_meta.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

using Storage::BlobType;

namespace {

// Caps how many built pipelines one pump moves into the maps. InstallBuilt runs on every pump, so
// a backlog of 200 is cleared over four pumps instead of holding up one of them.
constexpr size_t kInstallsPerPump = 64;
constexpr size_t kEntriesPerBatch = 32;
// Clock values are nanoseconds, so this is 4 ms. With 32 entries a batch, at most 8000 entries a
// second leave the inbox.
constexpr uint64_t kBatchInterval = 4'000'000;
// One second between progress lines. The interval is tested only inside a batch step, so a line
// can come later than that but not earlier.
constexpr uint64_t kProgressInterval = 1'000'000'000;

}  // namespace

// Tests drive the pump with their own clock; the workers' timings stay on the steady clock.
uint64_t PipelineCache::WarmupNow() const {
    return warmup_clock ? warmup_clock() : WarmupSteadyNs();
}

// True only between FinishBackground and StopWarmUp: it is false before a start and again once the
// state has been destroyed.
bool PipelineCache::BackgroundFinished() const {
    return background != nullptr && background->finished;
}

// False means that nothing was started because the store cannot be read concurrently. True does
// not imply a running warm-up: when the cache profile check fails, background stays null, and
// PumpWarmUp and StopWarmUp then return at once.
bool PipelineCache::StartBackgroundWarmUp() {
    if (!Storage::DataBase::ConcurrentReads())
        return false;
    if (!CheckCacheProfile())
        return true;
    // Room for every stored pipeline now, while the map is small: growing it later would rehash hundreds of
    // keys inside one pump.
    graphics_pipelines.reserve(graphics_pipelines.size() +
                               Storage::DataBase::Instance().CountBlobs(BlobType::PipelineKey));
    // The tasks capture this object by reference, so it has to stay at one address until the pool
    // is drained; StopWarmUp is where it is destroyed.
    background = std::make_unique<BackgroundWarmup>();
    BackgroundWarmup& state = *background;
    state.start = WarmupNow();
    state.last_progress = state.start;
    state.threads = BackgroundWarmupThreads(std::thread::hardware_concurrency());
    state.pool = std::make_unique<WarmupPool>(state.threads, true);
    // One task does the whole walk, so the stages map is touched by a single thread and needs no
    // lock. Everything the GPU thread takes from it goes through the entries inbox or the atomics.
    state.pool->Push([this, &state] {
        const uint64_t started = WarmupSteadyNs();
        Storage::DataBase& store = Storage::DataBase::Instance();
        state.total = static_cast<uint32_t>(store.CountBlobs(BlobType::PipelineKey));
        std::vector<std::string> refused;
        store.ForEachNamedBlob(
            BlobType::PipelineKey,
            [&](std::string_view name, std::vector<uint8_t> bytes) {
                // Stays false when ReadWarmEntry throws, so that record is removed like one that
                // was refused. ReadWarmEntry adds to done itself before it returns false, which is
                // why only the catch adds to it here.
                bool queued = false;
                try {
                    queued = ReadWarmEntry(state, std::move(bytes));
                } catch (const std::exception&) {
                    state.done += 1;
                }
                if (!queued)
                    refused.emplace_back(name);
            },
            [&] { return state.stop.load(); });
        // Drops only the map's share of each stage. Queued entries hold their own references,
        // while a stage that no entry uses is destroyed here together with its module.
        state.stages.clear();
        // Records that cannot be read, or whose stages are missing or refused, go once the walk has ended, as the
        // blocking warm-up removes them; records skipped for a merge conflict stay.
        for (const std::string& name : refused)
            store.Remove(BlobType::PipelineKey, name);
        state.reader_wall = WarmupSteadyNs() - started;
        // Cleared after the last entry is queued and reader_wall is written, because the pump
        // takes a false value as leave to finish and print the report.
        state.reading = false;
        return true;
    });
    std::printf("Pipeline warm-up: loading in the background (%u threads)\n", state.threads);
    return true;
}

// Restores the stages of one stored record and queues it for the GPU thread. Returns false when
// the record is unreadable or a stage has no module, and the caller then removes it from the
// store; such a record has already been added to done. A queued record is added later, when it is
// skipped or its pipeline is installed.
bool PipelineCache::ReadWarmEntry(BackgroundWarmup& state, std::vector<uint8_t> bytes) {
    const uint64_t began = WarmupSteadyNs();
    // Runs on every way out, exceptions included, so read counts refused records too.
    const ScopeExit count{[&] {
        state.entries_time += WarmupSteadyNs() - began;
        state.read += 1;
    }};
    const DecodedPipelineRecord decoded = DecodePipelineRecord(bytes);
    if (!decoded.Ok()) {
        state.done += 1;
        return false;
    }
    BackgroundWarmup::Entry entry;
    std::array<uint64_t, 6> stage_hashes{};
    if (const auto* compute = std::get_if<ComputePipelineRecord>(&decoded.record)) {
        entry.compute = true;
        entry.compute_key = ComputePipelineKey{compute->key};
        // A compute pipeline has a single stage, and its key is also that stage's hash in the
        // store. It takes slot 0, where SubmitEntries looks for it.
        stage_hashes[0] = compute->key;
    } else {
        const auto& graphics = std::get<GraphicsPipelineRecord>(decoded.record);
        entry.graphics_key = graphics.key;
        entry.support = graphics.support;
        for (size_t i = 0; i < 6; ++i)
            stage_hashes[i] = graphics.key.stage_hash[i];
    }
    Storage::DataBase& store = Storage::DataBase::Instance();
    const vk::Device device = instance.GetDevice();
    bool usable = true;
    for (size_t slot = 0; slot < 6; ++slot) {
        const uint64_t hash = stage_hashes[slot];
        // A zero hash marks an unused slot. Its pointer in the entry stays null, which
        // SubmitEntries skips.
        if (hash == 0)
            continue;
        // Inserts an empty pointer the first time a hash is seen. A stage that fails to load stays
        // in the map without a module, so later records that use it are refused without reading
        // the store again. The reference holds only because nothing else is inserted before the
        // end of this pass.
        std::shared_ptr<WarmStage>& stage = state.stages[hash];
        if (!stage) {
            const uint64_t stage_began = WarmupSteadyNs();
            uint64_t module_ns = 0;
            stage = std::make_shared<WarmStage>(device);
            Serialization::Archive ar;
            store.Load(BlobType::ShaderMeta, MetaBlobName(hash), ar.container);
            if (!ar.container.empty() && LoadShaderMeta(ar, stage->program->info, stage->fetch_data,
                                                        stage->specialization, stage->permutation)) {
                // LoadShaderMeta replaces the whole specialization, so the pointer to the Info has
                // to be set after it.
                stage->specialization.info = &stage->program->info;
                stage->runtime_info = stage->specialization.runtime_info;
                std::vector<uint32_t> words;
                store.Load(BlobType::ShaderBinary, SpirvBlobName(stage->program->info.shader_hash, stage->permutation),
                           words);
                // Both calls return an empty string on success. BindStoredMotion takes the words
                // for writing and therefore comes first: the check has to see them as they will be
                // given to the driver.
                if (!words.empty() &&
                    BindStoredMotion(stage->program->info, stage->specialization, words).empty() &&
                    CheckStoredSpirv(words).empty()) {
                    const uint64_t module_began = WarmupSteadyNs();
                    stage->module = CompileSPV(words, device);
                    module_ns = WarmupSteadyNs() - module_began;
                    state.modules_time += module_ns;
                    state.modules += 1;
                }
            }
            // Leaves out module creation, which has its own total: a stage that took 5 ms, 3 ms of
            // it in CompileSPV, adds 2 ms here and 3 ms to modules_time.
            state.stage_time += WarmupSteadyNs() - stage_began - module_ns;
            if (!stage->module)
                stage->merged = true;
        }
        // Only the reader writes a stage's module, before any entry holds the stage; merging belongs to the GPU
        // thread and is not looked at here.
        if (!stage->module)
            usable = false;
        // The loop goes on after a stage without a module, so the record's other stages are still
        // restored for later records that share them.
        entry.stages[slot] = stage;
    }
    if (!usable) {
        state.done += 1;
        return false;
    }
    entry.time = WarmupSteadyNs();
    state.entries.Push(std::move(entry));
    return true;
}

// Enters a restored stage into the program table; SubmitEntries holds programs_lock around the
// call. The stage is marked merged first, so it gets one attempt whatever the result. On false
// merged_program stays null, and each later entry that uses the stage is skipped.
bool PipelineCache::MergeWarmStage(WarmStage& stage) {
    stage.merged = true;
    const uint64_t hash = stage.program->info.shader_hash;
    const auto it = programs.find(hash);
    if (it == programs.end()) {
        // Taken before the unique_ptr moves into the table, since merged_program has to point to
        // the program afterwards.
        Program* program = stage.program.get();
        stage.specialization.info = &program->info;
        program->InsertPermut(stage.module, std::move(stage.specialization), stage.permutation);
        programs.emplace(hash, std::move(stage.program));
        // From here the program uses the module. Without this flag the stage's destructor would
        // destroy it when the last entry lets go.
        stage.module_handed_over = true;
        stage.merged_program = program;
        stage.merged_module = stage.module;
        return true;
    }
    // The shader is already known, from a live lookup or from another stage with the same shader
    // hash. Two stored permutations 0 and 1 of one shader meet here: the first created the
    // program, the second is added to it at index 1.
    Program& program = *it->second;
    if (program.PendingInitial())
        return false;
    // The stage's own Program goes away with the stage, so a specialization kept by the existing
    // program must not point into it.
    stage.specialization.info = &program.info;
    const std::optional<uint64_t> found = program.FindPermutation(stage.specialization);
    vk::ShaderModule module{};
    // The stored index has to be kept, because SubmitEntries asks for PermutationInfo by that
    // number. With a stored index of 2, an occupied slot 2 is a conflict and the merge is refused;
    // if slot 2 is empty or past the end, the module goes in there.
    if (!found) {
        if (stage.permutation < program.modules.size() && program.modules[stage.permutation].module)
            return false;
        // The record's Info is the one this permutation was bound with.
        program.InsertPermut(stage.module, std::move(stage.specialization), stage.permutation,
                             std::make_unique<Shader::Info>(stage.program->info));
        stage.module_handed_over = true;
        module = stage.module;
    } else if (*found == stage.permutation) {
        // The program already has this permutation at the same index, so its module is used.
        // module_handed_over stays false and the stage destroys its own duplicate. The same
        // specialization at another index, say found at 0 but stored as 1, is refused.
        module = program.modules[*found].module;
    } else {
        return false;
    }
    stage.merged_program = &program;
    stage.merged_module = module;
    return true;
}

// Moves finished pipelines into the maps on the GPU thread. If a draw has created the same
// pipeline since the entry was submitted, the existing one stays and the built one is dropped; it
// still counts as done, but not as installed.
void PipelineCache::InstallBuilt(BackgroundWarmup& state) {
    for (BackgroundWarmup::Built& built : state.built.Take(kInstallsPerPump)) {
        if (built.graphics) {
            if (graphics_pipelines.try_emplace(built.graphics_key, nullptr).second) {
                graphics_pipelines[built.graphics_key] = std::move(built.graphics);
                ++state.installed;
            }
        } else if (built.compute) {
            if (compute_pipelines.try_emplace(built.compute_key, nullptr).second) {
                compute_pipelines[built.compute_key] = std::move(built.compute);
                ++state.installed;
            }
        }
        state.done += 1;
    }
}

// Turns queued entries into build tasks on the GPU thread. All that needs the program table is
// settled here, so that the workers never look anything up in it.
void PipelineCache::SubmitEntries(BackgroundWarmup& state) {
    for (BackgroundWarmup::Entry& entry : state.entries.Take(kEntriesPerBatch)) {
        state.read_queue += WarmupSteadyNs() - entry.time;
        // Rendering may have needed this pipeline while its entry waited, and a second build would
        // only be thrown away by InstallBuilt.
        const bool present = entry.compute ? compute_pipelines.contains(entry.compute_key)
                                           : graphics_pipelines.contains(entry.graphics_key);
        if (present) {
            state.done += 1;
            continue;
        }
        std::array<const Shader::Info*, 6> stage_infos{};
        std::array<vk::ShaderModule, 6> modules{};
        std::array<Shader::RuntimeInfo, 6> runtime_infos{};
        std::optional<Shader::Gcn::FetchShaderData> fetch;
        bool usable = true;
        {
            // Held over merging and over reading the merged results, and released before the task
            // is pushed, so no build runs under it.
            std::unique_lock lock{programs_lock};
            for (size_t slot = 0; slot < 6 && usable; ++slot) {
                WarmStage* stage = entry.stages[slot].get();
                if (stage == nullptr)
                    continue;
                if (!stage->merged)
                    MergeWarmStage(*stage);
                // Null both for a merge refused just now and for one refused while an earlier
                // entry was handled.
                usable = stage->merged_program != nullptr;
                if (!usable)
                    break;
                stage_infos[slot] = &stage->merged_program->PermutationInfo(stage->permutation);
                modules[slot] = stage->merged_module;
                // The stage's stored runtime info: the constructor reads a few of its fields even when it builds
                // from a record, and the live pipeline had these values.
                runtime_infos[slot] = stage->runtime_info;
                if (stage->fetch_data)
                    fetch = stage->fetch_data;
            }
        }
        if (!usable) {
            state.done += 1;
            continue;
        }
        state.submitted += 1;
        // The task owns the entry, and with it a share of each stage, so the stages outlive the
        // build even after the reader has cleared its map.
        state.pool->Push([this, &state, submitted = WarmupSteadyNs(), entry = std::move(entry), stage_infos, modules,
                          runtime_infos, fetch]() mutable {
            const uint64_t began = WarmupSteadyNs();
            state.build_queue += began - submitted;
            // Counted also when construction raises (the pool logs it as failed).
            const ScopeExit done{[&] {
                state.builds_time += WarmupSteadyNs() - began;
                state.completed += 1;
            }};
            BackgroundWarmup::Built built;
            if (entry.compute) {
                built.compute_key = entry.compute_key;
                built.compute = std::make_unique<ComputePipeline>(instance, &scheduler, desc_heap.get(), profile,
                                                                  *driver_cache, entry.compute_key,
                                                                  *stage_infos[0], modules[0]);
            } else {
                built.graphics_key = entry.graphics_key;
                built.graphics = std::make_unique<GraphicsPipeline>(instance, &scheduler, desc_heap.get(), profile,
                                                                    entry.graphics_key, *driver_cache, stage_infos,
                                                                    runtime_infos, fetch, modules, entry.support, true);
            }
            // Pushed while the task is still running. PumpWarmUp asks the pool before it looks at
            // this inbox, so it cannot finish with a pipeline on its way between the two.
            state.built.Push(std::move(built));
            return true;
        });
    }
}

// Prints the totals and closes the warm-up. PumpWarmUp calls it once, as finished makes later
// pumps return early; the state itself remains until StopWarmUp.
void PipelineCache::FinishBackground(BackgroundWarmup& state) {
    const uint64_t now = WarmupNow();
    std::printf("Pipeline warm-up: %u of %u pipelines in %.2f s in the background (%u threads)\n", state.installed,
                state.total.load(), WarmupSeconds(now - state.start), state.threads);
    LOG_INFO("Render", "Preloaded {} pipelines in the background", state.installed);
    ReportPipelineBinaryCache();
    std::printf("Warm-up profile: reader wall %.3f s, entries %.3f s, shader IO/meta %.3f s, modules %.3f s (%u); GPU "
                "pump %.3f s, max %.3f ms, gap max %.3f ms, batches %u; builds %.3f thread-s, read queue %.3f "
                "item-s, build queue %.3f item-s\n",
                WarmupSeconds(state.reader_wall), WarmupSeconds(state.entries_time), WarmupSeconds(state.stage_time),
                WarmupSeconds(state.modules_time), state.modules.load(), WarmupSeconds(state.pump_time),
                static_cast<double>(state.pump_max) / 1e6, static_cast<double>(state.gap_max) / 1e6, state.batches,
                WarmupSeconds(state.builds_time), WarmupSeconds(state.read_queue), WarmupSeconds(state.build_queue));
    const PipelineBinaryStats& b = g_pipeline_binary_stats;
    std::printf("Pipeline binary profile: keys %.3f thread-s, disk/decode/migration %.3f thread-s, binary handles "
                "%.3f thread-s, driver restore %.3f thread-s, driver compile %.3f thread-s\n",
                WarmupSeconds(b.key_ns), WarmupSeconds(b.load_ns), WarmupSeconds(b.handles_ns), WarmupSeconds(b.restore_ns),
                WarmupSeconds(b.compile_ns));
    const uint32_t n = g_zeltor_pipelines_built.load();
    // With no pipelines built the divisor is 1, so the averages print as 0 and not as a division
    // by zero.
    const double divisor = static_cast<double>(n == 0 ? 1 : n);
    const uint64_t total_ns = g_zeltor_pipeline_total_ns.load();
    // Capped because the difference below is unsigned: a driver time of 12 against a total of 10
    // is taken as 10 and leaves 0, where a plain subtraction would wrap.
    const uint64_t driver_ns = std::min(g_zeltor_pipeline_driver_ns.load(), total_ns);
    std::printf("Pipeline build time: %u graphics pipelines, %.1f ms each (driver %.1f ms, the rest %.1f ms), %.1f s "
                "in all\n",
                n, static_cast<double>(total_ns) / 1e6 / divisor, static_cast<double>(driver_ns) / 1e6 / divisor,
                static_cast<double>(total_ns - driver_ns) / 1e6 / divisor, WarmupSeconds(total_ns));
    std::fflush(stdout);
    state.finished = true;
    ZeltorOverlay::SetBackgroundLoading(0, 0);
    Storage::DataBase::Instance().FinishPreload();
}

// One bounded step: install what is built, then at most once per batch interval submit more and
// test for the end. With a batch at 10 ms, a pump at 13 ms only installs and one at 14 ms submits
// again. A zero last_batch lets the first pump submit at once.
void PipelineCache::PumpWarmUp() {
    if (background == nullptr || background->finished)
        return;
    BackgroundWarmup& state = *background;
    const uint64_t now = WarmupNow();
    // Zero stands for no earlier pump, so the first one records no gap.
    if (state.last_pump != 0)
        state.gap_max = std::max(state.gap_max, now - state.last_pump);
    state.last_pump = now;
    InstallBuilt(state);
    if (state.last_batch == 0 || now - state.last_batch >= kBatchInterval) {
        state.last_batch = now;
        state.batches += 1;
        // A build that throws never reaches the built inbox and is counted by the pool as failed,
        // so the two are added. The total shown is raised to this sum if needed, so progress never
        // passes 100 percent.
        const uint32_t done = state.done + state.pool->failed;
        ZeltorOverlay::SetBackgroundLoading(done, std::max(state.total.load(), done));
        SubmitEntries(state);
        if (now - state.last_progress >= kProgressInterval) {
            std::printf("Warm-up progress: %.2f s, read %u, submitted %u, completed %u, done %u/%u, batches %u, "
                        "reading %u\n",
                        WarmupSeconds(now - state.start), state.read.load(), state.submitted.load(),
                        state.completed.load(), state.done.load(), state.total.load(), state.batches,
                        state.reading ? 1u : 0u);
            state.last_progress = now;
        }
        // Tested in the order the work flows: reader, entries, pool, built. Work only moves
        // forward, so a step found empty after those before it cannot fill again. In another order
        // an item could slip past the test.
        if (!state.reading && state.entries.Empty() && state.pool->Idle() && state.built.Empty())
            FinishBackground(state);
    }
    const uint64_t spent = WarmupNow() - now;
    state.pump_time += spent;
    state.pump_max = std::max(state.pump_max, spent);
}

void PipelineCache::StopWarmUp() {
    if (background == nullptr)
        return;
    // Set before the drain so that the walk over the store can end early. The drain comes before
    // the reset because the tasks use the state by reference.
    background->stop = true;
    background->pool->Drain();
    // Destroyed here, while the device exists: built pipelines still in the inbox and unmerged stages' modules.
    background.reset();
    ZeltorOverlay::SetBackgroundLoading(0, 0);
}

}  // namespace Vulkan
