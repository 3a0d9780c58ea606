// Present pacing over a fake clock with a fake frame generator, the generator that generates nothing, and the limit
// on prepared frames waiting for the GPU.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "video_core/renderer_vulkan/upscaling/vk_frame_generator.h"
#include "video_core/renderer_vulkan/presentation/vk_present_pacing.h"

namespace {

// Clears every output to a known colour and reports them all generated.
class ClearingGenerator final : public Vulkan::FrameGenerator {
public:
    static constexpr std::array<float, 4> kColour{0.25f, 0.5f, 0.75f, 1.0f};
    explicit ClearingGenerator(uint32_t count_) : count(count_) {}
    bool Wanted() const override { return true; }
    uint32_t GeneratedCount() const override { return count; }
    uint32_t Generate(vk::CommandBuffer cmdbuf, vk::Image, vk::ImageView, vk::ImageUsageFlags, vk::Image, vk::ImageView,
                      uint32_t, uint32_t, std::span<const Output> outputs) override {
        const vk::ClearColorValue colour{kColour};
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        uint32_t made = 0;
        for (; made < count && made < kMaxOutputs && outputs[made].image; ++made)
            cmdbuf.clearColorImage(outputs[made].image, vk::ImageLayout::eGeneral, colour, range);
        return made;
    }

private:
    uint32_t count;
};

// A clock that only moves when slept on or yielded to (each yield costs 10 us), noting what was done.
struct FakeClock {
    int64_t now = 0;
    int64_t slept = 0;
    int yields = 0;
    Vulkan::PacingClock Clock() {
        return {[this] { return now; },
                [this](int64_t ns) {
                    now += ns;
                    slept += ns;
                },
                [this] {
                    now += 10'000;
                    ++yields;
                }};
    }
};

struct Presented {
    std::string what;
    int64_t at;
};

std::vector<Presented> Pace(FakeClock& clock, uint32_t generated, float frame_time_ms, int free_until,
                            int fail_index) {
    std::vector<Presented> shown;
    int index = 0;
    const Vulkan::PacingSteps steps{
        [&] { return free_until < 0 || index < free_until; },
        [&](uint32_t i) {
            index = static_cast<int>(i) + 1;
            if (static_cast<int>(i) == fail_index)
                return false;
            shown.push_back({"generated " + std::to_string(i), clock.now});
            return true;
        },
        [&] { shown.push_back({"frame", clock.now}); }};
    Vulkan::PresentPaced(generated, frame_time_ms, clock.now, clock.Clock(), steps);
    return shown;
}

TEST(PresentPacing, ThreeGeneratedFramesOverOneFrameTime) {
    const ClearingGenerator generator{3};
    ASSERT_TRUE(generator.Wanted());
    EXPECT_EQ(Vulkan::PacingIntervalNs(16.6f, generator.GeneratedCount()), 4'150'000);
    FakeClock clock;
    const auto shown = Pace(clock, generator.GeneratedCount(), 16.6f, -1, -1);
    ASSERT_EQ(shown.size(), 4u);
    const int64_t expected_ms_x100[] = {0, 415, 830, 1245};
    for (std::size_t k = 0; k < shown.size(); ++k) {
        // Sleeps end 1.5 ms early and yields close the gap: each image within one yield of its time.
        EXPECT_GE(shown[k].at, expected_ms_x100[k] * 10'000) << shown[k].what;
        EXPECT_LT(shown[k].at, expected_ms_x100[k] * 10'000 + 10'000) << shown[k].what;
    }
    EXPECT_EQ(shown.back().what, "frame");
}

TEST(PresentPacing, StopsWhenThePoolRunsDryOrAcquireFails) {
    struct Case {
        const char* name;
        int free_until;  // the pool has a free frame while fewer generated images than this were tried (-1: always)
        int fail_index;
        std::vector<std::string> shown;
        int64_t frame_at_ms_x100;
    };
    const Case cases[] = {
        {"no free frame: frame at once", 0, -1, {"frame"}, 0},
        {"pool dry after the first", 1, -1, {"generated 0", "frame"}, 0},
        {"first acquire fails: frame at once", -1, 0, {"frame"}, 0},
        {"second acquire fails", -1, 1, {"generated 0", "frame"}, 415},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        const auto shown = Pace(clock, 3, 16.6f, c.free_until, c.fail_index);
        std::vector<std::string> names;
        for (const auto& s : shown)
            names.push_back(s.what);
        EXPECT_EQ(names, c.shown) << c.name;
        EXPECT_GE(shown.back().at, c.frame_at_ms_x100 * 10'000) << c.name;
        EXPECT_LT(shown.back().at, c.frame_at_ms_x100 * 10'000 + 10'000) << c.name;
    }
}

TEST(PresentPacing, WaitSleepsOnlyBeyondOneAndAHalfMilliseconds) {
    struct Case {
        int64_t target;
        int64_t slept;
    };
    for (const Case c : {Case{1'500'000, 0}, Case{1'500'001, 1}, Case{4'150'000, 2'650'000}, Case{-5, 0}}) {
        FakeClock clock;
        Vulkan::WaitUntil(clock.Clock(), c.target);
        EXPECT_EQ(clock.slept, c.slept) << c.target;
        EXPECT_GE(clock.now, c.target) << c.target;
    }
}

TEST(PresentPacing, NoGeneratorPresentsTheFrameAlone) {
    FakeClock clock;
    const auto shown = Pace(clock, 0, 16.6f, -1, -1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].at, 0);
    EXPECT_EQ(clock.yields, 0);
}

TEST(FramesQueued, WaitsForTheFrameQueuedEarlier) {
    struct Case {
        int32_t frames_queued;
        std::vector<std::optional<uint64_t>> waits;  // after ticks 1, 2, 3, 4
    };
    const Case cases[] = {
        {0, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {-1, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {1, {std::nullopt, 1, 2, 3}},
        {2, {std::nullopt, std::nullopt, 1, 2}},
    };
    for (const Case& c : cases) {
        std::deque<uint64_t> pending;
        for (uint64_t tick = 1; tick <= 4; ++tick) {
            // Known beforehand, so that a flip can be skipped rather than held.
            EXPECT_EQ(Vulkan::NextReadyTickWait(pending, c.frames_queued), c.waits[tick - 1])
                << c.frames_queued << " tick " << tick;
            EXPECT_EQ(Vulkan::QueueReadyTick(pending, tick, c.frames_queued), c.waits[tick - 1])
                << c.frames_queued << " tick " << tick;
        }
        EXPECT_EQ(pending.size(), static_cast<std::size_t>(std::max(c.frames_queued, 0)));
    }
    // Lowering the limit drops the surplus and waits for the newest that fell out.
    std::deque<uint64_t> pending{1, 2};
    EXPECT_EQ(Vulkan::NextReadyTickWait(pending, 1), std::optional<uint64_t>{2});
    EXPECT_EQ(Vulkan::QueueReadyTick(pending, 3, 1), std::optional<uint64_t>{2});
    EXPECT_EQ(pending, (std::deque<uint64_t>{3}));
    // Switching it off empties the queue.
    EXPECT_EQ(Vulkan::QueueReadyTick(pending, 4, 0), std::nullopt);
    EXPECT_TRUE(pending.empty());
}

}  // namespace
