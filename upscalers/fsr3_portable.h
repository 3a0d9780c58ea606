// The portable interface to the FSR 3.1 upscaler: plain records that begin with their own size, a device
// capability query, the upscale context and its validators, and a short list of return codes. The FidelityFX SDK
// stays behind the opaque context; a build without it reports the upscale as not supported (-6).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

// Return codes of every function that returns an int.
enum {
    // Success is zero, so a caller can test a result with != 0, as frame-generation creation does
    // with the capability query.
    FFX_VK_PORTABLE_OK = 0,
    FFX_VK_PORTABLE_NULL = -1,           // null pointer or missing required handle
    FFX_VK_PORTABLE_STRUCT_SIZE = -2,    // structSize too small
    FFX_VK_PORTABLE_VULKAN = -3,         // a Vulkan call failed
    // Also covers calls out of order: a frame-generation dispatch without a matching prepare
    // returns this even when its record has no validation issue.
    FFX_VK_PORTABLE_INVALID = -4,        // validation issues, a bad context, or wrong use
    FFX_VK_PORTABLE_OUT_OF_MEMORY = -5,
    FFX_VK_PORTABLE_UNSUPPORTED = -6,    // not supported by this device (or this build)
    FFX_VK_PORTABLE_OTHER = -7,          // other FidelityFX error
};

// Validation issue bits.
enum {
    // The bits are ORed together, so one result can hold several. A frame-generation create record
    // with a correct structSize and everything else zero gives 4 | 64 = 68.
    FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE = 1,
    FFX_VK_PORTABLE_ISSUE_NULL_HANDLE = 2,
    FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT = 4,
    FFX_VK_PORTABLE_ISSUE_RENDER_SIZE = 8,
    FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE = 16,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE = 32,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT = 64,
    FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE = 128,
    // NaN slips through ordinary range comparisons, so it needs a bit of its own.
    FFX_VK_PORTABLE_ISSUE_NON_FINITE = 256,
    FFX_VK_PORTABLE_ISSUE_FRAME_TIME = 512,
    FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE = 1024,
    FFX_VK_PORTABLE_ISSUE_SHARPNESS = 2048,
    FFX_VK_PORTABLE_ISSUE_CAMERA = 4096,
    FFX_VK_PORTABLE_ISSUE_INTERPOLATION_RECT = 8192,
    FFX_VK_PORTABLE_ISSUE_LUMINANCE_RANGE = 16384,
};

// Create flags, shared with the frame-generation context; values above 255 are refused.
enum {
    // These values belong to this interface, not to the SDK. The interpolation effect takes HDR as
    // 8, for example, so flags go through a mapping function before they reach an effect.
    FFX_VK_PORTABLE_FLAG_HDR = 1,
    FFX_VK_PORTABLE_FLAG_DISPLAY_RES_MOTION = 2,
    FFX_VK_PORTABLE_FLAG_JITTERED_MOTION = 4,
    FFX_VK_PORTABLE_FLAG_INVERTED_DEPTH = 8,
    // Relaxes the camera rule: a near plane beyond the far plane is accepted only with this flag.
    FFX_VK_PORTABLE_FLAG_INFINITE_FAR = 16,
    // The interpolation mapping drops this bit and the dynamic-resolution bit, so neither reaches
    // that effect.
    FFX_VK_PORTABLE_FLAG_AUTO_EXPOSURE = 32,
    FFX_VK_PORTABLE_FLAG_DYNAMIC_RESOLUTION = 64,
    FFX_VK_PORTABLE_FLAG_DEBUG_CHECKING = 128,
};

// Handles and function pointer that a context works with. Frame-generation creation refuses a
// structSize below sizeof but accepts a larger one, and it copies the record, so the caller's copy
// may go away afterwards.
typedef struct FfxVkPortableDeviceInfo {
    uint32_t structSize;
    VkInstance instance;
    // Frame-generation creation requires this, the device and getDeviceProcAddr to be non-null. It
    // does not test the instance or the queue.
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr;
    // Only the pointer is copied into a context, so callbacks given here must stay valid for as
    // long as the context may use them.
    const VkAllocationCallbacks* allocator;
    VkQueue queue;
    uint32_t queueFamilyIndex;
    // 1 = enabled: AMD device-coherent memory, shader float16/int8, subgroup size control, a further back-end
    // flag, synchronization2, AMD buffer marker, debug utils, descriptor indexing, acceleration structure.
    uint32_t extensionFlags[9];
    uint32_t mode;  // 1 for an upscale context
} FfxVkPortableDeviceInfo;

