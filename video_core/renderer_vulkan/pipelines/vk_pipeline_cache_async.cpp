// Asynchronous shader and pipeline compilation: a missing permutation is captured (translated, specialised, its
// vertex-fetch descriptors snapshotted) on a capture worker while the GPU thread waits, then compiled on a compile
// worker; a missing graphics pipeline is built on a compile worker. Results are published on the GPU thread.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/renderer_vulkan/pipelines/vk_async_compilation.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

namespace {

// Takes a start point and reads the clock itself, so each caller stores now() before a step and
// adds the result to a counter after it; 2.5 ms of work gives 2500000.
uint64_t Nanoseconds(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count());
}

// Reads the environment once, on the first call, so a later change to the variable has no effect.
// Unset means true, and so does a value such as "1"; a value whose first character is '0' turns it
// off, which makes WaitForPending drain every job instead of one.
bool TargetedWait() {
    static const bool targeted = [] {
        const char* env = std::getenv("ZELTOR_TARGETED_WAIT");
        return env == nullptr || env[0] != '0';
    }();
    return targeted;
}

}  // namespace

// Cleans up whatever a job still holds when it is dropped part way. After a successful publication
// the module handle is already null, so the module now owned by the program survives this.
AsyncShaderCompilation::~AsyncShaderCompilation() {
    if (module)
        device.destroyShaderModule(module);
    // The IR was translated out of the pools, so it has to go before they are handed back, where
    // another job may take and reuse them.
    ir.reset();
    if (pools)
        pool.Recycle(std::move(pools));
}

// True only while the program's first permutation is compiling. Until PublishShaders runs,
// program.info has not yet been replaced by the translated one; a pending later permutation gives
// false because that info is already in place.
bool Program::PendingInitial() const {
    return pending != nullptr && pending->initial;
}

// The compile workers must exist and the setting must be on. The setting is asked for on each
// call, not cached here.
bool PipelineCache::AsyncCompilation() const {
    return compile_compiler != nullptr && source.async_shaders();
}

