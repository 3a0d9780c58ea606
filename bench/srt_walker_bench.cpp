// Resource-table flattening: the pass with walker generation (equal walkers after the first are found in the
// registry), and a walker run refreshing a flat buffer.
#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/srt_passes.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"

namespace {

using namespace Shader::IR;

// Members initialise in declaration order, which this relies on: info is built from user_data, and
// program from info.
struct TableShader {
    std::vector<uint32_t> table;
    std::array<uint32_t, 16> user_data{};
    Shader::Pools pools;
    Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute,
                      Shader::ShaderParams{user_data, {}, 0x5157}};
    Program program{info};

    // `reads` dwords of one table: half at immediate offsets, half at offsets computed from user data 4.
    explicit TableShader(uint32_t reads) : table(reads * 2 + 16, 7) {
        // User data 0 and 1 carry the low and high halves of the table's host address, so the
        // vector must not reallocate once this is stored.
        const auto address = reinterpret_cast<uint64_t>(table.data());
        user_data[0] = static_cast<uint32_t>(address);
        user_data[1] = static_cast<uint32_t>(address >> 32);
        user_data[4] = 3;
        Block* block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        // With a single block, creation order and post order are the same, so the one push serves
        // both lists.
        program.post_order_blocks.push_back(block);
        IREmitter ir{*block};
        for (uint32_t i = 0; i < reads; ++i) {
            const Value pointer = ir.CompositeConstruct(ir.GetUserData(ScalarReg{0}), ir.GetUserData(ScalarReg{1}));
            // Even i gives the immediate i; odd i gives user data 4 plus i, known only at run
            // time. With 8 reads the immediates are 0, 2, 4, 6 and the computed offsets 4, 6, 8,
            // 10, well inside the table's 32 elements.
            const U32 offset = i % 2 == 0 ? ir.Imm32(i) : U32{ir.IAdd(ir.GetUserData(ScalarReg{4}), ir.Imm32(i))};
            ir.ReadConst(pointer, offset);
        }
    }
};

void BM_FlattenPass(benchmark::State& state) {
    const auto reads = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Built afresh with the clock stopped, so each timed pass gets a program that has not been
        // flattened yet.
        TableShader shader{reads};
        state.ResumeTiming();
        Shader::Optimization::FlattenExtendedUserdataPass(shader.program);
        benchmark::DoNotOptimize(shader.info.srt_info.walker_func);
    }
    // Counts reads rather than passes, so rates at 8, 64 and 512 reads compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * reads);
}
BENCHMARK(BM_FlattenPass)->Arg(8)->Arg(64)->Arg(512);

void BM_RefreshFlatBuf(benchmark::State& state) {
    const auto reads = static_cast<uint32_t>(state.range(0));
    TableShader shader{reads};
    // Runs once, untimed, before the loop: it generates the walker that the refreshes below use.
    Shader::Optimization::FlattenExtendedUserdataPass(shader.program);
    for (auto _ : state) {
        shader.info.RefreshFlatBuf();
        benchmark::DoNotOptimize(shader.info.flat_user_data.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * reads);
}
BENCHMARK(BM_RefreshFlatBuf)->Arg(8)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
