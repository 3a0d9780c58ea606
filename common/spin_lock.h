// A one-byte spin lock for very short sections; it never sleeps.
#pragma once

#include <atomic>
#include <cstdint>

#include <immintrin.h>

namespace Common {

class SpinLock {
public:
    void lock() {
        while (flag.exchange(1, std::memory_order_acquire) != 0) {
            // Wait on plain loads so the cache line is not bounced by repeated exchanges.
            do {
                _mm_pause();
            } while (flag.load(std::memory_order_relaxed) != 0);
        }
    }

    void unlock() { flag.store(0, std::memory_order_release); }

    bool try_lock() { return flag.exchange(1, std::memory_order_acquire) == 0; }

private:
    std::atomic<uint8_t> flag{0};
};

}  // namespace Common
