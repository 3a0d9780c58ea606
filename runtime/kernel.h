// The kernel module: how every runtime module reports errors to the game (console error codes and the guest
// errno), and the kernel's process queries, exit and debug stops, signals, sysctl, getrusage, one-time
// initialisation and thread-specific data keys.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Error conventions ----------------------------------------------------------------------------------------------
//
// Console-style calls (sceKernel, scePthread, sceFiber and the other console libraries) return 0 or an error code;
// the kernel-style codes are 0x80020000 plus the console errno. POSIX thread-style calls return the console errno
// itself, the low 16 bits of the code. libc-style calls set the guest errno and return -1.

// The console's errno numbers (BSD numbering), as far as the runtime reports them.
enum : int32_t {
    console_eperm = 1,
    console_enoent = 2,
    console_esrch = 3,
    console_eio = 5,
    console_edeadlk = 11,
    console_enomem = 12,
    console_eacces = 13,
    console_efault = 14,
    console_ebusy = 16,
    console_einval = 22,
    console_enospc = 28,
    console_eagain = 35,
    console_etimedout = 60,
    console_enametoolong = 63,
    console_eoverflow = 84,
    console_ecanceled = 85,
};

constexpr int32_t kernel_error(int32_t console_errno) { return int32_t(0x80020000u | uint32_t(console_errno)); }

// The POSIX thread-style result of a console-style code.
constexpr int32_t posix_result(int32_t code) { return code & 0xFFFF; }

inline constexpr int32_t kernel_eperm = kernel_error(console_eperm);
inline constexpr int32_t kernel_enoent = kernel_error(console_enoent);
inline constexpr int32_t kernel_esrch = kernel_error(console_esrch);
inline constexpr int32_t kernel_eio = kernel_error(console_eio);
inline constexpr int32_t kernel_edeadlk = kernel_error(console_edeadlk);
inline constexpr int32_t kernel_enomem = kernel_error(console_enomem);
inline constexpr int32_t kernel_eacces = kernel_error(console_eacces);
inline constexpr int32_t kernel_efault = kernel_error(console_efault);
inline constexpr int32_t kernel_ebusy = kernel_error(console_ebusy);
inline constexpr int32_t kernel_einval = kernel_error(console_einval);
inline constexpr int32_t kernel_enospc = kernel_error(console_enospc);
inline constexpr int32_t kernel_eagain = kernel_error(console_eagain);
inline constexpr int32_t kernel_etimedout = kernel_error(console_etimedout);
inline constexpr int32_t kernel_enametoolong = kernel_error(console_enametoolong);
inline constexpr int32_t kernel_ecanceled = kernel_error(console_ecanceled);

// The calling thread's guest errno cell (one per host thread). The guest reaches the same cell through __error.
int32_t* runtime_errno();

// The console errno for an errno value of the host's C library; anything the console has no number for is EIO (5).
// Callers store the result in the guest errno cell or OR it into 0x80020000.
int32_t runtime_guest_errno(int host_errno);

// Runs the calling thread's thread-key destructors; the thread module calls it when a guest thread ends.
void runtime_thread_keys_cleanup();

// ---- Host side --------------------------------------------------------------------------------------------------------

// The kernel module's resolver is declared in runtime/module_resolvers.h.

// The number of rows in the kernel module's table, and row i's console name (for tests and reports).
size_t runtime_kernel_export_count();
const char* runtime_kernel_export_name(size_t row);

// ---- Guest side: called by the game's code (System V, the host's convention here) -------------------------------------

// The console's 128-bit signal set.
struct guest_sigset {
    uint32_t bits[4];
};

struct guest_timeval {
    int64_t seconds;
    int64_t microseconds;
};

// The console's resource-usage record: the user and system processor times, then fields the runtime leaves zero.
struct guest_rusage {
    guest_timeval user;
    guest_timeval system;
    int64_t other[14];
};
static_assert(sizeof(guest_rusage) == 144);

using guest_once_routine = void (*)();
using guest_key_destructor = void (*)(void* value);

// Process queries.
int32_t guest_getpagesize();  // 16384
int32_t guest_getpid();       // 1000
int32_t guest_sched_yield();  // yields; 0
int32_t guest_getargc();      // 1
char** guest_getargv();       // {"eboot.bin", null}
int32_t guest_get_module_info_from_addr(uintptr_t address, int32_t flags, void* info);  // never finds a module
int32_t guest_mlock(void* address, size_t size);    // 0
int32_t guest_munlock(void* address, size_t size);  // 0
int32_t guest_uuid_create(uint8_t* uuid);           // a random version-4 UUID
int32_t guest_elf_phdr_match_addr(void* phdr, uintptr_t address);  // 0
int32_t guest_is_signal_return(void* context);                     // 0
void guest_pthread_cxa_finalize(void* module);                     // nothing
int32_t guest_print_backtrace();  // a line on standard error; 0

// Ways the process ends.
[[noreturn]] void guest_exit_now(int32_t status);                              // _exit
[[noreturn]] void guest_debug_raise_exception(uint32_t code, uint64_t argument);  // exit code 23
[[noreturn]] void guest_unwind_stop();  // sigreturn and __Ux86_64_setcontext: exit code 23

// Signals: handlers are recorded, never called; the mask is per thread and influences nothing.
void* guest_signal(int32_t number, void* handler);
int32_t guest_sigprocmask(int32_t how, const guest_sigset* set, guest_sigset* old);
int32_t guest_sigfillset(guest_sigset* set);
int32_t guest_sigemptyset(guest_sigset* set);

int32_t guest_getrusage(int32_t who, guest_rusage* usage);
int32_t guest_sysctl(const int32_t* name, uint32_t name_length, void* old, size_t* old_length, const void* new_value,
                     size_t new_length);

// One-time initialisation on the guest's 32-bit once word (0 not run, 2 running, 1 done).
int32_t guest_once(int32_t* once, guest_once_routine routine);        // scePthreadOnce
int32_t guest_posix_once(int32_t* once, guest_once_routine routine);  // pthread_once

// Thread-specific data keys 1..255.
int32_t guest_key_create(int32_t* key, guest_key_destructor destructor);  // scePthreadKeyCreate
int32_t guest_key_delete(int32_t key);                                    // scePthreadKeyDelete
int32_t guest_setspecific(int32_t key, const void* value);                // scePthreadSetspecific
void* guest_getspecific(int32_t key);  // scePthreadGetspecific and pthread_getspecific
int32_t guest_posix_key_create(int32_t* key, guest_key_destructor destructor);
int32_t guest_posix_key_delete(int32_t key);
int32_t guest_posix_setspecific(int32_t key, const void* value);
