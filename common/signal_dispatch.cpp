#include "common/signal_dispatch.h"

#include "common/assert.h"

namespace Core {

namespace {
// Constant-initialised: the fault path never meets a first-use guard or a not-yet-constructed object.
constinit SignalDispatch dispatch;
}  // namespace

SignalDispatch& SignalDispatch::Instance() {
    return dispatch;
}

bool SignalDispatch::AddHandler(SignalHandler handler, uint32_t priority) {
    std::lock_guard lock(add_mutex);
    const Table* current = table.load(std::memory_order_acquire);
    Table next = current ? *current : Table{};
    size_t at = 0;
    while (at < next.count && next.entries[at].priority < priority) ++at;
    if (at < next.count && next.entries[at].priority == priority) return false;
    ASSERT_MSG(next.count < kMaxHandlers, "more than {} fault handlers", kMaxHandlers);
    for (size_t i = next.count; i > at; --i) next.entries[i] = next.entries[i - 1];
    next.entries[at] = Entry{handler, priority};
    ++next.count;
    // The replaced table stays allocated: a fault on another thread may still be walking it.
    table.store(new Table(next), std::memory_order_release);
    return true;
}

bool SignalDispatch::Dispatch(void* context, void* fault_address) const {
    const Table* current = table.load(std::memory_order_acquire);
    if (!current) return false;
    for (size_t i = 0; i < current->count; ++i)
        if (current->entries[i].handler(context, fault_address)) return true;
    return false;
}

size_t SignalDispatch::HandlerCount() const {
    const Table* current = table.load(std::memory_order_acquire);
    return current ? current->count : 0;
}

}  // namespace Core
