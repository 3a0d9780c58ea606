// The rasterizer's device-side state and the steps of its draw path, shared by the vk_rasterizer*.cpp files: the
// per-draw lists, the render-target slots, the binding scratch lists and the hooks left for the optional parts
// (draw pipe, constant ring, texture-binding helper, draw preparation, diagnostics), each a null pointer that the
// draw path checks where it would call it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
class SceneTargets;
class UpscalerHooks;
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

    // Render targets and the render pass.
    void PrepareRenderState(const GraphicsPipelineKey& key);
    // The upscaler's side of a pass's begin, after its targets were found: scene detection, rendering a scene pass
    // into proxies at the scene size (the native targets' transitions were held back in `held`), and the redirects
    // of the targets drawn after the upscale. Updates the render extent.
    struct HeldTarget {
        Common::SlotId id;
        VideoCore::ImageViewInfo view;
        bool depth = false;
        uint32_t slot = 0;  // colour attachment
    };
    void ApplyUpscaler(const GraphicsPipelineKey& key, std::span<const HeldTarget> targets, bool held,
                       uint32_t& width, uint32_t& height);
    void TransitTarget(const HeldTarget& target);
    // A sampled texture in place of the game's image: the UI image after the upscale, or the image's current scene
    // proxy. True when `view` and `layout` were replaced.
    bool UpscaledTexture(Common::SlotId id, VideoCore::Image& image, const VideoCore::ImageViewInfo& info,
                         vk::ImageView& view, vk::ImageLayout& layout);
    RenderState BuildRenderState();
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

    // Render targets of the current draw.
    std::array<Common::SlotId, 8> color_ids{};
    Common::SlotId depth_id{};
    RenderState render_state = RenderState::Zeroed();
    bool feedback_loop = false;
    std::array<float, 2> target_scale{1.0f, 1.0f};
    std::array<float, 2> scene_offset{0.0f, 0.0f};
    // The scene size of a pass rendered into proxies (width | height << 16), 0 otherwise; pushed with the draw.
    uint32_t pass_scene_size = 0;

    // Temporal upscaling: the scene-size proxies of the game's targets, and the upscaler (null: none, and every
    // pass renders into the game's own targets). The upscaler's frame start clears `scene_seen`.
    std::unique_ptr<SceneTargets> scene_targets;
    UpscalerHooks* upscaler = nullptr;
    bool scene_seen = false;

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
