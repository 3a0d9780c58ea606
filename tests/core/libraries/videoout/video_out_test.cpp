// The video-out library calls and the driver behind them, with a real command processor thread, the presenter
// and real kernel event queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "common/switches.h"
#include "core/libraries/gnmdriver/gnm_builders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform/irq_controller.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/presentation/display_presenter.h"
#include "gpu/shim/zeltor_settings.h"
#include "tests/core/libraries/videoout/videoout_fixture.h"

namespace {

using namespace Libraries::VideoOut;
using Libraries::Kernel::OrbisKernelEvent;
using vo_test::WaitFor;

constexpr std::int32_t kBadValue = static_cast<std::int32_t>(0x80290001);
constexpr std::int32_t kNull = static_cast<std::int32_t>(0x80290002);
constexpr std::int32_t kBadIndex = static_cast<std::int32_t>(0x8029000A);
constexpr std::int32_t kBadHandle = static_cast<std::int32_t>(0x8029000B);
constexpr std::int32_t kBadQueue = static_cast<std::int32_t>(0x8029000C);
constexpr std::int32_t kBadEvent = static_cast<std::int32_t>(0x8029000D);

BufferAttribute ValidAttribute() {
    BufferAttribute attribute{};
    sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 1920, 1080, 1920);
    return attribute;
}

// Display buffers the presenter never reads: only their addresses matter.
std::array<void*, 16> Buffers() {
    std::array<void*, 16> buffers{};
    for (std::size_t i = 0; i < buffers.size(); ++i)
        buffers[i] = reinterpret_cast<void*>(0x100000 * (i + 1));
    return buffers;
}

FlipStatus Status() {
    FlipStatus status{};
    EXPECT_EQ(sceVideoOutGetFlipStatus(1, &status), 0);
    return status;
}

std::int64_t NewQueue() {
    std::int64_t eq = 0;
    EXPECT_EQ(Libraries::Kernel::sceKernelCreateEqueue(&eq, "vo test"), 0);
    return eq;
}

// The next triggered event of the queue. The minute's limit only keeps a lost event from hanging the test: a
// loaded machine can take seconds to start the vblank thread.
OrbisKernelEvent NextEvent(std::int64_t eq) {
    OrbisKernelEvent event{};
    std::int32_t count = 0;
    const std::uint32_t timeout_us = 60'000'000;
    EXPECT_EQ(Libraries::Kernel::sceKernelWaitEqueue(eq, &event, 1, &count, &timeout_us), 0);
    EXPECT_EQ(count, 1);
    return event;
}

class VideoOut : public vo_test::DriverTest {
protected:
    explicit VideoOut(bool stepped = false) : vo_test::DriverTest(stepped) {}

    // Opens the port and registers buffers 0 and 1.
    void OpenWithTwoBuffers() {
        ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
        const auto attribute = ValidAttribute();
        ASSERT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers.data(), 2, &attribute), 0);
    }

    // A buffer label as the label lock shows it.
    std::uint64_t Label(std::size_t index) {
        std::lock_guard lock{Port().vo_mutex};
        return Port().buffer_labels[index];
    }

    void WaitVblanks(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(sceVideoOutWaitVblank(1), 0);
    }

    std::array<void*, 16> buffers = Buffers();
};

