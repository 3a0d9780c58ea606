// The instance built from the SDL window, as the presenter builds it, and the window's X11 surface.
#include <memory>

#include <gtest/gtest.h>

#include "gpu/shim/window.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace {

// The window lives for the rest of the process, as the program's window does.
Frontend::WindowSDL& Window() {
    static Frontend::WindowSDL* window = new Frontend::WindowSDL(320, 240, "vulkan surface test");
    return *window;
}

TEST(Surface, X11WindowGivesAPresentableSurface) {
    Frontend::WindowSDL& window = Window();
    ASSERT_EQ(window.GetSystemType(), Frontend::WindowSystemType::X11);
    const Frontend::WindowSystemInfo info = Frontend::GetWindowSystemInfo(window);
    EXPECT_EQ(info.display_connection, window.GetDisplayHandle());
    EXPECT_NE(info.render_surface, nullptr);

    Vulkan::Instance instance(window, -1, true, false);
    const vk::SurfaceKHR surface = Vulkan::CreateSurface(instance.GetInstance(), window);
    ASSERT_TRUE(surface);
    const auto [result, supported] =
        instance.GetPhysicalDevice().getSurfaceSupportKHR(instance.GetQueueFamilyIndex(), surface);
    EXPECT_EQ(result, vk::Result::eSuccess);
    EXPECT_TRUE(supported);
    const auto [caps_result, caps] = instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(surface);
    EXPECT_EQ(caps_result, vk::Result::eSuccess);
    EXPECT_GE(caps.minImageCount, 1u);
    EXPECT_TRUE(caps.maxImageCount == 0 || caps.maxImageCount >= caps.minImageCount);
    instance.GetInstance().destroySurfaceKHR(surface);
}

TEST(SurfaceDeathTest, HeadlessInfoHasNoSurface) {
    Vulkan::Instance instance(Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false, false);
    EXPECT_EXIT(Vulkan::CreateSurface(instance.GetInstance(), Frontend::WindowSystemInfo{}),
                testing::ExitedWithCode(23), "Presentation not supported on this platform");
}

}  // namespace
