/*
 * Checks images, cameras and creation or dispatch structures for an upscaler with a C interface
 * over Vulkan, probes what a physical device supports, and creates and frees 2D images that own
 * their memory. The validators return a bit mask in which several issues can be set at once, while
 * the other calls report one status code. Context creation checks pointers, then structure sizes,
 * then the create structure, then the device, and ends in the unsupported status with the out
 * pointer null. Calls that take a context compare its tag before they use its contents.
 */
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "upscalers/fsr3_portable.h"
#include "upscalers/fsr3_portable_internal.h"

namespace Fsr3Portable {

// Several SDK codes fold into one portable code, so the result cannot be mapped back to its cause.
// A code not listed here becomes OTHER instead of passing through as a raw number.
int MapSdkError(uint32_t code) {
    switch (code) {
    case kSdkOk:
        return FFX_VK_PORTABLE_OK;
    case kSdkInvalidPointer:
    case kSdkNullDevice:
        return FFX_VK_PORTABLE_NULL;
    case kSdkInvalidSize:
    case kSdkInvalidEnum:
    case kSdkInvalidArgument:
    case kSdkOutOfRange:
        return FFX_VK_PORTABLE_INVALID;
    case kSdkOutOfMemory:
    case kSdkInsufficientMemory:
        return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    default:
        return FFX_VK_PORTABLE_OTHER;
    }
}

// Host and device memory exhaustion share one code, and a missing feature or format becomes
// unsupported. Positive results such as VK_INCOMPLETE fall into the default branch too, so
// VK_SUCCESS alone maps to OK.
int MapVkResult(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
        return FFX_VK_PORTABLE_OK;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    case VK_ERROR_FEATURE_NOT_PRESENT:
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
        return FFX_VK_PORTABLE_UNSUPPORTED;
    default:
        return FFX_VK_PORTABLE_VULKAN;
    }
}

// The portable state is the index into the table, so the table order must follow the portable
// numbering: state 3 gives 2 and state 8 gives 128. A state of 9 or more falls back to 1 with the
// second field false, and that field is true just for the undefined state.
SdkState MapImageState(uint32_t state) {
    static constexpr uint32_t kStates[] = {1, 20, 4, 2, 16, 32, 256, 512, 128};
    if (state >= std::size(kStates))
        return {1, false};
    return {kStates[state], state == FFX_VK_PORTABLE_STATE_UNDEFINED};
}

// The low seven bits pass through unchanged, debug checking sets 0x100, and other bits are
// dropped. A new portable flag above the low seven would need its own mapping here to have any
// effect.
uint32_t MapCreateFlags(uint32_t flags) {
    return (flags & 0x7Fu) | ((flags & FFX_VK_PORTABLE_FLAG_DEBUG_CHECKING) ? 0x100u : 0u);
}

// The limit of 9 is the length of the state table in MapImageState, so the two must change
// together. The usage test asks for all needed bits at once; extra usage bits do no harm, but an
// array image with two layers is refused.
static bool GoodUse(const FfxVkPortableImage& image, VkImageUsageFlags needed) {
    return image.mipLevels != 0 && image.arrayLayers == 1 && image.aspectMask != 0 && image.state < 9 &&
           (image.usage & needed) == needed;
}

// Returns a mask of issues for one image. The size field is tested first because a shorter
// structure may not contain the later members. A null handle ends the check as well: for an
// optional image it means "not used", so whatever stands in its format or size is ignored and the
// result is 0. From there on issues add up instead of stopping at the first.
uint64_t ImageIssues(const FfxVkPortableImage& image, bool required, uint32_t ref_w, uint32_t ref_h,
                     bool check_size_floor, VkImageUsageFlags needed) {
    if (image.structSize < sizeof(FfxVkPortableImage))
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    if (!image.image)
        return required ? FFX_VK_PORTABLE_ISSUE_NULL_HANDLE : 0;
    uint64_t issues = 0;
    if (image.format == VK_FORMAT_UNDEFINED)
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
    // A zero side is an issue even without the size floor. With the floor on and a reference of
    // 1280x720, an image of 1280x700 fails and one of 1920x1080 passes; with it off, 1x1 is
    // enough.
    if (!image.width || !image.height || (check_size_floor && (image.width < ref_w || image.height < ref_h)))
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE;
    if (!GoodUse(image, needed))
        issues |= FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE;
    return issues;
}

