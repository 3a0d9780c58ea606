/*
 * Tests the compat calls on a Linux host and checks each outcome by a second route: errno, the
 * platform layer, a file read back, or the raw bytes of a jump buffer. The jump tests save state,
 * change it, jump back and compare both the live registers and the saved copy. The transfer tests
 * share a fixture with one scratch file. A derived fixture adds a SIGSEGV handler driven by one
 * global address range, which has to be filled in before its pages are protected. Tests that
 * change the time zone, the signal handler or the float control words put the old state back.
 */
#include "runtime/compat.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "platform/thread_block.h"
#include "scratch_directory.h"

// `seen` receives 28 words: 0 to 7 are rbx, rbp, rsi, rdi and r12 to r15, and 8 to 27 are ten
// 16-byte xmm registers starting at xmm6. These are the registers that the Windows x64 convention
// preserves across calls, besides rsp.
extern "C" uint32_t jump_register_round_trip(zeltor_jmp_buf* buffer, uint64_t* seen);
extern "C" const uint64_t jump_register_xmm_values[20];

namespace {

// volatile makes each call read the register anew; without it the compiler could fold the reads
// before and after a jump into one.
uint32_t read_mxcsr() {
    uint32_t value;
    asm volatile("stmxcsr %0" : "=m"(value));
    return value;
}
void write_mxcsr(uint32_t value) {
    asm volatile("ldmxcsr %0" : : "m"(value));
}
uint16_t read_fpu_cw() {
    uint16_t value;
    asm volatile("fnstcw %0" : "=m"(value));
    return value;
}
void write_fpu_cw(uint16_t value) {
    asm volatile("fldcw %0" : : "m"(value));
}

// Copies the word out with memcpy, so neither alignment nor the type of the byte array matters.
uint64_t buffer_u64(const zeltor_jmp_buf& buffer, size_t offset) {
    uint64_t value;
    std::memcpy(&value, buffer.bytes + offset, sizeof value);
    return value;
}

// --- jump buffer -------------------------------------------------------------------------------------------------

// One setjmp and one jump back with `value`; the second return value of zeltor_setjmp. Kept out of line so that
// nothing of the caller lives in registers across the jump.
[[gnu::noinline]] int jump_once(int value, int* setjmp_returns) {
    // The buffer describes this very frame, so the jump has to happen before the function returns.
    zeltor_jmp_buf buffer;
    const int result = zeltor_setjmp(&buffer);
    *setjmp_returns += 1;
    // The first pass sees 0 and jumps; the second sees a nonzero result and falls through. The
    // counter lives in the caller's memory, so the increment of the first pass survives. A plain
    // local changed between setjmp and longjmp would have no defined value here.
    if (result == 0) zeltor_longjmp(&buffer, value);
    return result;
}

// The value 0 needs the special case: delivered as 0, it would look like the direct return of
// setjmp and jump_once would jump again without end.
TEST(jump, longjmp_delivers_its_value_and_0_as_1) {
    for (const int value : {0, 1, 42, -5}) {
        int setjmp_returns = 0;
        EXPECT_EQ(jump_once(value, &setjmp_returns), value == 0 ? 1 : value);
        // One direct return and one through the jump.
        EXPECT_EQ(setjmp_returns, 2);
    }
}

TEST(jump, the_float_control_state_of_setjmp_comes_back) {
    const uint32_t mxcsr_before = read_mxcsr();
    const uint16_t fpu_cw_before = read_fpu_cw();
    // Not the defaults, so that a jump that merely resets them would be seen.
    const uint32_t mxcsr_at_setjmp = (mxcsr_before & ~0x6000u) | 0x2000u;  // round down
    // The mask clears the two precision bits before the new setting goes in: the usual 0x037F
    // becomes 0x007F and then 0x027F.
    const uint16_t fpu_cw_at_setjmp = static_cast<uint16_t>((fpu_cw_before & ~0x0300u) | 0x0200u);  // 53-bit
    write_mxcsr(mxcsr_at_setjmp);
    write_fpu_cw(fpu_cw_at_setjmp);

    zeltor_jmp_buf buffer;
    if (zeltor_setjmp(&buffer) == 0) {
        // A third state, unlike both the original and the one at setjmp. Starting from the usual
        // 0x1F80, the word is 0x3F80 at setjmp and 0xFFC0 here, so a jump that restores nothing is
        // seen as well.
        write_mxcsr((mxcsr_at_setjmp & ~0x6000u) | 0x6000u | 0x8040u);  // toward zero, flush-to-zero, DAZ
        write_fpu_cw(0x0C7F);  // toward zero, 24-bit
        zeltor_longjmp(&buffer, 1);
    }
    // The results are captured and the original words put back before the first EXPECT, so the
    // test framework does not run with altered rounding. The locals used here were set before
    // setjmp and not changed since, so they are still defined after the jump.
    const uint32_t mxcsr_after = read_mxcsr();
    const uint16_t fpu_cw_after = read_fpu_cw();
    write_mxcsr(mxcsr_before);
    write_fpu_cw(fpu_cw_before);

    EXPECT_EQ(mxcsr_after, mxcsr_at_setjmp);
    EXPECT_EQ(fpu_cw_after, fpu_cw_at_setjmp);
    // The saved copy is checked too, which ties the offset constants to the places where setjmp
    // really stores the words.
    uint32_t saved_mxcsr;
    uint16_t saved_fpu_cw;
    std::memcpy(&saved_mxcsr, buffer.bytes + zeltor_jmp_mxcsr, sizeof saved_mxcsr);
    std::memcpy(&saved_fpu_cw, buffer.bytes + zeltor_jmp_fpu_cw, sizeof saved_fpu_cw);
    EXPECT_EQ(saved_mxcsr, mxcsr_at_setjmp);
    EXPECT_EQ(saved_fpu_cw, fpu_cw_at_setjmp);
}

// Each register is compared twice with the same pattern: as it was after the jump, and as it lies
// in the buffer. A save and a restore that agree on a wrong slot pass the first check but fail the
// second.
TEST(jump, saved_registers_survive_and_sit_at_their_offsets) {
    zeltor_jmp_buf buffer;
    uint64_t seen[8 + 20] = {};
    EXPECT_EQ(jump_register_round_trip(&buffer, seen), 7u);

    struct gpr {
        const char* name;
        uint64_t expected;
        size_t seen_index;
        size_t buffer_offset;
    };
    const gpr gprs[] = {
        {"rbx", 0x1111111111111111u, 0, zeltor_jmp_rbx}, {"rbp", 0x2222222222222222u, 1, zeltor_jmp_rbp},
        {"rsi", 0x3333333333333333u, 2, zeltor_jmp_rsi}, {"r12", 0xc0c0c0c0c0c0c012u, 4, zeltor_jmp_r12},
        {"r13", 0xc0c0c0c0c0c0c013u, 5, zeltor_jmp_r13}, {"r14", 0xc0c0c0c0c0c0c014u, 6, zeltor_jmp_r14},
        {"r15", 0xc0c0c0c0c0c0c015u, 7, zeltor_jmp_r15},
    };
    for (const gpr& r : gprs) {
        EXPECT_EQ(seen[r.seen_index], r.expected) << r.name;
        EXPECT_EQ(buffer_u64(buffer, r.buffer_offset), r.expected) << r.name;
    }
    // rdi stands outside the table because its expected value is the address of the buffer, not a
    // constant.
    EXPECT_EQ(seen[3], reinterpret_cast<uintptr_t>(&buffer)) << "rdi";
    EXPECT_EQ(buffer_u64(buffer, zeltor_jmp_rdi), reinterpret_cast<uintptr_t>(&buffer));
    // Compared as bytes, 160 in one stretch, so the buffer has to hold the ten registers in order
    // and without gaps.
    EXPECT_EQ(std::memcmp(&seen[8], jump_register_xmm_values, sizeof jump_register_xmm_values), 0);
    EXPECT_EQ(std::memcmp(buffer.bytes + zeltor_jmp_xmm6, jump_register_xmm_values, sizeof jump_register_xmm_values),
              0);

    // The return address lies in the helper, and the saved stack pointer is where its frame continues.
    const auto helper = reinterpret_cast<uintptr_t>(&jump_register_round_trip);
    // Strictly greater, because a return address follows a call instruction and so cannot be the
    // helper's first byte.
    EXPECT_GT(buffer_u64(buffer, zeltor_jmp_rip), helper);
    EXPECT_LT(buffer_u64(buffer, zeltor_jmp_rip), helper + 0x200);
    // The stack pointer is a multiple of 16 at a call and again after the return. The value inside
    // the callee, with the return address still on the stack, would be 8 lower and fail.
    EXPECT_EQ(buffer_u64(buffer, zeltor_jmp_rsp) % 16, 0u);
}

// Runs on a thread of its own, so the block is not attached to the thread that runs the other
// tests. The same block has to be current after the jump as before it.
TEST(jump, a_jump_works_and_leaves_gs_alone_on_a_thread_with_a_guest_block) {
    std::thread([] {
        void* block = platform::thread_block_attach();
        ASSERT_NE(block, nullptr);
        int setjmp_returns = 0;
        EXPECT_EQ(jump_once(9, &setjmp_returns), 9);
        EXPECT_EQ(platform::thread_block_current(), block);
    }).join();
}

// --- positioned transfers ----------------------------------------------------------------------------------------

class positioned : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Returns a descriptor that the caller closes, or -1 if the file could not be written or
    // opened. The name is fixed, so a second call within a test reuses the same file.
    int open_with(const std::string& contents) {
        const std::string path = dir / "data";
        if (!write_whole_file(path, contents)) return -1;
        return platform::file_open(path.c_str(), platform::file_mode::read_write);
    }

