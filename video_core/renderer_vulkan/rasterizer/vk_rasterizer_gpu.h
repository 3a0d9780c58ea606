// The rasterizer's device-side state and the steps of its draw path, shared by the vk_rasterizer*.cpp files: the
// per-draw lists, the render-target slots, the binding scratch lists and the hooks left for the optional parts
// (draw pipe, constant ring, texture-binding helper, draw preparation, diagnostics), each a null pointer that the
// draw path checks where it would call it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/slot_vector.h"
#include "shader_recompiler/backend/bindings.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.h"
#include "video_core/renderer_vulkan/diagnostics/vk_rasterizer_diagnostics.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_texture_binding_helper.h"

namespace Vulkan {

class ConstantRing;
class BindHelper;
class SceneTargets;
class UpscalerHooks;
class UpscalerSet;
struct PassSignature;

// Decides per draw whose pipeline is still compiling whether it may be dropped (a live, scene-wide target redrawn
// every frame) or must wait for the compile.
class PendingDrawPolicy {
public:
    PendingDrawPolicy();
    void Note(uint64_t address, uint32_t width, bool is_colour, uint64_t frame);
    bool MayDrop(uint64_t address, uint32_t width, bool is_colour) const;
    void CountWait(double ms, uint64_t address, uint32_t width);
    void CountDrop(uint64_t address, uint32_t width);
    // Prints the statistics line once a report window of at least 5 s (steady clock, `now` in nanoseconds) has
    // something to tell, and starts the next window.
    void Report();
    void Report(int64_t now);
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

struct BufferAccess {
    const VideoCore::Buffer* buffer = nullptr;
    uint64_t offset = 0;
    uint32_t size = 0;
    bool written = false;
};

// The rasterizer's device-side state, and the draw pipe's host: stage A packs from the command processor's live
// state, stage B records the replayed packets here.
struct Rasterizer::Gpu final : DrawPipeHost {
    Gpu(Rasterizer& owner, const Instance& instance, Scheduler& scheduler, Runtime& runtime,
        AmdGpu::Liverpool* liverpool, VideoCore::GpuCaches& caches);
    ~Gpu() override;

    // The optional companions, each started only with its switch: draw preparation (ZELTOR_PREP_WORKERS), the
    // texture-binding helper (ZELTOR_TEXTURE_HELPER), and the draw pipe with its constant ring (ZELTOR_DRAW_PIPE).
    void StartCompanions();
    // Whether draws and dispatches go through the draw pipe now: it exists, host markers are off and the
    // disabled-optimisation mask leaves it on.
    bool UsePipe() const;

    // DrawPipeHost.
    bool OnCommandThread() const override;
    const AmdGpu::Regs& LiveRegs() const override;
    AmdGpu::RegDirty& LiveDirty() override;
    std::array<uint32_t, 9> LiveExtents() const override;
    uint64_t ConstantRingHead() const override;
    void CollectRingBindings(const Shader::Info& info, const PreparedDraw* prepared, RingBindingList& out) override;
    std::shared_ptr<const void> CurrentSubmission() override;
    void RecordPacket(const DrawPacketView& packet) override;
    void OnCommandFailed(const char* what) override;
    void RetireRing(uint64_t head) override;
    bool RewalkFlatUserData(const Shader::Info& info, const uint32_t* user_data, uint32_t* flat) override;
    // Posts a draw or dispatch to the pipe with the present stages of `pipeline` (none for a filtered draw).
    void Post(const Pipeline* pipeline, const PreparedDraw* prepared, bool indexed, uint32_t index_offset,
              const std::array<uint32_t, AmdGpu::ComputeBlockDwords>* compute, const IndirectDrawArgs* indirect);

    // The register file and compute block draw code on this thread reads.
    const AmdGpu::Regs& Regs() const;
    std::span<const uint32_t, AmdGpu::ComputeBlockDwords> ComputeBlock() const;

    // Draw and dispatch execution.
    void Draw(bool indexed, uint32_t index_offset, const PreparedDraw* prepared);
    void DrawIndirect(bool indexed, uint64_t address, uint32_t stride, uint32_t max_count, uint64_t count_address,
                      DrawIndirectParams params);
    void Dispatch(const uint64_t* indirect_address, uint32_t indirect_size);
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
    // A draw without a pipeline into colour target 0 at ZELTOR_TRACE_ADDR: one line on standard error (500 at most).
    void TraceSkippedDraw();
    // A draw left without a pipeline for want of a vertex program is counted and logged once as skipped.
    void NoteUnbuildableDraw();
    // The pipeline's squaring pipeline when the switch and the draw's depth and stencil use allow it, else null.
    vk::Pipeline SquarePass(const GraphicsPipeline& pipeline) const;