// Returns true only when a compile job is running for the program. A false result has two
// meanings: if a worker refused the job, the program is untouched and the caller can ask again; if
// the capture itself failed, the program or the spec has been marked as failed.
bool PipelineCache::QueueShader(Program& program, Shader::HwStage stage, Shader::SwStage sw_stage,
                                const Shader::ShaderParams& params, Shader::RuntimeInfo runtime_info,
                                Shader::Backend::Bindings bindings, uint64_t permutation, bool initial,
                                std::optional<Shader::StageSpecialization> spec) {
    // Tested before anything is copied or translated, so a full compile queue doesn't cost the GPU
    // thread a capture whose result would be thrown away.
    if (!compile_compiler->HasCapacity())
        return false;
    const auto filling = std::chrono::steady_clock::now();
    // Shared between the worker tasks and the program. Each task captures the shared pointer, so
    // the record outlives this call however long the task stays queued.
    auto record = std::make_shared<AsyncShaderCompilation>(stage, sw_stage, params, compiler_pool,
                                                           instance.GetDevice());
    record->runtime_info = runtime_info;
    if (stage == Shader::HwStage::Geometry && runtime_info.gs_info.copy_shader_code != nullptr &&
        runtime_info.gs_info.copy_shader_size != 0) {
        const uint32_t* copy = runtime_info.gs_info.copy_shader_code;
        // The size counts 32-bit words, not bytes. The runtime info is then pointed at this
        // vector, so the compile worker, which runs after the GPU thread has moved on, doesn't
        // read guest memory.
        record->copy_shader.assign(copy, copy + runtime_info.gs_info.copy_shader_size);
        record->runtime_info.gs_info.copy_shader_code = record->copy_shader.data();
    }
    record->bindings = bindings;
    record->permutation = permutation;
    record->initial = initial;
    // Only a fallback for now: a successful capture overwrites it with a specialization built from
    // the translated info.
    if (spec)
        record->spec = *spec;
    g_zeltor_snapshot_ns.fetch_add(Nanoseconds(filling), std::memory_order_relaxed);

    // The capture reads guest memory, so the GPU thread waits for it before the command stream goes on.
    AsyncJob<bool> capture;
    // Plain pointers into the cache are enough here, because the capture task is waited for below
    // before this function returns.
    const Shader::Profile* profile_ptr = &profile;
    const std::function<void(uint64_t)>* hook = &source.capture_hook;
    const bool accepted = capture.Start(
        *capture_compiler,
        // The permutation is recorded with the GPU thread's runtime info, whose copy shader is the guest's, so
        // that later lookups match it; the translation reads the job's own copy.
        [record, profile_ptr, hook, before = runtime_info] {
            const auto started = std::chrono::steady_clock::now();
            if (*hook)
                (*hook)(record->info.shader_hash);
            auto [pools, reused] = record->pool.Acquire();
            if (reused)
                g_zeltor_pool_reuses.fetch_add(1, std::memory_order_relaxed);
            // An IR left from before would refer to the old pools, so it is dropped before they
            // are replaced.
            record->ir.reset();
            record->pools = std::move(pools);
            record->ir.emplace(Shader::TranslateProgram(record->code, *record->pools, record->info,
                                                        record->runtime_info, *profile_ptr));
            g_zeltor_shaders_translated.fetch_add(1, std::memory_order_relaxed);
            // Has to follow the translation, which is given the same record->info that the
            // specialization and the snapshot read.
            record->spec = Shader::StageSpecialization{record->info, before, *profile_ptr, record->bindings};
            record->snapshot.Capture(record->info);
            g_zeltor_capture_ns.fetch_add(Nanoseconds(started), std::memory_order_relaxed);
            return true;
        },
        false);
    // Nothing has been stored in the program yet, so returning here leaves no trace of the
    // attempt.
    if (!accepted)
        return false;
    const auto waiting = std::chrono::steady_clock::now();
    capture.Wait();
    g_zeltor_guest_wait_ns.fetch_add(Nanoseconds(waiting), std::memory_order_relaxed);
    // After Wait the job is over, so an empty Poll means the capture ended without a value, not
    // that it is still running.
    if (!capture.Poll()) {
        // A failed first capture marks the whole program, since it has no permutation at all. A
        // failed later one only adds its spec to failed_specs, leaving the published permutations
        // alone.
        if (initial) {
            program.failed = true;
        } else if (spec) {
            // The spec outlives this call inside the program, so its info pointer is turned to the
            // Info that lives as long as the program does.
            spec->info = &program.info;
            program.failed_specs.push_back(std::move(*spec));
        }
        LOG_ERROR("Render.Vulkan", "zeltor: shader {:#x}/{} capture failed: {}", params.hash, permutation,
                  capture.Error());
        return false;
    }

    // The task touches the record and not the program, so the GPU thread can go on using the
    // program while it runs; the two meet again in PublishShaders.
    const bool started = record->job.Start(
        *compile_compiler,
        [record, profile_ptr, stage, hash = params.hash] {
            const auto begun = std::chrono::steady_clock::now();
            // Stays installed until the task returns, so emission sees the vertex-fetch
            // descriptors as they were at capture time, even if the guest has since changed them.
            Shader::Gcn::ScopedFetchShaderSnapshot installed{record->snapshot};
            // A copy, so that emission can advance the counters while record->bindings keeps the
            // starting values the specialization was built with.
            Shader::Backend::Bindings counters = record->bindings;
            std::vector<uint32_t> spirv =
                Shader::Backend::SPIRV::EmitSPIRV(*profile_ptr, record->runtime_info, *record->ir, counters);
            DumpShader(record->code, hash, stage, record->permutation, "bin");
            DumpShader(spirv, hash, stage, record->permutation, "spv");
            // A replacement file is read but the module is built from the generated code.
            (void)GetShaderPatch(hash, stage, record->permutation, "spv");
            record->module = CompileSPV(spirv, record->device);
            record->spirv = std::move(spirv);
            // Publication needs only the module and the words, so the IR and then its pools are
            // released here on the worker, letting the next capture reuse the pools without
            // waiting for the GPU thread.
            record->ir.reset();
            record->pool.Recycle(std::move(record->pools));
            g_zeltor_async_ns.fetch_add(Nanoseconds(begun), std::memory_order_relaxed);
            return record;
        },
        true);
    if (!started)
        return false;
    // Set only once the job has been accepted. The pointer marks the program as busy, and the list
    // is what PublishShaders walks.
    program.pending = record;
    pending_programs.push_back(&program);
    return true;
}

