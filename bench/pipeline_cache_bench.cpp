// The pipeline cache's hit path on lavapipe. Targets: the map step (hash, find, compare over the 352-byte key) at
// most 2.5x a bare XXH3-64 of the same bytes; a prepared draw at most 0.5x the live-key hit; XXH3-64 no slower
// than std::hash<std::string_view> on the same bytes. The full VS+PS hit is reported.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <tsl/robin_map.h>
#include <xxhash.h>

#include "bench/timing_reporter.h"
#include "tests/support/code_words.h"
#include "tests/support/low_memory.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::GraphicsPipelineKey;

// 1024 distinct keys as the map holds them after a while of play; the looked-up one sits among them.
struct KeySet {
    // Kept in insertion order beside the map, so a benchmark can take key i by index; the map's
    // value for that key is the same i.
    std::vector<GraphicsPipelineKey> keys;
    tsl::robin_map<GraphicsPipelineKey, int, Vulkan::GraphicsPipelineKeyHash> map;

    KeySet() {
        // At most half of the buckets may fill, so 1024 entries need at least 2048 buckets and
        // probe runs stay short.
        map.max_load_factor(0.5f);
        for (uint32_t i = 0; i < 1024; ++i) {
            GraphicsPipelineKey key;
            // The benchmarks hash all sizeof(key) bytes, so padding and unset fields must hold
            // known zeros, or equal keys could hash differently.
            std::memset(&key, 0, sizeof(key));
            // The low bits carry i, which by itself makes each of the 1024 keys different.
            key.stage_hash[0] = 0x1234'5678'0000'0000ull + i;
            // The product wraps modulo 2^64 and changes high bits as well as low ones; i = 0
            // leaves 0x9ABC'0000'0000'0000 as it is.
            key.stage_hash[3] = 0x9ABC'0000'0000'0000ull ^ (uint64_t{i} * 0x9E3779B97F4A7C15ull);
            key.color_count = 1;
            key.rop3 = 0xCC;
            // The shift binds tighter than the or: 4 | 64 = 0x44.
            key.raster_state = 4 | 2 << 5;
            keys.push_back(key);
            map.emplace(key, static_cast<int>(i));
        }
    }
};

// The set is built on the first call. The benchmarks call this before their timed loop, so filling
// the map is not measured.
KeySet& Keys() {
    static KeySet set;
    return set;
}

void BM_BareXxh3Key(benchmark::State& state) {
    const GraphicsPipelineKey& key = Keys().keys[517];
    for (auto _ : state) {
        // Handing out the address makes the compiler assume the bytes may have changed, so the
        // hash cannot be computed once and reused for every iteration.
        benchmark::DoNotOptimize(&key);
        benchmark::DoNotOptimize(XXH3_64bits(&key, sizeof(key)));
    }
}
BENCHMARK(BM_BareXxh3Key);

void BM_StdHashKey(benchmark::State& state) {
    const GraphicsPipelineKey& key = Keys().keys[517];
    for (auto _ : state) {
        benchmark::DoNotOptimize(&key);
        benchmark::DoNotOptimize(
            std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&key), sizeof(key))));
    }
}
BENCHMARK(BM_StdHashKey);

// Hash, find and the byte comparison of a hit.
void BM_MapStep(benchmark::State& state) {
    KeySet& set = Keys();
    const GraphicsPipelineKey key = set.keys[517];
    for (auto _ : state) {
        benchmark::DoNotOptimize(&key);
        // Key 517 was inserted by KeySet, so the find succeeds and the iterator can be
        // dereferenced without a check against end().
        const auto it = set.map.find(key);
        benchmark::DoNotOptimize(it->second);
    }
}
BENCHMARK(BM_MapStep);

// A pipeline cache on the device with a VS+PS pipeline built, the registers set by register packets.
struct Device {
    // 1 MiB, which Place hands out in 4 KiB steps.
    static constexpr uint64_t kGuestBytes = 1 << 20;
    Vulkan::Instance instance{-1, false};
    // Members are destroyed in reverse order, so the cache goes before the scheduler and the
    // instance it was built on. Keep it declared after both.
    Vulkan::Scheduler scheduler{instance, false};
    AmdGpu::Regs regs{};
    std::array<uint32_t, AmdGpu::ComputeBlockDwords> block{};
    uint64_t hash = 0;
    uint8_t* guest = static_cast<uint8_t*>(test_support::MapBelow40Bits(kGuestBytes));
    uint64_t used = 0;
    std::unique_ptr<Vulkan::PipelineCache> cache;
    Vulkan::PipelineWorkerContext context;
    Vulkan::PipelineSelection selection;
    AmdGpu::Regs copy{};
    Vulkan::PreparedDraw prepared{};
    bool ready = false;

