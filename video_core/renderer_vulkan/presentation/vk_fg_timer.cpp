/*
 * Measures two consecutive GPU stages per frame with a ring of timestamp queries and prints their
 * averages. Get builds one shared timer; a mark sets a bit in the current slot's mask, and the
 * matching write goes into a command buffer. EndFrame then steps to the oldest slot, adds it up if
 * its mask is complete and clears it for reuse, so it has to come after the frame's last mark.
 */
#include "video_core/renderer_vulkan/presentation/vk_fg_timer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace Vulkan {

namespace {

// Used only from the thread that prepares frames.
std::unique_ptr<FgTimer>& Process() {
    static std::unique_ptr<FgTimer> timer;
    return timer;
}

}  // namespace

FgTimer* FgTimer::Get(const Instance& instance) {
    static const bool on = [] {
        const char* value = std::getenv("ZELTOR_GPU_PROFILE");
        return value != nullptr && value[0] == '1';
    }();
    if (!on)
        return nullptr;
    std::unique_ptr<FgTimer>& timer = Process();
    if (!timer)
        timer = std::make_unique<FgTimer>(instance);
    return timer.get();
}

void FgTimer::Release() {
    Process().reset();
}

FgTimer::FgTimer(const Instance& instance, Clock clock_) : device{instance.GetDevice()}, clock{std::move(clock_)} {
    last_report = clock();
    timestamp_period = instance.GetPhysicalDevice().getProperties().limits.timestampPeriod;
    const auto pool = device.createQueryPool({{}, vk::QueryType::eTimestamp, kSlots * kQueriesPerSlot});
    ASSERT_MSG(pool.result == vk::Result::eSuccess, "Failed to {}: vk::Result={}", "create timestamp query pool",
               vk::to_string(pool.result));
    query_pool = pool.value;
    // New queries are in an undefined state and have to be reset before their first write.
    device.resetQueryPool(query_pool, 0, kSlots * kQueriesPerSlot);
}

FgTimer::~FgTimer() {
    if (query_pool)
        device.destroyQueryPool(query_pool);
}

void FgTimer::WriteTimestamp(vk::CommandBuffer cmdbuf, uint32_t k) {
    WriteQuery(cmdbuf, MarkTimestamp(k));
}

uint32_t FgTimer::MarkTimestamp(uint32_t k) {
    written[slot] |= 1u << k;
    return slot * kQueriesPerSlot + k;
}

void FgTimer::WriteQuery(vk::CommandBuffer cmdbuf, uint32_t query) const {
    cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, query_pool, query);
}

void FgTimer::EndFrame() {
    slot = (slot + 1) % kSlots;
    const uint32_t first = slot * kQueriesPerSlot;
    // Marks 0, 1 and 2 give 1 + 2 + 4 = 7; a frame that missed a mark adds nothing to the
    // averages.
    if (written[slot] == 7) {
        std::array<uint64_t, kQueriesPerSlot> t{};
        const vk::Result result = device.getQueryPoolResults(query_pool, first, kQueriesPerSlot, sizeof(t), t.data(),
                                                             sizeof(uint64_t), vk::QueryResultFlagBits::e64);
        // Results not ready yet are dropped: the CPU never waits for the GPU here.
        if (result == vk::Result::eSuccess) {
            // The period is in nanoseconds per tick: 3,000,000 ticks at a period of 1.0 add 3 ms.
            hudless_ms += static_cast<double>(t[1] - t[0]) * timestamp_period / 1'000'000.0;
            generate_ms += static_cast<double>(t[2] - t[1]) * timestamp_period / 1'000'000.0;
            ++sampled_frames;
        }
    }
    // Vulkan wants a query reset before it is written again; a slot without marks needs no reset.
    if (written[slot] != 0)
        device.resetQueryPool(query_pool, first, kQueriesPerSlot);
    written[slot] = 0;

    const auto now = clock();
    // Without samples last_report stays where it is, so the line comes with the first sampled
    // frame after the five seconds.
    if (now - last_report > std::chrono::nanoseconds{4'999'999'999} && sampled_frames > 0) {
        std::printf("Frame generation profile: picture without UI %.3f ms, generation %.3f ms per game frame over "
                    "%llu frames\n",
                    hudless_ms / static_cast<double>(sampled_frames), generate_ms / static_cast<double>(sampled_frames),
                    static_cast<unsigned long long>(sampled_frames));
        std::fflush(stdout);
        hudless_ms = 0.0;
        generate_ms = 0.0;
        sampled_frames = 0;
        last_report = now;
    }
}

}  // namespace Vulkan
