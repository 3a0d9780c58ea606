/*
 * Makes a Vulkan instance and hands its ownership to the caller.
 */
#include "device_fixture.h"

namespace VkTest {

std::unique_ptr<Vulkan::Instance> MakeInstance() {
    return std::make_unique<Vulkan::Instance>(-1, true);
}

}  // namespace VkTest
