// The copy engine's buffer copies, fills and noted accesses, and when its batched barrier is recorded.
#include <memory>
#include <numeric>
#include <set>
#include <string>

#include "runtime_fixture.h"
#include "tests/video_core/texture_cache/image_description.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"

namespace RuntimeTest {
namespace {

using VideoCore::MemoryType;
using Access = vk::AccessFlagBits2;
using Stage = vk::PipelineStageFlagBits2;
using Vulkan::kNoAccessMemoBit;
using Vulkan::kNoReadPageWideningBit;

// Records copies, fills and noted accesses on a runtime and observes when its pending barrier is
// flushed. An access leaves a range on its buffer; a later one that conflicts with it forces a
// flush, which forgets the ranges and advances the memo generation. The tests therefore read the
// generation before and after a step, or ask whether a range still counts as accessed. Others
// compare the bytes that arrive after a chain of transfers, or the labels that a profiler collects
// from them.
TEST_F(RuntimeTest, NotedAccessesTrackTheirRanges) {
    struct Probe {
        uint64_t offset;
        bool include_reads;
        bool accessed;
    };
    struct Case {
        const char* name;
        vk::PipelineStageFlags2 stage;
        vk::AccessFlags2 access;
        uint64_t mask;
        std::vector<Probe> probes;
    };
    // The access covers 0x1234 up to but not including 0x1244. Widened to whole pages it becomes
    // 0x1000 to 0x2000, so 0x1FFF is inside and 0x2000 outside. Probes without include_reads ask
    // for writes alone, which is why a tracked read answers false to them.
    const Case cases[] = {
        {"a read widens to whole pages",
         Stage::eCopy,
         Access::eTransferRead,
         0,
         {{0x1000, true, true}, {0x1FFF, true, true}, {0x2000, true, false}, {0xFFF, true, false},
          {0x1234, false, false}}},
        {"a read is kept exact with widening off",
         Stage::eCopy,
         Access::eTransferRead,
         kNoReadPageWideningBit,
         {{0x1233, true, false}, {0x1234, true, true}, {0x1243, true, true}, {0x1244, true, false}}},
        {"a write with a read is neither widened",
         Stage::eCopy,
         Access::eTransferWrite | Access::eTransferRead,
         0,
         {{0x1233, true, false}, {0x1234, false, true}, {0x1243, false, true}, {0x1244, true, false}}},
        {"an indirect-argument read is tracked",
         Stage::eDrawIndirect,
         Access::eIndirectCommandRead,
         0,
         {{0x1000, true, true}, {0x1234, false, false}}},
        {"storage bits above bit 31 are not tracked",
         Stage::eComputeShader,
         Access::eShaderStorageRead,
         0,
         {{0x1234, true, false}}},
    };
    auto buffer = MakeBuffer(0x4000, MemoryType::DeviceLocal);
    for (const Case& c : cases) {
        disabled_mask = c.mask;
        const uint32_t generation = runtime->MemoGeneration();
        runtime->AccessBuffer(buffer, 0x1234, 0x10, c.stage, c.access);
        for (const Probe& p : c.probes)
            EXPECT_EQ(runtime->IsBufferAccessed(buffer, p.offset, 1, p.include_reads), p.accessed)
                << c.name << " at " << std::hex << p.offset;
        // Every access adds its stage, so the next flush records a barrier and forgets the ranges.
        runtime->FlushBarriers();
        EXPECT_EQ(runtime->MemoGeneration(), generation + 1) << c.name;
        EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0, 0x4000, true)) << c.name;
    }
}