// Moves finished shader jobs into their programs. With wait false it takes only what is done and
// leaves running jobs listed; with wait true it blocks on each job in turn.
void PipelineCache::PublishShaders(bool wait) {
    // The index advances only past running jobs. Removal moves the last entry into the freed slot,
    // so that slot must be looked at again: with A, B, C and A done, the list becomes C, B and i
    // stays 0. Order is not kept.
    for (size_t i = 0; i < pending_programs.size();) {
        Program& program = *pending_programs[i];
        // A copy of the pointer, because program.pending is reset below while the record is still
        // being read.
        const std::shared_ptr<AsyncShaderCompilation> record = program.pending;
        if (!record) {
            pending_programs[i] = pending_programs.back();
            pending_programs.pop_back();
            continue;
        }
        if (wait)
            record->job.Wait();
        const std::optional<std::shared_ptr<AsyncShaderCompilation>> done = record->job.Poll();
        // Neither a value nor a failure means the job is still running.
        if (!done && !record->job.Failed()) {
            ++i;
            continue;
        }
        const uint64_t hash = program.info.shader_hash;
        if (done) {
            SetObjectName(instance.GetDevice(), record->module,
                          std::string_view(GetShaderName(record->info.hw_stage, hash, record->permutation)));
            // Info, permutation list and pending pointer change together under the lock, so a
            // thread holding it sees the program either before or after publication. It is
            // released before the registration calls.
            std::unique_lock lock{programs_lock};
            std::unique_ptr<Shader::Info> own;
            // The first permutation supplies the program's own info, plus a separate copy in
            // published_info. A later one keeps its Info beside its module, so program.info
            // doesn't change under the earlier permutations.
            if (record->initial) {
                program.info = std::move(record->info);
                // user_data is a view of words the Info doesn't own, so it is cleared before the
                // Info is kept for good.
                program.info.user_data = {};
                program.published_info = std::make_unique<Shader::Info>(program.info);
            } else {
                own = std::make_unique<Shader::Info>(std::move(record->info));
                own->user_data = {};
            }
            // The info the spec was built on has just been moved out of the record, so it is
            // redirected before the spec is stored.
            record->spec.info = &program.info;
            program.InsertPermut(record->module, std::move(record->spec), record->permutation, std::move(own));
            // The program owns the module now; with the handle cleared, the record's destructor
            // won't destroy it.
            record->module = vk::ShaderModule{};
            program.pending.reset();
            lock.unlock();
            RegisterShaderMeta(program.PermutationInfo(record->permutation), program.modules[record->permutation].spec,
                               HashCombine(hash, record->permutation), record->permutation);
            RegisterShaderBinary(std::move(record->spirv), hash, record->permutation);
        } else {
            if (record->initial) {
                program.failed = true;
            } else {
                record->spec.info = &program.info;
                program.failed_specs.push_back(std::move(record->spec));
            }
            program.pending.reset();
            LOG_ERROR("Render.Vulkan", "zeltor: shader {:#x}/{} compilation failed: {}", hash, record->permutation,
                      record->job.Error());
        }
        pending_programs[i] = pending_programs.back();
        pending_programs.pop_back();
    }
}