// Plain width and height pair; unlike the records around it, it carries no structSize.
typedef struct FfxVkPortableExtent2D {
    uint32_t width;
    uint32_t height;
} FfxVkPortableExtent2D;

// Image states when the recorded command runs.
enum {
    FFX_VK_PORTABLE_STATE_UNDEFINED = 0,
    FFX_VK_PORTABLE_STATE_GENERIC_READ = 1,
    FFX_VK_PORTABLE_STATE_COMPUTE_READ = 2,
    FFX_VK_PORTABLE_STATE_UNORDERED_ACCESS = 3,
    FFX_VK_PORTABLE_STATE_COPY_SOURCE = 4,
    FFX_VK_PORTABLE_STATE_COPY_DESTINATION = 5,
    FFX_VK_PORTABLE_STATE_RENDER_TARGET = 6,
    FFX_VK_PORTABLE_STATE_DEPTH_ATTACHMENT = 7,
    FFX_VK_PORTABLE_STATE_PRESENT = 8,
};

// Describes an image the caller owns. Vulkan offers no way to ask a VkImage for its format, extent
// or usage, so these fields must repeat what the image was created with; the validators can only
// judge what is written here.
typedef struct FfxVkPortableImage {
    uint32_t structSize;
    VkImage image;  // null: not supplied
    VkFormat format;
    uint32_t width;
    uint32_t height;
    // Frame generation wants at least one mip level and exactly one array layer in its colour
    // source and output images.
    uint32_t mipLevels;
    uint32_t arrayLayers;
    // Must contain the bits the image's role needs. In frame generation these are sampled for
    // depth and motion vectors, transfer source and sampled for the colour source, and sampled and
    // storage for the output.
    VkImageUsageFlags usage;
    VkImageAspectFlags aspectMask;
    // One of the FFX_VK_PORTABLE_STATE values. It describes the image when the command buffer
    // executes, which may differ from its state while the call is recording.
    uint32_t state;
} FfxVkPortableImage;

// Filled by the capability query. Set structSize before the call, as frame-generation creation
// does on a zeroed record. Everything in it is a 32-bit value, so 24 fields give 96 bytes without
// padding.
typedef struct FfxVkPortableDeviceCapabilities {
    uint32_t structSize;
    uint32_t apiVersion, driverVersion, vendorID, deviceID;
    uint32_t subgroupSize, minSubgroupSize, maxSubgroupSize;
    uint32_t computeQueue;
    uint32_t subgroupOperations;
    uint32_t subgroupSizeControl, computeFullSubgroups;
    uint32_t shaderFloat16, shaderInt8;
    uint32_t storageBuffer8BitAccess, uniformAndStorageBuffer8BitAccess;
    uint32_t shaderIntegerDotProduct;
    uint32_t integerDotProduct8BitSignedAccelerated;
    uint32_t timelineSemaphore;
    uint32_t synchronization2;
    uint32_t formatsSupported;
    // Frame-generation creation reads this one and returns -6 when it is zero.
    uint32_t upscaleSupported;
    uint32_t frameGenerationSupported;
    uint32_t int8Supported;
} FfxVkPortableDeviceCapabilities;

// Upper limits for the life of a context; the sizes of a single frame are given in the dispatch
// record.
typedef struct FfxVkPortableUpscaleCreateInfo {
    uint32_t structSize;
    uint32_t flags;
    uint32_t maxRenderWidth, maxRenderHeight;
    uint32_t maxUpscaleWidth, maxUpscaleHeight;
} FfxVkPortableUpscaleCreateInfo;

