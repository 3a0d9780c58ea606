// The GPU driver library's queries, workload bookkeeping and the stub entry points of the console facilities this
// system does not provide (GPU debugger, thread traces, performance monitors, system DMA, validation, capture tools,
// resource registration, coredumps, NID-only entries).
//
// Every stub must exist because the game's imports are bound at load; each logs one line under "Lib.GnmDriver" and
// returns a fixed result without reading its arguments. The stub list is generated (gnm_stubs_data.inc); entries that
// belong to the packet-builder family are defined in gnm_builders instead. Nothing here shares state except the
// one-time step of the tessellation-factor ring query, so any guest thread may call any entry at any time.
#pragma once

#include <cstdint>

#include "video_core/amdgpu/pm4_cmds.h"

namespace Libraries::GnmDriver {

// Fixed answers of the queries.
inline constexpr std::uint64_t GpuCoreClockFrequency = AmdGpu::GpuCoreClockFrequency;
inline constexpr std::uint64_t TessellationFactorRingBaseAddress = 0xFBF0000000;
inline constexpr std::uint32_t OffChipTessellationBufferSize = 0x800000;

// Results of the stubs.
inline constexpr std::uint32_t ErrorNotImplemented = 0x8EEE00FF;
inline constexpr std::uint32_t ErrorValidationUnavailable = 0x80D13FFF;
inline constexpr std::uint32_t ErrorCaptureFailed = 0x80D15001;
inline constexpr std::uint32_t ErrorCaptureUnavailable = 0x80D1500F;
inline constexpr std::uint32_t ErrorNoInterface = 0x80000000;

// Queries.
std::uint64_t sceGnmGetGpuCoreClockFrequency();
// The first call runs the memory-manager hook once (see below) and marks the address as handed out.
std::uint64_t sceGnmGetTheTessellationFactorRingBufferBaseAddress();
std::uint32_t sceGnmGetOffChipTessellationBufferSize();
// The mask unchanged.
std::int32_t sceGnmLogicalCuMaskToPhysicalCuMask(std::int64_t unused, std::int32_t logical_cu_mask);

// Hook for the library's registration: makes the process-wide Core::MemoryManager exist. It runs once, on the first
// tessellation-ring query, under a one-time initialisation. Unset, the query only marks the address handed out.
using EnsureMemoryManagerHook = void (*)();
void SetEnsureMemoryManagerHook(EnsureMemoryManagerHook hook);
// Whether the tessellation-factor ring address has been handed out.
bool TessellationFactorRingAddressHandedOut();

// Workloads; none of them logs.
// 3 when either argument is 0; else *stream = 1 and 0.
std::int32_t sceGnmCreateWorkloadStream(std::uint64_t name, std::uint32_t* stream);
// 3 when workload is null; stream below 16: *workload = 1 and 0; otherwise *workload = 0 and 1.
std::int32_t sceGnmBeginWorkload(std::uint32_t stream, std::uint64_t* workload);
// 0 for workloads 1 to 2^60 - 1, else 2.
std::int32_t sceGnmEndWorkload(std::uint64_t workload);

// The stubs: `std::int32_t name()` or `void name()`.
#define ZELTOR_GNM_STUB(name, level, text, result) std::int32_t name();
#define ZELTOR_GNM_VOID_STUB(name, level, text) void name();
#include "core/libraries/gnmdriver/gnm_stubs_data.inc"
#undef ZELTOR_GNM_STUB
#undef ZELTOR_GNM_VOID_STUB

}  // namespace Libraries::GnmDriver
