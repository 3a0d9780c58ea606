// De-tiling throughput on lavapipe: guest bytes per second of one detile dispatch and its wait, for the surfaces
// games use most, against memcpy of the same bytes in the same run (one thread, and the copy pool's workers),
// vkCmdCopyBuffer of the same bytes, and the processor-side address model. Also the one-time pipeline creation and
// the fixed cost of a tiny dispatch. Run it with LP_NUM_THREADS=1 and with LP_NUM_THREADS=<workers> to see how
// the dispatch scales with lavapipe's threads.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/zeltor_copy.h"
#include "tests/video_core/texture_cache/tiling_cases.h"
#include "tests/video_core/texture_cache/tiling_reference.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/stream_buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/tile_manager.h"

namespace {

using AmdGpu::TileMode;
using VideoCore::MemoryType;

struct Surface {
    const char* name;
    TilingCases::Shape shape;
    TileMode mode;
    uint32_t bpp;
};

// Block-compressed surfaces are described by their 4x4 blocks: the engine moves blocks as elements.
const Surface kSurfaces[] = {
    {"1920x1080 RGBA8 Display2DThin", {"", 1920, 1080, 1, 1, false, 0, false}, TileMode::Display2DThin, 32},
    {"4096x4096 BC1 Thin2DThin", {"", 1024, 1024, 1, 1, false, 0, false}, TileMode::Thin2DThin, 64},
    {"4096x4096 BC3 Thin2DThin", {"", 1024, 1024, 1, 1, false, 0, false}, TileMode::Thin2DThin, 128},
    {"2048x2048 64-bit Thin2DThin", {"", 2048, 2048, 1, 1, false, 0, false}, TileMode::Thin2DThin, 64},
    {"1024x1024 32-bit Thin1DThin", {"", 1024, 1024, 1, 1, false, 0, false}, TileMode::Thin1DThin, 32},
    {"256x256x64 32-bit Thick2DThick", {"", 256, 256, 64, 1, true, 0, false}, TileMode::Thick2DThick, 32},
};

class Device {
public:
    Device()
        : instance(-1, false), scheduler(instance, true), runtime(instance, scheduler),
          stream(instance, scheduler, MemoryType::Stream, 1u << 20), tiles(instance, scheduler, runtime, stream) {
        // Every submission first records the copy engine's pending barriers, as the rasterizer's hook does.
        scheduler.SetPreSubmitHook(
            [](void* user, Vulkan::SubmitInfo&) { static_cast<Vulkan::Runtime*>(user)->FlushBarriers(); }, &runtime);
    }
    Vulkan::Instance instance;
    Vulkan::Scheduler scheduler;
    Vulkan::Runtime runtime;
    VideoCore::StreamBuffer stream;
    VideoCore::TileManager tiles;
};

Device& TheDevice() {
    static Device device;
    return device;
}

VideoCore::ImageInfo InfoOf(const Surface& surface) {
    return TilingCases::MakeInfo(surface.shape, surface.mode, surface.bpp);
}

void BM_Detile(benchmark::State& state) {
    Device& d = TheDevice();
    const VideoCore::ImageInfo info = InfoOf(kSurfaces[state.range(0)]);
    VideoCore::Buffer input(d.instance, 0, info.guest_size, MemoryType::DeviceLocal, "tiling bench");
    (void)d.tiles.DetileImage(&input, 0, info);  // the pipeline is made outside the timing
    d.scheduler.Finish();
    for (auto _ : state) {
        (void)d.tiles.DetileImage(&input, 0, info);
        d.scheduler.Finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * info.guest_size);
    state.SetLabel(kSurfaces[state.range(0)].name);
}

void BM_CopyBuffer(benchmark::State& state) {
    Device& d = TheDevice();
    const VideoCore::ImageInfo info = InfoOf(kSurfaces[state.range(0)]);
    VideoCore::Buffer src(d.instance, 0, info.guest_size, MemoryType::DeviceLocal, "tiling bench");
    VideoCore::Buffer dst(d.instance, 0, info.guest_size, MemoryType::DeviceLocal, "tiling bench");
    const vk::BufferCopy region{0, 0, info.guest_size};
    for (auto _ : state) {
        d.runtime.CopyBuffer(&src, &dst, {&region, 1});
        d.scheduler.Finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * info.guest_size);
    state.SetLabel(kSurfaces[state.range(0)].name);
}

void BM_Memcpy(benchmark::State& state) {
    const VideoCore::ImageInfo info = InfoOf(kSurfaces[state.range(0)]);
    std::vector<uint8_t> src(info.guest_size, 1), dst(info.guest_size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * info.guest_size);
    state.SetLabel(kSurfaces[state.range(0)].name);
}

// memcpy split over the copy pool's workers and the caller, in 256 KiB pieces.
void BM_MemcpyPool(benchmark::State& state) {
    const VideoCore::ImageInfo info = InfoOf(kSurfaces[state.range(0)]);
    std::vector<uint8_t> src(info.guest_size, 1), dst(info.guest_size);
    constexpr uint64_t kPiece = 256 << 10;
    const uint64_t pieces = (src.size() + kPiece - 1) / kPiece;
    ZeltorCopy::Pool& pool = ZeltorCopy::Instance();
    for (auto _ : state) {
        const auto copy = [&](uint64_t i) {
            const uint64_t first = i * kPiece;
            std::memcpy(dst.data() + first, src.data() + first, std::min<uint64_t>(kPiece, src.size() - first));
        };
        pool.ParallelFor(pieces, copy);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * info.guest_size);
    state.counters["workers"] = pool.WorkerCount();
    state.SetLabel(kSurfaces[state.range(0)].name);
}

// The processor-side model, one thread: an address computation and an element copy per element.
void BM_ReferenceDetile(benchmark::State& state) {
    const VideoCore::ImageInfo info = InfoOf(kSurfaces[state.range(0)]);
    const uint32_t e = info.bits_per_block / 8;
    std::vector<uint8_t> tiled(info.guest_size, 1), linear(info.guest_size);
    const TilingReference::Surface surface{info.tile_mode, info.bits_per_block, 1, 0};
    const VideoCore::MipInfo& level = info.mips[0];
    for (auto _ : state) {
        for (uint32_t r = 0; r < level.size / e; ++r) {
            const uint32_t x = r % level.pitch, y = (r / level.pitch) % level.height;
            const uint32_t slice = r / (level.pitch * level.height);
            const uint32_t address = TilingReference::ElementAddress(surface, 0, x, y, slice, level.pitch,
                                                                     level.height);
            std::memcpy(linear.data() + uint64_t{r} * e, tiled.data() + address / e * e, e);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * info.guest_size);
    state.SetLabel(kSurfaces[state.range(0)].name);
}

void Surfaces(benchmark::internal::Benchmark* b) {
    for (int64_t i = 0; i < int64_t(std::size(kSurfaces)); ++i)
        b->Arg(i);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Detile)->Apply(Surfaces);
BENCHMARK(BM_CopyBuffer)->Apply(Surfaces);
BENCHMARK(BM_Memcpy)->Apply(Surfaces);
BENCHMARK(BM_MemcpyPool)->Apply(Surfaces);
BENCHMARK(BM_ReferenceDetile)->Apply(Surfaces);

// Creating one detiling pipeline (layouts and module included), macro- and micro-tiled.
void BM_PipelineCreation(benchmark::State& state) {
    Device& d = TheDevice();
    const VideoCore::ImageInfo info = InfoOf(kSurfaces[state.range(0)]);
    for (auto _ : state) {
        VideoCore::TileManager tiles(d.instance, d.scheduler, d.runtime, d.stream);
        benchmark::DoNotOptimize(tiles.GetTilingPipeline(info, false));
    }
    state.SetLabel(kSurfaces[state.range(0)].name);
}
BENCHMARK(BM_PipelineCreation)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fixed cost of a dispatch: a 64x64 surface of 32-bit elements, detiled and waited for.
void BM_SmallDispatch(benchmark::State& state) {
    Device& d = TheDevice();
    const VideoCore::ImageInfo info =
        TilingCases::MakeInfo({"", 64, 64, 1, 1, false, 0, false}, TileMode::Thin1DThin, 32);
    VideoCore::Buffer input(d.instance, 0, info.guest_size, MemoryType::DeviceLocal, "tiling bench");
    (void)d.tiles.DetileImage(&input, 0, info);
    d.scheduler.Finish();
    for (auto _ : state) {
        (void)d.tiles.DetileImage(&input, 0, info);
        d.scheduler.Finish();
    }
}
BENCHMARK(BM_SmallDispatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
