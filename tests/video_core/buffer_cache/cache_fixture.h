// A buffer cache and the texture cache beside it on the binary's one validated lavapipe device, over the runtime's
// own guest memory with its fault handler armed: the rasterizer seam builds them with the page manager routing
// faults to it, and a command processor whose thread serves readbacks asked for off the GPU side. A test fails when
// the layer reported an error during it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace CacheTest {

constexpr uint64_t kPage = 4096;
// At an arena page boundary (256 MiB) inside the guest's user range.
constexpr uint64_t kGuestBase = 0x10'1000'0000;
constexpr uint64_t kGuestBytes = 8ull << 20;

// The byte the tests' guest memory starts with at an offset.
inline uint8_t Pattern(uint64_t offset) {
    return static_cast<uint8_t>(offset * 7 + (offset >> 9) + 3);
}

class CacheFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        std::call_once(once, [] { runtime_faults_install(); });
        gpu_enabled = 1;
        runtime_memory_reserve();
        runtime_connect_gpu();
        guest_memory::clear();
        errors_before = vulkan_test::ValidationErrors().size();
        void* at = reinterpret_cast<void*>(kGuestBase);
        ASSERT_EQ(kernel_memory::map_flexible(&at, kGuestBytes, 0x33, guest_memory::map_fixed), 0);
        for (uint64_t i = 0; i < kGuestBytes; ++i)
            Guest()[i] = Pattern(i);
        scheduler = std::make_unique<Vulkan::Scheduler>(Instance(), true);
        runtime = std::make_unique<Vulkan::Runtime>(Instance(), *scheduler);
        // Built in the null-GPU configuration: the command processor only serves the caches' posted work, and
        // hands the rasterizer nothing of its own.
        setenv("ZELTOR_NULL_GPU", "1", 1);
        Common::RereadSwitches();
        rasterizer = std::make_unique<Vulkan::Rasterizer>(Instance(), *scheduler, *runtime, &liverpool);
        unsetenv("ZELTOR_NULL_GPU");
        Common::RereadSwitches();
        MapForGpu(kGuestBase, kGuestBytes);
        caches = &VideoCore::GpuCaches::Of(*rasterizer);
        cache = &caches->buffer_cache;
    }
    void TearDown() override {
        if (scheduler)
            scheduler->Finish();
        host_buffers.clear();
        cache = nullptr;
        caches = nullptr;
        rasterizer.reset();
        runtime.reset();
        scheduler.reset();
        guest_memory::clear();
        const std::vector<std::string> errors = vulkan_test::ValidationErrors();
        EXPECT_EQ(errors.size(), errors_before) << (errors.empty() ? std::string{} : errors.back());
    }

    static const Vulkan::Instance& Instance() { return vulkan_test::TestInstance(); }
    static uint8_t* Guest(uint64_t offset = 0) { return reinterpret_cast<uint8_t*>(kGuestBase + offset); }

    Vulkan::Rasterizer* SeamRasterizer() const { return rasterizer.get(); }
    // Adds a GPU-mapped guest range.
    void MapForGpu(uint64_t address, uint64_t size) { rasterizer->MapMemory(address, size); }
    // The guest unmaps a range: the caches let go of it and it is no longer GPU-mapped.
    void UnmapForGpu(uint64_t address, uint64_t size) { rasterizer->UnmapMemory(address, size); }
    // After a submission, as the rasterizer does: readbacks, then collection.
    void OnSubmit() { rasterizer->OnSubmit(); }

    // The bytes [offset, offset + size) of a GPU buffer, copied by the GPU into host memory.
    std::vector<uint8_t> GpuBytes(const VideoCore::Buffer* buffer, uint64_t offset, uint64_t size) {
        auto& host = host_buffers.emplace_back(
            std::make_unique<VideoCore::Buffer>(Instance(), 0, size, VideoCore::MemoryType::HostCached, "readback"));
        const vk::BufferCopy region{offset, 0, size};
        runtime->CopyBuffer(buffer, host.get(), {&region, 1});
        scheduler->Finish();
        host->Invalidate(0, size);
        const auto span = host->MappedSpan();
        return {span.begin(), span.begin() + size};
    }
    std::vector<uint8_t> GpuBytes(const VideoCore::BufferCache::BufferRef& ref, uint64_t size) {
        return GpuBytes(ref.buffer, ref.offset, size);
    }
    static std::vector<uint8_t> GuestBytes(uint64_t offset, uint64_t size) {
        return {Guest(offset), Guest(offset) + size};
    }
    // Fills a range the GPU was given for writing, as a shader would, and submits.
    void GpuFill(const VideoCore::BufferCache::BufferRef& ref, uint64_t size, uint32_t value) {
        runtime->FillBuffer(ref.buffer, ref.offset, size, value);
        scheduler->Finish();
    }
    // Runs `fn` on a guest thread of its own: it has the alternate stack the fault handler runs on.
    template <typename Fn>
    static void OnGuestThread(Fn&& fn) {
        std::thread([&] {
            runtime_fault_thread_attach();
            fn();
        }).join();
    }

    AmdGpu::Liverpool liverpool;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
    VideoCore::GpuCaches* caches = nullptr;
    VideoCore::BufferCache* cache = nullptr;
    std::vector<std::unique_ptr<VideoCore::Buffer>> host_buffers;
    size_t errors_before = 0;
};

}  // namespace CacheTest
