// The program's own Vulkan back end for the FidelityFX frame-generation effects: it answers the effect code's
// interface callbacks (resources, constants, pipelines, jobs) with plain Vulkan calls. The effect library itself is
// not part of this program, so the records below carry only the members the bridge reads or writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

// Error codes of the effect interface.
constexpr int32_t FFX_OK = 0;
constexpr int32_t FFX_ERROR_INVALID_POINTER = static_cast<int32_t>(0x80000000u);
constexpr int32_t FFX_ERROR_OUT_OF_MEMORY = static_cast<int32_t>(0x80000007u);
constexpr int32_t FFX_ERROR_INCOMPLETE_INTERFACE = static_cast<int32_t>(0x80000008u);
constexpr int32_t FFX_ERROR_INVALID_ARGUMENT = static_cast<int32_t>(0x8000000au);
constexpr int32_t FFX_ERROR_BACKEND_API_ERROR = static_cast<int32_t>(0x8000000du);

// Resource types, heap types, usage, init-data kinds and resource states, with the effect interface's numbers.
constexpr uint32_t FFX_RESOURCE_TYPE_BUFFER = 0;
constexpr uint32_t FFX_RESOURCE_TYPE_TEXTURE2D = 2;
constexpr uint32_t FFX_HEAP_TYPE_DEFAULT = 0;
constexpr uint32_t FFX_HEAP_TYPE_UPLOAD = 1;
constexpr uint32_t FFX_HEAP_TYPE_READBACK = 2;
constexpr uint32_t FFX_RESOURCE_USAGE_UAV = 2;
constexpr uint32_t FFX_RESOURCE_INIT_DATA_TYPE_INVALID = 0;
constexpr uint32_t FFX_RESOURCE_INIT_DATA_TYPE_UNINITIALIZED = 1;
constexpr uint32_t FFX_RESOURCE_INIT_DATA_TYPE_BUFFER = 2;
constexpr uint32_t FFX_RESOURCE_INIT_DATA_TYPE_VALUE = 3;
constexpr uint32_t FFX_RESOURCE_STATE_UNORDERED_ACCESS = 2;
constexpr uint32_t FFX_RESOURCE_STATE_COMPUTE_READ = 4;
constexpr uint32_t FFX_RESOURCE_STATE_COPY_SRC = 0x10;
constexpr uint32_t FFX_RESOURCE_STATE_GENERIC_READ = 0x14;
constexpr uint32_t FFX_RESOURCE_STATE_COPY_DEST = 0x20;

// GPU job kinds.
constexpr uint32_t FFX_GPU_JOB_CLEAR_FLOAT = 0;
constexpr uint32_t FFX_GPU_JOB_COPY = 1;
constexpr uint32_t FFX_GPU_JOB_COMPUTE = 2;
constexpr uint32_t FFX_GPU_JOB_BARRIER = 3;
constexpr uint32_t FFX_GPU_JOB_DISCARD = 4;

constexpr uint32_t FFX_SDK_VERSION_BRIDGE = 0x803000;

struct FfxResourceDescription {
    uint32_t type;
    uint32_t format;
    uint32_t width;  // byte size for buffers
    uint32_t height;
    uint32_t depth;  // array layers for textures
    uint32_t mipCount;
    uint32_t flags;
    uint32_t usage;
};

struct FfxResourceInitData {
    uint32_t type;
    size_t size;
    const void* buffer;  // bytes for the copy kind
    uint8_t value;       // byte for the fill kind
};

struct FfxCreateResourceDescription {
    uint32_t heapType;
    FfxResourceDescription resourceDescription;
    uint32_t initialState;
    FfxResourceInitData initData;
};

// The 1-based index of a resource's slot in the bridge's table; 0 means none.
struct FfxResourceInternal {
    int32_t internalIndex;
};

struct FfxResource {
    void* resource;
    FfxResourceDescription description;
    uint32_t state;
};

struct FfxConstantBuffer {
    uint32_t num32BitEntries;
    void* data;  // the BridgeConstantBuffer
};