// Everything one upscale needs. The seven image records are embedded by value, 48 bytes each from
// offset 16, so the scalar fields begin at 16 + 7 * 48 = 352.
typedef struct FfxVkPortableUpscaleDispatchInfo {
    uint32_t structSize;
    VkCommandBuffer commandBuffer;
    FfxVkPortableImage color;
    FfxVkPortableImage depth;
    FfxVkPortableImage motionVectors;
    // An optional image is left out by keeping its image handle null.
    FfxVkPortableImage exposure;                    // optional
    FfxVkPortableImage reactive;                    // optional
    FfxVkPortableImage transparencyAndComposition;  // optional
    FfxVkPortableImage output;
    float jitterX, jitterY;
    float motionVectorScaleX, motionVectorScaleY;
    uint32_t renderWidth, renderHeight;
    uint32_t upscaleWidth, upscaleHeight;
    float frameTimeDelta;  // milliseconds
    float preExposure;
    float cameraNear, cameraFar;
    float cameraFovAngleVertical;  // radians
    float viewSpaceToMetersFactor;
    float sharpness;  // 0 to 1
    uint32_t enableSharpening;
    uint32_t reset;
    // Brings the record to 432 bytes. Without these bytes the size would be 424, and an access at
    // offset 424 would fall just past the end.
    uint8_t reserved[12];  // not read; the upscaler keeps its dispatch counter at offset 424
} FfxVkPortableUpscaleDispatchInfo;

// The 64-bit totals need 8-byte alignment, so four bytes of padding follow structSize.
typedef struct FfxVkPortableMemoryUsage {
    uint32_t structSize;
    uint64_t totalUsageInBytes;
    uint64_t aliasableUsageInBytes;
} FfxVkPortableMemoryUsage;

// Declared but not defined here: callers hold only a pointer, so the contents can change without
// affecting them.
typedef struct FfxVkPortableUpscaleContext FfxVkPortableUpscaleContext;

int ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice physical_device,
                                         FfxVkPortableDeviceCapabilities* capabilities);
// Returns the ORed issue bits, or 0 when there are none. To print a result, split it and name one
// bit at a time: 68 has to be passed as 4 and then 64, because 68 itself is not a single bit.
uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* create_info);
// Takes the create record as well, because a frame is judged against the limits the context was
// made with.
uint64_t ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo* create_info,
                                                  const FfxVkPortableUpscaleDispatchInfo* dispatch_info);
// Hands the new context back through the last parameter; release it with the destroy function
// below.
int ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* device_info,
                                      const FfxVkPortableUpscaleCreateInfo* create_info,
                                      FfxVkPortableUpscaleContext** context);
int ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context, FfxVkPortableMemoryUsage* usage);
int ffxVkPortableUpscaleContextRecordDispatch(FfxVkPortableUpscaleContext* context,
                                              const FfxVkPortableUpscaleDispatchInfo* dispatch_info);
int ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context);
// The text of one issue bit: "none" for 0, "unknown" for anything not a single known bit.
const char* ffxVkPortableValidationIssueName(uint64_t issue);

// Whether this build contains the FidelityFX SDK.
int ffxVkPortableSdkBuiltIn(void);

#ifdef __cplusplus
}  // extern "C"

// These checks fix the binary layout, so reordering or resizing a field stops the build instead of
// silently breaking callers compiled earlier. The offsets assume 8-byte handles and pointers. Here
// nine flags from offset 60 put mode at 60 + 36 = 96, and four bytes of tail padding make 104.
static_assert(sizeof(FfxVkPortableDeviceInfo) == 104 && offsetof(FfxVkPortableDeviceInfo, instance) == 8 &&
              offsetof(FfxVkPortableDeviceInfo, getDeviceProcAddr) == 32 &&
              offsetof(FfxVkPortableDeviceInfo, allocator) == 40 && offsetof(FfxVkPortableDeviceInfo, queue) == 48 &&
              offsetof(FfxVkPortableDeviceInfo, queueFamilyIndex) == 56 &&
              offsetof(FfxVkPortableDeviceInfo, extensionFlags) == 60 && offsetof(FfxVkPortableDeviceInfo, mode) == 96);
// The state field ends exactly at 48, so images embedded one after another are 48 bytes apart; the
// dispatch offsets below depend on that.
static_assert(sizeof(FfxVkPortableImage) == 48 && offsetof(FfxVkPortableImage, image) == 8 &&
              offsetof(FfxVkPortableImage, format) == 16 && offsetof(FfxVkPortableImage, width) == 20 &&
              offsetof(FfxVkPortableImage, mipLevels) == 28 && offsetof(FfxVkPortableImage, usage) == 36 &&
              offsetof(FfxVkPortableImage, aspectMask) == 40 && offsetof(FfxVkPortableImage, state) == 44);
