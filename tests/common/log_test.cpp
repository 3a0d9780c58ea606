/*
 * Captures standard error and compares it with the exact text expected from the logging macros,
 * the Write function, the settings parsers and the assertion macros. The LogTest fixture fixes
 * threshold and repeat cap before each of its tests and reloads the settings afterwards. Messages
 * through a macro pass the threshold first and then a counter belonging to the call site; some
 * tests drive that counter directly through AllowSite. Checks that end the process run in child
 * processes, where exit code and output are matched together.
 */
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "test_util.h"

using namespace Common::Log;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Restores the process's log settings after a test changes them.
class LogTest : public testing::Test {
protected:
    // Fixed values make the expected output independent of log variables set in the environment
    // where the tests run.
    void SetUp() override {
        SetThreshold(static_cast<int>(Level::Warning));
        SetRepeatCap(20);
    }
    // Runs after the test body, when its ScopedEnv objects have already been destroyed, so the
    // reload does not see their values through a live object.
    void TearDown() override { ReloadSettings(); }
};

int site_line = 0;

// One call site, called as often as a test likes.
void LogFromOneSite(int value) {
    // Holds the line of the LOG_ERROR below, for the test that looks for it in the notice. The two
    // statements must stay on adjacent lines.
    site_line = __LINE__ + 1;
    LOG_ERROR("Test", "message {}", value);
}

// Searching resumes one character after each match, so overlapping matches would count as well.
int CountOccurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST_F(LogTest, LineFormat) {
    CaptureStderr();
    // The expected text is built from this number, so the two log statements must follow directly,
    // one line each.
    const int line = __LINE__ + 1;
    LOG_WARNING("Render.Vulkan", "image {} of {} has no view", 7, "albedo");
    LOG_CRITICAL("Lib.SaveDataDialog", "plain text");
    const std::string out = GetCapturedStderr();
    EXPECT_EQ(out, "GPU [Render.Vulkan] <Warning> log_test.cpp:" + std::to_string(line) +
                       " TestBody: image 7 of albedo has no view\n"
                       "GPU [Lib.SaveDataDialog] <Critical> log_test.cpp:" + std::to_string(line + 1) +
                       " TestBody: plain text\n");
}

TEST_F(LogTest, EnumerationsPrintByName) {
    enum class Queue { Graphics, Compute };
    enum Plain { First = 1, Second = 2 };
    CaptureStderr();
    // A value with an enumerator prints as the bare name, without its type; 77 has none in Queue
    // and prints as a number. Scoped and plain enumerations behave alike.
    LOG_ERROR("T", "{} {} {} {}", Queue::Compute, static_cast<Queue>(77), Second, Level::Critical);
    const std::string out = GetCapturedStderr();
    EXPECT_NE(out.find("TestBody: Compute 77 Second Critical\n"), std::string::npos) << out;
}

TEST_F(LogTest, WriteUsesTheNameAfterTheLastSlash) {
    CaptureStderr();
    // Write applies no threshold: Info and Trace appear although the fixture sets Warning.
    // Filtering is up to the macros.
    Write("Frontend", Level::Info, "a/b/c/window.cpp", 12, "Poll", "one");
    Write("Frontend", Level::Trace, "window.cpp", 13, "Poll", "two");
    // Two edge cases in one call: a level outside the enumeration prints as Unknown, and a path
    // ending in a slash leaves an empty file name before the colon.
    Write("Frontend", static_cast<Level>(9), "dir/", 14, "Poll", "three");
    EXPECT_EQ(GetCapturedStderr(), "GPU [Frontend] <Info> window.cpp:12 Poll: one\n"
                                   "GPU [Frontend] <Trace> window.cpp:13 Poll: two\n"
                                   "GPU [Frontend] <Unknown> :14 Poll: three\n");
}

