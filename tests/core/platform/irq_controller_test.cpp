#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/irq_controller.h"

using Platform::InterruptId;
using Platform::IrqController;

namespace {

// Handlers append a tag per call; each test uses a controller of its own.
struct Calls {
    std::vector<std::string> tags;
    std::vector<InterruptId> ids;
    auto Recorder(std::string tag) {
        return [this, tag](InterruptId id) {
            tags.push_back(tag);
            ids.push_back(id);
        };
    }
};

int owner_a, owner_b;

TEST(IrqController, PersistentHandlersRunOnEverySignalOfTheirIdUntilUnregistered) {
    IrqController irq;
    Calls calls;
    irq.Register(InterruptId::GfxEop, calls.Recorder("a"), &owner_a);
    irq.Register(InterruptId::GfxEop, calls.Recorder("null"), nullptr);  // null is an owner like any other
    irq.Register(InterruptId::Compute3RelMem, calls.Recorder("compute"), &owner_a);

    irq.Signal(InterruptId::GfxEop);
    irq.Signal(InterruptId::GfxEop);
    std::sort(calls.tags.begin(), calls.tags.end());
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"a", "a", "null", "null"}));
    EXPECT_EQ(calls.ids, std::vector<InterruptId>(4, InterruptId::GfxEop));

    calls = {};
    irq.Unregister(InterruptId::GfxEop, &owner_a);
    irq.Unregister(InterruptId::GfxEop, &owner_b);        // not registered: nothing happens
    irq.Unregister(InterruptId::GpuIdle, &owner_a);       // nor on an id never used
    irq.Signal(InterruptId::GfxEop);
    irq.Signal(static_cast<InterruptId>(40));             // unnamed but valid, nobody registered
    irq.Signal(InterruptId::Compute3RelMem);
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"null", "compute"}));
    EXPECT_EQ(calls.ids, (std::vector<InterruptId>{InterruptId::GfxEop, InterruptId::Compute3RelMem}));

    // The owner may register again once its handler is gone.
    irq.Register(InterruptId::GfxEop, calls.Recorder("a again"), &owner_a);
    calls = {};
    irq.Unregister(InterruptId::GfxEop, nullptr);
    irq.Signal(InterruptId::GfxEop);
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"a again"}));
}

TEST(IrqController, OneShotHandlersRunOnePerSignalOldestFirstAfterThePersistentOnes) {
    IrqController irq;
    Calls calls;
    irq.RegisterOnce(InterruptId::GfxFlip, calls.Recorder("first"));
    irq.RegisterOnce(InterruptId::GfxFlip, calls.Recorder("second"));
    irq.Register(InterruptId::GfxFlip, calls.Recorder("persistent"), &owner_a);
    // A move-only capture: one-shot handlers may own what they carry.
    irq.RegisterOnce(InterruptId::GfxFlip, [&calls, owned = std::make_unique<std::string>("third")](InterruptId) {
        calls.tags.push_back(*owned);
    });

    irq.Signal(InterruptId::GfxFlip);
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"persistent", "first"}));
    irq.Signal(InterruptId::GfxFlip);
    irq.Signal(InterruptId::GfxFlip);
    irq.Signal(InterruptId::GfxFlip);
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"persistent", "first", "persistent", "second", "persistent",
                                                    "third", "persistent"}));
    EXPECT_EQ(calls.ids, std::vector<InterruptId>(6, InterruptId::GfxFlip));  // all but the move-only one
}

TEST(IrqController, SignalsFromOtherThreadsNeverRunAnIdsHandlersConcurrently) {
    IrqController irq;
    constexpr int kThreads = 4, kSignals = 2000;
    std::atomic<int> running{0}, overlaps{0}, once_calls{0};
    int64_t persistent_calls = 0;  // touched only under the id's lock
    std::atomic<std::thread::id> last_thread{};
    irq.Register(
        InterruptId::GfxEop,
        [&](InterruptId) {
            if (running.fetch_add(1) != 0)
                overlaps++;
            persistent_calls++;
            last_thread = std::this_thread::get_id();
            running--;
        },
        nullptr);
    for (int i = 0; i < kThreads * kSignals / 2; i++)
        irq.RegisterOnce(InterruptId::GfxEop, [&](InterruptId) { once_calls++; });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSignals; i++) {
                irq.Signal(InterruptId::GfxEop);
                // Meanwhile, first uses of other ids race with each other and with the signals.
                irq.RegisterOnce(static_cast<InterruptId>(10 + (i + t) % 40), [](InterruptId) {});
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(persistent_calls, kThreads * kSignals);
    EXPECT_EQ(once_calls.load(), kThreads * kSignals / 2);
    EXPECT_NE(last_thread.load(), std::this_thread::get_id());
}

