// The frame-generation context: runs the optical-flow and frame-interpolation effects on the program's own bridge.
// It owns the bridge, both effect contexts and the five images the effects share, and keeps the images handed in
// for a frame imported until the caller retires that frame. Every entry returns 0 on success, -1 for a bad
// argument or a call in the wrong state, -2 when memory is short or an import fails, -3 for any other failure.
#pragma once

#include <cstdint>
#include <vector>

#include "upscalers/fsr316_effects.h"

struct FfxVkFsr3_3_1_6FrameGenerationImage {
    VkImage image;
    VkFormat format;
    uint32_t width;
    uint32_t height;
    VkImageLayout layout;
    VkImageUsageFlags usage;
};

struct FfxVkFsr3_3_1_6FrameGenerationContextDescription {
    VkPhysicalDevice physical_device;
    VkDevice device;
    uint32_t max_render_width, max_render_height;
    uint32_t display_width, display_height;
    VkFormat format;  // R8G8B8A8_UNORM or R16G16B16A16_SFLOAT
};

struct FfxVkFsr3_3_1_6FrameGenerationPrepareDescription {
    VkCommandBuffer cmd;
    FfxVkFsr3_3_1_6FrameGenerationImage colour;
    FfxVkFsr3_3_1_6FrameGenerationImage depth;
    FfxVkFsr3_3_1_6FrameGenerationImage motion;
    uint32_t render_width, render_height;
    float jitter_x, jitter_y;
    float motion_scale_x, motion_scale_y;
    float frame_time;  // milliseconds
    float min_luminance, max_luminance;
    uint32_t transfer_function;
    float near, far;
    float meters;  // view-space units to metres
    float vertical_fov;
    float position[3], up[3], right[3], forward[3];
    uint64_t frame_id;
    uint32_t reset;
};

struct FfxVkFsr3_3_1_6FrameGenerationDispatchDescription {
    VkCommandBuffer cmd;
    FfxVkFsr3_3_1_6FrameGenerationImage colour;
    FfxVkFsr3_3_1_6FrameGenerationImage output;
    FfxVkFsr3_3_1_6FrameGenerationImage distortion;  // image null: none
    uint32_t display_width, display_height;
    uint32_t rect[4];  // left, top, width, height; all 0: the whole display
    float frame_time;
    float near, far;
    float meters;
    float vertical_fov;
    float min_luminance, max_luminance;
    uint32_t transfer_function;
    uint64_t frame_id;
    uint32_t reset;
};

// One image the context makes for the effects, imported into its bridge.
struct OwnedSharedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t size = 0;
    FfxVkFsr3_3_1_5Resource handle = nullptr;
    FfxResource resource{};
};

// The images one frame imported, held in place: a frame imports at most five (colour, depth, motion, output and
// distortion), so that the frames kept until retirement lie side by side without lists of their own.
struct FrameImports {
    static constexpr uint32_t kCapacity = 5;
    FfxVkFsr3_3_1_5Resource items[kCapacity]{};
    uint32_t count = 0;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    FfxVkFsr3_3_1_5Resource operator[](size_t i) const { return items[i]; }
    const FfxVkFsr3_3_1_5Resource* begin() const { return items; }
    const FfxVkFsr3_3_1_5Resource* end() const { return items + count; }
    void push_back(FfxVkFsr3_3_1_5Resource handle) {
        if (count < kCapacity)
            items[count++] = handle;
    }
    void clear() { count = 0; }
};

struct FfxVkFsr3_3_1_6FrameGenerationContext {
    struct RetainedFrame {
        uint64_t frame_id;
        FrameImports handles;
    };
    // Shared images, in this order.
    enum Shared { kVectorField, kSceneChange, kDilatedDepth, kDilatedMotion, kPreviousDepth, kSharedCount };

    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t max_render_width = 0, max_render_height = 0;
    uint32_t display_width = 0, display_height = 0;
    FfxVkFsr3_3_1_5Bridge* bridge = nullptr;
    FfxInterface backend{};
    const Fsr316Effects::Table* effects = nullptr;
    Fsr316Effects::Storage optical_flow{};
    Fsr316Effects::Storage interpolation{};
    bool optical_flow_created = false, interpolation_created = false, shared_layouts_initialized = false;
    bool prepared = false;
    uint64_t prepared_frame_id = 0;
    uint32_t prepared_render_width = 0, prepared_render_height = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImage prepared_colour = VK_NULL_HANDLE, prepared_depth = VK_NULL_HANDLE, prepared_motion = VK_NULL_HANDLE;
    FfxResource prepared_colour_resource{};
    OwnedSharedImage shared[kSharedCount];
    FrameImports current_imports;
    std::vector<RetainedFrame> retained;  // oldest first; keeps its capacity, so steady frames allocate nothing
};

extern "C" {

int ffxVkFsr3_3_1_6FrameGenerationContextCreate(const FfxVkFsr3_3_1_6FrameGenerationContextDescription* desc,
                                                FfxVkFsr3_3_1_6FrameGenerationContext** out);
void ffxVkFsr3_3_1_6FrameGenerationContextDestroy(FfxVkFsr3_3_1_6FrameGenerationContext* context);
// out[0]: GPU memory in bytes, shared images included; out[1]: the effects' aliasable bytes.
int ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(FfxVkFsr3_3_1_6FrameGenerationContext* context,
                                                        uint64_t out[2]);
// Imports the frame's colour, depth and motion and records the optical flow and the interpolation prepare.
int ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(FfxVkFsr3_3_1_6FrameGenerationContext* context,
                                                       const FfxVkFsr3_3_1_6FrameGenerationPrepareDescription* desc);
// Imports the output and records the interpolation of the prepared frame into it.
int ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(FfxVkFsr3_3_1_6FrameGenerationContext* context,
                                                        const FfxVkFsr3_3_1_6FrameGenerationDispatchDescription* desc);
// The GPU has finished every frame up to `frame_id`: their imports and per-frame bridge objects go.
int ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(FfxVkFsr3_3_1_6FrameGenerationContext* context,
                                                     uint64_t frame_id);

}  // extern "C"
