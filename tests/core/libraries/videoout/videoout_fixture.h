// Shared by the video-out tests: the window, and a command processor, presenter and driver of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/thread.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "video_core/renderer_vulkan/presentation/vk_presenter.h"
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

// The present thread's time, moved only by the test: each wait of the thread returns once the test has moved the
// time to its deadline (a condition wait also when its condition holds), so that vblanks and flips are counted in
// ticks, whatever the machine's speed and load.
class SteppedClock final : public Common::WaitClock {
public:
    time_point Now() override {
        std::lock_guard lock{mutex};
        return now;
    }

    void SleepUntil(time_point deadline) override {
        std::unique_lock lock{mutex};
        Enter(deadline);
        moved.wait(lock, [&] { return released || now >= deadline; });
        if (released)
            now = std::max(now, deadline);
        waiting = false;
    }

    bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& outer, time_point deadline,
                   const std::function<bool()>& ready) override {
        for (;;) {
            const bool done = ready();
            {
                std::lock_guard lock{mutex};
                if (done) {
                    waiting = false;
                    return true;
                }
                if (released)
                    now = std::max(now, deadline);
                if (now >= deadline) {
                    waiting = false;
                    return false;
                }
                if (!waiting || wake != deadline)
                    Enter(deadline);
            }
            // The time moves under this clock's lock, not the caller's: look again every millisecond.
            cv.wait_for(outer, std::chrono::milliseconds(1));
        }
    }

    // Waits (up to five seconds) for the thread to wait for a time it has not waited for before, moves the time to
    // that deadline, and waits until the thread has done that instant's work and waits again. False when the thread
    // never waited.
    bool Step() {
        std::unique_lock lock{mutex};
        if (!entered.wait_for(lock, std::chrono::seconds(5), [&] { return waiting && wait_id != stepped_id; }))
            return false;
        stepped_id = wait_id;
        now = wake;
        moved.notify_all();
        return entered.wait_for(lock, std::chrono::seconds(5), [&] { return waiting && wait_id != stepped_id; });
    }

    // From now on every wait returns at once, as if its deadline had come: the driver can stop.
    void Release() {
        std::lock_guard lock{mutex};
        released = true;
        moved.notify_all();
    }

private:
    void Enter(time_point deadline) {
        waiting = true;
        wake = deadline;
        ++wait_id;
        entered.notify_all();
    }

    std::mutex mutex;
    std::condition_variable moved, entered;
    time_point now{std::chrono::seconds(1000)};
    time_point wake{};
    bool waiting = false, released = false;
    std::uint64_t wait_id = 0, stepped_id = 0;
};

// A driver over a command processor and a presenter of the test's own, installed as the library's driver; with
// `stepped` set, its present thread keeps the time of `clock`.
class DriverTest : public ::testing::Test {
protected:
    explicit DriverTest(bool stepped = false) : presenter(Window(), &liverpool) {
        Libraries::VideoOut::driver = std::make_unique<Libraries::VideoOut::VideoOutDriver>(
            1920, 1080, presenter, liverpool, stepped ? &clock : nullptr);
    }
    ~DriverTest() override {
        clock.Release();
        Libraries::VideoOut::driver.reset();
    }

    Libraries::VideoOut::VideoOutPort& Port() { return *Libraries::VideoOut::driver->GetPort(1); }

    SteppedClock clock;
    AmdGpu::Liverpool liverpool;
    Vulkan::Presenter presenter;
};

}  // namespace vo_test
