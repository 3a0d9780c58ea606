/*
 * Gathers and prints diagnostics about how buffer ranges are bound, uploaded and kept resident.
 * ObtainBuffer reports a written range to NoteWrittenBinding and, when statistics are on, calls
 * Feed first and then Stream or Arena, depending on the path that served the range. There is no
 * timer: both periodic reports are printed from inside these calls, so output stops when bindings
 * do. NoteWrittenBinding guards its table with a mutex, while the BufferStats methods share one
 * instance and take no lock.
 */
#include "video_core/buffer_cache/buffer_stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include <fmt/printf.h>

#include "common/stats.h"
#include "common/switches.h"
#include "video_core/buffer_cache/buffer_cache.h"

namespace VideoCore {

namespace {

constexpr uint64_t kReportPeriodNs = 5'000'000'000ull;

uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Only the first character counts, so "10" also switches on; an unset switch is off.
bool StartsWithOne(Common::SwitchName name) {
    const char* value = Common::Switch(name);
    return value != nullptr && value[0] == '1';
}

// Moves text to the first character it did not consume, which lets the caller look for a separator
// there.
uint64_t ParseHex(const char*& text) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    char* end = nullptr;
    const uint64_t value = std::strtoull(text, &end, 16);
    text = end;
    return value;
}

}  // namespace

// "1000-2000" gives 0x1000 to 0x2000; "1000" alone, or no text, leaves the upper end open.
AddressRange ParseWrittenBindingsRange(const char* text) {
    if (text == nullptr)
        return {0, ~0ull};
    AddressRange range{ParseHex(text), ~0ull};
    if (*text == '-') {
        ++text;
        range.hi = ParseHex(text);
    }
    return range;
}

void NoteWrittenBinding(uint64_t addr, uint64_t size) {
    static const bool enabled = StartsWithOne("ZELTOR_WRITTEN_BINDINGS");
    static const AddressRange range = ParseWrittenBindingsRange(Common::Switch("ZELTOR_WRITTEN_BINDINGS_RANGE"));
    // The range is half-open: with a lower end of 0x1000, a binding of 0x100 bytes at 0xF00 is
    // left out.
    if (!enabled || addr + size <= range.lo || addr >= range.hi)
        return;
    using Key = std::tuple<uint64_t, uint32_t, const char*, uint64_t>;
    static std::mutex mutex;
    static std::map<Key, uint64_t> bindings;
    static uint64_t window = NowNs();
    std::scoped_lock lock{mutex};
    const WrittenBindingSource source = written_binding_source;
    // The kind takes part in the key as a pointer, not as text, and is printed up to a whole
    // period later, so it must point to a string that lives on.
    ++bindings[Key{addr, static_cast<uint32_t>(size), source.kind, source.shader_hash}];
    const uint64_t now = NowNs();
    if (now - window < kReportPeriodNs)
        return;
    window = now;
    std::vector<std::pair<Key, uint64_t>> sorted(bindings.begin(), bindings.end());
    // Stable, so equal counts stay in the map's order, by ascending address.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("Written bindings (5 s, %zu ranges; kind, shader):", sorted.size());
    for (size_t i = 0; i < sorted.size() && i < 16; ++i) {
        const auto& [key, count] = sorted[i];
        std::printf(" [%#llx+%#x x%llu %s %#llx]", static_cast<unsigned long long>(std::get<0>(key)),
                    std::get<1>(key), static_cast<unsigned long long>(count), std::get<2>(key),
                    static_cast<unsigned long long>(std::get<3>(key)));
    }
    std::printf("\n");
    std::fflush(stdout);
    bindings.clear();
}

// The hot 256 MiB region is split into 1 MiB keys marked by bit 40; other addresses share one key
// per 256 MiB. Address 0x212345678 gives 0x21, or 0x10000002123 if its region is the hot one.
// Plain keys stay below 2^36, so the two kinds cannot collide.
uint64_t BufferStats::RegionKey(uint64_t addr) {
    if ((addr >> 28) == kHotRegion)
        return (addr >> 20) | (1ull << 40);
    return addr >> 28;
}

// The shift moves the marker to bit 60, where the mask removes it: 0x10000002123 becomes
// 0x212300000.
uint64_t BufferStats::RegionAddress(uint64_t key) {
    if (key < (1ull << 40))
        return key << 28;
    return (key << 20) & ((1ull << 60) - 1);
}

// Needs at least 1, since 0 would wrap around; Feed skips repeats within a frame. Distance 4 gives
// bucket 3, 8 gives 4 and 17 gives 6.
uint32_t BufferStats::ReuseBucket(uint64_t frames) {
    if (frames <= 4)
        return static_cast<uint32_t>(frames - 1);
    if (frames <= 8)
        return 4;
    if (frames <= 16)
        return 5;
    return 6;
}

