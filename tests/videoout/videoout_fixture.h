// Shared by the video-out tests: the window, and a command processor, presenter and driver of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "gpu/shim/window.h"
#include "video_core/amdgpu/liverpool.h"

namespace vo_test {

// One window per process, made on first use (listing the tests needs no display).
inline Frontend::WindowSDL& Window() {
    static Frontend::WindowSDL* window = new Frontend::WindowSDL(640, 360, "zeltor video-out test");
    return *window;
}

// Polls `condition` every millisecond for up to `seconds`.
inline bool WaitFor(const std::function<bool()>& condition, double seconds = 5.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A driver over a command processor and a presenter of the test's own, installed as the library's driver.
class DriverTest : public ::testing::Test {
protected:
    DriverTest() : presenter(Window(), &liverpool) {
        Libraries::VideoOut::driver =
            std::make_unique<Libraries::VideoOut::VideoOutDriver>(1920, 1080, presenter, liverpool);
    }
    ~DriverTest() override { Libraries::VideoOut::driver.reset(); }

    Libraries::VideoOut::VideoOutPort& Port() { return *Libraries::VideoOut::driver->GetPort(1); }

    AmdGpu::Liverpool liverpool;
    Vulkan::Presenter presenter;
};

}  // namespace vo_test
