// The rasterizer's device-side state and the steps of its draw path, shared by the vk_rasterizer*.cpp files: the
// per-draw lists, the render-target slots, the binding scratch lists and the hooks left for the optional parts
// (draw pipe, constant ring, texture-binding helper, draw preparation, diagnostics), each a null pointer that the
// draw path checks where it would call it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/slot_vector.h"
#include "gpu/interim/gpu_caches.h"
#include "shader_recompiler/backend/bindings.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

class ConstantRing;
class BindHelper;
struct DrawDiagnostics;

// Decides per draw whose pipeline is still compiling whether it may be dropped (a live, scene-wide target redrawn
// every frame) or must wait for the compile.
class PendingDrawPolicy {
public:
    struct Target {
        uint64_t address = 0;
        uint32_t width = 0;
        bool is_colour = false;
    };

    PendingDrawPolicy();
    void Note(uint64_t address, uint32_t width, bool is_colour, uint64_t frame);
    bool MayDrop(uint64_t address, uint32_t width, bool is_colour) const;
    void CountWait(double ms, uint64_t address, uint32_t width);
    void CountDrop(uint64_t address, uint32_t width);
    void Report();
    uint32_t Streak(uint64_t address) const;
    uint32_t Dropped() const { return dropped; }
    uint32_t Waits() const { return waits; }

    bool enabled = true;
    uint32_t streak_needed = 12;
    uint32_t min_width = 640;
    bool drop_depth = false;

private:
    struct Seen {
        uint64_t frame = 0;
        uint32_t streak = 0;
    };
    struct Drops {
        uint32_t count = 0;
        uint32_t width = 0;
    };
    uint32_t main_width = 0;
    uint64_t main_width_frame = 0;
    std::unordered_map<uint64_t, Seen> seen;
    std::unordered_map<uint64_t, Drops> drops;
    uint32_t dropped = 0;
    uint32_t waits = 0;
    uint32_t wait_lines = 0;
    double total_ms = 0;
    double worst_ms = 0;
    int64_t last_report = 0;
};

// The first colour target with a base and a valid format, else the depth target, of the register file.
PendingDrawPolicy::Target PendingTarget(const AmdGpu::Regs& regs);

struct BufferAccess {
    const VideoCore::Buffer* buffer = nullptr;
    uint64_t offset = 0;
    uint32_t size = 0;
    bool written = false;
};

struct Rasterizer::Gpu {
    Gpu(Rasterizer& owner, const Instance& instance, Scheduler& scheduler, Runtime& runtime,
        AmdGpu::Liverpool* liverpool, VideoCore::GpuCaches& caches);
    ~Gpu();

    // The register file and compute block draw code on this thread reads.
    const AmdGpu::Regs& Regs() const;
    std::span<const uint32_t, AmdGpu::ComputeBlockDwords> ComputeBlock() const;

