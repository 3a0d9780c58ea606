// Host services that the runtime modules need in the same form on every thread: a jump-buffer pair that also
// restores the floating-point control state, positioned transfers that leave the file position alone, the local
// time-zone offset, random bytes, thread names and ids, sleeps, tree removal and CPU times. Plain procedures with the
// host's calling convention; the modules call these instead of the host.
#pragma once

#include <cstddef>
#include <cstdint>

// The jump buffer of zeltor_setjmp. The fault path builds calls to zeltor_longjmp by hand, so the layout is fixed.
struct zeltor_jmp_buf {
    alignas(16) unsigned char bytes[256];
};

inline constexpr size_t zeltor_jmp_rbx = 0;
inline constexpr size_t zeltor_jmp_rbp = 8;
inline constexpr size_t zeltor_jmp_rdi = 16;
inline constexpr size_t zeltor_jmp_rsi = 24;
inline constexpr size_t zeltor_jmp_r12 = 32;
inline constexpr size_t zeltor_jmp_r13 = 40;
inline constexpr size_t zeltor_jmp_r14 = 48;
inline constexpr size_t zeltor_jmp_r15 = 56;
inline constexpr size_t zeltor_jmp_rsp = 64;  // the stack pointer after zeltor_setjmp's return
inline constexpr size_t zeltor_jmp_rip = 72;  // zeltor_setjmp's return address
inline constexpr size_t zeltor_jmp_xmm6 = 80;  // xmm6 to xmm15, 16 bytes each
inline constexpr size_t zeltor_jmp_mxcsr = 240;  // u32
inline constexpr size_t zeltor_jmp_fpu_cw = 244;  // u16, the x87 control word
inline constexpr size_t zeltor_jmp_end = 246;

static_assert(zeltor_jmp_rsp == zeltor_jmp_rbx + 8 * 8);
static_assert(zeltor_jmp_xmm6 == zeltor_jmp_rip + 8);
static_assert(zeltor_jmp_mxcsr == zeltor_jmp_xmm6 + 10 * 16);
static_assert(zeltor_jmp_fpu_cw == zeltor_jmp_mxcsr + 4);
static_assert(zeltor_jmp_end <= sizeof(zeltor_jmp_buf));
static_assert(alignof(zeltor_jmp_buf) == 16);

extern "C" {

// Returns 0 when called, and again (with the value given to zeltor_longjmp) after a jump back. Restores the
// callee-saved registers of both host conventions, MXCSR and the x87 control word; neither touches fs or gs. The
// signal mask is not part of the buffer.
__attribute__((returns_twice)) int zeltor_setjmp(zeltor_jmp_buf* buffer);
[[noreturn]] void zeltor_longjmp(zeltor_jmp_buf* buffer, int value);  // value 0 is delivered as 1

// Host calls fail with errno values here, so there is no table from host error codes to errno: the errno is the
// host error.

// The errno of the calling thread's last failed positioned transfer, 0 if none failed yet.
int compat_last_io_error();

// Positioned transfers: bytes transferred (short only at the end of the file or after a failure part-way), or -1
// with errno. The file position does not move: the host's positioned calls never move it, so there is none to save
// and put back.
int64_t compat_pread(int fd, void* buffer, size_t size, int64_t offset);
int64_t compat_pwrite(int fd, const void* buffer, size_t size, int64_t offset);

// Local time minus UTC at `seconds` since the epoch, daylight saving included; 0 when it cannot be converted.
int64_t compat_utc_offset(int64_t seconds);

// 0, or -1 when the system random source fails.
int compat_random(void* buffer, size_t size);

// Names the calling thread; at most 63 characters (UTF-16 units) are kept.
void compat_set_thread_name(const char* utf8);

uint64_t compat_thread_id();

// 0 yields the processor; otherwise sleeps at least the time asked, rounded up to whole 100 ns. The host's
// nanosecond sleep needs no timer object per thread.
void compat_sleep_ns(uint64_t nanoseconds);

// 0, or -1 when any part of the tree could not be removed; a missing path gives 0.
int compat_remove_tree(const char* path);

// User and kernel CPU time in microseconds of the calling thread (flag set) or of the process: 0 or -1.
int compat_cpu_times(int thread_flag, uint64_t* user_us, uint64_t* kernel_us);

}  // extern "C"