// The vertical field of view must lie strictly between 0 and pi radians, and near must be below
// far unless the infinite-far flag is set. Equal planes count as an issue too. A NaN makes each of
// these comparisons false and so raises nothing here; the dispatch validator finds it with its
// separate finite test.
uint64_t CameraIssues(float near, float far, float fov, float meters, uint32_t create_flags) {
    if (meters <= 0 || fov >= 3.1415927f || fov <= 0 || near <= 0 ||
        (near >= far && !(create_flags & FFX_VK_PORTABLE_FLAG_INFINITE_FAR)))
        return FFX_VK_PORTABLE_ISSUE_CAMERA;
    return 0;
}

namespace {

struct DeviceCalls {
    PFN_vkCreateImage create_image;
    PFN_vkDestroyImage destroy_image;
    PFN_vkGetImageMemoryRequirements requirements;
    PFN_vkAllocateMemory allocate;
    PFN_vkFreeMemory free;
    PFN_vkBindImageMemory bind;
};

// Looks the functions up again on each call and caches nothing, so device and getDeviceProcAddr
// must be set before CreateOwnedImage or DestroyOwnedImage runs. The list fills DeviceCalls by
// position and has to follow its member order.
DeviceCalls Calls(const FfxVkPortableDeviceInfo& d) {
    const auto get = [&](const char* name) { return d.getDeviceProcAddr(d.device, name); };
    return {reinterpret_cast<PFN_vkCreateImage>(get("vkCreateImage")),
            reinterpret_cast<PFN_vkDestroyImage>(get("vkDestroyImage")),
            reinterpret_cast<PFN_vkGetImageMemoryRequirements>(get("vkGetImageMemoryRequirements")),
            reinterpret_cast<PFN_vkAllocateMemory>(get("vkAllocateMemory")),
            reinterpret_cast<PFN_vkFreeMemory>(get("vkFreeMemory")),
            reinterpret_cast<PFN_vkBindImageMemory>(get("vkBindImageMemory"))};
}

// A format outside these four gives VK_FORMAT_UNDEFINED, which CreateOwnedImage turns into the
// unsupported status before it has created anything.
VkFormat VulkanFormat(uint32_t format) {
    switch (static_cast<SdkSurfaceFormat>(format)) {
    case SdkSurfaceFormat::R32Uint:
        return VK_FORMAT_R32_UINT;
    case SdkSurfaceFormat::R16G16Float:
        return VK_FORMAT_R16G16_SFLOAT;
    case SdkSurfaceFormat::R16G16Sint:
        return VK_FORMAT_R16G16_SINT;
    case SdkSurfaceFormat::R32Float:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

}  // namespace

// Creates an image, picks a memory type, allocates exactly the required size and binds it at
// offset 0. The out parameter is written at the very end, so a failed call leaves it as it was and
// has released what it made. On success the caller owns both handles and gives them back through
// DestroyOwnedImage, with the same allocator in the device info.
int CreateOwnedImage(const FfxVkPortableDeviceInfo& device, const ResourceDescription& description,
                     const char16_t* name, OwnedImage& out) {
    const VkFormat format = VulkanFormat(description.format);
    if (format == VK_FORMAT_UNDEFINED)
        return FFX_VK_PORTABLE_UNSUPPORTED;
    const DeviceCalls calls = Calls(device);
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {description.width, description.height, 1};
    ci.mipLevels = description.mip_count;
    ci.arrayLayers = description.depth;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Sampled, storage and copy-target use are requested for each image, and colour attachment use
    // is added when the description asks for a render target.
    ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
               ((description.usage & kSdkUsageRenderTarget) ? VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT} : 0u);
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    if (const VkResult r = calls.create_image(device.device, &ci, device.allocator, &image); r != VK_SUCCESS)
        return MapVkResult(r);

    VkMemoryRequirements requirements{};
    calls.requirements(device.device, image, &requirements);
    VkPhysicalDeviceMemoryProperties memory{};
    // Called directly and not through DeviceCalls, because vkGetDeviceProcAddr serves device-level
    // functions and this one takes a physical device.
    vkGetPhysicalDeviceMemoryProperties(device.physicalDevice, &memory);
    // Prefers the first allowed device-local type and otherwise takes the first allowed type of
    // any kind. If type 0 is host-visible and type 1 device-local, and the image allows both,
    // first_allowed becomes 0 and chosen becomes 1. UINT32_MAX stands for "none found".
    uint32_t chosen = UINT32_MAX, first_allowed = UINT32_MAX;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if (!(requirements.memoryTypeBits & (1u << i)))
            continue;
        const VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
        // Vulkan permits allocation from a device-coherent type only when the matching device
        // feature is enabled, so such a type is passed over unless extensionFlags[0] is 1.
        if ((flags & VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD) && device.extensionFlags[0] != 1)
            continue;
        if (first_allowed == UINT32_MAX)
            first_allowed = i;
        if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) && chosen == UINT32_MAX)
            chosen = i;
    }
    if (chosen == UINT32_MAX)
        chosen = first_allowed;
    if (chosen == UINT32_MAX) {
        calls.destroy_image(device.device, image, device.allocator);
        return FFX_VK_PORTABLE_UNSUPPORTED;
    }
    const VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size, chosen};
    VkDeviceMemory memory_handle = VK_NULL_HANDLE;
    VkResult r = calls.allocate(device.device, &ai, device.allocator, &memory_handle);
    // The bind result replaces the allocation result in r, so one failure branch serves both
    // steps. There memory_handle tells them apart: it is still null when the allocation failed and
    // set when the bind did.
    if (r == VK_SUCCESS)
        r = calls.bind(device.device, image, memory_handle, 0);
    if (r != VK_SUCCESS) {
        if (memory_handle)
            calls.free(device.device, memory_handle, device.allocator);
        calls.destroy_image(device.device, image, device.allocator);
        return MapVkResult(r);
    }
    out.image = image;
    out.memory = memory_handle;
    out.description = description;
    out.name = name ? name : u"";
    return FFX_VK_PORTABLE_OK;
}