struct FfxDeviceCapabilities {
    uint32_t minimumSupportedShaderModel;
    uint32_t waveLaneCountMin;
    uint32_t waveLaneCountMax;
    bool fp16Supported;
};

struct FfxEffectMemoryUsage {
    uint64_t totalUsageInBytes;
    uint64_t aliasableUsageInBytes;
};

struct FfxPipelineState;

struct FfxTextureEntry {
    FfxResourceInternal resource;
    uint32_t mip;  // unordered-access entries only
};

struct FfxBufferEntry {
    FfxResourceInternal resource;
    uint32_t offset;
    uint32_t size;  // 0: the rest of the buffer
};

struct FfxGpuJobDescription {
    uint32_t jobType;
    struct {
        const FfxPipelineState* pipeline;
        uint32_t dimensions[3];
        FfxTextureEntry srvTextures[64];
        FfxTextureEntry uavTextures[64];
        FfxBufferEntry srvBuffers[64];
        FfxBufferEntry uavBuffers[64];
        FfxConstantBuffer cbs[3];
    } computeJobDescriptor;
    struct {
        float color[4];
        FfxResourceInternal target;
    } clearJobDescriptor;
    struct {
        FfxResourceInternal src;
        uint32_t srcOffset;
        FfxResourceInternal dst;
        uint32_t dstOffset;
        uint32_t size;
    } copyJobDescriptor;
    struct {
        FfxResourceInternal resource;
        uint32_t barrierType;  // non-zero: unordered-access barrier
        uint32_t newState;
    } barrierDescriptor;
};

struct FfxInterface;
struct FfxShaderBlob;
struct FfxPipelineDescription;
using FfxCreateResourceFunc = int32_t (*)(FfxInterface*, const FfxCreateResourceDescription*, uint32_t,
                                          FfxResourceInternal*);
using FfxScheduleGpuJobFunc = int32_t (*)(FfxInterface*, const FfxGpuJobDescription*);

// The callback slots of the effect interface; scratchBuffer holds the bridge. The bridge's own code calls back
// through the first two; the rest are for the effects.
struct FfxInterface {
    FfxCreateResourceFunc fpCreateResource;
    FfxScheduleGpuJobFunc fpScheduleGpuJob;
    void* scratchBuffer;
    uint32_t (*fpGetSDKVersion)(FfxInterface*);
    int32_t (*fpGetEffectGpuMemoryUsage)(FfxInterface*, uint32_t, FfxEffectMemoryUsage*);
    int32_t (*fpCreateBackendContext)(FfxInterface*, uint32_t, const void*, uint32_t*);
    int32_t (*fpGetDeviceCapabilities)(FfxInterface*, FfxDeviceCapabilities*);
    int32_t (*fpDestroyBackendContext)(FfxInterface*, uint32_t);
    int32_t (*fpRegisterResource)(FfxInterface*, const FfxResource*, uint32_t, FfxResourceInternal*);
    FfxResource (*fpGetResource)(FfxInterface*, FfxResourceInternal);
    int32_t (*fpUnregisterResources)(FfxInterface*, VkCommandBuffer, uint32_t);
    FfxResourceDescription (*fpGetResourceDescription)(FfxInterface*, FfxResourceInternal);
    int32_t (*fpDestroyResource)(FfxInterface*, FfxResourceInternal, uint32_t);
    int32_t (*fpStageConstantBufferData)(FfxInterface*, const void*, uint32_t, FfxConstantBuffer*);
    int32_t (*fpCreatePipeline)(FfxInterface*, const FfxShaderBlob*, const FfxPipelineDescription*, uint32_t,
                                FfxPipelineState*);
    int32_t (*fpDestroyPipeline)(FfxInterface*, FfxPipelineState*);
    int32_t (*fpExecuteGpuJobs)(FfxInterface*, VkCommandBuffer, uint32_t);
};

// One resource offered to a dispatch's descriptor set, matched to a binding by name.
struct BridgeDescriptorEntry {
    const char* name;
    VkImageView view;
    VkImageLayout layout;
    VkBuffer buffer;
    VkDeviceSize offset;
    VkDeviceSize range;
};