// A host exit() (some library's, while the GPU threads run) destroys neither the presenter nor the command
// processor: the presenter would read tables that the exit handlers destroyed before it.
TEST(VideoOutRegistration, AHostExitLeavesThePresenterStanding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No background warm-up in the child (which starts from this environment): its workers would still be
    // building while the exit handlers run, and a fault there is not what this test looks for.
    setenv("ZELTOR_BACKGROUND_WARMUP", "0", 1);
    EXPECT_EXIT(
        {
            Libraries::GnmDriver::liverpool = std::make_unique<AmdGpu::Liverpool>();
            Libraries::GnmDriver::presenter =
                std::make_unique<Vulkan::Presenter>(vo_test::Window(), Libraries::GnmDriver::liverpool.get());
            std::fflush(stdout);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("ZELTOR_BACKGROUND_WARMUP");
}

TEST(VideoOutRegistration, ThirtyEntryPointsInOrder) {
    Libraries::GnmDriver::liverpool = std::make_unique<AmdGpu::Liverpool>();
    Libraries::GnmDriver::presenter =
        std::make_unique<Vulkan::Presenter>(vo_test::Window(), Libraries::GnmDriver::liverpool.get());
    const std::size_t before = Core::Loader::g_symbols.size();
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    ASSERT_NE(driver, nullptr);

    struct Row {
        const char* nid;
        const void* function;
    };
    const auto fn = [](auto* f) { return reinterpret_cast<const void*>(f); };
    const Row rows[] = {
        {"SbU3dwp80lQ", fn(&sceVideoOutGetFlipStatus)},
        {"U46NwOiJpys", fn(&sceVideoOutSubmitFlip)},
        {"w3BY+tAEiQY", fn(&sceVideoOutRegisterBuffers)},
        {"HXzjK9yI30k", fn(&sceVideoOutAddFlipEvent)},
        {"Xru92wHJRmg", fn(&sceVideoOutAddVblankEvent)},
        {"CBiu4mCE1DA", fn(&sceVideoOutSetFlipRate)},
        {"i6-sR91Wt-4", fn(&sceVideoOutSetBufferAttribute)},
        {"6kPnj51T62Y", fn(&sceVideoOutGetResolutionStatus)},
        {"8XGijEoThE0", fn(&sceVideoOutGetResolutionStatus)},
        {"Ek+VR4lcJQI", fn(&sceVideoOutAddVblankEvent)},
        {"Up36PTk687E", fn(&sceVideoOutOpen)},
        {"zgXifHT9ErY", fn(&sceVideoOutIsFlipPending)},
        {"N5KDtkIjjJ4", fn(&sceVideoOutUnregisterBuffers)},
        {"OcQybQejHEY", fn(&sceVideoOutGetBufferLabelAddress)},
        {"uquVH4-Du78", fn(&sceVideoOutClose)},
        {"1FZBKy8HeNU", fn(&sceVideoOutGetVblankStatus)},
        {"d1AjT2uZJn0", fn(&sceVideoOutGetVblankStatus)},
        {"kGVLc3htQE8", fn(&sceVideoOutGetDeviceCapabilityInfo)},
        {"j6RaAUlaLv0", fn(&sceVideoOutWaitVblank)},
        {ZELTOR_EVENT_ID_NID, fn(&sceVideoOutGetEventId)},
        {"rWUTcKdkUzQ", fn(&sceVideoOutGetEventData)},
        {"Mt4QHHkxkOc", fn(&sceVideoOutGetEventCount)},
        {"DYhhWbJSeRg", fn(&sceVideoOutColorSettingsSetGamma)},
        {"pv9CI5VC+R0", fn(&sceVideoOutAdjustColor)},
        {"-Ozn0F1AFRg", fn(&sceVideoOutDeleteFlipEvent)},
        {"oNOQn3knW6s", fn(&sceVideoOutDeleteVblankEvent)},
        {"pjkDsgxli6c", fn(&sceVideoOutModeSetAny_)},
        {"N1bEoJ4SRw4", fn(&sceVideoOutConfigureOutputMode_)},
        {"MTxxrOCeSig", fn(&sceVideoOutSetWindowModeMargins)},
        {"IOdgHlCGU-k", fn(&sceVideoOutSubmitChangeBufferAttribute)},
    };
    ASSERT_EQ(Core::Loader::g_symbols.size() - before, std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& symbol = Core::Loader::g_symbols[before + i];
        EXPECT_EQ(symbol.nid, rows[i].nid) << i;
        EXPECT_EQ(symbol.library, "libSceVideoOut");
        EXPECT_EQ(symbol.module, "libSceVideoOut");
        EXPECT_EQ(symbol.address, reinterpret_cast<std::uint64_t>(rows[i].function)) << rows[i].nid;
    }

    // The driver library's wait-for-flip packet finds the port's labels through the installed query.
    std::uint32_t packet[7]{};
    ASSERT_EQ(Libraries::GnmDriver::sceGnmInsertWaitFlipDone(packet, 7, 1, 2), 0);
    const auto label = reinterpret_cast<std::uint64_t>(&driver->GetPort(1)->buffer_labels[2]);
    EXPECT_EQ(packet[2], static_cast<std::uint32_t>(label));
    EXPECT_EQ(packet[3], static_cast<std::uint32_t>(label >> 32));

    driver.reset();
    Libraries::GnmDriver::presenter.reset();
    Libraries::GnmDriver::liverpool.reset();
}

TEST_F(VideoOut, OpenRefusesSecondOpenOtherIndicesAndBuses) {
    struct Case {
        std::int32_t bus, index, result;
    };
    const Case cases[] = {{0, 1, kBadValue}, {1, 0, kBadValue}, {0, 0, 1}, {0, 0, static_cast<std::int32_t>(0x80290009)}};
    for (const Case& c : cases)
        EXPECT_EQ(sceVideoOutOpen(255, c.bus, c.index, nullptr), c.result) << c.bus << "/" << c.index;
    EXPECT_EQ(liverpool.vo_port.load(), &Port());
    EXPECT_EQ(sceVideoOutClose(1), 0);
    EXPECT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
}

TEST_F(VideoOut, RegistrationChecksInOrder) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    struct Case {
        const char* what;
        std::int32_t start, count;
        void (*change)(BufferAttribute&);
        std::int32_t result;
    };
    const Case cases[] = {
        {"start 10, 7 buffers", 10, 7, nullptr, kBadValue},
        {"start above 16", 17, 0, nullptr, kBadValue},
        {"negative count", 0, -1, nullptr, kBadValue},
        {"reserved word", 0, 2, [](BufferAttribute& a) { a.reserved0 = 1; }, kBadValue},
        {"reserved u64", 0, 2, [](BufferAttribute& a) { a.reserved1 = 1; }, kBadValue},
        {"aspect ratio", 0, 2, [](BufferAttribute& a) { a.aspect_ratio = 1; }, static_cast<std::int32_t>(0x80290008)},
        {"width above pitch", 0, 2, [](BufferAttribute& a) { a.width = 2000; }, static_cast<std::int32_t>(0x80290004)},
        {"tiling mode 2", 0, 2, [](BufferAttribute& a) { a.tiling_mode = 2; }, static_cast<std::int32_t>(0x80290007)},
        {"all 16", 0, 16, nullptr, 0},
        {"over an occupied slot", 15, 1, nullptr, static_cast<std::int32_t>(0x80290010)},
    };
    for (const Case& c : cases) {
        auto attribute = ValidAttribute();
        if (c.change)
            c.change(attribute);
        EXPECT_EQ(sceVideoOutRegisterBuffers(1, c.start, buffers.data(), c.count, &attribute), c.result) << c.what;
    }
    const auto slot = driver->RegisteredBuffer(&Port(), 15);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->second, reinterpret_cast<std::uint64_t>(buffers[15]));
    EXPECT_EQ(presenter.VideoOutSurfaces().size(), 16u);
    EXPECT_TRUE(Vulkan::FrameCapture::IsDisplayBuffer(reinterpret_cast<std::uint64_t>(buffers[3])));

    const auto attribute = ValidAttribute();
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, nullptr, 1, &attribute), kNull);
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers.data(), 1, nullptr), kNull);
    EXPECT_EQ(sceVideoOutRegisterBuffers(2, 0, buffers.data(), 1, &attribute), kBadHandle);
}