    // Draw and dispatch execution.
    void Draw(bool indexed, uint32_t index_offset, const PreparedDraw* prepared);
    void DrawIndirect(bool indexed, uint64_t address, uint32_t stride, uint32_t max_count, uint64_t count_address,
                      DrawIndirectParams params);
    void Dispatch(const uint64_t* indirect_address);
    bool FilterDraw();
    const GraphicsPipeline* ResolvePending(const GraphicsPipeline* found, DrawIndirectParams params);
    void DrawRecord(const GraphicsPipeline& pipeline, bool indexed, uint32_t index_offset,
                    const PreparedDraw* prepared);
    void DrawIndirectRecord(const GraphicsPipeline& pipeline, bool indexed, uint64_t address, uint32_t stride,
                            uint32_t max_count, uint64_t count_address);
    void DispatchRecord(const ComputePipeline& pipeline, const uint64_t* indirect_address);
    // Flushes the barriers, opens the pass, binds descriptors and push data and commits the dynamic state.
    void BeginDraw(const GraphicsPipeline& pipeline, const RenderState& state, bool indexed);
    // The vertex and index bindings a recorded draw command binds.
    struct DrawInputs {
        boost::container::static_vector<vk::Buffer, 32> buffers;
        boost::container::static_vector<vk::DeviceSize, 32> offsets;
        vk::Buffer index{};
        vk::DeviceSize index_offset = 0;
        vk::IndexType type = vk::IndexType::eUint16;
        bool indexed = false;
        void Bind(vk::CommandBuffer cmdbuf) const;
    };
    DrawInputs CurrentInputs(bool indexed) const;
    // The occlusion query a recorded draw runs inside, and the scope that begins and ends it around the draw. The
    // device is not asked for precise queries; lavapipe counts the samples exactly all the same.
    struct OcclusionQuery {
        vk::QueryPool pool{};
        uint32_t index = 0;
    };
    struct QueryScope {
        QueryScope(vk::CommandBuffer cmdbuf_, OcclusionQuery query_) : cmdbuf{cmdbuf_}, query{query_} {
            if (query.pool)
                cmdbuf.beginQuery(query.pool, query.index, {});
        }
        ~QueryScope() {
            if (query.pool)
                cmdbuf.endQuery(query.pool, query.index);
        }
        QueryScope(const QueryScope&) = delete;
        QueryScope& operator=(const QueryScope&) = delete;
        vk::CommandBuffer cmdbuf;
        OcclusionQuery query;
    };
    OcclusionQuery Query();
    bool AdjacencySkipped(const GraphicsPipeline& pipeline) const;

    // Fast-clear elimination, resolve and depth copy, in place of a draw.
    void EliminateFastClear();
    void Resolve();
    void DepthStencilCopy();
    // Render-target and depth-target lookups of the registers, with the command processor's extent hints.
    VideoCore::TextureCache::ImageDesc TargetDesc(uint32_t slot) const;
    VideoCore::TextureCache::ImageDesc DepthDesc(bool write_surface) const;

    // Render targets and the render pass. PrepareRenderState finds the targets and begins the pass state, reusing
    // the state of the pass still open when nothing it depends on changed; BuildRenderState, after binding, moves
    // targets the draw also samples to the general layout.
    void PrepareRenderState(const GraphicsPipelineKey& key);
    RenderState BuildRenderState();
    void FindTargets(const GraphicsPipelineKey& key);
    void BeginRenderingFull(const GraphicsPipelineKey& key);
    // Everything the full begin depends on besides image contents: equal signatures give equal states.
    struct BeginSignature {
        std::array<uint32_t, 9> image_ids{};
        std::array<VideoCore::ImageViewInfo, 9> views{};
        uint32_t color_count = 0;
        uint32_t written_targets = 0;
        uint32_t num_samples = 0;
        uint64_t color_samples = 0;
        uint64_t cache_generation = 0;
        uint32_t depth_control = 0;
        uint32_t z_format = 0;
        uint8_t depth_valid = 0;
        uint8_t stencil_valid = 0;
        bool operator==(const BeginSignature&) const = default;
    };
    BeginSignature MakeBeginSignature(const GraphicsPipelineKey& key) const;
    bool BeginMemoHit(const BeginSignature& signature);
    void UpdateDynamicState(const GraphicsPipeline& pipeline, bool indexed);
    bool RestartIndexSupported(bool indexed);

    // Resource binding.
    bool BindResources(const Pipeline& pipeline);
    void BindBuffers(const Shader::Info& info, Shader::Backend::Bindings& bindings);
    void BindTextures(const Shader::Info& info, Shader::Backend::Bindings& bindings);
    void BindSamplers(const Shader::Info& info, Shader::Backend::Bindings& bindings);
    void WriteBuffer(Shader::Backend::Bindings& bindings, const vk::DescriptorBufferInfo& info);
    void BindGuestBuffer(const Shader::Info& info, uint32_t index, Shader::Backend::Bindings& bindings);
    vk::Buffer Scratch(uint64_t bytes);
    void ResetBindings(bool is_compute);
    // After a command that failed part-way: the per-draw marks of the images it touched and the lists it filled
    // are dropped, and the pass state it began is not reused; nothing counts as accessed.
    void DropBindings();

