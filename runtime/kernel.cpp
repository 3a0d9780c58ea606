// The kernel module: process queries, exit and debug stops, signals, sysctl, getrusage, and the table through which
// the resolver binds these, the counter calls, one-time initialisation and thread keys (runtime/kernel_keys.cpp).
#include "runtime/kernel.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/thread_block.h"
#include "runtime/compat.h"
#include "runtime/kernel_time.h"
#include "runtime/loader.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"
#include "runtime/tsc.h"

namespace {

char boot_name[] = "eboot.bin";
// guest_getargv hands out this array itself, not a copy, so it needs static storage. The null
// entry ends the list, and the fixed 1 from guest_getargc has to match the number of entries
// before it.
char* guest_argv[] = {boot_name, nullptr};

// ---- Signals ----

constexpr int32_t signal_count = 128;

// Shared by all threads, hence atomic. Entries start null, so the first guest_signal for a number
// returns null. Entry 0 stays unused because valid numbers start at 1.
std::atomic<void*> handlers[signal_count];  // recorded, never called: host signals are not forwarded
// Starts with no signal blocked in each new thread; nothing is inherited from the creating thread.
thread_local guest_sigset signal_mask;

enum : int32_t { sig_block = 1, sig_unblock = 2, sig_setmask = 3 };

// Lets a libc-style call fail in one return statement. It takes the plain errno (console_einval),
// not the 0x80020000 form, because the guest reads the cell as an errno.
int32_t libc_failure(int32_t console_errno) {
    *runtime_errno() = console_errno;
    return -1;
}

// ---- Debug stop ----

constexpr size_t scanned_words = 2048;
// The scan ends at whichever limit comes first: 2048 words, which is 16 KiB of stack, or 24
// printed lines.
constexpr int listed_frames = 24;

// The high end of the stack that holds `sp`, or 0 when no known stack holds it.
uintptr_t stack_end_above(uintptr_t sp) {
    // The bounds in the thread block are tried first, but count only when `sp` lies between them.
    // A thread running on some other stack falls through to the pthread query.
    if (const auto* block = static_cast<const unsigned char*>(platform::thread_block_current())) {
        uintptr_t base, limit;
        std::memcpy(&base, block + platform::thread_block_stack_base, sizeof base);
        std::memcpy(&limit, block + platform::thread_block_stack_limit, sizeof limit);
        if (limit <= sp && sp < base) return base;
    }
    uintptr_t end = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low;
        size_t size;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            const auto start = reinterpret_cast<uintptr_t>(low);
            // The order matters: with `start <= sp` known, the unsigned subtraction cannot wrap,
            // and comparing the distance with `size` avoids forming an end address first.
            if (start <= sp && sp - start < size) end = start + size;
        }
        // Needed once pthread_getattr_np has succeeded, even if reading the stack bounds then
        // failed, because the attribute object may own memory.
        pthread_attr_destroy(&attr);
    }
    return end;
}

// With opcode 0xFF, the value 2 in the middle three bits of the ModRM byte selects a near indirect
// call. For `call rax`, bytes FF D0: 0xD0 >> 3 is 0x1A, and its low three bits are 2.
bool modrm_reg_is_2(uint8_t modrm) { return ((modrm >> 3) & 7) == 2; }

// Whether the bytes before `w` look like the end of a call instruction: a relative call, or an indirect call
// through a register or memory operand of two to seven bytes.
bool follows_call(const uint8_t* w) {
    // Reads up to seven bytes before `w`, so the caller must make sure those are readable. Only
    // byte patterns are compared, so a leftover or chance value on the stack can also match.
    return w[-5] == 0xE8 || (w[-2] == 0xFF && modrm_reg_is_2(w[-1])) || (modrm_reg_is_2(w[-2]) && w[-3] == 0xFF) ||
           (w[-6] == 0xFF && modrm_reg_is_2(w[-5])) || (modrm_reg_is_2(w[-6]) && w[-7] == 0xFF);
}

