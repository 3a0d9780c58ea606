// Shader IR passes: SSA construction, constant propagation and dead-code removal over straight-line register
// programs, and the phi passes over chains of diamonds, at growing sizes. The cost per instruction should stay
// flat as the programs grow.
#include <array>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/program.h"

using namespace Shader::IR;
namespace Opt = Shader::Optimization;

namespace {

struct Subject {
    std::array<uint32_t, 16> user_data{};
    Shader::Pools pools;
    Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, Shader::ShaderParams{user_data, {}, 0}};
    std::unique_ptr<Program> program;

    void Reset() {
        program.reset();
        pools.ReleaseContents();
        program = std::make_unique<Program>(info);
    }
    Block* NewBlock() {
        Block* block = pools.block_pool.Create(pools.inst_pool);
        program->blocks.push_back(block);
        return block;
    }
    // Post order of a graph whose blocks were made in reverse post order.
    void PostOrderFromCreation() {
        for (auto it = program->blocks.rbegin(); it != program->blocks.rend(); ++it) {
            (*it)->SetPostOrderNumber(static_cast<uint32_t>(program->post_order_blocks.size()));
            program->post_order_blocks.push_back(*it);
        }
    }
};

// One block of `statements` register updates s[i % 8] = s[(i + 3) % 8] + s[(i + 5) % 8] * k, half of them dead.
void BuildStraightLine(Subject& s, int64_t statements) {
    s.Reset();
    IREmitter ir{*s.NewBlock()};
    for (uint32_t r = 0; r < 8; ++r)
        ir.SetScalarReg(ScalarReg{r}, ir.GetUserData(ScalarReg{r}));
    for (int64_t i = 0; i < statements; ++i) {
        const auto reg = [&](int64_t k) { return ScalarReg{static_cast<uint32_t>((i + k) % 8)}; };
        const U32 product = ir.IMul(ir.GetScalarReg(reg(5)), ir.Imm32(static_cast<uint32_t>(i % 3)));
        ir.SetScalarReg(reg(0), ir.IAdd(ir.GetScalarReg(reg(3)), product));
    }
    ir.SetAttribute(Attribute{}, ir.GetScalarReg<F32>(ScalarReg{0}), 0);
    s.PostOrderFromCreation();
}

// A chain of `diamonds` diamonds; each arm updates s0 and s1, so every merge holds two phis.
void BuildDiamonds(Subject& s, int64_t diamonds) {
    s.Reset();
    Block* top = s.NewBlock();
    IREmitter{*top}.SetScalarReg(ScalarReg{0}, IREmitter{*top}.GetUserData(ScalarReg{0}));
    for (int64_t i = 0; i < diamonds; ++i) {
        Block* left = s.NewBlock();
        Block* right = s.NewBlock();
        Block* merge = s.NewBlock();
        top->AddBranch(left);
        top->AddBranch(right);
        left->AddBranch(merge);
        right->AddBranch(merge);
        IREmitter{*top, top->end()}.ConditionRef(IREmitter{*top, top->end()}.GetScc());
        for (Block* arm : {left, right}) {
            IREmitter ir{*arm, arm->end()};
            const F32 f = ir.FPAdd(ir.GetScalarReg<F32>(ScalarReg{0}), ir.Imm32(1.0f));
            ir.SetScalarReg(ScalarReg{0}, ir.BitCast<U32>(f));
            ir.SetScalarReg(ScalarReg{1}, ir.IAdd(ir.GetScalarReg(ScalarReg{1}), ir.Imm32(1u)));
            ir.SetScc(ir.IEqual(ir.GetScalarReg(ScalarReg{1}), ir.Imm32(7u)));
        }
        top = merge;
    }
    IREmitter ir{*top, top->end()};
    ir.SetAttribute(Attribute{}, ir.GetScalarReg<F32>(ScalarReg{0}), 0);
    ir.SetAttribute(Attribute{}, ir.GetScalarReg<F32>(ScalarReg{1}), 1);
    // Made top-down, so the reverse creation order is a post order (the right arm's walk taken first).
    s.PostOrderFromCreation();
}

size_t CountInstructions(const Program& program) {
    size_t count = 0;
    for (const Block* block : program.blocks)
        count += block->size();
    return count;
}

// Times `passes` over programs that `prepare` builds untimed; counts the instructions the passes receive.
template <typename Prepare, typename Passes>
void RunPasses(benchmark::State& state, Prepare&& prepare, Passes&& passes) {
    Subject s;
    size_t instructions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare(s, state.range(0));
        instructions += CountInstructions(*s.program);
        state.ResumeTiming();
        passes(*s.program);
        benchmark::DoNotOptimize(s.program->next_virtual_register);
    }
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
}

void BM_SsaConstantsDeadCode(benchmark::State& state) {
    RunPasses(state, BuildStraightLine, [](Program& program) {
        Opt::SsaRewritePass(program);
        Opt::ConstantPropagationPass(program.post_order_blocks);
        Opt::DeadCodeEliminationPass(program);
    });
}
BENCHMARK(BM_SsaConstantsDeadCode)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

void BM_PhiPasses(benchmark::State& state) {
    const auto prepare = [](Subject& s, int64_t diamonds) {
        BuildDiamonds(s, diamonds);
        Opt::SsaRewritePass(*s.program);
    };
    RunPasses(state, prepare, [](Program& program) {
        Opt::PhiSimplificationPass(program);
        Opt::LowerPhisToRegsPass(program);
    });
}
BENCHMARK(BM_PhiPasses)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
