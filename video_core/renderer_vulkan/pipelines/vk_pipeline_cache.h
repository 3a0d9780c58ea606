// The pipeline cache: turns the current register state into a Vulkan pipeline. Guest shaders are known as programs
// keyed by their shader hash, each with its compiled permutations; graphics and compute pipelines are keyed by
// their keys and live until the cache is destroyed. Every lookup runs on the GPU thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/pipelines/vk_async_compiler.h"
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_driver_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_counters.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"
#include "video_core/renderer_vulkan/pipelines/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/pipelines/vk_stage_specialization.h"
#include "video_core/renderer_vulkan/pipelines/vk_warmup_pool.h"

namespace Serialization {
struct Archive;
}

namespace Vulkan {

class Instance;
class Scheduler;
class DescriptorHeap;
struct PreparedDraw;
struct AsyncShaderCompilation;
struct AsyncGraphicsCompilation;


// HashCombine(shader hash, permutation index): the stage hash that names a permutation.
constexpr uint64_t HashCombine(uint64_t hash, uint64_t index) {
    return hash ^ (index + 0x9E3779B9ull + (hash << 12) + (hash >> 4));
}

// Compile workers: `env` (ZELTOR_COMPILE_THREADS, null or empty when unset) as a decimal number, 0 giving 1 and
// 33 or more or a negative value giving 32; unset, P - min(P, 4) within 2..10 for P usable processors.
uint32_t CompileWorkerCount(const char* env, uint32_t processors);
// The processors of the process's affinity mask (the hardware thread count when it cannot be read), at least 1.
uint32_t UsableProcessors();
// Capture workers: 1 below 8 usable processors, else 2.
uint32_t CaptureWorkerCount(uint32_t processors);

// One guest shader and its compiled permutations.
class Program {
public:
    struct Module {
        vk::ShaderModule module{};
        Shader::StageSpecialization spec{};
        // The Info this permutation's translation produced, when it binds with another than the program's: what a
        // shader reads depends on its specialisation (with colour off a pixel shader reads none of its colour's
        // user data). `info` is the GPU thread's (its user data are set at each lookup); `published_info` the
        // unchanging copy that preparing threads start from. Both null: the program's Info.
        std::unique_ptr<Shader::Info> info;
        std::shared_ptr<const Shader::Info> published_info;
    };

    Program(Shader::HwStage hw_stage, Shader::SwStage sw_stage, const Shader::ShaderParams& params)
        : info{hw_stage, sw_stage, params} {}
    // A program whose Info a stored meta record fills.
    Program() : info{Shader::HwStage::Compute, Shader::SwStage::Compute, Shader::ShaderParams{}} {}

    // Stores a permutation at `index`; the list grows with empty entries up to it. `own_info` is the Info it binds
    // with when that is not the program's; without one, a permutation that keeps its module keeps its Info.
    void InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec, uint64_t index,
                      std::unique_ptr<Shader::Info> own_info = nullptr);
    // The Info that permutation `index` binds with: its own, or the program's.
    Shader::Info& PermutationInfo(uint64_t index);
    // The first permutation is being captured or compiled.
    bool PendingInitial() const;
    // The first permutation with a module whose specialisation equals `spec`.
    std::optional<uint64_t> FindPermutation(const Shader::StageSpecialization& spec) const;

    Shader::Info info;
    boost::container::small_vector<Module, 8> modules;
    uint64_t last_permutation = 0;
    std::unique_ptr<Shader::Info> published_info;
    std::shared_ptr<AsyncShaderCompilation> pending;
    bool failed = false;
    std::vector<Shader::StageSpecialization> failed_specs;
};

// Where the cache reads the GPU state from: the register file, the compute block of the queue being served, the
// register-stream hash, and how much guest memory is readable from an address.
struct PipelineRegisterSource {
    const AmdGpu::Regs* regs = nullptr;
    std::function<std::span<const uint32_t, AmdGpu::ComputeBlockDwords>()> compute_block;
    const uint64_t* state_hash = nullptr;
    // Bytes readable from an address, at most the size asked (the memory manager's clamp by default).
    std::function<uint64_t(uint64_t address, uint64_t size)> clamp;
    // The player's async_shaders setting (the settings record by default).
    std::function<bool()> async_shaders;
    // The user cache directory and the game serial that name the driver cache file; empty: the user paths and the
    // running game.
    std::filesystem::path cache_dir;
    std::string game_serial;
    // Runs in every capture job before translation with the shader hash; an exception fails the capture (tests).
    std::function<void(uint64_t)> capture_hook;
};