// Only the exact lower-case words are recognized. Everything else, including other capitals, a
// leading blank, a longer word or the number itself, falls back to 3, the warning level.
TEST(LogSettings, ThresholdWords) {
    const struct {
        const char* text;
        int threshold;
    } cases[] = {
        {"trace", 0},    {"debug", 1},   {"info", 2},     {"warning", 3}, {"error", 4},
        {"critical", 5}, {nullptr, 3},   {"", 3},         {"WARNING", 3}, {"Error", 3},
        {"TRACE", 3},    {"errors", 3},  {" info", 3},    {"5", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseThreshold(c.text), c.threshold) << (c.text ? c.text : "(unset)");
}

// Leading digits are enough, so "7x" is 7. Text without them, a negative number or no value gives
// 20, whereas "0" is a value of its own and means no cap. Too large a number is clamped to the
// maximum.
TEST(LogSettings, RepeatCapValues) {
    const struct {
        const char* text;
        uint32_t cap;
    } cases[] = {
        {nullptr, 20}, {"0", 0}, {"1", 1}, {"250", 250}, {"7x", 7}, {"abc", 20}, {"", 20}, {"-3", 20},
        {"99999999999", UINT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRepeatCap(c.text), c.cap) << (c.text ? c.text : "(unset)");
}

TEST_F(LogTest, ThresholdFromEnvironmentFiltersLevels) {
    // A message passes when its level is at or above the threshold, so the count is 6 minus the
    // threshold: info is 2 and lets 4 through. "ERROR" is not recognized and gives the same 3
    // lines as an unset variable.
    const struct {
        const char* value;
        int lines;  // of the six levels logged below
    } cases[] = {{"trace", 6}, {"info", 4}, {"error", 2}, {"critical", 1}, {"ERROR", 3}, {nullptr, 3}};
    for (const auto& c : cases) {
        common_test::ScopedEnv env("ZELTOR_GPU_LOG", c.value ? std::optional<std::string>(c.value) : std::nullopt);
        // The threshold is kept between calls, so the new variable takes effect only through this
        // reload, which must come after it is set.
        ReloadSettings();
        CaptureStderr();
        LOG_TRACE("T", "t");
        LOG_DEBUG("T", "d");
        LOG_INFO("T", "i");
        LOG_WARNING("T", "w");
        LOG_ERROR("T", "e");
        LOG_CRITICAL("T", "c");
        EXPECT_EQ(CountOccurrences(GetCapturedStderr(), "GPU [T]"), c.lines) << (c.value ? c.value : "(unset)");
    }
}

// A level word the log does not know is said once, with the level that applies; a known one, or none, says nothing.
TEST_F(LogTest, ALevelNotTakenIsReported) {
    const std::string not_taken = "\" not taken (trace, debug, info, warning, error or critical); warning "
                                  "applies\n";
    const struct {
        const char* value;  // null: unset
        bool reported;
    } cases[] = {{"Info", true}, {"", false}, {"verbose", true}, {"warning", false}, {"info", false}, {nullptr, false}};
    for (const auto& c : cases) {
        common_test::ScopedEnv env("ZELTOR_GPU_LOG", c.value ? std::optional<std::string>(c.value) : std::nullopt);
        // Capturing has to begin before the reload, because it is the reload that writes the
        // report.
        CaptureStderr();
        ReloadSettings();
        EXPECT_EQ(GetCapturedStderr(),
                  c.reported ? std::string("ZELTOR_GPU_LOG: value \"") + c.value + not_taken : std::string())
            << (c.value ? c.value : "(unset)");
    }
}

// Call-site counters live as long as the process: the tests that count one site's messages run once per process.
#define ONCE_PER_PROCESS()                                                                                      \
    do {                                                                                                        \
        static bool ran = false;                                                                                \
        if (std::exchange(ran, true))                                                                           \
            GTEST_SKIP() << "its call site has already counted in this process";                                \
    } while (0)

TEST_F(LogTest, FilteredMessagesAreNeitherFormattedNorCounted) {
    ONCE_PER_PROCESS();
    int evaluated = 0;
    // The macro stands in a lambda so that both loops below go through one call site and share its
    // counter.
    const auto site = [&] { LOG_DEBUG("T", "{}", ++evaluated); };
    SetThreshold(static_cast<int>(Level::Info));
    CaptureStderr();
    for (int i = 0; i < 30; ++i)
        site();
    EXPECT_EQ(GetCapturedStderr(), "");
    // Arguments of a filtered message are not even evaluated, so a side effect in them happens
    // only when the level passes.
    EXPECT_EQ(evaluated, 0);

    // The 30 filtered calls used none of the site's 20 messages.
    SetThreshold(static_cast<int>(Level::Debug));
    CaptureStderr();
    // Exactly as many calls as the cap of 20 allows. Had the filtered calls been counted, the site
    // would have been used up and these lines would be missing.
    for (int i = 0; i < 20; ++i)
        site();
    const std::string out = GetCapturedStderr();
    EXPECT_EQ(CountOccurrences(out, "GPU [T] <Debug>"), 20);
    EXPECT_EQ(CountOccurrences(out, "suppressed"), 0);
}

TEST_F(LogTest, RepeatCapPerCallSite) {
    // With cap 1 and 5 calls, the first is written, the second produces the notice and the other
    // three are silent. The calls just around 20 pin down the exact point of change.
    const struct {
        uint32_t cap;
        int calls;
        int lines;
        bool notice;
    } cases[] = {
        {20, 20, 20, false},  // the cap itself is still written
        {20, 21, 20, true},   // the 21st becomes the notice
        {20, 22, 20, true},   // the 22nd is silent
        {20, 200, 20, true},
        {1, 5, 1, true},
        {0, 100, 100, false},  // no cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << ", " << c.calls << " calls");
        SetRepeatCap(c.cap);
        // A new counter for each row lets it start from zero, which a macro's own counter could
        // not do.
        std::atomic<uint32_t> counter{0};
        CaptureStderr();
        for (int i = 0; i < c.calls; ++i) {
            if (AllowSite(counter, "src/x/site.cpp", 42))
                Write("T", Level::Error, "site.cpp", 42, "f", "m");
        }
        const std::string out = GetCapturedStderr();
        EXPECT_EQ(CountOccurrences(out, "GPU [T]"), c.lines);
        // The notice shows only the file name, although AllowSite was given a path with
        // directories.
        const std::string notice =
            "GPU: site.cpp:42 logged " + std::to_string(c.cap) + " times, further messages from it are suppressed\n";
        EXPECT_EQ(CountOccurrences(out, notice), c.notice ? 1 : 0);
        if (c.notice) {  // the notice comes after the last message written
            EXPECT_EQ(out.substr(out.size() - notice.size()), notice);
        }
    }
}

// The 22 calls carry the values 0 to 21: 0 to 19 are written, the 21st call brings the notice and
// the last is silent. Lines name the function that holds the macro, not the test that calls it.
TEST_F(LogTest, TheMacroSiteHasItsOwnCounter) {
    ONCE_PER_PROCESS();
    CaptureStderr();
    for (int i = 0; i < 22; ++i)
        LogFromOneSite(i);
    const std::string out = GetCapturedStderr();
    EXPECT_EQ(CountOccurrences(out, "TestBody"), 0);
    EXPECT_EQ(CountOccurrences(out, "LogFromOneSite: message"), 20);
    EXPECT_NE(out.find("LogFromOneSite: message 19\n"), std::string::npos);
    EXPECT_EQ(out.find("message 20"), std::string::npos);
    EXPECT_NE(out.find("GPU: log_test.cpp:" + std::to_string(site_line) + " logged 20 times"), std::string::npos);
}

TEST_F(LogTest, ConcurrentCallersShareOneCapAndNeverInterleave) {
    constexpr int threads = 8;
    constexpr int calls = 200;
    std::atomic<uint32_t> counter{0};
    CaptureStderr();
    {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (int i = 0; i < calls; ++i) {
                    // The 1600 calls race for 20 places. The shared counter must let exactly 20
                    // through and hand the notice to a single thread.
                    if (AllowSite(counter, "busy.cpp", 9))
                        Write("Busy", Level::Error, "busy.cpp", 9, "Run", std::string(300, 'x'));
                }
            });
        }
        for (auto& t : pool)
            t.join();
    }
    const std::string out = GetCapturedStderr();
    const std::string line = "GPU [Busy] <Error> busy.cpp:9 Run: " + std::string(300, 'x') + "\n";
    // The search is for whole lines of 300 repeated characters, so a line broken up by another
    // thread's output would not be counted.
    EXPECT_EQ(CountOccurrences(out, line), 20);
    EXPECT_EQ(CountOccurrences(out, "GPU: busy.cpp:9 logged 20 times"), 1);
    // The total length leaves room for the 20 lines and one notice and nothing else, which rules
    // out stray fragments.
    EXPECT_EQ(out.size(), 20 * line.size() +
                              std::string("GPU: busy.cpp:9 logged 20 times, further messages from it are suppressed\n")
                                  .size());
}

