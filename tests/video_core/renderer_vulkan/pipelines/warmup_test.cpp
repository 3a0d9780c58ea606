// The warm-ups' device-free rules: pool sizes, the pool's Wait and Drain, stored SPIR-V names, the start-mode
// choice and the loading screen's pace.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/pipelines/overlay_loading.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/pipelines/vk_warmup_pool.h"
#include "video_core/renderer_vulkan/pipelines/vk_warmup_start.h"

namespace {

using namespace Vulkan;

TEST(WarmupPool, SizesByHardwareThreads) {
    struct Row {
        uint32_t hardware, blocking, background;
    };
    // The blocking figures equal the hardware threads less two, held between 1 and 6: 5 gives 3, 8
    // gives 6 and 64 still 6. One or two threads must not wrap below zero in unsigned arithmetic.
    // The background figures differ at four threads alone, where one worker runs instead of two.
    const Row rows[] = {{1, 1, 1}, {3, 1, 1}, {4, 2, 1}, {5, 3, 3}, {8, 6, 6}, {12, 6, 6}, {15, 6, 6}, {64, 6, 6}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hardware);
        EXPECT_EQ(BlockingWarmupThreads(row.hardware), row.blocking);
        EXPECT_EQ(BackgroundWarmupThreads(row.hardware), row.background);
    }
}

// A job that blocks until released, so a test can hold a worker busy.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Both flags are guarded by mutex and are never cleared, so a Gate serves once: an Enter after
    // Open returns at once.
    bool entered = false, open = false;
    void Enter() {
        std::unique_lock lock{mutex};
        entered = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets AwaitEntered and Open take it while the job is
        // held here.
        cv.wait(lock, [this] { return open; });
    }
    void AwaitEntered() {
        std::unique_lock lock{mutex};
        // The predicate is checked before sleeping, so it does not matter if the job entered
        // before this call.
        cv.wait(lock, [this] { return entered; });
    }
    void Open() {
        std::scoped_lock lock{mutex};
        open = true;
        cv.notify_all();
    }
};

TEST(WarmupPool, CountsResultsAndExceptionsAndWaitSteps) {
    WarmupPool pool{3, false};
    for (int i = 0; i < 20; ++i)
        pool.Push([i]() -> bool {
            // Also catches i = 0, which would otherwise reach the test for 7 as well, so a job
            // raises one kind of exception.
            if (i % 5 == 0)
                throw std::runtime_error("damaged");
            // An exception that leaves a thread's function ends the process, so the worker has to
            // catch more than std::exception.
            if (i % 7 == 0)
                throw 42;  // not of the standard family: still counted
            return i % 2 == 0;
        });
    // A plain integer suffices only while Wait calls back on the waiting thread, not on a worker.
    uint32_t steps = 0;
    pool.Wait([&] { ++steps; });
    // 0, 5, 10, 15 raise a standard exception, 7 and 14 something else; of the rest the even ones succeed.
    EXPECT_EQ(pool.built.load(), 7u);
    // The other 13 count as failed: 4 standard exceptions, 2 thrown integers and 7 odd numbers
    // that return false.
    EXPECT_EQ(pool.built.load() + pool.failed.load(), 20u);
    EXPECT_GE(steps, 1u);
    EXPECT_TRUE(pool.Idle());
}

TEST(WarmupPool, DrainWaitsForTheRunningJobAndDropsTheQueued) {
    // With a single worker, the gated job keeps the five pushed after it in the queue.
    WarmupPool pool{1, true};
    Gate gate;
    std::atomic<bool> running_ended{false};
    std::atomic<int> later_ran{0};
    pool.Push([&] {
        gate.Enter();
        running_ended = true;
        return true;
    });
    for (int i = 0; i < 5; ++i)
        pool.Push([&] {
            ++later_ran;
            return true;
        });
    // Without this, Drain could find the first job still queued and drop it, and the test would no
    // longer cover a running job.
    gate.AwaitEntered();
    // Drain blocks this thread, so another one has to open the gate. The delay gives Drain time to
    // start while the job is still held.
    std::thread opener{[&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.Open();
    }};
    pool.Drain();
    EXPECT_TRUE(running_ended.load()) << "Drain returned before the running job ended";
    opener.join();
    EXPECT_EQ(pool.Queued(), 0u);
    // The worker stays: a job pushed after the drain runs.
    pool.Push([&] {
        ++later_ran;
        return true;
    });
    pool.Wait({});
    // The one run counted is the job pushed after the drain.
    EXPECT_EQ(later_ran.load(), 1) << "jobs queued behind the drained one never run";
}

TEST(WarmupInbox, TakesOldestFirstUpToN) {
    WarmupInbox<int> inbox;
    EXPECT_TRUE(inbox.Empty());
    for (int i = 0; i < 70; ++i)
        inbox.Push(i);
    const std::vector<int> first = inbox.Take(64);
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.front(), 0);
    EXPECT_EQ(first.back(), 63);
    // 70 were pushed and 64 taken; asking for more than is left hands over the remaining 6 instead
    // of waiting or failing.
    EXPECT_EQ(inbox.Take(64).size(), 6u);
    EXPECT_TRUE(inbox.Empty());
}

