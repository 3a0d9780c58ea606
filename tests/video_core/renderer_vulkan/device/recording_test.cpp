// Record chunks: where arrays land, when chunks are handed to the recorder, and the bit of the runtime's mask
// that turns deferred recording off.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "common/guest_memory.h"
#include "device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::RecordChunk;
using Vulkan::Scheduler;
using VkTest::DeviceTest;

// The range is half open: the address just past the data counts as outside, as does storage kept
// beside the chunk.
bool InChunk(const RecordChunk* chunk, const void* pointer) {
    const auto* byte = static_cast<const std::byte*>(pointer);
    return byte >= chunk->data && byte < chunk->data + RecordChunk::kDataSize;
}

TEST_F(DeviceTest, ArraysLandInTheChunkUnlessTheyCanNeverShareItWithTheirCommand) {
    struct Case {
        uint64_t elements;  // of 8 bytes, on an empty chunk
        bool in_chunk;
        const char* message;  // printed on standard output, "" for nothing
    };
    // The limit falls between the last two rows: 16255 * 8 = 130,040 bytes stay in the chunk, and
    // 16256 * 8 = 130,048 do not.
    const Case cases[] = {
        {0, false, ""},  // nothing copied: the caller's span comes back
        {16255, true, ""},  // 130,040 bytes fit with the command's headroom
        {16256, false, "Scheduler: 130048 bytes of command data over a recording chunk, kept beside it\n"},
    };
    for (const Case& c : cases) {
        Scheduler scheduler(*instance, true);
        // What fits depends on what the chunk already holds, so the forced kick gives the case an
        // empty one.
        scheduler.KickRecording(true);
        // One element more than needed keeps data() from being null at zero elements, where the
        // pointer comparison below would otherwise prove little.
        const std::vector<uint64_t> values(c.elements + 1, 0x5A5A5A5A5A5A5A5Aull);
        const std::span<const uint64_t> source(values.data(), c.elements);
        testing::internal::CaptureStdout();
        const auto copy = scheduler.RecordData(source);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.elements;
        EXPECT_EQ(copy.size(), c.elements);
        EXPECT_EQ(copy.data() == source.data(), c.elements == 0);
        EXPECT_EQ(InChunk(scheduler.CurrentChunk(), copy.data()), c.in_chunk) << c.elements;
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source.begin()));
        uint64_t sum = 0;
        // Reads the copy and not the source, so the sum shows that the array is still intact when
        // the command runs. The sum is captured by reference and must not be read before Finish.
        scheduler.Record([copy, &sum](vk::CommandBuffer) {
            for (const uint64_t value : copy)
                sum += value;
        });
        scheduler.Finish();
        // Both sides wrap modulo 2^64 in the same way, so the large counts still compare equal.
        EXPECT_EQ(sum, c.elements * 0x5A5A5A5A5A5A5A5Aull);
    }
}

// 17000 * 8 = 136,000 bytes go over the chunk six times, but the sixth prints nothing. The 6000
// copies of 24 bytes, 144,000 in all, are of another type and so still get their line.
TEST_F(DeviceTest, SideBlockMessagesAreCountedPerElementType) {
    Scheduler scheduler(*instance, true);
    const std::vector<uint64_t> words(17000, 1);
    const std::vector<vk::BufferCopy> copies(6000);
    std::string printed;
    for (int i = 0; i < 6; ++i) {
        testing::internal::CaptureStdout();
        scheduler.RecordData(std::span<const uint64_t>(words));
        printed += testing::internal::GetCapturedStdout();
        scheduler.Record([](vk::CommandBuffer) {});
    }
    testing::internal::CaptureStdout();
    scheduler.RecordData(std::span<const vk::BufferCopy>(copies));
    const std::string other = testing::internal::GetCapturedStdout();
    scheduler.Finish();
    const std::string line = "Scheduler: 136000 bytes of command data over a recording chunk, kept beside it\n";
    EXPECT_EQ(printed, line + line + line + line + line) << "five lines for one element type, then silence";
    EXPECT_EQ(other, "Scheduler: 144000 bytes of command data over a recording chunk, kept beside it\n");
}

TEST_F(DeviceTest, UnforcedKicksHandOverFrom32KiB) {
    struct Case {
        uint64_t used;  // bytes in the chunk: one command, then an array
        bool force;
        bool handed_over;
    };
    const Case cases[] = {
        {0, false, false},
        {32767, false, false},
        {32768, false, true},
        {0, true, true},
    };
    // Each case fills the chunk to an exact byte count, kicks once and looks at whether an empty
    // chunk has taken its place.
    for (const Case& c : cases) {
        Scheduler scheduler(*instance, true);
        scheduler.KickRecording(true);
        scheduler.Record([](vk::CommandBuffer) {});
        const uint64_t command = scheduler.CurrentChunk()->used;
        // Single bytes can reach any total. The guard keeps the unsigned subtraction from wrapping
        // when the command alone is already larger than the wanted count, as in the rows with 0.
        const std::vector<uint8_t> pad(c.used > command ? c.used - command : 0, 0);
        scheduler.RecordData(std::span<const uint8_t>(pad));
        ASSERT_EQ(scheduler.CurrentChunk()->used, std::max(c.used, command));
        scheduler.KickRecording(c.force);
        EXPECT_EQ(scheduler.CurrentChunk()->Empty(), c.handed_over) << c.used << " forced " << c.force;
        scheduler.Finish();
    }
    // An empty chunk is never handed over, but the kick still ends direct mode.
    Scheduler scheduler(*instance, true);
    // Asking for the command buffer itself is what enters direct mode.
    scheduler.CommandBuffer();
    ASSERT_TRUE(scheduler.IsDirectMode());
    scheduler.KickRecording(false);
    EXPECT_FALSE(scheduler.IsDirectMode());
    EXPECT_TRUE(scheduler.CurrentChunk()->Empty());
}

TEST_F(DeviceTest, MaskBitFourRecordsEverythingOnTheCallingThread) {
    // Static because the query lambda captures nothing and can still read it.
    static std::atomic<uint64_t> mask{0};
    Common::GuestMemory::SetDisabledOptimizationsQuery([] { return mask.load(); });
    Scheduler scheduler(*instance, true);
    std::vector<int> order;
    scheduler.Record([&](vk::CommandBuffer) { order.push_back(1); });
    // Set between two commands, so the scheduler has to look at the mask as it goes and not only
    // when it is built.
    mask = Vulkan::kNoDeferredRecordingBit;
    const std::vector<uint32_t> values{1, 2, 3};
    const auto copy = scheduler.RecordData(std::span<const uint32_t>(values));
    EXPECT_EQ(copy.data(), values.data()) << "nothing is copied when commands run at once";
    scheduler.Record([&](vk::CommandBuffer) { order.push_back(2); });
    // Read without Finish or any other wait, which is valid only because both commands have
    // already run on this thread.
    EXPECT_EQ(order, (std::vector<int>{1, 2})) << "earlier commands ran first, then this one at once";
    EXPECT_TRUE(scheduler.IsDirectMode());
    mask = 0;
    // The query is shared by the whole process, so it is removed before later tests run.
    Common::GuestMemory::SetDisabledOptimizationsQuery(nullptr);
    scheduler.Finish();
}

}  // namespace
