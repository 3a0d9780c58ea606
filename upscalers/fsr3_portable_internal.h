// What the FSR 3.1 wrapper keeps to itself, visible to its tests: the mapping of SDK and Vulkan results onto the
// wrapper's return codes, the image states and create flags as the SDK takes them, and the images the wrapper
// owns for the SDK (made from the SDK's resource descriptions).
#pragma once

#include <cstdint>
#include <string>

#include "upscalers/fsr3_portable.h"

namespace Fsr3Portable {

// FidelityFX error codes as the SDK returns them.
inline constexpr uint32_t kSdkOk = 0;
inline constexpr uint32_t kSdkInvalidPointer = 0x80000000;
inline constexpr uint32_t kSdkInvalidSize = 0x80000002;
inline constexpr uint32_t kSdkOutOfMemory = 0x80000007;
inline constexpr uint32_t kSdkIncompleteInterface = 0x80000008;
inline constexpr uint32_t kSdkInvalidEnum = 0x80000009;
inline constexpr uint32_t kSdkInvalidArgument = 0x8000000A;
inline constexpr uint32_t kSdkOutOfRange = 0x8000000B;
inline constexpr uint32_t kSdkNullDevice = 0x8000000C;
inline constexpr uint32_t kSdkInsufficientMemory = 0x8000000E;

int MapSdkError(uint32_t code);
int MapVkResult(VkResult result);

// The SDK's resource state bits for an image state, and whether its description gets the "undefined" flag.
struct SdkState {
    uint32_t state;
    bool undefined;
};
SdkState MapImageState(uint32_t state);

// Bits 0 to 6 pass on as they are; bit 7 (debug checking) is the SDK's bit 8.
uint32_t MapCreateFlags(uint32_t flags);

// The SDK's surface formats that owned images can have, and its render-target usage bit.
enum class SdkSurfaceFormat : uint32_t { R32Uint, R16G16Float, R16G16Sint, R32Float, R8G8B8A8Unorm };
inline constexpr uint32_t kSdkUsageRenderTarget = 1u << 1;

// The SDK's description of a resource the application provides.
struct ResourceDescription {
    uint32_t type, format, width, height, depth, mip_count, flags, usage;
};

struct OwnedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ResourceDescription description{};
    std::u16string name;
};

// Creates the image and its memory (device-local where possible; AMD device-coherent types only when the device
// info enables them); a return code, with nothing left behind on failure.
int CreateOwnedImage(const FfxVkPortableDeviceInfo& device, const ResourceDescription& description,
                     const char16_t* name, OwnedImage& out);
void DestroyOwnedImage(const FfxVkPortableDeviceInfo& device, OwnedImage& image);

}  // namespace Fsr3Portable

namespace Fsr3Portable {

// The image rules shared by the validators: 1 for a short record, then (for a supplied image) 2, 64, 32 and 128.
uint64_t ImageIssues(const FfxVkPortableImage& image, bool required, uint32_t ref_w, uint32_t ref_h,
                     bool check_size_floor, VkImageUsageFlags needed);
// The camera rule: 4096 for a bad scale, field of view or near plane, or near beyond far without an infinite far.
uint64_t CameraIssues(float near, float far, float fov, float meters, uint32_t create_flags);

// The SDK's frame-generation effects as the context calls them; each returns a FidelityFX code. This build has
// no SDK, so the context uses one only when a test installs it.
struct FrameGenerationSdk {
    uint32_t (*create)(const FfxVkPortableFrameGenerationCreateInfo& info);
    uint32_t (*prepare)(const FfxVkPortableFrameGenerationPrepareInfo& info, VkImage source);
    uint32_t (*dispatch)(const FfxVkPortableFrameGenerationDispatchInfo& info, VkImage hudless, bool reset);
    uint32_t (*destroy)();
};
void InstallFrameGenerationSdk(const FrameGenerationSdk* sdk);

// The portable frame-generation flags as the interpolation effect takes them.
uint32_t MapFrameInterpolationFlags(uint32_t flags);

}  // namespace Fsr3Portable
