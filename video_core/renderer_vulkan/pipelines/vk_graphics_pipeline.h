// A graphics pipeline built from a pipeline key and the recompiled stages: dynamic rendering with the key's
// attachment formats, most draw state dynamic, generated tessellation stages for rectangle and quad lists, and an
// optional second pipeline that squares min/max-blended targets.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"

namespace Vulkan {

inline std::atomic<uint64_t> g_zeltor_pipeline_total_ns{0};
inline std::atomic<uint32_t> g_zeltor_pipelines_built{0};

// The colour-blend attachment states of a key: the main pipeline's, and the squaring pass's when some
// attachment blends min/max with factors that need its target squared afterwards.
struct BlendStates {
    std::array<vk::PipelineColorBlendAttachmentState, 8> main{};
    std::array<vk::PipelineColorBlendAttachmentState, 8> squaring{};
    bool needs_squaring = false;
};

// `dynamic_write_mask`: the device sets the colour write mask per draw, so the states write all components.
// Blend codes must have been checked (the key refuses unknown ones).
BlendStates BuildBlendStates(const GraphicsPipelineKey& key, bool dynamic_write_mask);

// The dynamic states of a pipeline on a device with these capabilities.
struct DynamicStateCaps {
    bool depth_bounds = false;
    bool color_write_mask = false;  // extended dynamic state 3 with its colour-write-mask feature
    bool vertex_input = false;      // vertex-input dynamic state
    bool static_vertex_bindings = false;
    bool feedback_loop = false;     // both attachment feedback-loop extensions
};
boost::container::static_vector<vk::DynamicState, 24> DynamicStates(const DynamicStateCaps& caps);

class GraphicsPipeline : public Pipeline {
public:
    // What a stored pipeline needs to be rebuilt: the static vertex input, the multisample state and the
    // generated stages' SPIR-V.
    struct SerializationSupport {
        boost::container::static_vector<vk::VertexInputAttributeDescription, 32> vertex_attributes;
        boost::container::static_vector<vk::VertexInputBindingDescription, 32> vertex_bindings;
        boost::container::static_vector<vk::VertexInputBindingDivisorDescriptionEXT, 32> divisors;
        vk::PipelineMultisampleStateCreateInfo multisample_state{};
        std::vector<uint32_t> tcs;
        std::vector<uint32_t> tes;
        std::vector<uint32_t> fs;
    };

    GraphicsPipeline(const Instance& instance, Scheduler* scheduler, DescriptorHeap* desc_heap,
                     const Shader::Profile& profile, const GraphicsPipelineKey& key, vk::PipelineCache cache,
                     const std::array<const Shader::Info*, 6>& infos,
                     const std::array<Shader::RuntimeInfo, 6>& runtime_infos,
                     const std::optional<Shader::Gcn::FetchShaderData>& fetch_shader,
                     const std::array<vk::ShaderModule, 6>& modules, SerializationSupport& support, bool preloading);
    ~GraphicsPipeline() override;

    const GraphicsPipelineKey& GetKey() const { return key; }
    const std::optional<Shader::Gcn::FetchShaderData>& GetFetchShader() const { return fetch_shader; }
    vk::Pipeline SquaringPipeline() const { return *squaring_pipeline; }

    // The vertex inputs of the fetch shader's attributes, appended to the lists; nothing without fetch data.
    template <typename Attribute, typename Binding>
    void GetVertexInputs(boost::container::static_vector<Attribute, 32>& attributes,
                         boost::container::static_vector<Binding, 32>& bindings,
                         boost::container::static_vector<vk::VertexInputBindingDivisorDescriptionEXT, 32>* divisors,
                         uint32_t step_rate_0, uint32_t step_rate_1) const;

private:
    GraphicsPipelineKey key;
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    vk::UniquePipeline squaring_pipeline;
    std::vector<vk::UniqueShaderModule> aux_modules;
};

}  // namespace Vulkan
