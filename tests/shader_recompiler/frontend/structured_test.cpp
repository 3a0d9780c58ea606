// Structuring: the syntax list visits the same code blocks as the control-flow graph it came from. A differential
// interpreter runs random branchy programs both ways over the same random condition traces. A corpus of programs
// keeps its exact structured output (nodes, blocks, their instructions and edges), recorded as digests.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_test_util.h"
#include "tests/shader_recompiler/frontend/branchy_program.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"

using namespace Shader;
using namespace Shader::Gcn;
using Node = IR::AbstractSyntaxNode;

namespace {

constexpr std::uint32_t NOP = 0xBF800000;
constexpr std::uint32_t ENDPGM = 0xBF810000;

// A shader's CFG with one IR block per code block; a conditional block reads SCC and records a ConditionRef of
// it as the translator does.
struct Structured {
    explicit Structured(std::vector<std::uint32_t> words) : insts(DecodeProgram(words)), cfg(block_pool, insts) {
        for (Block& block : cfg.blocks) {
            IR::Block* ir_block = pools.block_pool.Create(pools.inst_pool);
            block.ir_block = ir_block;
            ir_block->SetGcnBlock(&block);
            if (block.end_class == EndClass::Branch && block.cond != IR::Condition::True &&
                block.cond != IR::Condition::False) {
                IR::IREmitter ir{*ir_block, ir_block->end()};
                ir_block->SetBranchCondition(ir.ConditionRef(ir.GetScc()));
            }
        }
        list = BuildASL(pools, cfg, info);
    }

    Pools pools;
    Common::ObjectPool<Block> block_pool{64};
    std::vector<GcnInst> insts;
    CFG cfg;
    Info info{HwStage::Fragment, SwStage::Fragment, ShaderParams{}};
    IR::AbstractSyntaxList list;
};

class Trace {
public:
    explicit Trace(std::uint32_t seed) : engine{seed} {}
    bool Next() { return (engine() & 1) != 0; }

private:
    std::minstd_rand engine;
};

constexpr std::size_t kVisits = 300;

// The code blocks visited by following the CFG's edges, a trace bit deciding each conditional branch.
std::vector<std::uint32_t> RunGraph(const CFG& cfg, std::uint32_t seed) {
    std::vector<std::uint32_t> visited;
    Trace trace{seed};
    const Block* block = &*cfg.blocks.begin();
    while (block && visited.size() < kVisits) {
        visited.push_back(block->begin);
        if (block->end_class == EndClass::Exit)
            break;
        if (block->cond == IR::Condition::True)
            block = block->branch_true;
        else if (block->cond == IR::Condition::False)
            block = block->branch_false;
        else
            block = trace.Next() ? block->branch_true : block->branch_false;
    }
    return visited;
}

// The code blocks visited by running the structured IR: goto variables, their logic and the condition reads are
// evaluated, and a block with two successors takes the first when its ConditionRef is true. A value read on a path
// where it was never defined is unknown; it may only feed a result that does not depend on it (an Or with a true
// operand), and branching on an unknown value fails the test.
std::vector<std::uint32_t> RunStructured(IR::Block* entry, std::uint32_t seed) {
    using Bit = std::optional<bool>;
    std::vector<std::uint32_t> visited;
    Trace trace{seed};
    std::unordered_map<const IR::Inst*, Bit> values;
    std::map<std::uint32_t, Bit> variables;
    const auto eval = [&](const IR::Value& v) -> Bit {
        if (v.IsImmediate())
            return v.U1();
        const auto it = values.find(v.InstRef());
        return it == values.end() ? Bit{} : it->second;
    };
    IR::Block* block = entry;
    for (std::size_t steps = 0; block && visited.size() < kVisits && steps < 100'000; ++steps) {
        if (const Block* code = block->GcnBlock(); code && !code->is_dummy)
            visited.push_back(code->begin);
        Bit branch;
        for (IR::Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            case IR::Opcode::GetScc: values[&inst] = trace.Next(); break;
            case IR::Opcode::ConditionRef: branch = values[&inst] = eval(inst.Arg(0)); break;
            case IR::Opcode::LogicalNot: {
                const Bit a = eval(inst.Arg(0));
                values[&inst] = a ? Bit{!*a} : Bit{};
                break;
            }
            case IR::Opcode::LogicalOr: {
                const Bit a = eval(inst.Arg(0));
                const Bit b = eval(inst.Arg(1));
                values[&inst] = (a == true || b == true) ? Bit{true} : (a && b) ? Bit{false} : Bit{};
                break;
            }
            case IR::Opcode::GetGotoVariable: values[&inst] = variables[inst.Arg(0).U32()]; break;
            case IR::Opcode::SetGotoVariable: variables[inst.Arg(0).U32()] = eval(inst.Arg(1)); break;
            case IR::Opcode::Epilogue:
            case IR::Opcode::Void: break;
            default: ADD_FAILURE() << "unexpected opcode " << static_cast<int>(inst.GetOpcode()); return visited;
            }
        }
        const auto& successors = block->ImmSuccessors();
        if (successors.empty())
            break;
        if (successors.size() == 1) {
            block = successors[0];
        } else {
            if (!branch.has_value()) {
                ADD_FAILURE() << "branch on an unknown value";
                return visited;
            }
            block = successors[*branch ? 0 : 1];
        }
    }
    return visited;
}