    // Fast-clear elimination, resolve and depth copy, in place of a draw.
    void EliminateFastClear();
    void Resolve();
    void DepthStencilCopy();
    // The command processor's extent hint of colour target `slot` (8: the depth target); on the pipe's thread the
    // one the packet carried.
    AmdGpu::CbDbExtent TargetHint(uint32_t slot) const;
    // Render-target and depth-target lookups of the registers, with the command processor's extent hints.
    VideoCore::TextureCache::ImageDesc TargetDesc(uint32_t slot) const;
    VideoCore::TextureCache::ImageDesc DepthDesc(bool write_surface) const;

    // Per-pass diagnostics, after the targets are found and before the pass opens: frame starts (the GPU
    // profiler's frames), the profiler's pass label and the frame capture's pass record.
    void NotePass(const GraphicsPipeline& pipeline, const RenderState& state);
    void NoteFrameStart();
    void MarkPass(const GraphicsPipeline& pipeline, const RenderState& state);
    void CapturePass(const GraphicsPipeline& pipeline, const RenderState& state);
    PassSignature Signature(const GraphicsPipeline& pipeline, const RenderState& state);
    // At a change of colour targets (or at a dispatch, `force`) while ZELTOR_DIAG_IMAGES is on: the previous pass's
    // colour targets are dumped when a frame capture is recording.
    void DiagPassBoundary(bool force);
    // The resolution census of a draw and of a dispatch (only while the census is on).
    void CensusDraw(const GraphicsPipeline& pipeline);
    void CensusDispatch(const ComputePipeline& pipeline);

