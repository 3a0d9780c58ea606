// The Vulkan back end of the FSR 4 v07 model: a table of callbacks through which the model effect creates
// resources, stages constants and schedules compute jobs, with one context placed in caller-supplied scratch
// memory. Public functions return Vulkan result codes; callbacks return the back end's own codes (below).
#pragma once

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan_core.h>

inline constexpr uint64_t kFsr4VkScratchSize = 3881728;
inline constexpr uint32_t kFsr4MaxResources = 192;
inline constexpr uint32_t kFsr4MaxExternalImages = 8;
inline constexpr uint32_t kFsr4MaxJobs = 96;
inline constexpr uint32_t kFsr4MaxStaticUploads = 32;
inline constexpr uint32_t kFsr4FrameSlots = 3;
inline constexpr uint32_t kFsr4SlotConstantBytes = 0x80000;
inline constexpr uint32_t kFsr4ConstantBufferBytes = kFsr4FrameSlots * kFsr4SlotConstantBytes;
inline constexpr uint32_t kFsr4Bindings = 44;
inline constexpr uint32_t kFsr4JobEntries = 64;

// Callback codes.
inline constexpr uint32_t kFsr4Ok = 0;
inline constexpr uint32_t kFsr4ErrorPointer = 0x80000000;
inline constexpr uint32_t kFsr4ErrorSize = 0x80000002;
inline constexpr uint32_t kFsr4ErrorType = 0x80000009;
inline constexpr uint32_t kFsr4ErrorArgument = 0x8000000a;
inline constexpr uint32_t kFsr4ErrorRange = 0x8000000b;
inline constexpr uint32_t kFsr4ErrorVulkan = 0x8000000d;

// Resource state bits of a registration.
inline constexpr uint32_t kFsr4StateUnorderedAccess = 2;
inline constexpr uint32_t kFsr4StateComputeRead = 4;

// Resource types of creation and registration records.
inline constexpr uint32_t kFsr4ResourceBuffer = 0;
inline constexpr uint32_t kFsr4ResourceImage1D = 1;
inline constexpr uint32_t kFsr4ResourceImage2D = 2;

// Surface format codes.
inline constexpr uint32_t kFsr4FormatRgba32F = 3;
inline constexpr uint32_t kFsr4FormatRgba16F = 4;
inline constexpr uint32_t kFsr4FormatR8Uint = 7;
inline constexpr uint32_t kFsr4FormatR32Uint = 8;
inline constexpr uint32_t kFsr4FormatRgba8Unorm = 10;
inline constexpr uint32_t kFsr4FormatR11G11B10F = 16;
inline constexpr uint32_t kFsr4FormatRg16F = 18;
inline constexpr uint32_t kFsr4FormatRg16Uint = 19;
inline constexpr uint32_t kFsr4FormatR16F = 21;
inline constexpr uint32_t kFsr4FormatR8Unorm = 25;
inline constexpr uint32_t kFsr4FormatR32F = 28;

// The linear clamp-to-edge sampler both FSR 4 paths give their shaders (maximum level of detail 1000).
VkSamplerCreateInfo Fsr4LinearClampSampler();

// The Vulkan format of a surface format code; VK_FORMAT_UNDEFINED for codes the back end refuses.
VkFormat Fsr4VkFormat(uint32_t code);

struct Fsr4VkModuleEntry {
    const void* code;
    size_t size;
    const char* entry;  // null means "main"
};

struct Fsr4VkCreateDesc {
    VkDevice device;
    VkPhysicalDevice physical_device;
    const VkAllocationCallbacks* allocator;
    Fsr4VkModuleEntry modules[16];
    struct {
        const void* data;
        size_t size;
    } initializers, pre_weights;
    struct {
        void* data;
        size_t size;
    } scratch;
};

// Registration record of an image (handle = its VkImageView) or a buffer (handle = its VkBuffer); also the
// description `cbGetResDesc` answers.
struct Fsr4Resource {
    uint64_t handle;
    uint32_t type;
    uint32_t format;
    uint32_t width;  // a buffer's byte size
    uint32_t height;
    uint32_t depth;
    uint32_t mips;
    uint32_t flags;
    uint32_t usage;
    uint32_t state;
};

struct Fsr4ResourceCreateDesc {
    uint32_t type;
    uint32_t format;
    uint32_t width;  // a buffer without initial data: its size in 4-byte elements
    uint32_t height;
    const void* initial_data;
    uint64_t initial_size;
};

struct Fsr4ResourceHandle {
    uint64_t handle;  // the VkBuffer of a buffer, the VkImageView of an image
    uint64_t reserved[3];
};

struct Fsr4ConstantBlock {
    uint64_t offset;
    uint32_t zero;
    uint32_t size;
};

struct Fsr4DeviceCaps {
    uint32_t shader_model;
    uint32_t half_precision;
    uint32_t int8;
    uint32_t reserved[5];
};

struct Fsr4MemoryUsage {
    uint64_t bytes;
    uint64_t zero;
};

struct Fsr4BindingDesc {
    uint32_t slot;
    uint32_t resource_id;
    uint32_t count;
};

struct Fsr4PipelineState {
    uint64_t reserved[2];
    uint64_t pipeline;  // module index + 1, 0 for none
    uint32_t storage_images;
    uint32_t sampled_images;
    uint32_t read_buffers;
    uint32_t write_buffers;
    uint32_t unused_counts[4];
    uint32_t constant_blocks;
    Fsr4BindingDesc write_buffer_bindings[kFsr4JobEntries];
};

struct Fsr4PipelineDesc {
    const char16_t* pass_name;
    uint32_t pass_index;
};

