// Real faults on watched guest memory: threads store to and load from pages of the runtime's own guest memory that
// the page manager protects; the runtime's fault handler hands each fault to the page manager, whose routing
// reaches a rasterizer that unwatches the page, and the access is retried. Also the host protection itself, read
// back from /proc/self/maps after watcher patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/stats.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "gpu/shim/bridge.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "video_core/page_manager.h"
#include "video_core/page_manager_impl.h"

// A store at a known instruction: the no-wait site list names it by its offset from the image base the test sets.
extern "C" char zeltor_test_store_site[];
extern "C" __attribute__((noinline)) void StoreAtSite(volatile uint64_t* at, uint64_t value) {
    asm volatile(
        ".globl zeltor_test_store_site\n"
        "zeltor_test_store_site:\n"
        "movq %1, (%0)\n" ::"r"(at),
        "r"(value)
        : "memory");
}

namespace {

namespace gm = guest_memory;
using VideoCore::kPageSize;
constexpr uint64_t kSiteOffset = 0x1000;
constexpr int32_t kGuestReadWrite = 0x33;
constexpr int32_t kGuestReadOnly = 0x11;

// Read once, on the first fault (the profile) and the first write fault off the GPU side: set before any test runs.
const bool site_list_set =
    setenv("ZELTOR_NOWAIT_WRITES", "0x1000", 1) == 0 && setenv("ZELTOR_FAULT_PROFILE", "1", 1) == 0;

// The profile's clock: the steady clock plus what a test adds, so that windows pass at once.
std::atomic<uint64_t> clock_advance{0};
uint64_t AdvancedClock() {
    return VideoCore::PageManager::Impl::SteadyNs() + clock_advance.load();
}

__attribute__((noinline)) void PlainStore(volatile uint64_t* at, uint64_t value) {
    *at = value;
}

struct Fault {
    uint64_t address;
    bool write, gpu_side, no_wait;
    bool operator==(const Fault&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Fault& f) {
    return out << std::hex << f.address << (f.write ? " write" : " read") << (f.gpu_side ? " gpu-side" : "")
               << (f.no_wait ? " no-wait" : "");
}

// Stands for the caches: a handled fault takes the page's watchers off (both kinds for a write, as an invalidation
// after readback does; read watchers for a read).
class UnwatchingRasterizer : public Vulkan::Rasterizer {
public:
    bool OnWriteFault(uint64_t address, bool gpu_side, bool no_wait) override {
        Note({address, true, gpu_side, no_wait});
        Unwatch(address, true);
        return true;
    }
    bool ReadMemory(uint64_t address, uint64_t size, bool gpu_side) override {
        EXPECT_EQ(size, 8u);
        Note({address, false, gpu_side, false});
        Unwatch(address, false);
        return true;
    }
    std::vector<Fault> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(faults, {});
    }
    VideoCore::PageManager* manager = nullptr;

private:
    void Note(const Fault& fault) {
        std::lock_guard lock(mutex);
        faults.push_back(fault);
    }
    // Serialised, as a cache's own lock serialises its watchers: of two threads faulting on one page, the second
    // finds nothing left to remove.
    void Unwatch(uint64_t address, bool write) {
        std::lock_guard lock(unwatch_mutex);
        const uint64_t page = address & ~(kPageSize - 1);
        const VideoCore::PageState state = manager->GetImpl().ReadPageState(page / kPageSize);
        for (int i = 0; i < state.read_watchers; ++i) manager->UpdatePageWatchers<false, true>(page, 1);
        if (write)
            for (int i = 0; i < state.write_watchers; ++i) manager->UpdatePageWatchers<false, false>(page, 1);
    }
    std::mutex mutex, unwatch_mutex;
    std::vector<Fault> faults;
};

// The protection of each 4 KiB page of [start, end) as /proc/self/maps shows it: "rw", "r-" or "--".
std::vector<std::string> MappedProtection(uint64_t start, uint64_t end) {
    std::vector<std::string> pages((end - start) / kPageSize, "??");
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uint64_t lo = 0, hi = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
        for (uint64_t p = std::max(lo, start); p < std::min(hi, end); p += kPageSize)
            pages[(p - start) / kPageSize] = std::string(perms, 2);
    }
    return pages;
}

std::string FromCounts(const VideoCore::PageState& s) {
    return s.read_watchers ? "--" : s.write_watchers ? "r-" : "rw";
}

class GuestFaults : public ::testing::Test {
protected:
    static constexpr uint64_t kBytes = 64 * kPageSize;