TEST_F(VideoOut, GroupsFillUpAndAreReused) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    const auto attribute = ValidAttribute();
    for (std::int32_t group = 0; group < 4; ++group)
        EXPECT_EQ(sceVideoOutRegisterBuffers(1, group, buffers.data(), 1, &attribute), group);
    // A fifth group is refused before its other arguments are looked at.
    auto invalid = attribute;
    invalid.aspect_ratio = 3;
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 40, buffers.data(), 99, &invalid), static_cast<std::int32_t>(0x8029000F));

    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 4), kBadValue);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, -1), kBadValue);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 0), 0);
    EXPECT_EQ(sceVideoOutUnregisterBuffers(1, 0), kBadValue);
    EXPECT_FALSE(driver->RegisteredBuffer(&Port(), 0).has_value());
    EXPECT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers.data(), 1, &attribute), 0);

    auto changed = attribute;
    changed.width = 1280;
    changed.pitch_in_pixel = 1280;
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 5, &changed), kBadValue);
    changed.tiling_mode = 7;
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 1, &changed), static_cast<std::int32_t>(0x80290007));
    changed.tiling_mode = 0;
    EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, 1, &changed), 0);
    EXPECT_EQ(driver->RegisteredBuffer(&Port(), 1)->first.attrib.width, 1280u);
}

TEST_F(VideoOut, SubmitFlipChecks) {
    OpenWithTwoBuffers();
    struct Case {
        std::int32_t handle, index, mode, result;
    };
    const Case cases[] = {
        {2, 0, 1, kBadHandle}, {1, 16, 1, kBadIndex}, {1, -2, 1, kBadIndex},
        {1, 5, 1, kBadIndex},  // not registered
        {1, 0, 2, 0},          // another flip mode is only a warning
        {1, -1, 1, 0},         // blank
    };
    for (const Case& c : cases)
        EXPECT_EQ(sceVideoOutSubmitFlip(c.handle, c.index, c.mode, 0), c.result) << c.index;
    EXPECT_TRUE(WaitFor([] { return Status().count == 2; }));
    // A closed port still takes flips.
    EXPECT_EQ(sceVideoOutClose(1), 0);
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 9), 0);
    EXPECT_TRUE(WaitFor([] { return Status().count == 1; }));
}

TEST_F(VideoOut, FlipsUpdateStatusEventsLabelsAndCapture) {
    OpenWithTwoBuffers();
    FlipStatus initial = Status();
    EXPECT_EQ(initial.flip_arg, -1);
    EXPECT_EQ(initial.current_buffer, -1);

    const std::int64_t eq = NewQueue();
    ASSERT_EQ(sceVideoOutAddFlipEvent(eq, 1, reinterpret_cast<void*>(0x1234)), 0);
    Port().buffer_labels[0] = 1;
    Port().buffer_labels[1] = 1;

    // Each flip's event comes after its status update and with its label reset, so the checks follow the event.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 100), 0);
    OrbisKernelEvent event = NextEvent(eq);
    // A buffer's label is cleared by the next flip, not by its own.
    EXPECT_EQ(Label(0), 1u);
    std::int64_t data = 0;
    EXPECT_EQ(sceVideoOutGetEventId(&event), 0);
    EXPECT_EQ(sceVideoOutGetEventData(&event, &data), 0);
    EXPECT_EQ(data, 100);
    EXPECT_EQ(event.udata, reinterpret_cast<void*>(0x1234));
    // Presented, so its GPU work is done: the next flip, submitted alone, is not skipped for a GPU that is behind.
    EXPECT_TRUE(WaitFor([&] { return presenter.PresentedFrames() >= 1; }));

    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 101), 0);
    NextEvent(eq);
    EXPECT_TRUE(WaitFor([&] { return presenter.PresentedFrames() >= 2; }));
    FlipStatus status = Status();
    EXPECT_EQ(status.count, 2u);
    EXPECT_EQ(status.flip_arg, 101);
    EXPECT_EQ(status.current_buffer, 1);
    EXPECT_EQ(status.flip_pending_num, 0);
    EXPECT_EQ(status.gc_queue_num, 0);
    EXPECT_GE(status.tsc, status.submit_tsc);
    EXPECT_EQ(Label(0), 0u);
    EXPECT_EQ(Label(1), 1u);
    EXPECT_EQ(Vulkan::FrameCapture::LastFlipped(), reinterpret_cast<std::uint64_t>(buffers[1]));

    // A blank flip shows no buffer, hands capture address 0 and frees the buffer flipped before it.
    ASSERT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 102), 0);
    NextEvent(eq);
    EXPECT_EQ(Status().count, 3u);
    EXPECT_EQ(Status().current_buffer, -1);
    EXPECT_EQ(Vulkan::FrameCapture::LastFlipped(), 0u);
    EXPECT_EQ(Label(1), 0u);
    EXPECT_TRUE(WaitFor([&] { return presenter.FreeFrames() == presenter.FramePoolSize(); }));
    EXPECT_GE(presenter.PresentedFrames(), 3u);

    // Close empties the lists and takes the events out of the queues; deleting again still succeeds.
    EXPECT_EQ(sceVideoOutClose(1), 0);
    EXPECT_EQ(Status().count, 0u);
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(eq, 1), 0);
    EXPECT_EQ(Libraries::Kernel::GetEqueue(eq)->EventCount(), 0u);
    EXPECT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(eq), 0);
}

TEST_F(VideoOut, QueueHoldsSeventeenFlipsAndBlankFlipsAlways) {
    OpenWithTwoBuffers();
    // A rate that flips only at vblank counts that are multiples of 2^31: none during the test.
    WaitVblanks(1);
    ASSERT_EQ(sceVideoOutSetFlipRate(1, INT_MAX), 0);
    WaitVblanks(2);
    for (int i = 0; i < MaxPendingFlips; ++i)
        ASSERT_EQ(sceVideoOutSubmitFlip(1, i % 2, 1, i), 0) << i;
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 99), static_cast<std::int32_t>(0x80290012));
    EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 100), 0);
    EXPECT_EQ(sceVideoOutIsFlipPending(1), MaxPendingFlips + 1);
    EXPECT_EQ(Status().count, 0u);

    // Every flip drains once the rate allows.
    ASSERT_EQ(sceVideoOutSetFlipRate(1, 0), 0);
    EXPECT_TRUE(WaitFor([] { return sceVideoOutIsFlipPending(1) == 0; }, 10.0));
    EXPECT_EQ(Status().count, static_cast<std::uint64_t>(MaxPendingFlips + 1));
    EXPECT_EQ(Status().flip_arg, 100);
}

