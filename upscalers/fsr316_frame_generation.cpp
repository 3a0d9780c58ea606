// The frame-generation context: creation, shared images, per-frame recording and retirement.
#include "upscalers/fsr316_frame_generation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

namespace {

using Context = FfxVkFsr3_3_1_6FrameGenerationContext;
using Image = FfxVkFsr3_3_1_6FrameGenerationImage;

const auto& Vk() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

constexpr uint32_t kSharedFormatCount = 6;
// The effects' surface formats a shared image may have, and the VkFormat of the same layout.
constexpr std::pair<uint32_t, VkFormat> kSharedFormats[kSharedFormatCount] = {
    {7, VK_FORMAT_R8_UINT},         {8, VK_FORMAT_R32_UINT},        {10, VK_FORMAT_R8G8B8A8_UNORM},
    {18, VK_FORMAT_R16G16_SFLOAT}, {20, VK_FORMAT_R16G16_SINT}, {28, VK_FORMAT_R32_SFLOAT},
};

// What each shared image is, for the failure lines.
constexpr const char* kSharedNames[Context::kSharedCount] = {
    "optical-flow vector field", "optical-flow scene-change detection", "dilated depth",
    "dilated motion vectors", "reconstructed previous nearest depth"};

int MapError(int32_t code) {
    if (code == FFX_OK)
        return 0;
    if (code == FFX_ERROR_INVALID_POINTER || code == FFX_ERROR_INVALID_ARGUMENT)
        return -1;
    if (code == FFX_ERROR_OUT_OF_MEMORY)
        return -2;
    return -3;
}

VkFormat SharedVkFormat(uint32_t format) {
    for (const auto& [ffx, vk] : kSharedFormats)
        if (ffx == format)
            return vk;
    return VK_FORMAT_UNDEFINED;
}

uint32_t SurfaceFormat(VkFormat format) {
    return format == VK_FORMAT_R16G16B16A16_SFLOAT ? 4u : 10u;
}

template <typename... Floats>
bool Finite(Floats... values) {
    return (std::isfinite(values) && ...);
}

bool FiniteVector(const float v[3]) {
    return Finite(v[0], v[1], v[2]);
}

bool Positive(float v) {
    return std::isfinite(v) && v > 0.0f;
}

bool Sampled(const Image& image) {
    return (image.usage & VK_IMAGE_USAGE_SAMPLED_BIT) != 0;
}

bool Covers(const Image& image, uint32_t width, uint32_t height) {
    return image.width >= width && image.height >= height;
}

bool ValidLuminance(float min, float max, uint32_t transfer) {
    return Finite(min, max) && min >= 0.0f && min <= max && transfer <= 2;
}

bool ValidPlanes(float near, float far, float meters, float fov) {
    return Positive(near) && Positive(far) && near < far && Positive(meters) && Positive(fov);
}

bool ValidColour(const Context& c, const Image& image) {
    return image.image && image.format == c.format && Covers(image, c.display_width, c.display_height) &&
           Sampled(image);
}

bool ValidMotion(const Image& image, uint32_t width, uint32_t height) {
    return (image.format == VK_FORMAT_R16G16B16A16_SFLOAT || image.format == VK_FORMAT_R16G16_SFLOAT) &&
           image.image && Covers(image, width, height) && Sampled(image);
}

bool ValidPrepare(const Context& c, const FfxVkFsr3_3_1_6FrameGenerationPrepareDescription& d) {
    const uint32_t w = d.render_width, h = d.render_height;
    return d.cmd && ValidColour(c, d.colour) && d.depth.image && d.depth.format == VK_FORMAT_R32_SFLOAT &&
           Covers(d.depth, w, h) && Sampled(d.depth) && ValidMotion(d.motion, w, h) && w && h &&
           w <= c.max_render_width && h <= c.max_render_height &&
           Finite(d.jitter_x, d.jitter_y, d.motion_scale_x, d.motion_scale_y) && Positive(d.frame_time) &&
           ValidLuminance(d.min_luminance, d.max_luminance, d.transfer_function) &&
           ValidPlanes(d.near, d.far, d.meters, d.vertical_fov) && FiniteVector(d.position) && FiniteVector(d.up) &&
           FiniteVector(d.right) && FiniteVector(d.forward);
}

bool ValidRect(const Context& c, const uint32_t r[4]) {
    if (!r[0] && !r[1] && !r[2] && !r[3])
        return true;
    return r[2] && r[3] && r[0] < c.display_width && r[1] < c.display_height &&
           uint64_t{r[0]} + r[2] <= c.display_width && uint64_t{r[1]} + r[3] <= c.display_height;
}

bool ValidDispatch(const Context& c, const FfxVkFsr3_3_1_6FrameGenerationDispatchDescription& d) {
    const VkImage prepared_colour = ffxVkFsr3_3_1_5BridgeGetNativeImage(
        c.bridge, c.current_imports.empty() ? nullptr : c.current_imports[0]);
    const Image& out = d.output;
    const Image& dist = d.distortion;
    const bool output_ok = ValidColour(c, out) && (out.usage & VK_IMAGE_USAGE_STORAGE_BIT) &&
                           out.image != c.prepared_colour && out.image != c.prepared_depth &&
                           out.image != c.prepared_motion && out.image != dist.image;
    const bool distortion_ok =
        !dist.image || (dist.format == VK_FORMAT_R16G16_SFLOAT && dist.width && dist.height && Sampled(dist));
    return d.cmd && ValidColour(c, d.colour) && d.colour.image == prepared_colour && output_ok && distortion_ok &&
           d.display_width == c.display_width && d.display_height == c.display_height && ValidRect(c, d.rect) &&
           Positive(d.frame_time) && ValidPlanes(d.near, d.far, d.meters, d.vertical_fov) &&
           ValidLuminance(d.min_luminance, d.max_luminance, d.transfer_function) &&
           d.frame_id == c.prepared_frame_id;
}

void InitializeBackend(FfxInterface& iface, FfxVkFsr3_3_1_5Bridge* bridge) {
    iface = {};
    iface.fpCreateResource = ffxVkFsr3_3_1_5BridgeCreateResource;
    iface.fpScheduleGpuJob = ffxVkFsr3_3_1_5BridgeScheduleGpuJob;
    iface.scratchBuffer = bridge;
    iface.fpGetSDKVersion = ffxVkFsr3_3_1_5BridgeGetSDKVersion;
    iface.fpGetEffectGpuMemoryUsage = ffxVkFsr3_3_1_5BridgeGetEffectGpuMemoryUsage;
    iface.fpCreateBackendContext = ffxVkFsr3_3_1_5BridgeCreateBackendContext;
    iface.fpGetDeviceCapabilities = ffxVkFsr3_3_1_5BridgeGetDeviceCapabilities;
    iface.fpDestroyBackendContext = ffxVkFsr3_3_1_5BridgeDestroyBackendContext;
    iface.fpRegisterResource = ffxVkFsr3_3_1_5BridgeRegisterResource;
    iface.fpGetResource = ffxVkFsr3_3_1_5BridgeGetResource;
    iface.fpUnregisterResources = ffxVkFsr3_3_1_5BridgeUnregisterResources;
    iface.fpGetResourceDescription = ffxVkFsr3_3_1_5BridgeGetResourceDescription;
    iface.fpDestroyResource = ffxVkFsr3_3_1_5BridgeDestroyResource;
    iface.fpStageConstantBufferData = ffxVkFsr3_3_1_5BridgeStageConstantBufferData;
    iface.fpCreatePipeline = ffxVkFsr3_3_1_5BridgeCreatePipeline;
    iface.fpDestroyPipeline = ffxVkFsr3_3_1_5BridgeDestroyPipeline;
    iface.fpExecuteGpuJobs = ffxVkFsr3_3_1_5BridgeExecuteGpuJobs;
}

bool MakeSharedImage(VkPhysicalDevice physical, VkDevice device, FfxVkFsr3_3_1_5Bridge* bridge,
                     const FfxResourceDescription& d, OwnedSharedImage& out) {
    if (!bridge || d.type != FFX_RESOURCE_TYPE_TEXTURE2D) {
        std::fprintf(stderr, "FSR3.1.6 shared resource is not a 2D image: type=%u format=%u extent=%ux%u\n", d.type,
                     d.format, d.width, d.height);
        return false;
    }
    const VkFormat format = SharedVkFormat(d.format);
    if (format == VK_FORMAT_UNDEFINED || !d.width || !d.height) {
        std::fprintf(stderr, "FSR3.1.6 shared image unsupported: format=%u extent=%ux%u mip=%u\n", d.format, d.width,
                     d.height, d.mipCount);
        return false;
    }
    const uint32_t mips = d.mipCount ? d.mipCount : 1;
    constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {d.width, d.height, 1};
    info.mipLevels = mips;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (Vk().vkCreateImage(device, &info, nullptr, &out.image) != VK_SUCCESS) {
        out.image = VK_NULL_HANDLE;
        std::fprintf(stderr, "FSR3.1.6 shared image vkCreateImage failed: format=%d\n", static_cast<int>(format));
        return false;
    }
    VkMemoryRequirements req{};
    Vk().vkGetImageMemoryRequirements(device, out.image, &req);
    VkPhysicalDeviceMemoryProperties props{};
    Vk().vkGetPhysicalDeviceMemoryProperties(physical, &props);
    uint32_t type = UINT32_MAX;
    for (uint32_t i = 0; i < props.memoryTypeCount && type == UINT32_MAX; ++i)
        if ((req.memoryTypeBits & (1u << i)) &&
            (props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
            type = i;
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    if (type == UINT32_MAX || Vk().vkAllocateMemory(device, &alloc, nullptr, &out.memory) != VK_SUCCESS ||
        Vk().vkBindImageMemory(device, out.image, out.memory, 0) != VK_SUCCESS) {
        std::fprintf(stderr, "FSR3.1.6 shared image allocation/bind failed: format=%d bits=%x\n",
                     static_cast<int>(format), req.memoryTypeBits);
        return false;
    }
    out.size = req.size;
    const FfxVkFsr3_3_1_5ImportDescription import{out.image, format, d.width, d.height, mips, 1,
                                                  VK_IMAGE_LAYOUT_GENERAL, FFX_RESOURCE_STATE_UNORDERED_ACCESS,
                                                  usage};
    out.handle = ffxVkFsr3_3_1_5BridgeImportImage(bridge, &import);
    out.resource = ffxVkFsr3_3_1_5BridgeResolveResource(bridge, out.handle);
    if (!out.handle || !out.resource.resource) {
        std::fprintf(stderr, "FSR3.1.6 shared image bridge import failed: format=%d extent=%ux%u\n",
                     static_cast<int>(format), d.width, d.height);
        return false;
    }
    return true;
}

// Prints which step failed, destroys the half-made context and returns the mapped code.
int FailCreate(Context* c, const char* step, int32_t code) {
    std::fprintf(stderr, "FSR3.1.6 FI/OF public context failed at %s (FFX %u)\n", step,
                 static_cast<uint32_t>(code));
    ffxVkFsr3_3_1_6FrameGenerationContextDestroy(c);
    return MapError(code);
}

int CreateEffects(Context* c) {
    const Fsr316Effects::OpticalFlowCreate flow{c->backend, 0, c->display_width, c->display_height};
    int32_t code = c->effects->opticalflow_create(c->optical_flow, flow);
    c->optical_flow_created = code == FFX_OK;
    const char* step = "create optical flow";
    if (c->optical_flow_created) {
        const uint32_t surface = SurfaceFormat(c->format);
        const Fsr316Effects::InterpolationCreate interpolation{
            0, c->max_render_width, c->max_render_height, c->display_width, c->display_height, surface, surface,
            c->backend};
        code = c->effects->interpolation_create(c->interpolation, interpolation);
        c->interpolation_created = code == FFX_OK;
        step = "create frame interpolation";
    }
    if (code != FFX_OK) {
        std::fprintf(stderr, "FSR3.1.6 public FI/OF scheduler context create failed (FFX %u)\n",
                     static_cast<uint32_t>(code));
        return FailCreate(c, step, code);
    }
    return 0;
}

int CreateSharedImages(Context* c) {
    FfxResourceDescription flow[2]{}, interpolation[3]{};
    if (const int32_t code = c->effects->opticalflow_shared(c->optical_flow, flow); code != FFX_OK)
        return FailCreate(c, "query optical-flow shared resources", code);
    if (const int32_t code = c->effects->interpolation_shared(c->interpolation, interpolation); code != FFX_OK)
        return FailCreate(c, "query interpolation shared resources", code);
    // The interpolation lists previous depth, dilated depth, dilated motion; the context keeps them in its order.
    const FfxResourceDescription* order[Context::kSharedCount] = {&flow[0], &flow[1], &interpolation[1],
                                                                  &interpolation[2], &interpolation[0]};
    for (int i = 0; i < Context::kSharedCount; ++i) {
        if (!MakeSharedImage(c->physical_device, c->device, c->bridge, *order[i], c->shared[i])) {
            const std::string step = std::string("allocate ") + kSharedNames[i];
            return FailCreate(c, step.c_str(), FFX_ERROR_OUT_OF_MEMORY);
        }
    }
    return 0;
}

// Imports one of the frame's images and resolves it in the same step.
FfxVkFsr3_3_1_5Resource ImportFrameImage(FfxVkFsr3_3_1_5Bridge* bridge, const Image& image, bool writable,
                                         FfxResource& resolved) {
    const FfxVkFsr3_3_1_5ImportDescription import{
        image.image, image.format, image.width, image.height, 1, 1, image.layout,
        writable ? FFX_RESOURCE_STATE_UNORDERED_ACCESS : FFX_RESOURCE_STATE_COMPUTE_READ, image.usage};
    return Fsr31Bridge::ImportImage(*bridge, &import, &resolved);
}

void ReleaseAll(Context& c, FrameImports& handles) {
    if (c.bridge)
        Fsr31Bridge::ReleaseImportedImages(*c.bridge, handles.begin(), handles.size());
    handles.clear();
}

void StartImports(Context& c, std::initializer_list<FfxVkFsr3_3_1_5Resource> handles) {
    c.current_imports.clear();
    for (FfxVkFsr3_3_1_5Resource handle : handles)
        c.current_imports.push_back(handle);
}

void ClearPrepared(Context& c) {
    c.prepared = false;
    c.prepared_colour_resource = {};
    c.prepared_render_width = c.prepared_render_height = 0;
    c.prepared_colour = c.prepared_depth = c.prepared_motion = VK_NULL_HANDLE;
}

void InitializeSharedImageLayouts(VkCommandBuffer cmd, const OwnedSharedImage (&shared)[Context::kSharedCount]) {
    VkImageMemoryBarrier barriers[Context::kSharedCount]{};
    for (int i = 0; i < Context::kSharedCount; ++i) {
        VkImageMemoryBarrier& b = barriers[i];
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcAccessMask = 0;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = shared[i].image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
    }
    Vk().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
                              nullptr, 0, nullptr, Context::kSharedCount, barriers);
}

}  // namespace

extern "C" {

int ffxVkFsr3_3_1_6FrameGenerationContextCreate(const FfxVkFsr3_3_1_6FrameGenerationContextDescription* desc,
                                                FfxVkFsr3_3_1_6FrameGenerationContext** out) {
    if (!desc || !out || !desc->physical_device || !desc->device || !desc->max_render_width ||
        !desc->max_render_height || !desc->display_width || !desc->display_height ||
        (desc->format != VK_FORMAT_R8G8B8A8_UNORM && desc->format != VK_FORMAT_R16G16B16A16_SFLOAT))
        return -1;
    *out = nullptr;
    Context* c = new (std::nothrow) Context();
    if (!c)
        return -2;
    c->physical_device = desc->physical_device;
    c->device = desc->device;
    c->max_render_width = desc->max_render_width;
    c->max_render_height = desc->max_render_height;
    c->display_width = desc->display_width;
    c->display_height = desc->display_height;
    c->format = desc->format;
    c->effects = &Fsr316Effects::Current();
    c->bridge = ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(c->physical_device, c->device, nullptr);
    if (!c->bridge) {
        delete c;
        return -2;
    }
    InitializeBackend(c->backend, c->bridge);
    if (const int result = CreateEffects(c); result != 0)
        return result;
    if (const int result = CreateSharedImages(c); result != 0)
        return result;
    *out = c;
    return 0;
}

void ffxVkFsr3_3_1_6FrameGenerationContextDestroy(FfxVkFsr3_3_1_6FrameGenerationContext* c) {
    if (!c)
        return;
    ReleaseAll(*c, c->current_imports);
    for (auto& frame : c->retained)
        ReleaseAll(*c, frame.handles);
    if (c->interpolation_created)
        c->effects->interpolation_destroy(c->interpolation);
    if (c->optical_flow_created)
        c->effects->opticalflow_destroy(c->optical_flow);
    for (OwnedSharedImage& shared : c->shared) {
        if (c->bridge && shared.handle)
            ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c->bridge, shared.handle);
        if (shared.memory)
            Vk().vkFreeMemory(c->device, shared.memory, nullptr);
        if (shared.image)
            Vk().vkDestroyImage(c->device, shared.image, nullptr);
        shared = {};
    }
    ffxVkFsr3_3_1_5DestroyBridge(c->bridge);
    delete c;
}

int ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(FfxVkFsr3_3_1_6FrameGenerationContext* c, uint64_t out[2]) {
    if (!c || !out || !c->optical_flow_created || !c->interpolation_created || !c->backend.fpGetEffectGpuMemoryUsage)
        return -1;
    FfxEffectMemoryUsage usage{};
    if (const int32_t code = c->backend.fpGetEffectGpuMemoryUsage(&c->backend, 0, &usage); code != FFX_OK)
        return MapError(code);
    out[0] = usage.totalUsageInBytes;
    for (const OwnedSharedImage& shared : c->shared)
        out[0] += shared.size;
    out[1] = usage.aliasableUsageInBytes;
    return 0;
}

int ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(FfxVkFsr3_3_1_6FrameGenerationContext* c,
                                                       const FfxVkFsr3_3_1_6FrameGenerationPrepareDescription* d) {
    if (!c || !d || c->prepared || !ValidPrepare(*c, *d))
        return -1;
    ffxVkFsr3_3_1_5BridgeBeginFrame(c->bridge, d->frame_id);
    if (!c->shared_layouts_initialized) {
        InitializeSharedImageLayouts(d->cmd, c->shared);
        if (const int32_t code = ffxVkFsr3_3_1_5BridgeExecuteGpuJobs(&c->backend, d->cmd, 1); code != FFX_OK)
            return MapError(code);
        c->shared_layouts_initialized = true;
    }
    FfxResource colour_resource{}, depth_resource{}, motion_resource{};
    FfxVkFsr3_3_1_5Resource colour = ImportFrameImage(c->bridge, d->colour, false, colour_resource);
    FfxVkFsr3_3_1_5Resource depth = ImportFrameImage(c->bridge, d->depth, false, depth_resource);
    FfxVkFsr3_3_1_5Resource motion = ImportFrameImage(c->bridge, d->motion, false, motion_resource);
    if (!colour || !depth_resource.resource || !motion_resource.resource) {
        for (FfxVkFsr3_3_1_5Resource handle : {colour, depth, motion})
            ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c->bridge, handle);
        return -2;
    }
    StartImports(*c, {colour, depth, motion});
    c->prepared = true;
    c->prepared_frame_id = d->frame_id;
    c->prepared_render_width = d->render_width;
    c->prepared_render_height = d->render_height;
    c->prepared_colour = d->colour.image;
    c->prepared_depth = d->depth.image;
    c->prepared_motion = d->motion.image;
    c->prepared_colour_resource = colour_resource;