// Either handle may be null. Resetting the structure afterwards makes a second call do nothing.
// The GPU must be done with the image by then, since nothing here waits for it.
void DestroyOwnedImage(const FfxVkPortableDeviceInfo& device, OwnedImage& image) {
    const DeviceCalls calls = Calls(device);
    if (image.image)
        calls.destroy_image(device.device, image.image, device.allocator);
    if (image.memory)
        calls.free(device.device, image.memory, device.allocator);
    image = {};
}

}  // namespace Fsr3Portable

using namespace Fsr3Portable;

// The tag marks a live context: it is set on construction and zeroed before deletion, and the
// entry points refuse a context whose tag differs. The device info is kept because destroying the
// owned images needs its function lookup and its allocator.
struct FfxVkPortableUpscaleContext {
    static constexpr uint64_t kTag = 0x46535233564B4354ull;  // "TCKV3RSF" in memory
    uint64_t tag = kTag;
    FfxVkPortableDeviceInfo device{};
    FfxVkPortableUpscaleCreateInfo create{};
    std::vector<uint8_t> scratch;  // the back end's scratch memory, 32-byte aligned inside
    size_t scratch_size = 0;
    bool sdk_context = false;  // the SDK's upscaler context exists
    OwnedImage owned[3];       // dilated depth, dilated motion vectors, reconstructed previous depth
    bool dispatched = false;
    std::mutex mutex;
};