TEST_F(VideoOut, NegativeFlipRateFlipsEveryVblank) {
    OpenWithTwoBuffers();
    for (const std::int32_t rate : {-1, INT_MIN}) {
        ASSERT_EQ(sceVideoOutSetFlipRate(1, rate), 0);
        const std::uint64_t before = Status().count;
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, rate), 0);
        EXPECT_TRUE(WaitFor([&] { return Status().count == before + 1; })) << rate;
    }
}

TEST_F(VideoOut, CloseKeepsQueuedFlips) {
    OpenWithTwoBuffers();
    WaitVblanks(1);
    ASSERT_EQ(sceVideoOutSetFlipRate(1, INT_MAX), 0);
    WaitVblanks(2);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 7), 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 8), 0);
    // Both prepared and queued on the command thread.
    liverpool.SendCommand<true>([] {});
    EXPECT_EQ(sceVideoOutClose(1), 0);  // also sets the rate back to 0
    EXPECT_TRUE(WaitFor([] { return Status().count == 2; }));
    EXPECT_EQ(Status().flip_arg, 8);
}

TEST_F(VideoOut, EndOfPipeFlips) {
    OpenWithTwoBuffers();
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    EXPECT_EQ(sceVideoOutSubmitEopFlip(3, 0, 1, 1, nullptr), kBadHandle);

    // The command stream writes the label before its flip marker raises the interrupt.
    Port().buffer_labels[1] = 1;
    ASSERT_EQ(sceVideoOutSubmitEopFlip(1, 1, 1, 55, nullptr), 0);
    irq->Signal(Platform::InterruptId::GfxFlip);
    ASSERT_TRUE(WaitFor([] { return Status().count == 1; }));
    EXPECT_EQ(Status().flip_arg, 55);
    EXPECT_EQ(Status().current_buffer, 1);
    EXPECT_EQ(Status().gc_queue_num, 0);

    // A buffer index with no registered buffer, in range or not, completes as a blank flip.
    struct Case {
        std::uint32_t index;
        std::int64_t arg;
    };
    const Case cases[] = {{5, 56}, {40, 57}, {0xFFFFFFFFu, 58}};
    for (const Case& c : cases) {
        const std::uint64_t before = Status().count;
        ASSERT_EQ(sceVideoOutSubmitEopFlip(1, c.index, 1, c.arg, nullptr), 0);
        irq->Signal(Platform::InterruptId::GfxFlip);
        ASSERT_TRUE(WaitFor([&] { return Status().count == before + 1; })) << c.index;
        EXPECT_EQ(Status().flip_arg, c.arg);
        EXPECT_EQ(Status().current_buffer, -1);
    }
    EXPECT_EQ(Status().flip_pending_num, 0);
}

TEST_F(VideoOut, VblankStatusWaitsAndEvents) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    SceVideoOutVblankStatus status{};
    EXPECT_EQ(sceVideoOutGetVblankStatus(1, nullptr), kNull);
    EXPECT_EQ(sceVideoOutGetVblankStatus(2, &status), kBadHandle);
    EXPECT_EQ(sceVideoOutWaitVblank(2), kBadHandle);

    const std::int64_t eq = NewQueue();
    ASSERT_EQ(sceVideoOutAddVblankEvent(eq, 1, nullptr), 0);
    const OrbisKernelEvent event = NextEvent(eq);
    EXPECT_EQ(sceVideoOutGetEventId(&event), 1);
    std::int64_t count = 0;
    ASSERT_EQ(sceVideoOutGetEventData(&event, &count), 0);
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &status), 0);
    // The event carries the count before the vblank's increment.
    EXPECT_GE(static_cast<std::int64_t>(status.count), count + 1);

    ASSERT_EQ(sceVideoOutWaitVblank(1), 0);
    SceVideoOutVblankStatus after{};
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &after), 0);
    EXPECT_GT(after.count, status.count);
    EXPECT_GE(after.tsc, status.tsc);
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(eq, 1), 0);
    EXPECT_EQ(sceVideoOutDeleteVblankEvent(eq + 1000, 1), kBadQueue);
    EXPECT_EQ(sceVideoOutAddFlipEvent(eq + 1000, 1, nullptr), kBadQueue);
    EXPECT_EQ(sceVideoOutAddFlipEvent(eq, 2, nullptr), kBadHandle);
}

// The present thread on a clock that only the test moves: counts per second of the thread's own time.
class SteppedVideoOut : public VideoOut {
protected:
    SteppedVideoOut() : VideoOut(true) {}

    std::uint64_t Vblanks() {
        SceVideoOutVblankStatus status{};
        EXPECT_EQ(sceVideoOutGetVblankStatus(1, &status), 0);
        return status.count;
    }

    // Moves the present thread's time on by `duration`, one wait of the thread at a time; with `queued`, a game
    // keeps that many flips submitted and prepared before each step, so that a flip is always waiting.
    void Run(std::chrono::nanoseconds duration, std::int32_t queued) {
        const auto end = clock.Now() + duration;
        while (clock.Now() < end) {
            while (sceVideoOutIsFlipPending(1) < queued)
                ASSERT_EQ(sceVideoOutSubmitFlip(1, next_index ^= 1, 1, 0), 0);
            liverpool.SendCommand<true>([] {});  // every submitted flip is prepared and queued
            ASSERT_TRUE(clock.Step());
        }
    }

    std::int32_t next_index = 0;
};

TEST_F(SteppedVideoOut, VblankRateOverASecond) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    Run(std::chrono::milliseconds(100), 0);
    const std::uint64_t first = Vblanks();
    Run(std::chrono::seconds(1), 0);
    const std::uint64_t ticks = Vblanks() - first;
    EXPECT_GE(ticks, 59u);
    EXPECT_LE(ticks, 61u);
}

