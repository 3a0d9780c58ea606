/*
 * Passes names, priorities and idle state to the platform layer, and builds sleeping and pacing on
 * its monotonic clock. AccurateTimer asks a WaitClock for the time; the SteadyClock here sleeps
 * through AccurateSleep, which turns a duration into an absolute deadline. Start and End share the
 * balance in owed and must alternate: End books what is left of the period, and the next Start
 * sleeps it off.
 */
#include "common/thread.h"

#include <pthread.h>

#include "platform/thread.h"
#include "platform/thread_priority.h"
#include "platform/timer.h"

namespace Common {

void SetCurrentThreadName(const char* name) {
    platform::set_thread_name(name);
}

void SetThreadName(std::thread::native_handle_type thread, const char* name) {
    if (name == nullptr)
        return;
    std::string host_name(name);
    // pthread_setname_np refuses a longer name instead of cutting it. The loop steps back while
    // the first byte to be dropped is a UTF-8 continuation byte, so no character is split: with a
    // two-byte character at bytes 14 and 15, length falls to 14 and the whole character goes.
    if (host_name.size() > 15) {
        size_t length = 15;
        while (length > 0 && (static_cast<unsigned char>(host_name[length]) & 0xC0) == 0x80)
            --length;
        host_name.resize(length);
    }
    pthread_setname_np(thread, host_name.c_str());
}

std::string GetCurrentThreadName() {
    std::string name = platform::current_thread_name();
    return name.empty() ? std::string("<unknown name>") : name;
}

void SetCurrentThreadIdle() {
    platform::set_thread_idle();
}

uint32_t UsableProcessors() {
    return platform::usable_processors();
}

void SetCurrentThreadPriority(ThreadPriority priority) {
    platform::thread_priority level = platform::thread_priority::normal;
    switch (priority) {
    case ThreadPriority::Low:
        level = platform::thread_priority::below_normal;
        break;
    case ThreadPriority::High:
        level = platform::thread_priority::above_normal;
        break;
    case ThreadPriority::VeryHigh:
        level = platform::thread_priority::highest;
        break;
    case ThreadPriority::Critical:
        level = platform::thread_priority::time_critical;
        break;
    default:
        break;
    }
    platform::set_thread_priority(level);
}

void SetCurrentThreadRealtime(std::chrono::nanoseconds) {}

bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining, bool alertable) {
    const uint64_t begin = platform::monotonic_ns();
    // A negative duration counts as zero; cast to unsigned, it would distort the deadline.
    const int64_t wanted = duration.count() > 0 ? duration.count() : 0;
    const platform::wait_result result =
        platform::sleep_until_ns(begin + static_cast<uint64_t>(wanted), alertable);
    if (remaining != nullptr) {
        const int64_t elapsed = static_cast<int64_t>(platform::monotonic_ns() - begin);
        *remaining = std::chrono::nanoseconds(wanted > elapsed ? wanted - elapsed : 0);
    }
    return result == platform::wait_result::deadline;
}

namespace {

class SteadyClock final : public WaitClock {
public:
    time_point Now() override { return std::chrono::steady_clock::now(); }
    // A deadline already past gives a negative duration, which AccurateSleep takes as zero.
    void SleepUntil(time_point deadline) override { AccurateSleep(deadline - Now()); }
    bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                   const std::function<bool()>& ready) override {
        return cv.wait_until(lock, deadline, ready);
    }
};

}  // namespace

WaitClock& SteadyWaitClock() {
    static SteadyClock clock;
    return clock;
}

AccurateTimer::AccurateTimer(std::chrono::nanoseconds target_interval_, WaitClock& clock_)
    : clock(clock_), target_interval(target_interval_), start_time(clock.Now()) {}

void AccurateTimer::Start() {
    const auto entered = clock.Now();
    // With debt or a zero balance there is no sleep, and owed stays almost unchanged below.
    if (owed.count() > 0)
        clock.SleepUntil(entered + owed);
    start_time = clock.Now();
    // Subtracts the time really slept, so oversleeping carries over: 6 ms owed and 7 ms slept
    // leave -1 ms.
    owed -= start_time - entered;
}

void AccurateTimer::End() {
    // At a 16 ms interval, a 20 ms period books -4 ms; a following 10 ms period adds 6 ms, so the
    // next Start sleeps 2 ms.
    owed += start_time + target_interval - clock.Now();
}

}  // namespace Common
