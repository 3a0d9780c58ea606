// The GPU driver library's event registration: the game connects a GPU interrupt to one of its kernel event queues,
// and every such interrupt then posts a graphics-core event (filter -14) to that queue.
//
//   sceGnmAddEqEvent(eq, 64, udata);   // each graphics end-of-pipe interrupt now posts {ident 64, data 64}
//   sceGnmDeleteEqEvent(eq, 64);
//
// The handler lives on the process-wide Platform::IrqController with the queue as its owner and runs on the thread
// that raises the interrupt; it only triggers the queue's event, which locks the queue itself. Only the compute
// release-memory interrupts (0 to 6) and graphics end of pipe (64) post events; other ids register but stay silent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/kernel/equeue.h"

namespace Libraries::GnmDriver {

// The handle names no event queue.
inline constexpr std::int32_t ErrorBadEqueue = static_cast<std::int32_t>(0x80020009u);

// Adds the graphics-core event {ident = id, flags 1, data = id, udata} to the queue and registers the interrupt
// handler. Adding the same id on the same live queue again only updates the event's udata; one handler is kept.
// An id above the controller's highest (64) stops the process with "Invalid IRQ number".
std::int32_t sceGnmAddEqEvent(std::int64_t eq, std::uint64_t id, void* udata);
// Removes the event (absent is fine) and the handler. 0 for an id that was never added.
std::int32_t sceGnmDeleteEqEvent(std::int64_t eq, std::uint64_t id);
// The event's data, which for the events posted here is the interrupt id; 0 for null.
std::uint64_t sceGnmGetEqEventType(const Libraries::Kernel::OrbisKernelEvent* event);

// The number of live registrations, for tests and diagnostics.
std::size_t RegisteredEqEventCount();

}  // namespace Libraries::GnmDriver
