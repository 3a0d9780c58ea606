#include <cstdint>

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnm_events.h"
#include "core/libraries/kernel/equeue.h"
#include "core/platform/irq_controller.h"

using namespace Libraries::GnmDriver;
using namespace Libraries::Kernel;
using Platform::InterruptId;
using Filter = OrbisKernelEvent::Filter;

namespace {

constexpr int32_t kTimedOut = static_cast<int32_t>(0x8002003C);

Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

// Each test gets a real event queue, deleted afterwards.
class GnmEvents : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sceKernelCreateEqueue(&eq, "gnm"), 0); }
    void TearDown() override {
        for (uint64_t id : {0u, 3u, 8u, 64u})
            sceGnmDeleteEqEvent(eq, id);
        sceKernelDeleteEqueue(eq);
    }
    // One wait of up to `timeout_us`: the call's result, the event in `out`.
    int32_t Wait(OrbisKernelEvent& out, uint32_t timeout_us = 200'000) {
        int32_t n = -1;
        return sceKernelWaitEqueue(eq, &out, 1, &n, &timeout_us);
    }
    SceKernelEqueue eq = 0;
};

TEST(GnmSingleton, OneInstancePerType) {
    EXPECT_EQ(Common::Singleton<Platform::IrqController>::Instance(),
              Common::Singleton<Platform::IrqController>::Instance());
    EXPECT_NE(Common::Singleton<Platform::IrqController>::Instance(), nullptr);
}

TEST_F(GnmEvents, EndOfPipeAndComputeInterruptsPostGraphicsCoreEvents) {
    int marker = 0;
    ASSERT_EQ(sceGnmAddEqEvent(eq, 64, &marker), 0);
    ASSERT_EQ(sceGnmAddEqEvent(eq, 3, nullptr), 0);
    EXPECT_EQ(GetEqueue(eq)->EventCount(), 2u);

    // Every end-of-pipe interrupt posts one event.
    for (int round = 0; round < 2; ++round) {
        Irq().Signal(InterruptId::GfxEop);
        OrbisKernelEvent ev{};
        ASSERT_EQ(Wait(ev), 0) << round;
        EXPECT_EQ(ev.ident, 64u);
        EXPECT_EQ(ev.filter, Filter::GraphicsCore);
        EXPECT_EQ(ev.data, 64u);
        EXPECT_EQ(ev.udata, &marker);
        EXPECT_EQ(sceGnmGetEqEventType(&ev), 64u);
        EXPECT_EQ(Wait(ev, 0), kTimedOut);  // nothing more was posted
    }

    Irq().Signal(InterruptId::Compute3RelMem);
    OrbisKernelEvent ev{};
    ASSERT_EQ(Wait(ev), 0);
    EXPECT_EQ(ev.ident, 3u);
    EXPECT_EQ(ev.filter, Filter::GraphicsCore);
    EXPECT_EQ(ev.data, 3u);
    EXPECT_EQ(ev.udata, nullptr);
    EXPECT_EQ(sceGnmGetEqEventType(nullptr), 0u);
}

TEST_F(GnmEvents, FlipRegistersButPostsNothing) {
    ASSERT_EQ(sceGnmAddEqEvent(eq, 8, nullptr), 0);
    EXPECT_EQ(GetEqueue(eq)->EventCount(), 1u);
    Irq().Signal(InterruptId::GfxFlip);
    OrbisKernelEvent ev{};
    EXPECT_EQ(Wait(ev, 20'000), kTimedOut);
}

TEST_F(GnmEvents, DeleteRemovesEventAndHandler) {
    const size_t before = RegisteredEqEventCount();
    int first = 0, second = 0;
    ASSERT_EQ(sceGnmAddEqEvent(eq, 64, &first), 0);
    // A second add on the same queue keeps one handler and takes the new user pointer.
    ASSERT_EQ(sceGnmAddEqEvent(eq, 64, &second), 0);
    EXPECT_EQ(RegisteredEqEventCount(), before + 1);
    EXPECT_EQ(GetEqueue(eq)->EventCount(), 1u);
    Irq().Signal(InterruptId::GfxEop);
    OrbisKernelEvent ev{};
    ASSERT_EQ(Wait(ev), 0);
    EXPECT_EQ(ev.udata, &second);

    ASSERT_EQ(sceGnmDeleteEqEvent(eq, 64), 0);
    EXPECT_EQ(GetEqueue(eq)->EventCount(), 0u);
    EXPECT_EQ(RegisteredEqEventCount(), before);
    Irq().Signal(InterruptId::GfxEop);
    EXPECT_EQ(Wait(ev, 20'000), kTimedOut);

    // The handler is gone from the controller: registering again is allowed and works.
    ASSERT_EQ(sceGnmAddEqEvent(eq, 64, &first), 0);
    Irq().Signal(InterruptId::GfxEop);
    ASSERT_EQ(Wait(ev), 0);
    EXPECT_EQ(ev.udata, &first);
    EXPECT_EQ(sceGnmDeleteEqEvent(eq, 64), 0);

    // An id that was never added.
    EXPECT_EQ(sceGnmDeleteEqEvent(eq, 5), 0);
    EXPECT_EQ(sceGnmDeleteEqEvent(eq, 1000), 0);
}

TEST_F(GnmEvents, QueueDeletedWithoutDeletingItsEvent) {
    SceKernelEqueue other = 0;
    ASSERT_EQ(sceKernelCreateEqueue(&other, "gone"), 0);
    ASSERT_EQ(sceGnmAddEqEvent(other, 64, nullptr), 0);
    ASSERT_EQ(sceKernelDeleteEqueue(other), 0);
    Irq().Signal(InterruptId::GfxEop);  // the stale handler posts nothing and does not crash

    // Queues made after it (possibly at the same address) register normally.
    for (int i = 0; i < 4; ++i) {
        SceKernelEqueue next = 0;
        ASSERT_EQ(sceKernelCreateEqueue(&next, "next"), 0);
        ASSERT_EQ(sceGnmAddEqEvent(next, 64, nullptr), 0);
        ASSERT_EQ(sceKernelDeleteEqueue(next), 0);
    }
    ASSERT_EQ(sceGnmAddEqEvent(eq, 64, nullptr), 0);
    Irq().Signal(InterruptId::GfxEop);
    OrbisKernelEvent ev{};
    ASSERT_EQ(Wait(ev), 0);
    EXPECT_EQ(ev.ident, 64u);
}

TEST_F(GnmEvents, ArgumentErrors) {
    constexpr int64_t kNoSuchQueue = 0x7FFF'FFFF;
    EXPECT_EQ(sceGnmAddEqEvent(kNoSuchQueue, 64, nullptr), ErrorBadEqueue);
    EXPECT_EQ(sceGnmDeleteEqEvent(kNoSuchQueue, 64), ErrorBadEqueue);
    EXPECT_EQ(static_cast<uint32_t>(ErrorBadEqueue), 0x80020009u);
}

// An interrupt id above 64 stops the process, also one whose low 32 bits name a valid id.
TEST_F(GnmEvents, InterruptIdsAbove64Stop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const uint64_t id : {uint64_t{65}, (uint64_t{1} << 32) | 64}) {
        SCOPED_TRACE(id);
        EXPECT_EXIT(sceGnmAddEqEvent(eq, id, nullptr), testing::ExitedWithCode(23),
                    "Assertion Failed!\nInvalid IRQ number");
    }
}

}  // namespace