// Flips per second with a game that keeps a few flips queued: the vblank rate (60 Hz), a frame limit above it
// served within vblanks, and a flip rate that skips every other vblank.
TEST_F(SteppedVideoOut, FlipPacingFollowsLimitAndRate) {
    OpenWithTwoBuffers();
    // Frames of the presenter's pool wait in the queue; one more would hold the command thread until a flip.
    const auto queued = static_cast<std::int32_t>(std::min<std::size_t>(presenter.FramePoolSize(), 4));
    ASSERT_GE(queued, 2);
    struct Case {
        std::int32_t fps_limit, flip_rate;
        std::uint64_t min, max;
    };
    const Case cases[] = {{0, 0, 59, 61}, {120, 0, 118, 122}, {0, 1, 29, 31}};
    auto& settings = ZeltorSettings::Get();
    settings.engine_fps_effective = 120;
    // Pacing only: no sharpening pass in each frame's cost on a CPU device.
    const bool rcas = settings.rcas.exchange(false);
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        settings.fps_limit = c.fps_limit;
        ASSERT_EQ(sceVideoOutSetFlipRate(1, c.flip_rate), 0);
        Run(std::chrono::milliseconds(200), queued);  // the new limit takes effect
        const std::uint64_t before = Status().count;
        Run(std::chrono::seconds(1), queued);
        const std::uint64_t flips = Status().count - before;
        EXPECT_GE(flips, c.min) << c.fps_limit << "/" << c.flip_rate;
        EXPECT_LE(flips, c.max) << c.fps_limit << "/" << c.flip_rate;
        for (int step = 0; step < 100 && sceVideoOutIsFlipPending(1) != 0; ++step)
            ASSERT_TRUE(clock.Step());
        EXPECT_EQ(sceVideoOutIsFlipPending(1), 0);
    }
    const std::string output = testing::internal::GetCapturedStdout();
    // The present thread follows the setting within a tick and says so each time.
    EXPECT_NE(output.find("VideoOut: frame limit 120 FPS\nVideoOut: frame limit 0 FPS\n"), std::string::npos)
        << output;
    settings.fps_limit = 0;
    settings.rcas = rcas;
}

// Without the swap thread the present thread presents the frames itself: every flip, and nothing on another thread.
// A tick of that thread that runs late before the port is open presents a blank frame besides, so a loaded machine
// presents more frames than there are flips.
TEST(VideoOutDriver, PresentsOnThePresentThreadWhenTheSwapThreadIsOff) {
    setenv("ZELTOR_PRESENT_THREAD", "0", 1);
    Common::RereadSwitches();
    std::mutex presenting_mutex;
    std::set<std::thread::id> presenting;  // the threads that presented
    AmdGpu::Liverpool liverpool;
    Vulkan::Presenter presenter(vo_test::Window(), &liverpool);
    presenter.SetPresentObserver([&](bool) {
        std::lock_guard lock{presenting_mutex};
        presenting.insert(std::this_thread::get_id());
    });
    // Every flip is presented: preparation waits for its frame however slow the machine, and no flip waits for an
    // earlier frame's GPU work, which a slow machine would let it skip.
    presenter.SetStallLimit(std::chrono::minutes(1));
    ZeltorSettings::Values& settings = ZeltorSettings::Get();
    const int32_t frames_queued = settings.frames_queued.load();
    settings.frames_queued = 0;
    driver = std::make_unique<VideoOutDriver>(1280, 720, presenter, liverpool);
    unsetenv("ZELTOR_PRESENT_THREAD");
    Common::RereadSwitches();
    EXPECT_FALSE(driver->UsesSwapThread());
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    auto buffers = Buffers();
    const auto attribute = ValidAttribute();
    ASSERT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers.data(), 1, &attribute), 0);
    for (int i = 0; i < 2 * static_cast<int>(presenter.FramePoolSize()); ++i)
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
    EXPECT_TRUE(WaitFor([&] { return Status().count == 2 * presenter.FramePoolSize(); }));
    EXPECT_EQ(driver->PresentedFlips(), 2 * presenter.FramePoolSize());
    EXPECT_GE(presenter.PresentedFrames(), 2 * presenter.FramePoolSize());
    driver.reset();
    {
        std::lock_guard lock{presenting_mutex};
        EXPECT_EQ(presenting.size(), 1u);
        EXPECT_FALSE(presenting.contains(std::this_thread::get_id()));
    }
    settings.frames_queued = frames_queued;
}

// A presenter that records the limit each preparation may wait for the GPU, and hands out one placeholder frame.
class RecordingPresenter final : public Vulkan::DisplayPresenter {
public:
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup&, std::uint64_t,
                                std::optional<std::chrono::nanoseconds> gpu_wait_limit) override {
        std::lock_guard lock{mutex};
        limits.push_back(gpu_wait_limit);
        return &frame;
    }
    Vulkan::Frame* PrepareBlankFrame(bool) override { return &frame; }
    void Present(Vulkan::Frame*, bool, bool) override {}
    void ReturnUnpresented(Vulkan::Frame*) override {}
    void RegisterVideoOutSurface(const BufferAttributeGroup&, std::uint64_t) override {}
    std::uint64_t PresentedFrames() const override { return 0; }
    bool IsHdrSupported() const override { return false; }
    void SetHdrOutput(bool) override {}
    void SetGamma(float) override {}

    std::vector<std::optional<std::chrono::nanoseconds>> Limits() {
        std::lock_guard lock{mutex};
        return limits;
    }

private:
    std::mutex mutex;
    std::vector<std::optional<std::chrono::nanoseconds>> limits;
    Vulkan::Frame frame;
};

// A flip with none queued before it waits for the GPU only until shortly before the next vblank, so that it completes
// on time; one behind queued flips is shown after them anyway and waits as long as the GPU takes. The present thread
// takes no flip meanwhile: its time stands still.
TEST(VideoOutDriver, OnlyAFlipWithNoneQueuedLimitsItsWaitForTheGpu) {
    AmdGpu::Liverpool liverpool;
    RecordingPresenter presenter;
    vo_test::SteppedClock clock;
    driver = std::make_unique<VideoOutDriver>(1280, 720, presenter, liverpool, &clock);
    ASSERT_TRUE(clock.Step());  // the present thread has made its first tick and waits for the next
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    auto buffers = Buffers();
    const auto attribute = ValidAttribute();
    ASSERT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers.data(), 2, &attribute), 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), 0);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 1, 1, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return presenter.Limits().size() == 2; }));
    const auto limits = presenter.Limits();
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_TRUE(limits[0].has_value());
    EXPECT_FALSE(limits[1].has_value());
    clock.Release();
    driver.reset();
}

