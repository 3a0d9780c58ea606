/*
 * Validates frame-generation requests and passes them to an installed table of SDK functions,
 * keeping the state that ties the calls together. A context is created once; then each generated
 * frame takes one prepare and one dispatch with the same frame ID and the same source image. The
 * validators are pure checks that return issue bits, and the context functions run them first,
 * turning any issue into -4. Prepare and dispatch then take the context's mutex before they touch
 * the frame state. Creation picks up the table, so without one it cannot succeed.
 */
#include <cmath>
#include <mutex>
#include <new>

#include "upscalers/fsr3_portable.h"
#include "upscalers/fsr3_portable_internal.h"

namespace Fsr3Portable {

namespace {
// Read only when a context is created; null means that creation returns -6.
const FrameGenerationSdk* installed_sdk = nullptr;
}

// Stores the address without copying the table, so the table must outlive every context created
// while it is installed. Contexts keep the pointer they started with, so installing another table
// or null affects only later ones.
void InstallFrameGenerationSdk(const FrameGenerationSdk* sdk) {
    installed_sdk = sdk;
}

// Moves each portable bit to its place in the effect's flags: 1, 2 and 4 become 8, 16 and 32,
// while 8 and 16 become 1 and 2. Bit 128 stays put, and 32 and 64 are dropped. For example, 25 (1
// + 8 + 16) becomes 8 + 1 + 2 = 11.
uint32_t MapFrameInterpolationFlags(uint32_t flags) {
    return ((flags & 1u) << 3) | ((flags & 2u) << 3) | ((flags & 4u) << 3) | ((flags & 8u) >> 3) |
           ((flags & 16u) >> 3) | (flags & 128u);
}

}  // namespace Fsr3Portable

using namespace Fsr3Portable;

// State of one frame-generation context. The create data is set once; the frame fields are
// rewritten by each successful prepare and guarded by the mutex.
struct FfxVkPortableFrameGenerationContext {
    static constexpr uint64_t kTag = 0x4653523346474354ull;  // "TCGF3RSF" in memory
    // Compared with kTag on entry to prepare, dispatch and destroy, and cleared before the context
    // is freed.
    uint64_t tag = kTag;
    FfxVkPortableDeviceInfo device{};
    FfxVkPortableFrameGenerationCreateInfo create{};
    // The table taken at creation, so that all calls on this context, destroy included, go to the
    // same SDK functions.
    const FrameGenerationSdk* sdk = nullptr;
    bool optical_flow = false, interpolation = false;  // the SDK contexts exist
    // Prepared and dispatched together allow one dispatch per prepare: prepare sets the first and
    // clears the second, and a successful dispatch sets the second.
    bool owned_initialized = false, prepared = false, dispatched = false;
    uint64_t frame_id = 0;
    uint32_t render_width = 0, render_height = 0;
    // The image handle given to prepare; dispatch must name the same one.
    VkImage source = VK_NULL_HANDLE;
    // Carries a reset requested at prepare over to the dispatch.
    bool reset = false;
    OwnedImage owned[5];
    std::mutex mutex;
};

namespace {

// The formats the SDK has surface formats for.
bool SdkExpresses(VkFormat format) {
    switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R32G32B32A32_SFLOAT:
    case VK_FORMAT_B10G11R11_UFLOAT_PACK32:
        return true;
    default:
        return false;
    }
}

// Counts null as short, so callers need one test before they read any other field.
bool CreateShort(const FfxVkPortableFrameGenerationCreateInfo* c) {
    return !c || c->structSize < sizeof(FfxVkPortableFrameGenerationCreateInfo);
}

