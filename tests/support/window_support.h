// Shared by the tests that open the window in their own process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "common/switches.h"
#include "gpu/shim/bridge.h"
#include "gpu/shim/window.h"
#include "gpu/shim/zeltorgpu.h"
#include "tests/support/run_process.h"

namespace window_test {

constexpr uint32_t kWidth = 800;
constexpr uint32_t kHeight = 600;
inline const char* const kTitle = "zeltor window test";

// Standard output of zeltorgpu_init (its status lines), captured on the first call.
inline std::string& StartOutput() {
    static std::string output;
    return output;
}

// Brings the GPU layer up once per process with a 800x600 window and no settings file.
inline Frontend::WindowSDL& Window() {
    static Frontend::WindowSDL* window = [] {
        setenv("ZELTOR_CONFIG", "/nonexistent/zeltor.ini", 1);
        Common::RereadSwitches();
        ZeltorGpuConfig config{};
        config.title = kTitle;
        config.user_dir = "window-test-user";
        config.sdk_version = 0x04508101;
        config.attributes = 0x12;
        config.window_width = kWidth;
        config.window_height = kHeight;
        testing::internal::CaptureStdout();
        const int result = zeltorgpu_init(&config);
        StartOutput() = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0);
        return g_window.load();
    }();
    return *window;
}

// Polls `condition` every 10 ms for up to `seconds`.
inline bool WaitFor(const std::function<bool()>& condition, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs a helper program to completion: its exit status and standard output.
inline test_support::process_result Run(const std::vector<std::string>& argv) {
    test_support::scratch_directory scratch("window-run");
    return test_support::run_process(argv, scratch.path());
}

}  // namespace window_test
