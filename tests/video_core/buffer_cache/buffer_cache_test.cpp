// The buffer cache on lavapipe: guest bytes reach the GPU through the stream path or the arenas, residency and the
// BDA table, arena migration and the sparse address-space limit, write faults and their windows, and readbacks of
// GPU-written data in each readbacks mode (run once per mode).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <csignal>
#include <unistd.h>

#include "common/env.h"
#include "common/stats.h"
#include "common/zeltor_copy.h"
#include "tests/video_core/buffer_cache/cache_fixture.h"
#include "video_core/buffer_cache/fault_manager.h"

namespace CacheTest {
namespace {

using VideoCore::BufferCache;

class Obtain : public CacheFixture {};

TEST_F(Obtain, GuestBytesReachTheGpu) {
    // A small unwritten range over a page the GPU was given for writing is served from the arena, where the GPU's
    // data is (checked before any processor read, which in readbacks mode 2 reads the page back).
    cache->ObtainBuffer(kGuestBase + 0x40040, 64, true, false);
    const BufferCache::BufferRef small = cache->ObtainBuffer(kGuestBase + 0x40000, 16, false, false);
    EXPECT_NE(small.buffer, &cache->GetStreamBuffer());

    const struct {
        const char* what;
        uint64_t offset;
        uint32_t size;
        bool written;
        bool stream;
    } cases[] = {
        {"16384 read-only bytes take the stream path", 0x1230, 16384, false, true},
        {"16385 bytes take the arena", 0x20000, 16385, false, false},
        {"a written range of 64 bytes takes the arena", 0x40040, 64, true, false},
        {"a range over two regions", 0x3F'F000, 0x5000, false, false},
    };
    for (const auto& c : cases) {
        const BufferCache::BufferRef ref = cache->ObtainBuffer(kGuestBase + c.offset, c.size, c.written, false);
        EXPECT_EQ(ref.buffer == &cache->GetStreamBuffer(), c.stream) << c.what;
        if (!c.stream) {
            EXPECT_EQ(ref.buffer->GuestAddress() + ref.offset, kGuestBase + c.offset) << c.what;
        }
        EXPECT_EQ(GpuBytes(ref, c.size), GuestBytes(c.offset, c.size)) << c.what;
    }

    // The source of an image upload of 3 MiB without GPU data: staging filled on the copy pool.
    const BufferCache::BufferRef image = cache->ObtainBufferForImage(kGuestBase + 0x100000, 3u << 20);
    EXPECT_EQ(GpuBytes(image, 3u << 20), GuestBytes(0x100000, 3u << 20));
}

TEST_F(Obtain, SecondObtainUploadsNothing) {
    const uint64_t start = ZeltorStats::buffer_upload_bytes.load();
    cache->ObtainBuffer(kGuestBase, 1u << 20, false, false);
    EXPECT_EQ(ZeltorStats::buffer_upload_bytes.load() - start, 1u << 20);
    cache->ObtainBuffer(kGuestBase, 1u << 20, false, false);
    EXPECT_EQ(ZeltorStats::buffer_upload_bytes.load() - start, 1u << 20);
}

class Residency : public CacheFixture {};

TEST_F(Residency, OnlyMissingBlocksGetMemoryAndBdaEntriesPointAtThem) {
    EXPECT_EQ(cache->BlockSize(), 64u << 10);
    EXPECT_EQ(cache->GetBdaPageTable().SizeBytes(), 128ull << 20);
    EXPECT_EQ(cache->GetFaultManager().FaultBufferSize(), 2ull << 20);
    std::vector<uint64_t> allocations;
    const vk::Device device = Instance().GetDevice();
    cache->SetMemoryAllocator([&](uint64_t size, uint32_t type) {
        allocations.push_back(size);
        return device.allocateMemory(vk::MemoryAllocateInfo{size, type});
    });
    const uint64_t block = cache->BlockSize();
    const uint64_t first = kGuestBase / block;
    const VideoCore::Buffer* arena = cache->GetArena(first, first + 5);
    cache->EnsureResident(arena, first + 2, first + 2);
    cache->EnsureResident(arena, first, first + 5);
    cache->EnsureResident(arena, first + 1, first + 4);
    ASSERT_EQ(allocations, (std::vector<uint64_t>{block, 5 * block}));
    const auto& backings = cache->Backings().Entries();
    ASSERT_EQ(backings.size(), 3u);
    EXPECT_EQ(backings[0].begin, first);
    EXPECT_EQ(backings[0].end, first + 2);
    EXPECT_EQ(backings[0].memory_offset, 0u);
    EXPECT_EQ(backings[2].begin, first + 3);
    EXPECT_EQ(backings[2].memory_offset, 2 * block);
    EXPECT_EQ(backings[0].memory, backings[2].memory);
    EXPECT_EQ(cache->ResidentByUse().at("other"), 6 * block);
    testing::internal::CaptureStdout();
    cache->ReportResidency();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "VRAM:   arena by guest region: 0x1010000000:0 MiB | by use: other 0 MiB\n");

    const std::vector<uint8_t> table = GpuBytes(&cache->GetBdaPageTable(), first * 8, 7 * 8);
    for (uint64_t i = 0; i < 7; ++i) {
        uint64_t entry = 0;
        std::memcpy(&entry, table.data() + i * 8, 8);
        const uint64_t expected = i < 6 ? arena->BufferDeviceAddress() + i * block : 0;
        EXPECT_EQ(entry, expected) << "block " << i;
    }
}

TEST_F(Residency, MigrationKeepsDataAndCapsBuffersAtTwoPages) {
    const uint64_t page = cache->ArenaPageSize();
    const uint64_t block_bits = cache->BlockBits();
    const uint64_t p = kGuestBase / page;
    // Page p alone, with guest data in it.
    const BufferCache::BufferRef alone = cache->ObtainBuffer(kGuestBase, 0x20000, false, false);
    EXPECT_EQ(alone.buffer->SizeBytes(), page);
    // Pages p + 2 alone as well, then a range over p and p + 1: a two-page buffer at p's base.
    cache->GetArena(((p + 2) * page) >> block_bits, ((p + 2) * page) >> block_bits);
    const uint64_t across = (p + 1) * page - 0x10000;
    const BufferCache::BufferRef both = cache->ObtainBuffer(across, 0x20000, false, false);
    const VideoCore::Buffer* merged = cache->ArenaOfPage(p);
    EXPECT_EQ(merged, both.buffer);
    EXPECT_EQ(cache->ArenaOfPage(p + 1), merged);
    EXPECT_EQ(merged->GuestAddress(), p * page);
    EXPECT_EQ(merged->SizeBytes(), 2 * page);
    // The data uploaded through the old buffer is bound into the new one.
    EXPECT_EQ(GpuBytes(merged, 0, 0x20000), GuestBytes(0, 0x20000));
    // A range over p + 1 and p + 2: the new buffer covers those two pages only, p keeps its buffer.
    cache->ObtainBuffer((p + 2) * page - 0x10000, 0x20000, false, false);
    EXPECT_EQ(cache->ArenaOfPage(p), merged);
    EXPECT_EQ(cache->ArenaOfPage(p + 1)->SizeBytes(), 2 * page);
    EXPECT_EQ(cache->ArenaOfPage(p + 1)->GuestAddress(), (p + 1) * page);
    // The buffers no page uses any more go once the GPU has passed them: p's first buffer and p + 2's.
    scheduler->Finish();
    scheduler->PopPendingOperations();
    EXPECT_EQ(cache->LiveArenaBytes(), 4 * page);
    EXPECT_EQ(GpuBytes(merged, 0, 0x20000), GuestBytes(0, 0x20000));
}

TEST_F(Residency, ArenasBeyondTheSparseAddressSpaceStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint64_t page = cache->ArenaPageSize();
    const uint64_t limit = Instance().GetLimits().sparseAddressSpaceSize;
    EXPECT_EXIT(
        {
            for (uint64_t i = 0; i <= limit / page; ++i)
                cache->GetArena((kGuestBase + i * page) >> cache->BlockBits(),
                                (kGuestBase + i * page) >> cache->BlockBits());
        },
        testing::ExitedWithCode(23), "sparseAddressSpaceSize");
}

TEST_F(Residency, AllocationFailureWithoutFallbackStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(cache->HasSystemFallback());
    cache->SetMemoryAllocator([](uint64_t, uint32_t) {
        return vk::ResultValue<vk::DeviceMemory>(vk::Result::eErrorOutOfDeviceMemory, {});
    });
    const uint64_t first = kGuestBase >> cache->BlockBits();
    EXPECT_EXIT(cache->EnsureResident(cache->GetArena(first, first), first, first), testing::ExitedWithCode(23),
                "vk::Result=ErrorOutOfDeviceMemory");
}

class Faults : public CacheFixture {};

TEST_F(Faults, OneStoreFaultsOnceAndTheNextUploadIsItsWindow) {
    const uint64_t window = VideoCore::FaultWindow();
    ASSERT_EQ(window, 256u << 10);
    cache->ObtainBuffer(kGuestBase, 1u << 20, false, false);
    const uint64_t faults = ZeltorStats::tracker_faults.load();
    OnGuestThread([] {
        *reinterpret_cast<volatile uint64_t*>(Guest(0x45010)) = 0x1122334455667788;
        // The same window: no longer watched.
        *reinterpret_cast<volatile uint64_t*>(Guest(0x7F000)) = 0x99;
    });
    EXPECT_EQ(ZeltorStats::tracker_faults.load() - faults, 1u);
    const uint64_t uploaded = ZeltorStats::buffer_upload_bytes.load();
    const BufferCache::BufferRef ref = cache->ObtainBuffer(kGuestBase, 1u << 20, false, false);
    EXPECT_EQ(ZeltorStats::buffer_upload_bytes.load() - uploaded, window);
    EXPECT_EQ(GpuBytes(ref, 1u << 20), GuestBytes(0, 1u << 20));
}

class Readback : public CacheFixture {};

// After a written obtain and a GPU fill, the processor sees the fill when it reads (mode 2, by a read fault) or
// writes (mode 1, by a write fault); with readbacks off (mode 0) it keeps its own bytes.
TEST_F(Readback, ProcessorSeesTheGpuFillAsTheModeSays) {
    const int mode = EmulatorSettingsImpl::GetReadbacksMode();
    constexpr uint64_t kOffset = 0x100000;
    const BufferCache::BufferRef ref = cache->ObtainBuffer(kGuestBase + kOffset, 0x10000, true, false);
    GpuFill(ref, 0x10000, 0xA5A5A5A5);
    uint64_t seen = 0;
    OnGuestThread([&] {
        if (mode == 2)
            seen = *reinterpret_cast<volatile uint64_t*>(Guest(kOffset + 0x200));
        else
            *reinterpret_cast<volatile uint64_t*>(Guest(kOffset + 0x100)) = 7;
    });
    uint64_t own = 0;
    std::memcpy(&own, GuestBytes(kOffset + 0x200, 8).data(), 8);
    if (mode == 0) {
        std::vector<uint8_t> expected(8);
        for (uint64_t i = 0; i < 8; ++i)
            expected[i] = Pattern(kOffset + 0x200 + i);
        EXPECT_EQ(GuestBytes(kOffset + 0x200, 8), expected);
    } else {
        EXPECT_EQ(own, 0xA5A5A5A5A5A5A5A5ull);
        if (mode == 2)
            EXPECT_EQ(seen, 0xA5A5A5A5A5A5A5A5ull);
        else
            EXPECT_EQ(*reinterpret_cast<uint64_t*>(Guest(kOffset + 0x100)), 7u);
        EXPECT_FALSE(cache->IsRegionGpuModified(kGuestBase + kOffset, 0x10000));
    }
}

// In mode 2 a GPU-modified page is read-protected; a read fault whose download finds no written bytes must still
// take the page's read watcher off, or the retried read faults for ever.
TEST_F(Readback, ReadFaultWithNothingToDownloadIsRetriedOnce) {
    if (EmulatorSettingsImpl::GetReadbacksMode() != 2)
        GTEST_SKIP() << "read faults need readbacks mode 2";
    constexpr uint64_t kOffset = 0x200000;
    cache->ObtainBuffer(kGuestBase + kOffset, 0x10000, false, false);
    VideoCore::MemoryTracker& tracker = cache->GetMemoryTracker();
    tracker.IteratePages<false>(kGuestBase + kOffset, kPage, [](VideoCore::RegionManager* region, uint64_t chunk,
                                                               uint64_t length) {
        VideoCore::MemoryTracker::Lock(*region);
        region->ChangeRegionState<VideoCore::Type::Gpu, true>(chunk, length);
        VideoCore::MemoryTracker::Unlock(*region);
    });
    const uint64_t faults = ZeltorStats::read_faults.load();
    uint64_t seen = 0;
    OnGuestThread([&] { seen = *reinterpret_cast<volatile uint64_t*>(Guest(kOffset + 8)); });
    EXPECT_EQ(ZeltorStats::read_faults.load() - faults, 1u);
    uint64_t expected = 0;
    std::memcpy(&expected, GuestBytes(kOffset + 8, 8).data(), 8);
    EXPECT_EQ(seen, expected);
}

// Unmapping a range of many arena pages reads its GPU-written parts back region by region.
TEST_F(Readback, InvalidatingARangeOfManyArenaPagesReadsBackItsParts) {
    if (EmulatorSettingsImpl::GetReadbacksMode() == 0)
        GTEST_SKIP() << "nothing is read back in mode 0";
    constexpr uint64_t kOffset = 0x500000;
    const BufferCache::BufferRef ref = cache->ObtainBuffer(kGuestBase + kOffset, 0x1000, true, false);
    GpuFill(ref, 0x1000, 0x3C3C3C3C);
    cache->InvalidateMemory(kGuestBase, 4 * cache->ArenaPageSize(), true);
    EXPECT_EQ(GuestBytes(kOffset, 0x1000), std::vector<uint8_t>(0x1000, 0x3C));
    EXPECT_TRUE(cache->IsRegionCpuModified(kGuestBase + kOffset, 0x1000));
}

TEST_F(Readback, ReadMemoryOffTheGpuSideWaitsForTheCommandThread) {
    if (EmulatorSettingsImpl::GetReadbacksMode() == 0)
        GTEST_SKIP() << "nothing is read back in mode 0";
    constexpr uint64_t kOffset = 0x300000;
    const BufferCache::BufferRef ref = cache->ObtainBuffer(kGuestBase + kOffset, 0x1000, true, false);
    GpuFill(ref, 0x1000, 0x5A5A5A5A);
    std::thread guest([&] { cache->ReadMemory(kGuestBase + kOffset + 0x10, 16, false, false); });
    guest.join();
    EXPECT_EQ(GuestBytes(kOffset, 0x1000), std::vector<uint8_t>(0x1000, 0x5A));
}

// Ends the process, naming the step, when a step does not finish in time: a deadlock fails the test at once
// instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit_) : limit{limit_}, thread{[this] { Watch(); }} {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        wake.notify_one();
        thread.join();
    }
    void Step(const char* name) {
        std::lock_guard lock(mutex);
        step = name;
        deadline = std::chrono::steady_clock::now() + limit;
        wake.notify_one();
    }

private:
    void Watch() {
        std::unique_lock lock(mutex);
        while (!finished) {
            if (wake.wait_until(lock, deadline) == std::cv_status::timeout && !finished &&
                std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "Watchdog: '%s' did not finish in %lld s\n", step,
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                _exit(1);
            }
        }
    }
    const std::chrono::seconds limit;
    std::mutex mutex;
    std::condition_variable wake;
    const char* step = "start";
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    std::thread thread;
};

