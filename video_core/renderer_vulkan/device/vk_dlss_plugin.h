// The interface between the DLSS bridge and its plug-in library, two separately built programs: the export, the
// table of entry points and the records the bridge passes in. Every field and offset is fixed (little-endian,
// natural alignment) and the calls use the platform's standard C calling convention. Paths are UTF-16.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ZeltorDlssLogFn)(int warning, const char* text);

typedef struct ZeltorDlssResource {
    VkImage image;
    VkImageView view;
    VkImageSubresourceRange range;  // aspect mask, base mip 0, 1 level, base layer 0, 1 layer
    VkFormat format;
    uint32_t width;
    uint32_t height;
} ZeltorDlssResource;

typedef struct ZeltorDlssFeatureDesc {
    uint32_t render_width;
    uint32_t render_height;
    uint32_t output_width;
    uint32_t output_height;
    uint32_t quality;  // 0 to 4
    uint32_t reserved[2];
    uint32_t hdr;  // 0 or 1
} ZeltorDlssFeatureDesc;

typedef struct ZeltorDlssFrame {
    ZeltorDlssResource color;
    ZeltorDlssResource depth;
    ZeltorDlssResource motion;
    ZeltorDlssResource output;
    float jitter_x;
    float jitter_y;
    uint32_t reset;
    float frame_time_ms;
    float sharpness;
} ZeltorDlssFrame;

typedef struct ZeltorDlssFrameGenDesc {
    uint32_t output_width;
    uint32_t output_height;
    VkFormat output_format;
    uint32_t depth_width;
    uint32_t depth_height;
} ZeltorDlssFrameGenDesc;

typedef struct ZeltorDlssFrameGenFrame {
    ZeltorDlssResource hudless;
    ZeltorDlssResource depth;
    ZeltorDlssResource motion;
    ZeltorDlssResource output;
    ZeltorDlssResource ui;  // all zero when the frame has no UI image
    float jitter_x;
    float jitter_y;
    float camera_near;
    float camera_far;
    float vertical_fov;  // radians
    uint32_t extra_flag;
    uint32_t reset;
    uint32_t frame_count;
    uint32_t frame_index;  // 1-based
} ZeltorDlssFrameGenFrame;

// Integer results: nonzero is success. FrameGenMaxCount and the three frame-generation entries exist from
// version 2 on.
typedef struct ZeltorDlssApi {
    uint32_t version;  // 1 or 2
    int (*Configure)(const char16_t* executable_directory, const char16_t* data_directory, ZeltorDlssLogFn log);
    int (*InstanceExtensions)(uint32_t* count, const VkExtensionProperties** extensions);
    int (*DeviceExtensions)(VkInstance instance, VkPhysicalDevice physical_device, uint32_t* count,
                            const VkExtensionProperties** extensions);
    int (*Initialize)(VkInstance instance, VkPhysicalDevice physical_device, VkDevice device,
                      PFN_vkGetInstanceProcAddr get_instance_proc_addr, PFN_vkGetDeviceProcAddr get_device_proc_addr);
    int (*CreateFeature)(VkCommandBuffer command_buffer, const ZeltorDlssFeatureDesc* desc);
    int (*EvaluateFeature)(VkCommandBuffer command_buffer, const ZeltorDlssFrame* frame);
    void (*ReleaseFeature)(void);
    void (*Shutdown)(void);
    int (*FrameGenMaxCount)(void);
    int (*CreateFrameGen)(VkCommandBuffer command_buffer, const ZeltorDlssFrameGenDesc* desc);
    int (*EvaluateFrameGen)(VkCommandBuffer command_buffer, const ZeltorDlssFrameGenFrame* frame);
    void (*ReleaseFrameGen)(void);
} ZeltorDlssApi;

// The export: "ZeltorDlssGetApi", or "BrannikDlssGetApi" in older plug-ins. The table is the plug-in's for the
// life of the process.
typedef const ZeltorDlssApi* (*ZeltorDlssGetApiFn)(void);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(ZeltorDlssResource) == 48 && offsetof(ZeltorDlssResource, range) == 16 &&
              offsetof(ZeltorDlssResource, format) == 36 && offsetof(ZeltorDlssResource, width) == 40 &&
              offsetof(ZeltorDlssResource, height) == 44);
static_assert(sizeof(ZeltorDlssFeatureDesc) == 32 && offsetof(ZeltorDlssFeatureDesc, quality) == 16 &&
              offsetof(ZeltorDlssFeatureDesc, hdr) == 28);
// 212 bytes of fields; the handles make the record 8-aligned, so sizeof counts 4 bytes of tail padding.
static_assert(offsetof(ZeltorDlssFrame, sharpness) + 4 == 212 && offsetof(ZeltorDlssFrame, depth) == 48 &&
              offsetof(ZeltorDlssFrame, motion) == 96 && offsetof(ZeltorDlssFrame, output) == 144 &&
              offsetof(ZeltorDlssFrame, jitter_x) == 192 && offsetof(ZeltorDlssFrame, reset) == 200 &&
              offsetof(ZeltorDlssFrame, frame_time_ms) == 204 && offsetof(ZeltorDlssFrame, sharpness) == 208);
static_assert(sizeof(ZeltorDlssFrameGenDesc) == 20 && offsetof(ZeltorDlssFrameGenDesc, output_format) == 8 &&
              offsetof(ZeltorDlssFrameGenDesc, depth_height) == 16);
static_assert(offsetof(ZeltorDlssFrameGenFrame, frame_index) + 4 == 276 && offsetof(ZeltorDlssFrameGenFrame, ui) == 192 &&
              offsetof(ZeltorDlssFrameGenFrame, jitter_x) == 240 &&
              offsetof(ZeltorDlssFrameGenFrame, vertical_fov) == 256 &&
              offsetof(ZeltorDlssFrameGenFrame, extra_flag) == 260 && offsetof(ZeltorDlssFrameGenFrame, reset) == 264 &&
              offsetof(ZeltorDlssFrameGenFrame, frame_count) == 268 &&
              offsetof(ZeltorDlssFrameGenFrame, frame_index) == 272);
static_assert(offsetof(ZeltorDlssApi, Configure) == 8 && offsetof(ZeltorDlssApi, Initialize) == 32 &&
              offsetof(ZeltorDlssApi, Shutdown) == 64 && offsetof(ZeltorDlssApi, FrameGenMaxCount) == 72 &&
              offsetof(ZeltorDlssApi, ReleaseFrameGen) == 96 && sizeof(ZeltorDlssApi) == 104);
#endif