// Copies the current selection into a record so that the selection can change for the next draw
// while a worker builds this pipeline. Returns false, with nothing listed, when the worker refuses
// the job.
bool PipelineCache::QueueGraphics() {
    const auto started = std::chrono::steady_clock::now();
    auto record = std::make_shared<AsyncGraphicsCompilation>();
    record->runtime_infos = gpu_selection.runtime_infos;
    record->modules = gpu_selection.modules;
    record->fetch_data = gpu_selection.fetch_shader;
    record->key = gpu_selection.key;
    record->live_infos = gpu_selection.infos;
    for (size_t n = 0; n < 6; ++n) {
        const Shader::Info* live = gpu_selection.infos[n];
        if (live == nullptr)
            continue;
        // The order matters: copy the words, copy the Info, point the copy at the copied words,
        // and only then capture, so that the snapshot and the build both work from private data.
        // Empty stages keep a null entry.
        record->private_user_data[n].assign(live->user_data.begin(), live->user_data.end());
        record->private_infos[n] = std::make_unique<Shader::Info>(*live);
        record->private_infos[n]->user_data = record->private_user_data[n];
        record->snapshots[n].Capture(*record->private_infos[n]);
        record->infos[n] = record->private_infos[n].get();
    }
    const bool accepted = record->job.Start(
        *compile_compiler,
        [this, record] {
            // Slot 3 is the vertex stage in the numbering LogicalStageToStageBit uses, hence the
            // one whose fetch descriptors are needed.
            Shader::Gcn::ScopedFetchShaderSnapshot installed{record->snapshots[3]};
            const auto begun = std::chrono::steady_clock::now();
            // Each worker builds into the cache at its own index, not into driver_cache;
            // FinishCompilations merges them back.
            const vk::PipelineCache cache = *worker_caches[AsyncCompiler::worker_index];
            record->pipeline = std::make_unique<GraphicsPipeline>(
                instance, &scheduler, desc_heap.get(), profile, record->key, cache, record->infos,
                record->runtime_infos, record->fetch_data, record->modules, record->support, false);
            g_zeltor_async_ns.fetch_add(Nanoseconds(begun), std::memory_order_relaxed);
            return record;
        },
        false);
    if (accepted)
        pending_graphics.emplace(gpu_selection.key, record);
    g_zeltor_snapshot_ns.fetch_add(Nanoseconds(started), std::memory_order_relaxed);
    return accepted;
}

// Moves finished pipelines into graphics_pipelines, with wait meaning the same as in
// PublishShaders. Erasing returns the next iterator, so the loop can go on while it removes
// entries.
void PipelineCache::PublishGraphics(bool wait) {
    for (auto it = pending_graphics.begin(); it != pending_graphics.end();) {
        AsyncGraphicsCompilation& record = *it->second;
        if (wait)
            record.job.Wait();
        const bool finished_now = record.job.Poll().has_value();
        if (finished_now) {
            // The pipeline was built against the record's private infos, which go away with the
            // record, so it is switched to the live ones before the entry is erased.
            record.pipeline->SetStages(record.live_infos);
            RegisterPipelineData(record.key, record.key.Hash(), record.support);
            graphics_pipelines.try_emplace(record.key, std::move(record.pipeline));
            ++pipelines_built;
            it = pending_graphics.erase(it);
            continue;
        }
        // A failed record stays in the map under its key, so the flag keeps later passes from
        // logging the same error again.
        if (record.job.Failed() && !record.failure_reported) {
            LOG_ERROR("Render.Vulkan", "zeltor: pipeline {:#x} compilation failed: {}", record.key.Hash(),
                      record.job.Error());
            record.failure_reported = true;
        }
        ++it;
    }
}

