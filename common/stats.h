// Frame statistics: a switch fixed at start and the process-wide counters that GPU-layer parts add to while it is
// on. The video-out driver's report prints them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ZeltorStats {

// True when ZELTOR_FRAME_STATS is set and starts with '1'. Evaluated during static initialisation and never
// changed afterwards.
extern const bool enabled;

// Guest page protection changes made for the GPU (Core::AddressSpace::Protect).
inline std::atomic<uint64_t> protect_calls{0};
inline std::atomic<uint64_t> protect_pages{0};
inline std::atomic<uint64_t> protect_revoke_calls{0};
inline std::atomic<uint64_t> protect_revoke_pages{0};
inline std::atomic<uint64_t> t_protect{0};  // nanoseconds

// Adds the nanoseconds of its scope to a counter when the switch is on; costs one test when it is off.
class ScopedTime {
public:
    explicit ScopedTime(std::atomic<uint64_t>& counter_) : counter(enabled ? &counter_ : nullptr) {
        if (counter != nullptr)
            start = std::chrono::steady_clock::now();
    }
    ~ScopedTime() {
        if (counter != nullptr) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            counter->fetch_add(static_cast<uint64_t>(
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                               std::memory_order_relaxed);
        }
    }
    ScopedTime(const ScopedTime&) = delete;
    ScopedTime& operator=(const ScopedTime&) = delete;

private:
    std::atomic<uint64_t>* counter;
    std::chrono::steady_clock::time_point start{};
};

}  // namespace ZeltorStats
