/*
 * Tests a log of memory writes and the report it prints for a fault. Record stores a write and
 * scans short ones for a pattern, Note and NoteIntent record only in their own mode, and Dump
 * matches the stored writes against the registers and memory of a fault context. RecordAt and
 * HitAt count back from the newest, so index 0 is the latest entry. The log is shared by the
 * tests, which therefore compare counts with those taken before their own writes.
 */
#include <sys/mman.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/zeltor_write_log.h"

using namespace ZeltorWriteLog;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Each test starts in mode 1 and leaves mode 0 behind, also when it switched modes itself, so
// later tests in the same process do not run with the log on.
class WriteLog : public testing::Test {
protected:
    void SetUp() override { SetModeForTest(1); }
    void TearDown() override { SetModeForTest(0); }
};

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    // Moving on by one character also counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A fault context whose registers are all `value`, rax `rax`.
struct FakeFault {
    siginfo_t info{};
    ucontext_t context{};
    FakeFault(uint64_t rax, uint64_t others) {
        // Registers outside this list, such as rbp and r8, keep the zero of the initializer.
        for (int r : {REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_R14, REG_R15})
            context.uc_mcontext.gregs[r] = static_cast<greg_t>(others);
        context.uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(rax);
    }
    // Points into this object, which must outlive the use of the result.
    Common::FaultContext Get() { return {&info, &context}; }
};

}  // namespace

TEST_F(WriteLog, RecordsTheWriteAndItsFirstBytes) {
    const uint64_t before = RecordCount();
    const uint8_t three[] = {0x11, 0x22, 0x33};
    Record(0x1000, three, 3, Fence);
    // The entry keeps the full length of 16 but only the first eight bytes as its value, so 0xFFFF
    // does not show up.
    const uint64_t sixteen[] = {0x0102030405060708, 0xFFFF};
    Record(0x2000, sixteen, 16, WriteData);
    EXPECT_EQ(RecordCount(), before + 2);
    const Entry newest = RecordAt(0);
    EXPECT_EQ(newest.address, 0x2000u);
    EXPECT_EQ(newest.length, 16u);
    EXPECT_EQ(newest.value, 0x0102030405060708u);
    EXPECT_EQ(newest.source, static_cast<uint32_t>(WriteData));
    EXPECT_NE(newest.thread, 0u);
    const Entry older = RecordAt(1);
    EXPECT_EQ(older.value, 0x332211u);  // zero-padded
    // Two writes in quick succession may get equal stamps, so the order is not strict.
    EXPECT_LE(older.stamp, newest.stamp);
}

TEST_F(WriteLog, PatternHitsOnAlignedWordsOfShortWrites) {
    const uint64_t hits_before = HitCount();
    // 16 bytes at an address ending in 4, bytes 4..11 the pattern: one hit, at the address + 4.
    uint8_t data[16] = {};
    // The write covers 0x10004 to 0x10013, and its only whole aligned word is 0x10008 to 0x1000F,
    // which is where data + 4 lands.
    const uint64_t pattern = kPattern;
    std::memcpy(data + 4, &pattern, 8);
    Record(0x10004, data, 16, Backing);
    ASSERT_EQ(HitCount(), hits_before + 1);
    EXPECT_EQ(HitAt(0).address, 0x10008u);
    EXPECT_EQ(HitAt(0).value, kPattern);
    // A hit carries the length of the whole write, not of the matching word.
    EXPECT_EQ(HitAt(0).length, 16u);

    // The same bytes at an aligned address: the pattern straddles two words, no hit.
    Record(0x10000, data, 16, Backing);
    EXPECT_EQ(HitCount(), hits_before + 1);

    // Longer than 64 bytes: logged, never scanned.
    uint64_t long_write[9] = {kPattern, kPattern, kPattern, kPattern, kPattern, kPattern, kPattern, kPattern, kPattern};
    const uint64_t records_before = RecordCount();
    Record(0x20000, long_write, 65, Backing);
    EXPECT_EQ(RecordCount(), records_before + 1);
    EXPECT_EQ(HitCount(), hits_before + 1);
    // Exactly 64: every word counts.
    Record(0x20000, long_write, 64, Backing);
    // One hit from the first write and eight from the words of this one.
    EXPECT_EQ(HitCount(), hits_before + 9);
}

TEST_F(WriteLog, ModesChooseWhatIsRecorded) {
    const uint64_t value = 5;
    const struct {
        uint32_t mode;
        bool note;
        bool intent;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {7, false, false}};
    // Mode 7 shows that an unknown mode records nothing instead of acting like one of its
    // neighbours.
    for (const auto& c : cases) {
        SetModeForTest(c.mode);
        EXPECT_EQ(Enabled(), c.mode == 1);
        uint64_t before = RecordCount();
        Note(0x100, &value, 8, Backing);
        EXPECT_EQ(RecordCount() - before, c.note ? 1u : 0u) << "mode " << c.mode;
        before = RecordCount();
        NoteIntent(0x100, &value, 8, EopDecoded);
        EXPECT_EQ(RecordCount() - before, c.intent ? 1u : 0u) << "mode " << c.mode;
    }
}

