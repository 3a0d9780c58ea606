/*
 * Starts real child processes through the platform calls and checks what comes back: exit status,
 * redirected output, working directory and errors. Command line splitting is tested on its own
 * from a table, since it needs no process. The spawn tests share a fixture that gives each one a
 * scratch directory and captures a child's output in a file there. The exit_process tests work the
 * other way round: the call runs inside a forked child, and the parent judges it by the child's
 * exit code and the file it leaves.
 */
#include "platform/process.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/thread_priority.h"
#include "scratch_directory.h"

namespace {

using arguments = std::vector<std::string>;

struct split_case {
    const char* line;
    arguments expected;
};

// Spaces and tabs separate arguments, and double quotes group them. Quotes may open in the middle
// of a word, so a"b c"d becomes the single argument ab cd; an empty pair still makes an argument,
// and a missing closing quote runs to the end of the line.
const split_case split_cases[] = {
    {"", {}},
    {"   \t ", {}},
    {"run.py", {"run.py"}},
    {"  python3   run.py\t--game  x  ", {"python3", "run.py", "--game", "x"}},
    {"a\tb", {"a", "b"}},
    {"\"C:/Program Files/x\" --flag", {"C:/Program Files/x", "--flag"}},
    {"a \"\" b", {"a", "", "b"}},
    {"\"\"", {""}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"tab\tinside\"", {"tab\tinside"}},
    {"unterminated \"rest of  line", {"unterminated", "rest of  line"}},
    {"back\\slash \\\"x", {"back\\slash", "\\x"}},  // no escapes: a backslash is a character, the quote still groups
    {"'single quotes' stay", {"'single", "quotes'", "stay"}},
};

TEST(split_command_line, table) {
    for (const split_case& c : split_cases) {
        EXPECT_EQ(platform::split_command_line(c.line), c.expected) << '[' << c.line << ']';
    }
}

class spawn_test : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Runs argv with its standard output (and standard error) in a file; returns what wait_process gave.
    int run_capturing(const arguments& argv, std::string* output, bool with_stderr = false,
                      const char* working_directory = nullptr) {
        const std::string path = dir / "output";
        const int fd = platform::file_open(path.c_str(), platform::file_mode::write_truncate);
        // -1000 and -1001 are no status a child can give, so a failed comparison tells whether
        // opening the file or spawning went wrong.
        if (fd < 0) return -1000;
        platform::spawn_options options;
        options.stdout_fd = fd;
        // Both streams get the same descriptor and with it one file offset, so the second stream
        // continues after the first instead of overwriting it.
        if (with_stderr) options.stderr_fd = fd;
        options.working_directory = working_directory;
        const long pid = platform::spawn(argv, options);
        // The child has its own copy by now; the parent's is no longer needed, whether or not the
        // spawn succeeded.
        platform::file_close(fd);
        if (pid < 0) return -1001;
        // The file is read after the child has ended, so its output is complete.
        const int status = platform::wait_process(pid);
        *output = read_whole_file(path);
        return status;
    }

    scratch_directory dir;
};

