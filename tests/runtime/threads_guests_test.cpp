// The thread guests (tests/guests/threads*.c, host_stack.c) booted with --cpu-only: their own lines against their
// native builds where they have one, their exit status, and the runtime's lines about threads and host stacks.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace {

using test_support::process_result;

const std::string guest_dir = ZELTOR_GUEST_DIR;
// The guests' sources, beside their import list.
const std::string sources_dir = [] {
    const std::string imports = ZELTOR_GUEST_IMPORTS;
    // Keeps what stands before the last slash, so "/a/guests/list" gives "/a/guests".
    return imports.substr(0, imports.rfind('/'));
}();

// Variables that change what these guests print, unset unless a test sets them.
const std::vector<std::string> settings = {"ZELTOR_HOST_STACK_KB", "ZELTOR_GUEST_MXCSR", "ZELTOR_THREAD_PRIORITIES",
                                           "ZELTOR_NATIVE_LIBS", "ZELTOR_ISA_REWRITE"};

// Splits at newlines and drops them. Empty lines in the middle are kept, but a final newline adds
// none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts. It ends at the text's size, and start then
        // moves past the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Keeps the order and the prefix itself, so the result can be compared directly with the lines of
// an expected file.
std::vector<std::string> with_prefix(const std::string& text, const std::string& prefix) {
    std::vector<std::string> selected;
    for (const std::string& line : lines_of(text))
        if (line.compare(0, prefix.size(), prefix) == 0) selected.push_back(line);
    return selected;
}

// The whole line must be equal; the text inside a longer line does not count.
bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : lines_of(text))
        if (l == line) return true;
    return false;
}

size_t count_matching(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    size_t n = 0;
    // regex_match has to cover the whole line, which is why patterns that leave the end open
    // finish with ".*". Its true or false is added as 1 or 0.
    for (const std::string& line : lines_of(text)) n += std::regex_match(line, re);
    return n;
}

// The fixture is built anew for each test, so each one runs its guests in its own scratch
// directory.
class ThreadGuests : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"thread-guests"};

    // The variables in settings are removed from the environment first, so values in the caller's
    // shell cannot change the output; set then holds "NAME=value" entries for this run.
    process_result boot(const std::string& guest, const std::vector<std::string>& set = {}) {
        return test_support::run_process(
            test_support::with_environment({ZELTOR_EXECUTABLE, guest_dir + "/" + guest, "--cpu-only"}, settings, set),
            scratch.path());
    }
};

TEST_F(ThreadGuests, FourThreadsShareAMutexAndKeepTheirOwnTls) {
    const process_result r = boot("threads.bin");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Compares number and order of the lines as well as their text, so the guest must print them
    // in the same order however its threads are scheduled.
    EXPECT_EQ(with_prefix(r.out, "threads: "),
              lines_of(test_support::read_whole_file(sources_dir + "/threads.expected")));
    EXPECT_TRUE(has_line(r.out, "Runtime: guest threads created=4, exited=4, joined=4")) << r.out;
    // The names run from 'worker0' to 'worker3'; the stack size is 1 MiB in bytes.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(has_line(r.out, "Runtime: guest thread 'worker" + std::to_string(i) +
                                        "' created (stack=1048576, prio=700)"))
            << i;
    EXPECT_TRUE(has_line(r.out, "Runtime: guest MXCSR 0x9fc0"));
}

TEST_F(ThreadGuests, StaticTlsReadsTheSameFromEveryThreadAndFamily) {
    const process_result r = boot("threads_tls.bin");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(with_prefix(r.out, "threads_tls: "),
              lines_of(test_support::read_whole_file(sources_dir + "/threads_tls.expected")));
    EXPECT_TRUE(has_line(r.out, "Runtime: guest threads created=3, exited=3, joined=3")) << r.out;
}

TEST_F(ThreadGuests, TheCallsAnswerAsTheConsoleDoes) {
    const process_result r = boot("threads_calls.bin");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "threads_calls: all checks passed"));
    // The long name appears with its first 31 characters, which fill 32 bytes together with a
    // terminating zero.
    const char* const created[] = {
        "Runtime: guest thread 'guest' created (stack=1048576, prio=700)",
        "Runtime: guest thread 'posix' created (stack=1048576, prio=700)",
        "Runtime: guest thread 'small' created (stack=65536, prio=399)",
        "Runtime: guest thread 'a-thread-name-of-forty-characte' created (stack=1048576, prio=700)",
    };
    for (const char* line : created) EXPECT_TRUE(has_line(r.out, line)) << line;
    // Two detached threads may still be on their way out when the report is printed.
    EXPECT_EQ(count_matching(r.out, R"(Runtime: guest threads created=11, exited=(9|10|11), joined=9)"), 1u) << r.out;
}

TEST_F(ThreadGuests, HostCallsFromASmallGuestStackLeaveTheMemoryBelowIt) {
    const process_result r = boot("host_stack.bin");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "host_stack: all checks passed"));
    const char* const announced =
        R"(Runtime: host calls from guest stacks run on 1024 KiB host stacks \(TLS slot \d+\))";
    // The slot number is left open because it may differ between runs, but the line must come
    // exactly once.
    EXPECT_EQ(count_matching(r.out, announced), 1u);
    EXPECT_EQ(count_matching(r.out, R"(Runtime: host call stacks=\d+ \(1024 KiB each\), wrapped imports=\d+)"), 1u)
        << r.out;

    // A request for 16 KiB is raised to 64 KiB, and the guest still has to pass all its checks on
    // stacks of that size.
    const process_result small = boot("host_stack.bin", {"ZELTOR_HOST_STACK_KB=16"});
    EXPECT_EQ(small.status, 0) << small.out << small.err;
    EXPECT_EQ(count_matching(small.out, R"(Runtime: host calls from guest stacks run on 64 KiB host stacks .*)"), 1u);

    // The control: without host stacks the same calls run below the guest's stack.
    const process_result off = boot("host_stack.bin", {"ZELTOR_HOST_STACK_KB=0"});
    // The guest has to fail here. That shows its check really notices writes below the small
    // stack, so the passes above mean something.
    EXPECT_NE(off.status, 0) << off.out;
    EXPECT_TRUE(has_line(off.out, "Runtime: host calls run on the caller's stack (ZELTOR_HOST_STACK_KB=0)"));
    EXPECT_FALSE(has_line(off.out, "host_stack: bytes below the small stack changed 0"));
    // With host stacks turned off the closing report has no line about them.
    EXPECT_EQ(count_matching(off.out, R"(Runtime: host call stacks=.*)"), 0u);
}

TEST_F(ThreadGuests, TheVersionsGuestPassesItsTlsChecksInNativeMode) {
    const std::vector<std::string> expected =
        lines_of(test_support::read_whole_file(sources_dir + "/versions.expected"));
    for (int version : {4, 5, 6}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const process_result r = boot("threads_versions.v" + std::to_string(version) + ".bin");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Its lines carry no prefix: they must appear in order among the runtime's.
        const std::vector<std::string> out = lines_of(r.out);
        // Counts the expected lines found so far and moves on only at a match, so other lines may
        // stand between them. With A and B expected, the output A, x, B reaches 2, while B, A
        // stops at 1.
        size_t next = 0;
        for (const std::string& line : out)
            if (next < expected.size() && line == expected[next]) ++next;
        // On failure, next is the index of the first line not found. Once all are found it equals
        // the size, so the message must not index expected then.
        EXPECT_EQ(next, expected.size()) << "missing: " << (next < expected.size() ? expected[next] : "") << "\n"
                                         << r.out;
    }
}

}  // namespace