// A random program of up to ten blocks: a few no-ops, then an end, a fall-through, or a branch (unconditional or
// on SCC) to any block.
std::vector<std::uint32_t> RandomProgram(std::mt19937& rng) {
    const std::uint32_t blocks = 2 + rng() % 9;
    std::vector<std::uint32_t> sizes(blocks);
    std::vector<std::uint32_t> starts(blocks);
    std::vector<std::uint32_t> kinds(blocks);
    std::uint32_t pc = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        starts[i] = pc;
        kinds[i] = i + 1 == blocks ? 4 : rng() % 5;  // 0 fall through, 1 branch, 2 scc0, 3 scc1, 4 end
        sizes[i] = rng() % 3 + (kinds[i] == 0 ? 0 : 1);
        pc += 4 * sizes[i];
    }
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint32_t nops = kinds[i] == 0 ? sizes[i] : sizes[i] - 1;
        words.insert(words.end(), nops, NOP);
        if (kinds[i] == 0)
            continue;
        if (kinds[i] == 4) {
            words.push_back(ENDPGM);
            continue;
        }
        const std::uint32_t branch_pc = starts[i] + 4 * nops;
        const std::uint32_t target = starts[rng() % blocks];
        const auto simm = static_cast<std::uint16_t>((static_cast<std::int32_t>(target) -
                                                      static_cast<std::int32_t>(branch_pc + 4)) / 4);
        constexpr std::uint32_t ops[] = {0, 0xBF820000, 0xBF840000, 0xBF850000};
        words.push_back(ops[kinds[i]] | simm);
    }
    return words;
}


// The structuring benchmark's programs.
std::vector<std::uint32_t> BranchyProgram(std::uint32_t blocks, std::uint32_t reach) {
    return gcn_test::BranchyProgramWords(blocks, reach);
}