// Presents that stall three ways: blocked before the swapchain image is acquired, blocked holding the present lock
// where the picture goes to the window system (where presents held the submit lock), and taking 500 ms each.
// Thirty flips one at a time all complete meanwhile, each within 100 ms of its submission with its status, event
// and label, and the driver and the presenter are gone within 2 s once the presents are let go.
TEST(VideoOutDriver, FlipsCompleteWhilePresentsStall) {
    using Stage = Vulkan::Presenter::PresentStage;
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Stage stage;
        bool until_released;
    };
    const Case cases[] = {
        {"blocked before the acquire", Stage::BeforeAcquire, true},
        {"blocked holding the present lock", Stage::HoldingPresentLock, true},
        {"500 ms each", Stage::HoldingPresentLock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmdGpu::Liverpool liverpool;
        auto presenter = std::make_unique<Vulkan::Presenter>(vo_test::Window(), &liverpool);
        std::mutex mutex;
        std::condition_variable released_cv;
        bool released = false;
        std::atomic<int> stalled{0};
        std::atomic<bool> stalling{false};
        presenter->SetPresentHook([&](Stage stage) {
            if (stage != c.stage || !stalling)
                return;
            ++stalled;
            std::unique_lock lock{mutex};
            if (c.until_released)
                released_cv.wait(lock, [&] { return released; });
            else
                released_cv.wait_for(lock, 500ms, [&] { return released; });
        });
        driver = std::make_unique<VideoOutDriver>(1920, 1080, *presenter, liverpool);
        ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
        auto buffers = Buffers();
        const auto attribute = ValidAttribute();
        ASSERT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers.data(), 2, &attribute), 0);
        const std::int64_t eq = NewQueue();
        ASSERT_EQ(sceVideoOutAddFlipEvent(eq, 1, nullptr), 0);
        auto& labels = driver->GetPort(1)->buffer_labels;
        // Every pool frame is made (its image allocated) by a flip presented in full before the presents stall.
        for (std::size_t flip = 0; flip < presenter->FramePoolSize(); ++flip) {
            ASSERT_EQ(sceVideoOutSubmitFlip(1, static_cast<std::int32_t>(flip % 2), 1, 100), 0);
            NextEvent(eq);
        }
        ASSERT_TRUE(WaitFor([&] { return presenter->FreeFrames() == presenter->FramePoolSize(); }));
        const std::uint64_t before = Status().count;
        stalling = true;

        std::chrono::steady_clock::duration slowest{};
        for (std::int64_t flip = 0; flip < 30; ++flip) {
            const std::int32_t index = static_cast<std::int32_t>(flip % 2);
            {
                std::lock_guard lock{driver->GetPort(1)->vo_mutex};
                labels[index] = 1;
            }
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(sceVideoOutSubmitFlip(1, index, 1, flip), 0);
            const OrbisKernelEvent event = NextEvent(eq);
            const auto took = std::chrono::steady_clock::now() - start;
            slowest = std::max(slowest, took);
            std::int64_t arg = -1;
            ASSERT_EQ(sceVideoOutGetEventData(&event, &arg), 0);
            EXPECT_EQ(arg, flip);
            EXPECT_LE(took, 100ms) << "flip " << flip;
            const FlipStatus status = Status();
            EXPECT_EQ(status.count, before + static_cast<std::uint64_t>(flip + 1));
            EXPECT_EQ(status.current_buffer, index);
            {
                // The buffer shown before this flip is free again.
                std::lock_guard lock{driver->GetPort(1)->vo_mutex};
                EXPECT_EQ(labels[1 - index], 0u) << "flip " << flip;
            }
        }
        EXPECT_EQ(Status().count - before, 30u);
        EXPECT_GE(stalled.load(), 1);
        EXPECT_EQ(sceVideoOutDeleteFlipEvent(eq, 1), 0);
        EXPECT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(eq), 0);

        {
            std::lock_guard lock{mutex};
            released = true;
        }
        released_cv.notify_all();
        // Teardown must not wait on the stalled presents it was released from; how fast it then runs is the
        // machine's (3.4 s was seen at a load of 45), so only a wait of another order fails.
        const auto teardown = std::chrono::steady_clock::now();
        driver.reset();
        presenter.reset();
        EXPECT_LE(std::chrono::steady_clock::now() - teardown, 30s);
        std::printf("%s: slowest flip %.1f ms\n", c.name,
                    std::chrono::duration<double, std::milli>(slowest).count());
    }
}

// Game threads add and delete events while the present thread walks the lists for every flip and vblank.
TEST_F(VideoOut, EventListsChangeSafelyWhileFlipsRun) {
    OpenWithTwoBuffers();
    std::vector<std::int64_t> queues;
    for (int i = 0; i < 4; ++i)
        queues.push_back(NewQueue());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) {
                for (const std::int64_t eq : queues) {
                    sceVideoOutAddFlipEvent(eq, 1, nullptr);
                    sceVideoOutAddVblankEvent(eq, 1, nullptr);
                }
                for (const std::int64_t eq : queues) {
                    sceVideoOutDeleteFlipEvent(eq, 1);
                    sceVideoOutDeleteVblankEvent(eq, 1);
                }
                if (t == 0 && sceVideoOutIsFlipPending(1) < 3)
                    sceVideoOutSubmitFlip(1, 0, 1, 0);
            }
        });
    }
    // And a queue deleted while registered: its handle stays in the lists and is skipped.
    const std::int64_t doomed = NewQueue();
    ASSERT_EQ(sceVideoOutAddVblankEvent(doomed, 1, nullptr), 0);
    ASSERT_EQ(Libraries::Kernel::sceKernelDeleteEqueue(doomed), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    {
        std::lock_guard lock{Port().vo_mutex};
        EXPECT_TRUE(Port().flip_events.empty());
        EXPECT_EQ(Port().vblank_events, std::vector<std::int64_t>{doomed});
    }
    EXPECT_GT(Status().count, 0u);
}

