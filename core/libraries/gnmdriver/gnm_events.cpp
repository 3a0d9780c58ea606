#include "core/libraries/gnmdriver/gnm_events.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/platform/irq_controller.h"

namespace Libraries::GnmDriver {

namespace {

using Libraries::Kernel::EqueueEvent;
using Libraries::Kernel::EqueueInternal;
using Filter = Libraries::Kernel::OrbisKernelEvent::Filter;

// The controller refuses a second handler of one owner on one id, so the registrations are kept here: a repeated
// add on the same live queue keeps its handler. The queue pointer is the key and the controller's owner; the weak
// reference tells a live registration from one whose queue was deleted without deleting the event (a new queue may
// then sit at the same address).
struct Registration {
    std::weak_ptr<EqueueInternal> queue;
};
std::mutex registrations_lock;
std::map<std::pair<const EqueueInternal*, std::uint64_t>, Registration> registrations;

Platform::IrqController& Controller() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

bool PostsEvent(std::uint64_t id) {
    return id < 7 || id == static_cast<std::uint64_t>(Platform::InterruptId::GfxEop);
}

Platform::IrqHandler MakeHandler(std::uint64_t id, std::weak_ptr<EqueueInternal> queue) {
    return [id, queue = std::move(queue)](Platform::InterruptId irq) {
        ASSERT_MSG(static_cast<std::uint64_t>(irq) == id, "An unexpected IRQ occured");
        if (!PostsEvent(id))
            return;
        // A queue deleted without deleting its event has nothing left to post to.
        if (auto eq = queue.lock())
            eq->TriggerEvent(id, Filter::GraphicsCore, reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    };
}

}  // namespace

std::int32_t sceGnmAddEqEvent(std::int64_t eq, std::uint64_t id, void* udata) {
    LOG_TRACE("Lib.GnmDriver", "called");
    auto queue = Libraries::Kernel::GetEqueue(eq);
    if (!queue)
        return ErrorBadEqueue;
    // The id is checked before it narrows to the controller's 32-bit ids, so that 2^32 + 64 cannot pass as 64.
    ASSERT_MSG(id <= Platform::kMaxInterruptId, "Invalid IRQ number");

    EqueueEvent event{};
    event.event.ident = id;
    event.event.filter = Filter::GraphicsCore;
    event.event.flags = 1;
    event.event.fflags = 0;
    event.event.data = id;
    event.event.udata = udata;
    queue->AddEvent(std::move(event));

    const auto irq = static_cast<Platform::InterruptId>(id);
    std::scoped_lock lock{registrations_lock};
    const auto key = std::make_pair(static_cast<const EqueueInternal*>(queue.get()), id);
    const auto it = registrations.find(key);
    if (it != registrations.end()) {
        if (it->second.queue.lock() == queue)
            return 0;
        // Left behind by a deleted queue that lived at this address.
        Controller().Unregister(irq, key.first);
        registrations.erase(it);
    }
    Controller().Register(irq, MakeHandler(id, queue), key.first);
    registrations.emplace(key, Registration{queue});
    return 0;
}

std::int32_t sceGnmDeleteEqEvent(std::int64_t eq, std::uint64_t id) {
    LOG_TRACE("Lib.GnmDriver", "called");
    auto queue = Libraries::Kernel::GetEqueue(eq);
    if (!queue)
        return ErrorBadEqueue;

    queue->RemoveEvent(id, Filter::GraphicsCore);
    if (id > Platform::kMaxInterruptId)
        return 0;  // never registered

    std::scoped_lock lock{registrations_lock};
    const auto key = std::make_pair(static_cast<const EqueueInternal*>(queue.get()), id);
    Controller().Unregister(static_cast<Platform::InterruptId>(id), key.first);
    registrations.erase(key);
    return 0;
}

std::uint64_t sceGnmGetEqEventType(const Libraries::Kernel::OrbisKernelEvent* event) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return Libraries::Kernel::sceKernelGetEventData(event);
}

std::size_t RegisteredEqEventCount() {
    std::scoped_lock lock{registrations_lock};
    return registrations.size();
}

}  // namespace Libraries::GnmDriver
