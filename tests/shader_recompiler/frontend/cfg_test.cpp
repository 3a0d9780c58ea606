// Control-flow graph: labels, blocks and links, computed jumps, execution-mask scope splits, unreachable blocks,
// and stops on branch targets that leave the code.
#include <sys/wait.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_test_util.h"
#include "shader_recompiler/frontend/control_flow_graph.h"

using namespace Shader::Gcn;
using Shader::IR::Condition;

namespace {

// Instruction words, as llvm-mc encodes them.
constexpr std::uint32_t NOP = 0xBF800000;
constexpr std::uint32_t ENDPGM = 0xBF810000;
constexpr std::uint32_t GETPC_S4 = 0xBE841F00;         // s_getpc_b64 s[4:5]
constexpr std::uint32_t ADD_S4_LITERAL = 0x8004FF04;   // s_add_u32 s4, s4, <literal>
constexpr std::uint32_t SUB_S4_LITERAL = 0x8084FF04;   // s_sub_u32 s4, s4, <literal>
constexpr std::uint32_t ADDC_S5 = 0x82058005;          // s_addc_u32 s5, s5, 0
constexpr std::uint32_t SETPC_S4 = 0xBE802004;         // s_setpc_b64 s[4:5]
constexpr std::uint32_t SETPC_S6 = 0xBE802006;         // s_setpc_b64 s[6:7]
constexpr std::uint32_t SAVEEXEC = 0xBE80246A;         // s_and_saveexec_b64 s[0:1], vcc
constexpr std::uint32_t VMOV = 0x7E020302;             // v_mov_b32 v1, v2
constexpr std::uint32_t VADD = 0x06020702;             // v_add_f32 v1, v2, v3
constexpr std::uint32_t MOV_EXEC = 0xBEFE0400;         // s_mov_b64 exec, s[0:1]
constexpr std::uint32_t SMOV = 0xBE810302;             // s_mov_b32 s1, s2
constexpr std::uint32_t MOV_LITERAL = 0xBE8003FF;      // s_mov_b32 s0, <literal>
constexpr std::uint32_t Branch(std::int16_t simm) { return 0xBF820000 | static_cast<std::uint16_t>(simm); }
constexpr std::uint32_t Scc0(std::int16_t simm) { return 0xBF840000 | static_cast<std::uint16_t>(simm); }
constexpr std::uint32_t Scc1(std::int16_t simm) { return 0xBF850000 | static_cast<std::uint16_t>(simm); }

struct Graph {
    explicit Graph(const std::vector<std::uint32_t>& words) : insts(DecodeProgram(words)), cfg(pool, insts) {}
    std::vector<const Block*> Blocks() const {
        std::vector<const Block*> list;
        for (const Block& block : cfg.blocks)
            list.push_back(&block);
        return list;
    }
    Common::ObjectPool<Block> pool{64};
    std::vector<GcnInst> insts;
    CFG cfg;
};

std::vector<std::uint32_t> SetPcProgram(std::uint32_t arith, std::uint32_t setpc) {
    std::vector<std::uint32_t> words(64, NOP);  // S_GETPC_B64 at 0x100
    words.insert(words.end(), {GETPC_S4, arith, 0x20, ADDC_S5, setpc, NOP, NOP, NOP, NOP, ENDPGM});
    return words;
}

}  // namespace

TEST(ControlFlowGraph, SingleEndProgram) {
    const Graph g({ENDPGM});
    EXPECT_EQ(std::vector<std::uint32_t>(g.cfg.labels.begin(), g.cfg.labels.end()),
              (std::vector<std::uint32_t>{0, 4}));
    const auto blocks = g.Blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->end_class, EndClass::Exit);
    EXPECT_EQ(blocks[0]->begin, 0u);
    EXPECT_EQ(blocks[0]->end, 4u);
    EXPECT_EQ(g.cfg.Dot().find("Start [shape=diamond]") != std::string::npos, true);
}

