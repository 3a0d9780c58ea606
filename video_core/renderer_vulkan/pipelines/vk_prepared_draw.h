// The state of a draw prepared ahead of the GPU thread from a copy of the register file: its pipeline key, the
// programs of its stages with their flattened user data and descriptors, and its vertex inputs. It is used only when
// the register-stream hash it was prepared at equals the live one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

class Program;

struct PreparedStage {
    Program* program = nullptr;
    uint64_t shader_hash = 0;
    uint32_t stage = 0;  // hardware stage
    uint64_t code_address = 0;
    const uint32_t* user_data = nullptr;  // the flattened user data built from the preparing registers
    uint32_t user_data_count = 0;
    uint64_t permutation = 0;  // whose Info the pipeline binds with
    const AmdGpu::Image* images = nullptr;
    const uint64_t* image_hashes = nullptr;
    const AmdGpu::Sampler* samplers = nullptr;
    const AmdGpu::Buffer* buffers = nullptr;
    uint32_t num_images = 0;
    uint32_t num_samplers = 0;
    uint32_t num_buffers = 0;
};

struct PreparedVertexInputs {
    struct Range {
        uint64_t base = 0;
        uint64_t end = 0;  // exclusive
    };
    const vk::VertexInputAttributeDescription2EXT* attributes = nullptr;
    const vk::VertexInputBindingDescription2EXT* bindings = nullptr;
    const AmdGpu::Buffer* buffers = nullptr;
    const uint8_t* range_index = nullptr;
    const Range* ranges = nullptr;
    uint32_t num_attributes = 0;
    uint32_t num_ranges = 0;
    uint64_t buffers_hash = 0;
    bool valid = false;
};

struct PreparedDraw {
    uint32_t status = 0;  // 0 not prepared, 1 prepared, 2 the key was refused; written last
    uint64_t state_hash = 0;
    GraphicsPipelineKey key{};
    uint32_t stage_count = 0;
    std::array<PreparedStage, 6> stages{};
    PreparedVertexInputs vertex_inputs{};
};

// What a preparing thread's program lookups produce: private Infos of the programs (the GPU thread rewrites the
// programs' own on every lookup) and one record per stage found.
struct PipelineWorkerContext {
    struct Stage {
        Program* program = nullptr;
        uint64_t shader_hash = 0;
        uint32_t stage = 0;
        uint64_t code_address = 0;
        const std::vector<uint32_t>* flat_user_data = nullptr;
        uint64_t permutation = 0;
        const Shader::Info* info = nullptr;  // the thread's private copy of the Info the permutation binds with
    };
    // The private copies, by the program (its Info) or by a permutation's own published Info.
    std::unordered_map<const void*, std::unique_ptr<Shader::Info>> infos;
    std::array<Stage, 6> stages{};
    uint32_t stage_count = 0;
    bool miss = false;

    void BeginDraw() {
        stage_count = 0;
        miss = false;
    }
};

}  // namespace Vulkan
