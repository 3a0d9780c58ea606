/*
 * Checks small helpers against fixed expectations: environment switches, string splitting and
 * conversion, locks, thread names and priorities, sleeps, error text, fault decoding and
 * zero-filled arrays. Table-driven tests loop over rows of input and expected result, and print
 * the failing input. Tests that alter state tied to a thread, such as its name or priority, do so
 * on a short-lived thread of their own. Timer tests run on ManualClock, which advances only by
 * calls, so their millisecond sums are exact; the real clock gets lower bounds and one generous
 * upper bound. Misuse that ends the process is run through EXPECT_EXIT, in a child process.
 */
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/env.h"
#include "common/error.h"
#include "common/recursive_lock.h"
#include "common/signal_context.h"
#include "common/spin_lock.h"
#include "common/string_util.h"
#include "common/thread.h"
#include "common/zeroed_array.h"
#include "test_util.h"

using namespace std::chrono_literals;
using common_test::ScopedEnv;

namespace {
constexpr const char* kVar = "ZELTOR_COMMON_TEST_SWITCH";
}

// An unset variable yields the default, while a set one overrides it: "false", "0" and the empty
// string give false although the default passed is true. Matching is exact, so "Y", "True" and "
// 1" do not count as true.
TEST(Env, Flag) {
    const struct {
        std::optional<std::string> value;
        bool default_value;
        bool expected;
    } cases[] = {
        {std::nullopt, true, true}, {std::nullopt, false, false}, {"1", false, true},   {"true", false, true},
        {"yes", false, true},       {"t", false, true},           {"y", false, true},   {"false", true, false},
        {"0", true, false},         {"Y", false, false},          {"True", false, false}, {"", true, false},
        {" 1", false, false},
    };
    for (const auto& c : cases) {
        ScopedEnv env(kVar, c.value);
        EXPECT_EQ(EmulatorSettingsImpl::Flag(kVar, c.default_value), c.expected)
            << (c.value ? "\"" + *c.value + "\"" : "(unset)") << " default " << c.default_value;
    }
}

