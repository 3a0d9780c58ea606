// The context a fault handler receives: the signal's information and the interrupted thread's registers.
#pragma once

#include <cstdint>

#include "common/fault_record.h"

namespace Common {

// The bridge's fault record, as the runtime's handler fills it.
using FaultContext = ZeltorFaultRecord;

// The faulting instruction's address.
inline uint64_t GetRip(const FaultContext& fault) {
    return static_cast<uint64_t>(fault.context->uc_mcontext.gregs[REG_RIP]);
}
// True when the page fault was a write (bit 1 of the processor's error code).
inline bool IsWriteError(const FaultContext& fault) {
    return (static_cast<uint64_t>(fault.context->uc_mcontext.gregs[REG_ERR]) & 2) != 0;
}
// The same for a context passed through the bridge as an untyped pointer to a FaultContext.
inline uint64_t GetRip(void* fault) {
    return GetRip(*static_cast<const FaultContext*>(fault));
}
inline bool IsWriteError(void* fault) {
    return IsWriteError(*static_cast<const FaultContext*>(fault));
}

}  // namespace Common