struct FfxVkFsr3_3_1_5ImportDescription {
    VkImage image;
    VkFormat format;
    uint32_t width;
    uint32_t height;
    uint32_t mipLevels;
    uint32_t arrayLayers;
    VkImageLayout layout;
    uint32_t state;
    VkImageUsageFlags usage;
};

// What the last import of a record found in the view cache, kept while the record waits in the free list: the
// next import of the same image with the same description takes the same cached views by their positions, valid
// while no view has left the cache since (a removal moves the last entry).
struct BridgeImportKey {
    static constexpr uint32_t kMaxViews = 17;  // the whole-image view and up to 16 mip views
    FfxVkFsr3_3_1_5ImportDescription description{};
    uint64_t view_epoch = 0;  // the bridge's view epoch then; 0: nothing kept
    uint32_t view_count = 0;
    uint32_t view_at[kMaxViews]{};  // positions in the cache: the whole-image view, then one per mip
};

struct BridgeResource {
    FfxResourceDescription description{};
    VkImage image = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t memory_size = 0;
    VkImageView view = VK_NULL_HANDLE;
    std::vector<VkImageView> mip_views;  // images with unordered-access usage only
    uint32_t memory_flags = 0;
    uint32_t state = 0;
    uint32_t layout = VK_IMAGE_LAYOUT_UNDEFINED;
    uint32_t restore_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    uint32_t restore_state = 0;
    uint8_t owned = 0;
    uint8_t imported = 0;
    uint64_t last_use = 0;  // newest frame tag that imported the image or recorded a dispatch reading its views
    BridgeImportKey reuse;  // survives the record's emptying
};

// One host-visible uniform buffer, mapped for its whole life, that staged constant blocks share: blocks are placed
// one after another and the chunk is reused once every block in it has been retired.
struct BridgeConstantChunk {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
    uint32_t memory_flags = 0;
    uint64_t size = 0;
    uint64_t used = 0;  // bytes handed out since the chunk was last empty
    uint32_t live = 0;  // blocks not yet retired
};

struct BridgeConstantBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;  // null for a block inside a chunk
    uint64_t size = 0;
    uint64_t frame_tag = 0;
    uint64_t offset = 0;                     // within the buffer
    BridgeConstantChunk* chunk = nullptr;    // null: the block has a buffer of its own
};

constexpr uint32_t BRIDGE_MAX_BINDINGS = 32;

// What one binding of a descriptor set was last written with: an image view and its layout, or a buffer range.
struct BridgeWrittenDescriptor {
    VkImageView view;
    VkImageLayout layout;
    VkBuffer buffer;
    VkDeviceSize offset;
    VkDeviceSize range;
};

struct BridgeDescriptorSet {
    VkDevice device = VK_NULL_HANDLE;
    const VkAllocationCallbacks* allocator = nullptr;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint64_t frame_tag = 0;
    uint64_t pipeline_serial = 0;  // the pipeline whose layout it was allocated with; 0: not to be reused
    // The writes of its last dispatch, in the pipeline's binding order, and the bridge's object epoch then: a
    // reused set rewrites only the bindings whose resources differ, unless a view or buffer went meanwhile (its
    // handle may have been given to a new object).
    uint64_t written_epoch = 0;
    uint32_t written_count = 0;
    BridgeWrittenDescriptor written[BRIDGE_MAX_BINDINGS]{};
};

// An image view of an imported image, shared by every record of that image and kept after the last of them is
// released until a retired frame covers its last use: images imported every frame then reuse their views.
struct BridgeCachedView {
    VkImage image;
    VkFormat format;
    uint32_t width, height;
    VkImageViewType type;
    VkImageSubresourceRange range;
    VkImageView view;
    uint32_t users;      // live records holding it
    uint64_t frame_tag;  // newest frame that may have used it
};