namespace {

bool Finite(float v) {
    return std::isfinite(v);
}

// The features each required format must have with optimal tiling, in the order they are tested.
struct FormatNeed {
    VkFormat format;
    VkFormatFeatureFlags features;
};
constexpr VkFormatFeatureFlags kS = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, kSt = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT,
                               kC = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, kTs = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT,
                               kTd = VK_FORMAT_FEATURE_TRANSFER_DST_BIT,
                               kA = VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
// Each row must be met in full. Formats that are just sampled and copied into, such as R16_SNORM,
// ask for no storage support, while R32_UINT also needs atomic operations on storage images.
constexpr FormatNeed kFormatNeeds[] = {
    {VK_FORMAT_R8_UNORM, kS | kSt | kC | kTs | kTd},
    {VK_FORMAT_R8G8_UNORM, kS | kSt | kTs | kTd},
    {VK_FORMAT_R8G8B8A8_UNORM, kS | kSt | kTs | kTd},
    {VK_FORMAT_R16_SNORM, kS | kTd},
    {VK_FORMAT_R16_SFLOAT, kS | kSt | kC | kTs | kTd},
    {VK_FORMAT_R16G16_SFLOAT, kS | kSt | kC | kTs | kTd},
    {VK_FORMAT_R16G16B16A16_SFLOAT, kS | kSt | kC | kTs | kTd},
    {VK_FORMAT_R16G16_SINT, kS | kSt | kTs | kTd},
    {VK_FORMAT_R32_SFLOAT, kS | kSt | kC | kTs | kTd},
    {VK_FORMAT_R32G32_SFLOAT, kS | kTd},
    {VK_FORMAT_R32G32B32A32_SFLOAT, kS | kSt | kTs | kTd},
    {VK_FORMAT_R32_UINT, kS | kSt | kA | kTs | kTd},
};

// A null or short structure ends the check at once, because the extents could not be read. The
// zero test is separate from the size comparison since 0 against 0 passes the comparison.
uint64_t CreateIssues(const FfxVkPortableUpscaleCreateInfo* c) {
    if (!c || c->structSize < sizeof(FfxVkPortableUpscaleCreateInfo))
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    uint64_t issues = 0;
    if (c->maxUpscaleWidth < c->maxRenderWidth || c->maxUpscaleHeight < c->maxRenderHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    if (!c->maxRenderWidth || !c->maxRenderHeight || !c->maxUpscaleWidth || !c->maxUpscaleHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    return issues;
}

}  // namespace

extern "C" {

// Zero agrees with ffxVkPortableUpscaleContextCreate, which ends in the unsupported status even
// for valid input.
int ffxVkPortableSdkBuiltIn(void) {
    return 0;
}

// Fills the capability structure for one physical device. A return of OK means that the query
// worked, not that the device is suitable; callers must read the support fields for that. The
// caller sets structSize before the call.
int ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice physical, FfxVkPortableDeviceCapabilities* caps) {
    if (!physical || !caps)
        return FFX_VK_PORTABLE_NULL;
    if (caps->structSize < sizeof(FfxVkPortableDeviceCapabilities))
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(physical, &props);
    // Cleared after the size check, so that fields not reached below, for instance on the early
    // return for older devices, read as 0, meaning not supported.
    std::memset(caps, 0, sizeof(*caps));
    caps->structSize = sizeof(*caps);
    caps->apiVersion = props.apiVersion;
    caps->driverVersion = props.driverVersion;
    caps->vendorID = props.vendorID;
    caps->deviceID = props.deviceID;

    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    // One family with at least one queue and the compute bit is enough, and the OR keeps the 1
    // once it has been found.
    for (const VkQueueFamilyProperties& f : families)
        caps->computeQueue |= (f.queueCount != 0 && (f.queueFlags & VK_QUEUE_COMPUTE_BIT)) ? 1u : 0u;

    caps->formatsSupported = 1;
    // A single format without all its features clears the flag and ends the loop, so
    // formatsSupported describes the table as a whole.
    for (const FormatNeed& need : kFormatNeeds) {
        VkFormatProperties fp{};
        vkGetPhysicalDeviceFormatProperties(physical, need.format, &fp);
        if ((fp.optimalTilingFeatures & need.features) != need.features) {
            caps->formatsSupported = 0;
            break;
        }
    }
    // The feature structure for Vulkan 1.2 used below needs a device of at least that version. A
    // 1.1 device returns here with OK, its identity, queue and format fields filled and
    // upscaleSupported still 0.
    if (VK_API_VERSION_MAJOR(props.apiVersion) == 0 ||
        (VK_API_VERSION_MAJOR(props.apiVersion) == 1 && VK_API_VERSION_MINOR(props.apiVersion) < 2))
        return FFX_VK_PORTABLE_OK;

    // Each structure is linked to the one declared before it, so one query fills the whole chain.
    // Members other than the type and the link start at zero, so a structure that a driver does
    // not recognise and skips reads as "not supported".
    VkPhysicalDeviceShaderIntegerDotProductProperties dot_props{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES};
    VkPhysicalDeviceSubgroupSizeControlProperties size_props{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES, &dot_props};
    VkPhysicalDeviceSubgroupProperties subgroup{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES, &size_props};
    VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &subgroup};
    vkGetPhysicalDeviceProperties2(physical, &props2);

    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceSynchronization2Features sync2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES, &v12};
    VkPhysicalDeviceShaderIntegerDotProductFeatures dot{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES, &sync2};
    VkPhysicalDeviceSubgroupSizeControlFeatures size_control{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES, &dot};
    VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &size_control};
    vkGetPhysicalDeviceFeatures2(physical, &features2);

    constexpr VkSubgroupFeatureFlags kOps = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
                                            VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
                                            VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;
    caps->subgroupSize = subgroup.subgroupSize;
    caps->minSubgroupSize = size_props.minSubgroupSize;
    caps->maxSubgroupSize = size_props.maxSubgroupSize;
    // The subgroup operations count only if the compute stage is among the supported stages and
    // all six groups of operations are present.
    caps->subgroupOperations = ((subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) &&
                                (subgroup.supportedOperations & kOps) == kOps)
                                   ? 1u
                                   : 0u;
    caps->subgroupSizeControl = size_control.subgroupSizeControl;
    caps->computeFullSubgroups = size_control.computeFullSubgroups;
    caps->shaderFloat16 = v12.shaderFloat16;
    caps->shaderInt8 = v12.shaderInt8;
    caps->storageBuffer8BitAccess = v12.storageBuffer8BitAccess;
    caps->uniformAndStorageBuffer8BitAccess = v12.uniformAndStorageBuffer8BitAccess;
    caps->shaderIntegerDotProduct = dot.shaderIntegerDotProduct;
    caps->integerDotProduct8BitSignedAccelerated = dot_props.integerDotProduct8BitSignedAccelerated;
    caps->timelineSemaphore = v12.timelineSemaphore;
    caps->synchronization2 = sync2.synchronization2;
    // Without a compute queue the three summary fields keep their 0. Frame generation builds on
    // the upscaling result and also needs timeline semaphores; the int8 path is judged apart from
    // it and does not depend on the formats.
    if (caps->computeQueue) {
        caps->upscaleSupported = caps->subgroupOperations && caps->formatsSupported &&
                                 features2.features.shaderStorageImageWriteWithoutFormat;
        caps->frameGenerationSupported = caps->upscaleSupported && caps->timelineSemaphore;
        caps->int8Supported = caps->subgroupOperations && caps->shaderInt8 && caps->storageBuffer8BitAccess &&
                              caps->uniformAndStorageBuffer8BitAccess && caps->shaderIntegerDotProduct &&
                              caps->integerDotProduct8BitSignedAccelerated;
    }
    return FFX_VK_PORTABLE_OK;
}

uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* create_info) {
    return CreateIssues(create_info);
}

// Collects the issues of both structures in one mask, so a caller can report all of them together.
// It reads the two structures and changes nothing. A short dispatch structure ends the check
// early, as its other members cannot be read.
uint64_t ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo* c,
                                                  const FfxVkPortableUpscaleDispatchInfo* d) {
    uint64_t issues = CreateIssues(c);
    if (!d || d->structSize < sizeof(FfxVkPortableUpscaleDispatchInfo))
        return issues | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    // CreateIssues has already recorded this problem; the return keeps the code below from reading
    // limits out of a null or short create structure.
    if (!c || c->structSize < sizeof(FfxVkPortableUpscaleCreateInfo))
        return issues;
    if (!d->commandBuffer)
        issues |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    if (!d->renderWidth || !d->renderHeight || !d->upscaleWidth || !d->upscaleHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    if (d->renderWidth > c->maxRenderWidth || d->renderHeight > c->maxRenderHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
    if (d->upscaleWidth > c->maxUpscaleWidth || d->upscaleHeight > c->maxUpscaleHeight)
        issues |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    const uint32_t rw = d->renderWidth, rh = d->renderHeight;
    // The inputs have to cover the render size and be sampled, whereas the output has to cover the
    // upscale size and allow storage writes.
    issues |= ImageIssues(d->color, true, rw, rh, true, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= ImageIssues(d->depth, true, rw, rh, true, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= ImageIssues(d->motionVectors, true, rw, rh, true, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= ImageIssues(d->output, true, d->upscaleWidth, d->upscaleHeight, true, VK_IMAGE_USAGE_STORAGE_BIT);
    // Exposure is optional and has no size floor, so a 1x1 image is accepted; the two optional
    // masks after it must cover the render size when present.
    issues |= ImageIssues(d->exposure, false, rw, rh, false, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= ImageIssues(d->reactive, false, rw, rh, true, VK_IMAGE_USAGE_SAMPLED_BIT);
    issues |= ImageIssues(d->transparencyAndComposition, false, rw, rh, true, VK_IMAGE_USAGE_SAMPLED_BIT);
    // The range tests below let NaN through, because comparisons such as NaN <= 0 are false. This
    // loop is what catches it. It covers cameraFar as well, so an infinite far plane is expressed
    // by the create flag and not by an infinite value.
    for (const float v : {d->jitterX, d->jitterY, d->motionVectorScaleX, d->motionVectorScaleY, d->frameTimeDelta,
                          d->preExposure, d->sharpness, d->cameraNear, d->cameraFar, d->cameraFovAngleVertical,
                          d->viewSpaceToMetersFactor})
        if (!Finite(v))
            issues |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    if (d->frameTimeDelta <= 0)
        issues |= FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    if (d->preExposure <= 0)
        issues |= FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE;
    if (d->sharpness < 0 || d->sharpness > 1)
        issues |= FFX_VK_PORTABLE_ISSUE_SHARPNESS;
    issues |= CameraIssues(d->cameraNear, d->cameraFar, d->cameraFovAngleVertical, d->viewSpaceToMetersFactor,
                           c->flags);
    return issues;
}

int ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* device_info,
                                      const FfxVkPortableUpscaleCreateInfo* create_info,
                                      FfxVkPortableUpscaleContext** out) {
    // The out pointer is cleared before any other check, so that each later failure leaves the
    // caller with null and not with an old handle.
    if (!out)
        return FFX_VK_PORTABLE_NULL;
    *out = nullptr;
    if (!device_info || !create_info)
        return FFX_VK_PORTABLE_NULL;
    if (device_info->structSize < sizeof(FfxVkPortableDeviceInfo) ||
        create_info->structSize < sizeof(FfxVkPortableUpscaleCreateInfo))
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    if (!device_info->physicalDevice || !device_info->device || !device_info->getDeviceProcAddr)
        return FFX_VK_PORTABLE_NULL;
    // Flags above the low eight bits are refused. The individual issues merge into one code here;
    // the create validator gives the detail.
    if (CreateIssues(create_info) != 0 || create_info->flags > 255)
        return FFX_VK_PORTABLE_INVALID;
    FfxVkPortableDeviceCapabilities caps{};
    caps.structSize = sizeof(caps);
    if (const int code = ffxVkPortableQueryDeviceCapabilities(device_info->physicalDevice, &caps); code != 0)
        return code;
    if (!caps.upscaleSupported || device_info->mode != 1)
        return FFX_VK_PORTABLE_UNSUPPORTED;
    // The nothrow form yields null on failure, which becomes a status code and keeps an allocation
    // exception from leaving a C function.
    auto* context = new (std::nothrow) FfxVkPortableUpscaleContext;
    if (!context)
        return FFX_VK_PORTABLE_OUT_OF_MEMORY;
    context->device = *device_info;
    context->create = *create_info;
    // The rest (scratch memory, the SDK's device context and upscaler context, the shared resources) needs the
    // FidelityFX SDK, which this build does not contain.
    context->tag = 0;
    delete context;
    return FFX_VK_PORTABLE_UNSUPPORTED;
}

int ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context, FfxVkPortableMemoryUsage* usage) {
    if (!context || !usage)
        return FFX_VK_PORTABLE_NULL;
    if (usage->structSize < sizeof(FfxVkPortableMemoryUsage))
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    if (context->tag != FfxVkPortableUpscaleContext::kTag || !context->sdk_context)
        return FFX_VK_PORTABLE_INVALID;
    return FFX_VK_PORTABLE_UNSUPPORTED;  // only an SDK context has memory to report
}

// Cheap checks of pointers and sizes come first, then the tag, and the full validation last,
// because it reads the create info stored in the context. Any issue becomes INVALID; a caller who
// wants to know which one calls ffxVkPortableValidateUpscaleDispatchInfo.
int ffxVkPortableUpscaleContextRecordDispatch(FfxVkPortableUpscaleContext* context,
                                              const FfxVkPortableUpscaleDispatchInfo* dispatch_info) {
    if (!context || !dispatch_info)
        return FFX_VK_PORTABLE_NULL;
    if (dispatch_info->structSize < sizeof(FfxVkPortableUpscaleDispatchInfo))
        return FFX_VK_PORTABLE_STRUCT_SIZE;
    if (context->tag != FfxVkPortableUpscaleContext::kTag || !context->sdk_context ||
        ffxVkPortableValidateUpscaleDispatchInfo(&context->create, dispatch_info) != 0)
        return FFX_VK_PORTABLE_INVALID;
    return FFX_VK_PORTABLE_UNSUPPORTED;
}

// A null context is accepted and gives OK. The context is gone after a successful return and the
// pointer must not be used again.
int ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context) {
    if (!context)
        return FFX_VK_PORTABLE_OK;
    if (context->tag != FfxVkPortableUpscaleContext::kTag)
        return FFX_VK_PORTABLE_INVALID;
    {
        // The inner block ends before the delete so that the guard unlocks the mutex while it
        // still exists. The images must be released in here too, as they need the stored device
        // info.
        std::lock_guard lock{context->mutex};
        context->tag = 0;
        for (OwnedImage& image : context->owned)
            DestroyOwnedImage(context->device, image);
        context->scratch.clear();
    }
    delete context;
    return FFX_VK_PORTABLE_OK;
}

// Names one issue, not a mask: the value must be exactly one bit. 4 is bit 2 and gives "zero
// extent", while 5 has two bits set and gives "unknown". A caller with a mask has to pass its bits
// one by one. The table index is the bit number, so new names go at the end.
const char* ffxVkPortableValidationIssueName(uint64_t issue) {
    static constexpr const char* kNames[] = {
        "struct size",         "null handle", "zero extent", "render size exceeds maximum",
        "output size exceeds maximum", "resource too small", "resource format undefined", "resource usage",
        "non-finite value",    "frame time",  "pre-exposure", "sharpness", "camera", "interpolation rectangle",
        "luminance range",
    };
    if (issue == 0)
        return "none";
    for (size_t bit = 0; bit < std::size(kNames); ++bit)
        if (issue == (uint64_t{1} << bit))
            return kNames[bit];
    return "unknown";
}

}  // extern "C"