// The default of 77 applies only when the variable is unset; text without leading digits gives 0.
// Leading blanks and a sign are accepted and reading stops at the first non-digit, so "12abc" is
// 12 and "0x10" is 0. Values beyond the range of int are clamped to its ends.
TEST(Env, Number) {
    const struct {
        std::optional<std::string> value;
        int expected;
    } cases[] = {
        {std::nullopt, 77}, {"12", 12},  {"12abc", 12}, {"abc", 0}, {"", 0}, {"  -7", -7}, {"+3", 3},
        {"\t42 ", 42},      {"0x10", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        ScopedEnv env(kVar, c.value);
        EXPECT_EQ(EmulatorSettingsImpl::Number(kVar, 77), c.expected) << (c.value ? *c.value : "(unset)");
    }
}

TEST(Env, EachCallReadsTheEnvironmentAgain) {
    ScopedEnv env(kVar, "1");
    EXPECT_TRUE(EmulatorSettingsImpl::Flag(kVar, false));
    // Changes the variable directly between the two reads. Each read passes the default opposite
    // to the expected result, so neither a cached value nor the default can satisfy both checks.
    setenv(kVar, "0", 1);
    EXPECT_FALSE(EmulatorSettingsImpl::Flag(kVar, true));
}

// The rule is that of reading lines: a delimiter ends a piece, and nothing after the last
// delimiter means no further piece. So "a,b," gives two pieces, "," gives one empty piece and
// empty text gives none, while empty pieces at the start or in the middle are kept.
TEST(StringUtil, SplitStringAsLineReads) {
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}}, {"a,b,", {"a", "b"}}, {"", {}},          {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},   {",", {""}},          {",,", {"", ""}}, {"abc", {"abc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Common::SplitString(c.text, ','), c.pieces) << '"' << c.text << '"';
}

TEST(StringUtil, ToLowerIsByteWise) {
    // C3 9C is the UTF-8 form of a capital letter outside ASCII. It must come back unchanged,
    // because altering single bytes of a multi-byte character would corrupt it.
    EXPECT_EQ(Common::ToLower("AbC-Z09_\xC3\x9C"), "abc-z09_\xC3\x9C");
    std::string text = "MiXeD";
    Common::ToLowerInPlace(text);
    EXPECT_EQ(text, "mixed");
}

TEST(StringUtil, Utf8AndUtf16RoundTrip) {
    const std::string text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";  // "héllo € 😀"
    const std::u16string wide = Common::UTF8ToUTF16W(text);
    EXPECT_EQ(wide, u"h\u00e9llo \u20ac \U0001F600");
    EXPECT_EQ(Common::UTF16ToUTF8(wide), text);
    // The length counts UTF-16 units, not characters. The last character lies above U+FFFF and
    // takes two units, so this text has 9 characters, 15 bytes and 10 units.
    EXPECT_EQ(Common::UTF16Length(text), wide.size());
    EXPECT_EQ(Common::U8stringToString(u8"gr\u00fc\u00df"), "gr\xC3\xBC\xC3\x9F");
}

// Each string breaks UTF-8 differently: a lead byte without its continuation, an overlong form, an
// encoded surrogate, a sequence cut short, a byte that is never valid, and a code point above
// U+10FFFF. The "abc" before the cut sequence shows that a valid start is dropped too, not
// returned as a partial result.
TEST(StringUtil, MalformedTextConvertsToNothing) {
    for (const char* bad : {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "abc\xF0\x9F\x98", "\xFF", "\xF4\x90\x80\x80"})
        EXPECT_EQ(Common::UTF8ToUTF16W(bad), u"") << "bytes of " << bad;
    // A high surrogate must be followed by a low one, and here a plain letter follows. The closing
    // 0 ends the string, since the array is passed without a length.
    const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
    const char16_t lone_low[] = {0xDC00, 0};
    EXPECT_EQ(Common::UTF16ToUTF8(lone_high), "");
    EXPECT_EQ(Common::UTF16ToUTF8(lone_low), "");
}

TEST(SpinLock, ExcludesOtherThreads) {
    Common::SpinLock lock;
    // Deliberately a plain integer: only the lock makes the increments safe, and an increment lost
    // between threads would leave the sum below 4 * 50000 = 200000.
    uint64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 200000u);
    EXPECT_TRUE(lock.try_lock());
    // The lock is not recursive: a second attempt fails even on the thread that holds it. Both
    // try_lock successes need a matching unlock.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// The return value tells the caller when to touch the real lock: an increment returns true for the
// first hold and a decrement returns true for the last release. Nested calls in between return
// false.
TEST(RecursiveLock, CountsPerThreadAndLock) {
    using Common::RecursiveLockType;
    using namespace Common::Detail;
    // These integers are never locked or changed; their addresses alone tell the two locks apart.
    int a = 0, b = 0;
    EXPECT_TRUE(IncrementRecursiveLock(&a, RecursiveLockType::Write));
    EXPECT_FALSE(IncrementRecursiveLock(&a, RecursiveLockType::Write));
    EXPECT_TRUE(IncrementRecursiveLock(&b, RecursiveLockType::Read));
    // Another thread keeps its own count.
    std::thread([&] {
        // The first thread still holds a for writing, twice. Getting true here, and for reading,
        // shows that neither the count nor the type is shared between threads.
        EXPECT_TRUE(IncrementRecursiveLock(&a, RecursiveLockType::Read));
        EXPECT_TRUE(DecrementRecursiveLock(&a, RecursiveLockType::Read));
    }).join();
    // Two increments need two decrements: the first takes the count from 2 to 1 and returns false,
    // the second reaches 0 and returns true.
    EXPECT_FALSE(DecrementRecursiveLock(&a, RecursiveLockType::Write));
    EXPECT_TRUE(DecrementRecursiveLock(&a, RecursiveLockType::Write));
    EXPECT_TRUE(DecrementRecursiveLock(&b, RecursiveLockType::Read));
    // Released completely: the next use may choose another type.
    EXPECT_TRUE(IncrementRecursiveLock(&a, RecursiveLockType::Read));
    EXPECT_TRUE(DecrementRecursiveLock(&a, RecursiveLockType::Read));
}

TEST(RecursiveLock, ScopedLocksNestWithoutDeadlock) {
    std::shared_mutex mutex;
    int depth = 0;
    {
        Common::RecursiveExclusiveLock<std::shared_mutex> outer(mutex);
        // std::shared_mutex is not recursive, so locking it a second time on this thread could
        // hang. The inner object must only raise the count, and its destructor, which runs first,
        // must leave the mutex held for the outer one.
        Common::RecursiveExclusiveLock<std::shared_mutex> inner(mutex);
        depth = 2;
        // Held exclusively: another thread cannot take it shared.
        std::thread([&] { EXPECT_FALSE(mutex.try_lock_shared()); }).join();
    }
    EXPECT_EQ(depth, 2);
    // Succeeds only if the outer scope has really unlocked the mutex. The direct lock bypasses the
    // recursive count, so it is undone by hand.
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(RecursiveLockDeathTest, MisuseIsAFailedAssertion) {
    common_test::UseThreadsafeDeathTests();
    using Common::RecursiveLockType;
    using namespace Common::Detail;
    // The lambdas capture nothing, which lets them convert to plain function pointers. Each case
    // has its own static variable and thus its own key.
    const struct {
        const char* name;
        void (*misuse)();
    } cases[] = {
        {"shared then exclusive",
         [] {
             static int lock;
             IncrementRecursiveLock(&lock, RecursiveLockType::Read);
             IncrementRecursiveLock(&lock, RecursiveLockType::Write);
         }},
        {"exclusive then shared",
         [] {
             static int lock;
             IncrementRecursiveLock(&lock, RecursiveLockType::Write);
             IncrementRecursiveLock(&lock, RecursiveLockType::Read);
         }},
        {"release of a lock not held",
         [] {
             static int lock;
             DecrementRecursiveLock(&lock, RecursiveLockType::Write);
         }},
        {"release with the wrong type",
         [] {
             static int lock;
             IncrementRecursiveLock(&lock, RecursiveLockType::Write);
             DecrementRecursiveLock(&lock, RecursiveLockType::Read);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The misuse runs in a child process, so the counts it leaves unbalanced never reach this
        // one. The middle of the pattern accepts any text, newlines included, between the
        // assertion and the stop line.
        EXPECT_EXIT(c.misuse(), testing::ExitedWithCode(23), "Assertion Failed!(.|\n)*STOP: GPU library assertion");
    }
}

TEST(Thread, NamesKeepTheirFullText) {
    std::thread([] {
        // A new thread is used because it has not been named through the helper yet; renaming the
        // test's main thread would also outlast this test.
        EXPECT_EQ(Common::GetCurrentThreadName(), "<unknown name>");
        Common::SetCurrentThreadName("zeltor:kernel_service");
        EXPECT_EQ(Common::GetCurrentThreadName(), "zeltor:kernel_service");
        const std::string comm = common_test::ReadFile("/proc/self/task/" + std::to_string(gettid()) + "/comm");
        // Linux keeps at most 15 characters of a thread name, so the kernel's copy ends after
        // "kernel_s", while the helper above still returns the whole text. The newline is added by
        // the proc file.
        EXPECT_EQ(comm, "zeltor:kernel_s\n");
    }).join();
}

TEST(Thread, SetThreadNameOfAnotherThread) {
    std::atomic<bool> named{false};
    std::atomic<bool> done{false};
    pid_t tid = 0;
    std::thread other([&] {
        tid = gettid();
        // Must follow the write to tid: the atomic store and the load that sees it order the plain
        // variable, so the main thread can read tid without a race.
        named.store(true);
        // Keeps the thread alive while it is renamed and its proc entry is read. Once it ended,
        // that entry would be gone.
        while (!done.load())
            std::this_thread::yield();
    });
    while (!named.load())
        std::this_thread::yield();
    Common::SetThreadName(other.native_handle(), "Halvane:GpuCommandProcessor");
    EXPECT_EQ(common_test::ReadFile("/proc/self/task/" + std::to_string(tid) + "/comm"), "Halvane:GpuComm\n");
    done.store(true);
    other.join();
}

// On Linux the nice value belongs to each thread, so the changes stay on this temporary thread. A
// larger value means a lower priority.
TEST(Thread, PriorityStepsAndUnknownValuesMeanNormal) {
    std::thread([] {
        // Reads the main thread's value through the process id. The new thread inherited the same
        // value from its creator.
        const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        const auto mine = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
        Common::SetCurrentThreadPriority(Common::ThreadPriority::Low);  // lowering is always allowed
        // From a normal value of 0, Low gives 5. The bound covers a start near the limit: from 17
        // the result is 19, not 22.
        EXPECT_EQ(mine(), std::min(normal + 5, 19));
        if (geteuid() != 0)
            GTEST_SKIP() << "raising a priority back needs privilege";
        Common::SetCurrentThreadPriority(static_cast<Common::ThreadPriority>(7));
        // Low was in force just before, so returning to normal shows that the value 7 is acted on
        // as Normal instead of being ignored.
        EXPECT_EQ(mine(), normal);
        Common::SetCurrentThreadPriority(Common::ThreadPriority::High);
        EXPECT_EQ(mine(), std::max(normal - 5, -20));
    }).join();
}

TEST(Thread, AccurateSleepReachesItsDeadline) {
    for (const std::chrono::nanoseconds duration : {0ns, std::chrono::nanoseconds(1ms), std::chrono::nanoseconds(3ms)}) {
        // Starts at a value that no finished sleep may report, so the check for 0 proves that the
        // call wrote it, even for a duration of zero.
        std::chrono::nanoseconds remaining{-1};
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(Common::AccurateSleep(duration, &remaining));
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(elapsed, duration);
        EXPECT_LT(elapsed, duration + 200ms);  // generous: a loaded machine wakes late
        EXPECT_EQ(remaining, 0ns);
    }
}

// A clock for one thread: it moves only when the test works (Spend) or the timer sleeps, and notes each sleep.
class ManualClock final : public Common::WaitClock {
public:
    time_point Now() override { return now; }
    // Records the length asked for, then jumps to the deadline plus the set lateness. With 6 ms to
    // go and late at 2 ms, it notes 6 ms and moves 8 ms. The maximum keeps time from running
    // backwards when the deadline has passed.
    void SleepUntil(time_point deadline) override {
        sleeps.push_back(deadline - now);
        now = std::max(now, deadline) + late;
    }
    // The condition variable and lock are ignored, since no second thread exists to signal. For
    // the same reason ready is asked just once: nothing could change it during the pretended
    // sleep.
    bool WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, time_point deadline,
                   const std::function<bool()>& ready) override {
        if (ready())
            return true;
        SleepUntil(deadline);
        return false;
    }
    // Advances time without adding to sleeps, so tests can tell work from waiting.
    void Spend(std::chrono::nanoseconds work) { now += work; }

    time_point now{std::chrono::seconds(5)};
    std::chrono::nanoseconds late{0};  // how much later than asked a sleep ends
    std::vector<std::chrono::nanoseconds> sleeps;
};

// Owed grows at End by the interval less the time spent since Start. A positive amount is slept
// off by the next Start; a negative one is a debt.
TEST(Thread, AccurateTimerSleepsOffTheShortfall) {
    ManualClock clock;
    Common::AccurateTimer timer(10ms, clock);
    timer.Start();
    clock.Spend(4ms);
    timer.End();
    EXPECT_EQ(timer.Owed(), 6ms);
    EXPECT_TRUE(clock.sleeps.empty()) << "nothing was owed at the first start";

    timer.Start();
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 6ms);
    EXPECT_EQ(timer.Owed(), 0ns);  // what was owed is paid
    // A sleep that wakes late (a loaded machine) leaves the lateness as a debt.
    clock.Spend(1ms);
    timer.End();
    // Set only now, so the first sleep ended on time. This one is asked for 10 - 1 = 9 ms but
    // takes 11, which leaves -2 ms owed.
    clock.late = 2ms;
    timer.Start();
    ASSERT_EQ(clock.sleeps.size(), 2u);
    EXPECT_EQ(clock.sleeps[1], 9ms);
    EXPECT_EQ(timer.Owed(), -2ms);
}

TEST(Thread, AccurateTimerPaysBackADebtWithoutSleeping) {
    ManualClock clock;
    Common::AccurateTimer timer(5ms, clock);
    timer.Start();
    clock.Spend(20ms);
    timer.End();  // 15 ms over: a debt
    EXPECT_EQ(timer.Owed(), -15ms);
    // Short periods pay it back: no sleep until it is gone.
    for (int i = 0; i < 2; ++i) {
        // Each of these rounds adds 5 - 1 = 4 ms, taking the balance from -15 through -11 to -7.
        // Start must not sleep while it is negative.
        timer.Start();
        clock.Spend(1ms);
        timer.End();
    }
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(timer.Owed(), -7ms);
    // Idle rounds add the full 5 ms: -7 becomes -2, then 3. The balance turns positive only at the
    // last End, so the sleep comes with the Start after this loop.
    for (int i = 0; i < 2; ++i) {
        timer.Start();
        timer.End();
    }
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(timer.Owed(), 3ms);
    timer.Start();
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 3ms);
}

TEST(Thread, SteadyWaitClockNeverWakesEarly) {
    Common::WaitClock& clock = Common::SteadyWaitClock();
    const auto deadline = clock.Now() + 3ms;
    clock.SleepUntil(deadline);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock{mutex};
    const auto later = clock.Now() + 3ms;
    // A predicate that stays false forces the wait to last until its deadline, whatever wakes the
    // condition variable earlier, and to report false.
    EXPECT_FALSE(clock.WaitUntil(cv, lock, later, [] { return false; }));
    EXPECT_GE(std::chrono::steady_clock::now(), later);
    // The predicate already holds, so the call must return at once; waiting for the deadline would
    // hold the test for an hour.
    EXPECT_TRUE(clock.WaitUntil(cv, lock, clock.Now() + 1h, [] { return true; }));
}

TEST(ElfInfo, FieldsAfterFill) {
    Common::ElfInfo info;
    EXPECT_FALSE(info.IsFilled());
    info.Fill("CUSA00001", "A Game", "", 0x4508101, 0x12);
    EXPECT_TRUE(info.IsFilled());
    EXPECT_EQ(info.GameSerial(), "CUSA00001");
    EXPECT_EQ(info.Title(), "A Game");
    EXPECT_EQ(info.AppVer(), "");
    EXPECT_EQ(info.CompiledSdkVer(), 0x4508101u);
    EXPECT_EQ(info.PSFAttributes(), 0x12u);
    EXPECT_EQ(&Common::ElfInfo::Instance(), &Common::ElfInfo::Instance());
}

TEST(ElfInfoDeathTest, ReadingBeforeFillIsAFailedAssertion) {
    common_test::UseThreadsafeDeathTests();
    EXPECT_EXIT(
        {
            Common::ElfInfo info;
            (void)info.Title();
        },
        testing::ExitedWithCode(23), "GPU \\[Debug\\] <Critical> .*Assertion Failed!");
}

TEST(Error, NativeErrorText) {
    EXPECT_EQ(Common::NativeErrorToString(ENOENT), "No such file or directory");
    EXPECT_EQ(Common::NativeErrorToString(EACCES), "Permission denied");
    // No system error has this number. The wording is left to the C library, so only the presence
    // of some text is checked.
    EXPECT_NE(Common::NativeErrorToString(987654), "");
    errno = EEXIST;
    EXPECT_EQ(Common::GetLastErrorMsg(), "File exists");
}

namespace {

// The handler's signature leaves no room for extra arguments, so it shares the jump target and its
// findings with the test through these globals.
sigjmp_buf fault_return;
uint64_t fault_rip = 0;
bool fault_write = false;

// Stores what the fault context says, then jumps back into the test. Returning normally would run
// the faulting instruction again and fault without end, as the page stays inaccessible.
void RecordFault(int, siginfo_t* info, void* context) {
    Common::FaultContext fault{info, static_cast<ucontext_t*>(context)};
    fault_rip = Common::GetRip(&fault);
    fault_write = Common::IsWriteError(fault);
    siglongjmp(fault_return, 1);
}

}  // namespace

TEST(SignalContext, TellsReadsFromWrites) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer defers signals";
#endif
    struct sigaction action {}, previous{};
    action.sa_sigaction = RecordFault;
    // Without this flag the handler would not be given the siginfo and context arguments that it
    // decodes.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &action, &previous), 0);
    // A page without any access right makes both a load and a store fault at a known place.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // volatile keeps the compiler from dropping the load, whose result is not used.
    volatile uint64_t* word = static_cast<volatile uint64_t*>(page);

    for (const bool write : {false, true}) {
        // Cleared each round so that the address left by the read cannot pass for that of the
        // write.
        fault_rip = 0;
        // Returns 0 when called directly and 1 when the handler jumps back. The second argument
        // saves the signal mask: SIGSEGV is blocked while its handler runs, and unless the jump
        // restored the mask, the second round's fault would kill the process.
        if (sigsetjmp(fault_return, 1) == 0) {
            if (write)
                *word = 1;
            else
                (void)*word;
            ADD_FAILURE() << "no fault";
        }
        EXPECT_EQ(fault_write, write);
        EXPECT_NE(fault_rip, 0u);
    }
    munmap(page, 4096);
    // Puts the former handler back, so later faults in this process are not sent to a jump target
    // that no longer exists.
    sigaction(SIGSEGV, &previous, nullptr);
}

// A table large enough to come from fresh host pages, and a small one: every element reads zero, also after elements
// were written and the array was given a new size.
TEST(ZeroedArray, ElementsStartZeroAndAResetStartsAfresh) {
    for (const size_t count : {size_t{3}, size_t{1} << 20}) {
        Common::ZeroedArray<void*> pointers(count);
        ASSERT_EQ(pointers.size(), count);
        EXPECT_EQ(pointers[0], nullptr);
        EXPECT_EQ(pointers[count - 1], nullptr);
        // Leaves a non-null value at an index that also exists after the reset, so memory reused
        // without clearing would be noticed below.
        pointers[count - 1] = &pointers;
        pointers.Reset(count + 1);
        ASSERT_EQ(pointers.size(), count + 1);
        // Samples every 997th element to keep the large case short: 1052 checks for 1048577
        // elements. In the small case it reaches index 0 alone, so the last two elements are
        // checked separately.
        for (size_t i = 0; i < count + 1; i += 997)
            ASSERT_EQ(pointers[i], nullptr) << i;
        EXPECT_EQ(pointers[count - 1], nullptr);
        EXPECT_EQ(pointers[count], nullptr);
    }
}