    void SetUp() override {
        ASSERT_TRUE(site_list_set);
        static std::once_flag once;
        std::call_once(once, [] { runtime_faults_install(); });
        gpu_enabled = 1;
        runtime_memory_reserve();
        runtime_connect_gpu();
        gm::clear();
        void* at = reinterpret_cast<void*>(gm::user_start + 0x400000);
        ASSERT_EQ(kernel_memory::map_flexible(&at, kBytes, kGuestReadWrite, gm::map_fixed), 0);
        base = reinterpret_cast<uint64_t>(at);
        rasterizer.MapMemory(base, kBytes);
        manager = std::make_unique<VideoCore::PageManager>(&rasterizer);
        rasterizer.manager = manager.get();
        ZeltorGuestImage::base.store(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(zeltor_test_store_site) - kSiteOffset));
    }
    void TearDown() override {
        manager.reset();
        ZeltorGuestImage::base.store(nullptr);
        gm::clear();
    }
    volatile uint64_t* Word(uint64_t page, uint64_t offset = 0x128) const {
        return reinterpret_cast<volatile uint64_t*>(base + page * kPageSize + offset);
    }
    // Runs `fn` on a thread of its own that has the alternate stack the fault handler runs on.
    template <typename Fn>
    static void OnThread(Fn&& fn, bool gpu_side = false) {
        std::thread([&] {
            runtime_fault_thread_attach();
            Vulkan::Rasterizer::SetGpuSideThread(gpu_side);
            fn();
        }).join();
    }
    // Whether the store faults past every handler: caught by a recovery point.
    static bool StoreIsRefused(volatile uint64_t* at) {
        bool refused = false;
        OnThread([&] {
            zeltor_jmp_buf buffer;
            runtime_fault_recover = &buffer;
            if (zeltor_setjmp(&buffer) == 0) {
                PlainStore(at, 1);
                runtime_fault_recover = nullptr;
            } else {
                refused = true;
            }
        });
        return refused;
    }

    uint64_t base = 0;
    UnwatchingRasterizer rasterizer;
    std::unique_ptr<VideoCore::PageManager> manager;
};

TEST_F(GuestFaults, EachKindFaultsOnceAndIsRetried) {
    struct Case {
        const char* name;
        bool read_watch;
        bool store;
        bool at_site;
        bool gpu_side;
    };
    const Case cases[] = {
        {"store to a write-watched page", false, true, false, false},
        {"store at a no-wait site", false, true, true, false},
        {"store at the site on a GPU-side thread", false, true, true, true},
        {"load from a read-watched page", true, false, false, false},
        {"store to a read-watched page", true, true, false, false},
    };
    uint64_t page = 0;
    for (const Case& c : cases) {
        ++page;
        volatile uint64_t* word = Word(page);
        *word = 41;
        if (c.read_watch)
            manager->UpdatePageWatchers<true, true>(base + page * kPageSize, kPageSize);
        else
            manager->UpdatePageWatchers<true, false>(base + page * kPageSize, kPageSize);
        const uint64_t gpu_faults = ZeltorStats::gpu_signal_faults.load();
        uint64_t loaded = 0;
        OnThread(
            [&] {
                if (!c.store)
                    loaded = *word;
                else if (c.at_site)
                    StoreAtSite(word, 42);
                else
                    PlainStore(word, 42);
            },
            c.gpu_side);
        const Fault want{reinterpret_cast<uint64_t>(word), c.store, c.gpu_side, c.at_site && !c.gpu_side};
        EXPECT_EQ(rasterizer.Take(), std::vector<Fault>{want}) << c.name;
        EXPECT_EQ(c.store ? uint64_t(*word) : loaded, c.store ? 42u : 41u) << c.name;
        EXPECT_EQ(ZeltorStats::gpu_signal_faults.load() - gpu_faults, c.gpu_side ? 1u : 0u) << c.name;
    }
}

// Threads store to one watched page at once: whichever handler comes second finds the page already unwatched and
// has its store retried, not reported.
TEST_F(GuestFaults, ConcurrentStoresToOneWatchedPageAllComplete) {
    constexpr int kThreads = 8, kRounds = 200;
    std::barrier start(kThreads + 1), done(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            runtime_fault_thread_attach();
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();
                PlainStore(Word(9, uint64_t(t) * 8), uint64_t(round));
                done.arrive_and_wait();
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        manager->UpdatePageWatchers<true, false>(base + 9 * kPageSize, kPageSize);
        start.arrive_and_wait();
        done.arrive_and_wait();
        for (int t = 0; t < kThreads; ++t) ASSERT_EQ(*Word(9, uint64_t(t) * 8), uint64_t(round));
        ASSERT_EQ(manager->GetImpl().ReadPageState(base / kPageSize + 9).write_watchers, 0);
        ASSERT_FALSE(rasterizer.Take().empty());
    }
    for (std::thread& thread : threads) thread.join();
}

// A fault that is not the page manager's goes on to the runtime: the guest's own read-only page inside a GPU-mapped
// range, and any fault once the page manager is gone.
TEST_F(GuestFaults, FaultsWithoutAWatcherAreNotTaken) {
    ASSERT_EQ(kernel_memory::kernel_mprotect(reinterpret_cast<void*>(base), 0x4000, kGuestReadOnly), 0);
    EXPECT_TRUE(StoreIsRefused(Word(0)));
    EXPECT_EQ(rasterizer.Take(), std::vector<Fault>{});

    manager->UpdatePageWatchers<true, false>(base + 8 * kPageSize, kPageSize);
    manager.reset();
    EXPECT_TRUE(StoreIsRefused(Word(8)));
    EXPECT_EQ(rasterizer.Take(), std::vector<Fault>{});
}