    scratch_directory dir;
};

TEST_F(positioned, a_read_at_the_end_returns_0_and_leaves_the_position) {
    const int fd = open_with(std::string(100, 'a'));
    ASSERT_GE(fd, 0);
    // Position 37 matches none of the offsets used below, so a read that moved it would show in
    // the last check.
    ASSERT_EQ(platform::file_seek(fd, 37, SEEK_SET), 37);
    char buffer[10];
    EXPECT_EQ(compat_pread(fd, buffer, sizeof buffer, 100), 0);
    // Of the 10 bytes asked for, only 95 to 99 exist, so the count is 5. Starting at or beyond the
    // end is not an error but gives 0.
    EXPECT_EQ(compat_pread(fd, buffer, sizeof buffer, 95), 5);
    EXPECT_EQ(compat_pread(fd, buffer, sizeof buffer, 1000), 0);
    EXPECT_EQ(platform::file_seek(fd, 0, SEEK_CUR), 37);
    platform::file_close(fd);
}

TEST_F(positioned, a_write_leaves_the_position) {
    const int fd = open_with("0123456789");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::file_seek(fd, 2, SEEK_SET), 2);
    // Bytes 8 and 9 are overwritten and one is added, so the file grows from 10 to 11 bytes.
    EXPECT_EQ(compat_pwrite(fd, "abc", 3, 8), 3);
    EXPECT_EQ(platform::file_seek(fd, 0, SEEK_CUR), 2);
    platform::file_close(fd);
    EXPECT_EQ(read_whole_file(dir / "data"), "01234567abc");
}