    // Render targets and the render pass. PrepareRenderState finds the targets and begins the pass state, reusing
    // the state of the pass still open when nothing it depends on changed; BuildRenderState, after binding, moves
    // targets the draw also samples to the general layout. `prepared` is the draw's prepared record, or null.
    void PrepareRenderState(const GraphicsPipeline& pipeline, const PreparedDraw* prepared);
    // The colour slots (a bit each) whose image holds the start of an image that the pipeline's shaders bind, read
    // from the same descriptors binding will use; known before binding, so that the begin can tell which targets
    // the draw also reads.
    uint32_t SampledTargets(const GraphicsPipeline& pipeline, const PreparedDraw* prepared) const;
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
    // The scene-debug description of a pass's targets (ZELTOR_SCENE_DEBUG's trigger file, one frame).
    SceneDebugPass DescribeScene(const GraphicsPipelineKey& key, std::span<const HeldTarget> targets);
    // The upscaler's hooks of a draw whose targets were found, before its pass begins (with the rasterizer's own
    // upscaler set in place): the frame boundary at a draw into a registered display buffer, the G-buffer and
    // scene-colour draws, the viewport jitter, and the UI detection.
    void NoteUpscalerDraw(const GraphicsPipelineKey& key);
    // The game's own temporal AA draw while the upscaler jitters the scene: true when the draw is skipped.
    bool GameTaaSkipped();
    // Colour attachment 3 of a G-buffer draw, offered to camera motion as the game's velocity target.
    void NoteGBufferVelocity();
    // A draw onto the HDR scene colour `scene_color`: the first blended one copies the opaque scene, the full-screen
    // composite then records the reactive mask.
    void NoteSceneColorDraw(const GraphicsPipelineKey& key, Common::SlotId scene_color);
    // The game's velocity target of this frame as the scaled upscale reads it: only while the scene renders at
    // its full size (or in a fixed render session), since proxies carry no velocity; a null image otherwise.
    TemporalUpscaler::GameImage UpscalerVelocity();
    // The native-output upscale point: the dispatch of the upscaler's compute shader.
    void NoteUpscalerDispatch(uint64_t cs_hash);
    // A buffer that a G-buffer draw binds: camera blocks go to camera motion (a 640-byte block from `snapshot`,
    // the constant ring's copy, when given).
    void NoteCameraBlock(uint64_t address, uint32_t size, const void* snapshot = nullptr);
    // Object motion of a draw of a pipeline with the object-motion output: the record index for its push data, 0
    // when it does not move this frame (its small constants unchanged since last frame, or first seen).
    uint32_t PrepareObjectMotion(const GraphicsPipeline& pipeline, bool indexed, uint32_t index_offset,
                                 uint32_t vertex_offset, uint32_t instance_offset);
    // The draw's mesh identity (XXH3-64 of its vertex-buffer descriptors), 0 without a fetch shader.
    uint64_t MotionDrawId(const GraphicsPipeline& pipeline) const;
    // The chained hash of the vertex stage's compared constants; none when a constant buffer marks the draw as
    // always moving.
    std::optional<uint64_t> MotionConstantsHash(const Shader::Info& vs);
    std::vector<uint8_t> motion_scratch;
    // A target as the upscaler reads it: its scene proxy when it has one, else the image in GENERAL.
    TemporalUpscaler::GameImage UpscalerImage(Common::SlotId id);
    // The target's scene proxy at the scene size, in GENERAL; the game's image itself, in GENERAL for `access`.
    TemporalUpscaler::GameImage UpscalerProxy(Common::SlotId id);
    TemporalUpscaler::GameImage UpscalerNative(Common::SlotId id, vk::AccessFlags2 access);
    // A sampled texture in place of the game's image: the UI image after the upscale, or, for a proxy candidate,
    // the image's current scene proxy. True when `view` and `layout` were replaced.
    bool UpscaledTexture(Common::SlotId id, VideoCore::Image& image, const VideoCore::ImageViewInfo& info,
                         bool proxy_candidate, vk::ImageView& view, vk::ImageLayout& layout);
    // Whether sampled scene images may be read through their proxies: the scene is drawn at another size than the
    // console's 1920x1080, and the disabled-optimisation mask leaves proxy sampling on.
    bool ScaledScene() const;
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
        // The rasterizer's upscaler state that decides redirects and scaling (zero without it).
        std::array<uint32_t, 3> upscaler_pass{};
        // The scene targets' generation: proxy attachments of another scene size are gone.
        uint64_t scene_generation = 0;
        // The pass carries the object-motion image as colour attachment 7.
        uint8_t motion = 0;
        // The colour slots the draw also samples, which keep their native images.
        uint8_t sampled_targets = 0;
        bool operator==(const BeginSignature&) const = default;
    };
    BeginSignature MakeBeginSignature(const GraphicsPipelineKey& key) const;
    bool BeginMemoHit(const BeginSignature& signature);
    void UpdateDynamicState(const GraphicsPipeline& pipeline, bool indexed);
    bool RestartIndexSupported(bool indexed);
    // The depth-stencil lines of a draw into colour target 0 at ZELTOR_TRACE_ADDR while its pass is traced.
    void TraceDepthStencil(bool stencil_test);

