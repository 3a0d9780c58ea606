/*
 * Hands the GPU bridge a table of runtime function pointers, among them a local wrapper that runs
 * a callback and returns 1 when a guest access fault cut it short, 0 otherwise.
 */
#include "runtime/gpu_calls.h"

#include "gpu/shim/zeltorgpu.h"
#include "runtime/compat.h"
#include "runtime/faults.h"
#include "runtime/files.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/runtime_core.h"
#include "runtime/threads.h"
#include "runtime/tsc.h"

namespace {

// A guest access fault inside `function` jumps back here through the fault handler, which clears the recovery
// point first.
int run_recoverable(void (*function)(void* argument), void* argument) {
    zeltor_jmp_buf recover;
    // Kept so that calls can nest: an inner call puts the outer recovery point back on both ways
    // out, and a later fault in the outer function still finds it.
    zeltor_jmp_buf* const outer = runtime_fault_recover;
    runtime_fault_recover = &recover;
    // Zero on the direct pass, non-zero after a fault; by then the function has been abandoned
    // partway and the rest of it does not run.
    if (zeltor_setjmp(&recover) != 0) {
        runtime_fault_recover = outer;
        return 1;
    }
    function(argument);
    runtime_fault_recover = outer;
    return 0;
}

}  // namespace

void runtime_connect_gpu() {
    // Value-initialised, so an entry that is not assigned below is null.
    ZeltorRuntimeCalls calls{};
    calls.memory_set_gpu_hooks = runtime_memory_set_gpu_hooks;
    calls.memory_clamp = runtime_memory_clamp;
    calls.memory_region = runtime_memory_region;
    calls.memory_write_backing = runtime_memory_write_backing;
    calls.memory_backing_view = runtime_memory_backing_view;
    calls.memory_gpu_protect = runtime_memory_gpu_protect;
    calls.memory_allows = runtime_memory_allows;
    calls.disabled_optimizations_mask = runtime_disabled_optimizations_mask;
    calls.tsc_frequency = runtime_tsc_frequency;
    calls.read_tsc = runtime_read_tsc;
    calls.process_time_us = runtime_process_time_us;
    calls.process_time_counter = runtime_process_time_counter;
    calls.error_number = runtime_errno;
    calls.report = runtime_report;
    calls.terminate = runtime_terminate;
    calls.restart = runtime_restart;
    calls.thread_attach_host = runtime_thread_attach_host;
    calls.file_translate = runtime_file_translate;
    calls.run_recoverable = run_recoverable;
    zeltorgpu_connect_runtime(&calls);
}
