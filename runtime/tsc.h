// The console's time-stamp counter. The game expects the counter to tick at the console's 1.594 GHz; the host's
// ticks at its own fixed rate. One calibration against the monotonic clock gives a 32.32 fixed-point multiplier
// from host to console ticks; the counter calls scale with it, and the game's own rdtsc instructions are rewritten
// into jumps to trampolines that scale the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint64_t console_tsc_hz = 1594000000;
// The trampoline area of the image placement.
inline constexpr size_t tsc_trampoline_capacity = 0x400000;

// Decides once whether the counter is scaled: 1 when the host counter was calibrated against the console's rate,
// 0 when the process clock (nanoseconds) stands in (ZELTOR_PS4_TSC=0, or a host counter that cannot be used).
// Later calls return the first decision. Until it is called, the counter calls run on the process clock.
int runtime_tsc_calibrate();

// Console ticks per host tick, 32.32 fixed point; trampolines read it through this address.
const uint64_t* runtime_tsc_multiplier();

// The scaled counter, or nanoseconds since the process started when not calibrated.
uint64_t runtime_read_tsc();
// The scaled counter minus its value at calibration, or nanoseconds since the process started.
uint64_t runtime_process_time_counter();
// 1,594,000,000 when calibrated, else 1,000,000,000.
uint64_t runtime_tsc_frequency();
// Microseconds since the process started.
uint64_t runtime_process_time_us();

// The guest's forms (System V), served through the kernel module's table; each is its runtime_ twin.
uint64_t read_tsc();
uint64_t tsc_frequency();
uint64_t process_time_counter();
uint64_t process_time();

// Patch statistics, summed over the segments patched.
struct tsc_patch_stats {
    uint32_t found;      // rdtsc instructions found
    uint32_t windows;    // patch windows made
    uint32_t moved;      // rdtsc moved together with a neighbouring one, inside its window
    uint32_t unpatched;  // rdtsc left as they were
};

// What a patch did, for diagnostics and tests.
struct tsc_window {
    uint64_t offset;            // image offset of the window
    uint32_t length;            // bytes replaced, 5 to 32
    uint32_t trampoline_length;
    size_t trampoline_offset;   // from the start of the trampoline area
};
struct tsc_patch_log {
    std::vector<tsc_window> windows;
    std::vector<uint64_t> unpatched;  // image offsets of the rdtsc left unpatched
};

// Rewrites the rdtsc instructions of the executable segment [image + segment_offset, + segment_size): each gets a
// window of whole instructions (at least 5 bytes) replaced by a near jump to a trampoline written at `*fill` in the
// trampoline area (tsc_trampoline_capacity bytes, within a 32-bit displacement of the segment), which runs the
// window's instructions with every rdtsc scaled by the multiplier at `multiplier` and jumps back. `*fill` advances
// by the bytes written; statistics are added to `*stats`. A site that cannot be patched safely stays as it was and
// reads the host counter unscaled; it is counted and reported on standard error. Runs before any guest code: the
// segment and the area must be writable.
void tsc_patch_segment(tsc_patch_stats* stats, unsigned char* image, uint64_t segment_offset, uint64_t segment_size,
                       unsigned char* trampolines, size_t* fill, const uint64_t* multiplier,
                       tsc_patch_log* log = nullptr);

// The line start-up prints after patching every executable segment.
void tsc_print_summary(const tsc_patch_stats& stats, size_t trampoline_bytes);