TEST(IrqController, HandlersMayUnregisterDuringTheSignalAndAreNotCalledAfterwards) {
    IrqController irq;
    int a_calls = 0, b_calls = 0, self_calls = 0;
    // Each silences the other; whichever the signal reaches first is the only one called.
    irq.Register(
        InterruptId::GfxEop,
        [&](InterruptId id) {
            a_calls++;
            irq.Unregister(id, &owner_b);
        },
        &owner_a);
    irq.Register(
        InterruptId::GfxEop,
        [&](InterruptId id) {
            b_calls++;
            irq.Unregister(id, &owner_a);
        },
        &owner_b);
    // One that removes itself, then still uses what it captured.
    auto name = std::make_shared<std::string>("self");
    irq.Register(
        InterruptId::GfxEop,
        [&, name](InterruptId id) {
            irq.Unregister(id, nullptr);
            self_calls += static_cast<int>(name->size());
        },
        nullptr);
    std::weak_ptr<std::string> watch = name;
    name.reset();

    irq.Signal(InterruptId::GfxEop);
    EXPECT_EQ(a_calls + b_calls, 1);
    EXPECT_EQ(self_calls, 4);
    EXPECT_TRUE(watch.expired());  // the removed handlers are gone once the signal ends

    // The survivor stays registered; the silenced one and the self-removed one are gone.
    irq.Signal(InterruptId::GfxEop);
    EXPECT_TRUE((a_calls == 2 && b_calls == 0) || (a_calls == 0 && b_calls == 2)) << a_calls << " " << b_calls;
    EXPECT_EQ(self_calls, 4);
}

TEST(IrqController, RegistrationsMadeDuringASignalTakeEffectAfterIt) {
    IrqController irq;
    Calls calls;
    bool registered = false;
    irq.Register(
        InterruptId::GfxEop,
        [&](InterruptId id) {
            if (registered)
                return;
            registered = true;
            irq.Register(id, calls.Recorder("new persistent"), &owner_b);
            irq.RegisterOnce(id, calls.Recorder("new once"));
            // Registered and removed within the signal: never runs.
            irq.Register(id, calls.Recorder("gone"), &owner_a + 1);
            irq.Unregister(id, &owner_a + 1);
            // Other ids are not restricted, signals included.
            irq.Register(InterruptId::GpuIdle, calls.Recorder("idle"), &owner_a);
            irq.Signal(InterruptId::GpuIdle);
        },
        &owner_a);
    // A one-shot handler that queues a successor: at most one one-shot handler runs per signal.
    irq.RegisterOnce(InterruptId::GfxEop, [&](InterruptId id) {
        calls.tags.push_back("once");
        irq.RegisterOnce(id, calls.Recorder("successor"));
    });

    irq.Signal(InterruptId::GfxEop);
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"idle", "once"}));

    calls = {};
    irq.Signal(InterruptId::GfxEop);
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"new persistent", "new once"}));
    calls = {};
    irq.Signal(InterruptId::GfxEop);
    EXPECT_EQ(calls.tags, (std::vector<std::string>{"new persistent", "successor"}));
}

class IrqControllerDeath : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(IrqControllerDeath, BrokenInvariantsStopTheProcess) {
    const auto bad = static_cast<InterruptId>(65);
    const auto stopped = testing::ExitedWithCode(23);
    EXPECT_EXIT(IrqController().Register(bad, [](InterruptId) {}, nullptr), stopped,
                "Assertion Failed!\nInvalid IRQ number");
    EXPECT_EXIT(IrqController().RegisterOnce(bad, [](InterruptId) {}), stopped,
                "Assertion Failed!\nInvalid IRQ number");
    EXPECT_EXIT(IrqController().Unregister(bad, nullptr), stopped, "Assertion Failed!\nInvalid IRQ number");
    EXPECT_EXIT(IrqController().Signal(bad), stopped, "Assertion Failed!\nUnexpected IRQ signaled");
    EXPECT_EXIT(
        {
            IrqController irq;
            irq.Register(InterruptId::GfxEop, [](InterruptId) {}, &owner_a);
            irq.Register(InterruptId::GfxEop, [](InterruptId) {}, &owner_a);
        },
        stopped, "Assertion Failed!\nThe handler is already registered!");
    // The same, from a handler of the id while it is being signalled.
    EXPECT_EXIT(
        {
            IrqController irq;
            irq.Register(
                InterruptId::GfxEop, [&](InterruptId id) { irq.Register(id, [](InterruptId) {}, &owner_a); },
                &owner_a);
            irq.Signal(InterruptId::GfxEop);
        },
        stopped, "Assertion Failed!\nThe handler is already registered!");
    // A handler signalling its own id would recurse into the walk of its handlers.
    EXPECT_EXIT(
        {
            IrqController irq;
            irq.RegisterOnce(InterruptId::GfxFlip, [&](InterruptId id) { irq.Signal(id); });
            irq.Signal(InterruptId::GfxFlip);
        },
        stopped, "Assertion Failed!\nIRQ GfxFlip signaled from one of its own handlers");
}

}  // namespace