class PipelineCache {
public:
    PipelineCache(const Instance& instance, Scheduler& scheduler, PipelineRegisterSource source,
                  uint32_t buffer_page_bits);
    ~PipelineCache();
    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    // The pipeline of the current registers, or null (the draw is skipped; PipelineFailLine says why).
    const GraphicsPipeline* GetGraphicsPipeline(DrawIndirectParams params, const PreparedDraw* prepared);
    // The pipeline of a draw prepared ahead, when it still matches the live registers and code; never builds.
    const GraphicsPipeline* TryPreparedPipeline(const PreparedDraw& prepared);
    // On a preparing thread, with the thread's own selection (its worker_context a PipelineWorkerContext): builds
    // the key from published programs only. False for tessellation, a refused key or a program not available.
    bool PrepareGraphicsPipeline(PipelineSelection& selection);
    // The prepared draw whose pipeline the current draw used, or null.
    const PreparedDraw* LastPreparedDraw() const { return last_prepared_draw; }
    const ComputePipeline* GetComputePipeline();
    // Stops both compilers after their queued work, publishes everything and merges the worker caches into the
    // driver cache. The compilers refuse work afterwards.
    void FinishCompilations();

    // True when the draw that last got no pipeline waits for a shader or pipeline compilation.
    bool SkippedForPending() const { return skipped_for_pending; }
    // Waits for the work the last skipped draw needs and publishes it; false when nothing was pending.
    bool WaitForPending();
    // Moves finished shader compilations into their programs and finished pipelines into the map.
    void PublishShaders(bool wait);
    void PublishGraphics(bool wait);
    bool AsyncCompilation() const;
    void SeedWorkerCaches();
    void ReportCompilerStats();

    // Writes the merged driver caches to the driver cache file when pipelines were created and the data changed.
    bool SaveDriverCache();
    // The save of an exit, where no destructor runs: stops the saver thread of the live pipeline cache and saves
    // once, waiting at most `limit` for it (a line says so when that is not enough). False when nothing was saved.
    static bool SaveDriverCacheAtExit(std::chrono::milliseconds limit);
    // The merged data of the driver cache and every worker cache, or none when the driver fails.
    std::optional<std::vector<uint8_t>> MergedDriverCacheData();
    const DriverCacheSaver* GetDriverCacheSaver() const { return driver_cache_saver.get(); }
    size_t PendingGraphicsCount() const { return pending_graphics.size(); }
    size_t PendingProgramCount() const { return pending_programs.size(); }
    AsyncCompiler& CompileCompiler() { return *compile_compiler; }
    AsyncCompiler& CaptureCompiler() { return *capture_compiler; }

    // Replaces every permutation that uses `old` by a module of `spirv` and evicts the pipelines recorded for
    // `old`; the new module, or none when no permutation used it.
    std::optional<vk::ShaderModule> ReplaceShader(vk::ShaderModule old, std::span<const uint32_t> spirv);

    // Shader files in the user shader directory: dumps ("dumps", when ZELTOR_DUMP_SHADERS is on) and
    // replacements ("patch"), named "{stage}_{hash:#018x}_{permutation}.{extension}".
    static void DumpShader(std::span<const uint32_t> words, uint64_t hash, Shader::HwStage stage,
                           uint64_t permutation, std::string_view extension);
    static std::optional<std::vector<uint32_t>> GetShaderPatch(uint64_t hash, Shader::HwStage stage,
                                                                uint64_t permutation, std::string_view extension);
    static std::filesystem::path ShaderFileName(uint64_t hash, Shader::HwStage stage, uint64_t permutation,
                                                std::string_view extension);

    // Key building on a selection: the stage part, and the whole key.
    bool RefreshGraphicsKey(PipelineSelection& selection);
    bool RefreshGraphicsStages(PipelineSelection& selection);
    bool RefreshComputeKey();

    // The Info, module, fetch description and stage hash of one stage; all empty when there is no module.
    std::tuple<const Shader::Info*, vk::ShaderModule, std::optional<Shader::Gcn::FetchShaderData>, uint64_t>
    GetProgram(PipelineSelection& selection, Shader::HwStage stage, Shader::SwStage sw_stage,
               const Shader::ShaderParams& params, Shader::Backend::Bindings& bindings,
               const Shader::RuntimeInfo& runtime_info);

    vk::ShaderModule CompileModule(Shader::Info& info, Shader::RuntimeInfo& runtime, std::span<const uint32_t> code,
                                   uint64_t permutation, Shader::Backend::Bindings& bindings);

    static std::string GetShaderName(Shader::HwStage stage, uint64_t hash,
                                     std::optional<uint64_t> permutation = std::nullopt);