TEST_F(spawn_test, exit_status_comes_back) {
    const long pid = platform::spawn({"/bin/sh", "-c", "exit 3"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::wait_process(pid), 3);
}

TEST_F(spawn_test, a_child_ended_by_a_signal_gives_128_plus_the_signal) {
    // The shell sends the signal to itself: $$ is its own process id. SIGTERM is 15 on Linux,
    // which gives 143.
    const long pid = platform::spawn({"/bin/sh", "-c", "kill -TERM $$"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::wait_process(pid), 128 + SIGTERM);
}

TEST_F(spawn_test, the_child_starts_with_default_signal_handling) {
    // An ignored signal would stay ignored across exec; the child must not inherit that.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &previous), 0);
    // With the signal still ignored the shell would go on to "exit 0", so 0 instead of 143 shows
    // that the disposition was inherited.
    const long pid = platform::spawn({"/bin/sh", "-c", "kill -TERM $$; exit 0"});
    // Restored before the assertions, because a fatal failure would otherwise leave SIGTERM
    // ignored for the rest of the test program.
    sigaction(SIGTERM, &previous, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::wait_process(pid), 128 + SIGTERM);
}

TEST_F(spawn_test, standard_output_is_redirected_and_path_is_searched) {
    std::string output;
    // No shell is involved: the two blanks stay inside one argument, and the empty last argument
    // accounts for the blank before the newline.
    EXPECT_EQ(run_capturing({"echo", "hello  world", ""}, &output), 0);
    EXPECT_EQ(output, "hello  world \n");
}

TEST_F(spawn_test, standard_error_can_share_the_output) {
    std::string output;
    EXPECT_EQ(run_capturing({"/bin/sh", "-c", "echo out; echo err >&2"}, &output, true), 0);
    EXPECT_EQ(output, "out\nerr\n");
}

TEST_F(spawn_test, working_directory_is_set) {
    // The temporary directory may be reached through a symbolic link, while "pwd -P" prints the
    // physical path, so the expected path is resolved too.
    char* real = realpath(dir.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string expected = std::string(real) + "\n";
    free(real);
    std::string output;
    EXPECT_EQ(run_capturing({"/bin/sh", "-c", "pwd -P"}, &output, false, dir.path().c_str()), 0);
    EXPECT_EQ(output, expected);
}

TEST_F(spawn_test, a_missing_program_is_an_error) {
    errno = 0;
    // The failure must reach the caller from spawn itself, not later as the exit status of a
    // child.
    EXPECT_EQ(platform::spawn({"/nonexistent/zeltor-no-such-program"}), -1);
    EXPECT_EQ(errno, ENOENT);
    // Searched in PATH: ENOENT, or EACCES when PATH holds a directory we may not search.
    EXPECT_EQ(platform::spawn({"zeltor-no-such-program-anywhere"}), -1);
    errno = 0;
    EXPECT_EQ(platform::spawn({}), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(spawn_test, command_lines_are_split_not_interpreted) {
    // The quotes keep "exit 7" together as one argument; split at the blank, the shell would run a
    // bare "exit" and give 0.
    const long pid = platform::spawn_command_line("/bin/sh -c \"exit 7\"");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::wait_process(pid), 7);

    errno = 0;
    // A line of blanks splits into no arguments and fails the same way as an empty vector.
    EXPECT_EQ(platform::spawn_command_line("  \t "), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(spawn_test, waiting_for_a_stranger_fails) {
    // A process that is not a child of this one cannot be waited for.
    EXPECT_EQ(platform::wait_process(999999999), -1);
}

TEST(executable_path, names_this_test_program) {
    const std::string path = platform::executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("platform_tests"), std::string::npos);
}

TEST(exit_process, flushes_streams_and_ends_with_the_status) {
    // Fork only, so that the child writes where this test looks; no other thread runs at this point.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The style is global to the test program, so it is saved above and put back once the child
    // has been judged.
    GTEST_FLAG_SET(death_test_style, "fast");
    scratch_directory dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir / "flushed";
    // The text is still in the stream's buffer when exit_process is called, since nothing flushes
    // or closes the file. It reaches the disk only if the exit flushes open streams.
    EXPECT_EXIT(
        {
            FILE* file = fopen(path.c_str(), "w");
            fputs("buffered", file);
            platform::exit_process(7);
        },
        ::testing::ExitedWithCode(7), "");
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_EQ(read_whole_file(path), "buffered");
}

// Ends the process: 3 when one of its threads is still in the idle or batch class, 8 when none is.
[[noreturn]] void end_with_the_threads_classes() {
    // Linux lists one directory per thread here, named by its thread id. The entries "." and ".."
    // convert to 0 and are skipped below.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) _exit(2);
    while (const dirent* entry = readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0) continue;
        const int policy = sched_getscheduler(static_cast<pid_t>(tid));
        if (policy == SCHED_IDLE || policy == SCHED_BATCH) _exit(3);
    }
    closedir(tasks);
    // Ends at once with _exit, so that the code reports what the threads looked like at this
    // moment and no exit handlers run in between.
    _exit(8);
}

// A background thread left in the idle class would tear the process down at idle priority, which takes seconds on
// a busy machine: by the time exit_process ends the process, every thread is back in the normal class.
TEST(exit_process, lifts_the_background_threads_first) {
    if (geteuid() != 0) GTEST_SKIP() << "leaving the idle class needs privilege here";
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    int status = -1;
    EXPECT_EXIT(
        {
            std::atomic<int> policy{-1};
            std::thread([&] {
                // The class is set and read back on the thread itself. The -1 in policy means not
                // yet stored, and the main thread spins until that changes.
                platform::set_thread_idle();
                policy = sched_getscheduler(0);
                // Keeps the thread alive in its class, so that there is something to lift when the
                // process exits.
                for (;;) pause();
            }).detach();
            while (policy < 0) std::this_thread::yield();
            if (policy != SCHED_IDLE) _exit(5);
            platform::set_exit_observer(end_with_the_threads_classes);
            platform::exit_process(7);
        },
        [&](int s) {
            // Accepts whatever status comes, because the child also uses codes that lead to a
            // skip; the real checks follow below.
            status = s;
            return true;
        },
        "");
    GTEST_FLAG_SET(death_test_style, style);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 5) GTEST_SKIP() << "the host refuses the idle class";
    EXPECT_EQ(WEXITSTATUS(status), 8) << "3: a thread was still in the idle class; 7: the end came without them";
}

}  // namespace
