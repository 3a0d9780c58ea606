// Faults in a booted guest's code (tests/guests/faults.c): each ends in the fault report and exit code 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::split_lines;
using test_support::starts_with;

// Boots the guest in a child process once per scenario and checks the exit code and the printed
// lines. The scenario's name travels in an environment variable, and the output comes back split
// into lines, with stdout and stderr apart: the guest's own message is looked up in the first, the
// fault report in the second. Tests find a line by its prefix and then read the report by its
// position relative to that line, so they depend on the order of the report's lines.
struct fault_run {
    int status;
    std::vector<std::string> out, err;
};

fault_run boot(const std::string& which, const std::string& scratch) {
    const auto result = test_support::run_process(
        test_support::with_environment({ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/faults.bin", "--cpu-only"},
                                       {"ZELTOR_NATIVE_LIBS", "ZELTOR_ISA_REWRITE"}, {"ZELTOR_TEST_FAULT=" + which}),
        scratch);
    return {result.status, split_lines(result.out), split_lines(result.err)};
}

// Gives the first match, or -1 when there is none. Callers check the sign before casting to
// size_t, where -1 would become a huge index.
long index_of(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (starts_with(lines[i], prefix)) return long(i);
    return -1;
}

TEST(FaultGuests, EachFaultEndsInTheReport) {
    struct Case {
        const char* which;
        const char* first;    // the report's first line begins so
        const char* address;  // then, after " at ", the instruction
        const char* frame;    // the first unwind frame begins so
    };
    // The execute case jumps outside the guest's image, so the instruction and the first frame are
    // shown as a raw address, equal to the faulting one. The overflow address differs between
    // runs, so only its 0x is compared.
    const Case cases[] = {
        {"null_write", "Fault: write access to (nil)", "guest offset 0x", "        guest offset 0x"},
        {"null_read", "Fault: read access to (nil)", "guest offset 0x", "        guest offset 0x"},
        {"execute", "Fault: execute access to 0x1000000000", "0x1000000000", "        0x1000000000"},
        {"ud2", "Fault: exception 0xc000001d", "guest offset 0x", "        guest offset 0x"},
        {"divide", "Fault: exception 0xc0000094", "guest offset 0x", "        guest offset 0x"},
        {"int3", "Fault: exception 0x80000003", "guest offset 0x", "        guest offset 0x"},
        {"overflow", "Fault: write access to 0x", "guest offset 0x", "        guest offset 0x"},
    };
    test_support::scratch_directory scratch("fault-guests");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        const fault_run run = boot(c.which, scratch.path());
        EXPECT_EQ(run.status, 3);
        // The guest must not get past the faulting code to this message.
        EXPECT_EQ(index_of(run.out, "faults: no fault"), -1);
        const long first = index_of(run.err, "Fault: ");
        ASSERT_GE(first, 0);
        const std::string& line = run.err[size_t(first)];
        EXPECT_TRUE(starts_with(line, c.first)) << line;
        const size_t at = line.find(" at ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(starts_with(line.substr(at + 4), c.address)) << line;
        EXPECT_NE(line.find(" (thread "), std::string::npos) << line;
        // Five lines are read from here: the fault line, two register rows, the unwind heading and
        // one frame, at first + 0 to first + 4.
        ASSERT_GE(run.err.size(), size_t(first) + 5);
        EXPECT_TRUE(starts_with(run.err[size_t(first) + 1], "  rax=")) << run.err[size_t(first) + 1];
        EXPECT_TRUE(starts_with(run.err[size_t(first) + 2], "  rsi=")) << run.err[size_t(first) + 2];
        EXPECT_EQ(run.err[size_t(first) + 3], "  unwind:");
        EXPECT_TRUE(starts_with(run.err[size_t(first) + 4], c.frame)) << run.err[size_t(first) + 4];
    }
}

// The execute fault unwinds to the caller through the return address on top of the stack; the overflowing thread's
// recursion shows as repeated guest frames.
TEST(FaultGuests, UnwindReachesCallers) {
    test_support::scratch_directory scratch("fault-unwind");
    const fault_run execute = boot("execute", scratch.path());
    const long unwind = index_of(execute.err, "  unwind:");
    ASSERT_GE(unwind, 0);
    // The line after the heading is the bad address itself, and the one after that is the caller,
    // so index unwind + 2 must exist.
    ASSERT_GT(execute.err.size(), size_t(unwind) + 2);
    EXPECT_TRUE(starts_with(execute.err[size_t(unwind) + 2], "        guest offset 0x"));
    const long word = index_of(execute.err, "  [rsp+0] ");
    ASSERT_GE(word, 0);
    // Drops the 10 characters of the stack label and the 8 spaces of the frame's indent. What is
    // left must be equal, because the call pushed its return address and the target ran no
    // instruction that could move the stack pointer.
    EXPECT_EQ(execute.err[size_t(word)].substr(10), execute.err[size_t(unwind) + 2].substr(8));

    const fault_run overflow = boot("overflow", scratch.path());
    int guest_frames = 0;
    // starts_with() counts as 0 or 1 in the sum.
    for (const std::string& line : overflow.err) guest_frames += starts_with(line, "        guest offset 0x");
    EXPECT_GE(guest_frames, 20);
}

TEST(FaultGuests, TwoThreadsFaultingAtOncePrintOneReport) {
    test_support::scratch_directory scratch("fault-two");
    // Repeated because the order in which the two threads fault can change from run to run.
    for (int round = 0; round < 3; ++round) {
        const fault_run run = boot("two_threads", scratch.path());
        EXPECT_EQ(run.status, 3);
        int reports = 0;
        for (const std::string& line : run.err) reports += starts_with(line, "Fault: ");
        EXPECT_EQ(reports, 1);
    }
}

// The control case: it shows that the guest does print its message when nothing faults, which
// gives the check for its absence above a meaning.
TEST(FaultGuests, NoFaultNoReport) {
    test_support::scratch_directory scratch("fault-none");
    const fault_run run = boot("none", scratch.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(index_of(run.out, "faults: no fault"), 0);
    EXPECT_EQ(index_of(run.err, "Fault: "), -1);
}

}  // namespace
