// Prints the capability record of the first device as "name value" lines, for the comparison with vulkaninfo.
#include <cstdio>

#include <vulkan/vulkan.h>

#include "upscalers/fsr3_portable.h"

// Creates a bare Vulkan instance, with no layers or extensions, queries one physical device
// through the portable wrapper and writes the result to stdout. A failed instance, enumeration or
// query, or a machine with no device, ends with exit code 1 before anything is printed.
int main() {
    const VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "probe", 1, nullptr, 0,
                                VK_API_VERSION_1_3};
    const VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, nullptr, 0, &app, 0, nullptr, 0, nullptr};
    VkInstance instance{};
    if (vkCreateInstance(&ci, nullptr, &instance) != VK_SUCCESS)
        return 1;
    uint32_t count = 1;
    VkPhysicalDevice physical{};
    // With room for one handle, a machine with several devices yields VK_INCOMPLETE, which is
    // positive, so only negative results count as errors.
    if (vkEnumeratePhysicalDevices(instance, &count, &physical) < 0 || count == 0)
        return 1;
    FfxVkPortableDeviceCapabilities c{};
    c.structSize = sizeof(c);
    if (ffxVkPortableQueryDeviceCapabilities(physical, &c) != 0)
        return 1;
// The printed name is the member's own spelling, so renaming a member changes the output.
#define FIELD(name) std::printf(#name " %u\n", c.name)
    FIELD(apiVersion), FIELD(driverVersion), FIELD(vendorID), FIELD(deviceID), FIELD(subgroupSize);
    FIELD(minSubgroupSize), FIELD(maxSubgroupSize), FIELD(computeQueue), FIELD(subgroupOperations);
    FIELD(subgroupSizeControl), FIELD(computeFullSubgroups), FIELD(shaderFloat16), FIELD(shaderInt8);
    FIELD(storageBuffer8BitAccess), FIELD(uniformAndStorageBuffer8BitAccess), FIELD(shaderIntegerDotProduct);
    FIELD(integerDotProduct8BitSignedAccelerated), FIELD(timelineSemaphore), FIELD(synchronization2);
    FIELD(formatsSupported), FIELD(upscaleSupported), FIELD(frameGenerationSupported), FIELD(int8Supported);
#undef FIELD
    vkDestroyInstance(instance, nullptr);
    return 0;
}