    // Persistence. The profile check opens the store and tells whether its records fit this device; the start
    // modes then restore nothing (on demand), everything before the game (WarmUp) or everything while the game
    // runs (StartBackgroundWarmUp, advanced by every pipeline lookup). Sync ends it all in order.
    using WarmupProgress = std::function<void(uint32_t done, uint32_t total, const char* phase)>;
    using WarmupPool = Vulkan::WarmupPool;
    struct BackgroundWarmup;
    struct WarmStage;
    bool CheckCacheProfile();
    void StartOnDemand();
    void WarmUp(const WarmupProgress& progress);
    bool StartBackgroundWarmUp();
    void PumpWarmUp();
    void StopWarmUp();
    void Sync();
    // The index of a new permutation: never one that a stored SPIR-V blob of the shader already has.
    uint64_t NewPermutationIndex(const Program& program, uint64_t hash) const;
    // Restore one stored record (the archive after its version and kind) or stage; false when unusable.
    bool LoadGraphicsPipeline(Serialization::Archive& ar);
    bool LoadComputePipeline(Serialization::Archive& ar);
    bool LoadPipelineStage(Serialization::Archive& ar, uint64_t slot);
    // The permutations of a shader that the store holds and the program lacks, restored at the shader's first
    // miss so that no stored specialisation is translated again (a lookup may need one that no stored pipeline
    // names); once per shader and profile check. True when one was added.
    bool RestoreStoredPermutations(uint64_t hash);
    // A stored permutation as read: its specialisation, fetch data, index and bound SPIR-V.
    struct StoredShader {
        Shader::StageSpecialization spec;
        std::optional<Shader::Gcn::FetchShaderData> fetch;
        uint64_t permutation = 0;
        std::vector<uint32_t> words;
    };
    // The background warm-up's state, or null when none runs.
    const BackgroundWarmup* BackgroundState() const { return background.get(); }
    bool BackgroundFinished() const;
    const tsl::robin_map<uint64_t, uint64_t>& OnDiskPermutations() const { return disk_permutations; }
    const GraphicsPipeline* FindGraphicsPipeline(const GraphicsPipelineKey& key) const;
    const ComputePipeline* FindComputePipeline(ComputePipelineKey key) const;
    std::vector<GraphicsPipelineKey> GraphicsKeys() const;
    std::vector<ComputePipelineKey> ComputeKeys() const;
    const Program* FindProgram(uint64_t hash) const;
    // The clock of the background warm-up's pump (nanoseconds); tests replace it.
    std::function<uint64_t()> warmup_clock;

    const Shader::Profile& GetProfile() const { return profile; }
    uint32_t PipelinesBuilt() const { return pipelines_built; }
    size_t ProgramCount() const { return programs.size(); }
    const PipelineSelection& GpuSelection() const { return gpu_selection; }
    const DescriptorHeap& GetDescriptorHeap() const { return *desc_heap; }

private:
    friend struct AsyncShaderCompilation;

    uint64_t WarmupNow() const;
    // Reads one record on the reader worker and queues its entry; false when it cannot be restored.
    bool ReadWarmEntry(BackgroundWarmup& state, std::vector<uint8_t> bytes);
    bool MergeWarmStage(WarmStage& stage);
    void InstallBuilt(BackgroundWarmup& state);
    void SubmitEntries(BackgroundWarmup& state);
    void FinishBackground(BackgroundWarmup& state);
    // The lookup of a preparing thread: published programs only, under the shared programs lock.
    std::tuple<const Shader::Info*, vk::ShaderModule, std::optional<Shader::Gcn::FetchShaderData>, uint64_t>
    GetPreparedProgram(PipelineWorkerContext& context, const Shader::ShaderParams& params,
                       Shader::Backend::Bindings& bindings, const Shader::RuntimeInfo& runtime_info,
                       Shader::HwStage stage);
    // Asynchronous for graphics stages when compile workers exist, async_shaders is on and tessellation is off.
    bool IsAsyncLookup(const PipelineSelection& selection, Shader::HwStage stage) const;
    bool QueueShader(Program& program, Shader::HwStage stage, Shader::SwStage sw_stage,
                     const Shader::ShaderParams& params, Shader::RuntimeInfo runtime_info,
                     Shader::Backend::Bindings bindings, uint64_t permutation, bool initial,
                     std::optional<Shader::StageSpecialization> spec);
    // Fills a graphics compilation record from the GPU selection and starts its job; false when refused.
    bool QueueGraphics();
    void StartDriverCacheSaver(std::optional<uint64_t> loaded_hash);
    DriverCacheIdentity DriverIdentity() const;
    std::filesystem::path DriverCacheFilePath() const;
    void StopDriverCacheSaver();
    // The guest code of a stage at `address` up to its binary-info block, or none (with a reason code).
    std::optional<std::pair<std::span<const uint32_t>, uint64_t>> StageCode(uint64_t address);
    // Points a geometry stage's runtime info at its copy shader; false (with the reason set) when it has none.
    bool AttachCopyShader(const AmdGpu::Regs& regs, Shader::RuntimeInfo& runtime);

