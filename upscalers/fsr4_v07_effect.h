// The FSR 4 v07 model effect: its internal resources, per-frame constant blocks and the fixed chain of compute
// passes (automatic exposure, pre pass, twelve model passes, post pass, sharpening), scheduled through the back
// end's callback table. Entry points take chains of descriptions; each starts with a type and a next pointer.
#pragma once

#include <cstdint>

#include "upscalers/fsr4_vk_backend.h"

inline constexpr uint64_t kFsr4DescUpscaleContext = 0x10000;
inline constexpr uint64_t kFsr4DescUpscaleDispatch = 0x10001;
inline constexpr uint64_t kFsr4DescJitterPhaseCount = 0x10004;
inline constexpr uint64_t kFsr4DescJitterOffset = 0x10005;

inline constexpr int32_t kFsr4EffectOk = 0;
inline constexpr int32_t kFsr4EffectFailed = 1;
inline constexpr int32_t kFsr4EffectBadParameters = 6;

struct Fsr4DescHeader {
    uint64_t type;
    const void* next;
};

struct Fsr4UpscaleContextDesc {
    uint64_t type = kFsr4DescUpscaleContext;
    const void* next = nullptr;
    uint32_t flags = 0;
    uint32_t max_render_width = 0, max_render_height = 0;
    uint32_t max_upscale_width = 0, max_upscale_height = 0;
};

struct Fsr4UpscaleDispatchDesc {
    uint64_t type = kFsr4DescUpscaleDispatch;
    const void* next = nullptr;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    Fsr4Resource color{}, depth{}, motion{}, exposure{}, reactive{}, transparency{}, output{};
    float jitter[2] = {};
    float motion_scale[2] = {};
    uint32_t render_size[2] = {};
    uint32_t upscale_size[2] = {};
    bool sharpen = false;
    bool auto_exposure = false;
    float sharpness = 0;
    float frame_time = 0;
    float pre_exposure = 0;
    bool reset = false;
    float camera_near = 0, camera_far = 0;
    float vertical_fov = 0;
    float meters_factor = 0;
    uint32_t flags = 0;
};

struct Fsr4JitterOffsetQuery {
    uint64_t type = kFsr4DescJitterOffset;
    const void* next = nullptr;
    int32_t index = 0;
    int32_t phase_count = 0;
    float* x = nullptr;
    float* y = nullptr;
};

struct Fsr4JitterPhaseCountQuery {
    uint64_t type = kFsr4DescJitterPhaseCount;
    const void* next = nullptr;
    uint32_t width_a = 0;
    uint32_t width_b = 0;
    int32_t* count = nullptr;
};

struct Fsr4V07Context;

// The internal resources in creation order, as indices into the effect's resource table.
enum Fsr4V07Resource : uint32_t {
    kFsr4V07Scratch,
    kFsr4V07Initializer,
    kFsr4V07History,
    kFsr4V07Recurrent0,
    kFsr4V07Recurrent1,
    kFsr4V07Reprojected,
    kFsr4V07SharpenInput,
    kFsr4V07Exposure,
    kFsr4V07ExposureCounter,
    kFsr4V07ExposureMip,
    kFsr4V07ResourceCount,
};

void ffxFsr4V07SetBackendInterface(const Fsr4Interface* iface);
int32_t ffxFsr4V07CreateContext(Fsr4V07Context** out, const void* chain, const void* ignored);
int32_t ffxFsr4V07DestroyContext(Fsr4V07Context** context, const void* ignored);
int32_t ffxFsr4V07Dispatch(Fsr4V07Context* context, const void* chain);
int32_t ffxFsr4V07Query(const void* ignored, const void* chain);
int32_t ffxFsr4V07Configure();

struct Fsr4DebugResource {
    Fsr4ResourceHandle handle;
    Fsr4Resource description;
};
bool ffxFsr4GetDebugResource(Fsr4V07Context* context, uint32_t which, Fsr4DebugResource* out);

// The half-precision pattern of `x`, its mantissa truncated toward zero; above 65504 infinity.
uint16_t float_to_half(float x);
