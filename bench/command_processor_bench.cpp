// Command-processor throughput in the null-GPU configuration: a draw command buffer of register packets submitted
// and run to idle on the command thread, in stream dwords per second, against a memcpy of the same dwords. The
// argument is the number of values per packet.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/amdgpu/liverpool.h"

namespace {

using AmdGpu::PM4Header;
using AmdGpu::PM4ItOpcode;

constexpr std::uint32_t kStreamDwords = 1 << 20;

// Context and uconfig register packets of `values` values each, at offsets walking through their spaces.
std::vector<std::uint32_t> RegisterStream(std::uint32_t values) {
    std::vector<std::uint32_t> dwords;
    dwords.reserve(kStreamDwords);
    for (std::uint32_t i = 0; dwords.size() + values + 2 <= kStreamDwords; ++i) {
        const bool context = i % 4 != 3;
        dwords.push_back(PM4Header::Type3(context ? PM4ItOpcode::SetContextReg : PM4ItOpcode::SetUconfigReg,
                                          values + 1)
                             .raw);
        // Context offsets stay clear of the colour and depth target setups, which carry hints.
        dwords.push_back(context ? 0x400 + (i * 37) % (0x2C00u - values) : (i * 37) % (0x1000u - values));
        for (std::uint32_t v = 0; v < values; ++v) {
            dwords.push_back(i + v);
        }
    }
    return dwords;
}

void BM_CommandProcessorRegisterPackets(benchmark::State& state) {
    const std::vector<std::uint32_t> dcb = RegisterStream(static_cast<std::uint32_t>(state.range(0)));
    auto liverpool = std::make_unique<AmdGpu::Liverpool>();
    for (auto _ : state) {
        liverpool->SubmitGfx(dcb, {});
        while (!liverpool->IsGpuIdle()) {
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(dcb.size()));
}

void BM_MemcpySameDwords(benchmark::State& state) {
    const std::vector<std::uint32_t> dcb = RegisterStream(static_cast<std::uint32_t>(state.range(0)));
    std::vector<std::uint32_t> copy(dcb.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), dcb.data(), dcb.size() * sizeof(std::uint32_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(dcb.size()));
}

}  // namespace

BENCHMARK(BM_CommandProcessorRegisterPackets)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseRealTime();
BENCHMARK(BM_MemcpySameDwords)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

BENCHMARK_MAIN();