    std::unique_ptr<DriverCacheSaver> driver_cache_saver;
    const Instance& instance;
    Scheduler& scheduler;
    PipelineRegisterSource source;
    std::unique_ptr<DescriptorHeap> desc_heap;
    vk::UniquePipelineCache driver_cache;
    Shader::Profile profile;
    Shader::Pools gpu_pools;
    CompilerPool<Shader::Pools> compiler_pool{8};
    std::unique_ptr<AsyncCompiler> compile_compiler;
    std::unique_ptr<AsyncCompiler> capture_compiler;
    std::vector<vk::UniquePipelineCache> worker_caches;
    std::vector<Program*> pending_programs;
    bool worker_caches_seeded = false;
    tsl::robin_map<GraphicsPipelineKey, std::shared_ptr<AsyncGraphicsCompilation>, GraphicsPipelineKeyHash>
        pending_graphics;
    std::shared_mutex programs_lock;
    tsl::robin_map<uint64_t, std::unique_ptr<Program>> programs;
    tsl::robin_map<ComputePipelineKey, std::unique_ptr<ComputePipeline>, ComputePipelineKeyHash> compute_pipelines;
    tsl::robin_map<GraphicsPipelineKey, std::unique_ptr<GraphicsPipeline>, GraphicsPipelineKeyHash>
        graphics_pipelines;
    // The pipelines recorded for a module; only ReplaceShader reads or writes it.
    tsl::robin_map<VkShaderModule, std::vector<std::variant<GraphicsPipelineKey, ComputePipelineKey>>> module_users;
    PipelineSelection gpu_selection;
    ComputePipelineKey compute_key;
    uint32_t pipelines_built = 0;
    bool skipped_for_pending = false;
    bool finished = false;
    const PreparedDraw* last_prepared_draw = nullptr;

    // Persistence state: next free permutation per shader on disk, the loaders' working stage, the blocking
    // warm-up's pool and what its workers built, the background warm-up.
    tsl::robin_map<uint64_t, uint64_t> disk_permutations;
    bool opened_store = false;  // this cache's profile check opened the store: its destruction closes it
    std::array<Program*, 6> working_programs{};
    std::array<uint64_t, 6> working_permutations{};
    std::array<Shader::Info*, 6> working_infos{};  // the Info each restored stage's permutation binds with
    std::array<vk::ShaderModule, 6> working_modules{};
    std::array<Shader::RuntimeInfo, 6> working_runtime_infos{};
    std::optional<Shader::Gcn::FetchShaderData> working_fetch;
    GraphicsPipelineKey working_graphics_key{};
    ComputePipelineKey working_compute_key{};
    WarmupPool* warmup_pool = nullptr;
    std::mutex warmup_lock;
    std::vector<std::pair<GraphicsPipelineKey, std::unique_ptr<GraphicsPipeline>>> built_graphics;
    std::vector<std::pair<ComputePipelineKey, std::unique_ptr<ComputePipeline>>> built_compute;
    std::unique_ptr<BackgroundWarmup> background;
    // Stages the blocking warm-up has restored, by stage hash: a stage shared by many records is read once.
    struct RestoredStage {
        Program* program;
        uint64_t permutation;
        vk::ShaderModule module;
        Shader::RuntimeInfo runtime_info;
        std::optional<Shader::Gcn::FetchShaderData> fetch;
    };
    tsl::robin_map<uint64_t, RestoredStage> restored_stages;
    // Shaders whose stored permutations RestoreStoredPermutations has read in.
    std::unordered_set<uint64_t> disk_restored;
    // Puts a stored permutation into the program table (reusing an equal permutation at the same index); its
    // program and module, or none for a conflict with the permutations already there.
    std::optional<std::pair<Program*, vk::ShaderModule>> InstallStoredShader(std::unique_ptr<Program> fresh,
                                                                           StoredShader& stored);
    std::optional<Shader::Gcn::FetchShaderData> last_stage_fetch;
    bool RestoreStage(uint64_t stage_hash, uint64_t slot);
};

}  // namespace Vulkan
