// Process-wide runtime state and the ways the process ends: the capabilities of the boot file, the stack-protector
// word, the process parameters, module TLS, the console libc's exit handlers and static-initialisation guards, the
// counters report, and the few libc and kernel functions that the resolver serves before any module.
#pragma once

#include <cstddef>
#include <cstdint>

// Ends start-up on bad input: "ERROR: <message>" on standard error, exit code 1.
[[noreturn]] void fail(const char* message);
// As fail, naming the file and, when `reason` is not null, why: "ERROR: <message>: <path>: <reason>".
[[noreturn]] void fail_file(const char* message, const char* path, const char* reason);

// ---- Host side ----------------------------------------------------------------------------------------------------

// Records the boot file's capabilities (0 with "--strict-imports"). With bit 0 the stack-protector word gets 64
// random bits with the lowest byte cleared; a failing random source ends the process with exit code 1.
void runtime_start(uint64_t capabilities);
uint64_t runtime_capabilities();

// The stack-protector word, served to the game as the data import "__stack_chk_guard": its address never changes.
extern uint64_t stack_canary;
inline uint64_t* runtime_stack_canary_address() { return &stack_canary; }

// The process-parameter block in the image.
void runtime_set_procparam(void* address);
void* runtime_procparam();

// What the game registered with "_sceKernelRtldSetApplicationHeapAPI", or null.
void* runtime_application_heap_api();

// TLS templates by module id; only ids 2 to 7 exist (any other id stops with exit code 21). Set during start-up,
// before the game runs. The libc module's is id 2.
void runtime_set_module_tls(uint32_t module_id, const void* init_image, uint64_t init_size, uint64_t total_size);
void runtime_set_libc_tls(const void* init_image, uint64_t init_size, uint64_t total_size);

// The module reports of runtime_report, in the order in which they are printed.
enum runtime_report_slot {
    report_threads,
    report_mutexes,
    report_rwlocks,
    report_semaphores,
    report_content,
    report_memory,
    report_ajm,
    report_audio,
    report_pad,
    report_savedata,
    report_files,
    report_fibers,
    report_hoststack,
    report_eventflags,
    report_audio3d,
    report_pipeline_cache,
    report_video_out,
    report_slot_count,
};
using runtime_report_function = void (*)();

// A module hands in its counters report here; an empty slot prints nothing.
void runtime_register_report(runtime_report_slot slot, runtime_report_function report);

// Prints the core's counters, every module report in slot order, the memory-call count and then the hook.
void runtime_report();
void runtime_set_report_hook(runtime_report_function hook);

// Runs the active exit handlers newest first: only those registered with this module handle, or all for null.
void runtime_finalize(void* module_handle);

// Flushes all output and ends the process at once with the status; no host exit handlers or destructors run.
[[noreturn]] void runtime_terminate(int status);

// Starts the program again: exit code 75 for a launcher (ZELTOR_LAUNCHER_RESTART=1...), or the command line in
// ZELTOR_RESTART_COMMAND as a new process followed by exit code 0; exit code 1 when neither works.
[[noreturn]] void runtime_restart();

// ---- Guest side: called by the game's code (System V, the host's convention here) ---------------------------------

using exit_function = void (*)(void* argument);

// The x86-64 argument of __tls_get_addr.
struct tls_index {
    uint64_t module_id;
    uint64_t offset;
};

void init_env();                                                             // _init_env
int guest_atexit(exit_function function);                                    // atexit: 0 or -1
int guest_cxa_atexit(exit_function function, void* argument, void* module);  // __cxa_atexit: 0 or -1
[[noreturn]] void guest_libc_exit(int status);                               // exit
void guest_finalize(void* module_handle);                                    // H2e8t5ScQGc#libc

// The Itanium static-initialisation guards on a 64-bit guard word (bit 0: initialised; the upper half: the owner).
int guard_acquire(uint64_t* guard);  // __cxa_guard_acquire: 1 when the caller must initialise
void guard_release(uint64_t* guard);  // __cxa_guard_release
void guard_abort(uint64_t* guard);    // 2emaaluWzUw#libc

[[noreturn]] void stack_fail();  // __stack_chk_fail: exit code 22

void* guest_memset(void* destination, int value, size_t size);
void* guest_memcpy(void* destination, const void* source, size_t size);
void* guest_memmove(void* destination, const void* source, size_t size);
int guest_memcmp(const void* a, const void* b, size_t size);
size_t guest_strlen(const char* text);

void* guest_tls_get_addr(const tls_index* index);  // __tls_get_addr
void* guest_procparam();                           // sceKernelGetProcParam
void guest_set_heap_api(void* api);                // _sceKernelRtldSetApplicationHeapAPI

// The exit callback handed to the game's entry point.
void guest_exit();
