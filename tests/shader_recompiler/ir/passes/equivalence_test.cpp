// On/off equivalence: random register programs over straight, branching and looping graphs run through the
// passes in the translator's order; after every pass the IR checks hold and the interpreter gives the same
// outputs as for the program before any pass.
#include <random>

#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace shader_passes_test;
namespace Opt = Shader::Optimization;

constexpr uint32_t kNumRegs = 6;  // s0, s1, v0, v1, VCC_LO and M0 carry data
// Registers 7 and 8 lie outside the places that random statements write, so a generated program
// cannot disturb a counter and every loop ends.
constexpr ScalarReg kOuterCounter{7};
constexpr ScalarReg kInnerCounter{8};

// A fixed control-flow graph together with the blocks where the generator may put each kind of
// code. Entry is block 0, and a loop header lists its edge into the body before its edge out.
struct Shape {
    const char* name;
    size_t blocks;
    std::vector<std::pair<int, int>> edges;
    std::vector<int> body;    // blocks that get random statements
    std::vector<int> branch;  // blocks ending in a data-dependent two-way branch
    // (header, counter): a loop header testing counter < 3; the counter is cleared in `clear` and
    // incremented in `step`.
    struct Loop {
        // Where the counter is cleared decides how often a loop runs. In the nested shape the
        // inner counter is cleared in block 2, inside the outer loop, so the inner body runs three
        // times on each of three outer rounds, nine in all.
        int header, clear, step;
        ScalarReg counter;
    };
    std::vector<Loop> loops;
    int exit;
};

const Shape kShapes[] = {
    {"straight", 1, {}, {0}, {}, {}, 0},
    {"diamond", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {0, 1, 2, 3}, {0}, {}, 3},
    {"loop", 4, {{0, 1}, {1, 2}, {1, 3}, {2, 1}}, {0, 2, 3}, {}, {{1, 0, 2, kOuterCounter}}, 3},
    {"branch in a loop",
     7,
     {{0, 1}, {1, 2}, {1, 6}, {2, 3}, {2, 4}, {3, 5}, {4, 5}, {5, 1}},
     {0, 2, 3, 4, 5},
     {2},
     {{1, 0, 5, kOuterCounter}},
     6},
    {"nested loops",
     6,
     {{0, 1}, {1, 2}, {1, 5}, {2, 3}, {3, 4}, {3, 1}, {4, 3}},
     {0, 2, 4, 5},
     {},
     {{1, 0, 2, kOuterCounter}, {3, 2, 4, kInnerCounter}},
     5},
};

class Generator {
public:
    explicit Generator(uint32_t seed) : rng{seed} {}