// A queued job. Only the members its kind reads are copied in (a compute job's binding lists up to its pipeline's
// counts): the full record is over 2 KiB, and a new element is not cleared first.
struct BridgeQueuedJob : FfxGpuJobDescription {
    BridgeQueuedJob() {}  // leaves the members uninitialised on purpose
};

// One entry of the bridge's map from record address to 1-based slot index (null record: empty).
struct BridgeSlotEntry {
    const BridgeResource* record;
    int32_t slot;
};

struct FfxVkFsr3_3_1_5Bridge {
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    const VkAllocationCallbacks* allocator = nullptr;
    std::mutex mutex;
    std::vector<std::unique_ptr<BridgeResource>> resources;
    // Finds the slot of a record handed out by address without reading the record (a stale handle stays
    // harmless): open addressing with linear probing, at most half full, power-of-two size.
    std::vector<BridgeSlotEntry> slot_map;
    size_t slot_count = 0;  // records in the map
    size_t first_free = 0;  // no slot below this index is empty
    std::vector<std::unique_ptr<BridgeConstantBuffer>> constant_buffers;
    std::vector<std::unique_ptr<BridgeDescriptorSet>> descriptor_sets;
    std::vector<BridgeQueuedJob> jobs;
    std::vector<int32_t> registered;
    uint64_t frame_tag = 0;
    // Reuse across frames (none of it is visible to the effects).
    uint64_t retired_tag = 0;  // the newest frame id retired so far
    std::vector<BridgeCachedView> views;
    uint64_t view_epoch = 1;  // advances whenever a view leaves `views`
    bool idle_views = false;  // false: every cached view has users (retirement has none to look at)
    std::vector<std::unique_ptr<BridgeDescriptorSet>> free_sets;  // retired sets kept for their pipeline
    std::vector<std::unique_ptr<BridgeConstantChunk>> constant_chunks;
    BridgeConstantChunk* constant_chunk = nullptr;  // the chunk new blocks go into
    uint64_t constant_alignment = 256;              // uniform-buffer offset alignment
    uint64_t non_coherent_atom = 256;
    std::vector<BridgeQueuedJob> executing;    // the job list being recorded, kept for its capacity
    // Steady frames allocate nothing: records of released imports and retired chunk blocks wait here for the
    // next ones, and the list unregistering fills keeps its capacity.
    std::vector<std::unique_ptr<BridgeResource>> free_records;
    std::vector<std::unique_ptr<BridgeConstantBuffer>> free_constant_buffers;
    std::vector<int32_t> unregistering;
    std::atomic<bool> executing_lent{false}, unregistering_lent{false};  // see Fsr31Bridge::ScratchList
    // Counts image views and buffers the bridge destroys, each counted before it goes (see BridgeDescriptorSet).
    std::atomic<uint64_t> object_epoch{0};
};

// An imported image as the context holds it: the address of its BridgeResource.
using FfxVkFsr3_3_1_5Resource = BridgeResource*;


// Binding classes of a reflected compute module.
constexpr uint32_t BRIDGE_BINDING_SRV_TEXTURE = 0;
constexpr uint32_t BRIDGE_BINDING_UAV_TEXTURE = 1;
constexpr uint32_t BRIDGE_BINDING_SRV_BUFFER = 2;
constexpr uint32_t BRIDGE_BINDING_UAV_BUFFER = 3;
constexpr uint32_t BRIDGE_BINDING_SAMPLER = 4;
constexpr uint32_t BRIDGE_BINDING_CONSTANT_BUFFER = 5;

struct BridgeReflectedBinding {
    uint32_t binding;
    uint32_t binding_class;
    char name[64];
};


// The compute module the effect code hands over for a pass (data null when it has none).
struct FfxShaderBlob {
    const uint8_t* data;
    uint32_t size;
    const char* entry;  // "CS" for the embedded modules
};

struct FfxPipelineDescription {
    const wchar_t* name;
};

struct FfxResourceBinding {
    uint32_t slotIndex;
    uint32_t resourceIdentifier;
    uint32_t bindCount;
    wchar_t name[64];
};