    // Vertex and index buffers.
    void BindVertexBuffers(const GraphicsPipeline& pipeline);
    bool BindIndexBuffer(uint32_t index_offset);

    // Logs `what` once per distinct message and counts the skipped command.
    void SkipOnce(const char* what);

    Rasterizer& owner;
    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    VideoCore::BufferCache& buffer_cache;
    VideoCore::TextureCache& texture_cache;
    // The register file tests and tools without a command processor draw from.
    std::unique_ptr<AmdGpu::Regs> own_regs;
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> own_compute{};
    uint64_t own_state_hash = 0;
    std::unique_ptr<PipelineCache> pipeline_cache;
    PendingDrawPolicy pending_policy;

    // Render targets of the current draw: ids and the descriptions they were found from (8: the depth target).
    std::array<Common::SlotId, 8> color_ids{};
    Common::SlotId depth_id{};
    std::array<std::optional<VideoCore::TextureCache::ImageDesc>, 9> target_descs{};
    // The pass state last begun in full without clears, reused while the scheduler keeps that pass open.
    struct BeginMemo {
        bool valid = false;
        bool candidate = false;  // begun in full this draw; memoised unless binding finds a feedback loop
        BeginSignature signature;
        RenderState state = RenderState::Zeroed();
    };
    BeginMemo begin_memo;
    uint64_t memo_hits = 0;
    uint64_t memo_misses = 0;
    RenderState render_state = RenderState::Zeroed();
    bool feedback_loop = false;
    std::array<float, 2> target_scale{1.0f, 1.0f};
    std::array<float, 2> scene_offset{0.0f, 0.0f};

    // Binding state.
    Shader::PushData push_data{};
    std::vector<vk::WriteDescriptorSet> write_list;
    uint32_t write_cursor = 0;
    boost::container::static_vector<vk::DescriptorBufferInfo, 160> buffer_infos;
    boost::container::static_vector<vk::DescriptorImageInfo, 256> image_infos;
    boost::container::static_vector<Common::SlotId, 256> touched_images;
    boost::container::static_vector<BufferAccess, 160> buffer_accesses;
    bool barriers_pending = false;
    bool fault_buffer_pending = false;
    const Pipeline* current_pipeline = nullptr;

    // Device-local scratch for shared memory bound as storage, zeroed per use.
    std::unique_ptr<VideoCore::Buffer> scratch;
    uint64_t scratch_size = 0;

    // Vertex and index bindings of the current draw.
    boost::container::static_vector<vk::Buffer, 32> vertex_buffers;
    boost::container::static_vector<vk::DeviceSize, 32> vertex_offsets;
    vk::Buffer index_buffer{};
    vk::DeviceSize index_offset_bytes = 0;
    vk::IndexType index_type = vk::IndexType::eUint16;

    // The optional parts: null while switched off or not built, so every draw runs here in order on the caller.
    ConstantRing* constant_ring = nullptr;     // snapshots of small constant buffers (bound in BindBuffers)
    BindHelper* bind_helper = nullptr;         // texture binding on a helper thread (forked in BindResources)
    DrawDiagnostics* diagnostics = nullptr;    // census and pass reports (called in DrawRecord and BeginPass)

    // Occlusion counting: every draw runs inside a query of the pool; the results are summed when asked for or
    // when the pool is used up.
    static constexpr uint32_t kOcclusionQueries = 1024;
    vk::UniqueQueryPool occlusion_pool;
    uint32_t next_query = 0;
    uint64_t samples_passed = 0;
    bool occlusion_wanted = false;  // set by the first sample dump
    // The next query of the pool, after collecting the used ones when it is full.
    uint32_t TakeQuery();
    void CollectQueries();

    // Pending GPU writes of queued packets: {address, end, pipe position after the packet}.
    struct PendingWrite {
        uint64_t address = 0;
        uint64_t end = 0;
        uint64_t position = 0;
    };
    std::vector<PendingWrite> pending_writes;
};

}  // namespace Vulkan
