// The optical-flow and frame-interpolation effects as the frame-generation context calls them. The effects are not
// part of this program: the functions below answer every call with "incomplete interface", so a context can never
// be made. Tests install effects of their own (Install) that run their jobs through the real bridge.
#pragma once

#include <array>
#include <cstdint>

#include "upscalers/fsr31_bridge.h"

namespace Fsr316Effects {

// The opaque storage an effect keeps its context in; held by value in the frame-generation context.
using Storage = std::array<uint64_t, 32>;

struct OpticalFlowCreate {
    FfxInterface backend;
    uint32_t flags;
    uint32_t width, height;  // the display size
};

struct InterpolationCreate {
    uint32_t flags;
    uint32_t max_render_width, max_render_height;
    uint32_t display_width, display_height;
    uint32_t back_buffer_format;      // effect surface format
    uint32_t previous_source_format;  // effect surface format
    FfxInterface backend;
};

struct OpticalFlowDispatch {
    VkCommandBuffer cmd;
    FfxResource colour;
    FfxResource vector_field;
    FfxResource scene_change;
    bool reset;
    uint32_t transfer_function;
    float min_luminance, max_luminance;
};

struct InterpolationPrepare {
    uint32_t flags;
    VkCommandBuffer cmd;
    uint32_t render_width, render_height;
    float jitter[2];
    float motion_scale[2];
    float frame_time;
    float near, far, meters, vertical_fov;
    FfxResource depth, motion;
    uint64_t frame_id;
    FfxResource dilated_depth, dilated_motion, previous_depth;
    float position[3], up[3], right[3], forward[3];
};

struct InterpolationDispatch {
    uint32_t flags;
    VkCommandBuffer cmd;
    uint32_t display_width, display_height;
    uint32_t render_width, render_height;
    FfxResource current;  // the back buffer
    FfxResource hudless;  // none
    FfxResource output;
    uint32_t rect[4];     // left, top, width, height
    FfxResource vector_field, scene_change;
    uint32_t flow_buffer_size[2];
    float flow_scale[2];
    uint32_t flow_block_size;
    float near, far, vertical_fov, meters, frame_time;
    bool reset;
    uint32_t transfer_function;
    float min_luminance, max_luminance;
    uint64_t frame_id;
    FfxResource dilated_depth, dilated_motion, previous_depth;
    FfxResource distortion;  // resource null: none
};

// Every entry returns an effect error code (0 success).
struct Table {
    int32_t (*opticalflow_create)(Storage& context, const OpticalFlowCreate& desc);
    int32_t (*opticalflow_shared)(Storage& context, FfxResourceDescription out[2]);  // vector field, scene change
    int32_t (*opticalflow_dispatch)(Storage& context, const OpticalFlowDispatch& desc);
    int32_t (*opticalflow_destroy)(Storage& context);
    int32_t (*interpolation_create)(Storage& context, const InterpolationCreate& desc);
    // Reconstructed previous nearest depth, dilated depth, dilated motion vectors.
    int32_t (*interpolation_shared)(Storage& context, FfxResourceDescription out[3]);
    int32_t (*interpolation_prepare)(Storage& context, const InterpolationPrepare& desc);
    int32_t (*interpolation_dispatch)(Storage& context, const InterpolationDispatch& desc);
    int32_t (*interpolation_destroy)(Storage& context);
};

// The table contexts made from now on use; null restores the built-in one.
void Install(const Table* table);
const Table& Current();

}  // namespace Fsr316Effects

extern "C" {
// The built-in effects: none is available.
int32_t ffxVk316OpticalflowContextCreate(Fsr316Effects::Storage* context, const Fsr316Effects::OpticalFlowCreate*);
int32_t ffxVk316OpticalflowGetSharedResourceDescriptions(Fsr316Effects::Storage* context,
                                                         FfxResourceDescription* out);
int32_t ffxVk316OpticalflowContextDispatch(Fsr316Effects::Storage* context,
                                           const Fsr316Effects::OpticalFlowDispatch*);
int32_t ffxVk316OpticalflowContextDestroy(Fsr316Effects::Storage* context);
int32_t ffxVk316FrameInterpolationContextCreate(Fsr316Effects::Storage* context,
                                                const Fsr316Effects::InterpolationCreate*);
int32_t ffxVk316FrameInterpolationGetSharedResourceDescriptions(Fsr316Effects::Storage* context,
                                                                FfxResourceDescription* out);
int32_t ffxVk316FrameInterpolationPrepare(Fsr316Effects::Storage* context,
                                          const Fsr316Effects::InterpolationPrepare*);
int32_t ffxVk316FrameInterpolationDispatch(Fsr316Effects::Storage* context,
                                           const Fsr316Effects::InterpolationDispatch*);
int32_t ffxVk316FrameInterpolationContextDestroy(Fsr316Effects::Storage* context);
}