// Host copies out of guest memory read the backing, so a no-access page gives its bytes and raises no fault, and
// what lies past the mapping comes out as zeros.
TEST_F(GuestFaults, HostCopiesReadWatchedPagesWithoutFaulting) {
    for (uint64_t i = 0; i < kBytes / 8; ++i) *Word(0, i * 8) = i * 0x0101010101010101;
    manager->UpdatePageWatchers<true, true>(base, kBytes);
    std::vector<uint64_t> out(kBytes / 8 + 512, ~uint64_t(0));
    Core::MemoryManager::Instance().CopySparseMemory(base, out.data(), out.size() * 8);
    for (uint64_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < kBytes / 8 ? i * 0x0101010101010101 : 0) << i;
    EXPECT_EQ(rasterizer.Take(), std::vector<Fault>{});
    manager->UpdatePageWatchers<false, true>(base, kBytes);
}

TEST(NoWaitSites, ListsParseUpToTheFirstEntryWithoutDigits) {
    struct Case {
        const char* text;
        std::vector<uint64_t> sites;
    };
    const Case cases[] = {
        {"0x1a2b,3c4d", {0x1a2b, 0x3c4d}},
        {"1a2b,,3c4d", {0x1a2b}},
        {"zz", {}},
        {"", {}},
        {" 0X10; 20 30", {0x10, 0x20, 0x30}},
        {"5,", {5}},
    };
    for (const Case& c : cases) EXPECT_EQ(VideoCore::PageManager::Impl::ParseNoWaitSites(c.text), c.sites) << c.text;
}

// Faults are counted per instruction; the first fault 5 s after the last report prints the window and empties it.
TEST_F(GuestFaults, ProfileReportsSitesPerWindow) {
    VideoCore::PageManager::Impl::profile_clock = AdvancedClock;
    const auto store_fault = [&](uint64_t page, bool at_site) {
        manager->UpdatePageWatchers<true, false>(base + page * kPageSize, kPageSize);
        OnThread([&] { at_site ? StoreAtSite(Word(page), 1) : PlainStore(Word(page), 1); });
    };
    // Close whatever window earlier faults opened.
    testing::internal::CaptureStdout();
    clock_advance += 6'000'000'000;
    store_fault(1, false);
    testing::internal::GetCapturedStdout();

    store_fault(2, true);
    store_fault(3, true);
    testing::internal::CaptureStdout();
    store_fault(4, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    clock_advance += 5'000'000'000;
    testing::internal::CaptureStdout();
    store_fault(5, true);
    const std::string report = testing::internal::GetCapturedStdout();
    VideoCore::PageManager::Impl::profile_clock = &VideoCore::PageManager::Impl::SteadyNs;

    EXPECT_EQ(report.rfind("Fault profile (5 s; guest offsets): [W ", 0), 0u) << report;
    EXPECT_NE(report.find("[W 0x1000<-"), std::string::npos) << report;
    EXPECT_NE(report.find(" x3 "), std::string::npos) << "three faults at the site: " << report;
    std::ostringstream last;
    last << "@" << std::hex << std::showbase << reinterpret_cast<uint64_t>(Word(5)) << " stack";
    EXPECT_NE(report.find(last.str()), std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');
    EXPECT_EQ(std::count(report.begin(), report.end(), '['), 2) << report;
}

// Random watcher patterns over 64 pages: after each, every page's host protection is the one its counts give.
TEST_F(GuestFaults, HostProtectionFollowsTheCounts) {
    std::mt19937 rng(5);
    std::vector<std::pair<int, int>> held;  // (first page, pages) of each watcher, kind by sign of pages
    for (int step = 0; step < 200; ++step) {
        if (held.empty() || rng() % 3 != 0) {
            const int first = int(rng() % 60), pages = 1 + int(rng() % 4);
            const bool read = rng() % 4 == 0;
            if (read)
                manager->UpdatePageWatchers<true, true>(base + first * kPageSize, pages * kPageSize);
            else
                manager->UpdatePageWatchers<true, false>(base + first * kPageSize, pages * kPageSize);
            held.emplace_back(first, read ? -pages : pages);
        } else {
            const size_t i = rng() % held.size();
            const auto [first, pages] = held[i];
            if (pages < 0)
                manager->UpdatePageWatchers<false, true>(base + first * kPageSize, -pages * kPageSize);
            else
                manager->UpdatePageWatchers<false, false>(base + first * kPageSize, pages * kPageSize);
            held.erase(held.begin() + long(i));
        }
        const std::vector<std::string> actual = MappedProtection(base, base + kBytes);
        for (uint64_t p = 0; p < kBytes / kPageSize; ++p)
            ASSERT_EQ(actual[p], FromCounts(manager->GetImpl().ReadPageState(base / kPageSize + p)))
                << "page " << p << " step " << step;
    }
}

}  // namespace