    // Writes the shader into the next 4 KiB slot and returns its address. Code and info together
    // must fit in 0x1000 bytes, or the next shader overwrites their end.
    uint64_t Place(const std::vector<uint32_t>& code, uint64_t shader_hash) {
        uint8_t* at = guest + used;
        used += 0x1000;
        test_support::WriteShaderWithInfo(at, code, shader_hash);
        return reinterpret_cast<uint64_t>(at);
    }
    // Builds one type 3 packet: header, register offset from the bank's base, then the values for
    // consecutive registers. The count includes the offset word, so Context(0xA08E, {0xF, 0xF})
    // passes 3 and sets 0xA08E and 0xA08F.
    void Set(AmdGpu::PM4ItOpcode opcode, uint32_t base, uint32_t reg, std::vector<uint32_t> values) {
        std::vector<uint32_t> packet{AmdGpu::PM4Header::Type3(opcode, static_cast<uint32_t>(values.size() + 1)).raw,
                                     reg - base};
        packet.insert(packet.end(), values.begin(), values.end());
        AmdGpu::ApplyGraphicsRegisterPacket(regs, reinterpret_cast<const AmdGpu::PM4Header*>(packet.data()), hash,
                                            nullptr);
    }
    void Context(uint32_t reg, std::vector<uint32_t> values) {
        Set(AmdGpu::PM4ItOpcode::SetContextReg, AmdGpu::ContextRegBase, reg, std::move(values));
    }
    void Sh(uint32_t reg, std::vector<uint32_t> values) {
        Set(AmdGpu::PM4ItOpcode::SetShReg, AmdGpu::ShRegBase, reg, std::move(values));
    }

