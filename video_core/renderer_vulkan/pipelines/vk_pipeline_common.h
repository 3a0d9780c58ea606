// The common base of graphics and compute pipelines: the pipeline, its layout and its one descriptor-set layout,
// the stages it was built from, and the binding of a draw's or dispatch's descriptors and push data.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Shader {
struct Info;
struct ImageResource;
}

namespace Vulkan {

class Instance;
class Scheduler;
class DescriptorHeap;

// Vulkan pipelines created so far (graphics and compute).
inline std::atomic<uint64_t> g_zeltor_driver_pipelines_created{0};

// The Vulkan stage flag of a logical stage (fragment, tessellation control and evaluation, vertex, geometry,
// compute).
vk::ShaderStageFlagBits LogicalStageToStageBit(uint32_t sw_stage);

// Whether a shader stage may ask for subgroups of 64 invocations, the console's wave size: subgroup-size control
// enabled, 64 within the device's subgroup sizes, and the stage among those that accept a required size.
bool RequestsSubgroup64(const vk::PhysicalDeviceVulkan13Properties& properties,
                        const vk::PhysicalDeviceVulkan13Features& features, vk::ShaderStageFlagBits stage);
bool RequestsSubgroup64(const Instance& instance, vk::ShaderStageFlagBits stage);

// One layout binding per resource of the given stages, walked in slot order with one running binding number:
// per stage its buffers (storage buffers), images (storage when written, else sampled; a per-mip image counts
// its levels) and samplers. The SPIR-V back end numbers the same resources in the same order.
std::vector<vk::DescriptorSetLayoutBinding> LayoutBindings(const std::array<const Shader::Info*, 6>& stages);
// The bindings one image of `info` takes: its levels from base to last for a per-mip image, else 1.
uint32_t ImageBindingCount(const Shader::ImageResource& image, const Shader::Info& info);
// The bindings all resources of `info` take.
uint32_t StageBindingCount(const Shader::Info& info);

// The driver's wave-size reports that the device can give: executable properties (with its executable-info
// feature) and AMD shader statistics and disassembly.
struct WaveStatsCapabilities {
    bool executable_info = false;
    bool shader_info = false;

    static WaveStatsCapabilities Of(const Instance& instance);
};

// One executable of a pipeline as the driver reported it. `statistics` holds the bytes of the statistics query
// for `QueryStage`'s stage (absent when that query failed or was not made).
struct WaveExecutable {
    vk::ShaderStageFlags stages;
    uint32_t subgroup_size = 0;
    std::optional<std::vector<uint8_t>> statistics;
};

// "{ Vertex | Fragment }" for the executable's stages, "{}" for none.
std::string WaveStageText(vk::ShaderStageFlags stages);
// The stage whose statistics describe an executable: compute for a compute pipeline, else the first of compute,
// fragment, geometry, tessellation evaluation and control, vertex among its stages; none when it has none of them.
std::optional<vk::ShaderStageFlagBits> WaveQueryStage(vk::ShaderStageFlags stages, bool is_compute);
// "{stages}_vgpr{count|NA}_{index}_{wave}.txt" with blanks and braces left out and "|", "/" written as "_".
std::string WaveDumpFileName(std::string_view stage_text, std::optional<uint32_t> vgprs, uint32_t index,
                             uint32_t wave_size);

// Process-wide counts of (stage text with VGPR count, wave size) over the pipelines recorded, and up to three
// disassembly dumps per text.
class WaveSizeHistogram {
public:
    static WaveSizeHistogram& Get();

    // Records one pipeline's executables. `disassemble` gives a stage's disassembly (absent on failure); it is
    // asked only for the first three pipelines of a text with statistics support. Dumps go to `dump_dir`. Returns
    // the summary line printed, if any.
    std::optional<std::string> Record(const WaveStatsCapabilities& caps, bool is_compute,
                                      std::span<const WaveExecutable> executables,
                                      const std::function<std::optional<std::string>(vk::ShaderStageFlagBits)>&
                                          disassemble,
                                      const std::filesystem::path& dump_dir);
    // "text@wave xcount" per entry, in order, joined by ", ".
    std::string Summary() const;
    uint32_t Pipelines() const;

private:
    std::string SummaryLocked() const;

    mutable std::mutex mutex;
    std::map<std::pair<std::string, uint32_t>, uint32_t> counts;
    std::map<std::string, uint32_t> dumps;
    uint32_t pipelines = 0;
};

class Pipeline {
public:
    Pipeline(const Instance& instance, Scheduler* scheduler, DescriptorHeap* desc_heap,
             const Shader::Profile& profile, bool is_compute);
    virtual ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    vk::Pipeline Handle() const { return *pipeline; }
    vk::PipelineLayout GetLayout() const { return *pipeline_layout; }
    vk::DescriptorSetLayout GetDescriptorSetLayout() const { return *desc_layout; }
    const std::array<const Shader::Info*, 6>& GetStages() const { return stages; }
    // Points the stages at other Infos of the same shaders (a pipeline built from private copies).
    void SetStages(const std::array<const Shader::Info*, 6>& infos) { stages = infos; }
    bool UsesPushDescriptors() const { return uses_push_descriptors; }
    bool IsCompute() const { return is_compute; }

    // Records the push data and the set-0 descriptors through the scheduler; sets the writes' destination set.
    void BindResources(std::vector<vk::WriteDescriptorSet>& writes, const Shader::PushData& push_data) const;
    // Records the push data alone, for a draw whose descriptors are those pushed last.
    void BindPushData(const Shader::PushData& push_data) const;

    // The stage names "{stage}_{hash:#018x}" joined by ",".
    std::string GetDebugString() const;

    // Adds the pipeline's executables to the wave-size histogram when the device reports them.
    void RecordWaveSizes() const;

protected:
    // Builds the descriptor-set layout of the stages; push descriptors when the binding count is below the
    // device's limit.
    void BuildDescSetLayout(const char* what);
    void BuildPipelineLayout(const char* what);

    const Instance& instance;
    Scheduler* scheduler;
    DescriptorHeap* desc_heap;
    const Shader::Profile& profile;
    vk::UniquePipeline pipeline;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout desc_layout;
    std::array<const Shader::Info*, 6> stages{};
    bool uses_push_descriptors = false;
    bool is_compute = false;
};

}  // namespace Vulkan