void BufferStats::Feed(uint64_t addr, uint64_t size, uint64_t now_ns, uint64_t frame) {
    // Looks at the elapsed time only on each 4096th call.
    if ((++calls & 0xFFF) == 0) {
        const double elapsed = static_cast<double>(now_ns - last_report) / 1e9;
        if (elapsed >= 5.0) {
            const std::string text = Report(elapsed);
            std::fwrite(text.data(), 1, text.size(), stdout);
            last_report = now_ns;
        }
    }
    if ((addr >> 28) != kHotRegion || size == 0)
        return;
    // Windows are 64 KiB and the last is inclusive: 0x20 bytes from offset 0x1FFF0 touch windows 1
    // and 2.
    for (uint64_t window = addr >> 16; window <= (addr + size - 1) >> 16; ++window) {
        const auto [it, inserted] = windows.try_emplace(window, frame);
        if (inserted || it->second == frame)
            continue;
        ++reuse[ReuseBucket(frame - it->second)];
        it->second = frame;
    }
}

void BufferStats::Stream(uint64_t addr, uint64_t size) {
    RegionStats& region = regions[RegionKey(addr)];
    ++region.stream_copies;
    region.stream_bytes += size;
}

void BufferStats::Arena(uint64_t addr, uint64_t size, uint64_t uploaded) {
    RegionStats& region = regions[RegionKey(addr)];
    ++region.arena_bindings;
    region.arena_bytes += size;
    region.uploaded_bytes += uploaded;
}

// Clears the reuse counts and regions but keeps windows, so reuse distances carry on across
// reports.
std::string BufferStats::Report(double elapsed) {
    std::string text = fmt::sprintf(
        "Buffer stats (%.1f s, per second): region, stream copies/bytes, arena bindings, re-uploaded bytes\n",
        elapsed);
    text += fmt::sprintf("  hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): %llu %llu %llu %llu %llu "
                         "%llu %llu\n",
                         reuse[0], reuse[1], reuse[2], reuse[3], reuse[4], reuse[5], reuse[6]);
    reuse.fill(0);
    for (const auto& [key, region] : regions) {
        const bool fine = key >= (1ull << 40);
        // A 1 MiB row needs an average of 1 MB per second, or 5,000,000 bytes over 5 s; 256 MiB
        // rows have no such limit.
        if (fine && static_cast<double>(region.stream_bytes + region.uploaded_bytes) < 1'000'000.0 * elapsed)
            continue;
        text += fmt::sprintf("  %#012llx: %8.0f copies %8.2f MB, %8.0f arena %8.2f MB bound, %8.2f MB uploads\n",
                            RegionAddress(key), region.stream_copies / elapsed,
                            region.stream_bytes / elapsed / 1e6, region.arena_bindings / elapsed,
                            region.arena_bytes / elapsed / 1e6, region.uploaded_bytes / elapsed / 1e6);
    }
    regions.clear();
    return text;
}

namespace {

BufferStats& Stats() {
    static BufferStats stats = [] {
        BufferStats created;
        created.Start(NowNs());
        return created;
    }();
    return stats;
}

}  // namespace

bool BufferStatsEnabled() {
    static const bool enabled = StartsWithOne("ZELTOR_BUFFER_STATS");
    return enabled;
}

void BufferStatsFeed(uint64_t addr, uint64_t size) {
    Stats().Feed(addr, size, NowNs(), ZeltorStats::gpu_frames.load(std::memory_order_relaxed));
}

void BufferStatsStream(uint64_t addr, uint64_t size) {
    Stats().Stream(addr, size);
}

void BufferStatsArena(uint64_t addr, uint64_t size, uint64_t uploaded) {
    Stats().Arena(addr, size, uploaded);
}

void BufferCache::ReportResidency() const {
    std::vector<std::pair<uint64_t, uint64_t>> sorted;
    // Bytes go first in the pair so that the descending sort ranks by size.
    for (const auto& [region, bytes] : resident_by_region)
        sorted.emplace_back(bytes, region);
    std::sort(sorted.begin(), sorted.end(), std::greater<>{});
    std::string text = "VRAM:   arena by guest region:";
    for (size_t i = 0; i < sorted.size() && i < 10; ++i)
        text += fmt::sprintf(" %#llx:%llu MiB", sorted[i].second << 28, sorted[i].first >> 20);
    text += " | by use:";
    for (const auto& [use, bytes] : resident_by_use)
        text += fmt::sprintf(" %s %llu MiB", use, bytes >> 20);
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace VideoCore