// The second note in a round repeats the first and may be skipped as already known. That knowledge
// must end with the flush: if it survived, the first note of the next round would be skipped too
// and its range would go untracked. The mask with the memo disabled must give the same answers.
TEST_F(RuntimeTest, ARepeatedNoteIsTrackedAgainAfterAFlush) {
    auto buffer = MakeBuffer(0x1000, MemoryType::DeviceLocal);
    for (const uint64_t mask : {uint64_t{0}, kNoAccessMemoBit}) {
        disabled_mask = mask;
        for (int round = 0; round < 3; ++round) {
            runtime->AccessBuffer(buffer, 0x100, 0x40, Stage::eComputeShader, Access::eShaderWrite);
            runtime->AccessBuffer(buffer, 0x100, 0x40, Stage::eComputeShader, Access::eShaderWrite);
            EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0x100, 0x40, false)) << mask << " " << round;
            runtime->FlushBarriers();
            EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0x100, 0x40, true)) << mask << " " << round;
        }
    }
}

TEST_F(RuntimeTest, AFlushWithNothingPendingOnlyCallsTheHook) {
    uint32_t calls = 0;
    // The hook is a plain function pointer, so the lambda captures nothing and reaches the counter
    // through the data pointer.
    runtime->access_hook = [](void* data) { ++*static_cast<uint32_t*>(data); };
    runtime->access_hook_data = &calls;
    const uint32_t generation = runtime->MemoGeneration();
    runtime->FlushBarriers();
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(runtime->MemoGeneration(), generation);
    // The counter is a local, and the fixture's teardown may still flush barriers through the
    // pre-submit hook, which would then write to a dead variable.
    runtime->access_hook = nullptr;
}

TEST_F(RuntimeTest, ManyRegionsAreNotedAsOneBoundingRange) {
    auto src = MakeBuffer(0x10000, MemoryType::DeviceLocal);
    auto dst = MakeBuffer(0x10000, MemoryType::DeviceLocal);
    for (const size_t count : {size_t{4}, size_t{5}}) {
        std::vector<vk::BufferCopy> regions;
        // The regions are 0x100 bytes long and 0x2000 apart, so the first gap runs from 0x100 to
        // 0x2000. The source's first read widens to the page ending at 0x1000; the probe starts
        // right there, where widening alone cannot reach.
        for (size_t i = 0; i < count; ++i)
            regions.push_back({i * 0x2000, i * 0x2000, 0x100});
        // Up to four regions are noted one by one; from five on, one range from the lowest to the
        // highest byte stands for them all.
        runtime->CopyBuffer(src, dst, regions);
        // The gap after the first region: a bounding range covers it, per-region ranges do not.
        const bool bounding = count >= 5;
        EXPECT_EQ(runtime->IsBufferAccessed(dst, 0x1000, 0x10, false), bounding) << count;
        EXPECT_EQ(runtime->IsBufferAccessed(src, 0x1000, 0x10, true), bounding) << count;
        // The source was read but not written, so a query for writes finds nothing even across the
        // whole buffer.
        EXPECT_FALSE(runtime->IsBufferAccessed(src, 0, 0x10000, false)) << count;
        // Clears this round's ranges so that the next count starts with none.
        runtime->FlushBarriers();
    }
}

