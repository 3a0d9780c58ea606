// The guest address space and the kernel library's memory calls, driven in-process: the calls' results and errors,
// the tables behind them, the host mappings they leave (read back from /proc/self/maps, where every guest view shows
// the backing offset it maps), the GPU layer's seam and its events.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/switches.h"
#include "platform/memory.h"
#include "runtime/import_names.h"
#include "runtime/kernel.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "runtime/module_resolvers.h"

// The runtime keeps its own copy of the region-cache bit, since it includes nothing of the GPU side.
static_assert(disable_region_cache == Common::OptimizationBits::kNoRegionCache);

namespace {

namespace gm = guest_memory;
namespace km = kernel_memory;

// The calls under test refuse lengths and offsets that are not multiples of these 16 KiB. Host
// pages can be smaller, so tests that work below this size ask platform::page_size() instead.
constexpr uint64_t page = 0x4000;
constexpr int32_t einval = gm::error_invalid, enomem = gm::error_no_memory, eagain = gm::error_again,
                  eacces = gm::error_access;
// On the host, 0x33 shows as "rw-" and 0x11 as "r--", which the permission checks below rely on.
// Values with bits outside 0x37, such as 0x08 or 0x40, are refused by the calls.
constexpr int32_t rw = 0x33, ro = 0x11;

// ---- Helpers ----

struct host_mapping {
    // The range is half-open, and the zero defaults make an empty record recognisable: start and
    // end are both 0 and `perms` is empty, so a comparison with any real permission string fails.
    uint64_t start = 0, end = 0;
    std::string perms;
    uint64_t offset = 0;
    std::string path;
};

// The host's mapping holding `address` (an empty record when none does).
host_mapping host_map_at(uint64_t address) {
    // The list is read again on every call, so a record describes the moment of the call and goes
    // stale with the next map, unmap or protection change.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        host_mapping m;
        // A line holds range, permissions, offset, device, inode and path in that order. The
        // offset is hexadecimal without a prefix, hence std::hex before it; device and inode go
        // into strings so that their format does not matter.
        std::string range, device, inode;
        in >> range >> m.perms >> std::hex >> m.offset >> device >> inode;
        // The rest of the line is taken whole because a path may contain spaces, as the "
        // (deleted)" that Linux appends to a memfd name does. An anonymous mapping has no path and
        // leaves the field empty.
        std::getline(in >> std::ws, m.path);
        m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (address >= m.start && address < m.end) return m;
    }
    return {};
}

// Guest memory is backed by a memfd, and its name in the path column tells a guest view from a
// bare reservation or the process's own memory.
bool is_guest_view(const host_mapping& m) { return m.path.find("memfd:zeltor-guest") != std::string::npos; }

// The backing offset the host shows at `address`.
uint64_t view_offset(uint64_t address) {
    // The host lists the offset of a mapping's first byte, and neighbouring views may be merged
    // into one line, so the distance into the line is added. With a line starting at 0x200000000
    // and offset 0x10000, address 0x200004000 gives 0x14000. For an unmapped address the empty
    // record makes the result the address itself.
    const host_mapping m = host_map_at(address);
    return m.offset + (address - m.start);
}

// Searches the whole budget, so in a fresh address space the blocks line up from offset 0. The
// checks are EXPECT because the ASSERT macros cannot be used in a function that returns a value;
// after a failure the caller may get the preset -1.
int64_t allocate(uint64_t length, uint64_t alignment = 0, int32_t type = 0) {
    int64_t offset = -1;
    EXPECT_EQ(km::direct_allocate(0, INT64_MAX, length, alignment, type, &offset), 0);
    return offset;
}

// `address` is both input and output: it carries the hint in, or the exact place when `flags` has
// gm::map_fixed, and the call stores the chosen place in it. With `at` left at 0 and no flags the
// runtime chooses.
uint64_t map_direct(int64_t offset, uint64_t length, int32_t prot = rw, uint64_t at = 0, int32_t flags = 0) {
    void* address = reinterpret_cast<void*>(at);
    EXPECT_EQ(km::direct_map(&address, length, prot, flags, offset, 0), 0);
    return reinterpret_cast<uint64_t>(address);
}

// Works like map_direct but takes no offset, since the runtime picks the backing pages of flexible
// memory itself.
uint64_t map_flexible(uint64_t length, int32_t prot = rw, uint64_t at = 0, int32_t flags = 0) {
    void* address = reinterpret_cast<void*>(at);
    EXPECT_EQ(km::map_flexible(&address, length, prot, flags), 0);
    return reinterpret_cast<uint64_t>(address);
}

unsigned char* bytes(uint64_t address) { return reinterpret_cast<unsigned char*>(address); }

// `found` is 1 for a gap below the last mapping too, so `backed` is the field that separates real
// memory from gaps and reservations. `found` is 0 past the last mapping.
struct region {
    int found;
    uint64_t start, end;
    int backed;
};
region region_at(uint64_t address) {
    region r{};
    r.found = runtime_memory_region(address, &r.start, &r.end, &r.backed);
    return r;
}

// Every test starts from an empty address space, whatever ran before it in this process.
class Memory : public ::testing::Test {
protected:
    // The reservation of the guest ranges is requested before every test, so
    // runtime_memory_reserve has to accept being called again in the same process. A zero mask
    // leaves the region cache enabled.
    void SetUp() override {
        runtime_memory_reserve();
        gm::clear();
        runtime_disabled_optimizations.store(0);
    }
    // GoogleTest runs this after a fatal assertion too, so a test that stops halfway with mappings
    // or a non-zero mask does not leak them into tests that do not use this fixture.
    void TearDown() override {
        gm::clear();
        runtime_disabled_optimizations.store(0);
    }
};

// ---- Direct memory ----