// A plain TEST needs a suite name of its own, since googletest does not let it share one with
// TEST_F. The names need no mode, so the fixture is not used.
TEST(WriteLogNames, Sources) {
    const char* names[] = {"backing", "WriteData", "fence", "EOP (decoded)", "WriteData (decoded)", "EOS (decoded)"};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_STREQ(SourceName(i), names[i]);
    EXPECT_STREQ(SourceName(6), "?");
}

TEST_F(WriteLog, DumpShowsRegistersHitsMemoryAndNearbyWrites) {
    alignas(8) uint64_t block[32];
    for (int i = 0; i < 32; ++i)
        block[i] = 0x1000 + static_cast<uint64_t>(i);
    // Eight words in, so that the dumped range, block[2] to block[19], lies inside the array and
    // each printed value is known.
    const uint64_t rax = reinterpret_cast<uint64_t>(&block[8]);
    uint8_t data[8];
    const uint64_t pattern = kPattern;
    std::memcpy(data, &pattern, 8);
    Record(rax + 16, data, 8, Fence);                 // in block, a hit, value 0x53, near
    const uint64_t far_value = 0x53;
    Record(0x7000000, &far_value, 8, WriteData);      // value 0x53 only
    // 100 is 0x64, which gives the 0x5000064 expected below; the write at 0x7000000 is too far
    // from rbx to be listed as near.
    Record(0x5000000 + 100, &far_value, 4, Backing);  // near rbx

    FakeFault fault(rax, 0x5000000);
    CaptureStderr();
    Dump(fault.Get());
    const std::string out = GetCapturedStderr();

    char line[128];
    std::snprintf(line, sizeof line, "Write log: rax=%#llx\n", static_cast<unsigned long long>(rax));
    // Position 0: the rax line opens the report.
    EXPECT_EQ(out.find(line), 0u) << out.substr(0, 200);
    EXPECT_NE(out.find("Write log: rbx=0x5000000\nWrite log: rcx=0x5000000\n"), std::string::npos);
    EXPECT_NE(out.find("Write log: r15=0x5000000\n"), std::string::npos);
    // HitCount goes on counting past the kHitsSize hits that can be printed, and earlier tests may
    // have added some.
    EXPECT_EQ(Count(out, "Write log: pattern "), static_cast<int>(std::min<uint64_t>(HitCount(), kHitsSize)));
    // The 18 words from rax - 48 to rax + 88.
    EXPECT_EQ(Count(out, "Write log: ["), 18);
    // rax - 48 is six words before block[8], so block[2], which holds 0x1002.
    std::snprintf(line, sizeof line, "Write log: [%#llx] = 0x1002\n", static_cast<unsigned long long>(rax - 48));
    EXPECT_NE(out.find(line), std::string::npos);
    std::snprintf(line, sizeof line, "Write log: in block fence %#llx +8 first 0x5300000000 tid ",
                  static_cast<unsigned long long>(rax + 16));
    EXPECT_NE(out.find(line), std::string::npos);
    EXPECT_NE(out.find("Write log: value 0x53 WriteData 0x7000000 +8 first 0x53 tid "), std::string::npos);
    EXPECT_NE(out.find("Write log: near backing 0x5000064 +4 first 0x53 tid "), std::string::npos);
    EXPECT_NE(out.find(" s before the fault\n"), std::string::npos);
    EXPECT_NE(out.find("Write log: " + std::to_string(RecordCount()) + " writes logged\n"), std::string::npos);
    // The last 14 characters, newline included: the total closes the report.
    EXPECT_EQ(out.substr(out.size() - 14), "writes logged\n");
}

// The dump reads 48 bytes below rax to 88 above, all within the middle page here. It has to leave
// those words out and still reach its closing line.
TEST_F(WriteLog, DumpSkipsUnreadableMemory) {
    void* page = mmap(nullptr, 4096 * 3, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // rax in the middle of three inaccessible pages: no word around it can be read.
    FakeFault fault(reinterpret_cast<uint64_t>(page) + 4096 + 512, 0);
    CaptureStderr();
    Dump(fault.Get());
    const std::string out = GetCapturedStderr();
    EXPECT_EQ(Count(out, "Write log: ["), 0);
    EXPECT_NE(out.find("writes logged"), std::string::npos);
    munmap(page, 4096 * 3);
}

// Mode 2 does not record through Note, but a fault is still reported; in mode 0 Dump prints
// nothing at all.
TEST_F(WriteLog, IntentModeStillDumpsAndOffModeDoesNot) {
    FakeFault fault(0, 0);
    SetModeForTest(2);
    CaptureStderr();
    Dump(fault.Get());
    EXPECT_NE(GetCapturedStderr().find("writes logged"), std::string::npos);
    SetModeForTest(0);
    CaptureStderr();
    Dump(fault.Get());
    EXPECT_EQ(GetCapturedStderr(), "");
}
