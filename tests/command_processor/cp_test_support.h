// Helpers of the command-processor tests: PM4 stream building, waiting for the processor, and interrupt counting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <thread>
#include <vector>

#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/liverpool.h"

namespace cp_test {

using AmdGpu::PM4ItOpcode;

// A command buffer built packet by packet.
struct Stream {
    std::vector<std::uint32_t> dwords;

    // The header's count field holds the body size minus one, so the body needs at least one
    // dword. Opcode 0x10 with two dwords gives 0xC0011000.
    Stream& Packet(std::uint32_t opcode, std::initializer_list<std::uint32_t> body) {
        dwords.push_back((3u << 30) | ((static_cast<std::uint32_t>(body.size()) - 1) << 16) | (opcode << 8));
        dwords.insert(dwords.end(), body);
        return *this;
    }
    Stream& Packet(PM4ItOpcode opcode, std::initializer_list<std::uint32_t> body) {
        return Packet(static_cast<std::uint32_t>(opcode), body);
    }
    Stream& Raw(std::initializer_list<std::uint32_t> words) {
        dwords.insert(dwords.end(), words);
        return *this;
    }
    // The view points into dwords, so appending more packets can invalidate it.
    std::span<const std::uint32_t> Span() const { return dwords; }
};

inline std::uint32_t Lo(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}
inline std::uint32_t Hi(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p) >> 32);
}

// Polls `done` for up to five seconds.
template <typename Pred>
bool WaitFor(Pred&& done) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The predicate is tested before the deadline, so a condition that already holds returns
    // without sleeping, and one met during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline bool WaitIdle(const AmdGpu::Liverpool& liverpool) {
    return WaitFor([&] { return liverpool.IsGpuIdle(); });
}

// Counts the signals of one interrupt while it lives.
class IrqCounter {
public:
    explicit IrqCounter(Platform::InterruptId id_) : id(id_) {
        // The handler captures this, and the same pointer identifies the registration when the
        // destructor removes it. A copy or move would break both, hence the deleted operations.
        Common::Singleton<Platform::IrqController>::Instance()->Register(
            id, [this](Platform::InterruptId) { count.fetch_add(1); }, this);
    }
    ~IrqCounter() { Common::Singleton<Platform::IrqController>::Instance()->Unregister(id, this); }
    IrqCounter(const IrqCounter&) = delete;
    IrqCounter& operator=(const IrqCounter&) = delete;

    // Atomic, so a signal raised on another thread can be counted while the test reads the value.
    std::atomic<int> count{0};

private:
    Platform::InterruptId id;
};

}  // namespace cp_test
