// The console's GPU interrupts: the process-wide dispatcher that fences, flips and the idle signal go through.
//
//   controller.Register(InterruptId::GfxEop, [queue](InterruptId id) { ... }, queue);
//   controller.RegisterOnce(InterruptId::GfxFlip, [](InterruptId) { ... });
//   controller.Signal(InterruptId::GfxEop);   // persistent handlers, then the oldest one-shot handler
//
// Each interrupt id has its own context and lock; the lock is held while that id's handlers run, so handlers of one
// id never run concurrently and a registration on another thread waits for a running signal to finish.
//
// Handlers may call Register, RegisterOnce and Unregister for the id being signalled (they would deadlock on a plain
// lock, or free the running handler): such calls are recorded and take effect when the signal's handlers have all
// run, with one exception: a persistent handler unregistered during a signal is not called again, not even later in
// that same signal, so its owner may go away as soon as Unregister returns. Signalling the id being signalled from
// one of its own handlers is a broken invariant and stops the process. Other ids are unrestricted.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/unique_function.h"

namespace Platform {

enum class InterruptId : uint32_t {
    Compute0RelMem = 0,  // release-memory events of compute pipes 0 to 6
    Compute1RelMem = 1,
    Compute2RelMem = 2,
    Compute3RelMem = 3,
    Compute4RelMem = 4,
    Compute5RelMem = 5,
    Compute6RelMem = 6,
    GfxFlip = 8,
    GpuIdle = 9,
    GfxEop = 64,
};

// The highest valid interrupt id; every id from 0 to it may be used, named or not.
constexpr uint32_t kMaxInterruptId = 64;

using IrqHandler = Common::UniqueFunction<void(InterruptId)>;

class IrqController {
public:
    IrqController() = default;
    IrqController(const IrqController&) = delete;
    IrqController& operator=(const IrqController&) = delete;

    // Adds a persistent handler named by `owner` (null is a valid owner). An id above 64 or a second handler of the
    // same owner on the same id stops the process.
    void Register(InterruptId irq, IrqHandler handler, const void* owner);
    // Appends a handler that runs on one later signal of `irq`, oldest first, one per signal.
    void RegisterOnce(InterruptId irq, IrqHandler handler);
    // Removes the persistent handler of `owner` on `irq`, if there is one.
    void Unregister(InterruptId irq, const void* owner);
    // Calls every persistent handler of `irq`, then the oldest one-shot handler, if any, and drops it.
    void Signal(InterruptId irq);

private:
    struct PersistentHandler {
        IrqHandler handler;
        bool live = true;  // false once unregistered during a signal; erased when the signal ends
    };

    struct IrqContext {
        std::recursive_mutex m_lock;  // recursive only so that a running handler's calls can be recorded
        std::map<const void*, PersistentHandler> persistent_handlers;
        std::deque<IrqHandler> one_time_subscribers;
        // True while Signal runs this context's handlers. Another thread cannot take the lock meanwhile, so a caller
        // that holds the lock and finds this set is one of those handlers.
        bool dispatching = false;
        // Calls made by handlers during a signal, applied in order when it ends.
        std::vector<std::pair<const void*, IrqHandler>> added_during_signal;
        std::vector<IrqHandler> once_added_during_signal;
    };

    IrqContext& Context(InterruptId irq);
    static void FinishSignal(IrqContext& context);

    std::mutex m_lock;  // guards the map, not the contexts
    std::unordered_map<uint32_t, IrqContext> irq_contexts;  // nodes never move, so context references stay valid
};

}  // namespace Platform