static_assert(sizeof(FfxVkPortableDeviceCapabilities) == 96 &&
              offsetof(FfxVkPortableDeviceCapabilities, subgroupSize) == 20 &&
              offsetof(FfxVkPortableDeviceCapabilities, computeQueue) == 32 &&
              offsetof(FfxVkPortableDeviceCapabilities, shaderFloat16) == 48 &&
              offsetof(FfxVkPortableDeviceCapabilities, shaderIntegerDotProduct) == 64 &&
              offsetof(FfxVkPortableDeviceCapabilities, formatsSupported) == 80 &&
              offsetof(FfxVkPortableDeviceCapabilities, int8Supported) == 92);
static_assert(sizeof(FfxVkPortableUpscaleCreateInfo) == 24 &&
              offsetof(FfxVkPortableUpscaleCreateInfo, maxUpscaleHeight) == 20);
// A change to the image record moves all offsets after the color field here, so both sets of
// checks have to be updated together.
static_assert(sizeof(FfxVkPortableUpscaleDispatchInfo) == 432 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, commandBuffer) == 8 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, color) == 16 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, depth) == 64 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, motionVectors) == 112 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, exposure) == 160 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, reactive) == 208 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, transparencyAndComposition) == 256 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, output) == 304 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, jitterX) == 352 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, motionVectorScaleX) == 360 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, renderWidth) == 368 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, upscaleWidth) == 376 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, frameTimeDelta) == 384 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, cameraNear) == 392 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, cameraFovAngleVertical) == 400 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, sharpness) == 408 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, reset) == 416 &&
              offsetof(FfxVkPortableUpscaleDispatchInfo, reserved) == 420);
static_assert(sizeof(FfxVkPortableMemoryUsage) == 24 && offsetof(FfxVkPortableMemoryUsage, totalUsageInBytes) == 8 &&
              offsetof(FfxVkPortableMemoryUsage, aliasableUsageInBytes) == 16);
#endif

// ---- Frame generation: optical flow and frame interpolation between two presented frames --------------------

