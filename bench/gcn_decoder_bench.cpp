// GCN front end: decoder throughput over an assembled corpus of mixed encodings, against a loop that only reads
// the words, and control-flow graph construction on synthetic branchy programs of growing size.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/shader_recompiler/frontend/branchy_program.h"

using namespace Shader::Gcn;

namespace {

// The round-trip corpus (one instance of every operation the decoder accepts) repeated to about 2 x 10^5
// instructions.
const std::vector<std::uint32_t>& Corpus() {
    static const std::vector<std::uint32_t> corpus = [] {
        std::ifstream file(GCN_CORPUS, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::vector<std::uint32_t> words(bytes.size() / 4);
        for (std::size_t i = 0; i < words.size(); ++i)
            for (unsigned b = 0; b < 4; ++b)
                words[i] |= std::uint32_t{static_cast<unsigned char>(bytes[4 * i + b])} << (8 * b);
        std::vector<std::uint32_t> repeated;
        while (!words.empty() && repeated.size() < 400'000)
            repeated.insert(repeated.end(), words.begin(), words.end());
        return repeated;
    }();
    return corpus;
}

std::size_t CorpusInstructions() {
    static const std::size_t count = DecodeProgram(Corpus()).size();
    return count;
}

void BM_DecodeCorpus(benchmark::State& state) {
    const auto& words = Corpus();
    if (words.empty()) {
        state.SkipWithError("corpus " GCN_CORPUS " missing");
        return;
    }
    GcnDecodeContext context;
    for (auto _ : state) {
        GcnCodeSlice slice(words);
        while (!slice.atEnd()) {
            GcnInst inst = context.decodeInstruction(slice);
            benchmark::DoNotOptimize(inst);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * CorpusInstructions()));
}
BENCHMARK(BM_DecodeCorpus)->Unit(benchmark::kMillisecond);

// The baseline: touch every word once, counted per instruction of the same corpus.
void BM_ReadWordsOnly(benchmark::State& state) {
    const auto& words = Corpus();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (const std::uint32_t word : words)
            sum += word;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * CorpusInstructions()));
}
BENCHMARK(BM_ReadWordsOnly)->Unit(benchmark::kMillisecond);

// The branchy programs of the structuring cases, decoded.
std::vector<GcnInst> BranchyProgram(std::uint32_t blocks, std::uint32_t reach = 1000) {
    return DecodeProgram(gcn_test::BranchyProgramWords(blocks, reach));
}

void BM_BuildCfg(benchmark::State& state) {
    const auto insts = BranchyProgram(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        Common::ObjectPool<Block> pool(64);
        CFG cfg(pool, insts);
        benchmark::DoNotOptimize(cfg.blocks.size());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildCfg)->RangeMultiplier(4)->Range(64, 65536)->Complexity(benchmark::oNLogN);

// The graph and its structuring together, each conditional block recording its condition as the translator does.
// With branches of long reach the structured output grows much faster than the program (goto elimination nests
// and guards code once per crossing branch), so the counters give its size and the time per syntax node.
void BM_BuildCfgAndStructure(benchmark::State& state) {
    const auto insts =
        BranchyProgram(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
    Shader::Info info{Shader::HwStage::Fragment, Shader::SwStage::Fragment, Shader::ShaderParams{}};
    std::size_t nodes = 0;
    std::size_t instructions = 0;
    for (auto _ : state) {
        Shader::Pools pools;
        Common::ObjectPool<Block> block_pool(64);
        CFG cfg(block_pool, insts);
        for (Block& block : cfg.blocks) {
            block.ir_block = pools.block_pool.Create(pools.inst_pool);
            block.ir_block->SetGcnBlock(&block);
            if (block.end_class == EndClass::Branch && block.cond != Shader::IR::Condition::True &&
                block.cond != Shader::IR::Condition::False) {
                Shader::IR::IREmitter ir{*block.ir_block};
                block.ir_block->SetBranchCondition(ir.ConditionRef(ir.GetScc()));
            }
        }
        const Shader::IR::AbstractSyntaxList list = BuildASL(pools, cfg, info);
        nodes = list.size();
        benchmark::DoNotOptimize(nodes);
        if (instructions == 0) {
            state.PauseTiming();
            for (const Shader::IR::AbstractSyntaxNode& node : list)
                if (node.type == Shader::IR::AbstractSyntaxNode::Type::Block)
                    instructions += node.data.block->size();
            state.ResumeTiming();
        }
    }
    // The output's size: structuring costs at least this much, however the goto tree is rewritten.
    state.counters["syntax_nodes"] = static_cast<double>(nodes);
    state.counters["ir_instructions"] = static_cast<double>(instructions);
    state.counters["seconds_per_node"] = benchmark::Counter(
        static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Branches reaching up to 1000 blocks away (the output grows much faster than the program), then short ones.
BENCHMARK(BM_BuildCfgAndStructure)
    ->ArgNames({"blocks", "reach"})
    ->ArgsProduct({{16, 64, 256, 1024}, {1000}})
    ->ArgsProduct({{256, 1024, 4096}, {8}});

}  // namespace

BENCHMARK_MAIN();