    // Fills the blocks from front to back: starting register values, counter clears, random
    // statements, then loop steps and header tests, then branch conditions, and the output stores
    // last. The order matters because each emitter adds to what its block already holds.
    void Build(Cfg& g, const Shape& shape) {
        for (const auto& [from, to] : shape.edges)
            g.Edge(from, to);
        IREmitter entry = g.At(0);
        // Each place gets a value before anything random can read it: a constant one time in
        // three, otherwise the user-data word of the same index.
        for (uint32_t r = 0; r < kNumRegs; ++r)
            Write(entry, r, Pick(3) == 0 ? U32{entry.Imm32(Small())} : entry.GetUserData(ScalarReg{r}));
        // A block can have two roles: in the nested shape block 2 clears the inner counter here
        // and steps the outer one later.
        for (const Shape::Loop& loop : shape.loops)
            g.At(loop.clear).SetScalarReg(loop.counter, entry.Imm32(0u));
        for (int block : shape.body) {
            IREmitter ir = g.At(block);
            // Two to six statements per block.
            const int count = 2 + Pick(5);
            for (int i = 0; i < count; ++i)
                Statement(ir);
        }
        for (const Shape::Loop& loop : shape.loops) {
            IREmitter step = g.At(loop.step);
            step.SetScalarReg(loop.counter, step.IAdd(step.GetScalarReg(loop.counter), step.Imm32(1u)));
            IREmitter header = g.At(loop.header);
            // The compare is unsigned and sees 0, 1, 2 and then 3, so the body runs three times.
            header.ConditionRef(header.ILessThan(header.GetScalarReg(loop.counter), header.Imm32(3u), false));
        }
        for (int block : shape.branch) {
            IREmitter ir = g.At(block);
            // Through a goto variable, as the structurizer's conditions come.
            const U32 bit = ir.BitwiseAnd(Operand(ir), ir.Imm32(1u));
            ir.SetGotoVariable(0, ir.INotEqual(bit, ir.Imm32(0u)));
            ir.ConditionRef(ir.GetGotoVariable(0));
        }
        IREmitter exit = g.At(shape.exit);
        // Storing every place makes all register data visible as output, so a pass that loses or
        // mixes up a value changes the result. EXEC and SCC are conditions rather than words, so
        // they are stored as 1 or 2 in slots 6 and 7.
        for (uint32_t r = 0; r < kNumRegs; ++r)
            exit.SetAttribute(Attribute{}, exit.BitCast<F32>(Read(exit, r)), r);
        exit.SetAttribute(Attribute{}, exit.BitCast<F32>(U32{exit.Select(exit.GetExec(), exit.Imm32(1u), exit.Imm32(2u))}), 6);
        exit.SetAttribute(Attribute{}, exit.BitCast<F32>(U32{exit.Select(exit.GetScc(), exit.Imm32(1u), exit.Imm32(2u))}), 7);
    }

private:
    // Places number the data registers in one range. This mapping and the one in Write must agree,
    // and the default stands for place 5, M0; vector registers use the place itself as their
    // index.
    static U32 Read(IREmitter& ir, uint32_t place) {
        switch (place) {
        case 0:
        case 1:
            return ir.GetScalarReg(ScalarReg{place});
        case 2:
        case 3:
            return ir.GetVectorReg(VectorReg{place});
        case 4:
            return ir.GetVccLo();
        default:
            return ir.GetM0();
        }
    }
    static void Write(IREmitter& ir, uint32_t place, const U32& value) {
        switch (place) {
        case 0:
        case 1:
            return ir.SetScalarReg(ScalarReg{place}, value);
        case 2:
        case 3:
            return ir.SetVectorReg(VectorReg{place}, value);
        case 4:
            return ir.SetVccLo(value);
        default:
            return ir.SetM0(value);
        }
    }
    uint32_t Place() {
        return static_cast<uint32_t>(Pick(kNumRegs));
    }
    int Pick(int n) {
        return std::uniform_int_distribution<int>{0, n - 1}(rng);
    }
    // Half of the constants come from a short list of edge values and half are any 32-bit number.
    // Pick(7) must match the length of the list.
    uint32_t Small() {
        static constexpr uint32_t kValues[] = {0, 1, 2, 3, 31, 0x80000000u, 0xFFFFFFFFu};
        return Pick(2) == 0 ? kValues[Pick(7)] : static_cast<uint32_t>(rng());
    }
    U32 Operand(IREmitter& ir) {
        if (Pick(4) == 0)
            return ir.Imm32(Small());
        return Read(ir, Place());
    }
    void Statement(IREmitter& ir) {
        const uint32_t dst = Place();
        // The operands are drawn in separate statements because C++ leaves the evaluation order of
        // call arguments open; this way the same draws always go to the same operand.
        const U32 a = Operand(ir);
        const U32 b = Operand(ir);
        U32 result;
        // Fifteen equally likely choices: 0 to 13 have their own case and 14 falls to the default.
        switch (Pick(15)) {
        case 0: result = ir.IAdd(a, b); break;
        case 1: result = ir.ISub(a, b); break;
        case 2: result = ir.IMul(a, b); break;
        case 3: result = ir.BitwiseAnd(a, b); break;
        case 4: result = ir.BitwiseXor(a, b); break;
        case 5: result = ir.ShiftLeftLogical(a, b); break;
        case 6: result = ir.ShiftRightArithmetic(a, b); break;
        case 7: result = ir.UMin(a, b); break;
        case 8: result = ir.BitwiseNot(a); break;
        case 9: result = U32{ir.Select(ir.ILessThan(a, b, true), a, ir.IAdd(b, ir.Imm32(1u)))}; break;
        case 10: {
            // A float value carried in a register: the loop phis see bit casts on every edge.
            const F32 f = ir.FPAdd(ir.BitCast<F32>(Read(ir, Place())), ir.Imm32(1.0f));
            result = ir.BitCast<U32>(F32{ir.FPNeg(f)});
            break;
        }
        case 11: {
            const Value v = ir.CompositeConstruct(a, b, ir.Imm32(7u));
            // The index picks a, b or the constant 7 back out of the composite.
            result = U32{ir.CompositeExtract(v, static_cast<size_t>(Pick(3)))};
            break;
        }
        case 12:
            // The condition is set and read at once, and it also stays in SCC or EXEC for the
            // stores in the exit block.
            if (Pick(2) == 0) {
                ir.SetScc(ir.IEqual(ir.BitwiseAnd(a, ir.Imm32(3u)), ir.Imm32(0u)));
                result = U32{ir.Select(ir.GetScc(), b, a)};
            } else {
                ir.SetExec(ir.ILessThan(a, b, false));
                result = U32{ir.Select(ir.GetExec(), a, ir.Imm32(9u))};
            }
            break;
        case 13: {
            // The same value into two registers: two identical phi webs around a loop.
            result = ir.IAdd(a, ir.Imm32(5u));
            // The neighbour wraps round, so a destination of 5 also writes place 0. The common
            // write after the switch fills the destination itself.
            Write(ir, (dst + 1) % kNumRegs, result);
            break;
        }
        default: result = ir.BitCount(a); break;
        }
        Write(ir, dst, result);
    }