// Lists the return addresses into the image found on the stack above `sp`.
void print_image_returns(uintptr_t sp) {
    const uintptr_t start = runtime_image_start, end = runtime_image_end;
    // Counted in 8-byte words: with `sp` 0x100 bytes below the top of its stack, the count drops
    // from 2048 to 32.
    size_t words = scanned_words;
    // Never read past the stack's end: above it there may be nothing mapped.
    if (const uintptr_t top = stack_end_above(sp); top && (top - sp) / 8 < words) words = (top - sp) / 8;
    const auto* stack = reinterpret_cast<const volatile uintptr_t*>(sp);
    int listed = 0;
    for (size_t i = 0; i < words && listed < listed_frames; ++i) {
        const uintptr_t w = stack[i];
        // This test must come before follows_call, which dereferences the value. The margin of 8
        // keeps the seven bytes it looks back at inside the image.
        if (w < start + 8 || w >= end) continue;
        if (!follows_call(reinterpret_cast<const uint8_t*>(w))) continue;
        // Both numbers are relative, to `sp` and to the image start, so they can be compared
        // between runs that load the image elsewhere.
        std::fprintf(stderr, "  stack +0x%x: image+0x%llx\n", unsigned(i * 8), (unsigned long long)(w - start));
        ++listed;
    }
}

// The flush follows the report so that the report's own buffered lines also get out before the
// process ends.
[[noreturn]] void report_and_end(int status) {
    runtime_report();
    std::fflush(nullptr);
    runtime_terminate(status);
}

// ---- sysctl ----

enum : int32_t { ctl_kern = 1, ctl_hw = 6, kern_arnd = 37, hw_ncpu = 3, hw_pagesize = 7 };

constexpr int32_t console_cpu_count = 7;
// Answers both guest_getpagesize and the hw_pagesize sysctl, so the guest sees one page size
// whatever the host uses.
constexpr int32_t console_page_size = 16384;

}  // namespace

// ---- Process queries ----

int32_t guest_getpagesize() { return console_page_size; }
int32_t guest_getpid() { return 1000; }
int32_t guest_sched_yield() {
    compat_sleep_ns(0);
    return 0;
}
int32_t guest_getargc() { return 1; }
char** guest_getargv() { return guest_argv; }

int32_t guest_get_module_info_from_addr(uintptr_t, int32_t flags, void* info) {
    // Flags are checked before the pointer, so a call with both wrong gets EINVAL rather than
    // EFAULT. `info` is not written on any path.
    if (flags >= 3) return kernel_einval;
    if (!info) return kernel_efault;
    return kernel_esrch;  // no module is ever found
}

int32_t guest_mlock(void*, size_t) { return 0; }
int32_t guest_munlock(void*, size_t) { return 0; }

