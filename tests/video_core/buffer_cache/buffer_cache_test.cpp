// The buffer cache on lavapipe: guest bytes reach the GPU through the stream path or the arenas, residency and the
// BDA table, arena migration and the sparse address-space limit, write faults and their windows, and readbacks of
// GPU-written data in each readbacks mode (run once per mode).
#include <atomic>
#include <cstring>

#include "common/env.h"
#include "common/stats.h"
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

}  // namespace
}  // namespace CacheTest