    // Places the shaders, sets the registers, builds the pipeline through the live path and then
    // records a prepared draw of the same state. Each early return leaves ready false, which the
    // hit benchmarks report as an error instead of timing a miss.
    Device() {
        if (guest == nullptr)
            return;
        regs.SetDefaults();
        const std::string dir = PIPELINE_FIXTURE_DIR;
        const uint64_t vs = Place(test_support::ReadWords(dir + "/vs_fullscreen.bin"), 0x5555'0000'0000'0005ull);
        const uint64_t ps = Place(test_support::ReadWords(dir + "/ps_colour.bin"), 0x6666'0000'0000'0006ull);
        Vulkan::PipelineRegisterSource source;
        source.regs = &regs;
        source.compute_block = [this] { return std::span<const uint32_t, AmdGpu::ComputeBlockDwords>(block); };
        source.state_hash = &hash;
        // Tells the cache how many bytes it may read at an address: 0 outside the guest block,
        // otherwise the size cut at its end. For start + 0xFF000 and size 0x2000 it answers
        // 0x1000.
        source.clamp = [this](uint64_t address, uint64_t size) -> uint64_t {
            const auto start = reinterpret_cast<uint64_t>(guest);
            if (address < start || address >= start + kGuestBytes)
                return 0;
            return std::min(size, start + kGuestBytes - address);
        };
        source.async_shaders = [] { return false; };
        cache = std::make_unique<Vulkan::PipelineCache>(instance, scheduler, source, 16);
        // A code address is split over two registers, bits 8 to 39 and the bits from 40 up. The
        // low 8 bits are dropped, so code must be 256-byte aligned; the page-sized slots of Place
        // keep that offset aligned. 0x12'3456'7000 becomes 0x12345670 and 0.
        Sh(0x2C08, {static_cast<uint32_t>(ps >> 8), static_cast<uint32_t>(ps >> 40), 0, 0});
        Sh(0x2C48, {static_cast<uint32_t>(vs >> 8), static_cast<uint32_t>(vs >> 40), 0, 0});
        Context(0xA2D5, {0});
        Set(AmdGpu::PM4ItOpcode::SetUconfigReg, AmdGpu::UconfigRegBase, 0xC242, {4});
        Context(0xA202, {0x10 | 0xCC << 16});
        Context(0xA08E, {0xF, 0xF});
        // Six consecutive registers from 0xA318; the fifth, 0xA31C, gets 10 << 2 = 40.
        Context(0xA318, {0x100, 0, 0, 0, 10 << 2, 0});
        Context(0xA1C5, {9});
        Context(0xA1B3, {2, 2});
        Context(0xA1B6, {1});
        Context(0xA204, {1u << 19});
        // This first request builds the pipeline, so the benchmarks' later requests for the same
        // state are hits.
        if (cache->GetGraphicsPipeline({}, nullptr) == nullptr)
            return;
        // The snapshot must come after the last register packet, since the prepared key has to
        // describe the same state as the live registers.
        copy = regs;
        selection.regs = &copy;
        selection.worker_context = &context;
        if (!cache->PrepareGraphicsPipeline(selection))
            return;
        // No packet is applied after this, so the stored hash stays equal to the one the cache
        // reads through state_hash.
        prepared.state_hash = hash;
        prepared.key = selection.key;
        prepared.stage_count = context.stage_count;
        for (uint32_t i = 0; i < context.stage_count; ++i) {
            const auto& stage = context.stages[i];
            // User data goes in as a pointer and a length, so the data behind context.stages must
            // stay unchanged for as long as prepared is in use.
            prepared.stages[i] = {stage.program, stage.shader_hash, stage.stage, stage.code_address,
                                  stage.flat_user_data->data(), static_cast<uint32_t>(stage.flat_user_data->size())};
        }
        prepared.status = 1;
        ready = true;
    }
};

Device& GetDevice() {
    static Device device;
    return device;
}

void BM_GraphicsHitLiveKey(benchmark::State& state) {
    Device& device = GetDevice();
    if (!device.ready) {
        state.SkipWithError("no pipeline on the device");
        return;
    }
    // The null second argument means no prepared draw is offered, so each call has to find its
    // pipeline from the live registers.
    for (auto _ : state)
        benchmark::DoNotOptimize(device.cache->GetGraphicsPipeline({}, nullptr));
}
BENCHMARK(BM_GraphicsHitLiveKey);

void BM_GraphicsHitPrepared(benchmark::State& state) {
    Device& device = GetDevice();
    if (!device.ready) {
        state.SkipWithError("no pipeline on the device");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(device.cache->GetGraphicsPipeline({}, &device.prepared));
    // A call that passed over the prepared draw would still return a pipeline, and the loop would
    // have timed the other path. The pointer check turns that into an error instead of a
    // misleading figure.
    if (device.cache->LastPreparedDraw() != &device.prepared)
        state.SkipWithError("the prepared draw was not used");
}
BENCHMARK(BM_GraphicsHitPrepared);

// Compares results across benchmarks once all have run. ns gives null for a benchmark without a
// result, for instance one filtered out on the command line, and the lines that need it are left
// out.
class ratio_reporter : public timing_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double* bare = ns("BM_BareXxh3Key");
        const double* std_hash = ns("BM_StdHashKey");
        const double* map = ns("BM_MapStep");
        const double* live = ns("BM_GraphicsHitLiveKey");
        const double* prepared = ns("BM_GraphicsHitPrepared");
        // With a bare hash of 10 ns, a map step of 25 ns is 2.50x and still met; 26 ns is missed.
        if (bare && map)
            std::printf("map step %.1f ns = %.2fx a bare XXH3-64 of the key (%.1f ns); target at most 2.5x: %s\n",
                        *map, *map / *bare, *bare, *map <= 2.5 * *bare ? "met" : "MISSED");
        if (bare && std_hash)
            std::printf("XXH3-64 %.1f ns vs std::hash<string_view> %.1f ns over 352 bytes; target no slower: %s\n",
                        *bare, *std_hash, *bare <= *std_hash ? "met" : "MISSED");
        if (live)
            std::printf("full VS+PS hit with the live key: %.1f ns\n", *live);
        if (live && prepared)
            std::printf("prepared-draw hit %.1f ns = %.2fx the live-key hit; target at most 0.5x: %s\n", *prepared,
                        *prepared / *live, *prepared <= 0.5 * *live ? "met" : "MISSED");
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over is an error, so a
    // mistyped flag ends the run before it measures.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
