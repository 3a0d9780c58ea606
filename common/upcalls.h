// Calls that go up the stack: from the GPU side's libraries to the runtime above them. They all go through this one
// table, which the bridge fills at start-up (zeltorgpu_connect_runtime) before the runtime starts anything on the GPU
// side. An entry left null takes the default that its comment names, so a library below the runtime links and runs
// without it (a test that needs the runtime's behaviour connects it first).
#pragma once

#include <cstddef>
#include <cstdint>

// Plain function pointers with the runtime's own signatures; the runtime fills the record and hands it to the bridge.
struct ZeltorRuntimeCalls {
    // ---- Guest memory ----
    // Installs the map, unmap and invalidate observers of guest memory. Default: no events.
    void (*memory_set_gpu_hooks)(void (*map)(uint64_t address, uint64_t size),
                                 void (*unmap)(uint64_t address, uint64_t size),
                                 void (*invalidate)(uint64_t address, uint64_t size));
    // The length cut to what is mapped from `address` on. Default: 0 (nothing is mapped).
    uint64_t (*memory_clamp)(uint64_t address, uint64_t length);
    // The mapped region holding `address`: 1 and its bounds, or 0. Default: 0.
    int (*memory_region)(uint64_t address, uint64_t* start, uint64_t* end, int* backed);
    // Writes into guest memory whatever its protection, when the whole range is mapped. Default: false.
    bool (*memory_write_backing)(uint64_t address, const void* source, uint64_t length);
    // The host view of a guest page that bypasses its protection, or null. Default: null.
    const void* (*memory_backing_view)(uint64_t address);
    // Changes the protection of pages that the GPU side watches. Default: nothing.
    void (*memory_gpu_protect)(uint64_t address, uint64_t length, bool readable, bool writable);
    // Whether the guest's protection lets the processor write (or read) the page. Default: false.
    bool (*memory_allows)(uint64_t address, bool write);
    // The bits of switched-off optimisations. Default: 0.
    uint64_t (*disabled_optimizations_mask)();

    // ---- Time and errno ----
    // The time-stamp counter and its rate, the process time in microseconds and its counter. Defaults: the host's
    // monotonic clock in nanoseconds (rate 1 GHz), and its microseconds.
    uint64_t (*tsc_frequency)();
    uint64_t (*read_tsc)();
    uint64_t (*process_time_us)();
    uint64_t (*process_time_counter)();
    // The game's errno of the calling thread. Default: a per-thread cell of its own.
    int32_t* (*error_number)();

    // ---- Process ----
    // Prints the exit report. Default: nothing.
    void (*report)();
    // Ends the process at once with the status; never returns. Default: std::_Exit(status).
    void (*terminate)(int status);
    // Starts the program again; never returns. Default: ends the process with status 1, as a failed restart does.
    void (*restart)();

    // ---- Threads, files and faults ----
    // Names the calling host thread and makes it one the runtime's fault handling knows. Default: nothing.
    void (*thread_attach_host)(const char* name);
    // The host path of a guest path: 0, or a host errno number. Default: ENOENT.
    int (*file_translate)(const char* guest, char* out, size_t size);
    // Runs `function(argument)`; a guest access fault inside it returns here instead of stopping the process: 0 when
    // it ran through, 1 after a fault. Default: runs it without recovery and returns 0.
    int (*run_recoverable)(void (*function)(void* argument), void* argument);
};

namespace Upcall {

// Stores the runtime's record (copied; null entries keep their defaults). Called once at start-up, and by tests
// before they start threads.
void ConnectRuntime(const ZeltorRuntimeCalls& calls);

void MemorySetGpuHooks(void (*map)(uint64_t, uint64_t), void (*unmap)(uint64_t, uint64_t),
                       void (*invalidate)(uint64_t, uint64_t));
uint64_t MemoryClamp(uint64_t address, uint64_t length);
int MemoryRegion(uint64_t address, uint64_t* start, uint64_t* end, int* backed);
bool MemoryWriteBacking(uint64_t address, const void* source, uint64_t length);
const void* MemoryBackingView(uint64_t address);
void MemoryGpuProtect(uint64_t address, uint64_t length, bool readable, bool writable);
bool MemoryAllows(uint64_t address, bool write);
uint64_t DisabledOptimizationsMask();

uint64_t TscFrequency();
uint64_t ReadTsc();
uint64_t ProcessTimeUs();
uint64_t ProcessTimeCounter();
int32_t* ErrorNumber();

void Report();
[[noreturn]] void Terminate(int status);
// The run's orderly end has begun on some thread (a close, a lost display or window): a failure that only follows
// from the window going away then waits for that end instead of stopping the process.
void MarkEnding();
// Waits for the ending thread to end the process, when the run is ending; returns otherwise.
void AwaitEndIfEnding();
// Waits for the ending thread to end the process.
[[noreturn]] void AwaitEnd();
// The threads waiting in AwaitEnd (or AwaitEndIfEnding) for the process to end.
int ThreadsAwaitingEnd();
[[noreturn]] void Restart();

void ThreadAttachHost(const char* name);
int FileTranslate(const char* guest, char* out, size_t size);
int RunRecoverable(void (*function)(void* argument), void* argument);

}  // namespace Upcall
