/*
 * Runs two diagnostic modes that need no guest image. The Vulkan one creates instance, device,
 * buffer and command buffer in the order they depend on each other, lets the GPU fill the buffer
 * with a known word, waits for the queue and compares what the CPU reads back. A Vulkan call that
 * fails inside the checking macro exits the process with code 1. The processor one turns the CPU
 * check into a printed line and an exit code.
 */
#include "runtime/single_modes.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <vulkan/vulkan.h>

#include "runtime/cpu_features.h"

namespace {

// Reports a failed Vulkan call with its text and ends the mode.
#define VK_CHECK(call)                                                                         \
    do {                                                                                       \
        const VkResult vk_result_ = (call);                                                    \
        if (vk_result_ != VK_SUCCESS) {                                                        \
            std::fprintf(stderr, "Vulkan: %s returned %d\n", #call, static_cast<int>(vk_result_)); \
            std::exit(1);                                                                      \
        }                                                                                      \
    } while (0)

// 1024 words of four bytes; a buffer fill needs a size that is a multiple of 4. The mapping call
// and the result line repeat 4096 as a literal, so they change together with this.
constexpr VkDeviceSize smoke_size = 4096;
constexpr uint32_t smoke_pattern = 0xB100DB0E;

}  // namespace

int vulkan_smoke() {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Brannikor native vanto";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    VkInstance instance;
    VK_CHECK(vkCreateInstance(&ici, NULL, &instance));

    uint32_t count = 0;
    VK_CHECK(vkEnumeratePhysicalDevices(instance, &count, NULL));
    if (count == 0) {
        std::fprintf(stderr, "Vulkan: no physical devices\n");
        vkDestroyInstance(instance, nullptr);
        return 1;
    }
    // The first call gave the count alone; this one fills that many entries. Should the list grow
    // in between, VK_INCOMPLETE is not VK_SUCCESS and ends the mode.
    std::vector<VkPhysicalDevice> devices(count);
    VK_CHECK(vkEnumeratePhysicalDevices(instance, &count, devices.data()));
    VkPhysicalDevice physical = devices[0];
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physical, &properties);

    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    // family_count is one past the last valid index and so stands for "none found"; the loop stops
    // at the first match. A graphics family also accepts transfer commands, even if it does not
    // report the transfer bit.
    uint32_t family = family_count;
    for (uint32_t i = 0; i < family_count && family == family_count; ++i)
        if (families[i].queueCount > 0 && (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) family = i;
    if (family == family_count) {
        std::fprintf(stderr, "Vulkan: no graphics queue\n");
        return 1;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    VkDevice device;
    VK_CHECK(vkCreateDevice(physical, &dci, NULL, &device));
    VkQueue queue;
    vkGetDeviceQueue(device, family, 0, &queue);

    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = smoke_size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer;
    VK_CHECK(vkCreateBuffer(device, &bci, NULL, &buffer));
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);
    // Coherent memory spares an explicit invalidate of the mapped range before the CPU reads it.
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Bit i of memoryTypeBits says whether memory type i may back the buffer: with binary 1010,
    // types 1 and 3 are candidates, and the first that has both wanted properties is taken.
    uint32_t type = memory.memoryTypeCount;
    for (uint32_t i = 0; i < memory.memoryTypeCount && type == memory.memoryTypeCount; ++i)
        if ((requirements.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            type = i;
    if (type == memory.memoryTypeCount) {
        std::fprintf(stderr, "Vulkan: no coherent host memory\n");
        std::exit(1);
    }
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver may ask for more than the buffer's own size, so its figure is used and not
    // smoke_size.
    mai.allocationSize = requirements.size;
    mai.memoryTypeIndex = type;
    VkDeviceMemory allocation;
    VK_CHECK(vkAllocateMemory(device, &mai, NULL, &allocation));
    VK_CHECK(vkBindBufferMemory(device, buffer, allocation, 0));

    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.queueFamilyIndex = family;
    VkCommandPool pool;
    VK_CHECK(vkCreateCommandPool(device, &pci, NULL, &pool));
    VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cai.commandPool = pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    VkCommandBuffer command;
    VK_CHECK(vkAllocateCommandBuffers(device, &cai, &command));
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    VK_CHECK(vkBeginCommandBuffer(command, &begin));
    vkCmdFillBuffer(command, buffer, 0, smoke_size, smoke_pattern);
    // Waiting for the queue does not by itself make the GPU's writes visible to the CPU; this
    // transfer-to-host barrier does.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    VK_CHECK(vkEndCommandBuffer(command));
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command;
    // No fence is needed: this is the queue's one submission, so an idle queue means the fill is
    // done. Mapping and reading must stay after the wait.
    VK_CHECK(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE));
    VK_CHECK(vkQueueWaitIdle(queue));

    uint32_t* pixels = nullptr;
    VK_CHECK(vkMapMemory(device, allocation, 0, 4096, 0, (void **)&pixels));
    bool pass = true;
    for (VkDeviceSize i = 0; i < smoke_size / 4; ++i) pass = pass && pixels[i] == smoke_pattern;
    vkUnmapMemory(device, allocation);
    std::printf("Vulkan: %s; command submission + 4096-byte readback %s\n", properties.deviceName,
                pass ? "PASS" : "FAIL");

    // Children go before their parents: the pool takes its command buffer with it, the buffer goes
    // before its memory, and the device before the instance.
    vkDestroyCommandPool(device, pool, nullptr);
    vkDestroyBuffer(device, buffer, nullptr);
    vkFreeMemory(device, allocation, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    return pass ? 0 : 1;
}

// Gives 20 for an unsupported processor, the code runtime_main also uses. Missing instruction sets
// alone still give 0, because a rewrite table can make up for them; they are just named.
int cpu_features_mode() {
    char missing[cpu_list_size];
    if (!cpu_supported(missing)) return 20;
    if (cpu_missing_sets)
        std::printf("CPU: missing %s\n", missing);
    else
        std::printf("CPU: complete\n");
    return 0;
}
