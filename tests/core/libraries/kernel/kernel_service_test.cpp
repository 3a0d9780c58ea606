#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/libraries/kernel/kernel_service.h"

// kernel_service.h brings in asio; its timer after it.
#include <boost/asio/steady_timer.hpp>

using namespace Libraries::Kernel;
using namespace std::chrono_literals;

namespace {

class KernelService : public testing::Test {
protected:
    void TearDown() override {
        StopKernelService();
        SetKernelServiceRunHook(nullptr);
        asio_requests.store(0);
    }
};

// Arms a timer of `delay` on the shared context; the future is ready once its handler ran.
std::future<void> ArmTimer(std::chrono::milliseconds delay, std::unique_ptr<boost::asio::steady_timer>& holder) {
    auto fired = std::make_shared<std::promise<void>>();
    holder = std::make_unique<boost::asio::steady_timer>(io_context, delay);
    holder->async_wait([fired](const boost::system::error_code&) { fired->set_value(); });
    return fired->get_future();
}

}  // namespace

TEST_F(KernelService, RunsATimerOnceAsked) {
    StartKernelService();
    std::unique_ptr<boost::asio::steady_timer> timer;
    auto fired = ArmTimer(1ms, timer);
    KernelSignalRequest();
    EXPECT_EQ(fired.wait_for(10s), std::future_status::ready);
}

TEST_F(KernelService, ARequestAfterARunEndsIsNotLost) {
    // The hook runs on the service thread right after a run has ended and before it looks at the counter again:
    // exactly where a request that the thread forgot would be lost. Another thread arms a timer and asks then.
    std::unique_ptr<boost::asio::steady_timer> first, second;
    std::future<void> second_fired;
    std::atomic<int> hook_calls{0};
    SetKernelServiceRunHook([&] {
        if (hook_calls.fetch_add(1) == 0) {
            std::thread([&] {
                second_fired = ArmTimer(1ms, second);
                KernelSignalRequest();
            }).join();
        }
    });
    StartKernelService();
    auto first_fired = ArmTimer(1ms, first);
    KernelSignalRequest();
    ASSERT_EQ(first_fired.wait_for(10s), std::future_status::ready);
    // The service thread wrote second_fired before its next run; the run count orders our read after it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (hook_calls.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(hook_calls.load(), 2) << "the request made after the first run was lost";
    EXPECT_EQ(second_fired.wait_for(10s), std::future_status::ready);
}

TEST_F(KernelService, RequestsBeforeTheWakeCauseOneRun) {
    const uint64_t runs = KernelServiceRunCount();
    std::unique_ptr<boost::asio::steady_timer> timer;
    auto fired = ArmTimer(1ms, timer);
    KernelSignalRequest();
    KernelSignalRequest();
    StartKernelService();
    ASSERT_EQ(fired.wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(KernelServiceRunCount(), runs + 1);
}

TEST_F(KernelService, AStopWhileWaitingEndsWithoutARun) {
    const uint64_t runs = KernelServiceRunCount();
    StartKernelService();
    std::this_thread::sleep_for(5ms);
    StopKernelService();
    EXPECT_FALSE(service_thread.joinable());
    EXPECT_EQ(KernelServiceRunCount(), runs);
    // Starting again works, and a restart replaces the running thread.
    StartKernelService();
    StartKernelService();
    std::unique_ptr<boost::asio::steady_timer> timer;
    auto fired = ArmTimer(1ms, timer);
    KernelSignalRequest();
    EXPECT_EQ(fired.wait_for(10s), std::future_status::ready);
}

TEST_F(KernelService, AStopDoesNotWaitForAFarTimer) {
    StartKernelService();
    std::unique_ptr<boost::asio::steady_timer> timer;
    auto fired = ArmTimer(std::chrono::milliseconds(std::chrono::hours(1)), timer);
    KernelSignalRequest();
    std::this_thread::sleep_for(20ms);  // let the thread enter its run
    auto stopped = std::async(std::launch::async, [] { StopKernelService(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    stopped.wait();
    // The timer is still armed and runs, cancelled, once the service runs again.
    timer->cancel();
    StartKernelService();
    KernelSignalRequest();
    EXPECT_EQ(fired.wait_for(10s), std::future_status::ready);
}

TEST_F(KernelService, WorkLeftByAStopRunsAfterTheNextStart) {
    StartKernelService();
    std::unique_ptr<boost::asio::steady_timer> far, near;
    auto far_fired = ArmTimer(std::chrono::milliseconds(std::chrono::hours(1)), far);
    auto near_fired = ArmTimer(200ms, near);
    KernelSignalRequest();
    std::this_thread::sleep_for(20ms);  // the thread runs, waiting for both timers
    StopKernelService();                // cuts the run short; its request was already claimed
    EXPECT_EQ(near_fired.wait_for(0s), std::future_status::timeout);
    StartKernelService();               // no new request: the start itself runs what was left
    EXPECT_EQ(near_fired.wait_for(10s), std::future_status::ready);
    far->cancel();
    KernelSignalRequest();
    EXPECT_EQ(far_fired.wait_for(10s), std::future_status::ready);
}