// Blocks until some compilation the GPU thread depends on is over, then publishes. True means it
// waited and the caller can look again; false means nothing was pending or, in targeted mode, that
// nothing was skipped on account of a pending job.
bool PipelineCache::WaitForPending() {
    if (pending_programs.empty() && pending_graphics.empty())
        return false;
    if (!TargetedWait()) {
        PublishShaders(true);
        PublishGraphics(true);
        return true;
    }
    if (!skipped_for_pending)
        return false;
    // A stage of the current selection is still compiling, so only that shader is waited for.
    // PublishShaders(false) then also picks up others that happen to be done.
    if (gpu_selection.stage_pending && gpu_selection.pending_job != nullptr &&
        gpu_selection.pending_job->pending != nullptr) {
        gpu_selection.pending_job->pending->job.Wait();
        PublishShaders(false);
        return true;
    }
    // With all stages ready, the pipeline for the selected key can be what is missing.
    if (!gpu_selection.stage_pending) {
        const auto it = pending_graphics.find(gpu_selection.key);
        if (it != pending_graphics.end()) {
            it->second->job.Wait();
            PublishGraphics(false);
            return true;
        }
    }
    if (!pending_programs.empty()) {
        // An entry may have lost its pending record already; there is nothing to wait for then,
        // and PublishShaders drops it from the list.
        if (const auto& record = pending_programs.front()->pending)
            record->job.Wait();
        PublishShaders(false);
        return true;
    }
    // begin() is valid here: the first check ruled out both containers being empty, and
    // pending_programs was just found empty.
    pending_graphics.begin()->second->job.Wait();
    PublishGraphics(false);
    return true;
}

// Copies the contents of driver_cache into each worker cache, so workers can reuse pipelines
// already known to the driver. The flag makes it happen once; without compile workers it does
// nothing.
void PipelineCache::SeedWorkerCaches() {
    if (!compile_compiler || worker_caches_seeded)
        return;
    const vk::PipelineCache main = *driver_cache;
    for (vk::UniquePipelineCache& cache : worker_caches) {
        const vk::Result result = instance.GetDevice().mergePipelineCaches(*cache, 1, &main);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to seed compiler pipeline cache");
    }
    worker_caches_seeded = true;
}

void PipelineCache::ReportCompilerStats() {
    if (!compile_compiler)
        return;
    const size_t capture_queue = capture_compiler->QueuedTasks();
    const size_t compile_queue = compile_compiler->QueuedTasks();
    const double capture_wait = static_cast<double>(capture_compiler->TakeQueueWaitNs()) / 1e6;
    const double compile_wait = static_cast<double>(compile_compiler->TakeQueueWaitNs()) / 1e6;
    const size_t retained = compiler_pool.Retained();
    // The exchange resets the counter, so the figure covers the time since the last report, while
    // queue lengths and retained pools are momentary values.
    const uint32_t reused = g_zeltor_pool_reuses.exchange(0, std::memory_order_relaxed);
    std::printf("Compiler stats: capture queue %zu, compile queue %zu; queue waits: capture %.1f ms, compile "
                "%.1f ms; pools retained %zu, reused %u\n",
                capture_queue, compile_queue, capture_wait, compile_wait, retained, reused);
}

// Shuts down in a fixed order: stop the workers, publish what they produced, then merge their
// caches, so that the merge includes what those builds added. The finished flag makes a second
// call harmless.
void PipelineCache::FinishCompilations() {
    if (!compile_compiler || finished)
        return;
    finished = true;
    capture_compiler->Stop();
    compile_compiler->Stop();
    PublishShaders(true);
    PublishGraphics(true);
    std::vector<vk::PipelineCache> sources;
    for (const vk::UniquePipelineCache& cache : worker_caches)
        sources.push_back(*cache);
    // Vulkan requires at least one source cache in a merge.
    if (sources.empty())
        return;
    const vk::Result result = instance.GetDevice().mergePipelineCaches(
        *driver_cache, static_cast<uint32_t>(sources.size()), sources.data());
    // Unlike the seeding, a failed merge is only logged: the pipelines themselves are already
    // published, and just the cached data is lost.
    if (result != vk::Result::eSuccess)
        LOG_ERROR("Render.Vulkan", "zeltor: compiler cache merge failed: {}", vk::to_string(result));
}

}  // namespace Vulkan
