// Proves that an instance with the validation layer runs the layer of the headers' version: the loader lists the
// layers active on an instance as its device layers, with the version of the manifest it loaded.
#include <vulkan/vulkan.h>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    const char* layer = "VK_LAYER_KHRONOS_validation";
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledLayerCount = 1;
    ici.ppEnabledLayerNames = &layer;
    VkInstance instance;
    if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) {
        std::puts("no Vulkan instance with the validation layer");
        return 1;
    }
    uint32_t count = 1;
    VkPhysicalDevice device = VK_NULL_HANDLE;
    vkEnumeratePhysicalDevices(instance, &count, &device);
    uint32_t version = 0;
    if (device != VK_NULL_HANDLE) {
        uint32_t layers = 0;
        vkEnumerateDeviceLayerProperties(device, &layers, nullptr);
        std::vector<VkLayerProperties> properties(layers);
        vkEnumerateDeviceLayerProperties(device, &layers, properties.data());
        for (const VkLayerProperties& p : properties)
            if (std::strcmp(p.layerName, layer) == 0)
                version = p.specVersion;
    }
    vkDestroyInstance(instance, nullptr);
    std::printf("validation layer %u.%u.%u, headers %u.%u.%u\n", VK_API_VERSION_MAJOR(version),
                VK_API_VERSION_MINOR(version), VK_API_VERSION_PATCH(version),
                VK_API_VERSION_MAJOR(VK_HEADER_VERSION_COMPLETE), VK_API_VERSION_MINOR(VK_HEADER_VERSION_COMPLETE),
                VK_API_VERSION_PATCH(VK_HEADER_VERSION_COMPLETE));
    return version == VK_HEADER_VERSION_COMPLETE ? 0 : 1;
}