    // Resource binding. False when the copy engine carried the dispatch out in place of its shader.
    bool BindResources(const Pipeline& pipeline);
    // Dispatches carried out by the copy engine: a copy between two images through their guest memory, a
    // rewrite of a metadata surface (its slices pending a fast clear again), a clear of an image by one value.
    bool IsComputeImageCopy(const Pipeline& pipeline);
    bool IsComputeMetaClear(const Pipeline& pipeline);
    bool IsComputeImageClear(const Pipeline& pipeline);
    // The compute stage of a compute pipeline (null for graphics); with `copy_shape` only that of a copy or clear
    // shader's shape.
    const Shader::Info* ShortcutStage(const Pipeline& pipeline, bool copy_shape) const;
    // The stage of the current prepared draw (or of `prepared`) that draw preparation made for `info`, whose
    // descriptors it read ahead: null without one (or with bit 12 of the disabled-optimisation mask set).
    const PreparedStage* FindPreparedStage(const Shader::Info& info) const;
    static const PreparedStage* FindPreparedStage(const PreparedDraw* prepared, const Shader::Info& info);
    void BindBuffers(const Shader::Info& info, const PreparedStage* prepared, Shader::Backend::Bindings& bindings);
    // Binds the stage's images, then its samplers, at the bindings and write-list slots given, adding to
    // `barriers`. `on_helper`: on the texture-binding helper, which binds only what TexturesBindableOnHelper
    // accepted and uses neither texture sets, scene proxies nor image updates.
    void BindTextures(const Shader::Info& info, const PreparedStage* prepared, Shader::Backend::Bindings& bindings,
                      uint32_t& write_index, bool& barriers, bool on_helper);
    void BindSamplers(const Shader::Info& info, const PreparedStage* prepared, Shader::Backend::Bindings& bindings,
                      uint32_t& write_index);
    // The texture-binding helper's share of a draw: the stages' images and samplers, forked before the buffers.
    bool HelperEligible(const Pipeline& pipeline) const;
    static void RunTextureTask(void* gpu);
    // Whether the stage's images can be bound on the helper: every one found before in the cached descriptions,
    // current, and neither proxied, redirected nor to be looked up again.
    bool TexturesBindableOnHelper(const Shader::Info& info, const PreparedStage* prepared);
    void WriteBuffer(Shader::Backend::Bindings& bindings, const vk::DescriptorBufferInfo& info);
    void BindGuestBuffer(const Shader::Info& info, const PreparedStage* prepared, uint32_t index,
                         Shader::Backend::Bindings& bindings);
    // ZELTOR_CAMERA_DEBUG as a number of lines: one per new (shader, buffer, size) a G-buffer draw binds.
    static void CameraDebug(bool enabled, const Shader::Info& info, uint32_t index, const char* source,
                            uint32_t size);
    bool CameraMotionEnabled() const;
    vk::Buffer Scratch(uint64_t bytes);
    // After recording (`recorded`: the render targets were drawn into) or after a command that failed part-way:
    // the images' per-draw marks are cleared and the gathered buffer accesses go to the copy engine.
    void ResetBindings(bool is_compute, bool recorded = true);
    // After a command that failed part-way: its bindings are released as above, nothing counts as drawn, and the
    // pass state it began is not reused.
    void DropBindings(bool is_compute);

    // Vertex and index buffers.
    // With the draw's prepared draw (or null), whose vertex inputs serve while they stand for the fetch shader.
    void BindVertexBuffers(const GraphicsPipeline& pipeline, const PreparedDraw* prepared);
    bool BindIndexBuffer(uint32_t index_offset);
    // The index buffer of the registers: its base, the address of index `index_offset` and the index size (4 bytes
    // unless the index type is 0).
    struct IndexRange {
        uint64_t base = 0;
        uint64_t address = 0;
        uint32_t index_size = 2;
    };
    IndexRange IndexAddress(uint32_t index_offset) const;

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
    uint64_t last_display_buffer = 0;  // the display buffer whose first draw started the current frame

    // Diagnostics: the image dumps at pass boundaries, the frame-start lag statistics, the description of the pass
    // a frame capture records (filled by the full begin while a capture runs), and the pass trace flag.
    PassBoundaryDumps dumps;
    FrameLag frame_lag;
    PassCensus::State pass_census;
    bool trace_pass = false;
    std::array<float, 2> target_scale{1.0f, 1.0f};
    std::array<float, 2> scene_offset{0.0f, 0.0f};
    // The scene size of a pass rendered into proxies (width | height << 16), 0 otherwise; pushed with the draw.
    uint32_t pass_scene_size = 0;

    // Temporal upscaling: the scene-size proxies of the game's targets, and the upscaler (null: none, and every
    // pass renders into the game's own targets). The upscaler's frame start clears `scene_seen`.
    std::unique_ptr<SceneTargets> scene_targets;
    UpscalerHooks* upscaler = nullptr;
    std::unique_ptr<UpscalerSet> upscaler_set;  // `upscaler` points here unless a test put its own in place
    // Of the draw being prepared: its vertex and pixel shaders, whether it is indirect, whether it is skipped as the
    // game's temporal AA, whether it is a G-buffer draw, the jitter its viewport takes.
    uint64_t drawing_vs_hash = 0;
    uint64_t drawing_ps_hash = 0;
    bool drawing_indirect = false;  // its index and instance counts are in GPU memory
    bool game_taa_skipped = false;
    bool gbuffer_draw = false;
    std::array<float, 2> viewport_jitter{};
    bool scene_seen = false;
    // The colour slots the draw being prepared also samples (SampledTargets; 0 while no upscaler runs).
    uint32_t sampled_targets = 0;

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
    // The LOD bias of the samplers of `current_pipeline` that choose among mips (see Upscaling::SceneLodBias).
    float scene_lod_bias = 0.0f;
    float PipelineLodBias(const Pipeline& pipeline) const;
    // The prepared draw of the draw being bound, or null.
    const PreparedDraw* current_prepared = nullptr;