// The structured output as text: every node with its blocks and conditions, then every block in the order the
// nodes name them, with its instructions and successors. Blocks and instructions are numbered in the order they
// are first named, so the text depends only on what structuring produced.
std::string StructuredText(const IR::AbstractSyntaxList& list) {
    std::unordered_map<const IR::Block*, std::size_t> block_numbers;
    std::vector<const IR::Block*> blocks;
    std::unordered_map<const IR::Inst*, std::size_t> inst_numbers;
    const auto block = [&](const IR::Block* b) {
        const auto [it, added] = block_numbers.try_emplace(b, blocks.size());
        if (added)
            blocks.push_back(b);
        return std::to_string(it->second);
    };
    const auto inst = [&](const IR::Inst* i) {
        return std::to_string(inst_numbers.try_emplace(i, inst_numbers.size()).first->second);
    };
    std::string out;
    for (const Node& node : list) {
        out += std::to_string(static_cast<int>(node.type));
        switch (node.type) {
        case Node::Type::Block: out += " $" + block(node.data.block); break;
        case Node::Type::If:
            out += " %" + inst(node.data.if_node.cond.InstRef()) + " $" + block(node.data.if_node.body) + " $" +
                   block(node.data.if_node.merge);
            break;
        case Node::Type::EndIf: out += " $" + block(node.data.end_if.merge); break;
        case Node::Type::Loop:
            out += " $" + block(node.data.loop.body) + " $" + block(node.data.loop.continue_block) + " $" +
                   block(node.data.loop.merge);
            break;
        case Node::Type::Repeat:
            out += " %" + inst(node.data.repeat.cond.InstRef()) + " $" + block(node.data.repeat.loop_header) + " $" +
                   block(node.data.repeat.merge);
            break;
        case Node::Type::Break:
            out += " %" + inst(node.data.break_node.cond.InstRef()) + " $" + block(node.data.break_node.merge) +
                   " $" + block(node.data.break_node.skip);
            break;
        default: break;
        }
        out += '\n';
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const IR::Block* ir_block = blocks[b];
        const Block* code = ir_block->GcnBlock();
        out += "block $" + std::to_string(b) + " code " +
               (code == nullptr ? "-" : code->is_dummy ? "dummy" : std::to_string(code->begin)) + " ->";
        for (const IR::Block* successor : ir_block->ImmSuccessors())
            out += " $" + block(successor);
        out += " <-";
        for (const IR::Block* predecessor : ir_block->ImmPredecessors())
            out += " $" + block(predecessor);
        out += '\n';
        for (const IR::Inst& i : *ir_block) {
            out += "  %" + inst(&i) + " = " + std::to_string(static_cast<int>(i.GetOpcode()));
            for (std::size_t a = 0; a < i.NumArgs(); ++a) {
                const IR::Value arg = i.Arg(a);
                out += arg.IsImmediate() ? " #" + std::to_string(static_cast<int>(arg.RawType())) + ":" +
                                               std::to_string(arg.RawPayload())
                                         : " %" + inst(arg.InstRef());
            }
            out += '\n';
        }
    }
    return out;
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string Hex(std::uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof(text), "%#018llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

TEST(Structuring, SingleEndProgram) {
    const Structured s({ENDPGM});
    ASSERT_EQ(s.list.size(), 3u);
    EXPECT_EQ(s.list[0].type, Node::Type::Block);
    EXPECT_EQ(s.list[0].data.block, s.cfg.blocks.begin()->ir_block);
    EXPECT_EQ(s.list[1].type, Node::Type::Block);
    ASSERT_EQ(s.list[1].data.block->size(), 1u);
    EXPECT_EQ(s.list[1].data.block->front().GetOpcode(), IR::Opcode::Epilogue);
    EXPECT_EQ(s.list[2].type, Node::Type::Return);
    // The goto variable of label 0 is cleared twice at the start of the first block.
    std::size_t clears = 0;
    for (const IR::Inst& inst : *s.list[0].data.block)
        clears += inst.GetOpcode() == IR::Opcode::SetGotoVariable && inst.Arg(0).U32() == 0 && inst.Arg(1).U1() == false;
    EXPECT_EQ(clears, 2u);
}

TEST(Structuring, ForwardBranchBecomesIf) {
    // 0: scc1 over the block at 4 to the join at 8.
    const Structured s({0xBF850001, NOP, ENDPGM});
    std::vector<Node::Type> types;
    for (const Node& node : s.list)
        types.push_back(node.type);
    const std::vector<Node::Type> expected = {Node::Type::Block, Node::Type::If,     Node::Type::Block,
                                              Node::Type::EndIf, Node::Type::Block,  Node::Type::Block,
                                              Node::Type::Return};
    EXPECT_EQ(types, expected);
    const auto blocks = std::vector<const Block*>{&*s.cfg.blocks.begin(), &*std::next(s.cfg.blocks.begin()),
                                                  &*std::next(s.cfg.blocks.begin(), 2)};
    EXPECT_EQ(s.list[1].data.if_node.body, blocks[1]->ir_block);
    EXPECT_EQ(s.list[1].data.if_node.merge, blocks[2]->ir_block);
    // The condition is the negated branch condition: the skipped block runs when SCC is clear.
    const IR::Inst* cond = s.list[1].data.if_node.cond.InstRef();
    ASSERT_EQ(cond->GetOpcode(), IR::Opcode::ConditionRef);
    const IR::Inst* negation = cond->Arg(0).InstRef();
    ASSERT_EQ(negation->GetOpcode(), IR::Opcode::LogicalNot);
    EXPECT_EQ(negation->Arg(0).InstRef()->GetOpcode(), IR::Opcode::GetScc);
}

TEST(Structuring, BackwardBranchBecomesLoop) {
    // 0: nop; 4: nop; 8: scc1 back to 4; 12: end.
    const Structured s({NOP, NOP, 0xBF85FFFE, ENDPGM});
    const auto loop = std::find_if(s.list.begin(), s.list.end(), [](const Node& n) { return n.type == Node::Type::Loop; });
    const auto repeat =
        std::find_if(s.list.begin(), s.list.end(), [](const Node& n) { return n.type == Node::Type::Repeat; });
    ASSERT_NE(loop, s.list.end());
    ASSERT_NE(repeat, s.list.end());
    EXPECT_LT(loop, repeat);
    EXPECT_EQ(loop->data.loop.body, std::next(s.cfg.blocks.begin())->ir_block);
    EXPECT_EQ(loop->data.loop.merge, repeat->data.repeat.merge);
    // The loop repeats on the goto variable that the end of its body set from the branch condition.
    const IR::Inst* cond = repeat->data.repeat.cond.InstRef();
    ASSERT_EQ(cond->GetOpcode(), IR::Opcode::ConditionRef);
    EXPECT_EQ(cond->Arg(0).InstRef()->GetOpcode(), IR::Opcode::GetGotoVariable);
}

TEST(Structuring, ForwardBranchOutOfLoopBecomesBreak) {
    // 0: nop; 4: scc0 out to 16; 8: scc1 back to 0; 12: nop between the loop and the target; 16: end.
    const Structured s({NOP, 0xBF840002, 0xBF85FFFD, NOP, ENDPGM});
    std::vector<Node::Type> types;
    for (const Node& node : s.list)
        types.push_back(node.type);
    const auto at = [&](Node::Type type) { return std::find(types.begin(), types.end(), type); };
    ASSERT_NE(at(Node::Type::Loop), types.end());
    ASSERT_NE(at(Node::Type::Break), types.end());
    EXPECT_LT(at(Node::Type::Loop), at(Node::Type::Break));
    EXPECT_LT(at(Node::Type::Break), at(Node::Type::Repeat));
    // The block between the loop and the target runs under an If on the negated variable after the loop.
    const auto if_after = std::find(at(Node::Type::Repeat), types.end(), Node::Type::If);
    ASSERT_NE(if_after, types.end());
    const Node& node = s.list[static_cast<std::size_t>(if_after - types.begin())];
    const IR::Inst* negation = node.data.if_node.cond.InstRef()->Arg(0).InstRef();
    ASSERT_EQ(negation->GetOpcode(), IR::Opcode::LogicalNot);
    EXPECT_EQ(negation->Arg(0).InstRef()->GetOpcode(), IR::Opcode::GetGotoVariable);
    EXPECT_EQ(node.data.if_node.body, std::next(s.cfg.blocks.begin(), 2)->ir_block);  // the block at 12
}

// A compare writing EXEC right before a loop head ends a block that only falls through: it has one successor, so
// structuring needs no second edge.
TEST(Structuring, ExecCompareBeforeALabelFallsThrough) {
    // 0: v_cmpx; 4: v_mov (loop head); 8: execnz back to 4; 12: end.
    const Structured s({0x7C280501, 0x7E020302, 0xBF89FFFE, ENDPGM});
    const Block& first = *s.cfg.blocks.begin();
    EXPECT_EQ(first.cond, IR::Condition::True);
    EXPECT_EQ(first.branch_false, nullptr);
    EXPECT_EQ(RunStructured(s.list.front().data.block, 5), RunGraph(s.cfg, 5));
}

TEST(Structuring, RandomProgramsVisitTheSameBlocks) {
    std::mt19937 rng{2026};
    std::size_t loops = 0;
    for (int program = 0; program < 1500; ++program) {
        const auto words = RandomProgram(rng);
        const Structured s(words);
        std::multiset<const IR::Block*> placed;
        for (const Node& node : s.list) {
            if (node.type == Node::Type::Block)
                placed.insert(node.data.block);
            loops += node.type == Node::Type::Loop;
        }
        for (const Block& block : s.cfg.blocks)
            ASSERT_EQ(placed.count(block.ir_block), 1u) << "program " << program;
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            const auto expected = RunGraph(s.cfg, seed * 7919 + static_cast<std::uint32_t>(program));
            const auto actual = RunStructured(s.list.front().data.block,
                                              seed * 7919 + static_cast<std::uint32_t>(program));
            ASSERT_EQ(actual, expected) << "program " << program << " seed " << seed << "\n" << s.cfg.Dot();
        }
    }
    EXPECT_GT(loops, 100u);  // the corpus exercises backward branches
}

// The structured output of a corpus stays exactly as recorded: random small programs (each digest covers 200 of
// them in a row), and branchy programs of growing size with branches of short and of long reach, up to the size
// whose structuring nests thousands of statements deep.
TEST(Structuring, CorpusKeepsItsExactOutput) {
    struct Case {
        const char* name;
        std::uint64_t digest;
        std::size_t nodes;
    };
    const auto random_corpus = [](std::uint32_t seed) {
        std::mt19937 rng{seed};
        std::string text;
        std::size_t nodes = 0;
        for (int program = 0; program < 200; ++program) {
            const Structured s(RandomProgram(rng));
            text += StructuredText(s.list) + "--\n";
            nodes += s.list.size();
        }
        return std::make_pair(text, nodes);
    };
    const auto branchy = [](std::uint32_t blocks, std::uint32_t reach) {
        const Structured s(BranchyProgram(blocks, reach));
        return std::make_pair(StructuredText(s.list), s.list.size());
    };
    const std::vector<std::pair<Case, std::pair<std::string, std::size_t>>> cases = {
        {{"random seed 1", 0x5468e429073b34f9ull, 3303}, random_corpus(1)},
        {{"random seed 2", 0x1e8ef04f5e1eed34ull, 3428}, random_corpus(2)},
        {{"branchy 16 reach 1000", 0x71fe03554ab720ccull, 171}, branchy(16, 1000)},
        {{"branchy 64 reach 1000", 0x756572277897bb97ull, 1673}, branchy(64, 1000)},
        {{"branchy 256 reach 1000", 0x7ee28f877b2ea772ull, 9059}, branchy(256, 1000)},
        {{"branchy 1024 reach 1000", 0x85db0820cfbb987bull, 268529}, branchy(1024, 1000)},
        {{"branchy 1024 reach 8", 0x3cfeabce7bc28fb6ull, 14971}, branchy(1024, 8)},
        {{"branchy 512 reach 64", 0x1079354879f16f51ull, 34455}, branchy(512, 64)},
    };
    for (const auto& [expected, actual] : cases) {
        EXPECT_EQ(Hex(Fnv1a(actual.first)), Hex(expected.digest)) << expected.name;
        EXPECT_EQ(actual.second, expected.nodes) << expected.name;
    }
}