// Chains of fills and copies whose data depends on every barrier between them; the layer's synchronisation checks
// report a missing one, and the read-back bytes show a lost or reordered write.
TEST_F(RuntimeTest, FillsAndCopiesChainWithTheirBarriers) {
    constexpr uint64_t size = 0x4000;
    auto upload = MakeBuffer(size, MemoryType::HostUncached);
    auto local = MakeBuffer(size, MemoryType::DeviceLocal);
    auto download = MakeBuffer(size, MemoryType::HostCached);
    auto bytes = upload->MappedSpan();
    std::iota(bytes.begin(), bytes.end(), uint8_t{7});
    upload->Flush(0, size);

    // Upload; overwrite a middle part with a fill (write after write); copy within the buffer over a region the
    // fill wrote (read after write, then write after read for the next fill); download in five regions.
    runtime->CopyBuffer(upload, local, std::array{vk::BufferCopy{0, 0, size}});
    runtime->FillBuffer(local, 0x1000, 0x800, 0xA5A5A5A5u);
    // Source 0x1400 to 0x1800 and destination 0x3000 to 0x3400 do not overlap, as Vulkan requires
    // for a copy within one buffer.
    runtime->CopyBuffer(local, local, std::array{vk::BufferCopy{0x1400, 0x3000, 0x400}});
    // Must land after the copy has read these bytes: run too early, it would put 0x5A instead of
    // 0xA5 at 0x3000 to 0x3100.
    runtime->FillBuffer(local, 0x1400, 0x100, 0x5A5A5A5Au);
    std::vector<vk::BufferCopy> regions;
    // Eight regions of 0x800 bytes cover the whole 0x4000, and their number is high enough for the
    // bounding-range path.
    for (uint64_t i = 0; i < 8; ++i)
        regions.push_back({i * 0x800, i * 0x800, 0x800});
    runtime->CopyBuffer(local, download, regions);

    // Applies the same steps on the CPU. The copied part is written as 0xA5 directly, since its
    // source lay wholly inside the first fill.
    std::vector<uint8_t> expected(size);
    std::iota(expected.begin(), expected.end(), uint8_t{7});
    std::fill(expected.begin() + 0x1000, expected.begin() + 0x1800, uint8_t{0xA5});
    std::fill(expected.begin() + 0x3000, expected.begin() + 0x3400, uint8_t{0xA5});
    std::fill(expected.begin() + 0x1400, expected.begin() + 0x1500, uint8_t{0x5A});
    EXPECT_EQ(ReadBack(*download), expected);
}

TEST_F(RuntimeTest, OnlyAConflictFlushes) {
    auto a = MakeBuffer(0x2000, MemoryType::DeviceLocal);
    auto b = MakeBuffer(0x2000, MemoryType::DeviceLocal);
    auto c = MakeBuffer(0x2000, MemoryType::DeviceLocal);
    struct Step {
        const char* name;
        const VideoCore::Buffer* src;  // null: a fill of dst
        const VideoCore::Buffer* dst;
        uint64_t src_offset;
        uint64_t dst_offset;
        bool flushes;
    };
    // The steps share state, so their order matters. Step 2 reads what step 1 wrote and flushes.
    // Steps 3 and 4 read a again and write parts of c that do not overlap, so nothing conflicts.
    // Step 5 writes where a was read, step 6 where it was just written, and both flush. Step 7
    // touches b, whose earlier write was forgotten by those flushes and did not overlap anyway.
    const Step steps[] = {
        {"fill a", nullptr, a, 0, 0, false},
        {"copy a to b after its fill", a, b, 0, 0, true},
        {"copy a again to c: a was only read", a, c, 0, 0, false},
        {"copy a's other bytes into c's other bytes", a, c, 0x800, 0x1000, false},
        {"fill a where it was read", nullptr, a, 0, 0, true},
        {"fill a again", nullptr, a, 0, 0, true},
        {"fill b's other half", nullptr, b, 0, 0x1000, false},
    };
    for (const Step& s : steps) {
        const uint32_t generation = runtime->MemoGeneration();
        if (s.src == nullptr)
            runtime->FillBuffer(s.dst, s.dst_offset, 0x800, 1);
        else
            runtime->CopyBuffer(s.src, s.dst, std::array{vk::BufferCopy{s.src_offset, s.dst_offset, 0x800}});
        EXPECT_EQ(runtime->MemoGeneration() != generation, s.flushes) << s.name;
    }
}

TEST_F(RuntimeTest, EverySubmissionFlushes) {
    auto buffer = MakeBuffer(0x1000, MemoryType::DeviceLocal);
    runtime->FillBuffer(buffer, 0, 0x1000, 0);
    const uint32_t generation = runtime->MemoGeneration();
    // Submitting runs the fixture's pre-submit hook, which flushes the fill's pending barrier; the
    // test does not call FlushBarriers itself.
    scheduler->Flush();
    EXPECT_EQ(runtime->MemoGeneration(), generation + 1);
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0, 0x1000, true));
}

