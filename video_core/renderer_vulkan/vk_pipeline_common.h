// The common base of graphics and compute pipelines: the pipeline, its layout and its one descriptor-set layout,
// the stages it was built from, and the binding of a draw's or dispatch's descriptors and push data.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Shader {
struct Info;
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

// One layout binding per resource of the given stages, walked in slot order with one running binding number:
// per stage its buffers (storage buffers), images (storage when written, else sampled; a per-mip image counts
// its levels) and samplers. The SPIR-V back end numbers the same resources in the same order.
std::vector<vk::DescriptorSetLayoutBinding> LayoutBindings(const std::array<const Shader::Info*, 6>& stages);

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

    // The stage names "{stage}_{hash:#018x}" joined by ",".
    std::string GetDebugString() const;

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