    // Texture binding. The texture-cache request built from a T# and its resource, with the image the cache
    // returned for it, reused while the cache's registration generation stays the same.
    static constexpr uint64_t kNoGeneration = ~uint64_t{0};
    struct CachedImageDesc {
        AmdGpu::Image tsharp{};
        uint32_t flags_key = 0;  // written + 2 depth + 4 array + 8 needs-native
        VideoCore::TextureCache::ImageDesc desc{};
        uint64_t generation = kNoGeneration;
        Common::SlotId image_id{};
        VideoCore::TextureCache::ImageDesc found_desc{};  // the request as the lookup left it
        uint64_t used_in_call = 0;
        uint64_t lru = 0;
        VideoCore::TextureCache::ViewMemo view_memo{};
    };
    // The entry of the T# and resource: one of the two ways of the set the key's low 11 bits choose, replaced by
    // age unless the current call bound it, else a spill record of the call.
    CachedImageDesc& CachedImageDescEntry(const AmdGpu::Image& sharp, const Shader::ImageResource& resource,
                                          uint64_t key);
    static constexpr uint32_t kImageDescSets = 2048;
    std::vector<std::array<CachedImageDesc, 2>> image_desc_sets =
        std::vector<std::array<CachedImageDesc, 2>>(kImageDescSets);
    uint64_t desc_lru = 0;
    uint64_t call_generation = 0;
    // One call's bindings: one per descriptor (a per-level array has one per level).
    struct ImageBinding {
        Common::SlotId id{};  // none: a null binding
        const VideoCore::TextureCache::ImageDesc* desc = nullptr;
    };
    boost::container::static_vector<ImageBinding, 256> image_bindings;
    boost::container::static_vector<CachedImageDesc*, 256> binding_entries;
    boost::container::static_vector<VideoCore::TextureCache::ImageDesc, 512> desc_store;
    boost::container::static_vector<CachedImageDesc, 256> spill_entries;
    const VideoCore::TextureCache::ImageDesc null_desc{};

    // A stage's whole image binding, reused by a later draw with the same prepared image keys once its images
    // pass a check.
    struct TextureSet {
        uint64_t tag;  // the key hash with bit 0 set; 0: empty
        const Shader::Info* info;
        uint64_t generation;  // the cache's registration generation when filled; kNoGeneration: not filled
        uint64_t scene_generation;
        uint32_t count;
        std::array<uint64_t, 16> keys;
        struct Entry {
            Common::SlotId id;  // none: a null binding
            vk::ImageView view;
            const VideoCore::Image::BackingImage* backing;
            VideoCore::SubresourceRange range;
            bool proxy;
        };
        std::array<Entry, 16> entries;
    };
    static_assert(std::is_trivially_destructible_v<TextureSet>);
    // True with `set` null when the stage's images were bound from their set; false with `set` the slot the call
    // may fill (null: the stage cannot use a set).
    bool BindTexturesFromSet(const Shader::Info& info, const PreparedStage* prepared, bool& barriers,
                             TextureSet*& set);
    struct FreeDeleter {
        void operator()(void* memory) const { std::free(memory); }
    };
    static constexpr uint32_t kTextureSets = 32768;
    // Zero-filled pages, committed as slots are used: every slot starts empty.
    static TextureSet* AllocateTextureSets() {
        void* memory = std::calloc(kTextureSets, sizeof(TextureSet));
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<TextureSet*>(memory);
    }
    std::unique_ptr<TextureSet[], FreeDeleter> texture_sets{AllocateTextureSets()};
    struct TextureSetCounters {
        uint64_t hits = 0, misses = 0;
        std::array<uint64_t, 4> miss_reasons{};  // another key or empty, older generation, image check, other
        uint64_t proxies = 0;                    // bindings that sampled a scene proxy
    };
    TextureSetCounters set_counters;
    // The depth image a stencil placeholder stands for, else `id` (a stale association is dropped).
    Common::SlotId AssociatedDepth(Common::SlotId id);
    // Whether the upscaler binds its own picture in place of the sampled image.
    bool RedirectsSampled(Common::SlotId id) const;
    // Whether sampled colour targets of a pass use the feedback-loop layout: the device enables both
    // feedback-loop extensions (pipelines then take the dynamic state).
    bool FeedbackLoopLayout() const;