// Registration on a game thread while the command thread prepares flips of the same slots.
TEST_F(VideoOut, SlotsChangeSafelyWhileFlipsArePrepared) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    const auto attribute = ValidAttribute();
    ASSERT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers.data(), 1, &attribute), 0);
    std::atomic<bool> stop{false};
    std::thread registrar([&] {
        while (!stop) {
            const std::int32_t group = sceVideoOutRegisterBuffers(1, 1, buffers.data() + 1, 1, &attribute);
            if (group >= 0)
                sceVideoOutUnregisterBuffers(1, group);
        }
    });
    // A flip checked on the game thread may find its slot gone when the command thread prepares it.
    for (int i = 0; i < 40; ++i) {
        const std::int32_t result = sceVideoOutSubmitFlip(1, 1, 1, i);
        ASSERT_TRUE(result == 0 || result == kBadIndex) << std::hex << result;
        ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, i), 0);
        ASSERT_TRUE(WaitFor([] { return sceVideoOutIsFlipPending(1) == 0; }));
    }
    stop = true;
    registrar.join();
}

TEST_F(VideoOut, PortQueries) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    SceVideoOutResolutionStatus resolution{};
    ASSERT_EQ(sceVideoOutGetResolutionStatus(1, &resolution), 0);
    EXPECT_EQ(resolution.width, 1920);
    EXPECT_EQ(resolution.pane_height, 1080);
    EXPECT_EQ(resolution.refresh_rate, 3u);
    EXPECT_FLOAT_EQ(resolution.screen_size_in_inch, 50.0f);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, nullptr), kNull);

    std::uintptr_t labels = 0;
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, &labels), 16);
    EXPECT_EQ(labels, reinterpret_cast<std::uintptr_t>(Port().buffer_labels.data()));
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, nullptr), kNull);
    EXPECT_EQ(sceVideoOutGetBufferLabelAddress(2, &labels), kBadHandle);

    // Calls that do not need a valid handle or pointer answer instead of faulting.
    EXPECT_EQ(sceVideoOutSetFlipRate(9, 1), kBadHandle);
    EXPECT_EQ(sceVideoOutIsFlipPending(9), kBadHandle);
    EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(9, nullptr), kNull);
    EXPECT_EQ(sceVideoOutGetFlipStatus(1, nullptr), kNull);
    EXPECT_EQ(sceVideoOutSetWindowModeMargins(1, 4, 4), 0);

    EXPECT_EQ(sceVideoOutClose(1), 0);
    EXPECT_EQ(sceVideoOutGetResolutionStatus(1, &resolution), kBadHandle);
}

TEST_F(VideoOut, OutputModeAndCapabilityFollowTheGamesHdrAttribute) {
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    struct Case {
        std::uint32_t attributes;
        std::uint8_t colorimetry;
        std::int32_t result;
        bool hdr;
    };
    const Case cases[] = {
        {1u << 29, ColorimetryHdr, 0, true}, {1u << 29, ColorimetryAny, 0, false},
        {0, ColorimetryHdr, 0, false},       {1u << 29, 3, kBadValue, false},
    };
    for (const Case& c : cases) {
        Common::ElfInfo::Instance().Fill("CUSA00000", "test", "01.00", 0x4508101, c.attributes);
        Port().hdr_output = false;
        SceVideoOutMode mode{};
        sceVideoOutModeSetAny_(&mode, sizeof(mode));
        mode.colorimetry = c.colorimetry;
        EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 0, &mode, nullptr, sizeof(mode), 0), c.result);
        EXPECT_EQ(Port().hdr_output.load(), c.hdr) << int(c.colorimetry) << " " << c.attributes;
        // The presenter's swapchain offers no HDR format, so the capability stays clear.
        SceVideoOutDeviceCapabilityInfo info{~0ull};
        EXPECT_EQ(sceVideoOutGetDeviceCapabilityInfo(1, &info), 0);
        EXPECT_EQ(info.capability, 0u);
    }
    SceVideoOutMode mode{};
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(1, 1, &mode, nullptr, 0, 0), kBadValue);
    EXPECT_EQ(sceVideoOutConfigureOutputMode_(2, 0, &mode, nullptr, 0, 0), kBadHandle);
}

TEST(VideoOutCalls, ModeSetAnyFillsAndStoresTheSize) {
    std::array<std::uint8_t, 20> bytes{};
    sceVideoOutModeSetAny_(reinterpret_cast<SceVideoOutMode*>(bytes.data()), 16);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data(), 4);
    EXPECT_EQ(size, 16u);
    for (std::size_t i = 4; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0xFF) << i;
    EXPECT_EQ(bytes[16], 0);
}

TEST(VideoOutCalls, SetBufferAttributeWritesSixValuesAndZeroesTheRest) {
    BufferAttribute attribute;
    std::memset(&attribute, 0xAB, sizeof(attribute));
    sceVideoOutSetBufferAttribute(&attribute, 0x88060000, 1, 0, 1280, 720, 1536);
    const BufferAttribute expected{0x88060000, 1, 0, 1280, 720, 1536, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&attribute, &expected, sizeof(attribute)), 0);
}