TEST(ControlFlowGraph, BranchToNextInstructionAddsNoLabel) {
    // 0: scc0 to 4 (the next instruction); 4: nop; 8: scc1 back to 4; 12: end.
    const Graph g({Scc0(0), NOP, Scc1(-2), ENDPGM});
    EXPECT_EQ(std::vector<std::uint32_t>(g.cfg.labels.begin(), g.cfg.labels.end()),
              (std::vector<std::uint32_t>{0, 4, 12, 16}));
    const auto blocks = g.Blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->cond, Condition::True);
    EXPECT_EQ(blocks[0]->branch_true, blocks[1]);
    EXPECT_EQ(blocks[0]->branch_false, nullptr);
    EXPECT_EQ(blocks[1]->cond, Condition::Scc1);
    EXPECT_EQ(blocks[1]->branch_true, blocks[1]);
    EXPECT_EQ(blocks[1]->branch_false, blocks[2]);
    EXPECT_EQ(blocks[1]->num_predecessors, 2u);
}

TEST(ControlFlowGraph, ComputedJumps) {
    const Graph add(SetPcProgram(ADD_S4_LITERAL, SETPC_S4));
    const std::uint32_t setpc_index = 64 + 3;
    EXPECT_EQ(ResolveSetPcTarget(add.insts, setpc_index, add.cfg.index_to_pc), 0x124u);
    const Block* jump = &*add.cfg.blocks.find(0);
    ASSERT_NE(jump->branch_true, nullptr);
    EXPECT_EQ(jump->branch_true->begin, 0x124u);

    const Graph sub(SetPcProgram(SUB_S4_LITERAL, SETPC_S4));
    EXPECT_EQ(ResolveSetPcTarget(sub.insts, setpc_index, sub.cfg.index_to_pc), 0xE4u);
    EXPECT_EQ(ResolveSetPcTarget(sub.insts, 2, sub.cfg.index_to_pc), std::nullopt);

    EXPECT_EXIT(Graph(SetPcProgram(ADD_S4_LITERAL, SETPC_S6)), testing::ExitedWithCode(23),
                "S_SETPC_B64 without a resolvable offset at PC 0x110 \\(Index 67\\)");
}

TEST(ControlFlowGraph, ExecScopeSplitsIntoGuardedBlock) {
    // 0: saveexec; 4: v_mov; 8: v_add; 12: exec restore; 16: branch to 20; 20: end.
    const Graph g({SAVEEXEC, VMOV, VADD, MOV_EXEC, Branch(0), ENDPGM});
    const auto blocks = g.Blocks();
    ASSERT_EQ(blocks.size(), 4u);
    const Block& b = *blocks[0];
    const Block& guarded = *blocks[1];
    const Block& rest = *blocks[2];
    const Block& exit = *blocks[3];
    EXPECT_EQ(b.end_index, 0u);
    EXPECT_EQ(b.end_inst.opcode, Opcode::S_AND_SAVEEXEC_B64);
    EXPECT_EQ(b.cond, Condition::Execnz);
    EXPECT_EQ(b.branch_true, &guarded);
    EXPECT_EQ(b.branch_false, &rest);
    EXPECT_EQ(guarded.begin, 4u);
    EXPECT_EQ(guarded.begin_index, 1u);
    EXPECT_EQ(guarded.end_index, 2u);
    EXPECT_EQ(guarded.cond, Condition::True);
    EXPECT_EQ(guarded.branch_true, &rest);
    EXPECT_EQ(rest.begin, 12u);
    EXPECT_EQ(rest.end_inst.opcode, Opcode::S_BRANCH);
    EXPECT_EQ(rest.branch_true, &exit);
    EXPECT_EQ(rest.num_predecessors, 2u);
}

TEST(ControlFlowGraph, ScalarOnlyScopesAndLaneOpsAreNotSplit) {
    constexpr std::uint32_t READFIRSTLANE = 0x7E020502;  // v_readfirstlane_b32 s1, v2
    EXPECT_EQ(Graph({SAVEEXEC, SMOV, READFIRSTLANE, MOV_EXEC, ENDPGM}).Blocks().size(), 1u);
    // A compare writing EXEC at the end of a block guards what follows up to the exec restore.
    const Graph cmpx({0x7C280501, VMOV, MOV_EXEC, ENDPGM});
    EXPECT_EQ(cmpx.Blocks().size(), 3u);
}