inline constexpr uint32_t kFsr4JobClear = 0;
inline constexpr uint32_t kFsr4JobCopy = 1;
inline constexpr uint32_t kFsr4JobCompute = 2;

struct Fsr4Job {
    uint32_t type;
    char16_t label[64];
    struct {
        float color[4];
        uint32_t target;
    } clear;
    struct {
        uint32_t source, source_offset, destination, destination_offset, size;
    } copy;
    struct {
        Fsr4PipelineState state;
        uint32_t dispatch[3];
        uint32_t indirect_resource, indirect_offset;
        int32_t sampled_images[kFsr4JobEntries];
        int32_t read_buffers[kFsr4JobEntries];
        int32_t storage_images[kFsr4JobEntries];
        int32_t write_buffers[kFsr4JobEntries];
        Fsr4ConstantBlock constant_blocks[3];
    } compute;
};

struct Fsr4ExternalImageState {
    uint32_t size;  // must be sizeof (48)
    VkImage image;
    VkImageView view;
    uint32_t current_layout;
    uint32_t current_stage;
    uint32_t current_access;
    uint32_t final_layout;
    uint32_t final_stage;
    uint32_t final_access;
};
static_assert(sizeof(Fsr4ExternalImageState) == 48);

struct Fsr4Interface;
struct Fsr4Interface {
    uint32_t (*cbGetSDKVersion)(Fsr4Interface*);
    uint32_t (*cbGetEffectGpuMemUsage)(Fsr4Interface*, uint32_t effect, Fsr4MemoryUsage* out);
    uint32_t (*cbCreateBackendCtx)(Fsr4Interface*, uint32_t effect, const void* desc, uint32_t* id_out);
    uint32_t (*cbGetDeviceCaps)(Fsr4Interface*, Fsr4DeviceCaps* out);
    uint32_t (*cbDestroyBackendCtx)(Fsr4Interface*, uint32_t id);
    uint32_t (*cbCreateRes)(Fsr4Interface*, const Fsr4ResourceCreateDesc*, uint32_t id, uint32_t* index_out);
    uint32_t (*cbRegisterRes)(Fsr4Interface*, const Fsr4Resource*, uint32_t id, uint32_t* index_out);
    Fsr4ResourceHandle (*cbGetRes)(Fsr4Interface*, uint32_t index);
    uint32_t (*cbUnregisterRes)(Fsr4Interface*, VkCommandBuffer cmd);
    uint32_t (*cbRegStaticRes)(Fsr4Interface*, const void*, uint32_t);
    Fsr4Resource (*cbGetResDesc)(Fsr4Interface*, uint32_t index);
    uint32_t (*cbDestroyRes)(Fsr4Interface*, uint32_t index);
    uint32_t (*cbMapRes)(Fsr4Interface*, uint32_t index, void** out);
    uint32_t (*cbUnmapRes)(Fsr4Interface*, uint32_t index);
    uint32_t (*cbStageCbuf)(Fsr4Interface*, const void* data, uint32_t size, Fsr4ConstantBlock* out);
    uint32_t (*cbCreatePipeline)(Fsr4Interface*, const uint32_t* counts, const Fsr4PipelineDesc*, const void*,
                                 Fsr4PipelineState* out);
    uint32_t (*cbDestroyPipeline)(Fsr4Interface*, Fsr4PipelineState*);
    uint32_t (*cbScheduleJob)(Fsr4Interface*, const Fsr4Job*);
    uint32_t (*cbExecuteJobs)(Fsr4Interface*, VkCommandBuffer cmd);
    uint32_t (*cbSwapChain)(Fsr4Interface*);
    uint32_t (*cbRegCbAlloc)(Fsr4Interface*, const void*);
    void* scratch;
    size_t scratch_size;
    void* context;
};
static_assert(sizeof(Fsr4Interface) == 24 * sizeof(void*));

struct Fsr4BindingLayout {
    VkDescriptorSetLayoutBinding bindings[kFsr4Bindings];
    uint32_t used[kFsr4Bindings];
    uint32_t count;
};

uint64_t ffxFsr4VkGetScratchMemorySize();
int32_t ffxFsr4VkCreateContext(const Fsr4VkCreateDesc* desc, Fsr4Interface* out);
void ffxFsr4VkDestroyContext(void* context);
int32_t ffxFsr4VkBeginFrame(Fsr4Interface* iface, uint64_t frame_id);
int32_t ffxFsr4VkRetireFrame(Fsr4Interface* iface, uint64_t completed_id);
int32_t ffxFsr4VkSetExternalImageState(Fsr4Interface* iface, const Fsr4ExternalImageState* state);
VkImage ffxFsr4VkGetImage(Fsr4Interface* iface, uint32_t index);
uint32_t ffxFsr4VkGetWidth(Fsr4Interface* iface, uint32_t index);
uint32_t ffxFsr4VkGetHeight(Fsr4Interface* iface, uint32_t index);
bool ffxFsr4VkNeedsInitialTransition(Fsr4Interface* iface, uint32_t index);
void ffxFsr4VkMarkImageInitialized(Fsr4Interface* iface, uint32_t index);
const void* ffxFsr4VkGetModelInitializer(Fsr4Interface* iface, uint64_t* size);
const void* ffxFsr4VkGetPrePassWeights(Fsr4Interface* iface, uint64_t* size);

// The binding layout check of one module against the fixed table of its module index.
int32_t reflectShaderLayout(const Fsr4VkModuleEntry& module, uint32_t module_index, Fsr4BindingLayout* out);
int32_t ffxFsr4VkValidateShaderLayout(const Fsr4VkModuleEntry& module, uint32_t module_index);
VkDescriptorType expectedDescriptorType(uint32_t module_index, uint32_t binding);
