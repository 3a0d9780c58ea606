// Thread names and priorities, precise sleeps and frame pacing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace Common {

// Names the calling thread. The host shows at most 15 bytes ("zeltor:kernel_s"); the full name stays readable
// through GetCurrentThreadName and in the runtime's reports.
void SetCurrentThreadName(const char* name);
// Names another thread as far as the host allows: only the cut-down host name, since the full-name table belongs to
// the thread itself.
void SetThreadName(std::thread::native_handle_type thread, const char* name);
// The calling thread's full name, "<unknown name>" when it has none.
std::string GetCurrentThreadName();

enum class ThreadPriority : uint32_t { Low = 0, Normal = 1, High = 2, VeryHigh = 3, Critical = 4 };

// Below normal, normal, above normal, highest, time critical; any other value normal. Best effort: the host may
// refuse to raise a thread's priority.
void SetCurrentThreadPriority(ThreadPriority priority);
// The lowest priority there is, for work that should only use idle processors. Best effort.
void SetCurrentThreadIdle();
// The processors of the process's affinity mask (the hardware thread count when it cannot be read), at least 1.
uint32_t UsableProcessors();
// No real-time scheduling class is used: this does nothing.
void SetCurrentThreadRealtime(std::chrono::nanoseconds period_ns);

// Sleeps `duration` against an absolute monotonic deadline. True when the deadline was reached; false when an
// alertable wait was interrupted by a signal. `remaining`, when given, receives max(0, duration - elapsed).
bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining = nullptr,
                   bool alertable = false);

// The time a paced loop keeps: the steady clock with precise sleeps (SteadyWaitClock), or a test's clock that moves
// only when the test moves it, so that a loop's pacing is counted in its own ticks whatever the machine's load.
class WaitClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~WaitClock() = default;
    virtual time_point Now() = 0;
    virtual void SleepUntil(time_point deadline) = 0;
    // Waits on `cv` with `lock` held until `ready` holds (true) or the deadline passes (false).
    virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                           const std::function<bool()>& ready) = 0;
};
WaitClock& SteadyWaitClock();

// Paces one period per Start/End pair to a target interval. A period shorter than the interval is owed time that
// the next Start sleeps off; a longer one is a debt that later short periods pay back without sleeping.
class AccurateTimer {
public:
    explicit AccurateTimer(std::chrono::nanoseconds target_interval, WaitClock& clock = SteadyWaitClock());

    void Start();
    void End();

    std::chrono::nanoseconds TargetInterval() const { return target_interval; }
    // Positive: time still to sleep; negative: debt.
    std::chrono::nanoseconds Owed() const { return owed; }

private:
    WaitClock& clock;
    std::chrono::nanoseconds target_interval;
    std::chrono::nanoseconds owed{0};
    std::chrono::steady_clock::time_point start_time;
};

}  // namespace Common