TEST_F(positioned, bad_arguments_and_failures_set_errno) {
    char buffer[4];
    // errno is cleared before the call, so a value left by an earlier failure cannot satisfy the
    // check.
    errno = 0;
    EXPECT_EQ(compat_pread(-1, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(compat_pwrite(-3, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EBADF);

    const int fd = open_with("abcd");
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(compat_pread(fd, buffer, 4, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    platform::file_close(fd);

    // A host failure is also remembered for the thread.
    errno = 0;
    // fd still holds the number just closed, and nothing was opened since, so the host itself
    // refuses it.
    EXPECT_EQ(compat_pread(fd, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(compat_last_io_error(), EBADF);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A pipe has no position, so a positioned write fails with ESPIPE.
    EXPECT_EQ(compat_pwrite(ends[1], "x", 1, 0), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(compat_last_io_error(), ESPIPE);
    // A new thread starts at 0 although this one has just recorded ESPIPE: the error is kept per
    // thread.
    std::thread([] { EXPECT_EQ(compat_last_io_error(), 0); }).join();
    platform::file_close(ends[0]);
    platform::file_close(ends[1]);
}

// The GPU layer's write watching, as the tests need it: pages in [begin, end) are protected, and the first touch
// opens the page again and counts.
struct watched_range {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    unsigned reopened_prot = platform::prot_read | platform::prot_write;
    // Written in a signal handler and read by the test, hence this type and volatile.
    volatile sig_atomic_t faults = 0;
};
// Global because a signal handler gets no argument of its own. The empty range 0 to 0 contains no
// address, so a fault outside a watching test takes the default path.
watched_range watched;

// Opens just the page that was touched and returns, which runs the faulting instruction again,
// this time with success. Each watched page therefore counts once per protection.
void watch_fault(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (address < watched.begin || address >= watched.end) {
        signal(SIGSEGV, SIG_DFL);  // not ours: fault again and end
        return;
    }
    // Rounds down to the page start, which relies on a page size that is a power of two: with
    // 4096-byte pages 0x12345 becomes 0x12000.
    const uintptr_t page = address & ~(platform::page_size() - 1);
    platform::protect(reinterpret_cast<void*>(page), platform::page_size(), watched.reopened_prot);
    watched.faults = watched.faults + 1;
}

class watched_transfer : public positioned {
protected:
    void SetUp() override {
        positioned::SetUp();
        struct sigaction action = {};
        action.sa_sigaction = watch_fault;
        // Without SA_SIGINFO the handler would not receive the fault address.
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGSEGV, &action, &previous), 0);
    }
    void TearDown() override {
        sigaction(SIGSEGV, &previous, nullptr);
        // Null if nothing was reserved or the test has already released the memory itself.
        if (memory) platform::release(memory, memory_size);
        watched = {};
    }

    // `size` bytes of committed memory; pages from `first_watched_page` on get `prot` and are watched.
    unsigned char* watched_memory(size_t size, size_t first_watched_page, unsigned prot, unsigned reopened) {
        const size_t page = platform::page_size();
        // Rounds up to whole pages: with 4096-byte pages, watched_size is 515 pages and 123 bytes
        // and so takes 516. The old pointer and size are overwritten, so an earlier block must be
        // released before the next call.
        memory_size = (size + page - 1) / page * page;
        memory = static_cast<unsigned char*>(platform::reserve_anywhere(memory_size));
        if (!memory || !platform::commit(memory, memory_size, platform::prot_read | platform::prot_write)) {
            return nullptr;
        }
        const size_t watched_offset = first_watched_page * page;
        watched.begin = reinterpret_cast<uintptr_t>(memory) + watched_offset;
        watched.end = reinterpret_cast<uintptr_t>(memory) + memory_size;
        watched.reopened_prot = reopened;
        // Protection comes last, once the range is known to the handler; a fault before that would
        // count as foreign and end the process.
        if (!platform::protect(memory + watched_offset, memory_size - watched_offset, prot)) return nullptr;
        return memory;
    }

    struct sigaction previous = {};
    unsigned char* memory = nullptr;
    size_t memory_size = 0;
};

std::string pattern(size_t size) {
    std::string data(size, '\0');
    // The first term repeats every 256 bytes, so alone it would make all pages equal. The page
    // number sets neighbours apart: byte 0 is 0 and byte 4096 is 1.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return data;
}

// More than one bounce piece (1 MiB), not a whole number of pages.
constexpr size_t watched_size = (size_t{2} << 20) + 3 * 4096 + 123;

// A system call that meets a protected page fails with EFAULT and raises no SIGSEGV. The handler
// therefore only sees touches by user code, and a fault count above 0 shows that the data was
// copied in from elsewhere.
TEST_F(watched_transfer, a_read_into_protected_pages_arrives_through_the_bounce_buffer) {
    // The extra 5000 bytes let the read at offset 5000 still deliver its full length.
    const std::string data = pattern(watched_size + 5000);
    // With 4096-byte pages: everything watched, one open page first, and a start at byte 1228800,
    // which is beyond the first 1 MiB piece.
    for (const size_t first_watched_page : {size_t{0}, size_t{1}, size_t{300}}) {
        for (const int64_t offset : {int64_t{0}, int64_t{5000}}) {
            const int fd = open_with(data);
            ASSERT_GE(fd, 0);
            unsigned char* destination = watched_memory(watched_size, first_watched_page, platform::prot_read,
                                                         platform::prot_read | platform::prot_write);
            ASSERT_NE(destination, nullptr);

            EXPECT_EQ(compat_pread(fd, destination, watched_size, offset), static_cast<int64_t>(watched_size));
            EXPECT_EQ(std::memcmp(destination, data.data() + offset, watched_size), 0)
                << "first watched page " << first_watched_page << ", offset " << offset;
            // The memcmp above only reads and the pages are readable, so these faults come from
            // the transfer.
            EXPECT_GT(watched.faults, 0);
            platform::file_close(fd);
            // Released in each round because watched_memory overwrites the pointer; the null keeps
            // TearDown from releasing it twice.
            platform::release(memory, memory_size);
            memory = nullptr;
            watched.faults = 0;
        }
    }
}

TEST_F(watched_transfer, a_write_from_unreadable_pages_goes_through_the_bounce_buffer) {
    const std::string data = pattern(watched_size);
    const int fd = open_with("");
    ASSERT_GE(fd, 0);
    // Left open at first so that the source can be filled without faults; the pages are closed
    // just before the write.
    unsigned char* source = watched_memory(watched_size, 0, platform::prot_read | platform::prot_write,
                                           platform::prot_read | platform::prot_write);
    ASSERT_NE(source, nullptr);
    std::memcpy(source, data.data(), watched_size);
    ASSERT_TRUE(platform::protect(source, memory_size, platform::prot_none));

    EXPECT_EQ(compat_pwrite(fd, source, watched_size, 0), static_cast<int64_t>(watched_size));
    EXPECT_GT(watched.faults, 0);
    platform::file_close(fd);
    EXPECT_EQ(read_whole_file(dir / "data"), data);
}

// --- time zone ---------------------------------------------------------------------------------------------------

class time_zone : public ::testing::Test {
protected:
    void SetUp() override {
        // The optional keeps an unset TZ apart from an empty one. The text is copied because
        // setenv may invalidate the pointer.
        if (const char* tz = getenv("TZ")) saved = tz;
    }
    void TearDown() override {
        if (saved) {
            setenv("TZ", saved->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Makes the C library take up the restored zone.
        tzset();
    }
    std::optional<std::string> saved;
};

struct utc_offset_case {
    const char* tz;
    int64_t seconds;
    int64_t offset;
};

constexpr int64_t summer_2023 = 1688212800;  // 2023-07-01 12:00 UTC
constexpr int64_t winter_2023 = 1673784000;  // 2023-01-15 12:00 UTC

// TZ strings count hours west of UTC as positive, the offsets here count east as positive.
// UTC-05:30 is thus 5 * 3600 + 30 * 60 = 19800, and EST5EDT is -18000 in winter and one hour more,
// -14400, in summer.
const utc_offset_case utc_offset_cases[] = {
    {"UTC0", summer_2023, 0},
    {"UTC-05:30", summer_2023, 19800},
    {"UTC-05:30", winter_2023, 19800},
    {"CET-1CEST,M3.5.0,M10.5.0/3", summer_2023, 7200},
    {"CET-1CEST,M3.5.0,M10.5.0/3", winter_2023, 3600},
    {"EST5EDT,M3.2.0,M11.1.0", summer_2023, -14400},
    {"EST5EDT,M3.2.0,M11.1.0", winter_2023, -18000},
};

TEST_F(time_zone, utc_offset_includes_daylight_saving) {
    for (const utc_offset_case& c : utc_offset_cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(compat_utc_offset(c.seconds), c.offset) << c.tz << " at " << c.seconds;
    }
}

// The year of INT64_MAX seconds does not fit the int in struct tm, so the conversion fails. The
// zone has a nonzero offset, so 0 cannot be the ordinary answer.
TEST_F(time_zone, an_unconvertible_time_gives_0) {
    setenv("TZ", "UTC-05:30", 1);
    tzset();
    EXPECT_EQ(compat_utc_offset(INT64_MAX), 0);
}

// --- the rest ----------------------------------------------------------------------------------------------------

TEST(sleep, never_shorter_than_whole_100_ns_ticks) {
    using std::chrono::steady_clock;
    for (const uint64_t ns : {uint64_t{1}, uint64_t{150}, uint64_t{1000000}}) {
        // Rounds up to the next full 100: 1 gives 100, 150 gives 200, and 1000000 stays.
        const uint64_t at_least = (ns + 99) / 100 * 100;
        const auto start = steady_clock::now();
        compat_sleep_ns(ns);
        const auto slept = std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - start);
        EXPECT_GE(slept.count(), static_cast<int64_t>(at_least)) << ns;
    }
    compat_sleep_ns(0);
}

TEST(remove_tree, a_tree_with_read_only_parts_goes) {
    scratch_directory dir;
    ASSERT_TRUE(dir.valid());
    const std::string root = dir / "tree";
    ASSERT_EQ(platform::make_directories((root + "/sub").c_str()), 0);
    ASSERT_TRUE(write_whole_file(root + "/read_only.txt", "x"));
    ASSERT_EQ(chmod((root + "/read_only.txt").c_str(), 0444), 0);
    ASSERT_TRUE(write_whole_file(root + "/sub/read_only.txt", "x"));
    ASSERT_EQ(chmod((root + "/sub/read_only.txt").c_str(), 0444), 0);
    // Closed last, since files can no longer be created in it afterwards. For an ordinary user its
    // entries cannot be removed either until the mode is changed.
    ASSERT_EQ(chmod((root + "/sub").c_str(), 0555), 0);

    EXPECT_EQ(compat_remove_tree(root.c_str()), 0);
    EXPECT_FALSE(platform::file_exists(root.c_str()));
    // A tree that is already gone counts as success; only the null path is an error.
    EXPECT_EQ(compat_remove_tree(root.c_str()), 0);
    EXPECT_EQ(compat_remove_tree(nullptr), -1);
}

struct thread_name_case {
    std::string name;
    std::string kept;
};

// The cut never splits a character. 62 letters and the emoji make 64 units, so the whole emoji
// goes; 61 letters and the emoji make exactly 63, so only the b goes. 64 accented letters shrink
// to 63, which is 126 bytes.
std::vector<thread_name_case> thread_name_cases() {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string e_acute = "\xC3\xA9";        // one unit, two bytes
    std::string e64;
    for (int i = 0; i < 64; ++i) e64 += e_acute;
    return {
        {"zeltor:kernel_service", "zeltor:kernel_service"},
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(70, 'a'), std::string(63, 'a')},
        {std::string(62, 'a') + emoji, std::string(62, 'a')},
        {std::string(61, 'a') + emoji + "b", std::string(61, 'a') + emoji},
        {e64, e64.substr(0, 126)},
    };
}

TEST(thread_name, at_most_63_utf16_units_are_kept) {
    for (const thread_name_case& c : thread_name_cases()) {
        // Each name goes to a fresh thread, so the test thread keeps its own.
        std::thread([&] {
            compat_set_thread_name(c.name.c_str());
            EXPECT_EQ(platform::current_thread_name(), c.kept) << c.name;
        }).join();
    }
    compat_set_thread_name(nullptr);
}

TEST(thread_id, differs_between_threads) {
    const uint64_t mine = compat_thread_id();
    // Starts equal to mine, so the test fails if the thread stores nothing.
    uint64_t other = mine;
    std::thread([&] { other = compat_thread_id(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(mine, platform::thread_id());
}

TEST(random, fills_the_buffer) {
    std::vector<unsigned char> buffer(4096, 0);
    ASSERT_EQ(compat_random(buffer.data(), buffer.size()), 0);
    // Shows only that something was written: 4096 random bytes that are all 0 are practically
    // impossible.
    EXPECT_NE(std::count(buffer.begin(), buffer.end(), 0), 4096);
}

TEST(cpu_times, thread_and_process) {
    uint64_t user = 0, kernel = 0;
    EXPECT_EQ(compat_cpu_times(1, &user, &kernel), 0);
    // Read after the thread's times: the process total includes this thread and keeps growing, so
    // the comparison below holds only in this order.
    uint64_t process_user = 0, process_kernel = 0;
    EXPECT_EQ(compat_cpu_times(0, &process_user, &process_kernel), 0);
    EXPECT_GE(process_user + process_kernel, user + kernel);
}

}  // namespace
