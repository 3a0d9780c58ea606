// Recording, submission, ticks, waits and deferred operations of the command scheduler on a validated device.
#include <chrono>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::Scheduler;
using VkTest::DeviceTest;
using VkTest::HostBuffer;
using VkTest::HostGate;

// Passed to Record as a command of its own. Fills and buffer updates are both transfer writes, so
// without this global barrier two commands that touch the same word could land in either order.
void TransferBarrier(vk::CommandBuffer cmdbuf) {
    const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
                                     vk::PipelineStageFlagBits2::eTransfer,
                                     vk::AccessFlagBits2::eTransferWrite | vk::AccessFlagBits2::eTransferRead};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &barrier});
}

// A mixed stream of fills, array updates copied with RecordData and host-side markers, over several ticks and
// kicks. Returns the order in which the host-side markers ran and the threads they ran on.
struct Workload {
    std::vector<int> marks;
    std::vector<std::string> threads;

    // Needs a buffer of at least 4096 bytes, since the words written range from 0 to 1023. The
    // recorded markers capture this object, so it has to stay alive until the closing Finish has
    // run them all.
    void Run(Scheduler& scheduler, const HostBuffer& buffer) {
        const vk::Buffer handle = buffer.Handle();
        for (uint32_t tick = 0; tick < 3; ++tick) {
            for (uint32_t i = 0; i < 400; ++i) {
                // The 1200 iterations wrap around the 1024 words, so early words are written
                // again: tick 2 with i = 399 gives 1199 % 1024 = 175. The final contents therefore
                // depend on the order of the commands.
                const uint32_t word = (tick * 400 + i) % 1024;
                scheduler.Record([handle, word, value = tick * 1000 + i](vk::CommandBuffer cmdbuf) {
                    cmdbuf.fillBuffer(handle, word * 4, 4, value);
                });
                // This array dies at the end of the iteration, while the command may run later on
                // the recorder thread. The lambda below therefore captures the span returned by
                // RecordData and not this array.
                std::array<uint32_t, 4> values{word, i, tick, 0xABCD0000u | i};
                scheduler.Record(TransferBarrier);
                const auto copy = scheduler.RecordData(std::span<const uint32_t>(values));
                // The remainder is taken before the mask, which rounds down to a multiple of four
                // words so that the 16-byte update stays inside the buffer. Word 511 gives 1023,
                // then 1020, and the update ends exactly at byte 4096.
                const uint32_t target = (word + 512) % 1024 & ~3u;
                scheduler.Record([handle, copy, target](vk::CommandBuffer cmdbuf) {
                    cmdbuf.updateBuffer(handle, target * 4, copy.size_bytes(), copy.data());
                });
                // Neighbouring iterations update the same 16 bytes: words 0 to 3 all give target
                // 512. This barrier makes the last of them win.
                scheduler.Record(TransferBarrier);
                if (i % 100 == 0) {
                    scheduler.Record([this, mark = static_cast<int>(tick * 400 + i)](vk::CommandBuffer) {
                        marks.push_back(mark);
                        threads.push_back(Common::GetCurrentThreadName());
                    });
                }
                scheduler.KickRecording(false);
            }
            scheduler.Flush();
        }
        scheduler.Finish();
    }
};