// A guest copy that notes the thread it ran on before copying as the cache's own copies do.
std::atomic<std::thread::id> copy_thread;
std::atomic<bool> copy_started{false};
std::atomic<bool> copy_had_fault_stack{false};
// Whether the calling thread has an alternate signal stack for its faults.
bool HasFaultStack() {
    stack_t stack{};
    return sigaltstack(nullptr, &stack) == 0 && !(stack.ss_flags & SS_DISABLE);
}
void NotedGuestCopy(const ZeltorCopy::Item& item) {
    copy_thread = std::this_thread::get_id();
    copy_had_fault_stack = HasFaultStack();
    copy_started = true;
    BufferCache::RunGuestCopy(item);
}

// A watched page of GPU-written data is touched from each kind of thread: a guest thread and the command-processor
// thread fault on it and are retried after the readback; a copy-pool worker (while the command thread waits for
// the pool) and the recorder (while the recording thread waits for it) copy it through the runtime's backing view
// and raise no fault. No step may hang, and each GPU-layer thread has a stack of its own for faults.
TEST_F(Readback, WatchdogNoThreadKindDeadlocksOnWatchedPages) {
    const int mode = EmulatorSettingsImpl::GetReadbacksMode();
    Watchdog watchdog(std::chrono::seconds(60));
    const auto gpu_written = [&](uint64_t offset, uint32_t value) {
        GpuFill(cache->ObtainBuffer(kGuestBase + offset, 0x10000, true, false), 0x10000, value);
    };
    const auto word = [](uint64_t offset) { return reinterpret_cast<volatile uint64_t*>(Guest(offset)); };
    const uint64_t fill = 0x6B6B6B6B6B6B6B6Bull;

    watchdog.Step("guest thread");
    constexpr uint64_t kGuestOffset = 0x400000;
    gpu_written(kGuestOffset, 0x6B6B6B6B);
    uint64_t loaded = 0;
    OnGuestThread([&] {
        loaded = *word(kGuestOffset + 0x40);
        *word(kGuestOffset + 0x48) = 1;
    });
    EXPECT_EQ(*word(kGuestOffset + 0x48), 1u);
    // Mode 2 reads the GPU's data back on the load, mode 1 only on the store.
    if (mode == 2) {
        EXPECT_EQ(loaded, fill);
    }
    if (mode != 0) {
        EXPECT_EQ(*word(kGuestOffset + 0x40), fill);
    }

    watchdog.Step("command-processor thread");
    constexpr uint64_t kCommandOffset = 0x420000;
    gpu_written(kCommandOffset, 0x6B6B6B6B);
    const uint64_t gpu_faults = ZeltorStats::gpu_signal_faults.load();
    bool command_fault_stack = false;
    liverpool.SendCommand<true>([&] {
        command_fault_stack = HasFaultStack();
        *word(kCommandOffset + 0x48) = 2;
    });
    EXPECT_TRUE(command_fault_stack);
    EXPECT_EQ(*word(kCommandOffset + 0x48), 2u);
    EXPECT_EQ(ZeltorStats::gpu_signal_faults.load() - gpu_faults, 1u);
    if (mode != 0) {
        EXPECT_EQ(*word(kCommandOffset + 0x40), fill);
    }

    // The copies read what guest memory holds, not the GPU's data: a host copy is no processor access.
    constexpr uint64_t kCopyOffset = 0x440000;
    gpu_written(kCopyOffset, 0x6B6B6B6B);
    std::vector<uint8_t> own(0x10000);
    for (uint64_t i = 0; i < own.size(); ++i)
        own[i] = Pattern(kCopyOffset + i);
    VideoCore::Buffer host(Instance(), 0, 0x10000, VideoCore::MemoryType::HostCached, "watchdog");
    const auto copy_item = [&](uint64_t offset) {
        return ZeltorCopy::Item{NotedGuestCopy, &*cache, kGuestBase + kCopyOffset + offset,
                                host.MappedSpan().data() + offset, 0x8000, &host};
    };
    const auto host_bytes = [&](uint64_t offset) {
        host.Invalidate(offset, 0x8000);
        return std::vector<uint8_t>(host.MappedSpan().begin() + offset, host.MappedSpan().begin() + offset + 0x8000);
    };
    const std::vector<uint8_t> own_first(own.begin(), own.begin() + 0x8000);
    const std::vector<uint8_t> own_second(own.begin() + 0x8000, own.end());
    const uint64_t read_faults = ZeltorStats::read_faults.load();

    watchdog.Step("copy-pool worker");
    copy_started = false;
    std::thread::id command_thread;
    liverpool.SendCommand<true>([&] {
        command_thread = std::this_thread::get_id();
        ZeltorCopy::QueueCopy(copy_item(0));
        ZeltorCopy::FlushBatch();
        // Waiting for the pool only once the worker has taken the copy keeps the command thread from running it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ZeltorCopy::Enabled() && !copy_started && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ZeltorCopy::WaitAsync();
    });
    if (ZeltorCopy::Enabled()) {
        EXPECT_NE(copy_thread.load(), command_thread);
        EXPECT_TRUE(copy_had_fault_stack.load());
    }
    EXPECT_EQ(host_bytes(0), own_first);

    watchdog.Step("recorder");
    ASSERT_TRUE(scheduler->IsRecorderRunning());
    cache->SmallGuestCopy(copy_item(0x8000));
    scheduler->Finish();
    EXPECT_NE(copy_thread.load(), std::this_thread::get_id());
    EXPECT_TRUE(copy_had_fault_stack.load());
    EXPECT_EQ(host_bytes(0x8000), own_second);
    EXPECT_EQ(ZeltorStats::read_faults.load(), read_faults);
}

}  // namespace
}  // namespace CacheTest
