// The GPU layer's handlers of guest access faults. The runtime's fault path offers each watched-memory fault through
// zeltorgpu_handle_fault; the handlers run in ascending priority until one takes the fault (the page manager's at 0,
// the resource-table walker's fault patcher at 1).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Core {

// Called with the fault context (a Common::FaultContext*) and the faulting address; true when it dealt with the fault.
using SignalHandler = bool (*)(void* context, void* fault_address);

class SignalDispatch {
public:
    static constexpr size_t kMaxHandlers = 8;

    constexpr SignalDispatch() = default;

    // The process-wide set, empty at start.
    static SignalDispatch& Instance();

    // Adds a handler unless one with the same priority is present (then false). May run while faults are being
    // dispatched on other threads.
    bool AddHandler(SignalHandler handler, uint32_t priority);

    // Offers a fault to the handlers in ascending priority; true as soon as one takes it. Takes no lock and does not
    // allocate, so it may run inside the fault path on any thread.
    bool Dispatch(void* context, void* fault_address) const;

    size_t HandlerCount() const;

private:
    struct Entry {
        SignalHandler handler;
        uint32_t priority;
    };
    struct Table {
        size_t count = 0;
        std::array<Entry, kMaxHandlers> entries{};
    };

    // Adding publishes a new table; a table once published is never changed or freed, so a fault that is walking
    // the old one is not disturbed.
    std::mutex add_mutex;
    std::atomic<const Table*> table{nullptr};
};

}  // namespace Core
