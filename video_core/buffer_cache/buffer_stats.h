// Diagnostics fed by every ObtainBuffer: the written-bindings report (ZELTOR_WRITTEN_BINDINGS) and the per-region
// buffer statistics with hot-window reuse distances (ZELTOR_BUFFER_STATS). Both print on standard output.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace VideoCore {

// The 256 MiB of guest addresses whose traffic is kept at 1 MiB granularity.
inline constexpr uint64_t kHotRegion = 0x104;

// ZELTOR_WRITTEN_BINDINGS_RANGE: "lo-hi", both hexadecimal with an optional 0x; unset {0, all ones}, no "-" hi all
// ones.
struct AddressRange {
    uint64_t lo;
    uint64_t hi;
};
AddressRange ParseWrittenBindingsRange(const char* text);

// Notes a written range for the written-bindings report and prints the report every 5 s.
void NoteWrittenBinding(uint64_t addr, uint64_t size);

// The statistics of one guest region.
struct RegionStats {
    uint64_t stream_copies = 0;
    uint64_t stream_bytes = 0;
    uint64_t arena_bindings = 0;
    uint64_t arena_bytes = 0;
    uint64_t uploaded_bytes = 0;
};

// The buffer statistics and their 5 s report; the clock and the frame counter are inputs, so that tests can step
// them.
class BufferStats {
public:
    // The key of an address: the fine key (1 MiB) inside the hot region, else the 256 MiB region.
    static uint64_t RegionKey(uint64_t addr);
    // The first address of a key's region.
    static uint64_t RegionAddress(uint64_t key);
    // The reuse bucket of a distance of `frames` (at least 1).
    static uint32_t ReuseBucket(uint64_t frames);

    // The start of a call: every 4096th call checks whether 5 s passed and prints; then the hot windows.
    void Feed(uint64_t addr, uint64_t size, uint64_t now_ns, uint64_t frame);
    void Stream(uint64_t addr, uint64_t size);
    void Arena(uint64_t addr, uint64_t size, uint64_t uploaded);
    // Prints the report for `elapsed` seconds and starts a new window.
    std::string Report(double elapsed);

    const std::map<uint64_t, RegionStats>& Regions() const { return regions; }
    const std::array<uint64_t, 7>& Reuse() const { return reuse; }
    void Start(uint64_t now_ns) { last_report = now_ns; }

private:
    std::map<uint64_t, RegionStats> regions;
    std::unordered_map<uint64_t, uint64_t> windows;
    std::array<uint64_t, 7> reuse{};
    uint64_t last_report = 0;
    uint64_t calls = 0;
};

// ZELTOR_BUFFER_STATS starts with "1" (read once).
bool BufferStatsEnabled();
// The process's statistics, fed from ObtainBuffer on the GPU thread.
void BufferStatsFeed(uint64_t addr, uint64_t size);
void BufferStatsStream(uint64_t addr, uint64_t size);
void BufferStatsArena(uint64_t addr, uint64_t size, uint64_t uploaded);

}  // namespace VideoCore
