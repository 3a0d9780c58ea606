/*
 * Answers the game's queries with fixed constants, validates workload calls without tracking any
 * workload, and generates the logging stubs from a list. The only mutable state is the hook
 * pointer, the handed-out flag and the once flag behind the tessellation ring query.
 * SetEnsureMemoryManagerHook has to run before the first such query, since a hook stored later is
 * never called.
 */
#include "core/libraries/gnmdriver/gnm_queries.h"

#include <atomic>
#include <mutex>

#include "common/logging/log.h"

namespace Libraries::GnmDriver {

namespace {

// Moves into the library's shared state once that exists.
std::atomic<bool> tessellation_factors_ring_addr{false};
std::atomic<EnsureMemoryManagerHook> ensure_memory_manager{nullptr};
std::once_flag tessellation_once;

// Exclusive upper bound: the largest workload accepted is 2^60 - 1.
constexpr std::uint64_t WorkloadLimit = std::uint64_t{1} << 60;
constexpr std::uint32_t WorkloadStreamCount = 16;

}  // namespace

std::uint64_t sceGnmGetGpuCoreClockFrequency() {
    LOG_TRACE("Lib.GnmDriver", "called");
    return GpuCoreClockFrequency;
}

std::uint64_t sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    LOG_TRACE("Lib.GnmDriver", "called");
    // Fast path for every query after the first. Threads that race on the first one wait in
    // call_once until the hook has returned.
    if (!tessellation_factors_ring_addr.load(std::memory_order_acquire)) {
        std::call_once(tessellation_once, [] {
            if (EnsureMemoryManagerHook hook = ensure_memory_manager.load(std::memory_order_acquire))
                hook();
            // Set only after the hook, with release order, so a thread that reads true also sees
            // what the hook did. If the hook throws, the flag stays false and the next query tries
            // again.
            tessellation_factors_ring_addr.store(true, std::memory_order_release);
        });
    }
    return TessellationFactorRingBaseAddress;
}

void SetEnsureMemoryManagerHook(EnsureMemoryManagerHook hook) {
    ensure_memory_manager.store(hook, std::memory_order_release);
}

bool TessellationFactorRingAddressHandedOut() {
    return tessellation_factors_ring_addr.load(std::memory_order_acquire);
}

std::uint32_t sceGnmGetOffChipTessellationBufferSize() {
    LOG_TRACE("Lib.GnmDriver", "called");
    return OffChipTessellationBufferSize;
}

std::int32_t sceGnmLogicalCuMaskToPhysicalCuMask(std::int64_t, std::int32_t logical_cu_mask) {
    LOG_INFO("Lib.GnmDriver", "called, logical_cu_mask: {}", logical_cu_mask);
    return logical_cu_mask;
}

// Each caller gets the same stream 1, which sceGnmBeginWorkload accepts.
std::int32_t sceGnmCreateWorkloadStream(std::uint64_t name, std::uint32_t* stream) {
    if (name == 0 || stream == nullptr)
        return 3;
    *stream = 1;
    return 0;
}

std::int32_t sceGnmBeginWorkload(std::uint32_t stream, std::uint64_t* workload) {
    if (workload == nullptr)
        return 3;
    // The output is written for a refused stream too; the 0 stored then is a workload that
    // sceGnmEndWorkload rejects with 2.
    const bool known = stream < WorkloadStreamCount;
    *workload = known ? 1 : 0;
    return known ? 0 : 1;
}

std::int32_t sceGnmEndWorkload(std::uint64_t workload) {
    return (workload >= 1 && workload < WorkloadLimit) ? 0 : 2;
}

// The list is expanded here into definitions and in the header into declarations. Both sets of
// macros are undefined after use, so the two meanings cannot clash.
#define ZELTOR_GNM_STUB(name, level, text, result)                                                              \
    std::int32_t name() {                                                                                       \
        ZELTOR_LOG(::Common::Log::Level::level, "Lib.GnmDriver", text);                                         \
        return static_cast<std::int32_t>(result);                                                               \
    }
#define ZELTOR_GNM_VOID_STUB(name, level, text)                                                                 \
    void name() {                                                                                               \
        ZELTOR_LOG(::Common::Log::Level::level, "Lib.GnmDriver", text);                                         \
    }
#include "core/libraries/gnmdriver/gnm_stubs_data.inc"
#undef ZELTOR_GNM_STUB
#undef ZELTOR_GNM_VOID_STUB

}  // namespace Libraries::GnmDriver
