// Getting stored pipelines back, on lavapipe, in one run with fresh user and Mesa cache directories: N graphics
// pipelines (2,000 by default; the first argument changes it) are built cold through the pipeline cache, then
// restored by the blocking warm-up (without and with ZELTOR_PARALLEL_WARMUP) and by the background warm-up.
// Per pipeline: read and check (everything but module and driver pipeline creation), module, driver pipeline.
// Goals: read and check at most 10% of the driver's time per pipeline; the background pump's longest call at
// most 1 ms. Also the store's Save latency against a synchronous write and rename of the same 10 KB.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/code_words.h"
#include "tests/support/low_memory.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_create.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_warmup.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

constexpr uint64_t kGuestBytes = 1 << 20;

double Ms(uint64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

// Guest memory for the shader fixtures, one 4 KiB slot each; a shader and its info must fit in its
// slot.
struct Guest {
    uint8_t* base = static_cast<uint8_t*>(test_support::MapBelow40Bits(kGuestBytes));
    uint64_t used = 0;
    uint64_t Place(const std::string& fixture, uint64_t hash) {
        uint8_t* at = base + used;
        used += 0x1000;
        test_support::WriteShaderWithInfo(at, test_support::ReadWords(std::string(PIPELINE_FIXTURE_DIR) + "/" +
                                                                      fixture + ".bin"),
                                          hash);
        return reinterpret_cast<uint64_t>(at);
    }
};

// Owns what outlives a single pipeline cache: device, scheduler, shaders and registers. Cache()
// makes a new cache over them for each phase, so what one phase passes to the next goes through
// the store and the driver's own cache directory, not through the cache object.
struct Bench {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, false};
    Guest guest;
    AmdGpu::Regs regs{};
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
    uint64_t hash = 0;
    std::array<std::pair<uint64_t, uint64_t>, 2> pairs{};

    Bench() {
        regs.SetDefaults();
        pairs = {{{guest.Place("vs_fullscreen", 0x5555'0000'0000'0005ull),
                   guest.Place("ps_colour", 0x6666'0000'0000'0006ull)},
                  {guest.Place("vs_const", 0x1111'0000'0000'0001ull),
                   guest.Place("ps_const", 0x2222'0000'0000'0002ull)}}};
        regs[0xA2D5] = 0;
        regs[0xA202] = 0x10 | 0xCC << 16;
        // Only the second of the two mask registers is fixed here; State sets 0xA08E for each
        // pipeline.
        regs[0xA08F] = 0xF;
        for (uint32_t i = 0; i < 6; ++i)
            regs[0xA318 + i] = std::array<uint32_t, 6>{0x100, 0, 0, 0, 10 << 2, 0}[i];
        regs[0xA1C5] = 9;
        regs[0xA1B3] = regs[0xA1B4] = 2;
        regs[0xA1B6] = 1;
        regs[0xA204] = 1u << 19;
    }

    // The callbacks capture this and the source points at regs and hash, so a cache must be gone
    // before its Bench. In main the cache is declared after the bench, which gives that order.
    std::unique_ptr<Vulkan::PipelineCache> Cache() {
        Vulkan::PipelineRegisterSource source;
        source.regs = &regs;
        source.compute_block = [this] { return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(block); };
        source.state_hash = &hash;
        source.clamp = [this](uint64_t address, uint64_t size) -> uint64_t {
            const auto start = reinterpret_cast<uint64_t>(guest.base);
            if (address < start || address >= start + kGuestBytes)
                return 0;
            return std::min(size, start + kGuestBytes - address);
        };
        // With asynchronous shaders off, the cold loop can count a non-null result as a pipeline
        // built by that very call.
        source.async_shaders = [] { return false; };
        return std::make_unique<Vulkan::PipelineCache>(instance, scheduler, source, 16);
    }

    // State i of the synthetic set: shader pair, write mask, blend, primitive.
    void State(uint32_t i) {
        // Reads i as a number with mixed digits: 2 shader pairs, 15 masks, 4 primitives, 21
        // blends, so 2 * 15 * 4 * 21 = 2520 different states before they repeat. For i = 1999:
        // pair 1, then 999 gives mask 10, 66 gives primitive 0x11 and 16 gives blend 16.
        const auto [vs, ps] = pairs[i % 2];
        i /= 2;
        regs[0x2C08] = static_cast<uint32_t>(ps >> 8);
        regs[0x2C09] = static_cast<uint32_t>(ps >> 40);
        regs[0x2C48] = static_cast<uint32_t>(vs >> 8);
        regs[0x2C49] = static_cast<uint32_t>(vs >> 40);
        // The added 1 keeps the mask within 1 to 15, so no state has an empty write mask.
        regs[0xA08E] = 1 + i % 15;
        i /= 15;
        static constexpr uint32_t kPrimitives[] = {4, 5, 0x11, 0x13};
        regs[0xC242] = kPrimitives[i % 4];
        i /= 4;
        const uint32_t blend = i % 21;
        // Digit 0 writes 0. Digits 1 to 20 set bit 30, put (blend - 1) % 10 in the low bits and
        // the tens in bit 8, so no two are alike: 16 gives 0x40000105.
        regs[0xA1E0] = blend == 0 ? 0 : 1u << 30 | (blend - 1) % 10 | ((blend - 1) / 10) << 8;
    }
};

// CPU time of the calling thread: a call's own work, without the time the machine's load took it off the processor.
uint64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t Now() {
    return Vulkan::WarmupSteadyNs();
}

// Nanoseconds. total is elapsed time, while module and driver are growth of global counters, so
// with work on several threads their sum can exceed total.
struct Split {
    uint64_t total = 0, module = 0, driver = 0;
};

// Runs the call once and takes the growth of the global counters, which are never reset. Work that
// another thread does in the meantime is counted too, so phases must not overlap.
template <typename F>
Split Measure(F&& run) {
    const uint64_t module = Vulkan::g_zeltor_warmup_module_ns.load();
    const uint64_t driver = Vulkan::g_zeltor_pipeline_driver_ns.load();
    const uint64_t began = Now();
    run();
    // A braced list is evaluated left to right, so the clock is read before the counters and their
    // loads stay out of the total.
    return {Now() - began, Vulkan::g_zeltor_warmup_module_ns.load() - module,
            Vulkan::g_zeltor_pipeline_driver_ns.load() - driver};
}

// Times the same 1000 blobs through the store's queue and as plain file writes. It opens a store
// object of its own, apart from the shared instance that holds the pipelines.
void SaveLatency(const std::filesystem::path& dir) {
    Storage::DataBase store;
    store.Open(dir, "SAVEBENCH");
    const std::vector<uint8_t> blob(10 * 1024, 0x5A);
    constexpr int kCount = 1000;
    uint64_t queued_max = 0;
    const uint64_t began = Now();
    for (int i = 0; i < kCount; ++i) {
        const uint64_t t = Now();
        // Save takes over the vector it is given, so each round needs a fresh copy. The copy is
        // made inside the timed span and counts as part of the cost of saving.
        std::vector<uint8_t> copy = blob;
        store.Save(Storage::BlobType::ShaderMeta, "blob" + std::to_string(i), std::move(copy));
        queued_max = std::max(queued_max, Now() - t);
    }
    const uint64_t queued = Now() - began;
    // Taken from the same start as queued, so written covers both the queueing and the wait for
    // the I/O thread to finish.
    store.Flush();
    const uint64_t written = Now() - began;
    const std::filesystem::path sync_dir = dir / "sync";
    std::filesystem::create_directories(sync_dir);
    const uint64_t sync_began = Now();
    for (int i = 0; i < kCount; ++i) {
        const std::filesystem::path target = sync_dir / ("blob" + std::to_string(i) + ".meta");
        std::filesystem::path temporary = target;
        temporary += ".tmp";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the rename. A named stream would still be open there, possibly with
        // bytes in its buffer.
        std::ofstream{temporary, std::ios::binary}.write(reinterpret_cast<const char*>(blob.data()),
                                                        static_cast<std::streamsize>(blob.size()));
        std::filesystem::rename(temporary, target);
    }
    const uint64_t sync = Now() - sync_began;
    // Ms gives milliseconds, so * 1000 / kCount is microseconds per blob: 5 ms for all 1000 is 5
    // us each.
    std::printf("Save of a 10 KB blob: %.2f us on average (longest %.2f us), the I/O thread done after %.1f ms for "
                "%d; a synchronous write and rename %.2f us each: Save takes %.1f%% of it\n",
                Ms(queued) * 1000 / kCount, Ms(queued_max) * 1000, Ms(written), kCount, Ms(sync) * 1000 / kCount,
                100.0 * static_cast<double>(queued) / static_cast<double>(sync));
    store.Close();
}

}  // namespace

// Runs the phases in a fixed order: the cold build fills the store, two blocking warm-ups and one
// background warm-up read it back, and the save test comes last. The percentages of cold need the
// first phase's total.
int main(int argc, char** argv) {
    const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 2000;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zeltor_warmup_bench_" + std::to_string(getpid()));
    // The process id keeps simultaneous runs apart, but ids are reused, so leftovers under this
    // name are removed; otherwise the cold phase could find stored pipelines.
    std::filesystem::remove_all(dir);
    // Must come before the Bench is made, because the driver picks up its cache directory from the
    // environment.
    setenv("MESA_SHADER_CACHE_DIR", (dir / "mesa").c_str(), 1);
    setenv("ZELTOR_GPU_USER_DIR", (dir / "user").c_str(), 1);
    unsetenv("ZELTOR_PARALLEL_WARMUP");
    // The user directory may have been read before main: the store is opened on this run's own directory.
    Storage::DataBase::Instance().Open(dir / "user" / "cache", "WARMUPBENCH");
    Bench bench;
    if (bench.guest.base == nullptr) {
        std::fprintf(stderr, "no guest memory below 2^40\n");
        return 1;
    }

    auto cache = bench.Cache();
    cache->CheckCacheProfile();
    uint32_t built = 0;
    const uint32_t translated = Vulkan::g_zeltor_shaders_translated.load();
    const Split cold = Measure([&] {
        for (uint32_t i = 0; i < count; ++i) {
            bench.State(i);
            built += cache->GetGraphicsPipeline({}, nullptr) != nullptr;
        }
    });
    const uint32_t cold_translated = Vulkan::g_zeltor_shaders_translated.load() - translated;
    // The cache is released while the store is still open, then the store is closed. Each phase
    // ends in this order, and the next one reopens the store.
    cache.reset();
    Storage::DataBase::Instance().Close();
    const auto reopen = [&] { Storage::DataBase::Instance().Open(dir / "user" / "cache", "WARMUPBENCH"); };
    std::printf("cold: %u pipelines built (%u shaders translated) in %.1f ms: %.3f ms each, driver pipeline %.3f "
                "ms each\n",
                built, cold_translated, Ms(cold.total), Ms(cold.total) / built, Ms(cold.driver) / built);

    // One blocking warm-up from a reopened store with a new cache. The environment variable is set
    // before the cache is made, so it holds for construction and warm-up alike.
    const auto warm = [&](const char* name, bool parallel) {
        if (parallel)
            setenv("ZELTOR_PARALLEL_WARMUP", "1", 1);
        else
            unsetenv("ZELTOR_PARALLEL_WARMUP");
        reopen();
        cache = bench.Cache();
        const uint32_t before = Vulkan::g_zeltor_shaders_translated.load();
        const Split split = Measure([&] { cache->WarmUp({}); });
        const size_t restored = cache->GraphicsKeys().size();
        // What remains of the elapsed time after module and driver work; the min keeps the
        // unsigned subtraction from wrapping. Totals of 400 ms, module 60 ms and driver 320 ms
        // leave 20 ms. Over 2000 pipelines that is 0.01 ms against 0.16 ms of driver time, 6.25%,
        // so the goal is met.
        const uint64_t read_check = split.total - std::min(split.total, split.module + (parallel ? 0 : split.driver));
        std::printf("%s: %zu restored (%u translated) in %.1f ms: %.3f ms each = %.1f%% of cold", name, restored,
                    Vulkan::g_zeltor_shaders_translated.load() - before, Ms(split.total),
                    Ms(split.total) / static_cast<double>(restored),
                    100.0 * static_cast<double>(split.total) / static_cast<double>(cold.total));
        // The split is printed just for the serial run, where summed driver time can be set
        // against elapsed time.
        if (!parallel) {
            const double driver_each = Ms(split.driver) / static_cast<double>(restored);
            const double check_each = Ms(read_check) / static_cast<double>(restored);
            std::printf("; read and check %.4f ms, module %.4f ms, driver pipeline %.4f ms each; read and check = "
                        "%.1f%% of the driver's time, goal at most 10%%: %s",
                        check_each, Ms(split.module) / static_cast<double>(restored), driver_each,
                        100.0 * check_each / driver_each, check_each <= 0.1 * driver_each ? "met" : "MISSED");
        }
        std::printf("\n");
        cache.reset();
        Storage::DataBase::Instance().Close();
    };
    warm("blocking warm-up", false);
    warm("blocking warm-up, ZELTOR_PARALLEL_WARMUP=1", true);
    unsetenv("ZELTOR_PARALLEL_WARMUP");

    reopen();
    cache = bench.Cache();
    const uint64_t began = Now();
    cache->StartBackgroundWarmUp();
    std::vector<uint64_t> calls;
    uint64_t cpu_max = 0;
    // Pumps until the warm-up reports its end; a null state, when there is no background warm-up,
    // ends the loop as well.
    while (cache->BackgroundState() != nullptr && !cache->BackgroundFinished()) {
        const uint64_t t = Now();
        const uint64_t cpu = ThreadCpuNs();
        cache->PumpWarmUp();
        calls.push_back(Now() - t);
        cpu_max = std::max(cpu_max, ThreadCpuNs() - cpu);
        // Leaves time between pumps, as other work in a frame would. The pause is outside the
        // per-call figures but inside the overall time printed below.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::sort(calls.begin(), calls.end());
    const auto percentile = [&](double p) {
        // Takes the element at the rounded-down position of the sorted calls: the median of 200
        // calls is index 99. The empty check comes first because size() - 1 would wrap around.
        return calls.empty() ? 0.0 : Ms(calls[static_cast<size_t>(p * static_cast<double>(calls.size() - 1))]);
    };
    if (const auto* state = cache->BackgroundState())
        std::printf("background warm-up: %u installed in %.1f ms; pump longest call %.3f ms (goal at most 1 ms: %s), "
                    "longest gap %.3f ms, %u batches\n",
                    state->installed, Ms(Now() - began), Ms(state->pump_max), state->pump_max <= 1'000'000 ? "met" : "MISSED",
                    Ms(state->gap_max), state->batches);
    // Elapsed time also counts waiting and preemption, so the longest call is judged a second time
    // by the thread's own CPU time.
    std::printf("background pump calls: %zu, median %.3f ms, 99th percentile %.3f ms; longest in thread CPU time "
                "%.3f ms (goal at most 1 ms: %s)\n",
                calls.size(), percentile(0.5), percentile(0.99), Ms(cpu_max), cpu_max <= 1'000'000 ? "met" : "MISSED");
    cache.reset();
    Storage::DataBase::Instance().Close();

    SaveLatency(dir / "save");
    std::filesystem::remove_all(dir);
    return 0;
}
