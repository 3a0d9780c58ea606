#include "device_fixture.h"

namespace VkTest {

// The extensions of an X11 window, as the presenter's instance has them (no surface is made): the device always
// enables the swapchain extension, which needs the surface extension on the instance.
std::unique_ptr<Vulkan::Instance> MakeInstance() {
    return std::make_unique<Vulkan::Instance>(Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1,
                                              true, false);
}

}  // namespace VkTest