// Transfers write a labelled timestamp while the profiler records on their scheduler, and resume the enclosing
// label at their end; image transfers (uploads, downloads, alias copies, named by the image written or read) get
// one label per format and extent.
TEST_F(RuntimeTest, TransfersAreLabelledOnTheProfiledSchedulerOnly) {
    VideoCore::Image* narrow_image = MakeImage(TextureCacheTest::Describe(vk::Format::eR8G8B8A8Unorm, 16, 8));
    VideoCore::Image* wide_image = MakeImage(TextureCacheTest::Describe(vk::Format::eR8G8B8A8Unorm, 32, 8));
    VideoCore::Image* alias = MakeImage(TextureCacheTest::Describe(vk::Format::eR8G8B8A8Uint, 16, 8));
    // Sized for the wide image, 32 * 8 texels of 4 bytes; the narrow uploads read the first half.
    VideoCore::Buffer* source = PatternBuffer(32 * 8 * 4, 1);
    VideoCore::Buffer* target = MakeBuffer(0x1000, MemoryType::DeviceLocal);
    const auto transfers = [&] {
        runtime->FillBuffer(target, 0, 0x800, 7);
        runtime->CopyBuffer(source, target, std::array{vk::BufferCopy{0, 0x800, 0x200}});
        // The narrow image is uploaded twice, yet its label must appear once, since format and
        // extent are the same.
        for (VideoCore::Image* image : {narrow_image, wide_image, narrow_image}) {
            vk::BufferImageCopy region{};
            region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
            region.imageExtent = vk::Extent3D{image->info.width, image->info.height, 1};
            runtime->UploadImage(image, source, std::span{&region, 1});
        }
        vk::BufferImageCopy region{};
        region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        region.imageExtent = vk::Extent3D{16, 8, 1};
        runtime->DownloadImage(narrow_image, target, std::span{&region, 1});
        // The label names the image written, so the expected text has the alias's Uint format
        // rather than the Unorm of the source.
        runtime->CopyAliasImage(narrow_image, alias, {16, 8, 1});
    };

    // No transfer is recorded here. A profiler on this scheduler must therefore collect nothing
    // but the enclosing label, although it is the installed instance.
    Vulkan::Scheduler other{Instance(), true};
    for (const bool on_runtime_scheduler : {false, true}) {
        Vulkan::GpuProfiler profiler{Instance(), on_runtime_scheduler ? *scheduler : other};
        Vulkan::GpuProfiler::instance_ptr = &profiler;
        // A scope guard: the deleter frees nothing and just clears the global pointer. Declared
        // after the profiler, it runs first, so the pointer never refers to a destroyed one.
        const std::unique_ptr<void, void (*)(void*)> uninstall{
            &profiler, [](void*) { Vulkan::GpuProfiler::instance_ptr = nullptr; }};
        constexpr uint64_t kEnclosing = 0xE;  // a key apart from the submission section's
        profiler.Mark(kEnclosing, [] { return "enclosing"; });
        transfers();

        // A multiset keeps duplicates, so two labels with the same name would fail the comparison
        // where a set would hide them.
        std::multiset<std::string> names;
        for (const auto& [label, name] : profiler.Names())
            names.insert(name);
        const std::multiset<std::string> expected =
            on_runtime_scheduler ? std::multiset<std::string>{"enclosing", "buffer fill", "buffer copy",
                                                              "image upload R8G8B8A8Unorm 16x8",
                                                              "image upload R8G8B8A8Unorm 32x8",
                                                              "image download R8G8B8A8Unorm 16x8",
                                                              "image alias copy R8G8B8A8Uint 16x8"}
                                 : std::multiset<std::string>{"enclosing"};
        EXPECT_EQ(names, expected) << on_runtime_scheduler;
        // Transfers that left their own label current would charge the work after them to the
        // wrong name.
        EXPECT_EQ(profiler.LastLabel(), kEnclosing) << on_runtime_scheduler;
        // Both schedulers finish while the profiler still exists, so no work that writes its
        // timestamps is pending when it is destroyed.
        scheduler->Finish();
        other.Finish();
    }
}

}  // namespace
}  // namespace RuntimeTest
