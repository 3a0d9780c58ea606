// Proves that the Vulkan device here is lavapipe with a queue family that supports sparse binding.
#include <vulkan/vulkan.h>
#include <cstdio>
#include <cstring>
#include <vector>

// The exit code is 0 at the first device that passes both tests. A lavapipe device without the
// queue is reported and the search goes on, and running out of devices gives 1.
int main() {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    VkInstance instance;
    if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) {
        std::puts("no Vulkan instance");
        return 1;
    }
    uint32_t count = 0;
    // The first call only fetches the count, which sizes the vector that the second call fills.
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(device, &props);
        // Lavapipe reports itself as a CPU device with llvmpipe in its name. Both must hold, so a
        // GPU or another software driver is skipped.
        if (props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU || !std::strstr(props.deviceName, "llvmpipe")) continue;
        uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(device, &families, nullptr);
        std::vector<VkQueueFamilyProperties> fp(families);
        vkGetPhysicalDeviceQueueFamilyProperties(device, &families, fp.data());
        for (const auto& f : fp) {
            // A family can carry several flags at once, so the bit is masked out instead of
            // comparing the whole value.
            if (f.queueFlags & VK_QUEUE_SPARSE_BINDING_BIT) {
                std::printf("Vulkan device %s (api %u.%u.%u) has a sparse-binding queue\n", props.deviceName,
                            VK_API_VERSION_MAJOR(props.apiVersion), VK_API_VERSION_MINOR(props.apiVersion),
                            VK_API_VERSION_PATCH(props.apiVersion));
                vkDestroyInstance(instance, nullptr);
                return 0;
            }
        }
        std::printf("%s has no sparse-binding queue\n", props.deviceName);
    }
    std::puts("no lavapipe device with a sparse-binding queue");
    vkDestroyInstance(instance, nullptr);
    return 1;
}