    const Fsr316Effects::OpticalFlowDispatch flow{d->cmd,
                                                  colour_resource,
                                                  c->shared[Context::kVectorField].resource,
                                                  c->shared[Context::kSceneChange].resource,
                                                  d->reset == 1,
                                                  d->transfer_function,
                                                  d->min_luminance,
                                                  d->max_luminance};
    if (const int32_t code = c->effects->opticalflow_dispatch(c->optical_flow, flow); code != FFX_OK)
        return MapError(code);
    Fsr316Effects::InterpolationPrepare prepare{};
    prepare.cmd = d->cmd;
    prepare.render_width = d->render_width;
    prepare.render_height = d->render_height;
    prepare.jitter[0] = d->jitter_x;
    prepare.jitter[1] = d->jitter_y;
    prepare.motion_scale[0] = d->motion_scale_x;
    prepare.motion_scale[1] = d->motion_scale_y;
    prepare.frame_time = d->frame_time;
    prepare.near = d->near;
    prepare.far = d->far;
    prepare.meters = d->meters;
    prepare.vertical_fov = d->vertical_fov;
    prepare.depth = depth_resource;
    prepare.motion = motion_resource;
    prepare.frame_id = d->frame_id;
    prepare.dilated_depth = c->shared[Context::kDilatedDepth].resource;
    prepare.dilated_motion = c->shared[Context::kDilatedMotion].resource;
    prepare.previous_depth = c->shared[Context::kPreviousDepth].resource;
    std::copy_n(d->position, 3, prepare.position);
    std::copy_n(d->up, 3, prepare.up);
    std::copy_n(d->right, 3, prepare.right);
    std::copy_n(d->forward, 3, prepare.forward);
    return MapError(c->effects->interpolation_prepare(c->interpolation, prepare));
}

int ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(FfxVkFsr3_3_1_6FrameGenerationContext* c,
                                                        const FfxVkFsr3_3_1_6FrameGenerationDispatchDescription* d) {
    if (!c || !d || !c->prepared || !ValidDispatch(*c, *d))
        return -1;
    FfxResource output_resource{};
    FfxVkFsr3_3_1_5Resource output = ImportFrameImage(c->bridge, d->output, true, output_resource);
    if (!output_resource.resource) {
        ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c->bridge, output);
        return -2;
    }
    FfxVkFsr3_3_1_5Resource distortion = nullptr;
    FfxResource distortion_resource{};
    if (d->distortion.image) {
        distortion = ImportFrameImage(c->bridge, d->distortion, false, distortion_resource);
        if (!distortion_resource.resource) {
            ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c->bridge, output);
            ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c->bridge, distortion);
            return -2;
        }
    }
    c->current_imports.push_back(output);
    if (distortion)
        c->current_imports.push_back(distortion);

    const bool whole = !d->rect[0] && !d->rect[1] && !d->rect[2] && !d->rect[3];
    const FfxResourceDescription& flow = c->shared[Context::kVectorField].resource.description;
    Fsr316Effects::InterpolationDispatch dispatch{};
    dispatch.cmd = d->cmd;
    dispatch.display_width = c->display_width;
    dispatch.display_height = c->display_height;
    dispatch.render_width = c->prepared_render_width;
    dispatch.render_height = c->prepared_render_height;
    dispatch.current = c->prepared_colour_resource;
    dispatch.output = output_resource;
    dispatch.rect[0] = whole ? 0 : d->rect[0];
    dispatch.rect[1] = whole ? 0 : d->rect[1];
    dispatch.rect[2] = whole ? c->display_width : d->rect[2];
    dispatch.rect[3] = whole ? c->display_height : d->rect[3];
    dispatch.vector_field = c->shared[Context::kVectorField].resource;
    dispatch.scene_change = c->shared[Context::kSceneChange].resource;
    dispatch.flow_buffer_size[0] = flow.width;
    dispatch.flow_buffer_size[1] = flow.height;
    dispatch.flow_scale[0] = 1.0f / static_cast<float>(c->display_width);
    dispatch.flow_scale[1] = 1.0f / static_cast<float>(c->display_height);
    dispatch.flow_block_size = 8;
    dispatch.near = d->near;
    dispatch.far = d->far;
    dispatch.vertical_fov = d->vertical_fov;
    dispatch.meters = d->meters;
    dispatch.frame_time = d->frame_time;
    dispatch.reset = d->reset == 1;
    dispatch.transfer_function = d->transfer_function;
    dispatch.min_luminance = d->min_luminance;
    dispatch.max_luminance = d->max_luminance;
    dispatch.frame_id = d->frame_id;
    dispatch.dilated_depth = c->shared[Context::kDilatedDepth].resource;
    dispatch.dilated_motion = c->shared[Context::kDilatedMotion].resource;
    dispatch.previous_depth = c->shared[Context::kPreviousDepth].resource;
    dispatch.distortion = distortion_resource;
    if (const int32_t code = c->effects->interpolation_dispatch(c->interpolation, dispatch); code != FFX_OK)
        return MapError(code);
    c->retained.push_back({c->prepared_frame_id, c->current_imports});
    c->current_imports.clear();
    ClearPrepared(*c);
    return 0;
}

int ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(FfxVkFsr3_3_1_6FrameGenerationContext* c, uint64_t frame_id) {
    if (!c)
        return -1;
    ffxVkFsr3_3_1_5BridgeRetireFrame(c->bridge, frame_id);
    if (c->prepared && frame_id >= c->prepared_frame_id) {
        ReleaseAll(*c, c->current_imports);
        ClearPrepared(*c);
    }
    // Released in order; the rest keep theirs.
    auto kept = c->retained.begin();
    for (auto it = c->retained.begin(); it != c->retained.end(); ++it) {
        if (it->frame_id <= frame_id) {
            ReleaseAll(*c, it->handles);
            continue;
        }
        if (kept != it)
            *kept = *it;
        ++kept;
    }
    c->retained.erase(kept, c->retained.end());
    return 0;
}

}  // extern "C"
