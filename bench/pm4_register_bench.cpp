// Register-packet application (ApplyGraphicsRegisterPacket with a change mask and the state hash) in stream dwords
// per second, against a memcpy of the same dwords into a register file. The argument is the number of values per
// packet; the stream cycles through the context, SH, config and uconfig spaces.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/amdgpu/regs.h"

namespace {

using AmdGpu::PM4Header;
using AmdGpu::PM4ItOpcode;

constexpr std::uint32_t kStreamDwords = 1 << 16;

struct Stream {
    std::vector<std::uint32_t> dwords;
    std::vector<std::uint32_t> packet_starts;
};

Stream BuildStream(std::uint32_t values) {
    struct Space {
        PM4ItOpcode opcode;
        std::uint32_t span; // offsets that stay inside the file
    };
    const Space spaces[] = {
        {PM4ItOpcode::SetContextReg, 0x3000},
        {PM4ItOpcode::SetShReg, 0x200}, // below the compute block
        {PM4ItOpcode::SetContextReg, 0x3000},
        {PM4ItOpcode::SetConfigReg, 0x1000},
        {PM4ItOpcode::SetUconfigReg, 0x1000},
    };
    Stream stream;
    std::uint32_t seed = 12345;
    for (std::uint32_t i = 0; stream.dwords.size() + values + 2 <= kStreamDwords; ++i) {
        const Space& space = spaces[i % std::size(spaces)];
        seed = seed * 1103515245u + 12345u;
        stream.packet_starts.push_back(static_cast<std::uint32_t>(stream.dwords.size()));
        stream.dwords.push_back(PM4Header::Type3(space.opcode, values + 1).raw);
        stream.dwords.push_back((seed >> 8) % (space.span - values));
        for (std::uint32_t v = 0; v < values; ++v) {
            stream.dwords.push_back(seed + v);
        }
    }
    return stream;
}

void BM_ApplyRegisterPackets(benchmark::State& state) {
    const Stream stream = BuildStream(static_cast<std::uint32_t>(state.range(0)));
    auto regs = std::make_unique<AmdGpu::Regs>();
    AmdGpu::RegDirty dirty;
    std::uint64_t hash = 0;
    for (auto _ : state) {
        for (const std::uint32_t start : stream.packet_starts) {
            AmdGpu::ApplyGraphicsRegisterPacket(
                *regs, reinterpret_cast<const PM4Header*>(stream.dwords.data() + start), hash, &dirty);
        }
        benchmark::DoNotOptimize(hash);
        benchmark::DoNotOptimize(dirty.bits.data());
        dirty.Clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.dwords.size()));
}

void BM_MemcpyRegisterValues(benchmark::State& state) {
    const std::uint32_t values = static_cast<std::uint32_t>(state.range(0));
    const Stream stream = BuildStream(values);
    auto regs = std::make_unique<AmdGpu::Regs>();
    for (auto _ : state) {
        // The same dwords, copied packet by packet into the file at the packet's offset.
        for (const std::uint32_t start : stream.packet_starts) {
            const std::uint32_t offset = stream.dwords[start + 1];
            std::memcpy(&regs->reg_array[offset], &stream.dwords[start], (values + 2) * sizeof(std::uint32_t));
        }
        benchmark::DoNotOptimize(regs->reg_array.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.dwords.size()));
}

} // namespace

BENCHMARK(BM_ApplyRegisterPackets)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_MemcpyRegisterValues)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

BENCHMARK_MAIN();
