// The texture cache on lavapipe: a lookup that hits the memo against one that walks the address index, with 1k and
// 10k images registered; UpdateImage on an image that is up to date (the path without the lock); XXH3 over image
// ranges against memcpy of the same bytes between page-aligned buffers; and one collection step with 10k images
// registered and nothing due. The memo hit also counts heap allocations per call (a replaced operator new), which
// should be zero.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/guest_memory.h"
#include "common/switches.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc{};
}
// The replaced operator new takes its memory from malloc, so the matching delete gives it back there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using VideoCore::TextureCache;

constexpr uint64_t kGuestBase = 0x10'1000'0000;
constexpr uint64_t kGuestBytes = 64ull << 20;
uint64_t disabled_bits = 0;

struct Context {
    Context() {
        setenv("ZELTOR_GC_BUDGET_MB", "1048576", 0);  // 1 TiB: see RunGarbageCollector
        Common::RereadSwitches();
        runtime_faults_install();
        runtime_connect_gpu();  // the GPU side's calls into guest memory (page protection)
        gpu_enabled = 1;
        runtime_memory_reserve();
        void* at = reinterpret_cast<void*>(kGuestBase);
        mapped = kernel_memory::map_flexible(&at, kGuestBytes, 0x33, guest_memory::map_fixed) == 0;
        Common::GuestMemory::SetDisabledOptimizationsQuery([] { return disabled_bits; });
        scheduler = std::make_unique<Vulkan::Scheduler>(instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(instance, *scheduler);
        rasterizer = std::make_unique<Vulkan::Rasterizer>(instance, *scheduler, *runtime, nullptr);
        rasterizer->MapMemory(kGuestBase, kGuestBytes);
    }
    TextureCache& Tc() { return VideoCore::GpuCaches::Of(*rasterizer).texture_cache; }
    // Registers images of 64 x 16 RGBA8 (4 KiB) one after another until `count` are registered.
    void RegisterUpTo(uint32_t count) {
        while (registered < count) {
            TextureCache::ImageDesc desc = Desc(registered);
            Tc().FindImage(desc);
            ++registered;
        }
    }
    static TextureCache::ImageDesc Desc(uint32_t index) {
        TextureCache::ImageDesc desc;
        VideoCore::ImageInfo& info = desc.info;
        info.format = vk::Format::eR8G8B8A8Unorm;
        info.type = AmdGpu::ImageType::Color2D;
        info.width = info.pitch = 64;
        info.height = 16;
        info.bits_per_block = 32;
        info.guest_address = kGuestBase + uint64_t{index} * 4096;
        info.UpdateSize();
        return desc;
    }

    Vulkan::Instance instance{-1, false};
    bool mapped = false;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
    uint32_t registered = 0;
};

Context& Shared() {
    static Context context;
    return context;
}

void FindImageMemoHit(benchmark::State& state) {
    Context& context = Shared();
    context.RegisterUpTo(static_cast<uint32_t>(state.range(0)));
    disabled_bits = 0;
    TextureCache::ImageDesc desc = Context::Desc(7);
    context.Tc().FindImage(desc);
    const uint64_t before = allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(context.Tc().FindImage(desc));
    state.counters["allocs/call"] =
        benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}
BENCHMARK(FindImageMemoHit)->Arg(1000)->Arg(10000);

// The memo switched off: every lookup walks the 1 MiB page of the request (256 images of 4 KiB each).
void FindImageWalk(benchmark::State& state) {
    Context& context = Shared();
    context.RegisterUpTo(static_cast<uint32_t>(state.range(0)));
    disabled_bits = 1ull << 7;
    TextureCache::ImageDesc desc = Context::Desc(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(context.Tc().FindImage(desc));
    disabled_bits = 0;
}
BENCHMARK(FindImageWalk)->Arg(1000)->Arg(10000);

void UpdateImageClean(benchmark::State& state) {
    Context& context = Shared();
    if (!context.mapped) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    context.RegisterUpTo(16);
    TextureCache::ImageDesc desc = Context::Desc(3);
    const Common::SlotId id = context.Tc().FindImage(desc);
    context.Tc().FindTexture(id, desc);
    context.scheduler->Finish();
    if (!context.Tc().IsUpToDate(id)) {
        state.SkipWithError("the image is not up to date after its first use");
        return;
    }
    for (auto _ : state)
        context.Tc().UpdateImage(id);
}
BENCHMARK(UpdateImageClean);

// Page-aligned bytes, as image ranges are. Two buffers from separate allocations, each page-aligned, are a whole
// number of pages apart: no store of a forward copy between them falls 4 KiB below a load still to come, which
// would make the processor take the load for one that depends on the store.
struct PageAligned {
    explicit PageAligned(size_t count, uint8_t fill)
        : bytes{static_cast<uint8_t*>(std::aligned_alloc(4096, (count + 4095) / 4096 * 4096))}, size{count} {
        std::memset(bytes.get(), fill, count);
    }
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> bytes;
    size_t size;
};

void HashImageRange(benchmark::State& state) {
    const PageAligned bytes(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(VideoCore::HashBytes(bytes.bytes.get(), bytes.size));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(HashImageRange)->Arg(64 << 10)->Arg(8 << 20);

void MemcpyImageRange(benchmark::State& state) {
    const PageAligned src(static_cast<size_t>(state.range(0)), 0x5A);
    const PageAligned dst(src.size, 0);
    for (auto _ : state) {
        std::memcpy(dst.bytes.get(), src.bytes.get(), src.size);
        benchmark::DoNotOptimize(dst.bytes.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(MemcpyImageRange)->Arg(64 << 10)->Arg(8 << 20);

// One collection step with 10k images registered, below the trigger (nothing due): the device usage query, the
// backing-write check and the sampler count. The device's usage on lavapipe is the host's, which other processes
// can push past the trigger, so the run sets a budget no host reaches (ZELTOR_GC_BUDGET_MB, unless given) and
// fails where an image was evicted: every step times the full cache.
void RunGarbageCollector(benchmark::State& state) {
    Context& context = Shared();
    context.RegisterUpTo(10000);
    const uint32_t before = context.Tc().RegisteredCount();
    for (auto _ : state)
        context.Tc().RunGarbageCollector();
    const uint32_t after = context.Tc().RegisteredCount();
    if (after != before)
        state.SkipWithError("images were evicted: the steps did not all see a full cache");
    state.SetLabel(std::to_string(after) + " images");
}
BENCHMARK(RunGarbageCollector)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