// Failed checks end the process with 23 whatever the threshold.
TEST(AssertDeathTest, FailedChecksStopWithExitCode23) {
    common_test::UseThreadsafeDeathTests();
    // The closing anchor requires the stop line to be the last output. Parentheses are escaped
    // because the text is used as a regular expression.
    const std::string stop = "STOP: GPU library assertion failed \\(see GPU log above\\)\n$";
    const struct {
        const char* name;
        void (*fail)();
        // Names in the output read operator() because each check runs inside a lambda. The "^" for
        // assert_fail_impl matches any output, so that row demands only the stop line and the exit
        // code.
        const char* expected;  // regular expression for standard error
    } cases[] = {
        {"ASSERT", [] { ASSERT(1 + 1 == 3); }, "<Critical> log_test.cpp:[0-9]+ operator\\(\\): Assertion Failed!\n"},
        {"ASSERT_MSG", [] { ASSERT_MSG(false, "size {} over {}", 9, 4); },
         "GPU \\[Debug\\] <Critical> log_test.cpp:[0-9]+ operator\\(\\): Assertion Failed!\nsize 9 over 4\n"},
        {"UNREACHABLE", [] { UNREACHABLE(); }, "Unreachable code!\n"},
        {"UNREACHABLE_MSG", [] { UNREACHABLE_MSG("format {}", 12); }, "Unreachable code!\nformat 12\n"},
        {"assert_fail_debug_msg", [] { assert_fail_debug_msg("why"); }, "Assertion Failed!\nwhy\n"},
        {"assert_fail_impl", [] { assert_fail_impl(); }, "^"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.fail(), testing::ExitedWithCode(23), std::string(c.expected) + "(.|\n)*" + stop);
    }
}

