// The copy engine on the binary's one validated lavapipe device (synchronisation checks on): a scheduler with its
// recorder thread and a runtime per test, and a test fails when the layer reported an error during it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/guest_memory.h"
#include "common/slot_vector.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace RuntimeTest {

// The disabled-optimisation mask the tests switch.
inline uint64_t disabled_mask = 0;

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Common::GuestMemory::SetDisabledOptimizationsQuery([] { return disabled_mask; });
        disabled_mask = 0;
        errors_before = vulkan_test::ValidationErrors().size();
        scheduler = std::make_unique<Vulkan::Scheduler>(vulkan_test::TestInstance(), true);
        runtime = std::make_unique<Vulkan::Runtime>(vulkan_test::TestInstance(), *scheduler);
        // Every submission first records the copy engine's pending barriers, as the rasterizer's hook does.
        scheduler->SetPreSubmitHook(
            [](void* user, Vulkan::SubmitInfo&) { static_cast<Vulkan::Runtime*>(user)->FlushBarriers(); },
            runtime.get());
    }
    void TearDown() override {
        scheduler->Finish();
        images.clear();
        buffers.clear();
        runtime.reset();
        scheduler.reset();
        disabled_mask = 0;
        const std::vector<std::string> errors = vulkan_test::ValidationErrors();
        EXPECT_EQ(errors.size(), errors_before) << (errors.empty() ? std::string{} : errors.back());
    }

    const Vulkan::Instance& Instance() { return vulkan_test::TestInstance(); }
    // A buffer that lives until the test's work has finished.
    VideoCore::Buffer* MakeBuffer(uint64_t size, VideoCore::MemoryType type) {
        return buffers.emplace_back(std::make_unique<VideoCore::Buffer>(Instance(), 0, size, type, "runtime test"))
            .get();
    }
    // An image that lives until the test's work has finished.
    VideoCore::Image* MakeImage(const VideoCore::ImageInfo& info) {
        return images.emplace_back(std::make_unique<VideoCore::Image>(Instance(), runtime.get(), views, info)).get();
    }
    // A host buffer holding `size` bytes of a pattern that differs per seed.
    VideoCore::Buffer* PatternBuffer(uint64_t size, uint32_t seed) {
        VideoCore::Buffer* buffer = MakeBuffer(size, VideoCore::MemoryType::HostUncached);
        auto bytes = buffer->MappedSpan();
        for (uint64_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 13 + seed * 101 + (i >> 8));
        buffer->Flush(0, size);
        return buffer;
    }
    // Waits for the GPU and returns the bytes of a host-cached buffer.
    std::vector<uint8_t> ReadBack(VideoCore::Buffer& buffer) {
        scheduler->Finish();
        buffer.Invalidate(0, buffer.SizeBytes());
        const auto span = buffer.MappedSpan();
        return {span.begin(), span.end()};
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::vector<std::unique_ptr<VideoCore::Buffer>> buffers;
    Common::SlotVector<VideoCore::ImageView> views{16};
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    size_t errors_before = 0;
};

}  // namespace RuntimeTest
