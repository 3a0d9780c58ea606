// The background warm-up's state, shared by the pipeline cache's sources: stages restored from the store (one per
// stage hash, shared by every record that uses it), records ready for building, and built pipelines waiting for
// the GPU thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <tsl/robin_map.h>

#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace Vulkan {

struct PipelineCache::WarmStage {
    explicit WarmStage(vk::Device device_) : device{device_}, program{std::make_unique<Program>()} {}
    ~WarmStage() {
        if (module && !module_handed_over)
            device.destroyShaderModule(module);
    }
    WarmStage(const WarmStage&) = delete;
    WarmStage& operator=(const WarmStage&) = delete;

    vk::Device device;
    std::unique_ptr<Program> program;
    Shader::StageSpecialization specialization;
    std::optional<Shader::Gcn::FetchShaderData> fetch_data;
    uint64_t permutation = 0;
    Shader::RuntimeInfo runtime_info{};  // the specialisation's, kept once it is merged
    vk::ShaderModule module{};
    bool merged = false;
    bool module_handed_over = false;
    Program* merged_program = nullptr;
    vk::ShaderModule merged_module{};
};

struct PipelineCache::BackgroundWarmup {
    struct Entry {
        uint64_t time = 0;
        bool compute = false;
        GraphicsPipelineKey graphics_key{};
        ComputePipelineKey compute_key{};
        GraphicsPipeline::SerializationSupport support;
        std::array<std::shared_ptr<WarmStage>, 6> stages;
    };
    struct Built {
        GraphicsPipelineKey graphics_key{};
        ComputePipelineKey compute_key{};
        std::unique_ptr<GraphicsPipeline> graphics;
        std::unique_ptr<ComputePipeline> compute;
    };

    tsl::robin_map<uint64_t, std::shared_ptr<WarmStage>> stages;
    WarmupInbox<Entry> entries;
    WarmupInbox<Built> built;
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> done{0};
    std::atomic<bool> reading{true};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reader_wall{0};
    std::atomic<uint64_t> entries_time{0};
    std::atomic<uint64_t> stage_time{0};
    std::atomic<uint64_t> modules_time{0};
    std::atomic<uint64_t> read_queue{0};
    std::atomic<uint64_t> build_queue{0};
    std::atomic<uint64_t> builds_time{0};
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> modules{0};
    std::atomic<uint32_t> submitted{0};
    std::atomic<uint32_t> completed{0};
    uint64_t pump_time = 0;
    uint64_t pump_max = 0;
    uint64_t gap_max = 0;
    uint32_t batches = 0;
    bool finished = false;
    uint32_t installed = 0;
    uint32_t threads = 0;
    uint64_t start = 0;
    uint64_t last_batch = 0;
    uint64_t last_pump = 0;
    uint64_t last_progress = 0;
    // Declared last so that it goes first: its workers use everything above.
    std::unique_ptr<WarmupPool> pool;
};

}  // namespace Vulkan