TEST(AssertDeathTest, StopsEvenWhenTheLogLineIsFilteredOut) {
    common_test::UseThreadsafeDeathTests();
    // A threshold one above Critical silences every level. The pattern is anchored at both ends,
    // so the stop line must be the entire output: it does not pass through the filter.
    EXPECT_EXIT(
        {
            SetThreshold(static_cast<int>(Level::Critical) + 1);
            ASSERT_MSG(false, "never shown");
        },
        testing::ExitedWithCode(23), "^STOP: GPU library assertion failed \\(see GPU log above\\)\n$");
}

TEST(AssertDeathTest, PassingChecksDoNothing) {
    // Counts how often the conditions run. Each must be evaluated exactly once, as code may rely
    // on side effects inside a check.
    int evaluated = 0;
    ASSERT(++evaluated == 1);
    ASSERT_MSG(++evaluated == 2, "{}", evaluated);
    EXPECT_EQ(evaluated, 2);
}

TEST(AssertDeathTest, ChecksNameTheEnclosingFunction) {
    common_test::UseThreadsafeDeathTests();
    // A named static function is used here since a lambda would appear as operator() and not show
    // which name is taken.
    struct Local {
        static void CheckedFunction(int v) { ASSERT_MSG(v == 0, "v={}", v); }
    };
    EXPECT_EXIT(Local::CheckedFunction(3), testing::ExitedWithCode(23), " CheckedFunction: Assertion Failed!\nv=3\n");
}
