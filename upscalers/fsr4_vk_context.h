// The back end's context, placed at the start of the caller's scratch memory. Shared by the context, resource
// and frame code and by the layout check, pipelines and job recording.
#pragma once

#include <memory>

#include "upscalers/fsr4_vk_backend.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Fsr4Vk {

inline const auto& Vk() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

inline constexpr uint32_t kQueriesPerSlot = 33;
// Descriptor sets kept per frame slot: one per module and use within a frame, 64 in all (the pool's size).
inline constexpr uint32_t kSetUsesPerModule = 4;
inline constexpr uint32_t kMaxTimedPasses = 32;

struct ResourceRecord {
    uint32_t kind;  // 0 none, 1 buffer, 2 image
    VkBuffer buffer;
    VkDeviceMemory memory;
    uint64_t buffer_size;
    VkImage image;
    VkImageView view;
    VkFormat format;
    uint32_t width;
    uint32_t height;
    uint64_t memory_size;
    bool external;
    bool needs_initial_transition;
    uint32_t state;
    uint32_t current_layout, current_stage, current_access;
    uint32_t final_layout, final_stage, final_access;
    bool needs_transition;
    bool in_use;
};
inline constexpr uint32_t kKindNone = 0;
inline constexpr uint32_t kKindBuffer = 1;
inline constexpr uint32_t kKindImage = 2;

struct ExternalEntry {
    Fsr4ExternalImageState state;
    uint64_t frame_id;  // the open frame that set it last (0 outside a frame)
};

struct StaticUpload {
    VkBuffer staging;
    VkDeviceMemory memory;
    uint32_t target;
    uint64_t size;
    uint64_t memory_size;
    uint32_t uploaded;
    uint64_t frame_tag;
};

// What a kept descriptor set holds, by binding. `held` only for a descriptor of the context's own resources: an
// outside view may be destroyed and its handle value come back for another view, so those are written every use.
struct KeptSet {
    struct Entry {
        uint64_t handle;
        uint64_t offset;
        uint64_t range;
        uint32_t type;
        bool held;
    };
    VkDescriptorSet set;
    Entry bindings[kFsr4Bindings];
};

struct FrameSlot {
    uint64_t frame_id;
    uint32_t staged;
    uint32_t active;
};

struct PipelineRecord {
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkDescriptorSetLayout set_layout;
    uint32_t full;
    uint32_t used[kFsr4Bindings];
};

struct ModuleCopy {
    std::unique_ptr<uint32_t[]> code;
    size_t size;
    const char* entry;
};

struct Profile {
    VkQueryPool pool;
    float period;
    uint32_t timed[kFsr4FrameSlots];
    uint32_t modules[kFsr4FrameSlots][kMaxTimedPasses];
    double ms[32];
    uint64_t samples[32];
    uint64_t frames;
};

struct Context {
    VkDevice device;
    VkPhysicalDevice physical_device;
    const VkAllocationCallbacks* allocator;
    VkDescriptorPool pools[kFsr4FrameSlots];
    // The slot's sets by module and use, allocated on first need; a later use writes only the bindings that do
    // not already hold its descriptor of the context's own resources: allocating, resetting and writing whole
    // sets every frame costs more than the rest of the recording on some drivers. A slot's sets are rewritten
    // only after its previous frame was retired.
    KeptSet sets[kFsr4FrameSlots][16][kSetUsesPerModule];
    VkSampler sampler;
    VkBuffer constant_buffer;
    VkDeviceMemory constant_memory;
    uint64_t constant_memory_size;
    uint8_t* constants;
    FrameSlot slots[kFsr4FrameSlots];
    int32_t current_slot;
    ResourceRecord resources[kFsr4MaxResources];
    uint32_t resource_count;
    ExternalEntry externals[kFsr4MaxExternalImages];
    uint32_t external_count;
    PipelineRecord pipelines[32];
    Fsr4Job jobs[kFsr4MaxJobs];
    uint32_t job_count;
    StaticUpload uploads[kFsr4MaxStaticUploads];
    uint32_t upload_count;
    ModuleCopy modules[16];
    std::unique_ptr<uint8_t[]> initializers;
    size_t initializers_size;
    std::unique_ptr<uint8_t[]> pre_weights;
    size_t pre_weights_size;
    bool float16, int8, dot_product, derivatives;
    Profile profile;

    bool FrameOpen() const {
        return current_slot >= 0 && current_slot < static_cast<int32_t>(kFsr4FrameSlots) &&
               slots[current_slot].active;
    }
};
static_assert(sizeof(Context) <= kFsr4VkScratchSize);

inline Context* Ctx(Fsr4Interface* iface) {
    return iface ? static_cast<Context*>(iface->context) : nullptr;
}

// Creates a buffer in the first memory type whose properties hold all of `wanted`; nothing is left behind on
// failure. Returns a Vulkan result code.
int32_t MakeBuffer(Context& c, uint64_t size, VkBufferUsageFlags usage, VkMemoryPropertyFlags wanted,
                   VkBuffer& buffer, VkDeviceMemory& memory, uint64_t& memory_size);
// The first memory type allowed by `bits` whose properties hold all of `wanted`, or -1.
int32_t FindMemoryType(const Context& c, uint32_t bits, VkMemoryPropertyFlags wanted);
void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                  VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
                  VkPipelineStageFlags dst_stage);

// Image barriers gathered into one pipeline barrier command: one command costs the recording far less than one
// per image. The stage masks are the union of the barriers' stages.
class ImageBarrierBatch {
public:
    void Add(VkImage image, VkImageLayout old_layout, VkImageLayout new_layout, VkAccessFlags src_access,
             VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage);
    // Records the gathered barriers, if any, and empties the batch.
    void Record(VkCommandBuffer cmd);

private:
    VkImageMemoryBarrier barriers_[kFsr4MaxResources];
    uint32_t count_ = 0;
    VkPipelineStageFlags src_stages_ = 0;
    VkPipelineStageFlags dst_stages_ = 0;
};
void DestroyPipelines(Context& c);
// Forgets what the kept sets hold, so that their next use writes them again.
void ForgetKeptSets(Context& c);
VkDescriptorType ExpectedType(uint32_t module, uint32_t binding);

// Callbacks of the second half (layout check, pipelines and jobs).
uint32_t CreateBackendCtx(Fsr4Interface*, uint32_t effect, const void* desc, uint32_t* id_out);
uint32_t CreatePipeline(Fsr4Interface*, const uint32_t* counts, const Fsr4PipelineDesc*, const void*,
                        Fsr4PipelineState* out);
uint32_t DestroyPipeline(Fsr4Interface*, Fsr4PipelineState*);
uint32_t ScheduleJob(Fsr4Interface*, const Fsr4Job*);
uint32_t ExecuteJobs(Fsr4Interface*, VkCommandBuffer cmd);

}  // namespace Fsr4Vk