TEST(ControlFlowGraph, ExportsStayOutsideTheGuardedBlock) {
    constexpr std::uint32_t CMPX = 0x7C260503;                             // v_cmpx_le_f32 vcc, v3, v2
    constexpr std::uint32_t EXP_VM[] = {0xF800180F, 0x03020302};          // exp mrt0 v2, v3, v2, v3 done vm
    // With only the export after the compare nothing is guarded: the export discards the lanes outside EXEC.
    EXPECT_EQ(Graph({CMPX, EXP_VM[0], EXP_VM[1], ENDPGM}).Blocks().size(), 1u);
    // Vector work before it is guarded; the export follows in the rest of the block.
    const Graph g({CMPX, VMOV, EXP_VM[0], EXP_VM[1], ENDPGM});
    const auto blocks = g.Blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1]->end_inst.opcode, Opcode::V_MOV_B32);
    EXPECT_EQ(blocks[2]->begin_index, 2u);
}

TEST(ControlFlowGraph, UnreachableBlockIsRemovedButItsSuccessorStays) {
    // 0: branch to 12; 4: nop; 8: branch to 16; 12: end; 16: end.
    const Graph g({Branch(2), NOP, Branch(1), ENDPGM, ENDPGM});
    std::vector<std::uint32_t> begins;
    for (const Block* block : g.Blocks())
        begins.push_back(block->begin);
    EXPECT_EQ(begins, (std::vector<std::uint32_t>{0, 12, 16}));
}

TEST(ControlFlowGraph, GetIndex) {
    const Graph g({MOV_LITERAL, 7, NOP, ENDPGM});  // instructions at 0, 8, 12; end 16
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {8, 1}, {12, 2}, {16, 3}, {4, 1}, {40, 4}};
    for (const auto& [offset, index] : cases)
        EXPECT_EQ(g.cfg.GetIndex(offset), index) << offset;
}

// Branch targets come from guest code; one outside the code or inside an instruction stops the translation.
TEST(ControlFlowGraph, BranchTargetsOutsideTheCodeStop) {
    const std::pair<const char*, std::vector<std::uint32_t>> cases[] = {
        {"past the end", {Branch(100), ENDPGM}},
        {"below the start", {Branch(-5), ENDPGM}},
        {"inside a two-word instruction", {MOV_LITERAL, 7, Scc0(-2), ENDPGM}},
        {"a computed jump past the end", {GETPC_S4, ADD_S4_LITERAL, 0x1000, ADDC_S5, SETPC_S4, ENDPGM}},
    };
    for (const auto& [what, words] : cases)
        EXPECT_EXIT(Graph{words}, testing::ExitedWithCode(23), "is not an instruction boundary of the code")
            << what;
}

// Damaged code (instructions of the sweep with random bits flipped, cut at a random word) either decodes and
// builds a graph or stops with the GPU layer's stop code; it never ends in a signal.
TEST(ControlFlowGraph, DamagedCodeDecodesOrStops) {
    const auto sweep = gcn_test::ReadWords(std::string(GCN_FIXTURE_DIR) + "/roundtrip_sweep.bin");
    ASSERT_GT(sweep.size(), 100u);
    std::uint32_t seed = 99;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const auto clean_or_stopped = [](int status) {
        return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 23);
    };
    for (int round = 0; round < 150; ++round) {
        const std::size_t start = next() % (sweep.size() - 40);
        std::vector<std::uint32_t> words(sweep.begin() + start, sweep.begin() + start + 1 + next() % 40);
        for (int flips = next() % 4; flips > 0; --flips)
            words[next() % words.size()] ^= 1u << (next() % 32);
        words.push_back(next() % 2 ? ENDPGM : Branch(static_cast<std::int16_t>(next() % 64) - 32));
        EXPECT_EXIT(
            {
                const auto insts = DecodeProgram(words);
                Common::ObjectPool<Block> pool(64);
                const CFG cfg(pool, insts);
                std::exit(0);
            },
            clean_or_stopped, "")
            << "round " << round;
    }
}