#ifdef __cplusplus
extern "C" {
#endif

// Fixed for the life of a frame-generation context. The display extent must be at least the
// maximum render extent on both axes, and no extent may be zero.
typedef struct FfxVkPortableFrameGenerationCreateInfo {
    uint32_t structSize;
    // The validator does not look at the upper limit; creation does, and returns -4 for 256 or
    // more.
    uint32_t flags;  // below 256
    uint32_t maxRenderWidth, maxRenderHeight;
    uint32_t displayWidth, displayHeight;
    // Both formats must be among those the SDK can express. They are checked separately, so they
    // may differ from each other.
    VkFormat sourceFormat;  // the presented colour and HUD-less images
    VkFormat outputFormat;  // the interpolated output
} FfxVkPortableFrameGenerationCreateInfo;

// First half of a generated frame: depth, motion and camera data. It has to succeed before the
// dispatch with the same frameID is accepted.
typedef struct FfxVkPortableFrameGenerationPrepareInfo {
    uint32_t structSize;
    VkCommandBuffer commandBuffer;
    FfxVkPortableImage depth;
    FfxVkPortableImage motionVectors;
    // Must be nonzero and no larger than the maximum render extent. The depth and motion images
    // are checked against this size, not against the maximum.
    uint32_t renderWidth, renderHeight;
    float jitterX, jitterY, motionVectorScaleX, motionVectorScaleY;
    // Must be finite and above zero.
    float frameTimeDelta;  // milliseconds
    float cameraNear, cameraFar, cameraFovAngleVertical, viewSpaceToMetersFactor;
    // The minimum must be zero or more and strictly below the maximum, so leaving both at zero is
    // an issue.
    float minLuminance, maxLuminance;
    uint32_t transferFunction;  // 0 sRGB, 1 PQ, 2 scRGB
    // The validator does not examine these twelve values, not even for NaN.
    float cameraVectors[12];    // position, up, right, forward; passed on unchanged
    // A nonzero value is remembered and also applies to the dispatch of this frame.
    uint32_t reset;
    uint64_t frameID;
} FfxVkPortableFrameGenerationPrepareInfo;

// Second half of a generated frame: the colour images, the output and the area to interpolate.
// Camera, timing and luminance values are given again and validated again, not taken over from the
// prepare record.
typedef struct FfxVkPortableFrameGenerationDispatchInfo {
    uint32_t structSize;
    VkCommandBuffer commandBuffer;
    FfxVkPortableImage presentColor;
    // When supplied, this is the interpolation source and must be the image that was given to
    // prepare; otherwise presentColor has that role.
    FfxVkPortableImage hudlessColor;     // optional: the same frame without UI
    FfxVkPortableImage distortionField;  // optional
    FfxVkPortableImage output;
    // May be smaller than the display extent at creation, but the colour and output images must
    // still cover the creation extent.
    uint32_t displayWidth, displayHeight;
    // Signed, so a negative origin can be recognised and refused. The rectangle must be non-empty
    // and lie inside displayWidth by displayHeight.
    int32_t interpolationRectX, interpolationRectY;
    uint32_t interpolationRectWidth, interpolationRectHeight;
    float frameTimeDelta;
    float cameraNear, cameraFar, cameraFovAngleVertical, viewSpaceToMetersFactor;
    float minLuminance, maxLuminance;
    uint32_t transferFunction;
    uint32_t reset;
    uint64_t frameID;  // must equal the prepared frame's
} FfxVkPortableFrameGenerationDispatchInfo;

typedef struct FfxVkPortableFrameGenerationContext FfxVkPortableFrameGenerationContext;

// Sets the output pointer to null before any other check, so after a failure it holds null rather
// than a stale value.
int ffxVkPortableFrameGenerationContextCreate(const FfxVkPortableDeviceInfo* device_info,
                                              const FfxVkPortableFrameGenerationCreateInfo* create_info,
                                              FfxVkPortableFrameGenerationContext** context);
// The source is the colour image the later dispatch will interpolate from: the HUD-less image if
// there is one, else the presented one.
int ffxVkPortableFrameGenerationContextPrepare(FfxVkPortableFrameGenerationContext* context,
                                               const FfxVkPortableFrameGenerationPrepareInfo* prepare_info,
                                               const FfxVkPortableImage* source);
// Accepted once for each successful prepare; a further dispatch needs a new prepare.
int ffxVkPortableFrameGenerationContextRecordDispatch(FfxVkPortableFrameGenerationContext* context,
                                                      const FfxVkPortableFrameGenerationDispatchInfo* dispatch_info);
// Null is accepted and returns 0. A valid context is freed even when the SDK reports an error, so
// do not use the pointer again whatever the result.
int ffxVkPortableFrameGenerationContextDestroy(FfxVkPortableFrameGenerationContext* context);
uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(const FfxVkPortableFrameGenerationCreateInfo* create_info);
// Reports the issues of both records together. If either is null or too short, the checks that
// need it are skipped and bit 1 is set.
uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(const FfxVkPortableFrameGenerationCreateInfo* create_info,
                                                         const FfxVkPortableFrameGenerationPrepareInfo* prepare_info);
uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create_info,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch_info);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(FfxVkPortableFrameGenerationCreateInfo) == 32 &&
              offsetof(FfxVkPortableFrameGenerationCreateInfo, sourceFormat) == 24);
// The 64-bit frameID must start on a multiple of 8, so four bytes of padding follow reset, which
// ends at 220.
static_assert(sizeof(FfxVkPortableFrameGenerationPrepareInfo) == 232 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, depth) == 16 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, motionVectors) == 64 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, renderWidth) == 112 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, jitterX) == 120 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, frameTimeDelta) == 136 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, cameraNear) == 140 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, minLuminance) == 156 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, transferFunction) == 164 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, cameraVectors) == 168 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, reset) == 216 &&
              offsetof(FfxVkPortableFrameGenerationPrepareInfo, frameID) == 224);
// Four image records from offset 16 end at 16 + 4 * 48 = 208, where the display extent starts. As
// in the prepare record, padding follows reset so that frameID is aligned.
static_assert(sizeof(FfxVkPortableFrameGenerationDispatchInfo) == 280 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, presentColor) == 16 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, hudlessColor) == 64 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, distortionField) == 112 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, output) == 160 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, displayWidth) == 208 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, interpolationRectX) == 216 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, frameTimeDelta) == 232 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, cameraNear) == 236 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, minLuminance) == 252 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, transferFunction) == 260 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, reset) == 264 &&
              offsetof(FfxVkPortableFrameGenerationDispatchInfo, frameID) == 272);
#endif
