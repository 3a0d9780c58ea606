/*
 * Exercises the platform memory calls against the real host: reserving address space, committing
 * and protecting pages, shared backing objects, zeroing and fault-free reads. A typical test
 * reserves a range, commits part of it, changes its state through one call and then checks the
 * bytes or the refusal that follows. Sizes are multiples of the page size asked at run time, so
 * nothing depends on 4096-byte pages. The tests share no state; each one gives back what it
 * mapped. Accesses that have to fault sit in death tests at the end, where a child process takes
 * the signal.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A range that was free a moment ago: the host's choice, given back.
uintptr_t free_range(size_t size) {
    void* probe = platform::reserve_anywhere(size);
    if (!probe) return 0;
    // Nothing holds the range from here on, so the address is a hint that must be used before
    // something else in the process maps memory there. A result of 0 stands for a failed probe.
    platform::release(probe, size);
    return reinterpret_cast<uintptr_t>(probe);
}

// A size of 0 gives true, so the callers pass the full range they want covered.
bool all_zero(const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(memory, page_size_is_a_power_of_two) {
    const size_t page = platform::page_size();
    EXPECT_GE(page, 4096u);
    // A power of two has a single bit set, so subtracting one clears it and sets the bits below:
    // 0x1000 & 0xFFF is 0, while 0x1800 & 0x17FF would leave 0x1000.
    EXPECT_EQ(page & (page - 1), 0u);
    // Asked again, the size must not change, because callers compute offsets from it once and keep
    // them.
    EXPECT_EQ(platform::page_size(), page);
}

TEST(memory, reserve_fixed_takes_a_free_range_once_and_never_replaces_a_mapping) {
    const size_t page = platform::page_size();
    const size_t size = 16 * page;
    const uintptr_t address = free_range(size);
    ASSERT_NE(address, 0u);

    void* reservation = platform::reserve_fixed(address, size);
    ASSERT_EQ(reservation, reinterpret_cast<void*>(address));
    // Just the first of the 16 pages is committed, so the overlap cases below meet both a
    // committed page and pages that are merely reserved.
    ASSERT_TRUE(platform::commit(reservation, page, platform::prot_read | platform::prot_write));
    auto* first = static_cast<unsigned char*>(reservation);
    // A marker that is read back after the refused calls. A call that mapped over the page would
    // leave fresh zero bytes here.
    first[0] = 0x5A;

    struct overlap {
        uintptr_t start;
        size_t size;
    };
    // The reservation covers pages 0 to 15. The third case asks for pages 8 to 23, of which 16 to
    // 23 lie outside it, so a partial overlap has to be refused as a whole. The fourth asks for
    // pages 4 and 5.
    const overlap overlaps[] = {
        {address, size},                 // the same range
        {address, page},                 // its committed first page
        {address + 8 * page, 16 * page}, // reaching past its end
        {address + 4 * page, 2 * page},  // inside it
    };
    for (const overlap& o : overlaps) {
        // Cleared in each round, so that EEXIST comes from this call and not from the previous
        // one.
        errno = 0;
        EXPECT_EQ(platform::reserve_fixed(o.start, o.size), nullptr) << std::hex << o.start;
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(first[0], 0x5A);
    EXPECT_TRUE(platform::release(reservation, size));
}

TEST(memory, commit_protect_decommit_round_trip) {
    const size_t page = platform::page_size();
    auto* base = static_cast<unsigned char*>(platform::reserve_anywhere(4 * page));
    ASSERT_NE(base, nullptr);

    ASSERT_TRUE(platform::commit(base, 2 * page, platform::prot_read | platform::prot_write));
    EXPECT_TRUE(all_zero(base, 2 * page));
    // A non-zero fill, so that the zero check after the second commit proves the old contents are
    // gone.
    std::memset(base, 0xA5, 2 * page);

    ASSERT_TRUE(platform::protect(base, 2 * page, platform::prot_read));
    // This byte lies in the second page, which shows that making the range read-only kept the
    // contents beyond the first page too.
    EXPECT_EQ(base[page + 7], 0xA5);

    // Decommitting drops both contents and access while the address range stays reserved, so the
    // same base can be committed again without a new reservation.
    ASSERT_TRUE(platform::decommit(base, 2 * page));
    ASSERT_TRUE(platform::commit(base, 2 * page, platform::prot_read | platform::prot_write));
    EXPECT_TRUE(all_zero(base, 2 * page));

    // The release takes the full reserved size, including the two pages that were never committed.
    EXPECT_TRUE(platform::release(base, 4 * page));
}

TEST(memory, protect_refuses_an_unmapped_range_and_reserve_an_unaligned_address) {
    const size_t page = platform::page_size();
    const uintptr_t address = free_range(page);
    ASSERT_NE(address, 0u);
    EXPECT_FALSE(platform::protect(reinterpret_cast<void*>(address), page, platform::prot_read));
    EXPECT_EQ(platform::reserve_fixed(address + 1, page), nullptr);  // not page-aligned
}

TEST(memory, executable_code_runs_after_flush) {
    const size_t page = platform::page_size();
    void* code = platform::reserve_anywhere(page);
    ASSERT_NE(code, nullptr);
    // The page is writable while the code is copied in and becomes executable afterwards, so it is
    // at no time both.
    ASSERT_TRUE(platform::commit(code, page, platform::prot_read | platform::prot_write));
    const unsigned char mov_eax_42_ret[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    std::memcpy(code, mov_eax_42_ret, sizeof mov_eax_42_ret);
    // Comes after the last write and before the first call, so that the processor cannot run stale
    // instructions from this address.
    platform::flush_instruction_cache(code, sizeof mov_eax_42_ret);
    ASSERT_TRUE(platform::protect(code, page, platform::prot_read | platform::prot_execute));
    EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);
    platform::release(code, page);
}

// Reads that must not fault: a readable range is copied whole, also across two pages; a range reaching into a
// no-access or unmapped page, a low address and a wrapping range are refused without a signal.
TEST(memory, read_own_memory_copies_readable_ranges_and_refuses_the_rest) {
    const size_t page = platform::page_size();
    auto* block = static_cast<unsigned char*>(platform::reserve_anywhere(3 * page));
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(platform::commit(block, 2 * page, platform::prot_read | platform::prot_write));
    // Multiplying by 7 gives 256 different values in a row before the pattern repeats (0, 7, 14
    // and so on, modulo 256), so a copy taken from a slightly wrong address does not compare
    // equal.
    for (size_t i = 0; i < 2 * page; ++i) block[i] = static_cast<unsigned char>(i * 7);
    unsigned char out[64] = {};
    // 64 bytes starting 32 before the boundary: half come from the first page and half from the
    // second.
    ASSERT_TRUE(platform::read_own_memory(block + page - 32, out, sizeof out));
    EXPECT_EQ(std::memcmp(out, block + page - 32, sizeof out), 0);
    // A read of no bytes succeeds.
    EXPECT_TRUE(platform::read_own_memory(block, out, 0));

    EXPECT_FALSE(platform::read_own_memory(block + 2 * page - 8, out, 16));  // reaches the no-access page
    // The same kind of overlap inside committed memory: 8 bytes are readable and the next 8 lie in
    // the page that has just lost its access.
    ASSERT_TRUE(platform::protect(block + page, page, platform::prot_none));
    EXPECT_FALSE(platform::read_own_memory(block + page - 8, out, 16));
    platform::release(block, 3 * page);
    EXPECT_FALSE(platform::read_own_memory(block, out, 8));  // unmapped

    EXPECT_FALSE(platform::read_own_memory(reinterpret_cast<void*>(0xFFF8), out, 4));
    // The start is the fourth byte from the top of the address space, so 8 bytes would pass the
    // end and go on at address 0.
    EXPECT_FALSE(platform::read_own_memory(reinterpret_cast<void*>(~uintptr_t{0} - 3), out, 8));
}

// Views of one backing object at different addresses show the same bytes, also at an offset, and zeroing gives its
// pages back to every view at once.
TEST(memory, backing_views_share_their_bytes_and_zero_together) {
    const size_t page = platform::page_size();
    const int backing = platform::backing_create(16 * page, "platform-test");
    ASSERT_GE(backing, 0);
    auto* whole = static_cast<unsigned char*>(
        platform::backing_map(nullptr, 16 * page, platform::prot_read | platform::prot_write, backing, 0));
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(all_zero(whole, 16 * page));

    // A fixed view of pages 4..5 replaces part of a reservation of ours.
    auto* reservation = static_cast<unsigned char*>(platform::reserve_anywhere(4 * page));
    ASSERT_NE(reservation, nullptr);
    // Offset 4 * page and length 2 * page select pages 4 and 5, so view[0] is whole[4 * page] and
    // view[2 * page - 1] is whole[6 * page - 1]. Pages 0 and 3 of the reservation stay as they
    // were.
    auto* view = static_cast<unsigned char*>(
        platform::backing_map(reservation + page, 2 * page, platform::prot_read, backing, 4 * page));
    ASSERT_EQ(view, reservation + page);

    whole[4 * page] = 0x11;
    whole[6 * page - 1] = 0x22;
    EXPECT_EQ(view[0], 0x11);
    EXPECT_EQ(view[2 * page - 1], 0x22);

    // Zeroes page 4 alone through the descriptor, not through a mapping. Both views must see it,
    // and the marker at the end of page 5 must survive.
    ASSERT_TRUE(platform::backing_zero(backing, 4 * page, page));
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(whole[4 * page], 0);
    EXPECT_EQ(view[2 * page - 1], 0x22);  // outside the zeroed page

    // One release covers the reservation together with the view that was mapped into its middle.
    EXPECT_TRUE(platform::release(reservation, 4 * page));
    EXPECT_TRUE(platform::release(whole, 16 * page));
    close(backing);
}

TEST(memory, backing_views_refuse_what_the_object_does_not_allow) {
    const size_t page = platform::page_size();
    const int backing = platform::backing_create(2 * page, "platform-test");
    ASSERT_GE(backing, 0);
    errno = 0;
    // The descriptor is valid here, so the half-page offset is the reason for the refusal.
    EXPECT_EQ(platform::backing_map(nullptr, page, platform::prot_read, backing, page / 2), nullptr);  // unaligned
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform::backing_map(nullptr, page, platform::prot_read, -1, 0), nullptr);
    EXPECT_FALSE(platform::backing_zero(-1, 0, page));
    close(backing);
}

// Zeroing a range that starts and ends inside pages, in a shared view (whose whole pages go back to the host, for
// every view) and in private memory (written): exactly the range reads zero afterwards, in each kind.
TEST(memory, zero_memory_clears_exactly_the_range_in_shared_and_private_memory) {
    const size_t page = platform::page_size();
    const int backing = platform::backing_create(8 * page, "platform-test");
    ASSERT_GE(backing, 0);
    const unsigned rw = platform::prot_read | platform::prot_write;
    auto* shared = static_cast<unsigned char*>(platform::backing_map(nullptr, 8 * page, rw, backing, 0));
    // A second mapping of the same object. Reading the results through it shows that the object
    // itself was zeroed and not just the mapping that was passed in.
    auto* other_view = static_cast<unsigned char*>(platform::backing_map(nullptr, 8 * page, rw, backing, 0));
    auto* reservation = static_cast<unsigned char*>(platform::reserve_anywhere(8 * page));
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(other_view, nullptr);
    ASSERT_NE(reservation, nullptr);
    ASSERT_TRUE(platform::commit(reservation, 8 * page, rw));
    struct range_case {
        size_t begin, size;
    };
    // With 4096-byte pages the first case starts at 2048 and ends at 22528: the second half of
    // page 0, pages 1 to 4 and the first half of page 5.
    const range_case cases[] = {
        {page / 2, 5 * page},  // a part page, whole pages, a part page
        {3 * page, 2 * page},  // whole pages only
        {page + 7, 100},       // inside one page
        {2 * page - 1, 2},     // across one page boundary
    };
    for (unsigned char* memory : {shared, reservation}) {
        for (const range_case& c : cases) {
            // Refilled before each case, since zeros left by the case before would hide a range
            // that was not cleared.
            std::memset(memory, 0xA5, 8 * page);
            platform::zero_memory(memory + c.begin, c.size);
            // Private memory has no second view, so it is read back directly.
            const unsigned char* seen = memory == shared ? other_view : memory;
            for (size_t i = 0; i < 8 * page; ++i) {
                // The range is half-open. For begin 2 * page - 1 and size 2, the bytes 2 * page -
                // 1 and 2 * page are inside and 2 * page + 1 must still hold the fill.
                const bool inside = i >= c.begin && i < c.begin + c.size;
                ASSERT_EQ(seen[i], inside ? 0 : 0xA5) << "byte " << i << " of " << c.begin << "+" << c.size;
            }
        }
    }
    EXPECT_TRUE(platform::release(reservation, 8 * page));
    EXPECT_TRUE(platform::release(other_view, 8 * page));
    EXPECT_TRUE(platform::release(shared, 8 * page));
    close(backing);
}

using memory_death = ::testing::Test;

TEST_F(memory_death, a_read_only_page_refuses_writes) {
    // In this style the child runs the test binary anew up to the death statement, so it makes its
    // own mapping instead of inheriting this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t page = platform::page_size();
    // Volatile, so that the compiler cannot drop an access whose result is unused; without the
    // access there would be no fault.
    auto* base = static_cast<volatile unsigned char*>(platform::reserve_anywhere(page));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(platform::commit(const_cast<unsigned char*>(base), page, platform::prot_read));
    EXPECT_DEATH(base[0] = 1, "");
    platform::release(const_cast<unsigned char*>(base), page);
}

TEST_F(memory_death, a_decommitted_page_refuses_reads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t page = platform::page_size();
    auto* base = static_cast<volatile unsigned char*>(platform::reserve_anywhere(page));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(platform::commit(const_cast<unsigned char*>(base), page, platform::prot_read | platform::prot_write));
    ASSERT_TRUE(platform::decommit(const_cast<unsigned char*>(base), page));
    // Decommitted memory must fault even on a read, not quietly give zeros.
    EXPECT_DEATH((void)base[0], "");
    platform::release(const_cast<unsigned char*>(base), page);
}

}  // namespace