TEST(VideoOutCalls, EventIdDataAndCount) {
    struct Case {
        std::uint64_t ident;
        OrbisKernelEvent::Filter filter;
        std::int32_t id;
    };
    using F = OrbisKernelEvent::Filter;
    const Case cases[] = {
        {6, F::VideoOut, 0},    {7, F::VideoOut, 1},    {0x51, F::VideoOut, 8},      {0x58, F::VideoOut, 12},
        {0x59, F::VideoOut, 2}, {0x63, F::VideoOut, 1}, {0x10006, F::VideoOut, 0},   // only the low 16 bits
        {8, F::VideoOut, kBadEvent}, {6, F::User, kBadEvent},
    };
    for (const Case& c : cases) {
        OrbisKernelEvent event{};
        event.ident = c.ident;
        event.filter = c.filter;
        EXPECT_EQ(sceVideoOutGetEventId(&event), c.id) << c.ident;
        EXPECT_EQ(sceVideoOutGetEventCount(&event), c.filter == F::VideoOut ? 0 : kBadEvent);
    }
    OrbisKernelEvent flip{};
    flip.ident = 6;
    flip.filter = F::VideoOut;
    flip.data = (0xFFFFFFFFFFFFULL << 16) | 0x1006;
    std::int64_t data = 0;
    EXPECT_EQ(sceVideoOutGetEventData(&flip, &data), 0);
    EXPECT_EQ(data, 0xFFFFFFFFFFFFLL);
    EXPECT_EQ(sceVideoOutGetEventData(&flip, nullptr), kNull);
    EXPECT_EQ(sceVideoOutGetEventId(nullptr), kNull);
    EXPECT_EQ(sceVideoOutGetEventCount(nullptr), kNull);
    flip.filter = F::Timer;
    EXPECT_EQ(sceVideoOutGetEventData(&flip, &data), kBadEvent);
}

TEST_F(VideoOut, GammaRangeAndAdjustColor) {
    struct Case {
        float gamma;
        std::int32_t result;
    };
    const Case cases[] = {{0.1f, 0}, {2.0f, 0}, {1.3f, 0}, {0.09f, kBadValue}, {2.01f, kBadValue}};
    for (const Case& c : cases) {
        SceVideoOutColorSettings settings{};
        EXPECT_EQ(sceVideoOutColorSettingsSetGamma(&settings, c.gamma), c.result) << c.gamma;
        EXPECT_FLOAT_EQ(settings.gamma[0], c.result == 0 ? c.gamma : 0.0f);
    }
    SceVideoOutColorSettings settings{};
    ASSERT_EQ(sceVideoOutColorSettingsSetGamma(&settings, 1.7f), 0);
    EXPECT_EQ(sceVideoOutAdjustColor(2, &settings), kBadHandle);
    EXPECT_EQ(sceVideoOutAdjustColor(1, nullptr), kNull);
    EXPECT_EQ(sceVideoOutAdjustColor(1, &settings), 0);
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 1.7f);
}

TEST(VideoOutCalls, PixelFormatNames) {
    struct Case {
        std::uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0x80000000, "A8R8G8B8Srgb"},        {0x80002200, "A8B8G8R8Srgb"}, {0x88000000, "A2R10G10B10Srgb"},
        {0x88060000, "A2R10G10B10"},         {0x88740000, "A2R10G10B10Bt2020Pq"},
        {0xC1060000, "A16R16G16B16Float"},   {0x12345678, "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPixelFormatString(c.code), c.name);
}

}  // namespace

namespace {

// A command buffer of whole PM4 type-3 packets.
struct Stream {
    std::vector<std::uint32_t> dwords;
    Stream& Packet(std::uint32_t opcode, std::initializer_list<std::uint32_t> body) {
        dwords.push_back((3u << 30) | ((static_cast<std::uint32_t>(body.size()) - 1) << 16) | (opcode << 8));
        dwords.insert(dwords.end(), body);
        return *this;
    }
    // Writes the 64-bit value 1 to a buffer label, as the command stream does before a flip.
    Stream& SetLabel(const std::uint64_t& label) {
        const auto address = reinterpret_cast<std::uintptr_t>(&label);
        return Packet(0x37, {0x500, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32), 1,
                             0});
    }
    Stream& FlipMarker() { return Packet(0x10, {0x68750776, 0}); }
};

// Submit-and-flip as the driver library does it: arm the end-of-pipe flip, then submit a stream that sets the
// buffer's label and ends with the flip marker. A second frame's stream first waits for the flip of the buffer
// it reuses to be done, on the label the driver clears.
TEST_F(VideoOut, FramesFlipThroughTheCommandProcessor) {
    OpenWithTwoBuffers();
    const std::int64_t eq = NewQueue();
    ASSERT_EQ(sceVideoOutAddFlipEvent(eq, 1, nullptr), 0);
    auto& labels = Port().buffer_labels;

    std::vector<Stream> frames(4);
    for (std::uint32_t frame = 0; frame < frames.size(); ++frame) {
        const std::uint32_t buffer = frame % 2;
        Stream& s = frames[frame];
        if (frame >= 2) {
            // Wait until the label reads 0 (the driver clears it when the next buffer is shown).
            const auto address = reinterpret_cast<std::uintptr_t>(&labels[buffer]);
            s.Packet(0x3C, {0x13, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(address >> 32), 0,
                            0xFFFFFFFF, 10});
        }
        s.SetLabel(labels[buffer]).FlipMarker();
        ASSERT_EQ(sceVideoOutSubmitEopFlip(1, buffer, 1, 1000 + frame, nullptr), 0);
        liverpool.SubmitGfx(s.dwords, {});
    }
    // A flip that triggers the event again before it was read replaces its argument, so a slow reader sees fewer
    // events than flips; the arguments it sees still grow, and the last one is the last frame's.
    const std::int64_t last_arg = 1000 + static_cast<std::int64_t>(frames.size()) - 1;
    std::int64_t seen = 999;
    for (std::size_t events = 0; seen < last_arg && events < frames.size(); ++events) {
        const OrbisKernelEvent event = NextEvent(eq);
        std::int64_t arg = 0;
        ASSERT_EQ(sceVideoOutGetEventData(&event, &arg), 0);
        EXPECT_GT(arg, seen);
        seen = arg;
    }
    EXPECT_EQ(seen, last_arg);
    const FlipStatus status = Status();
    EXPECT_EQ(status.count, 4u);
    EXPECT_EQ(status.current_buffer, 1);
    EXPECT_EQ(status.gc_queue_num, 0);
    EXPECT_EQ(status.flip_pending_num, 0);
    EXPECT_EQ(Label(0), 0u);  // shown before the last flip
    EXPECT_EQ(Label(1), 1u);  // on screen
    EXPECT_EQ(sceVideoOutDeleteFlipEvent(eq, 1), 0);
}

}  // namespace
