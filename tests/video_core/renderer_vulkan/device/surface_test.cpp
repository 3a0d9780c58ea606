// The instance built from the SDL window, as the presenter builds it, the window's X11 surface, and its swapchain
// made again after the window went away.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <SDL3/SDL_video.h>
#include <gtest/gtest.h>

#include "common/upcalls.h"
#include "gpu/shim/window.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/presentation/vk_swapchain.h"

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

// The run's exit report, as the runtime prints it once the run's orderly end has begun (the window thread begins it
// when the window goes). Meanwhile the window goes away and another thread makes the swapchain's surface again;
// the report goes on once that thread waits for the end. A swapchain made after all ends the process with 2.
Vulkan::Swapchain* remade_swapchain = nullptr;
void ReportWhileTheSurfaceIsRemade() {
    std::fputs("report\n", stderr);
    SDL_DestroyWindow(Window().GetSDLWindow());
    std::thread([] {
        remade_swapchain->MarkSurfaceLost();
        remade_swapchain->Recreate(320, 240);
        std::_Exit(2);
    }).detach();
    while (Upcall::ThreadsAwaitingEnd() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A window lost while its surface is made again is no failure of its own: the presenting thread waits for the
// run's orderly end (one report, exit code 0) instead of stopping the process with 23.
TEST(SurfaceDeathTest, AWindowLostWhileItsSurfaceIsRemadeWaitsForTheRunsEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Vulkan::Instance instance(Window(), -1, true, false);
            Vulkan::Swapchain swapchain(instance, Window());
            remade_swapchain = &swapchain;
            ZeltorRuntimeCalls calls{};
            calls.report = ReportWhileTheSurfaceIsRemade;
            calls.terminate = [](int status) { std::_Exit(status); };
            Upcall::ConnectRuntime(calls);
            Frontend::EndRun();
        },
        testing::ExitedWithCode(0), "report");
}

}  // namespace