// Runs the same workload once without and once with the recorder thread, then compares the buffer
// bytes and the marker order. The bytes are read after Run has finished all GPU work.
TEST_F(DeviceTest, RecorderThreadAndDirectRecordingGiveIdenticalResults) {
    std::vector<uint8_t> results[2];
    Workload workloads[2];
    for (int use_recorder = 0; use_recorder < 2; ++use_recorder) {
        HostBuffer buffer(*instance, 4096);
        Scheduler scheduler(*instance, use_recorder != 0);
        // Without this check the comparison could pass by running the same mode twice.
        ASSERT_EQ(scheduler.IsRecorderRunning(), use_recorder != 0);
        workloads[use_recorder].Run(scheduler, buffer);
        results[use_recorder] = buffer.Bytes();
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(workloads[0].marks, workloads[1].marks);
    std::vector<int> expected_marks;
    for (int mark = 0; mark < 1200; mark += 100)
        expected_marks.push_back(mark);
    EXPECT_EQ(workloads[1].marks, expected_marks);
    // An empty list would pass both of these loops. The marker checks above rule that out, because
    // a mark and a thread name are always pushed together.
    for (const std::string& name : workloads[1].threads)
        EXPECT_EQ(name, "zeltor:VkRecorder");
    // Direct recording has no fixed thread name to expect, so the names are only compared with the
    // first one.
    for (const std::string& name : workloads[0].threads)
        EXPECT_EQ(name, workloads[0].threads.front());
}

TEST_F(DeviceTest, SubmitsAndWaitsInOrderWithDeferredOperationsAtTheirTick) {
    HostBuffer buffer(*instance, 64);
    Scheduler scheduler(*instance, true);
    Vulkan::Semaphore& semaphore = *scheduler.GetMasterSemaphore();
    EXPECT_EQ(scheduler.CurrentTick(), 1u);
    EXPECT_EQ(semaphore.KnownGpuTick(), 0u);

    struct Ran {
        int id;
        uint64_t deferred_at;
        uint64_t gpu_tick;
        uint32_t word;  // what the GPU wrote in the deferring tick, seen by the operation
    };
    std::vector<Ran> ran;
    const vk::Buffer handle = buffer.Handle();
    int next_id = 0;
    for (uint32_t tick = 1; tick <= 4; ++tick) {
        scheduler.Record([handle, tick](vk::CommandBuffer cmdbuf) { cmdbuf.fillBuffer(handle, 0, 4, tick); });
        for (int twice = 0; twice < 2; ++twice) {
            // The id and the tick are captured when the operation is deferred, before the Flush
            // below advances the tick. The GPU tick and the buffer word are read only when it
            // runs.
            scheduler.DeferOperation([&, id = next_id++, at = scheduler.CurrentTick()] {
                ran.push_back({id, at, semaphore.KnownGpuTick(), buffer.Word(0)});
            });
        }
        EXPECT_EQ(scheduler.CurrentTick(), tick);
        scheduler.Flush();
        EXPECT_EQ(scheduler.CurrentTick(), tick + 1);
    }
    scheduler.Finish();
    // Four flushes submitted ticks 1 to 4, and Finish submitted the current tick 5 and waited for
    // it.
    EXPECT_EQ(semaphore.KnownGpuTick(), 5u);
    scheduler.PopPendingOperations();
    ASSERT_EQ(ran.size(), 8u);
    // The bounds are lower limits because an operation may run late: one deferred at tick 2 may
    // already see word 4. Each tick writes its own number, so a word below the deferring tick
    // would mean its fill had not landed.
    for (size_t i = 0; i < ran.size(); ++i) {
        EXPECT_EQ(ran[i].id, static_cast<int>(i)) << "operations run in deferral order";
        EXPECT_GE(ran[i].gpu_tick, ran[i].deferred_at) << "operation " << i << " ran before its tick";
        EXPECT_GE(ran[i].word, ran[i].deferred_at) << "operation " << i << " ran before its tick's work";
    }
    // Waiting for an older tick submits nothing; waiting for the current tick submits it first.
    const uint64_t current = scheduler.CurrentTick();
    // The current tick is 6 here, and tick 5 has already completed.
    scheduler.Wait(current - 1);
    EXPECT_EQ(scheduler.CurrentTick(), current);
    scheduler.Wait(current);
    EXPECT_EQ(scheduler.CurrentTick(), current + 1);
    EXPECT_EQ(semaphore.KnownGpuTick(), current);
}

// Tick 1 is complete before the operation is deferred. If the operation were tied to that tick
// instead of tick 2, one of the pops would run it while the gate is still closed.
TEST_F(DeviceTest, AnOperationDeferredAfterASubmissionWaitsForTheNextTick) {
    Scheduler scheduler(*instance, false);
    HostGate gate(instance->GetDevice());
    Vulkan::SubmitInfo blocked{};
    blocked.AddWait(gate.Handle(), 1);
    scheduler.Flush();  // tick 1
    scheduler.WaitSubmitted();
    int ran = 0;
    scheduler.DeferOperation([&] { ++ran; });  // tick 2
    scheduler.Flush(blocked);                   // tick 2 waits for the gate
    for (int i = 0; i < 64; ++i)
        scheduler.PopPendingOperations();  // 64 pops include two refreshing ones
    EXPECT_EQ(ran, 0);
    gate.Open(1);
    scheduler.WaitSubmitted();
    scheduler.PopPendingOperations();
    EXPECT_EQ(ran, 1);
}

TEST_F(DeviceTest, WaitSubmittedBeforeAnySubmissionReturnsAtOnce) {
    Scheduler scheduler(*instance, true);
    scheduler.WaitSubmitted();
    EXPECT_EQ(scheduler.CurrentTick(), 1u);
    // Tick 0 counts as reached from the start, so this wait has nothing to block on.
    scheduler.GetMasterSemaphore()->Wait(0);
}

TEST_F(DeviceTest, PriorityOperationsRunOnTheirThreadOnceTheirTickCompletes) {
    Scheduler scheduler(*instance, true);
    HostGate gate(instance->GetDevice());
    std::promise<std::pair<std::string, uint64_t>> done;
    // Deferred at tick 1, which the gated Flush below submits. Nothing in this test calls
    // PopPendingOperations, so the operation has to run without the owner's help.
    scheduler.DeferPriorityOperation([&] {
        done.set_value({Common::GetCurrentThreadName(), scheduler.GetMasterSemaphore()->KnownGpuTick()});
    });
    auto result = done.get_future();
    Vulkan::SubmitInfo blocked{};
    blocked.AddWait(gate.Handle(), 1);
    scheduler.Flush(blocked);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.Open(1);
    // Has to stop the test on failure, because get below would block without a limit.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [thread, tick] = result.get();
    EXPECT_EQ(thread, "Halvane:GpuSchedPriorityPendingOpsRunner");
    EXPECT_GE(tick, 1u);
}

// A deferred operation that submits again must not deadlock the submit lock.
TEST_F(DeviceTest, DeferredOperationThatSubmitsDoesNotDeadlock) {
    Scheduler scheduler(*instance, true);
    int submitted_from_callback = 0;
    scheduler.DeferOperation([&] {
        scheduler.DeferOperation([&] { ++submitted_from_callback; });
        scheduler.Flush();
        ++submitted_from_callback;
    });
    scheduler.Flush();
    // An operation runs on the first pop after its tick completed. The outer one runs by the second Finish at the
    // latest and defers the inner one at a tick the third Finish waits for; the last pop then runs it.
    auto finished = std::async(std::launch::async, [&] {
        scheduler.Finish();
        scheduler.Finish();
        scheduler.Finish();
        scheduler.PopPendingOperations();
    });
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "submission deadlocked";
    // One increment comes from the outer operation and one from the inner.
    EXPECT_EQ(submitted_from_callback, 2);
    // The owner finishes all work before the scheduler goes.
    scheduler.Finish();
}

TEST_F(DeviceTest, DirectAccessDrainsTheRecorderAndKeepsOrder) {
    HostBuffer buffer(*instance, 16);
    Scheduler scheduler(*instance, true);
    const vk::Buffer handle = buffer.Handle();
    std::vector<int> order;
    scheduler.Record([&](vk::CommandBuffer) { order.push_back(1); });
    // The counter is static and shared by all schedulers, so the test compares against its value
    // at this point and not against zero.
    const uint64_t before = Scheduler::direct_recordings.load();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    EXPECT_EQ(Scheduler::direct_recordings.load(), before + 1);
    EXPECT_EQ(order, std::vector<int>{1}) << "CommandBuffer drains what was recorded before";
    EXPECT_TRUE(scheduler.IsDirectMode());
    cmdbuf.fillBuffer(handle, 0, 16, 7);
    scheduler.Record([&](vk::CommandBuffer) { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2})) << "direct mode runs commands at once";
    scheduler.CommandBuffer();
    EXPECT_EQ(Scheduler::direct_recordings.load(), before + 1) << "already direct: not counted again";
    scheduler.KickRecording(false);
    EXPECT_FALSE(scheduler.IsDirectMode()) << "any kick ends direct mode";
    scheduler.Finish();
    // Word 3 is the last of the 16 bytes filled, and shows that a command written straight into
    // the command buffer survives the kick and is submitted.
    EXPECT_EQ(buffer.Word(3), 7u);
}

