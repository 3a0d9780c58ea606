#include "core/platform/irq_controller.h"

#include <algorithm>

#include "common/assert.h"
#include "common/logging/log.h"

namespace Platform {

IrqController::IrqContext& IrqController::Context(InterruptId irq) {
    std::scoped_lock lock{m_lock};
    return irq_contexts.try_emplace(static_cast<uint32_t>(irq)).first->second;
}

void IrqController::Register(InterruptId irq, IrqHandler handler, const void* owner) {
    ASSERT_MSG(static_cast<uint32_t>(irq) <= kMaxInterruptId, "Invalid IRQ number");
    IrqContext& context = Context(irq);
    std::scoped_lock lock{context.m_lock};

    const auto it = context.persistent_handlers.find(owner);
    if (!context.dispatching) {
        ASSERT_MSG(it == context.persistent_handlers.end(), "The handler is already registered!");
        context.persistent_handlers.emplace(owner, PersistentHandler{std::move(handler)});
        return;
    }
    // A handler of this id registers: the map is being walked (and the entry may be running), so keep it aside.
    const bool added = std::any_of(context.added_during_signal.begin(), context.added_during_signal.end(),
                                   [owner](const auto& entry) { return entry.first == owner; });
    const bool present = it != context.persistent_handlers.end() && it->second.live;
    ASSERT_MSG(!present && !added, "The handler is already registered!");
    context.added_during_signal.emplace_back(owner, std::move(handler));
}

void IrqController::RegisterOnce(InterruptId irq, IrqHandler handler) {
    ASSERT_MSG(static_cast<uint32_t>(irq) <= kMaxInterruptId, "Invalid IRQ number");
    IrqContext& context = Context(irq);
    std::scoped_lock lock{context.m_lock};
    if (context.dispatching)
        context.once_added_during_signal.push_back(std::move(handler));
    else
        context.one_time_subscribers.push_back(std::move(handler));
}

void IrqController::Unregister(InterruptId irq, const void* owner) {
    ASSERT_MSG(static_cast<uint32_t>(irq) <= kMaxInterruptId, "Invalid IRQ number");
    IrqContext& context = Context(irq);
    std::scoped_lock lock{context.m_lock};

    const auto it = context.persistent_handlers.find(owner);
    if (!context.dispatching) {
        if (it != context.persistent_handlers.end())
            context.persistent_handlers.erase(it);
        return;
    }
    // During a signal: a handler registered in it has not run and can go now; one in the map may be the running
    // one, so it is only silenced here and erased when the signal ends.
    auto& added = context.added_during_signal;
    const auto pending =
        std::find_if(added.begin(), added.end(), [owner](const auto& entry) { return entry.first == owner; });
    if (pending != added.end())
        added.erase(pending);
    else if (it != context.persistent_handlers.end())
        it->second.live = false;
}

void IrqController::FinishSignal(IrqContext& context) {
    context.dispatching = false;
    std::erase_if(context.persistent_handlers, [](const auto& entry) { return !entry.second.live; });
    for (auto& [owner, handler] : context.added_during_signal)
        context.persistent_handlers.emplace(owner, PersistentHandler{std::move(handler)});
    context.added_during_signal.clear();
    for (auto& handler : context.once_added_during_signal)
        context.one_time_subscribers.push_back(std::move(handler));
    context.once_added_during_signal.clear();
}

void IrqController::Signal(InterruptId irq) {
    ASSERT_MSG(static_cast<uint32_t>(irq) <= kMaxInterruptId, "Unexpected IRQ signaled");
    IrqContext& context = Context(irq);
    std::scoped_lock lock{context.m_lock};
    ASSERT_MSG(!context.dispatching, "IRQ {} signaled from one of its own handlers", irq);

    LOG_TRACE("Core", "IRQ signaled: {}", irq);

    // Leaves the context consistent even if a handler throws.
    struct Finish {
        IrqContext& context;
        ~Finish() { FinishSignal(context); }
    } finish{context};
    context.dispatching = true;

    for (auto& [owner, entry] : context.persistent_handlers) {
        if (entry.live)
            entry.handler(irq);
    }
    if (!context.one_time_subscribers.empty()) {
        // Taken out first, so the queue is never touched while its oldest handler runs.
        const IrqHandler handler = std::move(context.one_time_subscribers.front());
        context.one_time_subscribers.pop_front();
        handler(irq);
    }
}

}  // namespace Platform