int32_t guest_uuid_create(uint8_t* uuid) {
    if (!uuid) return kernel_einval;
    uint32_t random[4];
    // The bytes go into a local first, so a failed draw leaves the guest's buffer untouched.
    if (compat_random(random, sizeof random) != 0) return kernel_eio;
    std::memcpy(uuid, random, sizeof random);
    // Only the high four bits are replaced: 0xAB becomes 0x4B.
    uuid[6] = uint8_t((uuid[6] & 0x0F) | 0x40);  // version 4
    // Only the top two bits are replaced: 0xFF becomes 0xBF.
    uuid[8] = uint8_t((uuid[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    return 0;
}

int32_t guest_elf_phdr_match_addr(void*, uintptr_t) { return 0; }
int32_t guest_is_signal_return(void*) { return 0; }
void guest_pthread_cxa_finalize(void*) {}

int32_t guest_print_backtrace() {
    std::fputs("Runtime: guest requested a backtrace (not available)\n", stderr);
    return 0;
}

// ---- Ways the process ends ----

void guest_exit_now(int32_t status) {
    std::printf("Runtime: guest requested _exit(%d)\n", status);
    report_and_end(status);
}

// Must not be inlined: __builtin_return_address(0) has to give the guest's call site, not the
// return address of an enclosing function.
[[gnu::noinline]] void guest_debug_raise_exception(uint32_t code, uint64_t argument) {
    uintptr_t sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    const auto caller = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    std::fprintf(stderr, "STOP: guest raised debug exception code=0x%x argument=0x%llx\n", code,
                 (unsigned long long)argument);
    std::fprintf(stderr, "  caller image+0x%llx\n", (unsigned long long)(caller - runtime_image_start));
    // Has to run before report_and_end, which does not return.
    print_image_returns(sp);
    report_and_end(23);
}

void guest_unwind_stop() {
    std::fputs("STOP: guest C++ exception unwinding (sigreturn/__Ux86_64_setcontext) is not supported\n", stderr);
    report_and_end(23);
}

// ---- Signals ----

void* guest_signal(int32_t number, void* handler) {
    if (number < 1 || number >= signal_count) {
        *runtime_errno() = console_einval;
        // All ones is SIG_ERR, the failure value signal() callers compare with.
        return reinterpret_cast<void*>(~uintptr_t(0));
    }
    // One atomic step, so two threads setting the same number each get back the handler they
    // replaced. Relaxed order is enough because the pointer is only stored and returned.
    void* previous = handlers[number].exchange(handler, std::memory_order_relaxed);
    std::printf("Runtime: guest signal(%d) handler recorded (host signals are not forwarded)\n", number);
    return previous;
}

int32_t guest_sigprocmask(int32_t how, const guest_sigset* set, guest_sigset* old) {
    // Saved before any change, so `old` receives the previous mask. It is filled even when `how`
    // is then rejected.
    if (old) *old = signal_mask;
    // A pure query: without a set, `how` is not checked at all.
    if (!set) return 0;
    for (int i = 0; i < 4; ++i) {
        // A bad `how` fails on the first pass, before any word has changed. For example,
        // unblocking 0x2 from a mask word of 0x6 leaves 0x4.
        switch (how) {
        case sig_block: signal_mask.bits[i] |= set->bits[i]; break;
        case sig_unblock: signal_mask.bits[i] &= ~set->bits[i]; break;
        case sig_setmask: signal_mask.bits[i] = set->bits[i]; break;
        default: return libc_failure(console_einval);
        }
    }
    return 0;
}

int32_t guest_sigfillset(guest_sigset* set) {
    if (!set) return libc_failure(console_einval);
    for (uint32_t& word : set->bits) word = ~0u;
    return 0;
}

int32_t guest_sigemptyset(guest_sigset* set) {
    if (!set) return libc_failure(console_einval);
    for (uint32_t& word : set->bits) word = 0;
    return 0;
}

// ---- Resource usage and sysctl ----

int32_t guest_getrusage(int32_t who, guest_rusage* usage) {
    if ((who != 0 && who != 1) || !usage) return libc_failure(console_einval);
    *usage = {};
    uint64_t user_us, system_us;
    // If the times cannot be read, the record stays all zero and the call still reports success.
    if (compat_cpu_times(who == 1, &user_us, &system_us) == 0) {
        // Splits microseconds into whole seconds and a remainder: 2500000 becomes 2 s and 500000
        // us.
        usage->user = {int64_t(user_us / 1000000), int64_t(user_us % 1000000)};
        usage->system = {int64_t(system_us / 1000000), int64_t(system_us % 1000000)};
    }
    return 0;
}

int32_t guest_sysctl(const int32_t* name, uint32_t name_length, void* old, size_t* old_length, const void* new_value,
                     size_t) {
    // Every value is read-only here: passing a new value fails with EINVAL, even for a name that
    // could be read.
    if (!name || name_length < 2 || new_value) return libc_failure(console_einval);
    if (name[0] == ctl_hw && (name[1] == hw_ncpu || name[1] == hw_pagesize)) {
        if (!old_length) return libc_failure(console_einval);
        const int32_t value = name[1] == hw_ncpu ? console_cpu_count : console_page_size;
        // A null `old` asks for the size only: the length becomes 4 and no value is copied. A
        // buffer shorter than 4 bytes fails with ENOMEM before anything is written.
        if (old) {
            if (*old_length < sizeof value) return libc_failure(console_enomem);
            std::memcpy(old, &value, sizeof value);
        }
        *old_length = sizeof value;
        return 0;
    }
    // Here the incoming length is the number of random bytes wanted. It is left as it was, and
    // there is no size-only query, so both pointers are required.
    if (name[0] == ctl_kern && name[1] == kern_arnd) {
        if (!old || !old_length) return libc_failure(console_einval);
        if (compat_random(old, *old_length) != 0) return libc_failure(console_eio);
        return 0;
    }
    // Any other name ends the process with status 21 instead of returning an error. At most eight
    // of its numbers are printed, and the runtime report is not produced on this path.
    std::fputs("STOP: unsupported sysctl mib", stderr);
    for (uint32_t i = 0; i < name_length && i < 8; ++i) std::fprintf(stderr, " %d", name[i]);
    std::fputc('\n', stderr);
    std::fflush(nullptr);
    runtime_terminate(21);
}

// ---- The table ----

namespace {

// Accepts a function of any signature and drops its type, so the compiler cannot check a row
// against what the guest passes. The signature has to be matched by hand.
template <typename F>
constexpr export_entry row(const char* name, F* procedure) {
    return {name, reinterpret_cast<const void*>(procedure)};
}

// In the console's order.
const export_entry exports[] = {
    row("sceKernelClockGettime", guest_kernel_clock_gettime),
    row("clock_gettime", guest_clock_gettime),
    row("clock_getres", guest_clock_getres),
    row("sceKernelGetProcessTime", process_time),
    row("sceKernelGetProcessTimeCounter", process_time_counter),
    row("sceKernelGetProcessTimeCounterFrequency", guest_process_time_counter_frequency),
    row("sceKernelReadTsc", read_tsc),
    row("sceKernelGetTscFrequency", tsc_frequency),
    row("sceKernelUsleep", guest_kernel_usleep),
    row("usleep", guest_kernel_usleep),
    row("sleep", guest_sleep),
    row("nanosleep", guest_nanosleep),
    row("sceKernelNanosleep", guest_kernel_nanosleep),
    row("sceKernelGettimezone", guest_kernel_gettimezone),
    row("gettimeofday", guest_gettimeofday),
    row("sceKernelGettimeofday", guest_kernel_gettimeofday),
    row("time", guest_time),
    row("getpagesize", guest_getpagesize),
    row("getpid", guest_getpid),
    row("sched_yield", guest_sched_yield),
    row("_exit", guest_exit_now),
    row("sceKernelDebugRaiseException", guest_debug_raise_exception),
    row("sceKernelDebugRaiseExceptionOnReleaseMode", guest_debug_raise_exception),
    row("sceKernelPrintBacktraceWithModuleInfo", guest_print_backtrace),
    row("getargc", guest_getargc),
    row("getargv", guest_getargv),
    row("sceKernelGetModuleInfoFromAddr", guest_get_module_info_from_addr),
    row("sceKernelMlock", guest_mlock),
    row("sceKernelMunlock", guest_munlock),
    row("sceKernelUuidCreate", guest_uuid_create),
    row("__elf_phdr_match_addr", guest_elf_phdr_match_addr),
    row("_is_signal_return", guest_is_signal_return),
    row("__pthread_cxa_finalize", guest_pthread_cxa_finalize),
    row("sigreturn", guest_unwind_stop),
    row("__Ux86_64_setcontext", guest_unwind_stop),
    row("signal", guest_signal),
    row("sigprocmask", guest_sigprocmask),
    row("_sigprocmask", guest_sigprocmask),
    row("sigfillset", guest_sigfillset),
    row("sigemptyset", guest_sigemptyset),
    row("getrusage", guest_getrusage),
    row("sysctl", guest_sysctl),
    row("scePthreadOnce", guest_once),
    row("pthread_once", guest_posix_once),
    row("scePthreadKeyCreate", guest_key_create),
    row("scePthreadKeyDelete", guest_key_delete),
    row("scePthreadSetspecific", guest_setspecific),
    row("scePthreadGetspecific", guest_getspecific),
    row("pthread_key_create", guest_posix_key_create),
    row("pthread_key_delete", guest_posix_key_delete),
    row("pthread_setspecific", guest_posix_setspecific),
    row("pthread_getspecific", guest_getspecific),
};

// Taken from the array, so a new row reaches the resolver and the name listing without another
// edit.
constexpr size_t export_count = sizeof exports / sizeof exports[0];

}  // namespace

size_t runtime_kernel_export_count() { return export_count; }
// A row at or past the count gives nullptr instead of reading beyond the table.
const char* runtime_kernel_export_name(size_t row) { return row < export_count ? exports[row].name : nullptr; }

const void* runtime_kernel_resolve(const char* nid) { return runtime_lookup(exports, export_count, nid); }