TEST_F(DeviceTest, HostCopiesRunAtTheirPlaceInTheCommandStream) {
    Scheduler scheduler(*instance, true);
    std::vector<int> order;
    // The copy stores the length it saw because the test can't read the vector yet: after
    // WaitHostCopies the third command may still be pushing to it. The full order is checked only
    // after Finish.
    std::atomic<size_t> seen_by_copy{0};
    scheduler.Record([&](vk::CommandBuffer) { order.push_back(1); });
    scheduler.RecordHostCopy([&] {
        order.push_back(2);
        seen_by_copy = order.size();
    });
    scheduler.Record([&](vk::CommandBuffer) { order.push_back(3); });
    scheduler.WaitHostCopies();
    EXPECT_EQ(seen_by_copy.load(), 2u) << "the host copy ran after the command before it";
    std::atomic<int> signalled{0};
    scheduler.SignalAfterHostCopies([&] { signalled = 1; });
    scheduler.WaitDeferredSignals();
    EXPECT_EQ(signalled.load(), 1);
    scheduler.Finish();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // In direct mode a host copy runs at once and a signal callback before the call returns.
    scheduler.CommandBuffer();
    scheduler.RecordHostCopy([&] { order.push_back(4); });
    EXPECT_EQ(order.back(), 4);
    // Checked with no WaitDeferredSignals in between, unlike the first signal above.
    scheduler.SignalAfterHostCopies([&] { signalled = 2; });
    EXPECT_EQ(signalled.load(), 2);
    scheduler.Finish();
}

}  // namespace
