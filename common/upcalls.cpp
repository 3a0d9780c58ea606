/*
 * Forwards calls to the runtime through one shared record of pointers, with a fallback for a null
 * entry, so callers need not test for a runtime. ConnectRuntime replaces the record without a
 * lock, so it must finish before other threads call in. Two atomics beside the record handle the
 * orderly end: MarkEnding raises a flag, after which AwaitEndIfEnding parks its callers in
 * AwaitEnd, where they are counted.
 */
#include "common/upcalls.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"

namespace Upcall {

namespace {

// Constant-initialised: an entry read before start-up connects the runtime is null, never uninitialised.
constinit ZeltorRuntimeCalls calls{};

uint64_t MonotonicNs() {
    platform::clock_value value{};
    platform::clock_read(platform::host_clock::monotonic, &value);
    // Seconds are widened before multiplying; 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(value.seconds) * 1'000'000'000u + static_cast<uint64_t>(value.nanoseconds);
}

}  // namespace

void ConnectRuntime(const ZeltorRuntimeCalls& runtime) {
    calls = runtime;
}

void MemorySetGpuHooks(void (*map)(uint64_t, uint64_t), void (*unmap)(uint64_t, uint64_t),
                       void (*invalidate)(uint64_t, uint64_t)) {
    if (calls.memory_set_gpu_hooks) calls.memory_set_gpu_hooks(map, unmap, invalidate);
}

uint64_t MemoryClamp(uint64_t address, uint64_t length) {
    return calls.memory_clamp ? calls.memory_clamp(address, length) : 0;
}

int MemoryRegion(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    return calls.memory_region ? calls.memory_region(address, start, end, backed) : 0;
}

bool MemoryWriteBacking(uint64_t address, const void* source, uint64_t length) {
    return calls.memory_write_backing ? calls.memory_write_backing(address, source, length) : false;
}

const void* MemoryBackingView(uint64_t address) {
    return calls.memory_backing_view ? calls.memory_backing_view(address) : nullptr;
}

void MemoryGpuProtect(uint64_t address, uint64_t length, bool readable, bool writable) {
    if (calls.memory_gpu_protect) calls.memory_gpu_protect(address, length, readable, writable);
}

bool MemoryAllows(uint64_t address, bool write) {
    return calls.memory_allows ? calls.memory_allows(address, write) : false;
}

uint64_t DisabledOptimizationsMask() {
    return calls.disabled_optimizations_mask ? calls.disabled_optimizations_mask() : 0;
}

uint64_t TscFrequency() {
    // Matches the fallback of ReadTsc, which counts nanoseconds. The runtime should set both
    // entries or neither, or ticks and rate disagree.
    return calls.tsc_frequency ? calls.tsc_frequency() : 1'000'000'000u;
}

uint64_t ReadTsc() {
    return calls.read_tsc ? calls.read_tsc() : MonotonicNs();
}

uint64_t ProcessTimeUs() {
    return calls.process_time_us ? calls.process_time_us() : MonotonicNs() / 1000;
}

uint64_t ProcessTimeCounter() {
    return calls.process_time_counter ? calls.process_time_counter() : MonotonicNs();
}

int32_t* ErrorNumber() {
    // One cell per thread, so the returned pointer stays valid while its thread lives and threads
    // do not overwrite each other's value.
    static thread_local int32_t own = 0;
    return calls.error_number ? calls.error_number() : &own;
}

void Report() {
    if (calls.report) calls.report();
}

namespace {
std::atomic<bool> ending{false};
std::atomic<int> awaiting_end{0};
}  // namespace

void MarkEnding() {
    ending.store(true);
}

void AwaitEndIfEnding() {
    if (ending.load())
        AwaitEnd();
}

void AwaitEnd() {
    // Counted before the first sleep and never lowered, since a thread that enters does not come
    // back.
    awaiting_end.fetch_add(1);
    // The loop keeps the promise not to return: each sleep ends after an hour and starts again.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int ThreadsAwaitingEnd() {
    return awaiting_end.load();
}

void Terminate(int status) {
    if (calls.terminate) calls.terminate(status);
    // Reached when the entry is null or returns. It skips atexit handlers and static destructors,
    // which could touch state that other threads still use.
    std::_Exit(status);
}

void Restart() {
    if (calls.restart) calls.restart();
    std::_Exit(1);
}

void ThreadAttachHost(const char* name) {
    if (calls.thread_attach_host) calls.thread_attach_host(name);
}

int FileTranslate(const char* guest, char* out, size_t size) {
    // The fallback leaves out unwritten, so callers must check the result before reading it.
    return calls.file_translate ? calls.file_translate(guest, out, size) : ENOENT;
}

int RunRecoverable(void (*function)(void* argument), void* argument) {
    if (calls.run_recoverable) return calls.run_recoverable(function, argument);
    // Without the runtime, a fault in here is not caught; 0 only says that the function returned.
    function(argument);
    return 0;
}

}  // namespace Upcall