constexpr uint32_t FFX_MAX_RESOURCE_BINDINGS = 64;
constexpr uint32_t FFX_MAX_CONSTANT_BUFFERS = 3;

struct FfxPipelineState {
    void* pipeline;  // the BridgePipeline
    uint32_t srvTextureCount;
    uint32_t uavTextureCount;
    uint32_t srvBufferCount;
    uint32_t uavBufferCount;
    uint32_t constCount;
    FfxResourceBinding srvTextureBindings[FFX_MAX_RESOURCE_BINDINGS];
    FfxResourceBinding uavTextureBindings[FFX_MAX_RESOURCE_BINDINGS];
    FfxResourceBinding srvBufferBindings[FFX_MAX_RESOURCE_BINDINGS];
    FfxResourceBinding uavBufferBindings[FFX_MAX_RESOURCE_BINDINGS];
    FfxResourceBinding constantBufferBindings[FFX_MAX_CONSTANT_BUFFERS];
    wchar_t name[64];
};

struct BridgePipeline {
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    VkShaderModule module;
    VkDescriptorSetLayout set_layout;
    VkPipelineLayout layout;
    VkPipeline pipeline;
    uint32_t binding_count;
    BridgeReflectedBinding bindings[BRIDGE_MAX_BINDINGS];
    VkSampler samplers[BRIDGE_MAX_BINDINGS];
    uint64_t serial;  // unique over the process, never reused: the key of the descriptor sets kept for it
    // Two of its resource bindings share a name: no dispatch's resources can be matched to them.
    bool shared_names;
};

struct BridgePipelineCreateInfo {
    uint32_t size;  // at least 40
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    const uint32_t* words;
    uint64_t word_count;
};

// One embedded module: file name and SPIR-V words.
struct BridgeEmbeddedModule {
    const char* name;
    const uint32_t* words;
    size_t word_count;
};

struct BridgeModuleInfo {
    const char* name;
    uint32_t permutation;
};