TEST(StoredSpirvNames, ParseTable) {
    struct Row {
        const char* name;
        std::optional<std::pair<uint64_t, uint64_t>> want;
    };
    // The 0x prefix is optional, but both numbers need at least one digit and no sign. The last
    // two rows sit on either side of the 64-bit limit: sixteen f digits parse, while a seventeenth
    // digit is refused rather than cut off.
    const Row rows[] = {
        {"0x00000000000000ab_4", std::pair<uint64_t, uint64_t>{0xab, 4}},
        {"00000000000000cd_1", std::pair<uint64_t, uint64_t>{0xcd, 1}},
        {"0xab_0_1", std::nullopt},  // the part after the first '_' must be a whole decimal
        {"0x00000000000000ab", std::nullopt},
        {"zz_1", std::nullopt},
        {"0xab_", std::nullopt},
        {"_3", std::nullopt},
        {"0x_3", std::nullopt},
        {"0xab_-1", std::nullopt},
        {"0xffffffffffffffff_18446744073709551615",
         std::pair<uint64_t, uint64_t>{~0ull, ~0ull}},
        {"0x1ffffffffffffffff_0", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseSpirvBlobName(row.name), row.want);
    }
    // SpirvBlobName pads the hash to 16 hexadecimal digits and appends the permutation in decimal,
    // a form the parser above accepts. A MetaBlobName has no underscore part, and the parser
    // refuses such a name.
    EXPECT_EQ(SpirvBlobName(0x1234, 3), "0x0000000000001234_3");
    EXPECT_EQ(MetaBlobName(0x1234), "0x0000000000001234");
}

TEST(WarmupStartChoice, Table) {
    struct Row {
        const char* name;
        // Filled by position in the rows: binaries, isolated, capture-only, precompile,
        // background, and whether the cache is on. A null pointer means the switch is not set.
        WarmupSwitches switches;
        bool supported;
        WarmupStart want;
    };
    // The switches do not read their text alike: precompile is on for 'yes' and off for '0', while
    // background is turned off by '0' but not by 'off'.
    const Row rows[] = {
        {"defaults without binaries: background", {}, false, WarmupStart::Background},
        {"defaults with binaries: on demand", {}, true, WarmupStart::OnDemand},
        {"precompile wins over binaries", {nullptr, nullptr, nullptr, "1"}, true, WarmupStart::Precompile},
        {"precompile 'yes'", {nullptr, nullptr, nullptr, "yes"}, false, WarmupStart::Precompile},
        {"precompile 0", {nullptr, nullptr, nullptr, "0"}, false, WarmupStart::Background},
        {"binaries off: background", {"0"}, true, WarmupStart::Background},
        {"binaries off, background 0: blocking", {"0", nullptr, nullptr, nullptr, "0"}, true, WarmupStart::Blocking},
        {"background 0 without binaries", {nullptr, nullptr, nullptr, nullptr, "0"}, false, WarmupStart::Blocking},
        {"background 'off' is not '0'", {nullptr, nullptr, nullptr, nullptr, "off"}, false, WarmupStart::Background},
        {"isolated capture-only forbids on demand", {nullptr, "1", "1"}, true, WarmupStart::Background},
        {"isolated alone allows it", {nullptr, "1", nullptr}, true, WarmupStart::OnDemand},
        {"cache switched off: no binaries", {nullptr, nullptr, nullptr, nullptr, nullptr, false}, true,
         WarmupStart::Background},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ChooseWarmupStart(row.switches, row.supported), row.want);
    }
}

// Called every 10 ms for a second of a fake clock: the stage text on every call, the loading screen every 250 ms.
TEST(LoadingProgress, RedrawsAtMostFourTimesASecond) {
    uint64_t now = 1'000'000'000;
    int presented = 0;
    LoadingProgress progress{[&] { ++presented; }, [&] { return now; }};
    static const char* const kStages[] = {"Preparing shaders", "Building pipelines"};
    for (int call = 0; call < 100; ++call) {
        now += 10'000'000;
        progress(static_cast<uint32_t>(call), 100, kStages[call % 2]);
        // The comparison is between pointers, so progress has to pass on the caller's own pointer,
        // and the text must live as long as the overlay may read it; string literals do.
        EXPECT_EQ(ZeltorOverlay::Loading().stage.load(), kStages[call % 2]);
    }
    // Four holds whether the first period runs from construction (draws at 250, 500, 750 and 1000
    // ms) or the first call draws at once (10, 260, 510 and 760 ms).
    EXPECT_EQ(presented, 4);
    // The last call passes 99, so the counters follow the calls and not just the redraws.
    EXPECT_EQ(ZeltorOverlay::Loading().done.load(), 99u);
    EXPECT_EQ(ZeltorOverlay::Loading().total.load(), 100u);
}

}  // namespace