    // Small read-only data is copied per draw into the stream buffer or the constant ring, at a new offset each
    // time, so a draw's descriptors would never repeat. The copy bound last at each slot (the binding number modulo
    // the count) is kept with its bytes: a later copy of equal bytes in the same submission binds the kept one,
    // which stays intact until that submission has run (neither ring reuses a range before the submission that
    // used it has completed).
    static constexpr uint32_t kRepeatSlots = 16;
    static constexpr uint32_t kRepeatBytes = 2048;
    struct RepeatedCopy {
        const VideoCore::Buffer* buffer = nullptr;
        uint64_t offset = 0;
        uint64_t tick = 0;
        uint32_t size = 0;
        std::array<uint8_t, kRepeatBytes> bytes{};
    };
    std::array<RepeatedCopy, kRepeatSlots> repeated_copies{};
    std::array<uint8_t, kRepeatBytes> repeat_scratch{};
    // The offset to bind for `size` bytes copied to `offset` of `buffer` for `binding`: the kept copy's when it
    // holds the same bytes at an offset of the alignment, else `offset`, which is kept.
    uint64_t RepeatCopy(uint32_t binding, const VideoCore::Buffer& buffer, uint64_t offset, uint64_t alignment,
                        const uint8_t* bytes, uint32_t size);

    // The descriptors a draw pushed last. A draw with equal writes for the same layout, in the same pass of the
    // same submission, records its push data alone: other work that pushes descriptors at the graphics bind point
    // does so in a pass of its own, which ends this one.
    struct PushedWrites {
        vk::PipelineLayout layout{};
        uint64_t tick = 0;
        uint64_t pass = 0;
        uint64_t scene_generation = 0;  // proxies bound under another scene size are gone
        std::vector<vk::WriteDescriptorSet> writes;
        std::vector<vk::DescriptorBufferInfo> buffers;
        std::vector<vk::DescriptorImageInfo> images;
    };
    PushedWrites pushed_writes;
    bool DescriptorsPushed(const Pipeline& pipeline) const;
    void NotePushed(const Pipeline& pipeline);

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
    std::unique_ptr<DrawPreparation> preparation;
    BindHelper bind_helper{TextureHelperEnabled()};
    std::unique_ptr<ConstantRing> constant_ring;  // snapshots of small constant buffers (bound in BindBuffers)
    // Last of the companions, so that it goes first: its thread records with everything above.
    std::unique_ptr<DrawPipeStages> pipe;
    // Stage B: the command processor's target extents as the packet being recorded carried them, and the
    // constant-ring snapshots of its stages.
    std::array<uint32_t, 9> packet_extents{};
    std::span<const RingStage> ring_stages;
    // The packet's ring snapshot of buffer `index` of `info`, or null.
    const RingBinding* RingSnapshot(const Shader::Info& info, uint32_t index) const;
    // Stage A's copy of a buffer on its way into the ring.
    std::vector<uint8_t> ring_copy;

    // The helper's tasks of the draw being bound: one per stage, with the stage's image bindings and write slots.
    struct TextureTask {
        const Shader::Info* info = nullptr;
        const PreparedStage* prepared = nullptr;
        Shader::Backend::Bindings bindings{};
        uint32_t write_index = 0;
    };
    boost::container::static_vector<TextureTask, 6> texture_tasks;
    uint32_t tasks_done = 0;     // written by the helper
    bool helper_barriers = false;  // the helper's share of barriers_pending
    // Images the helper leaves to the recording thread: those with scene proxies (while no copy is recorded).
    bool BoundOnRecordingThread(const VideoCore::Image& image) const;
    // The scene targets' generation (0 without them): bindings and pass states that may hold scene proxies are
    // reused only while it is unchanged.
    uint64_t SceneGeneration() const;
    uint64_t binds_parallel = 0, binds_partly = 0, binds_serial = 0;
    // The helper's statistics line (ZELTOR_FRAME_STATS set): every 1024 binds, at most once in 5 seconds.
    void HelperStats();
    std::chrono::steady_clock::time_point helper_report{};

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
};

}  // namespace Vulkan