TEST_F(Memory, DirectAllocationsPlaceFirstFitAndCheckTheirArguments) {
    // `start` and `end` bound the search window, and `offset` is compared only when `result` is 0.
    struct allocation_case {
        const char* what;
        int64_t start, end;
        uint64_t length, alignment;
        int32_t type;
        int32_t result;
        int64_t offset;
    };
    // The limit is read from the runtime instead of written down, as it can be set from the
    // environment. In the clipped case the window from budget - 0x4000 holds just 0x4000 bytes,
    // too few for the 0x8000 asked.
    const int64_t budget = int64_t(km::direct_size());
    // In order: each case sees the blocks the ones before it left.
    const allocation_case cases[] = {
        {"first block, alignment 0", 0, INT64_MAX, 0x10000, 0, 3, 0, 0},
        {"right after it", 0, INT64_MAX, 0x8000, 0, 0, 0, 0x10000},
        {"aligned past both", 0, INT64_MAX, 0x4000, 0x100000, 1, 0, 0x100000},
        {"the gap before the aligned one", 0, INT64_MAX, 0x4000, 0, 0, 0, 0x18000},
        {"from the search start", 0x200000, INT64_MAX, 0x4000, 0, 0, 0, 0x200000},
        {"window already full", 0, 0x1C000, 0x4000, 0, 0, eagain, 0},
        {"end clipped to the budget", budget - 0x4000, INT64_MAX, 0x8000, 0, 0, eagain, 0},
        {"end below start", 0x8000, 0x4000, 0x4000, 0, 0, eagain, 0},
        {"length above the window", 0, 0x4000, 0x8000, 0, 0, eagain, 0},
        {"alignment below 16 KiB", 0, INT64_MAX, 0x4000, 0x2000, 0, einval, 0},
        {"length 0", 0, INT64_MAX, 0, 0, 0, einval, 0},
        {"length not a multiple of 16 KiB", 0, INT64_MAX, 0x6000, 0, 0, einval, 0},
        {"negative start", -1, INT64_MAX, 0x4000, 0, 0, einval, 0},
        {"negative end", 0, -1, 0x4000, 0, 0, einval, 0},
        {"alignment above the budget", 0, INT64_MAX, 0x4000, uint64_t{1} << 40, 0, einval, 0},
        {"alignment not a power of two", 0, INT64_MAX, 0x4000, 0xC000, 0, einval, 0},
        {"memory type above 10", 0, INT64_MAX, 0x4000, 0, 11, einval, 0},
        {"negative memory type", 0, INT64_MAX, 0x4000, 0, -1, einval, 0},
    };
    // The first three blocks cover 0 to 0x10000, 0x10000 to 0x18000 and 0x100000 to 0x104000. The
    // fourth then goes back to 0x18000, the first gap that fits, and ends at 0x1C000, which is why
    // a window ending exactly there has no room left.
    for (const allocation_case& c : cases) {
        int64_t offset = -1;
        EXPECT_EQ(km::direct_allocate(c.start, c.end, c.length, c.alignment, c.type, &offset), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(offset, c.offset) << c.what;
        }
    }
    EXPECT_EQ(km::direct_allocate(0, INT64_MAX, 0x4000, 0, 0, nullptr), einval);
    // Five cases succeed, so a higher count would mean that a refused call left a block behind.
    EXPECT_EQ(gm::block_count(), 5u);

    int32_t type = -1;
    int64_t start = -1, end = -1;
    // 0x14000 lies in the middle of the second block, and the answer is that block's full range.
    // The fourth block starts at 0x18000 with the same type, yet the end stays 0x18000: adjacent
    // blocks of one type are not merged.
    EXPECT_EQ(km::direct_memory_type(0x14000, &type, &start, &end), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(start, 0x10000);
    EXPECT_EQ(end, 0x18000);
    EXPECT_EQ(km::direct_memory_type(0x2000, &type, nullptr, nullptr), 0);
    EXPECT_EQ(type, 3);
    // 0x1C000 is the first byte after the fourth block. Ends are exclusive, so it belongs to no
    // block.
    EXPECT_EQ(km::direct_memory_type(0x1C000, &type, &start, &end), eacces);
}

TEST_F(Memory, DirectMappingsShareTheirBytesAndShowTheirBackingOffset) {
    const int64_t offset = allocate(0x10000);
    const int64_t other = allocate(0x8000, 0, 5);
    ASSERT_EQ(other, 0x10000);

    // The two views overlap in backing memory: b starts 0x4000 bytes into a.
    const uint64_t a = map_direct(offset, 0x10000);
    const uint64_t b = map_direct(offset + 0x4000, 0x8000);
    ASSERT_GE(a, gm::system_start);
    ASSERT_LE(b + 0x8000, gm::system_end);
    EXPECT_NE(a, b);

    // One byte is written through each view and read through the other. Since b is shifted by
    // 0x4000, a[0x4000] is b[0], and b[0x7FFF] is a[0x4000 + 0x7FFF] = a[0xBFFF].
    bytes(a)[0x4000] = 0x5A;
    bytes(b)[0x7FFF] = 0xA5;
    EXPECT_EQ(bytes(b)[0], 0x5A);
    EXPECT_EQ(bytes(a)[0xBFFF], 0xA5);

    const host_mapping view = host_map_at(b);
    EXPECT_TRUE(is_guest_view(view)) << view.path;
    // The "s" stands for a shared mapping. A private one would show "p" and give each view its own
    // copy on the first write, breaking the aliasing checked above.
    EXPECT_EQ(view.perms, "rw-s");
    EXPECT_EQ(view_offset(b), uint64_t(offset + 0x4000));

    // A mapping's memory type is that of the block it maps.
    const uint64_t c = map_direct(other, 0x8000);
    km::virtual_query_info info{};
    ASSERT_EQ(km::virtual_query(bytes(c), 0, &info, sizeof info), 0);
    EXPECT_EQ(info.memory_type, 5);
    EXPECT_EQ(info.offset, uint64_t(other));
}

// Every refusal here is the same error, whether the argument is malformed or names memory that was
// never allocated.
TEST_F(Memory, DirectMapRefusesBadArguments) {
    const int64_t offset = allocate(0x10000);
    struct map_case {
        const char* what;
        bool null_pointer;
        uint64_t length;
        int32_t prot;
        int64_t offset;
        uint64_t alignment;
    };
    // 0x1000, 0x5000 and the shifted offset are multiples of 4 KiB, so they show that the check
    // uses 16 KiB. 0xC000 is a multiple of 16 KiB and fails just for not being a power of two. The
    // block has 0x10000 bytes, so 0x14000 runs one page past it.
    const map_case cases[] = {
        {"null address pointer", true, 0x4000, rw, offset, 0},
        {"negative offset", false, 0x4000, rw, -0x4000, 0},
        {"offset not a multiple of 16 KiB", false, 0x4000, rw, offset + 0x1000, 0},
        {"length 0", false, 0, rw, offset, 0},
        {"length not a multiple of 16 KiB", false, 0x5000, rw, offset, 0},
        {"alignment below 16 KiB", false, 0x4000, rw, offset, 0x1000},
        {"alignment not a power of two", false, 0x4000, rw, offset, 0xC000},
        {"protection outside 0x37", false, 0x4000, 0x40, offset, 0},
        {"past the allocation", false, 0x14000, rw, offset, 0},
        {"never allocated", false, 0x4000, rw, 0x100000, 0},
    };
    for (const map_case& c : cases) {
        void* address = nullptr;
        void** pointer = c.null_pointer ? nullptr : &address;
        EXPECT_EQ(km::direct_map(pointer, c.length, c.prot, 0, c.offset, c.alignment), einval) << c.what;
    }
    // A refused call must leave nothing in the mapping table, including those that fail on the
    // range after their other arguments passed.
    EXPECT_EQ(gm::mapping_count(), 0u);
}

TEST_F(Memory, PlacementFollowsTheHintAndTheFixedFlags) {
    const int64_t offset = allocate(0x40000);

    // No hint: the system-managed range first.
    const uint64_t first = map_direct(offset, 0x4000);
    // An exact address can be expected because the fixture emptied the address space. The same
    // backing offset is mapped again several times below, which is allowed.
    EXPECT_EQ(first, gm::system_start);
    // A hint in the system-managed range, unaligned: the next aligned free place from there.
    const uint64_t hinted = map_direct(offset, 0x4000, rw, gm::system_start + 0x100001);
    // 0x100001 is one byte past a 16 KiB boundary, so the search begins at the next one, 0x104000.
    EXPECT_EQ(hinted, gm::system_start + 0x104000);
    // A hint in the upper range is searched from there; an alignment rounds the place up.
    void* high = reinterpret_cast<void*>(gm::user_start + 0x4000);
    ASSERT_EQ(km::direct_map(&high, 0x4000, rw, 0, offset, 0x100000), 0);
    // The search starts at user_start + 0x4000, and rounding up to the 0x100000 alignment gives
    // user_start + 0x100000.
    EXPECT_EQ(reinterpret_cast<uint64_t>(high), gm::user_start + 0x100000);
    // A hint between the ranges (the low host area) lands from 128 GiB up when the system range is skipped.
    void* low = reinterpret_cast<void*>(gm::low_start);
    ASSERT_EQ(km::direct_map(&low, 0x4000, rw, 0, offset, 0), 0);
    EXPECT_EQ(reinterpret_cast<uint64_t>(low), gm::user_search_start);

    // Fixed: exactly there, replacing what is there.
    const uint64_t fixed = gm::user_start + 0x1000000;
    // The second fixed map covers the upper half of the first. An untouched upper half would show
    // offset + 0x8000; after the replacement it shows offset + 0x10000, while the lower half keeps
    // offset + 0x4000.
    EXPECT_EQ(map_direct(offset + 0x4000, 0x8000, rw, fixed, gm::map_fixed), fixed);
    EXPECT_EQ(map_direct(offset + 0x10000, 0x4000, ro, fixed + 0x4000, gm::map_fixed), fixed + 0x4000);
    EXPECT_EQ(view_offset(fixed + 0x4000), uint64_t(offset + 0x10000));
    EXPECT_EQ(view_offset(fixed), uint64_t(offset + 0x4000));
    EXPECT_EQ(host_map_at(fixed + 0x4000).perms, "r--s");

    struct fixed_case {
        const char* what;
        uint64_t address;
        int32_t flags;
        int32_t result;
    };
    // Must exist before the cases run, because the last one maps into its second page.
    void* reservation = reinterpret_cast<void*>(gm::user_start + 0x2000000);
    ASSERT_EQ(km::reserve_range(&reservation, 0x10000, gm::map_fixed, 0), 0);
    // Address 0 means "no hint" in an ordinary call but is an error with the fixed flag. With
    // gm::map_no_overwrite a mapping blocks the request and a reservation does not, as it holds
    // address space and no memory.
    const fixed_case cases[] = {
        {"address 0", 0, gm::map_fixed, einval},
        {"unaligned", fixed + 0x1000, gm::map_fixed, einval},
        {"no overwrite over a mapping", fixed, gm::map_fixed | gm::map_no_overwrite, enomem},
        {"no overwrite over a reservation", gm::user_start + 0x2004000, gm::map_fixed | gm::map_no_overwrite, 0},
    };
    for (const fixed_case& c : cases) {
        void* address = reinterpret_cast<void*>(c.address);
        EXPECT_EQ(km::direct_map(&address, 0x4000, rw, c.flags, offset, 0), c.result) << c.what;
    }
    EXPECT_EQ(view_offset(gm::user_start + 0x2004000), uint64_t(offset));
}

TEST_F(Memory, ReleasingTheMiddleOfABlockLeavesTheTwoEndsAndUnmapsItsViews) {
    const int64_t offset = allocate(0xC000, 0, 4);
    const uint64_t address = map_direct(offset, 0xC000);
    // The non-zero fill makes it visible later which pages kept their contents and which were
    // zeroed.
    std::memset(bytes(address), 0x77, 0xC000);

    // Cuts the middle one of three pages: 0x4000 to 0x8000 goes, and the pages on either side
    // become two blocks that both inherit type 4.
    ASSERT_EQ(km::direct_release(offset + 0x4000, 0x4000), 0);
    int32_t type = -1;
    int64_t start = -1, end = -1;
    ASSERT_EQ(km::direct_memory_type(offset, &type, &start, &end), 0);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(start, offset);
    EXPECT_EQ(end, offset + 0x4000);
    ASSERT_EQ(km::direct_memory_type(offset + 0x8000, &type, &start, &end), 0);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(start, offset + 0x8000);
    EXPECT_EQ(end, offset + 0xC000);
    EXPECT_EQ(km::direct_memory_type(offset + 0x4000, &type, &start, &end), eacces);
    // Two pages of 0x4000 bytes remain allocated.
    EXPECT_EQ(gm::stats().live_bytes.load(), 0x8000u);

    // The view's middle went back to the reservation; its ends still show their own offsets and bytes.
    EXPECT_EQ(region_at(address + 0x4000).backed, 0);
    // "---p" is a private mapping without access. The address range stays held on the host after
    // the view is gone, so nothing else in the process can be placed there.
    EXPECT_EQ(host_map_at(address + 0x4000).perms, "---p");
    EXPECT_EQ(view_offset(address + 0x8000), uint64_t(offset + 0x8000));
    EXPECT_EQ(bytes(address)[0], 0x77);
    EXPECT_EQ(bytes(address)[0xBFFF], 0x77);

    // The released memory comes back zeroed.
    EXPECT_EQ(allocate(0x4000), offset + 0x4000);
    // Memory is zeroed in the backing, so a new view is needed to see it. First fit put the new
    // block into the hole just made, the same page that held 0x77.
    const uint64_t again = map_direct(offset + 0x4000, 0x4000);
    EXPECT_EQ(bytes(again)[0], 0);
    EXPECT_EQ(bytes(again)[0x3FFF], 0);
}

TEST_F(Memory, ReleaseChecksItsRange) {
    const int64_t offset = allocate(0x8000);
    struct release_case {
        const char* what;
        int64_t offset;
        uint64_t length;
        int32_t result;
    };
    // Length 0 succeeds even at an offset no block holds, while a real length there is refused.
    // The release beyond the block asks for 0xC000 bytes of a block of 0x8000 and must not free
    // the part that does exist.
    const release_case cases[] = {
        {"unaligned offset", offset + 0x1000, 0x4000, einval},
        {"unaligned length", offset, 0x1000, einval},
        {"length 0", 0x124000, 0, 0},
        {"beyond the block", offset, 0xC000, einval},
        {"never allocated", 0x100000, 0x4000, einval},
    };
    for (const release_case& c : cases) EXPECT_EQ(km::direct_release(c.offset, c.length), c.result) << c.what;
    EXPECT_EQ(gm::stats().live_bytes.load(), 0x8000u);

    // One release may cover several adjacent blocks.
    EXPECT_EQ(allocate(0x4000), offset + 0x8000);
    // The range runs from 0x4000 to 0xC000 relative to `offset`: the second half of the first
    // block and the whole second block. What is left is a single block of 0x4000 bytes.
    EXPECT_EQ(km::direct_release(offset + 0x4000, 0x8000), 0);
    EXPECT_EQ(gm::block_count(), 1u);
    EXPECT_EQ(gm::stats().live_bytes.load(), 0x4000u);
}

// A release that would split a block when the table has no free entry is refused whole: the block keeps its tail,
// its views stay and nothing is zeroed.
TEST_F(Memory, ReleaseWithAFullBlockTableKeepsTheAllocation) {
    // Five pages give the test room to cut both the middle and the tail of one block.
    const int64_t big = allocate(5 * page);
    const uint64_t view = map_direct(big, 5 * page);
    std::memset(bytes(view), 0x3C, 5 * page);
    ::testing::internal::CaptureStdout();  // one line per allocation
    int64_t small = -1;
    // Together with the large block these 4095 make 4096 entries, which fills the table. The next
    // allocation fails although the budget has room, and `small` ends up holding the offset of the
    // last block made.
    for (int i = 1; i < 4096; ++i) ASSERT_EQ(km::direct_allocate(0, INT64_MAX, page, 0, 0, &small), 0) << i;
    int64_t none;
    EXPECT_EQ(km::direct_allocate(0, INT64_MAX, page, 0, 0, &none), eagain);
    ::testing::internal::GetCapturedStdout();
    const uint64_t live = gm::stats().live_bytes.load();

    // Returns the start and end of the block holding `offset`. The type is not wanted, and the
    // query accepts a null pointer for it.
    auto block_of = [](int64_t offset) {
        int64_t start = -1, end = -1;
        EXPECT_EQ(km::direct_memory_type(offset, nullptr, &start, &end), 0);
        return std::pair<int64_t, int64_t>(start, end);
    };
    // Taking page 2 out of pages 0 to 4 would leave pages 0 to 1 and 3 to 4, one entry more than
    // before. The checks that follow show that the refusal came before any change to the block,
    // the view, the byte count or the contents.
    EXPECT_EQ(km::direct_release(big + 2 * page, page), enomem);
    EXPECT_EQ(block_of(big + 2 * page), std::make_pair(big, big + 5 * int64_t(page)));
    EXPECT_EQ(gm::stats().live_bytes.load(), live);
    EXPECT_TRUE(runtime_memory_is_mapped(view, 5 * page));
    EXPECT_EQ(bytes(view)[2 * page], 0x3C);
    EXPECT_EQ(bytes(view)[5 * page - 1], 0x3C);

    // Cutting a block's tail needs no new entry.
    EXPECT_EQ(km::direct_release(big + 4 * page, page), 0);
    // The entry is shortened in place from five pages to four.
    EXPECT_EQ(block_of(big), std::make_pair(big, big + 4 * int64_t(page)));
    // With an entry free again the split goes through.
    EXPECT_EQ(km::direct_release(small, page), 0);
    // The same request as the refused one. It now leaves two blocks, pages 0 to 1 and page 3, the
    // latter using the entry that `small` gave back.
    EXPECT_EQ(km::direct_release(big + 2 * page, page), 0);
    EXPECT_EQ(block_of(big), std::make_pair(big, big + 2 * int64_t(page)));
    EXPECT_EQ(block_of(big + 3 * page), std::make_pair(big + 3 * int64_t(page), big + 4 * int64_t(page)));
    // The three pages are the tail, the small block and the middle page.
    EXPECT_EQ(gm::stats().live_bytes.load(), live - 3 * page);
    EXPECT_EQ(bytes(view)[3 * page], 0x3C);
    EXPECT_FALSE(runtime_memory_is_mapped(view + 2 * page, page));
}

// ---- Flexible memory ----

TEST_F(Memory, FlexibleMemorySplitByAProtectionChangeKeepsEachPartsPages) {
    const uint64_t available = runtime_flexible_available();
    // The exact figure holds because clearing the address space in the fixture also returns all
    // flexible memory.
    EXPECT_EQ(available, gm::flexible_budget);
    const uint64_t address = map_flexible(3 * page);
    EXPECT_EQ(runtime_flexible_available(), available - 3 * page);
    // Gives the pages 0x10, 0x11 and 0x12, so that a part showing the wrong page after the split
    // would be noticed.
    for (int i = 0; i < 3; ++i) std::memset(bytes(address + i * page), 0x10 + i, page);

    ASSERT_EQ(km::kernel_mprotect(bytes(address + page), page, ro), 0);
    // Changing the middle page cuts one entry into three, with the old protection on both sides.
    EXPECT_EQ(gm::mapping_count(), 3u);

    // Writing through the backing reaches the second part's own page, whatever its protection.
    const unsigned char pattern[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The page is read-only by now, so a plain store through its guest address would fault.
    ASSERT_TRUE(runtime_memory_write_backing(address + page + 8, pattern, sizeof pattern));
    EXPECT_EQ(std::memcmp(bytes(address + page + 8), pattern, sizeof pattern), 0);
    EXPECT_EQ(bytes(address)[8], 0x10);
    EXPECT_EQ(bytes(address + 2 * page)[8], 0x12);
    // The split parts must keep offsets counted from their own start. A part that kept the offset
    // of the whole mapping would show the first page's bytes.
    EXPECT_EQ(view_offset(address + page), view_offset(address) + page);

    // Unmapping the second part frees its page only, zeroed.
    const uint64_t second = view_offset(address + page);
    ASSERT_EQ(km::release_flexible(bytes(address + page), page), 0);
    EXPECT_EQ(runtime_flexible_available(), available - 2 * page);
    EXPECT_EQ(bytes(address)[page - 1], 0x10);
    EXPECT_EQ(bytes(address + 2 * page)[0], 0x12);
    const uint64_t reused = map_flexible(page);
    // The new mapping gets the backing page just freed, so the zero byte checked next proves
    // clearing: that byte held 0xDE from the write above.
    EXPECT_EQ(view_offset(reused), second);
    EXPECT_EQ(bytes(reused)[8], 0);
}

TEST_F(Memory, FlexibleMemoryStaysWithinItsBudget) {
    struct flexible_case {
        const char* what;
        bool null_pointer;
        uint64_t length;
        int32_t prot;
        int32_t result;
    };
    // The order matters. The refused calls must take nothing, or the request for the whole budget
    // would fail, and that request in turn leaves no page for the last case.
    const flexible_case cases[] = {
        {"null address pointer", true, page, rw, einval},
        {"length 0", false, 0, rw, einval},
        {"unaligned length", false, 0x1000, rw, einval},
        {"bad protection", false, page, 0x08, einval},
        {"more than the budget", false, gm::flexible_budget + page, rw, enomem},
        {"the whole budget", false, gm::flexible_budget, rw, 0},
        {"one page more", false, page, rw, enomem},
    };
    ::testing::internal::CaptureStderr();
    for (const flexible_case& c : cases) {
        void* address = nullptr;
        EXPECT_EQ(km::map_flexible(c.null_pointer ? nullptr : &address, c.length, c.prot, 0), c.result) << c.what;
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // This is the report for the last case: one page of 16384 bytes with 469762048 bytes, the
    // entire budget, already in use.
    EXPECT_NE(errors.find("Runtime: flexible map of 16384 bytes failed (0x8002000c), in use=469762048\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(runtime_flexible_available(), 0u);
    // The host-side call reports exhaustion as address 0 and not as an error code.
    EXPECT_EQ(runtime_memory_map_host_pixels(page), 0u);
}

TEST_F(Memory, HostPixelsAreFlexibleMemoryForCpuAndGpu) {
    // Sizes of 0 and sizes that are not multiples of 16 KiB also give address 0, so callers have
    // to round up themselves.
    EXPECT_EQ(runtime_memory_map_host_pixels(0), 0u);
    EXPECT_EQ(runtime_memory_map_host_pixels(0x1000), 0u);
    const uint64_t pixels = runtime_memory_map_host_pixels(2 * page);
    ASSERT_NE(pixels, 0u);
    km::virtual_query_info info{};
    ASSERT_EQ(km::virtual_query(bytes(pixels), 0, &info, sizeof info), 0);
    EXPECT_EQ(info.protection, 0x33);
    EXPECT_EQ(info.bits, km::query_flexible | km::query_committed);
    // These pixels are charged to the guest's own flexible budget, which shrinks by the two pages.
    EXPECT_EQ(runtime_flexible_available(), gm::flexible_budget - 2 * page);
}

TEST_F(Memory, PosixMmapServesAnonymousMemoryOnly) {
    // Failure is the all-ones pointer and not null, as for the POSIX call.
    void* const failed = reinterpret_cast<void*>(~uintptr_t{0});
    struct mmap_case {
        const char* what;
        int32_t prot, flags, fd;
        int64_t offset;
        int32_t error;
    };
    const mmap_case refused[] = {
        {"a descriptor", 3, 0x1000, 5, 0, 19},
        {"not anonymous", 3, 0x0002, -1, 0, 19},
        {"an offset", 3, 0x1000, -1, 0x4000, 19},
        {"a bad protection", 0x40, 0x1000, -1, 0, 12},
    };
    ::testing::internal::CaptureStderr();
    for (const mmap_case& c : refused) {
        *runtime_errno() = 0;
        // The return value says only that the call failed; the cause is in runtime_errno. It is
        // set to 0 before each case so that the value of the previous one cannot satisfy the
        // check.
        EXPECT_EQ(km::posix_mmap(nullptr, page, c.prot, c.flags, c.fd, c.offset), failed) << c.what;
        EXPECT_EQ(*runtime_errno(), c.error) << c.what;
    }
    ::testing::internal::GetCapturedStderr();

    // The length is rounded up to 16 KiB; only the fixed flag is kept.
    void* anywhere = km::posix_mmap(nullptr, 100, 3, 0x1002, -1, 0);
    ASSERT_NE(anywhere, failed);
    // 100 bytes become one page of 16384.
    EXPECT_EQ(region_at(reinterpret_cast<uint64_t>(anywhere)).end - reinterpret_cast<uint64_t>(anywhere), page);
    void* const wanted = reinterpret_cast<void*>(gm::user_start + 0x400000);
    // With 0x10 added to the flags, the mapping must land exactly on the address given.
    EXPECT_EQ(km::posix_mmap(wanted, page, 3, 0x1010, -1, 0), wanted);
    EXPECT_EQ(km::posix_msync(wanted, page, 0), 0);
}

// ---- Unmap, reserve, protect and the queries ----

TEST_F(Memory, MunmapCutsMappingsAndIgnoresWhatHoldsNothing) {
    const int64_t offset = allocate(0x10000);
    const uint64_t address = map_direct(offset, 0x10000);
    struct unmap_case {
        const char* what;
        uint64_t address, length;
        int32_t result;
    };
    // The first four cases leave the mapping as it was, and the last makes the cut examined below.
    // A length of 1 is accepted and rounded up, in contrast to the map calls, which refuse
    // unaligned lengths; the address still has to be aligned.
    const unmap_case cases[] = {
        {"unaligned address", address + 0x1000, page, einval},
        {"length 0", address, 0, einval},
        {"a range holding nothing", gm::user_start + 0x40000000, 0x100000, 0},
        {"outside the guest ranges", gm::low_end - 0x100000, page, 0},
        {"the second page, length rounded up", address + page, 1, 0},
    };
    for (const unmap_case& c : cases) EXPECT_EQ(km::direct_unmap(bytes(c.address), c.length), c.result) << c.what;

    // Four pages without the second leave one page before the gap and two after it.
    EXPECT_EQ(gm::mapping_count(), 2u);
    const region before = region_at(address), gap = region_at(address + page), after = region_at(address + 2 * page);
    EXPECT_EQ(before.end, address + page);
    EXPECT_EQ(gap.backed, 0);
    EXPECT_EQ(gap.start, address + page);
    // A gap is reported with its own bounds, taken from the neighbours on both sides, so a caller
    // can step over it in one go.
    EXPECT_EQ(gap.end, address + 2 * page);
    EXPECT_EQ(after.start, address + 2 * page);
    // The part after the cut starts two pages into the block, so its offset has to move forward
    // with its address.
    EXPECT_EQ(view_offset(address + 2 * page), uint64_t(offset + 2 * page));
    EXPECT_EQ(host_map_at(address + page).perms, "---p");
    // Direct memory stays allocated when its views go.
    EXPECT_EQ(km::direct_memory_type(offset + page, nullptr, nullptr, nullptr), 0);
}

TEST_F(Memory, ReservationsHoldAddressSpaceUntilReplaced) {
    void* address = nullptr;
    // The arguments after the length are flags and alignment: no fixed placement, and a start that
    // is a multiple of 0x10000.
    ASSERT_EQ(km::reserve_range(&address, 0x20000, 0, 0x10000), 0);
    const uint64_t start = reinterpret_cast<uint64_t>(address);
    EXPECT_EQ(start % 0x10000, 0u);
    EXPECT_EQ(region_at(start).backed, 0);
    // A reservation has no bytes behind it, so nothing of the requested page is usable.
    EXPECT_EQ(runtime_memory_clamp(start, page), 0u);

    struct reserve_case {
        const char* what;
        bool null_pointer;
        uint64_t address, length;
        int32_t flags;
        uint64_t alignment;
        int32_t result;
    };
    // 0x18000 is a multiple of 16 KiB but not a power of two. Reserving never replaces another
    // reservation, not even with the fixed flag, while the first byte after one, start + 0x20000,
    // is free to take.
    const reserve_case cases[] = {
        {"null address pointer", true, 0, page, 0, 0, einval},
        {"length 0", false, 0, 0, 0, 0, einval},
        {"unaligned length", false, 0, 0x1000, 0, 0, einval},
        {"alignment below 16 KiB", false, 0, page, 0, 0x1000, einval},
        {"alignment not a power of two", false, 0, page, 0, 0x18000, einval},
        {"fixed over a reservation", false, start + page, page, gm::map_fixed, 0, enomem},
        {"fixed next to it", false, start + 0x20000, page, gm::map_fixed, 0, 0},
    };
    for (const reserve_case& c : cases) {
        void* where = reinterpret_cast<void*>(c.address);
        EXPECT_EQ(km::reserve_range(c.null_pointer ? nullptr : &where, c.length, c.flags, c.alignment), c.result)
            << c.what;
    }

    // A fixed direct map may replace part of a reservation; the rest stays reserved.
    const int64_t offset = allocate(page);
    map_direct(offset, page, rw, start + page, gm::map_fixed | gm::map_no_overwrite);
    // The reservation is cut into three: its first page, the page now mapped, and the rest from
    // the third page on.
    EXPECT_EQ(region_at(start).end, start + page);
    EXPECT_EQ(region_at(start + page).backed, 1);
    EXPECT_EQ(region_at(start + 2 * page).backed, 0);
}

TEST_F(Memory, ProtectionChangesSplitMappingsAndQueriesJoinEqualNeighbours) {
    const int64_t offset = allocate(4 * page);
    const uint64_t a = map_direct(offset, 2 * page);
    // Placed directly behind the first mapping, so the four pages form one address range made of
    // two table entries.
    const uint64_t b = map_direct(offset + 2 * page, 2 * page, rw, a + 2 * page, gm::map_fixed);
    ASSERT_EQ(b, a + 2 * page);

    // An unaligned range widens to whole 16 KiB pages.
    ASSERT_EQ(km::kernel_mprotect(bytes(a + page + 100), 10, ro), 0);
    EXPECT_EQ(host_map_at(a + page).perms, "r--s");
    EXPECT_EQ(host_map_at(a).perms, "rw-s");

    struct query_case {
        const char* what;
        uint64_t address;
        int32_t result;
        uint64_t start, end;
        uint32_t prot;
    };
    // The first address is not page-aligned on purpose, since a query may ask about any byte. The
    // page changed to read-only separates the first page from the last two.
    const query_case queries[] = {
        {"first page", a + 5, 0, a, a + page, rw},
        {"changed page", a + page, 0, a + page, a + 2 * page, ro},
        {"two mappings of one protection", a + 3 * page, 0, a + 2 * page, a + 4 * page, rw},
        {"past the end", a + 4 * page, eacces, 0, 0, 0},
    };
    for (const query_case& q : queries) {
        void *start = nullptr, *end = nullptr;
        uint32_t prot = 0;
        EXPECT_EQ(km::query_protection(bytes(q.address), &start, &end, &prot), q.result) << q.what;
        // A refused query has no range or protection to compare.
        if (q.result != 0) continue;
        EXPECT_EQ(reinterpret_cast<uint64_t>(start), q.start) << q.what;
        EXPECT_EQ(reinterpret_cast<uint64_t>(end), q.end) << q.what;
        EXPECT_EQ(prot, q.prot) << q.what;
    }
    // Each output pointer may be null, which makes the call a plain test of whether the address is
    // mapped.
    EXPECT_EQ(km::query_protection(bytes(a), nullptr, nullptr, nullptr), 0);

    struct protect_case {
        const char* what;
        uint64_t address, length;
        int32_t prot;
        int32_t result;
    };
    // Gives the refused cases something unmapped directly behind the last page.
    void* reservation = reinterpret_cast<void*>(a + 4 * page);
    ASSERT_EQ(km::reserve_range(&reservation, page, gm::map_fixed, 0), 0);
    // Protection applies to real memory only, so a range that touches a reservation or a gap is
    // refused. The last case succeeds although it spans two table entries.
    const protect_case protects[] = {
        {"protection outside 0x37", a, page, 0x08, einval},
        {"into a reservation", a + 3 * page, 2 * page, ro, einval},
        {"into a gap", a - page, 2 * page, ro, einval},
        {"across both mappings", a + page, 2 * page, 0x07, 0},
    };
    for (const protect_case& p : protects)
        EXPECT_EQ(km::kernel_mprotect(bytes(p.address), p.length, p.prot), p.result) << p.what;
    EXPECT_EQ(host_map_at(a + 2 * page).perms, "rwxs");
    // This page was also the start of the refused request that ran into the reservation. Still
    // being "rw-s" shows that a refused change is not applied to the part that was valid.
    EXPECT_EQ(host_map_at(a + 3 * page).perms, "rw-s");
    EXPECT_EQ(view_offset(a + 2 * page), uint64_t(offset + 2 * page));
}

TEST_F(Memory, VirtualQueryDescribesEachKindOfMapping) {
    const int64_t offset = allocate(2 * page, 0, 7);
    // Maps the second page of the block, so the reported offset is not 0 and a query that returned
    // the offset of the block instead would be caught.
    const uint64_t direct = map_direct(offset + page, page, ro);
    // The mappings are four pages apart, which leaves the gaps that some of the queries ask about.
    const uint64_t flexible = map_flexible(page, rw, direct + 4 * page, gm::map_fixed);
    void* reserved = reinterpret_cast<void*>(direct + 8 * page);
    ASSERT_EQ(km::reserve_range(&reserved, 2 * page, gm::map_fixed, 0), 0);

    struct query_case {
        const char* what;
        uint64_t address;
        int32_t flags;
        int32_t result;
        uint64_t start, end, offset;
        int32_t prot, type;
        uint32_t bits;
        const char* name;
    };
    const uint64_t r = reinterpret_cast<uint64_t>(reserved);
    // Flag 1 turns a query in a gap into a search for the next mapping above it, and fails only
    // when none follows. Cases expecting an error leave out the remaining fields because those are
    // not compared.
    const query_case cases[] = {
        {"direct", direct + 100, 0, 0, direct, direct + page, uint64_t(offset + page), ro, 7,
         km::query_direct | km::query_committed, "direct"},
        {"flexible", flexible, 0, 0, flexible, flexible + page, 0, rw, 0, km::query_flexible | km::query_committed,
         "flexible"},
        {"reserved", r + page, 0, 0, r, r + 2 * page, 0, 0, 0, 0, "reserved"},
        {"a gap", direct + 2 * page, 0, eacces},
        {"a gap, next mapping", direct + 2 * page, 1, 0, flexible, flexible + page, 0, rw, 0,
         km::query_flexible | km::query_committed, "flexible"},
        {"beyond everything", r + 2 * page, 1, eacces},
    };
    for (const query_case& c : cases) {
        km::virtual_query_info info;
        // The record is filled with a pattern first, so a field the call forgets to write differs
        // from the expected value instead of passing by chance.
        std::memset(&info, 0xEE, sizeof info);
        EXPECT_EQ(km::virtual_query(bytes(c.address), c.flags, &info, sizeof info), c.result) << c.what;
        if (c.result != 0) continue;
        EXPECT_EQ(info.start, c.start) << c.what;
        EXPECT_EQ(info.end, c.end) << c.what;
        EXPECT_EQ(info.offset, c.offset) << c.what;
        EXPECT_EQ(info.protection, c.prot) << c.what;
        EXPECT_EQ(info.memory_type, c.type) << c.what;
        EXPECT_EQ(info.bits, c.bits) << c.what;
        // The name is compared over all 32 bytes: the text must be followed by zeros up to the end
        // of the field, not just by a single terminator.
        char name[32] = {};
        std::memcpy(name, c.name, std::strlen(c.name));
        EXPECT_EQ(std::memcmp(info.name, name, sizeof name), 0) << c.what;
    }
    km::virtual_query_info info;
    EXPECT_EQ(km::virtual_query(bytes(direct), 0, nullptr, sizeof info), einval);
    // A buffer size smaller than the record is refused, so the call never writes a partial record.
    EXPECT_EQ(km::virtual_query(bytes(direct), 0, &info, sizeof info - 8), einval);
}

// ---- Batches ----

TEST_F(Memory, BatchesRunInOrderAndStopAtTheFirstFailure) {
    const int64_t offset = allocate(4 * page, 0, 2);
    const uint64_t base = gm::user_start + 0x10000000;
    // Each entry depends on the ones before it: the protection change covers the second direct
    // page and the flexible page, the next entry gives the first page type 9, and the last removes
    // the second page. Run in another order, the protection change would meet unmapped addresses
    // and fail.
    km::batch_entry entries[] = {
        {base, uint64_t(offset), 2 * page, rw, 0, {}, km::batch_map_direct},
        {base + 2 * page, 0, page, rw, 0, {}, km::batch_map_flexible},
        {base + page, 0, 2 * page, ro, 0, {}, km::batch_protect},
        {base, 0, page, 0x07, 9, {}, km::batch_protect_type},
        {base + page, 0, page, 0, 0, {}, km::batch_unmap},
    };
    int32_t done = -1;
    ASSERT_EQ(km::batch_map(entries, 5, &done), 0);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(entries[1].start, base + 2 * page);
    km::virtual_query_info info{};
    ASSERT_EQ(km::virtual_query(bytes(base), 0, &info, sizeof info), 0);
    // The first page got its protection and type from the fourth entry; the third entry started
    // one page later and did not touch it.
    EXPECT_EQ(info.protection, 0x07);
    EXPECT_EQ(info.memory_type, 9);
    EXPECT_EQ(region_at(base + page).backed, 0);
    ASSERT_EQ(km::virtual_query(bytes(base + 2 * page), 0, &info, sizeof info), 0);
    EXPECT_EQ(info.protection, ro);
    EXPECT_EQ(info.bits, km::query_flexible | km::query_committed);

    // Three entries, the second bad: one done, the second's error, the first's mapping kept.
    const uint64_t next = base + 0x100000;
    // The second offset is off by 0x1000 and therefore unaligned. The third entry is valid, so
    // finding it unmapped shows that the batch stopped and did not skip ahead.
    km::batch_entry failing[] = {
        {next, uint64_t(offset + 2 * page), page, rw, 0, {}, km::batch_map_direct},
        {next + page, uint64_t(offset) + 0x1000, page, rw, 0, {}, km::batch_map_direct},
        {next + 2 * page, uint64_t(offset + 3 * page), page, rw, 0, {}, km::batch_map_direct},
    };
    done = -1;
    // There is no rollback: `done` tells the caller how many entries took effect, and undoing them
    // is the caller's job.
    EXPECT_EQ(km::batch_map(failing, 3, &done), einval);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(runtime_memory_is_mapped(next, page));
    EXPECT_FALSE(runtime_memory_is_mapped(next + 2 * page, page));

    struct batch_case {
        const char* what;
        bool null_entries;
        int32_t count;
        uint32_t operation;
        int32_t result, done;
    };
    // A null list or a negative count is refused before `done` is written, so it keeps the preset
    // -1. Once the batch starts, `done` is set, to 0 when the first entry is bad or there are
    // none.
    const batch_case cases[] = {
        {"null entries", true, 1, 0, einval, -1},
        {"negative count", false, -1, 0, einval, -1},
        {"no entries", false, 0, 0, 0, 0},
        {"unknown operation", false, 1, 5, einval, 0},
    };
    for (const batch_case& c : cases) {
        km::batch_entry entry{next + 4 * page, uint64_t(offset), page, rw, 0, {}, c.operation};
        done = -1;
        EXPECT_EQ(km::batch_map2(c.null_entries ? nullptr : &entry, c.count, &done, gm::map_fixed), c.result) << c.what;
        EXPECT_EQ(done, c.done) << c.what;
    }
    // The counter is optional.
    EXPECT_EQ(km::batch_map(entries, 0, nullptr), 0);
}

// ---- The seam ----

TEST_F(Memory, SeamQueriesSeeContiguousBackedMappings) {
    const int64_t offset = allocate(2 * page);
    // The layout from user_start is two direct pages, one flexible page, one reserved page and
    // nothing after that. The clamp and write cases below count on these borders.
    const uint64_t direct = map_direct(offset, 2 * page, rw, gm::user_start, gm::map_fixed);
    const uint64_t flexible = map_flexible(page, rw, direct + 2 * page, gm::map_fixed);
    void* reserved = reinterpret_cast<void*>(flexible + page);
    ASSERT_EQ(km::reserve_range(&reserved, page, gm::map_fixed, 0), 0);

    struct clamp_case {
        uint64_t address, length, clamped;
    };
    // The clamp answers how many bytes from the address are backed without a break, across
    // mappings of different kinds. From direct + 8 the reservation is 3 * page - 8 bytes away, so
    // a request for 3 * page is cut to that.
    const clamp_case clamps[] = {
        {direct, page, page},                       // inside one mapping
        {direct + 8, 3 * page, 3 * page - 8},       // across direct and flexible, up to the reservation
        {direct + 8, 2 * page, 2 * page},           // into the flexible one
        {flexible + page, page, 0},                 // a reservation
        {direct - page, page, 0},                   // a gap
        {direct, 0, 0},
    };
    for (const clamp_case& c : clamps) {
        EXPECT_EQ(runtime_memory_clamp(c.address, c.length), c.clamped) << std::hex << c.address << " " << c.length;
        // A range counts as mapped exactly when the clamp returns its full length, which makes an
        // empty range mapped.
        EXPECT_EQ(runtime_memory_is_mapped(c.address, c.length), c.clamped == c.length)
            << std::hex << c.address << " " << c.length;
    }

    // Below the first mapping: the gap from 0; past the last one: nothing.
    const region below = region_at(0x1000);
    EXPECT_EQ(below.found, 1);
    EXPECT_EQ(below.start, 0u);
    EXPECT_EQ(below.end, direct);
    EXPECT_EQ(below.backed, 0);
    const region reservation = region_at(flexible + page);
    EXPECT_EQ(reservation.start, flexible + page);
    EXPECT_EQ(reservation.backed, 0);
    EXPECT_EQ(region_at(flexible + 2 * page).found, 0);

    // Writing through the backing ignores protection but not gaps or reservations.
    ASSERT_EQ(km::kernel_mprotect(bytes(direct), 2 * page, 0), 0);
    std::vector<unsigned char> source(3 * page, 0x6B);
    // Starts 2 bytes before the end of the first page and covers two pages, so it ends 2 bytes
    // short of the end of the flexible page and crosses from direct into flexible memory on the
    // way.
    EXPECT_TRUE(runtime_memory_write_backing(direct + page - 2, source.data(), 2 * page));
    // Returns false because the second page of the range is the reservation. False does not mean
    // that nothing was written, as the last check of this test shows.
    EXPECT_FALSE(runtime_memory_write_backing(flexible, source.data(), 2 * page));
    EXPECT_FALSE(runtime_memory_write_backing(direct - page, source.data(), 8));
    EXPECT_TRUE(runtime_memory_write_backing(direct, source.data(), 0));
    // The checks below read through guest addresses, so access has to be restored first.
    ASSERT_EQ(km::kernel_mprotect(bytes(direct), 2 * page, rw), 0);
    EXPECT_EQ(bytes(direct)[page - 3], 0);
    EXPECT_EQ(bytes(direct)[page - 2], 0x6B);
    // The earlier write stopped at flexible[page - 3], so this byte can only come from the write
    // that returned false.
    EXPECT_EQ(bytes(flexible)[page - 1], 0x6B);  // the bytes before the reservation were written
}

TEST_F(Memory, RegionCacheAnswersWithoutTheLockUntilTheTablesChange) {
    const int64_t offset = allocate(page);
    const uint64_t address = map_direct(offset, page);
    ASSERT_EQ(runtime_memory_clamp(address, 8), 8u);
    // The query above has already filled the cache, so the count is taken after the one lookup
    // that is allowed.
    const uint64_t before = runtime_memory_table_lookups();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(runtime_memory_clamp(address + 8 * i, 8), 8u);
        uint64_t s, e;
        int backed;
        ASSERT_EQ(runtime_memory_region(address, &s, &e, &backed), 1);
        ASSERT_TRUE(runtime_memory_is_mapped(address, page));
    }
    // Thirty queries of three kinds, with different addresses in the same mapping, must not have
    // read the tables once.
    EXPECT_EQ(runtime_memory_table_lookups(), before);

    // A change makes every cached entry stale.
    ASSERT_EQ(km::direct_unmap(bytes(address), page), 0);
    // A stale entry would still answer 8 here and let a caller touch memory that is gone.
    EXPECT_EQ(runtime_memory_clamp(address, 8), 0u);
    EXPECT_FALSE(runtime_memory_is_mapped(address, 8));
    EXPECT_EQ(region_at(address).backed, 0);

    // With bit 0 of the mask every query goes to the tables.
    map_direct(offset, page, rw, address, gm::map_fixed);
    // The mapping is back at the same address, so the queries below differ from the cached ones
    // only in the mask.
    runtime_disabled_optimizations.store(disable_region_cache);
    const uint64_t uncached = runtime_memory_table_lookups();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(runtime_memory_clamp(address, 8), 8u);
    // The count is exact: each of the ten calls makes one lookup, and none is answered from the
    // cache.
    EXPECT_EQ(runtime_memory_table_lookups(), uncached + 10);
}

TEST_F(Memory, GpuProtectNarrowsEachMappingsOwnProtection) {
    const int64_t offset = allocate(2 * page);
    const uint64_t a = map_direct(offset, page, rw, gm::user_start, gm::map_fixed);
    // The second mapping also allows execution, so one call over both has to compute two different
    // host permissions.
    const uint64_t b = map_direct(offset + page, page, 0x37, a + page, gm::map_fixed);
    const uint64_t host_page = platform::page_size();

    struct gpu_case {
        const char* what;
        uint64_t address, length;
        bool readable, writable;
        const char *first, *second;  // host permissions of a's last host page and b's first
    };
    // The range takes the last host page of the first mapping and the first of the second. The GPU
    // layer can revoke reading and writing but not execution, so "rwx" falls to "--x" and not to
    // "---".
    const gpu_case cases[] = {
        {"write revoked", a + page - host_page, 2 * host_page, true, false, "r--s", "r-xs"},
        {"all revoked, execute kept", a + page - host_page, 2 * host_page, false, false, "---s", "--xs"},
        {"restored", a, 2 * page, true, true, "rw-s", "rwxs"},
    };
    for (const gpu_case& c : cases) {
        // The two flags say what the GPU layer permits. The host gets the part of it that the
        // mapping's own protection permits too, so passing true twice restores a mapping and never
        // widens it.
        runtime_memory_gpu_protect(c.address, c.length, c.readable, c.writable);
        EXPECT_EQ(host_map_at(a + page - host_page).perms, c.first) << c.what;
        EXPECT_EQ(host_map_at(b).perms, c.second) << c.what;
        EXPECT_EQ(host_map_at(a).perms, "rw-s") << c.what;  // outside the range until restored
    }
    // A read-only mapping never becomes writable, and gaps are passed over.
    ASSERT_EQ(km::kernel_mprotect(bytes(a), page, ro), 0);
    // The four pages are a gap, both mappings and another gap.
    runtime_memory_gpu_protect(a - page, 4 * page, true, true);
    EXPECT_EQ(host_map_at(a).perms, "r--s");
}

// Linux bounds how finely a process's memory may be split (vm.max_map_count). Adjacent views of adjacent backing
// offsets with one protection stay one host mapping, also after protection changes are undone.
TEST_F(Memory, HostMappingsStayCoalesced) {
    const int64_t offset = allocate(64 * page);
    const uint64_t base = gm::user_start + 0x4000000;
    // Address and backing offset advance together, which is the condition for the kernel to merge
    // neighbouring shared mappings.
    for (int i = 0; i < 64; ++i) map_direct(offset + i * page, page, rw, base + i * page, gm::map_fixed);
    // Both ends are compared, so a split anywhere in the 64 pages is seen, as is a merge with
    // something outside them.
    auto one_host_mapping = [&] {
        const host_mapping m = host_map_at(base);
        return m.start == base && m.end == base + 64 * page;
    };
    EXPECT_TRUE(one_host_mapping());
    // Merging happens on the host only. The guest's table keeps one entry for each map call.
    EXPECT_EQ(gm::mapping_count(), 64u);

    ASSERT_EQ(km::kernel_mprotect(bytes(base + 10 * page), 20 * page, ro), 0);
    EXPECT_FALSE(one_host_mapping());
    // Giving the changed pages back the protection of their neighbours must let the host join the
    // pieces again.
    ASSERT_EQ(km::kernel_mprotect(bytes(base), 64 * page, rw), 0);
    EXPECT_TRUE(one_host_mapping());

    const uint64_t host_page = platform::page_size();
    // Makes every second host page read-only, the finest split possible, before one call undoes it
    // for the whole range.
    for (uint64_t p = base; p < base + 64 * page; p += 2 * host_page)
        runtime_memory_gpu_protect(p, host_page, true, false);
    runtime_memory_gpu_protect(base, 64 * page, true, true);
    EXPECT_TRUE(one_host_mapping());

    // A hint that wraps when rounded finds nothing rather than an address outside the reservation.
    void* wild = reinterpret_cast<void*>(~uint64_t{0});
    // Rounding the highest address up to 16 KiB overflows to 0, which must not be taken for "no
    // hint" or for a place to map.
    EXPECT_EQ(km::direct_map(&wild, page, rw, 0, offset, 0), enomem);
}

// ---- GPU events ----

struct recorded_event {
    // The kind is 'm' for a map, 'u' for an unmap and 'i' for an invalidation.
    char kind;
    uint64_t address, size;
    bool operator==(const recorded_event&) const = default;
};
// The hooks are plain functions without a context argument, so they record into this shared list.
// Tests read it right after a call returns, which requires the events to be delivered by then.
std::vector<recorded_event> recorded;
void on_map(uint64_t a, uint64_t s) { recorded.push_back({'m', a, s}); }
void on_unmap(uint64_t a, uint64_t s) { recorded.push_back({'u', a, s}); }
void on_invalidate(uint64_t a, uint64_t s) { recorded.push_back({'i', a, s}); }

// GoogleTest uses this to print events when a comparison fails; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, const recorded_event& e) {
    return out << e.kind << " 0x" << std::hex << e.address << " +0x" << e.size;
}

TEST_F(Memory, GpuEventsArriveInTheOrderOfTheChanges) {
    const int64_t offset = allocate(4 * page);
    const uint64_t early = map_direct(offset, page);
    void* reserved = nullptr;
    ASSERT_EQ(km::reserve_range(&reserved, page, 0, 0), 0);
    // Clears what an earlier test may have left, before the installation below reports on its own.
    recorded.clear();
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    // Installation announces the backed mappings that exist, reservations not.
    ASSERT_EQ(recorded, (std::vector<recorded_event>{{'m', early, page}}));

    recorded.clear();
    // Two pages, so that the protection change, the unmap and the release below each touch only a
    // part of the mapping.
    const uint64_t a = map_direct(offset + page, 2 * page);
    ASSERT_EQ(km::kernel_mprotect(bytes(a + page), page, ro), 0);
    ASSERT_EQ(km::direct_unmap(bytes(a), 100), 0);  // told at once, length rounded
    const uint64_t f = map_flexible(page);
    ASSERT_EQ(km::direct_release(offset + 2 * page, page), 0);  // unmaps the rest of a
    // The protection change is reported as an invalidation of the changed page alone. The unmap of
    // 100 bytes shows up as a full page, and releasing direct memory reports the view it removes
    // although no unmap call was made.
    const std::vector<recorded_event> expected = {
        {'m', a, 2 * page}, {'i', a + page, page}, {'u', a, page}, {'m', f, page}, {'u', a + page, page},
    };
    EXPECT_EQ(recorded, expected);

    // A long batch is delivered whole and in order.
    recorded.clear();
    std::vector<km::batch_entry> entries(100);
    const uint64_t base = gm::user_start + 0x20000000;
    // Every entry maps the same backing page, and the addresses leave a free page between them so
    // that no two events could be joined into one.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = {base + 2 * i * page, uint64_t(offset), page, rw, 0, {}, km::batch_map_direct};
    int32_t done = 0;
    ASSERT_EQ(km::batch_map(entries.data(), int32_t(entries.size()), &done), 0);
    ASSERT_EQ(recorded.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(recorded[i], (recorded_event{'m', base + 2 * i * page, page}));
}

// Hooks run with the lock released: one that makes another thread change the tables does not deadlock.
std::atomic<int> nested_result{1};
// The protection change runs on a second thread because a lock that its owner may take again would
// let the same call through on this one. The hook waits for the result and stores it; 0 means the
// change succeeded.
void on_map_changing_tables(uint64_t address, uint64_t) {
    auto other = std::async(std::launch::async, [address] { return km::kernel_mprotect(bytes(address), page, ro); });
    if (other.wait_for(std::chrono::seconds(30)) == std::future_status::ready) nested_result = other.get();
}

TEST_F(Memory, GpuHooksRunWithoutTheLock) {
    runtime_memory_set_gpu_hooks(on_map_changing_tables, nullptr, nullptr);
    // Set after the installation, so that only the mapping made next can turn it into 0.
    nested_result = 1;
    const uint64_t address = map_flexible(page);
    EXPECT_EQ(nested_result.load(), 0);
    uint32_t prot = 0;
    ASSERT_EQ(km::query_protection(bytes(address), nullptr, nullptr, &prot), 0);
    // The protection set from inside the hook is still in force when the map call returns, so the
    // map call does not write its own value over it afterwards.
    EXPECT_EQ(prot, uint32_t(ro));
}

// The watcher starts with the first installation of the hooks, so this runs in a process of its own.
TEST(MemoryToggles, TheToggleFileSetsTheMask) {
    // In this style GoogleTest runs the test program again for the child, so the child starts
    // without a watcher or hooks left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process id in the name keeps test runs that share a temporary directory from reading
    // each other's file.
    const std::string path = ::testing::TempDir() + "zeltor-toggle-" + std::to_string(getpid());
    EXPECT_EXIT(
        {
            std::FILE* file = std::fopen(path.c_str(), "w");
            std::fputs("5\n", file);
            std::fclose(file);
            setenv("ZELTOR_TOGGLE_FILE", path.c_str(), 1);
            Common::RereadSwitches();
            runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
            auto wait_for = [](uint64_t value) {
                // The watcher works on its own schedule, so the mask is polled: up to 400 waits of
                // 25 ms, 10 seconds in all, ending as soon as the value appears.
                for (int i = 0; i < 400 && runtime_disabled_optimizations.load() != value; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                return runtime_disabled_optimizations.load() == value;
            };
            const bool five = wait_for(5) && runtime_disabled_optimizations_mask() == 5;
            std::remove(path.c_str());  // a missing file reads as 0
            const bool zero = wait_for(0);
            std::fprintf(stderr, "five %d zero %d\n", five, zero);
            std::exit(five && zero ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "five 1 zero 1");
    std::remove(path.c_str());
}

// ---- The low area ----

TEST_F(Memory, LowAreaPiecesAreSpacedAndRunOut) {
    auto* first = static_cast<unsigned char*>(runtime_low_map(100, 1 | 2));
    ASSERT_NE(first, nullptr);
    const uint64_t a = reinterpret_cast<uint64_t>(first);
    EXPECT_GE(a, gm::low_start);
    // Touches the last byte of the first 16 KiB: a request for 100 bytes has to be rounded up to a
    // whole page, or this store would fault.
    first[page - 1] = 1;
    EXPECT_EQ(host_map_at(a).perms, "rw-p");
    auto* second = static_cast<unsigned char*>(runtime_low_map(page + 1, 1 | 4));
    // The second piece begins after the first one's page and a further 0x10000 bytes, so an
    // overrun of one piece does not reach the next.
    EXPECT_EQ(reinterpret_cast<uint64_t>(second), a + page + 0x10000);
    EXPECT_EQ(host_map_at(reinterpret_cast<uint64_t>(second)).perms, "r-xp");
    EXPECT_EQ(runtime_low_map(0, 3), nullptr);

    // Large pieces until the area is used up; what is left still serves a small one.
    uint64_t last = 0;
    // The count bounds the loop: if the area never ran out, the check against 40 would end the
    // test instead of letting it map without end.
    int pieces = 0;
    while (void* piece = runtime_low_map(uint64_t{1} << 30, 0)) {
        last = reinterpret_cast<uint64_t>(piece);
        ASSERT_LT(++pieces, 40);
    }
    EXPECT_GT(pieces, 25);
    EXPECT_LE(last + (uint64_t{1} << 30), gm::low_end);
    // A refused large request must not close the area or use up the remainder, which is still big
    // enough for one page.
    void* small = runtime_low_map(page, 3);
    ASSERT_NE(small, nullptr);
    EXPECT_LE(reinterpret_cast<uint64_t>(small) + page, gm::low_end);
    EXPECT_EQ(runtime_low_map(uint64_t{1} << 30, 0), nullptr);
}

// ---- Host calls into guest memory ----

// Stands in for the GPU layer's fault handler: a fault in a guest page opens it again.
std::atomic<int> faults{0};
void open_faulting_page(int, siginfo_t* info, void*) {
    // Rounds the fault address down to its host page: with 4096-byte pages, an address ending in
    // 0x123 becomes one ending in 0x000.
    const uint64_t address = reinterpret_cast<uint64_t>(info->si_addr) & ~uint64_t(platform::page_size() - 1);
    faults.fetch_add(1);
    // The faulting instruction is retried when the handler returns, so the page has to be
    // accessible by then or the same fault repeats.
    runtime_memory_gpu_protect(address, platform::page_size(), true, true);
}

class MemoryHostCalls : public Memory {
protected:
    // The handler is installed after the base set-up and removed before the base tear-down, so
    // faults in either of those are not taken for page tracking.
    void SetUp() override {
        Memory::SetUp();
        struct sigaction action {};
        action.sa_sigaction = open_faulting_page;
        // Needed for the three-argument handler form, whose siginfo_t carries the fault address.
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, &previous_);
        faults = 0;
    }
    void TearDown() override {
        sigaction(SIGSEGV, &previous_, nullptr);
        Memory::TearDown();
    }
    struct sigaction previous_ {};
};

TEST_F(MemoryHostCalls, ReadsReachGpuProtectedPages) {
    const uint64_t address = map_flexible(page);
    // A pipe makes the host calls real system calls. When the kernel finds a buffer inaccessible
    // it returns EFAULT and raises no signal, so the fault handler alone cannot help.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "guest bytes", 11), 11);

    // Write tracking on: the touch opens the page before the host writes into it.
    runtime_memory_gpu_protect(address, page, true, false);
    int calls = 0;
    const int64_t got = runtime_memory_call_into(bytes(address + 100), 11, [&](void* buffer, size_t size) {
        ++calls;
        return int64_t(read(fds[0], buffer, size));
    });
    EXPECT_EQ(got, 11);
    // One call is enough: the page was touched from user code first, the fault handler opened it,
    // and the kernel then found it writable.
    EXPECT_EQ(calls, 1);
    EXPECT_GE(faults.load(), 1);
    EXPECT_EQ(std::memcmp(bytes(address + 100), "guest bytes", 11), 0);

    // Protected again between the touch and the call: the kernel answers EFAULT, the bytes come through a bounce
    // buffer and ordinary stores.
    ASSERT_EQ(write(fds[1], "second read", 11), 11);
    // The counter starts again because the callable itself uses it to recognise its first run.
    calls = 0;
    const int64_t again = runtime_memory_call_into(bytes(address + 200), 11, [&](void* buffer, size_t size) {
        // Revokes access from inside the callable, which is the one moment after the touch and
        // before the read. The callable is then run a second time with another buffer, so
        // callables passed here must tolerate a repeat after EFAULT.
        if (++calls == 1) runtime_memory_gpu_protect(address, page, false, false);
        return int64_t(read(fds[0], buffer, size));
    });
    EXPECT_EQ(again, 11);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(std::memcmp(bytes(address + 200), "second read", 11), 0);

    // Writes from a page whose reading the GPU layer revoked.
    runtime_memory_gpu_protect(address, page, false, false);
    // In this direction the guest page is the source and has to become readable before the host
    // call uses it.
    const int64_t sent = runtime_memory_call_from(bytes(address + 100), 11, [&](const void* buffer, size_t size) {
        return int64_t(write(fds[1], buffer, size));
    });
    EXPECT_EQ(sent, 11);
    char echo[11];
    ASSERT_EQ(read(fds[0], echo, sizeof echo), 11);
    EXPECT_EQ(std::memcmp(echo, "guest bytes", 11), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(MemoryHostCalls, DestinationsTheGuestMayNotWriteGetEfault) {
    const int64_t offset = allocate(page);
    const uint64_t read_only = map_direct(offset, page, ro);
    void* reserved = nullptr;
    ASSERT_EQ(km::reserve_range(&reserved, page, 0, 0), 0);
    struct refused_case {
        const char* what;
        uint64_t address;
        size_t size;
    };
    // The last case starts 8 bytes before the end of the mapping and asks for 16, so half of it
    // lies outside.
    const refused_case cases[] = {
        {"read-only mapping", read_only, 16},
        {"reservation", reinterpret_cast<uint64_t>(reserved), 16},
        {"gap in the guest range", gm::user_start + 0x7000000, 16},
        {"running past a mapping", read_only + page - 8, 16},
    };
    for (const refused_case& c : cases) {
        int calls = 0;
        errno = 0;
        // The callable would return 1 or more, so the -1 must come from runtime_memory_call_into
        // itself. Together with the zero call count this shows that the refusal comes before the
        // host call.
        EXPECT_EQ(runtime_memory_call_into(bytes(c.address), c.size, [&](void*, size_t) { return int64_t(++calls); }),
                  -1)
            << c.what;
        EXPECT_EQ(errno, EFAULT) << c.what;
        EXPECT_EQ(calls, 0) << c.what;
    }
    // Reading from the read-only mapping is fine; host memory passes straight through.
    EXPECT_EQ(runtime_memory_call_from(bytes(read_only), 16, [](const void*, size_t n) { return int64_t(n); }), 16);
    char host[8];
    void* seen = nullptr;
    EXPECT_EQ(runtime_memory_call_into(host, sizeof host, [&](void* buffer, size_t n) {
        seen = buffer;
        return int64_t(n);
    }),
              8);
    // A buffer outside the guest ranges is handed over as it is, not replaced by a copy.
    EXPECT_EQ(seen, host);
    // The refusals were decided without touching the memory, so the fault handler was never
    // entered.
    EXPECT_EQ(faults.load(), 0);
}

// ---- Stops ----

using MemoryDeathTest = Memory;

TEST_F(MemoryDeathTest, AFixedPlacementOutsideTheReservationStops) {
    // The child is expected to end the process, so it runs as a fresh copy of the program, away
    // from threads that earlier tests started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            void* address = reinterpret_cast<void*>(gm::low_start);
            km::reserve_range(&address, page, gm::map_fixed, 0);
        },
        ::testing::ExitedWithCode(21),
        "STOP: guest range outside the reservation failed at 0x800000000 \\(\\+0x4000\\)");
    // The range begins on the last page of the system-managed range and runs one page beyond it,
    // so a check of the start address alone would not catch it.
    EXPECT_EXIT(
        {
            void* address = reinterpret_cast<void*>(gm::system_end - page);
            km::map_flexible(&address, 2 * page, rw, gm::map_fixed);
        },
        ::testing::ExitedWithCode(21), "STOP: guest range outside the reservation");
}

// Host mappings split finer than vm.max_map_count allows end the process with the stop line, not a crash.
TEST_F(MemoryDeathTest, RunningOutOfHostMappingsStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Every other host page of the flexible budget on its own makes about 115,000 host mappings.
    long limit = 0;
    std::ifstream("/proc/sys/vm/max_map_count") >> limit;
    // The budget of 469762048 bytes is 114688 host pages of 4096 bytes, and changing every second
    // one makes each page a mapping of its own. A limit above 100000 leaves too little margin to
    // be sure of reaching it, and 0 means that it could not be read.
    if (limit <= 0 || limit > 100000) GTEST_SKIP() << "vm.max_map_count is " << limit;
    // If the loop finishes, the child exits with 0 and says so, which fails the test with a clear
    // message.
    EXPECT_EXIT(
        {
            const uint64_t address = map_flexible(gm::flexible_budget);
            const uint64_t host_page = platform::page_size();
            for (uint64_t p = address; p < address + gm::flexible_budget; p += 2 * host_page)
                runtime_memory_gpu_protect(p, host_page, false, false);
            std::fprintf(stderr, "the host never refused\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(21), "STOP: mprotect \\(changing guest page protection\\) failed at .* error 12");
}

TEST(MemoryReservation, AnOccupiedGuestRangeStopsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One page is taken 1 MiB into the range before the runtime asks for it. The whole range,
    // 0x200000000 up to 0x800000000, must then be refused, since placing the reservation over the
    // page would destroy a mapping that belongs to something else.
    EXPECT_EXIT(
        {
            platform::reserve_fixed(gm::system_start + 0x100000, page);
            runtime_memory_reserve();
        },
        ::testing::ExitedWithCode(21),
        "STOP: reserving the PS4 system-managed range failed at 0x200000000 \\(\\+0x600000000\\), error 17");
}

// ---- The module table ----

// The NID of a console name, from the runtime's name table.
std::string nid_of(const char* name) {
    // A name that is not in the table gives an empty string, which callers have to check before
    // using the result as an identifier.
    for (size_t i = 0; i < import_name_count; ++i)
        if (std::strcmp(import_names[i].name, name) == 0) return import_names[i].nid;
    return {};
}

TEST(MemoryResolve, EveryCallResolvesByItsNid) {
    // The first five are also compared inline, before the name table.
    EXPECT_EQ(nid_of("sceKernelGetDirectMemorySize"), "pO96TwzOm5E#libkernel");
    EXPECT_EQ(nid_of("sceKernelAllocateDirectMemory"), "rTXw65xmLIA#libkernel");
    EXPECT_EQ(nid_of("sceKernelMapDirectMemory"), "L-Q3LEjIbgA#libkernel");
    EXPECT_EQ(nid_of("sceKernelReleaseDirectMemory"), "MBuItvba6z8#libkernel");
    EXPECT_EQ(nid_of("sceKernelMunmap"), "cQke9UuBQOk#libkernel");

    struct resolve_case {
        const char* name;
        const void* procedure;
    };
// Builds a row from a console name and the kernel_memory function expected behind it. The cast
// gives functions of different signatures one pointer type, so that their addresses can be
// compared.
#define ROW(name, procedure) {name, reinterpret_cast<const void*>(&km::procedure)}
    // Several names may lead to one function: sceKernelMunmap and munmap both resolve to
    // direct_unmap.
    const resolve_case cases[] = {
        ROW("mmap", posix_mmap),
        ROW("msync", posix_msync),
        ROW("sceKernelGetDirectMemorySize", direct_size),
        ROW("sceKernelAllocateDirectMemory", direct_allocate),
        ROW("sceKernelMapDirectMemory", direct_map),
        ROW("sceKernelReleaseDirectMemory", direct_release),
        ROW("sceKernelMunmap", direct_unmap),
        ROW("munmap", direct_unmap),
        ROW("sceKernelMapFlexibleMemory", map_flexible),
        ROW("sceKernelMapNamedFlexibleMemory", map_flexible_named),
        ROW("sceKernelReleaseFlexibleMemory", release_flexible),
        ROW("sceKernelReserveVirtualRange", reserve_range),
        ROW("sceKernelMprotect", kernel_mprotect),
        ROW("sceKernelQueryMemoryProtection", query_protection),
        ROW("sceKernelVirtualQuery", virtual_query),
        ROW("sceKernelGetDirectMemoryType", direct_memory_type),
        ROW("sceKernelBatchMap", batch_map),
    };
#undef ROW
    for (const resolve_case& c : cases) {
        const std::string nid = nid_of(c.name);
        // A missing name stops the test here, so that an empty identifier is not passed on to the
        // resolver.
        ASSERT_FALSE(nid.empty()) << c.name;
        EXPECT_EQ(runtime_memory_resolve(nid.c_str()), c.procedure) << c.name;
    }
    // A NID the name table does not list is matched by its name's NID, whatever library it names: the POSIX
    // library's NID of a call finds the same row as the kernel's.
    EXPECT_NE(runtime_memory_resolve("BPE9s9vQQXo#libScePosix"), nullptr);
    // Both lookups must agree, and the check before this one rules out that they agree on null.
    EXPECT_EQ(runtime_memory_resolve("BPE9s9vQQXo#libScePosix"), runtime_memory_resolve("BPE9s9vQQXo#libkernel"));
    // The name belongs to the kernel library but is not a memory call. The resolver answers null
    // for it, so a name table hit alone is not enough to resolve.
    EXPECT_EQ(runtime_memory_resolve(nid_of("sceKernelWrite").c_str()), nullptr);
}

}  // namespace