extern "C" {

FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(VkPhysicalDevice physical, VkDevice device,
                                                                      const VkAllocationCallbacks* allocator);
FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_5CreateBridge(VkDevice device, const VkAllocationCallbacks* allocator);
void ffxVkFsr3_3_1_5DestroyBridge(FfxVkFsr3_3_1_5Bridge* bridge);

uint32_t ffxVkFsr3_3_1_5BridgeGetSDKVersion(FfxInterface* iface);
int32_t ffxVkFsr3_3_1_5BridgeCreateBackendContext(FfxInterface* iface, uint32_t effect, const void* bindless,
                                                  uint32_t* context_id);
int32_t ffxVkFsr3_3_1_5BridgeDestroyBackendContext(FfxInterface* iface, uint32_t context_id);
int32_t ffxVkFsr3_3_1_5BridgeGetDeviceCapabilities(FfxInterface* iface, FfxDeviceCapabilities* caps);
int32_t ffxVkFsr3_3_1_5BridgeGetEffectGpuMemoryUsage(FfxInterface* iface, uint32_t context_id,
                                                     FfxEffectMemoryUsage* usage);
int32_t ffxVkFsr3_3_1_5BridgeCreateResource(FfxInterface* iface, const FfxCreateResourceDescription* desc,
                                            uint32_t context_id, FfxResourceInternal* out);
int32_t ffxVkFsr3_3_1_5BridgeRegisterResource(FfxInterface* iface, const FfxResource* resource, uint32_t context_id,
                                              FfxResourceInternal* out);
FfxResource ffxVkFsr3_3_1_5BridgeGetResource(FfxInterface* iface, FfxResourceInternal resource);
FfxResourceDescription ffxVkFsr3_3_1_5BridgeGetResourceDescription(FfxInterface* iface,
                                                                   FfxResourceInternal resource);
int32_t ffxVkFsr3_3_1_5BridgeUnregisterResources(FfxInterface* iface, VkCommandBuffer cmd, uint32_t context_id);
int32_t ffxVkFsr3_3_1_5BridgeDestroyResource(FfxInterface* iface, FfxResourceInternal resource,
                                             uint32_t context_id);
int32_t ffxVkFsr3_3_1_5BridgeStageConstantBufferData(FfxInterface* iface, const void* data, uint32_t size,
                                                     FfxConstantBuffer* out);
int32_t ffxVkFsr3_3_1_5BridgeScheduleGpuJob(FfxInterface* iface, const FfxGpuJobDescription* job);

FfxVkFsr3_3_1_5Resource ffxVkFsr3_3_1_5BridgeImportImage(FfxVkFsr3_3_1_5Bridge* bridge,
                                                         const FfxVkFsr3_3_1_5ImportDescription* desc);
void ffxVkFsr3_3_1_5BridgeReleaseImportedImage(FfxVkFsr3_3_1_5Bridge* bridge, FfxVkFsr3_3_1_5Resource handle);
FfxResource ffxVkFsr3_3_1_5BridgeResolveResource(FfxVkFsr3_3_1_5Bridge* bridge, FfxVkFsr3_3_1_5Resource handle);
VkImage ffxVkFsr3_3_1_5BridgeGetNativeImage(FfxVkFsr3_3_1_5Bridge* bridge, FfxVkFsr3_3_1_5Resource handle);
void ffxVkFsr3_3_1_5BridgeBeginFrame(FfxVkFsr3_3_1_5Bridge* bridge, uint64_t frame_id);
void ffxVkFsr3_3_1_5BridgeRetireFrame(FfxVkFsr3_3_1_5Bridge* bridge, uint64_t completed_frame_id);

int32_t GetResourceSizeFromDescription(const void* ignored, const FfxCreateResourceDescription* desc,
                                       uint64_t* size, uint64_t* alignment);


// Reflection of a compute module: 0, -1 (null argument), -4 (malformed module, duplicate binding or output too
// small), -5 (out of memory) or -6 (unsupported binding).
int32_t ffxVkFsr3_3_1_5ReflectSpirv(const uint32_t* words, size_t word_count, BridgeReflectedBinding* out,
                                    uint32_t* count);
int32_t ffxVkFsr3_3_1_5ReflectComputeEntryPoint(const uint32_t* words, size_t word_count, char name[64]);


int32_t ffxVkFsr3_3_1_5BridgeCreatePipeline(FfxInterface* iface, const FfxShaderBlob* blob,
                                            const FfxPipelineDescription* desc, uint32_t context_id,
                                            FfxPipelineState* out);
int32_t ffxVkFsr3_3_1_5BridgeDestroyPipeline(FfxInterface* iface, FfxPipelineState* state);
int32_t ffxVkFsr3_3_1_5CreatePipeline(const BridgePipelineCreateInfo* info, BridgePipeline* out);
void ffxVkFsr3_3_1_5DestroyPipeline(BridgePipeline* pipeline);

// Module lookups: 0, -1 (null output), -6 (no such pass or permutation), -7 (not in the embedded table).
int32_t ffxVkFsr3_3_1_5GetModule(uint32_t pass, uint32_t permutation, BridgeModuleInfo* out);
int32_t ffxVkFsr3_3_1_5GetEmbeddedModule(uint32_t pass, uint32_t permutation, const uint32_t** words,
                                         size_t* word_count);
int32_t ffxVk316FrameInterpolationGetPermutationBlobByIndex(uint32_t pass, uint32_t options, FfxShaderBlob* out);
int32_t ffxVk316OpticalflowGetPermutationBlobByIndex(uint32_t pass, uint32_t options, FfxShaderBlob* out);
int32_t ffxVk316FrameInterpolationIsWave64(uint32_t options, bool* wave64);
int32_t ffxVk316OpticalflowIsWave64(uint32_t options, bool* wave64);
void ffxVk315SetPrintMessageCallback(void* callback, uint32_t debug_level);
void ffxVk315PrintMessage(uint32_t kind, const wchar_t* text);


int32_t ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(FfxInterface* iface, VkCommandBuffer cmd, uint32_t context_id);
// Descriptor sets: 0, -1 (null argument), -3 (Vulkan failure), -4 (entries do not match) or -6.
int32_t ffxVkFsr3_3_1_5CreateDescriptorSet(const BridgePipeline* pipeline, const BridgeDescriptorEntry* entries,
                                           uint32_t entry_count, BridgeDescriptorSet* out);
void ffxVkFsr3_3_1_5DestroyDescriptorSet(BridgeDescriptorSet* set);

}  // extern "C"

