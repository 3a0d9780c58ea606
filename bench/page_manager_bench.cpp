// Page watching on the runtime's guest memory: watcher updates against the same protection changes made as bare
// mprotect calls, updates that cross no zero (no system call), the write-fault round trip through the runtime's
// handler and the page manager against a bare SIGSEGV handler that only calls mprotect, and the memory tracker's
// upload walk over clean memory.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>

#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/page_manager.h"

namespace {

namespace gm = guest_memory;
constexpr uint64_t kPage = 4096;
constexpr int kRanges = 1024;
// Each range is two pages with one untouched page after it, so that every range is its own protection call.
constexpr uint64_t kRangeStride = 3 * kPage;
constexpr uint64_t kThreadPages = 64;
// Each thread's pages lie in a 4 MiB region of their own, as unrelated guest data does.
constexpr uint64_t kThreadStride = 0x400000;
constexpr int kMaxThreads = 8;

constexpr uint64_t kStoreBytes = 0x100000;

// Unwatches a faulting page, as the caches do when a processor write reaches them: directly, or through a memory
// tracker that marks the page CPU-modified and widens the fault to an aligned window.
class UnwatchingRasterizer : public Vulkan::Rasterizer {
public:
    bool OnWriteFault(uint64_t address, bool, bool) override {
        faults.fetch_add(1, std::memory_order_relaxed);
        if (!tracker) {
            manager->UpdatePageWatchers<false, false>(address & ~(kPage - 1), kPage);
            return true;
        }
        tracker->MarkRegionAsCpuModified(address, 8);
        if (window) tracker->ExtendWriteFault(address & ~(window - 1), window);
        return true;
    }
    VideoCore::PageManager* manager = nullptr;
    VideoCore::MemoryTracker* tracker = nullptr;
    uint64_t window = 0;
    std::atomic<uint64_t> faults{0};
};

struct Guest {
    uint64_t ranges = 0;  // kRanges ranges
    uint64_t pages = 0;   // kThreadPages per benchmark thread
    uint64_t stores = 0;  // kStoreBytes of sequential stores
    UnwatchingRasterizer rasterizer;
    std::unique_ptr<VideoCore::PageManager> manager;
};

Guest& SharedGuest() {
    static Guest* guest = [] {
        runtime_memory_reserve();
        runtime_faults_install();
        runtime_connect_gpu();  // the GPU side's calls into guest memory (page protection)
        gpu_enabled = 1;
        auto* g = new Guest;
        const uint64_t range_bytes = kRanges * kRangeStride, page_bytes = kMaxThreads * kThreadStride;
        void* at = reinterpret_cast<void*>(gm::user_start + 0x1000000 - range_bytes);
        kernel_memory::map_flexible(&at, range_bytes + page_bytes + kStoreBytes, 0x33, gm::map_fixed);
        g->ranges = reinterpret_cast<uint64_t>(at);
        g->pages = g->ranges + range_bytes;
        g->stores = g->pages + page_bytes;
        g->rasterizer.MapMemory(g->ranges, range_bytes + page_bytes + kStoreBytes);
        g->manager = std::make_unique<VideoCore::PageManager>(&g->rasterizer);
        g->rasterizer.manager = g->manager.get();
        return g;
    }();
    return *guest;
}

// Every update adds or removes the only watcher of its range: one protection call each.
void BM_WatcherUpdatesCrossingZero(benchmark::State& state) {
    Guest& g = SharedGuest();
    for (auto _ : state) {
        for (int i = 0; i < kRanges; ++i) g.manager->UpdatePageWatchers<true, false>(g.ranges + i * kRangeStride, 2 * kPage);
        for (int i = 0; i < kRanges; ++i) g.manager->UpdatePageWatchers<false, false>(g.ranges + i * kRangeStride, 2 * kPage);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kRanges);
}
BENCHMARK(BM_WatcherUpdatesCrossingZero);

// The same protection changes as bare system calls.
void BM_BareMprotect(benchmark::State& state) {
    Guest& g = SharedGuest();
    for (auto _ : state) {
        for (int i = 0; i < kRanges; ++i)
            mprotect(reinterpret_cast<void*>(g.ranges + i * kRangeStride), 2 * kPage, PROT_READ);
        for (int i = 0; i < kRanges; ++i)
            mprotect(reinterpret_cast<void*>(g.ranges + i * kRangeStride), 2 * kPage, PROT_READ | PROT_WRITE);
    }
    state.SetItemsProcessed(state.iterations() * 2 * kRanges);
}
BENCHMARK(BM_BareMprotect);

// Every range already has a watcher: counts go 1 -> 2 -> 1 and no protection changes.
void BM_WatcherUpdatesNoCrossing(benchmark::State& state) {
    Guest& g = SharedGuest();
    for (int i = 0; i < kRanges; ++i) g.manager->UpdatePageWatchers<true, false>(g.ranges + i * kRangeStride, 2 * kPage);
    for (auto _ : state) {
        for (int i = 0; i < kRanges; ++i) g.manager->UpdatePageWatchers<true, false>(g.ranges + i * kRangeStride, 2 * kPage);
        for (int i = 0; i < kRanges; ++i) g.manager->UpdatePageWatchers<false, false>(g.ranges + i * kRangeStride, 2 * kPage);
    }
    for (int i = 0; i < kRanges; ++i) g.manager->UpdatePageWatchers<false, false>(g.ranges + i * kRangeStride, 2 * kPage);
    state.SetItemsProcessed(state.iterations() * 2 * kRanges);
}
BENCHMARK(BM_WatcherUpdatesNoCrossing);

// Watch a page, store to it: the fault reaches the page manager, which unwatches it, and the store is retried.
void BM_WriteFaultRoundTrip(benchmark::State& state) {
    Guest& g = SharedGuest();
    runtime_fault_thread_attach();
    const uint64_t mine = g.pages + uint64_t(state.thread_index()) * kThreadStride;
    uint64_t n = 0;
    for (auto _ : state) {
        const uint64_t page = mine + (n++ % kThreadPages) * kPage;
        g.manager->UpdatePageWatchers<true, false>(page, kPage);
        *reinterpret_cast<volatile uint64_t*>(page) = n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteFaultRoundTrip)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BareHandler(int, siginfo_t* info, void*) {
    const uint64_t page = reinterpret_cast<uint64_t>(info->si_addr) & ~(kPage - 1);
    mprotect(reinterpret_cast<void*>(page), kPage, PROT_READ | PROT_WRITE);
}

// The floor: a handler that does nothing but open the page, on plain anonymous memory.
void BM_BareFaultRoundTrip(benchmark::State& state) {
    static uint8_t* memory = static_cast<uint8_t*>(mmap(nullptr, kMaxThreads * kThreadPages * kPage,
                                                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    static std::mutex mutex;
    static int inside = 0;
    static struct sigaction saved;
    {
        std::lock_guard lock(mutex);
        if (inside++ == 0) {
            struct sigaction action = {};
            action.sa_sigaction = BareHandler;
            action.sa_flags = SA_SIGINFO | SA_NODEFER;
            sigaction(SIGSEGV, &action, &saved);
        }
    }
    uint8_t* mine = memory + size_t(state.thread_index()) * kThreadPages * kPage;
    uint64_t n = 0;
    for (auto _ : state) {
        uint8_t* page = mine + (n++ % kThreadPages) * kPage;
        mprotect(page, kPage, PROT_READ);
        *reinterpret_cast<volatile uint64_t*>(page) = n;
    }
    state.SetItemsProcessed(state.iterations());
    std::lock_guard lock(mutex);
    if (--inside == 0) sigaction(SIGSEGV, &saved, nullptr);
}
BENCHMARK(BM_BareFaultRoundTrip)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Sequential 8-byte stores over 1 MiB of uploaded (so write-watched) memory, with and without a fault window.
void BM_SequentialStoreFaults(benchmark::State& state) {
    Guest& g = SharedGuest();
    runtime_fault_thread_attach();
    VideoCore::MemoryTracker tracker(g.manager.get());
    g.rasterizer.tracker = &tracker;
    g.rasterizer.window = uint64_t(state.range(0));
    const uint64_t faults_before = g.rasterizer.faults.load();
    for (auto _ : state) {
        state.PauseTiming();
        tracker.ForEachUploadRange(g.stores, kStoreBytes, false, [](uint64_t, uint64_t) {}, [] {});
        state.ResumeTiming();
        for (uint64_t offset = 0; offset < kStoreBytes; offset += 8)
            *reinterpret_cast<volatile uint64_t*>(g.stores + offset) = offset;
    }
    state.counters["faults_per_MiB"] = double(g.rasterizer.faults.load() - faults_before) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * kStoreBytes);
    g.rasterizer.tracker = nullptr;
    // Leave no watcher behind for the other benchmarks' pages.
    tracker.MarkRegionAsCpuModified(g.stores, kStoreBytes);
}
BENCHMARK(BM_SequentialStoreFaults)->ArgName("window")->Arg(0)->Arg(0x40000);

// The upload walk over 256 regions whose pages are all clean: the lock-free check skips every region.
void BM_UploadWalkCleanMemory(benchmark::State& state) {
    constexpr uint64_t kRegions = 256;
    constexpr uint64_t kBase = 0x40'0000'0000;  // nothing mapped: protection calls change nothing
    Guest& g = SharedGuest();
    const uint64_t bytes = kRegions * VideoCore::MemoryTracker::kRegionBytes;
    g.rasterizer.MapMemory(kBase, bytes);
    VideoCore::MemoryTracker tracker(g.manager.get());
    tracker.ForEachUploadRange(kBase, bytes, false, [](uint64_t, uint64_t) {}, [] {});
    uint64_t ranges = 0;
    for (auto _ : state)
        tracker.ForEachUploadRange(kBase, bytes, false, [&](uint64_t, uint64_t) { ++ranges; }, [] {});
    benchmark::DoNotOptimize(ranges);
    state.counters["time_per_region"] =
        benchmark::Counter(double(state.iterations() * kRegions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UploadWalkCleanMemory);

}  // namespace

BENCHMARK_MAIN();