    // One stream feeds every choice, so a draw added or removed anywhere changes all that follows
    // it for that seed.
    std::mt19937 rng;
};

using Outputs = std::vector<std::vector<uint64_t>>;

// Runs the program once per input set, each time with a new interpreter so that nothing carries
// over between runs. The entry block reads user data 0 to 5, so the first six words are the ones
// that matter and the rest are zero.
Outputs RunAll(Program& program) {
    static constexpr std::array<std::array<uint32_t, 16>, 3> kInputs{{
        {1, 2, 3, 4, 5, 6},
        {0xFFFFFFFF, 0x80000000, 0, 7, 0x3F800000, 12345},
        {9, 0x40490FDB, 0xDEADBEEF, 1, 30, 0x7F800000},
    }};
    Outputs outputs;
    for (const auto& input : kInputs)
        outputs.push_back(Interpreter{input}.Run(program));
    return outputs;
}

TEST(PassEquivalence, RandomRegisterPrograms) {
    // Phis that carry a sunk operation's input; the programs must exercise that path.
    size_t sunk = 0;
    for (const Shape& shape : kShapes) {
        // Forty seeds for each of the five shapes give 200 programs.
        for (uint32_t seed = 0; seed < 40; ++seed) {
            SCOPED_TRACE(fmt::format("{} seed {}", shape.name, seed));
            Cfg g(shape.blocks);
            // The generator's seed follows from the values in the trace: seed 2 with four blocks
            // gives 2 * 7919 + 4 = 15842. The diamond and the loop both have four blocks and so
            // share seeds, but their graphs differ.
            Generator{seed * 7919 + static_cast<uint32_t>(shape.blocks)}.Build(g, shape);
            g.Finish();
            Program& program = g.program();
            // Taken before any pass and compared after every stage, so an error is reported at the
            // first pass that changes the result and cannot become the new baseline.
            const Outputs reference = RunAll(program);
            // Without outputs every later comparison would hold trivially.
            ASSERT_FALSE(reference[0].empty());

            // The `ssa` argument is handed on to the IR check. It is false from the point where
            // phis are lowered to registers until the second rewrite brings them back.
            const auto stage = [&](const char* pass, bool ssa, auto&& run) {
                run();
                EXPECT_IR_OK(program, ssa, pass);
                EXPECT_EQ(RunAll(program), reference) << "after " << pass;
            };
            stage("SsaRewritePass", true, [&] { Opt::SsaRewritePass(program); });
            stage("ConstantPropagationPass", true, [&] { Opt::ConstantPropagationPass(program.post_order_blocks); });
            stage("PhiSimplificationPass", true, [&] { Opt::PhiSimplificationPass(program); });
            // Counted between simplification and lowering, while the phis still exist; a sunk one
            // is recognised by having no register type in its tag.
            for (Block* block : program.blocks)
                for (Inst& inst : *block)
                    sunk += inst.GetOpcode() == Opcode::Phi && inst.GetRegTag().reg_type == RegType::None;
            stage("LowerPhisToRegsPass", false, [&] { Opt::LowerPhisToRegsPass(program); });
            stage("SsaRepairPass", false, [&] { Opt::SsaRepairPass(program); });
            stage("SsaRewritePass again", true, [&] {
                // Each block's register definitions are cleared first, so that the second rewrite
                // does not start from those of the first.
                for (Block* block : program.blocks)
                    block->ClearRegDefs();
                Opt::SsaRewritePass(program);
            });
            stage("DeadCodeEliminationPass", true, [&] { Opt::DeadCodeEliminationPass(program); });
            stage("ConstantPropagationPass again", true,
                  [&] { Opt::ConstantPropagationPass(program.post_order_blocks); });
            stage("DeadCodeEliminationPass again", true, [&] { Opt::DeadCodeEliminationPass(program); });
            // The checks in `stage` do not abort, so a failing program still runs through all its
            // stages; the test then ends here instead of repeating the failure for further seeds.
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(sunk, 0u);
}

}  // namespace