namespace Fsr31Bridge {

VkFormat ToVkFormat(uint32_t ffx_format);      // VK_FORMAT_UNDEFINED when unsupported
uint32_t FromVkFormat(VkFormat format);        // 0 when unsupported
uint32_t BytesPerTexel(uint32_t ffx_format);   // 0 when refused
VkImageLayout LayoutForState(uint32_t state);
// The record of a 1-based slot index, or null; takes the bridge's mutex.
BridgeResource* LookupResource(FfxVkFsr3_3_1_5Bridge& bridge, int32_t index);
// The same for a caller that holds the mutex.
BridgeResource* LookupResourceLocked(FfxVkFsr3_3_1_5Bridge& bridge, int32_t index);
// One barrier from the record's current layout to the new one (nothing when it is current or there is no image).
void EnsureImageLayout(VkCommandBuffer cmd, BridgeResource& resource, VkImageLayout layout);
// ffxVkFsr3_3_1_5BridgeImportImage that also gives, when `resolved` is not null, what
// ffxVkFsr3_3_1_5BridgeResolveResource would give for the new handle (empty when the import fails).
FfxVkFsr3_3_1_5Resource ImportImage(FfxVkFsr3_3_1_5Bridge& bridge, const FfxVkFsr3_3_1_5ImportDescription* desc,
                                    FfxResource* resolved);
// ffxVkFsr3_3_1_5BridgeReleaseImportedImage for each handle in order, under one lock while no views are to go.
void ReleaseImportedImages(FfxVkFsr3_3_1_5Bridge& bridge, const FfxVkFsr3_3_1_5Resource* handles, size_t count);
// To be called before the bridge destroys an image view or a buffer that a descriptor set may hold.
inline void NoteObjectDestroyed(FfxVkFsr3_3_1_5Bridge& bridge) {
    bridge.object_epoch.fetch_add(1, std::memory_order_acq_rel);
}
// Destroys the retired sets kept for a pipeline and stops the ones in flight from being kept: its layout goes.
void ForgetPipelineSets(FfxVkFsr3_3_1_5Bridge& bridge, uint64_t serial);
// A list emptied within one call whose storage waits in `spare` between calls, so that steady frames allocate
// nothing: it takes what `source` holds, leaving `source` empty with the spare storage. Only borrowing takes the
// bridge's mutex; `busy` marks the spare as lent until the list is done with it (a call meanwhile on another
// thread uses storage of its own).
template <typename T>
class ScratchList {
public:
    ScratchList(FfxVkFsr3_3_1_5Bridge& bridge, std::vector<T>& spare, std::atomic<bool>& busy_, std::vector<T>& source) {
        std::lock_guard lock{bridge.mutex};
        if (!busy_.load(std::memory_order_acquire)) {
            busy_.store(true, std::memory_order_relaxed);
            busy = &busy_;
            list = &spare;
        }
        list->swap(source);
    }
    ~ScratchList() {
        list->clear();
        if (busy)
            busy->store(false, std::memory_order_release);
    }
    ScratchList(const ScratchList&) = delete;
    ScratchList& operator=(const ScratchList&) = delete;

    const std::vector<T>& Items() const { return *list; }

private:
    std::vector<T> own;
    std::vector<T>* list = &own;
    std::atomic<bool>* busy = nullptr;
};
// The immutable sampler of a sampler binding: nearest when its name holds "Point", else linear.
VkSamplerCreateInfo SamplerFor(const BridgeReflectedBinding& binding);
// Index of a pass by pipeline name in the embedded upscaler table, or -1.
int32_t PassFromName(const wchar_t* name);

}  // namespace Fsr31Bridge