// A short record returns at once because its other fields may not exist. After that the bits
// accumulate: a display width of 0 with a render width of 1280 gives 16 | 4 = 20.
uint64_t CreateIssues(const FfxVkPortableFrameGenerationCreateInfo* c) {
    if (CreateShort(c))
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    uint64_t issues = 0;
    if (c->displayWidth < c->maxRenderWidth || c->displayHeight < c->maxRenderHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    if (!c->maxRenderWidth || !c->maxRenderHeight || !c->displayWidth || !c->displayHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    if (c->sourceFormat == VK_FORMAT_UNDEFINED || c->outputFormat == VK_FORMAT_UNDEFINED)
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
    return issues;
}

// Needed beside the range checks because comparisons with NaN are false: a NaN frame time passes
// the <= 0 test and is caught only here.
uint64_t Finite(std::initializer_list<float> values) {
    for (const float v : values)
        if (!std::isfinite(v))
            return FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    return 0;
}

// Equal limits are refused too, so 0 to 0 is an issue, while 0 to 1000 with transfer function 1 is
// accepted.
uint64_t Luminance(float min, float max, uint32_t transfer) {
    return (min < 0 || min >= max || transfer > 2) ? FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE : 0;
}

constexpr VkImageUsageFlags kSourceUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;

// A source image the interpolation can read: supplied, of the source format, covering the display.
bool ValidSource(const FfxVkPortableImage& image, const FfxVkPortableFrameGenerationCreateInfo& c, VkFormat format,
                 VkImageUsageFlags usage) {
    // Measures against the creation display extent, not the extent of the dispatch. With a
    // 1920x1080 context, a 1280x720 image fails even if the dispatch asks for only 1280x720. The
    // usage test requires all the wanted bits, not just one of them.
    return image.structSize >= sizeof(FfxVkPortableImage) && image.image && image.format == format &&
           image.width >= c.displayWidth && image.height >= c.displayHeight && image.mipLevels != 0 &&
           image.arrayLayers == 1 && (image.usage & usage) == usage;
}

}  // namespace

extern "C" {

uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(const FfxVkPortableFrameGenerationCreateInfo* c) {
    return CreateIssues(c);
}

uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(const FfxVkPortableFrameGenerationCreateInfo* c,
                                                         const FfxVkPortableFrameGenerationPrepareInfo* p) {
    uint64_t issues = CreateIssues(c);
    // Keeps the create issues already found and adds the size bit, since nothing more can be read
    // from this record.
    if (!p || p->structSize < sizeof(FfxVkPortableFrameGenerationPrepareInfo))
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    // Its size bit is already in the issues; the checks below would read limits that a null or
    // short create record does not have.
    if (CreateShort(c))
        return issues;
    if (!p->commandBuffer)
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    if (!p->renderWidth || !p->renderHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    if (p->renderWidth > c->maxRenderWidth || p->renderHeight > c->maxRenderHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
    issues |= ImageIssues(p->depth, true, p->renderWidth, p->renderHeight, true, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= ImageIssues(p->motionVectors, true, p->renderWidth, p->renderHeight, true, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= Finite({p->jitterX, p->jitterY, p->motionVectorScaleX, p->motionVectorScaleY, p->frameTimeDelta,
                      p->minLuminance, p->maxLuminance, p->cameraNear, p->cameraFar, p->cameraFovAngleVertical,
                      p->viewSpaceToMetersFactor});
    if (p->frameTimeDelta <= 0)
        issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    issues |= Luminance(p->minLuminance, p->maxLuminance, p->transferFunction);
    // The create flags are passed along because the infinite-far flag changes which near and far
    // planes are acceptable.
    issues |= CameraIssues(p->cameraNear, p->cameraFar, p->cameraFovAngleVertical, p->viewSpaceToMetersFactor,
                           c->flags);
    return issues;
}

uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(const FfxVkPortableFrameGenerationCreateInfo* c,
                                                          const FfxVkPortableFrameGenerationDispatchInfo* d) {
    uint64_t issues = CreateIssues(c);
    if (!d || d->structSize < sizeof(FfxVkPortableFrameGenerationDispatchInfo))
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    if (CreateShort(c))
        return issues;
    const uint32_t w = d->displayWidth, h = d->displayHeight;
    if (!d->commandBuffer)
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    if (!w || !h)
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    if (w > c->displayWidth || h > c->displayHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    // Only the image that will be interpolated is checked here. When a HUD-less image is given,
    // the presented one is left to the stricter test in the dispatch function.
    const FfxVkPortableImage& source = d->hudlessColor.image ? d->hudlessColor : d->presentColor;
    issues |= ImageIssues(source, true, w, h, true, kSourceUsage);
    issues |= ImageIssues(d->output, true, w, h, true, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    // An absent distortion field is no issue. A supplied one needs a format, at least the
    // dispatch's display extent and sampled usage.
    if (d->distortionField.image) {
        const FfxVkPortableImage& f = d->distortionField;
        if (f.format == VK_FORMAT_UNDEFINED)
            issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
        if (f.width < w || f.height < h)
            issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE;
        if (!(f.usage & VK_IMAGE_USAGE_SAMPLED_BIT))
            issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE;
    }
    // The negative tests come first, so the conversions to uint64_t see only values of zero or
    // more. The 64-bit sums cannot wrap: X = 16 with width 4294967280 gives 4294967296, which is
    // refused, where a 32-bit sum would give 0 and pass.
    if (d->interpolationRectX < 0 || d->interpolationRectY < 0 || !d->interpolationRectWidth ||
        !d->interpolationRectHeight || uint64_t(d->interpolationRectX) + d->interpolationRectWidth > w ||
        uint64_t(d->interpolationRectY) + d->interpolationRectHeight > h)
        issues |= FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECT;
    issues |= Finite({d->frameTimeDelta, d->minLuminance, d->maxLuminance, d->cameraNear, d->cameraFar,
                      d->cameraFovAngleVertical, d->viewSpaceToMetersFactor});
    if (d->frameTimeDelta <= 0)
        issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    issues |= Luminance(d->minLuminance, d->maxLuminance, d->transferFunction);
    issues |= CameraIssues(d->cameraNear, d->cameraFar, d->cameraFovAngleVertical, d->viewSpaceToMetersFactor,
                           c->flags);
    return issues;
}

int ffxVkPortableFrameGenerationContextCreate(const FfxVkPortableDeviceInfo* device_info,
                                              const FfxVkPortableFrameGenerationCreateInfo* create_info,
                                              FfxVkPortableFrameGenerationContext** out) {
    if (!out)
        return FFX_VK_PORTABLE_NULL;
    *out = nullptr;
    if (!device_info || !create_info)
        return FFX_VK_PORTABLE_NULL;
    // Sizes are checked before the handles are read, since a shorter record might not contain
    // them.
    if (device_info->structSize < sizeof(FfxVkPortableDeviceInfo) || CreateShort(create_info))
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    if (!device_info->physicalDevice || !device_info->device || !device_info->getDeviceProcAddr)
        return FFX_VK_PORTABLE_NULL;
    if (CreateIssues(create_info) != 0 || create_info->flags > 255 || !SdkExpresses(create_info->sourceFormat) ||
        !SdkExpresses(create_info->outputFormat))
        return FFX_VK_PORTABLE_INVALID;
    FfxVkPortableDeviceCapabilities caps{};
    // The query's record starts with its own size, so it is filled in before the call.
    caps.structSize = sizeof(caps);
    if (const int code = ffxVkPortableQueryDeviceCapabilities(device_info->physicalDevice, &caps); code != 0)
        return code;
    if (!caps.upscaleSupported || !installed_sdk)  // without the SDK there is nothing to create
        return FFX_VK_PORTABLE_UNSUPPORTED;
    // The nothrow form turns a failed allocation into a return code instead of an exception
    // leaving a C interface.
    auto* context = new (std::nothrow) FfxVkPortableFrameGenerationContext;
    if (!context)
        return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    context->device = *device_info;
    context->create = *create_info;
    context->sdk = installed_sdk;
    // On failure the context is discarded and the caller's pointer stays null, so there is nothing
    // for the caller to destroy.
    if (const uint32_t code = context->sdk->create(*create_info); code != kSdkOk) {
        context->tag = 0;
        delete context;
        return MapSdkError(code);
    }
    // Set only after the SDK has succeeded; prepare and dispatch refuse a context without them,
    // and destroy uses them to decide whether to call the SDK.
    context->optical_flow = context->interpolation = true;
    *out = context;
    return FFX_VK_PORTABLE_OK;
}

int ffxVkPortableFrameGenerationContextPrepare(FfxVkPortableFrameGenerationContext* context,
                                               const FfxVkPortableFrameGenerationPrepareInfo* p,
                                               const FfxVkPortableImage* source) {
    if (!context || !p || !source)
        return FFX_VK_PORTABLE_NULL;
    // This can run before the lock because it compares against the create record, which does not
    // change after creation.
    if (context->tag != FfxVkPortableFrameGenerationContext::kTag || !context->optical_flow ||
        !context->interpolation || ffxVkPortableValidateFrameGenerationPrepareInfo(&context->create, p) != 0 ||
        !ValidSource(*source, context->create, context->create.sourceFormat, kSourceUsage))
        return FFX_VK_PORTABLE_INVALID;
    std::lock_guard lock{context->mutex};
    // The frame state below is written only after the SDK accepts the frame, so a failed prepare
    // leaves the previous frame's state as it was.
    if (const uint32_t code = context->sdk->prepare(*p, source->image); code != kSdkOk)
        return MapSdkError(code);
    context->owned_initialized = true;
    context->prepared = true;
    // Opens the way for one dispatch. Preparing again before dispatching simply replaces the
    // pending frame.
    context->dispatched = false;
    context->frame_id = p->frameID;
    context->render_width = p->renderWidth;
    context->render_height = p->renderHeight;
    context->source = source->image;
    context->reset = p->reset != 0;
    return FFX_VK_PORTABLE_OK;
}

int ffxVkPortableFrameGenerationContextRecordDispatch(FfxVkPortableFrameGenerationContext* context,
                                                      const FfxVkPortableFrameGenerationDispatchInfo* d) {
    if (!context || !d)
        return FFX_VK_PORTABLE_NULL;
    if (context->tag != FfxVkPortableFrameGenerationContext::kTag || !context->interpolation ||
        ffxVkPortableValidateFrameGenerationDispatchInfo(&context->create, d) != 0)
        return FFX_VK_PORTABLE_INVALID;
    std::lock_guard lock{context->mutex};
    // After preparing frame 7, a dispatch for 7 is accepted; a second one for 7, or one for 8,
    // returns -4 until another prepare succeeds.
    if (!context->prepared || context->dispatched || d->frameID != context->frame_id)
        return FFX_VK_PORTABLE_INVALID;
    const FfxVkPortableFrameGenerationCreateInfo& c = context->create;
    const FfxVkPortableImage& hudless = d->hudlessColor.image ? d->hudlessColor : d->presentColor;
    // The source must be the very image that prepare saw. The presented image is tested as well,
    // even when a HUD-less image is the source.
    if (!ValidSource(hudless, c, c.sourceFormat, kSourceUsage) || hudless.image != context->source ||
        !ValidSource(d->presentColor, c, c.sourceFormat, kSourceUsage) ||
        !ValidSource(d->output, c, c.outputFormat, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT))
        return FFX_VK_PORTABLE_INVALID;
    // A reset asked for in either half of the frame is enough.
    const uint32_t code = context->sdk->dispatch(*d, hudless.image, d->reset != 0 || context->reset);
    // A failed dispatch does not use up the prepare, so the same frame can be tried again.
    if (code == kSdkOk)
        context->dispatched = true;
    return MapSdkError(code);
}

int ffxVkPortableFrameGenerationContextDestroy(FfxVkPortableFrameGenerationContext* context) {
    if (!context)
        return FFX_VK_PORTABLE_OK;
    if (context->tag != FfxVkPortableFrameGenerationContext::kTag)
        return FFX_VK_PORTABLE_INVALID;
    uint32_t code = kSdkOk;
    {
        // The inner scope releases the lock before the delete below; destroying a mutex that is
        // still held is undefined behaviour.
        std::lock_guard lock{context->mutex};
        context->tag = 0;
        // The SDK's result is only remembered here, so the images and the context are released
        // even if its destroy call fails.
        if (context->interpolation || context->optical_flow)
            code = context->sdk->destroy();
        for (OwnedImage& image : context->owned)
            DestroyOwnedImage(context->device, image);
    }
    delete context;
    return MapSdkError(code);
}

}  // extern "C"
