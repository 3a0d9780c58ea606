/*
 * Tests the emulated kernel's event queues through the calls a program makes, and through the
 * queue objects behind the handles where a call can't show the state. Most tests follow one path:
 * register an event or timer, trigger it or let it expire, then wait and compare the result, the
 * stored count and the reported fields. The fixture owns one queue and routes errno into a shared
 * integer. Ordinary timers need the service thread, so the tests that let them expire start it
 * first. Waits with a timeout of 0 serve as a look at what is pending, without blocking.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/loader/symbols_resolver.h"

using namespace Libraries::Kernel;
using namespace std::chrono_literals;
using Filter = OrbisKernelEvent::Filter;

namespace {

// The low bits of each code are an errno number: 0x80020002 carries 2 and 0x80020009 carries 9,
// the same numbers KeventChanges reads from test_errno after a -1. The casts are needed because
// the values lie above the int32_t range and turn negative.
constexpr int32_t kNoEvent = static_cast<int32_t>(0x80020002);
constexpr int32_t kNoQueue = static_cast<int32_t>(0x80020009);
constexpr int32_t kNullArray = static_cast<int32_t>(0x8002000E);
constexpr int32_t kInvalid = static_cast<int32_t>(0x80020016);
constexpr int32_t kTimedOut = static_cast<int32_t>(0x8002003C);
constexpr int32_t kNameTooLong = static_cast<int32_t>(0x8002003F);

int32_t test_errno = 0;
// Hands out the address of one plain global, not one per thread, so a test must reset test_errno
// before the call whose error it wants to read.
int32_t* TestErrno() {
    return &test_errno;
}

// Each test gets a queue of its own, deleted afterwards; timer tests also run the service thread.
class Equeue : public testing::Test {
protected:
    // A failed creation ends the test here, before its body runs. The errno source is installed
    // for the fixture's tests only and TearDown takes it out again.
    void SetUp() override {
        ASSERT_EQ(sceKernelCreateEqueue(&eq, "test"), 0);
        SetEqueueErrnoSource(&TestErrno);
        test_errno = 0;
    }
    // Runs for each fixture test, whether or not it started the service thread or already deleted
    // eq itself. The result of the delete is ignored for that reason: a second delete returns
    // kNoQueue.
    void TearDown() override {
        sceKernelDeleteEqueue(eq);
        StopKernelService();
        SetEqueueErrnoSource(nullptr);
    }
    // A wait with a timeout in µs: the call's result and the number stored.
    std::pair<int32_t, int32_t> Wait(uint32_t timeout_us, OrbisKernelEvent* out = nullptr, int32_t num = 1) {
        // Without an out array the events land in this local one, so num must not exceed 4 in that
        // case. A longer out array is the caller's to size.
        OrbisKernelEvent local[4]{};
        // Starting at -1 tells a call that stored 0 from one that stored nothing.
        int32_t n = -1;
        int32_t result = sceKernelWaitEqueue(eq, out ? out : local, num, &n, &timeout_us);
        return {result, n};
    }
    // The handle is a member so that lambdas capturing `this` can wait on it from other threads.
    SceKernelEqueue eq = 0;
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

// Programs see these values and this layout directly, so a changed enumerator or a reordered field
// breaks them even if the code here still compiles. All rows are widened to int64_t, which lets
// negative filters and sizes share one table.
TEST(EqueueConstants, MatchTheFreeBsdKqueueValues) {
    const struct {
        const char* name;
        int64_t value;
        int64_t expected;
    } cases[] = {
        {"EV_ADD", OrbisKernelEvent::EV_ADD, 1},
        {"EV_DELETE", OrbisKernelEvent::EV_DELETE, 2},
        {"EV_ONESHOT", OrbisKernelEvent::EV_ONESHOT, 0x10},
        {"EV_CLEAR", OrbisKernelEvent::EV_CLEAR, 0x20},
        {"EVFILT_TIMER", static_cast<int16_t>(Filter::Timer), -7},
        {"EVFILT_USER", static_cast<int16_t>(Filter::User), -11},
        {"NOTE_TRIGGER", OrbisKernelEvent::NOTE_TRIGGER, 0x01000000},
        {"sizeof(OrbisKernelEvent)", sizeof(OrbisKernelEvent), 32},
        {"offsetof(data)", offsetof(OrbisKernelEvent, data), 16},
        {"offsetof(udata)", offsetof(OrbisKernelEvent, udata), 24},
        {"first handle", FirstEqueueHandle, 262144},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
}

// Being named and being supported are separate: Read, Signal and Polling have names but are not
// supported, while -8, -16 and 5 have no name and give an empty string.
TEST(EqueueConstants, FilterNamesAndSupport) {
    const struct {
        int16_t filter;
        const char* name;
        bool supported;
    } cases[] = {
        {0, "None", false},       {-1, "Read", false},     {-6, "Signal", false},       {-7, "Timer", true},
        {-8, "", false},          {-11, "User", true},     {-12, "Polling", false},     {-13, "VideoOut", true},
        {-14, "GraphicsCore", true}, {-15, "HrTimer", true}, {-16, "", false},        {5, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilterName(Filter(c.filter)), c.name) << c.filter;
        EXPECT_EQ(SupportedEqueueFilter(Filter(c.filter)), c.supported) << c.filter;
    }
}

TEST(EqueueRegistry, CreateDeleteAndHandles) {
    // ctest runs each test in a process of its own, where this is the first queue.
    const bool fresh = NextEqueueHandle.load() == FirstEqueueHandle;
    SceKernelEqueue a = 0, b = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&a, "first"), 0);
    ASSERT_EQ(sceKernelCreateEqueue(&b, "second"), 0);
    if (fresh) {
        EXPECT_EQ(a, 262144);
    }
    // Handles are consecutive, so this holds only as long as nothing else creates a queue between
    // the two calls.
    EXPECT_EQ(b, a + 1);
    ASSERT_TRUE(GetEqueue(a));
    EXPECT_EQ(GetEqueue(a)->Name(), "first");

    // The POSIX call returns the handle itself instead of storing it, and the queue gets a name
    // made from that handle, such as "kqueue262146".
    const int32_t k = posix_kqueue();
    EXPECT_EQ(k, b + 1);  // one counter for both kinds
    ASSERT_TRUE(GetEqueue(k));
    EXPECT_EQ(GetEqueue(k)->Name(), "kqueue" + std::to_string(k));

    EXPECT_EQ(sceKernelDeleteEqueue(a), 0);
    EXPECT_FALSE(GetEqueue(a));
    EXPECT_EQ(sceKernelDeleteEqueue(a), kNoQueue);
    // Each call that takes a handle must look it up and report kNoQueue for a deleted one. The
    // wait passes no timeout, so it would hang here if it blocked before checking the handle.
    EXPECT_EQ(sceKernelAddUserEvent(a, 1), kNoQueue);
    EXPECT_EQ(sceKernelTriggerUserEvent(a, 1, nullptr), kNoQueue);
    int32_t n = 0;
    OrbisKernelEvent ev{};
    EXPECT_EQ(sceKernelWaitEqueue(a, &ev, 1, &n, nullptr), kNoQueue);
    SceKernelEqueue c = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&c, "third"), 0);
    EXPECT_EQ(c, k + 1);  // handles are never reused
    sceKernelDeleteEqueue(b);
    sceKernelDeleteEqueue(c);
    sceKernelDeleteEqueue(k);
}

TEST(EqueueRegistry, CreateChecksItsArguments) {
    // The two lengths sit on either side of the limit: 32 characters are accepted, 33 are refused.
    const std::string name32(32, 'n'), name33(33, 'n');
    SceKernelEqueue eq = 0;
    const struct {
        SceKernelEqueue* handle;
        const char* name;
        int32_t result;
    } cases[] = {
        {nullptr, "q", kInvalid},
        {&eq, nullptr, kInvalid},
        {&eq, name33.c_str(), kNameTooLong},
        {&eq, name32.c_str(), 0},
    };
    // Only a successful row leaves a queue behind, and it must be deleted while eq still holds its
    // handle.
    for (const auto& c : cases) {
        EXPECT_EQ(sceKernelCreateEqueue(c.handle, c.name), c.result) << (c.name ? c.name : "(null)");
        if (c.result == 0)
            sceKernelDeleteEqueue(eq);
    }
}

TEST_F(Equeue, WaitChecksItsArguments) {
    int32_t n = -1;
    uint32_t zero = 0;
    OrbisKernelEvent ev{};
    EXPECT_EQ(sceKernelWaitEqueue(eq, nullptr, 1, &n, &zero), kNullArray);
    // The array is valid here, so the count of 0 is what fails. Even then the call stores 0 over
    // the -1.
    EXPECT_EQ(sceKernelWaitEqueue(eq, &ev, 0, &n, &zero), kInvalid);
    EXPECT_EQ(n, 0);
    // Reset so that the 0 checked after the timeout must come from that call and not from the one
    // before.
    n = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceKernelWaitEqueue(eq, &ev, 1, &n, &zero), kTimedOut);  // a timeout of 0 only looks
    EXPECT_EQ(n, 0);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start), 1.0);
}

TEST_F(Equeue, WaitTimesOutAfterItsTimeout) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait(50'000), std::make_pair(kTimedOut, 0));
    const double waited = Seconds(std::chrono::steady_clock::now() - start);
    // The lower bound leaves 5 ms of slack under the 50 ms asked for. The upper one is wide so
    // that a busy machine doesn't fail the test.
    EXPECT_GE(waited, 0.045);
    EXPECT_LT(waited, 5.0);
}

// A level event stays triggered after a report, so one trigger answers all three waits. An edge
// event is cleared by its first report, so the second and third wait time out.
TEST_F(Equeue, LevelAndEdgeUserEvents) {
    const struct {
        const char* kind;
        int32_t (*add)(SceKernelEqueue, int32_t);
        int reports_after_one_trigger;  // of three waits
    } cases[] = {
        {"level", &sceKernelAddUserEvent, 3},
        {"edge", &sceKernelAddUserEventEdge, 1},
    };
    int marker = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(c.add(eq, 7), 0) << c.kind;
        // The add calls take no user data; the marker that the reports carry comes from the
        // trigger.
        ASSERT_EQ(sceKernelTriggerUserEvent(eq, 7, &marker), 0);
        int reports = 0;
        for (int i = 0; i < 3; ++i) {
            OrbisKernelEvent ev{};
            auto [result, n] = Wait(0, &ev);
            if (result == 0) {
                ++reports;
                EXPECT_EQ(n, 1);
                EXPECT_EQ(sceKernelGetEventId(&ev), 7u);
                EXPECT_EQ(sceKernelGetEventFilter(&ev), -11);
                EXPECT_EQ(sceKernelGetEventUserData(&ev), &marker);
            } else {
                EXPECT_EQ(result, kTimedOut);
            }
        }
        EXPECT_EQ(reports, c.reports_after_one_trigger) << c.kind;
        // Both rounds use ident 7 on the same queue, so the first event must go before the second
        // is added, or the kinds would mix. The repeated delete shows that it is gone.
        EXPECT_EQ(sceKernelDeleteUserEvent(eq, 7), 0);
        EXPECT_EQ(sceKernelDeleteUserEvent(eq, 7), kNoEvent);
    }
}

// An event is identified by its ident and filter together. Adding the same pair again succeeds and
// leaves one entry, even though the user data differs.
TEST_F(Equeue, UserEventAddedTwiceIsOneEvent) {
    auto queue = GetEqueue(eq);
    int first = 0, second = 0;
    for (void* udata : {static_cast<void*>(&first), static_cast<void*>(&second)}) {
        EqueueEvent event;
        event.event = {5, Filter::User, OrbisKernelEvent::EV_ADD, 0, 0, udata};
        ASSERT_TRUE(queue->AddEvent(std::move(event)));
    }
    EXPECT_EQ(queue->EventCount(), 1u);
    ASSERT_TRUE(queue->TriggerEvent(5, Filter::User, nullptr));
    // Room for two events, so that a duplicate would show up as a count of 2.
    OrbisKernelEvent ev[2]{};
    EXPECT_EQ(Wait(0, ev, 2), std::make_pair(0, 1));
    EXPECT_EQ(sceKernelTriggerUserEvent(eq, 6, nullptr), kNoEvent);  // never added
}

TEST_F(Equeue, TriggerFromAnotherThreadWakesAWaiter) {
    ASSERT_EQ(sceKernelAddUserEventEdge(eq, 1), 0);
    auto waiter = std::async(std::launch::async, [this] {
        OrbisKernelEvent ev{};
        int32_t n = 0;
        return std::make_pair(sceKernelWaitEqueue(eq, &ev, 1, &n, nullptr), n);  // no timeout
    });
    // Gives the waiter time to block. Should it start later than the trigger, the event is still
    // pending and the wait returns at once, so the result doesn't depend on the timing.
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 1, nullptr), 0);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), std::make_pair(0, 1));
}

TEST_F(Equeue, TimerPeriods) {
    auto queue = GetEqueue(eq);
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 1, 16'666, nullptr), 0);
    // The period is cut to whole milliseconds: 16,666 µs becomes 16 ms, and 999 µs below becomes
    // 0.
    EXPECT_EQ(queue->PeriodNs(1, Filter::Timer), 16'000'000u);
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 2, 999, nullptr), 0);
    EXPECT_EQ(queue->PeriodNs(2, Filter::Timer), 0u);
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 2), 0);  // before the service thread would spin on it
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 2), kNoEvent);

    // The limit for a small timer lies at a requested 1.2 ms: 1,199,999 ns still counts as small,
    // 1,200,000 ns does not, although its stored period is 1,199,999 ns.
    const struct {
        int64_t sec, nsec;
        uint64_t period_ns;
        bool small;
    } cases[] = {
        {1, 600'000'000, 1'599'999'999, false},  // the fixed-point round trip loses 1 ns
        {0, 999'999'999, 999'999'998, false},
        {0, 1'000'000, 999'999, true},
        {0, 1'199'999, 1'199'998, true},
        {0, 1'200'000, 1'199'999, false},
    };
    int32_t id = 10;
    for (const auto& c : cases) {
        const OrbisKernelTimespec ts{c.sec, c.nsec};
        ASSERT_EQ(sceKernelAddHRTimerEvent(eq, id, &ts, nullptr), 0);
        EXPECT_EQ(queue->PeriodNs(id, Filter::HrTimer), c.period_ns) << c.sec << "." << c.nsec;
        EXPECT_EQ(queue->HasSmallTimer(), c.small) << c.sec << "." << c.nsec;
        // The timer has to go before the next row, since HasSmallTimer answers for the whole queue
        // and a small timer left over would make a later row wrong. The same delete call covers
        // small and ordinary timers.
        EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, id), 0);
        EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, id), kNoEvent);
        ++id;
    }
    const OrbisKernelTimespec negative{-1, 0};
    // A negative time and a null time are both refused, so ident 99 is never registered.
    EXPECT_EQ(sceKernelAddHRTimerEvent(eq, 99, &negative, nullptr), kInvalid);
    EXPECT_EQ(sceKernelAddHRTimerEvent(eq, 99, nullptr, nullptr), kInvalid);
}

TEST_F(Equeue, PeriodicTimerFiresAgainAndAgain) {
    StartKernelService();
    int marker = 0;
    ASSERT_EQ(sceKernelAddTimerEvent(eq, 3, 10'000, &marker), 0);
    for (int round = 0; round < 3; ++round) {
        OrbisKernelEvent ev{};
        // The 10 s limit only guards against a timer that doesn't fire; normally each round ends
        // after about 10 ms.
        ASSERT_EQ(Wait(10'000'000, &ev), std::make_pair(0, 1)) << round;
        EXPECT_EQ(ev.ident, 3u);
        EXPECT_EQ(ev.filter, Filter::Timer);
        EXPECT_GE(ev.data, 1u);  // expiries since the last report
        EXPECT_EQ(ev.udata, &marker);
        EXPECT_TRUE(ev.flags & OrbisKernelEvent::EV_CLEAR);
    }
    EXPECT_EQ(sceKernelDeleteTimerEvent(eq, 3), 0);
    // Three periods of the deleted timer, long enough for an expiry that still got through to be
    // seen by the last wait.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(Wait(0).first, kTimedOut);  // a deleted timer fires no more
}

TEST_F(Equeue, HrTimerFiresOnceAndReportsItsExpiryCount) {
    StartKernelService();
    const OrbisKernelTimespec ts{0, 20'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 4, &ts, nullptr), 0);
    // Taken after the timer was armed, so part of the 20 ms may already be over. The lower bound
    // of 15 ms allows for that.
    const auto start = std::chrono::steady_clock::now();
    OrbisKernelEvent ev{};
    ASSERT_EQ(Wait(10'000'000, &ev), std::make_pair(0, 1));
    EXPECT_GE(Seconds(std::chrono::steady_clock::now() - start), 0.015);
    EXPECT_EQ(ev.filter, Filter::HrTimer);
    EXPECT_EQ(ev.data, 1u);
    EXPECT_EQ(GetEqueue(eq)->EventCount(), 0u);  // one-shot: gone once reported
    EXPECT_EQ(sceKernelDeleteHRTimerEvent(eq, 4), kNoEvent);
}

// A small timer is kept apart from the registered events, and the waiting thread itself watches
// for its expiry. The user event is triggered first to show that it is held back until the small
// timer has been reported, though the array has room for both.
TEST_F(Equeue, SmallTimerIsPolledAndReportsOneExpiry) {
    ASSERT_EQ(sceKernelAddUserEvent(eq, 1), 0);
    ASSERT_EQ(sceKernelTriggerUserEvent(eq, 1, nullptr), 0);
    const OrbisKernelTimespec ts{0, 1'000'000};
    ASSERT_EQ(sceKernelAddHRTimerEvent(eq, 8, &ts, nullptr), 0);
    EXPECT_EQ(GetEqueue(eq)->EventCount(), 1u);  // only the user event is registered
    const auto start = std::chrono::steady_clock::now();
    OrbisKernelEvent ev[2]{};
    // While a small timer is pending a wait reports small timers only, without the service thread.
    ASSERT_EQ(Wait(10'000'000, ev, 2), std::make_pair(0, 1));
    // The stored period is 999,999 ns and the clock starts after the add, hence a bound a little
    // under 1 ms.
    EXPECT_GE(Seconds(std::chrono::steady_clock::now() - start), 0.0009);
    EXPECT_EQ(ev[0].ident, 8u);
    EXPECT_EQ(ev[0].filter, Filter::HrTimer);
    EXPECT_EQ(ev[0].data, 1u);  // an expiry count, not the address of the caller's time
    EXPECT_FALSE(GetEqueue(eq)->HasSmallTimer());
    EXPECT_EQ(Wait(0, ev, 2), std::make_pair(0, 1));  // now the user event again
    EXPECT_EQ(ev[0].filter, Filter::User);
}

// How trigger data ends up in the event depends on the filter. VideoOut packs it: the argument
// goes from bit 16 up and the number of triggers since the last report into bits 12 to 15.
// GraphicsCore stores the value as given, so 0x1234 comes back unchanged.
TEST_F(Equeue, TriggerDataByFilter) {
    auto queue = GetEqueue(eq);
    for (auto filter : {Filter::VideoOut, Filter::GraphicsCore}) {
        EqueueEvent event;
        event.event = {0, filter, OrbisKernelEvent::EV_ADD, 0, 0, nullptr};
        ASSERT_TRUE(queue->AddEvent(std::move(event)));
    }
    // Two flips before a wait: one report, the second flip's argument and a count of 2.
    ASSERT_TRUE(queue->TriggerEvent(0, Filter::VideoOut, reinterpret_cast<void*>(uintptr_t{0xAAAA0000})));
    // The low byte, 0, matches the ident, so the data is taken. The newer 0xBBBB replaces 0xAAAA,
    // while the count goes from 1 to 2.
    ASSERT_TRUE(queue->TriggerEvent(0, Filter::VideoOut, reinterpret_cast<void*>(uintptr_t{0xBBBB0000})));
    ASSERT_TRUE(queue->TriggerEvent(0, Filter::GraphicsCore, reinterpret_cast<void*>(uintptr_t{0x1234})));
    // Only ident 0 is registered, and a trigger for another ident reports failure and adds
    // nothing.
    ASSERT_FALSE(queue->TriggerEvent(1, Filter::GraphicsCore, nullptr));
    OrbisKernelEvent ev[4]{};
    ASSERT_EQ(Wait(0, ev, 4), std::make_pair(0, 2));
    EXPECT_EQ(ev[0].filter, Filter::VideoOut);
    EXPECT_EQ(ev[0].data >> 16, 0xBBBBu);
    EXPECT_EQ((ev[0].data >> 12) & 0xF, 2u);
    EXPECT_EQ(ev[1].filter, Filter::GraphicsCore);
    EXPECT_EQ(ev[1].data, 0x1234u);
    // Cleared once reported.
    EXPECT_EQ(Wait(0, ev, 4).first, kTimedOut);
    // Data whose low byte is not the ident leaves data alone, but still triggers.
    ASSERT_TRUE(queue->TriggerEvent(0, Filter::VideoOut, reinterpret_cast<void*>(uintptr_t{0xCCCC0001})));
    ASSERT_EQ(Wait(0, ev, 4), std::make_pair(0, 1));
    // The 0 also shows that the earlier report cleared the data: neither 0xBBBB nor its count is
    // left.
    EXPECT_EQ(ev[0].data, 0u);
}

// The rows run in order on one queue and build on each other: the trigger fails before the add and
// works after it, and the second remove finds nothing. Failures return -1 with the bare errno
// number, 2 for a missing event and 9 for a missing queue, not the 0x8002 codes.
TEST_F(Equeue, KeventChanges) {
    const int32_t kq = posix_kqueue();
    const OrbisKernelEvent add{9, Filter::User, OrbisKernelEvent::EV_ADD | OrbisKernelEvent::EV_CLEAR, 0, 0, nullptr};
    const OrbisKernelEvent trigger{9, Filter::User, 0, OrbisKernelEvent::NOTE_TRIGGER, 0, &test_errno};
    const OrbisKernelEvent remove{9, Filter::User, OrbisKernelEvent::EV_DELETE, 0, 0, nullptr};
    const OrbisKernelEvent unsupported{9, Filter::Read, OrbisKernelEvent::EV_ADD, 0, 0, nullptr};
    const struct {
        int32_t queue;
        OrbisKernelEvent change;
        int32_t result;
        int32_t error;
    } cases[] = {
        {kq, trigger, -1, 2},    // not added yet
        {kq, add, 0, 0},
        {kq, unsupported, 0, 0},  // logged and skipped
        {kq, trigger, 0, 0},
        {kq, remove, 0, 0},
        {kq, remove, -1, 2},
        {kq + 1000, add, -1, 9},
    };
    for (const auto& c : cases) {
        test_errno = 0;
        // With no output array and a count of 0 the call only applies the change and doesn't wait.
        // The pointer difference in the message is the row's index.
        EXPECT_EQ(posix_kevent(c.queue, &c.change, 1, nullptr, 0, nullptr), c.result)
            << static_cast<int>(&c - cases);
        EXPECT_EQ(test_errno, c.error) << static_cast<int>(&c - cases);
    }
    // Add, trigger and collect in one call.
    const OrbisKernelEvent both[] = {add, trigger};
    OrbisKernelEvent out[2]{};
    const OrbisKernelTimespec none{0, 0};
    // Changes are applied in array order before events are collected, so the add must precede the
    // trigger. The return value counts the events written to out, not the changes.
    ASSERT_EQ(posix_kevent(kq, both, 2, out, 2, &none), 1);
    EXPECT_EQ(out[0].ident, 9u);
    // The add carried no user data, so this pointer can only come from the trigger.
    EXPECT_EQ(out[0].udata, &test_errno);
    EXPECT_EQ(GetEqueue(kq)->EventCount(), 1u);  // the unsupported change added nothing
    sceKernelDeleteEqueue(kq);
}

TEST_F(Equeue, KeventOneShotTimerFiresOnce) {
    StartKernelService();
    const int32_t kq = posix_kqueue();
    // For this call the timer's period is given in data, in milliseconds, unlike the microseconds
    // of sceKernelAddTimerEvent.
    const OrbisKernelEvent timer{2, Filter::Timer, OrbisKernelEvent::EV_ADD | OrbisKernelEvent::EV_ONESHOT, 0, 10,
                                 nullptr};  // 10 ms
    OrbisKernelEvent out{};
    const OrbisKernelTimespec ts{10, 0};
    ASSERT_EQ(posix_kevent(kq, &timer, 1, &out, 1, &ts), 1);
    EXPECT_EQ(out.filter, Filter::Timer);
    EXPECT_EQ(out.data, 1u);
    EXPECT_EQ(GetEqueue(kq)->EventCount(), 0u);  // reported once, then removed
    const OrbisKernelTimespec short_wait{0, 50'000'000};
    // Five periods go by without a report. A timeout here is a result of 0 events, not an error as
    // it is for sceKernelWaitEqueue.
    EXPECT_EQ(posix_kevent(kq, nullptr, 0, &out, 1, &short_wait), 0);
    sceKernelDeleteEqueue(kq);
}

TEST_F(Equeue, CollectingStopsAtTheCountInRegistrationOrder) {
    // The idents are out of numeric order on purpose, so that registration order, 3, 1, 2, can be
    // told from sorted order. Edge events are used because each is cleared once reported; level
    // events would come back in the second wait.
    for (int32_t id : {3, 1, 2}) {
        ASSERT_EQ(sceKernelAddUserEventEdge(eq, id), 0);
        ASSERT_EQ(sceKernelTriggerUserEvent(eq, id, nullptr), 0);
    }
    OrbisKernelEvent ev[4]{};
    ASSERT_EQ(Wait(0, ev, 2), std::make_pair(0, 2));
    EXPECT_EQ(ev[0].ident, 3u);
    EXPECT_EQ(ev[1].ident, 1u);
    ASSERT_EQ(Wait(0, ev, 4), std::make_pair(0, 1));  // the one left over
    EXPECT_EQ(ev[0].ident, 2u);
}

// The result is rounded down to whole microseconds, so 1,999 ns gives 1, and is held between 0 and
// the largest uint32_t. 4294 s and 967,295 µs hit that maximum exactly. For INT64_MAX seconds the
// multiplication would overflow even 64 bits, so limiting the product afterwards would come too
// late.
TEST(EqueueTimeout, KeventTimeoutIsComputedIn64Bits) {
    const struct {
        int64_t sec, nsec;
        uint32_t us;
    } cases[] = {
        {0, 0, 0},
        {0, 1'999, 1},
        {1, 500'000'000, 1'500'000},
        {4294, 967'295'000, 4'294'967'295u},
        {4295, 0, 4'294'967'295u},  // 32-bit arithmetic would wrap to 32,704 µs
        {5000, 0, 4'294'967'295u},
        {INT64_MAX, 999'999'999, 4'294'967'295u},
        {-1, 0, 0},
        {0, -5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeventTimeoutUs({c.sec, c.nsec}), c.us) << c.sec << "." << c.nsec;
}

TEST_F(Equeue, LongKeventTimeoutWaitsForTheEvent) {
    // 4295 s would wrap to 33 ms in 32 bits; the wait must last until the trigger 300 ms later.
    const int32_t kq = posix_kqueue();
    const OrbisKernelEvent add{1, Filter::User, OrbisKernelEvent::EV_ADD, 0, 0, nullptr};
    ASSERT_EQ(posix_kevent(kq, &add, 1, nullptr, 0, nullptr), 0);
    auto waiter = std::async(std::launch::async, [kq] {
        OrbisKernelEvent out{};
        const OrbisKernelTimespec ts{4295, 0};
        return posix_kevent(kq, nullptr, 0, &out, 1, &ts);
    });
    // Well past the 33 ms, so a wrapped timeout would have ended the wait with 0 events before the
    // trigger.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(GetEqueue(kq)->TriggerEvent(1, Filter::User, nullptr));
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 1);
    sceKernelDeleteEqueue(kq);
}

TEST_F(Equeue, DeletingAQueueReleasesItsWaiters) {
    std::vector<std::future<int32_t>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [this] {
            OrbisKernelEvent ev{};
            int32_t n = -1;
            return sceKernelWaitEqueue(eq, &ev, 1, &n, nullptr);
        }));
    }
    // Lets the waiters block first. One that starts late finds no queue and returns the same code,
    // so the test holds in either case.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(sceKernelDeleteEqueue(eq), 0);
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(w.get(), kNoQueue);
    }
}

// Worker threads look up, trigger and poll the newest queue while this thread deletes it, and the
// service thread runs its timers. The pointer from GetEqueue keeps a queue usable for a worker
// that found it just before the delete. Nothing checks the workers' results, since the queue may
// vanish at any moment.
TEST(EqueueRegistry, ConcurrentLookupsWhileQueuesComeAndGo) {
    StartKernelService();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> latest{0};
    std::vector<std::thread> gpu_threads;
    for (int t = 0; t < 3; ++t) {
        gpu_threads.emplace_back([&] {
            while (!stop.load()) {
                // Until the first store, latest is 0, below the first handle, so the lookup finds
                // nothing and the loop goes round again.
                if (auto q = GetEqueue(latest.load())) {
                    q->TriggerEvent(1, Filter::GraphicsCore, nullptr);
                    OrbisKernelEvent ev{};
                    // A timeout of 0 keeps the worker from blocking, so it gets back to the stop
                    // flag.
                    q->WaitForEvents(&ev, 1, 0u);
                }
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        SceKernelEqueue q = 0;
        ASSERT_EQ(sceKernelCreateEqueue(&q, "churn"), 0);
        auto queue = GetEqueue(q);
        EqueueEvent event;
        event.event = {1, Filter::GraphicsCore, OrbisKernelEvent::EV_ADD, 0, 0, nullptr};
        queue->AddEvent(std::move(event));
        sceKernelAddTimerEvent(q, 2, 1'000, nullptr);
        // Published only after the event and the timer are in place, so a worker that reads this
        // handle meets a queue already set up.
        latest.store(q);
        // Drops this thread's own hold, so that after the delete only other threads can still keep
        // the queue alive.
        queue.reset();
        ASSERT_EQ(sceKernelDeleteEqueue(q), 0);
    }
    stop.store(true);
    for (auto& t : gpu_threads)
        t.join();
    // This test doesn't use the fixture, so it has to stop the service thread itself, after the
    // workers have ended.
    StopKernelService();
}

TEST(EqueueRegistration, RegistersTheCallsByNid) {
    // The symbol table is global. Clearing it first makes the count of 17 stand for this
    // registration alone, and clearing it at the end keeps the entries from later tests.
    Core::Loader::g_symbols.clear();
    Core::Loader::SymbolsResolver resolver;
    RegisterEventQueue(&resolver);
    ASSERT_EQ(Core::Loader::SymbolCount(), 17u);

    // NIDs of the packer's names, in registration order of these five calls.
    std::istringstream computed(ZELTOR_EQUEUE_NIDS);
    std::vector<std::string> nids{std::istream_iterator<std::string>(computed), {}};
    // Must hold before the table below indexes nids[0] to nids[4].
    ASSERT_EQ(nids.size(), 5u);
    const struct {
        std::string name;
        const void* function;
        const char* library;
    } cases[] = {
        {nids[0] + "#libScePosix", reinterpret_cast<const void*>(&posix_kqueue), "libScePosix"},
        {nids[1] + "#libScePosix", reinterpret_cast<const void*>(&posix_kevent), "libScePosix"},
        {nids[2] + "#libkernel", reinterpret_cast<const void*>(&sceKernelCreateEqueue), "libkernel"},
        {nids[3] + "#libkernel", reinterpret_cast<const void*>(&sceKernelWaitEqueue), "libkernel"},
        {nids[4] + "#libkernel", reinterpret_cast<const void*>(&sceKernelGetEventData), "libkernel"},
        {"4R6-OvI2cEA#libkernel", reinterpret_cast<const void*>(&sceKernelAddUserEvent), "libkernel"},
        {"R74tt43xP6k#libkernel", reinterpret_cast<const void*>(&sceKernelAddHRTimerEvent), "libkernel"},
        {"vz+pg2zdopI#libkernel", reinterpret_cast<const void*>(&sceKernelGetEventUserData), "libkernel"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Core::Loader::FindSymbol(c.name), reinterpret_cast<uint64_t>(c.function)) << c.name;
        const auto nid = c.name.substr(0, c.name.find('#'));
        // Symbols are looked up as "nid#library", while the entries hold the bare nid, so the part
        // after '#' is cut off to find them. The POSIX calls belong to the library libScePosix
        // but, like the others, to the module libkernel.
        for (const auto& s : Core::Loader::g_symbols) {
            if (s.nid == nid) {
                EXPECT_EQ(s.library, c.library) << c.name;
                EXPECT_EQ(s.module, "libkernel") << c.name;
            }
        }
    }
    // Every entry is a distinct call.
    std::vector<uint64_t> addresses;
    for (const auto& s : Core::Loader::g_symbols)
        addresses.push_back(s.address);
    // std::unique only finds equal neighbours, so the addresses have to be sorted first. It
    // returns the end if no address occurs twice.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::unique(addresses.begin(), addresses.end()), addresses.end());
    Core::Loader::g_symbols.clear();
}
