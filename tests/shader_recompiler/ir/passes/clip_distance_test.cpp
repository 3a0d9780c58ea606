// Clip-distance emulation in fragment programs and user clip planes in vertex programs.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "stage_test_util.h"

namespace {

using namespace shader_stages_test;
namespace Opt = Shader::Optimization;
using Shader::HwStage;
using Shader::Output;
using Shader::RuntimeInfo;
using Shader::SwStage;

// The hardware stage is Fragment in all three cases, so the software stage and the clip input
// count decide whether the pass acts. Injected reads take the input index after the last one in
// use: with 5 inputs they read parameter 5 and the count becomes 6.
TEST(InjectClipDistanceAttributes, DiscardsByTheNextInput) {
    struct Case {
        const char* name;
        SwStage stage;
        uint8_t clip_inputs;
        bool injected;
    };
    const Case cases[] = {
        {"fragment with clip inputs", SwStage::Fragment, 1, true},
        {"fragment without", SwStage::Fragment, 0, false},
        {"vertex program", SwStage::Vertex, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(1);
        SetStage(g.program(), HwStage::Fragment, c.stage);
        IREmitter ir = g.At(0);
        ir.Prologue();
        ir.SetAttribute(Attribute::RenderTarget0, ir.Imm32(1.0f), 0);
        // The second store marks where the injected code ends. It must still follow the discards,
        // which shows that the pass inserts after the first instruction behind the prologue and
        // not at the end of the block.
        ir.SetAttribute(Attribute::RenderTarget0, ir.Imm32(2.0f), 1);
        RuntimeInfo rt;
        rt.fs_info.num_inputs = 5;
        rt.fs_info.clip_distance_inputs = c.clip_inputs;
        Shader::InjectClipDistanceAttributes(g.program(), rt);
        ExpectValid(g.program());
        EXPECT_EQ(rt.fs_info.num_inputs, c.injected ? 6u : 5u);
        const std::vector<std::string> lines = shader_ir_test::DumpLines(g.program(), 0);
        if (!c.injected) {
            // An untouched program has no discard, and the sequence checks below would not apply
            // to it.
            EXPECT_EQ(Find(g.program(), Opcode::DiscardCond), nullptr);
            continue;
        }
        // Prologue and the instruction after it, then per component a read, an ordered compare and a discard.
        std::vector<Opcode> expected{Opcode::Prologue, Opcode::SetAttribute};
        // Four components of three instructions make 12, so the block holds 15 with the prologue
        // and the two stores.
        for (int i = 0; i < 4; ++i)
            expected.insert(expected.end(), {Opcode::GetAttribute, Opcode::FPOrdLessThan32, Opcode::DiscardCond});
        expected.push_back(Opcode::SetAttribute);
        EXPECT_EQ(shader_ir_test::Opcodes(*g.b[0]), expected);
        uint32_t component = 0;
        for (const Inst& inst : *g.b[0]) {
            if (inst.GetOpcode() != Opcode::GetAttribute)
                continue;
            // The index is 5, the input count before the pass raised it to 6. The reads must come
            // in component order 0 to 3, which the running counter checks.
            EXPECT_EQ(inst.Arg(0).Attribute(), ParamAttribute(5));
            EXPECT_EQ(inst.Arg(1).U32(), component++);
            EXPECT_EQ(inst.Arg(2).U32(), 0u);
        }
    }
}

// The pass asserts on both shapes: a block that starts with a plain store, and a prologue with
// nothing behind it to insert after.
TEST(InjectClipDistanceAttributesDeathTest, NeedsAPrologueWithAnInstructionAfterIt) {
    struct Case {
        const char* name;
        std::function<void(IREmitter&)> build;
    };
    const Case cases[] = {
        {"no prologue", [](IREmitter& ir) { ir.SetAttribute(Attribute::RenderTarget0, ir.Imm32(1.0f), 0); }},
        {"prologue last", [](IREmitter& ir) { ir.Prologue(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole program is built inside the statement because a death test runs it in a
        // separate process. The assertion ends that process, and the loop goes on to the next case
        // here.
        EXPECT_EXIT(
            {
                Cfg g(1);
                SetStage(g.program(), HwStage::Fragment, SwStage::Fragment);
                IREmitter ir = g.At(0);
                c.build(ir);
                RuntimeInfo rt;
                rt.fs_info.clip_distance_inputs = 1;
                Shader::InjectClipDistanceAttributes(g.program(), rt);
            },
            testing::ExitedWithCode(shader_ir_test::kStopCode), "Assertion Failed!");
    }
}

// Component c gets base + c, so a base of 1 stores 1, 2, 3 and 4. The tests below rely on this to
// recognise x and w by value. Leaving 3 out of the list gives a position without w.
void WritePosition(IREmitter& ir, float base, std::initializer_list<uint32_t> components = {0, 1, 2, 3}) {
    for (uint32_t c : components)
        ir.SetAttribute(Attribute::Position0, ir.Imm32(base + static_cast<float>(c)), c);
}

// Plane n writes clip distance n, so a mask with bits 2 and 5 gives distances 2 and 5 and not 0
// and 1. The other cases each have one reason to write none.
TEST(LowerUserClipPlanes, OneDistancePerEnabledPlane) {
    struct Case {
        const char* name;
        HwStage stage;
        uint32_t enable;
        // Goes into the first component of the first export's semantics. A value other than None
        // there keeps the pass from writing its own distances.
        Output position1_x;
        std::initializer_list<uint32_t> written;
        std::vector<Write> distances;
        // With one buffer in the list the plane buffer lands at index 1. With 40 there is no room
        // and nothing is appended.
        size_t buffers = 1;  // already in the list
    };
    const Case cases[] = {
        {"planes 2 and 5", HwStage::Vertex, 0b100100, Output::None, {0, 1, 2, 3},
         {{Attribute::ClipDistance, 2}, {Attribute::ClipDistance, 5}}},
        {"no planes", HwStage::Vertex, 0, Output::None, {0, 1, 2, 3}, {}},
        {"own clip distances", HwStage::Vertex, 1, static_cast<Output>(17), {0, 1, 2, 3}, {}},
        {"position without w", HwStage::Vertex, 1, Output::None, {0, 1, 2}, {}},
        {"export stage", HwStage::Export, 1, Output::None, {0, 1, 2, 3}, {}},
        {"no free buffer slot", HwStage::Vertex, 1, Output::None, {0, 1, 2, 3}, {}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(1);
        SetStage(g.program(), c.stage, SwStage::Vertex);
        for (size_t i = 0; i < c.buffers; ++i)
            g.program().info.buffers.push_back({});
        IREmitter ir = g.At(0);
        WritePosition(ir, 1.0f, c.written);
        g.Finish();
        // Taken before the lowering. Cases without distances must show the same opcodes after both
        // passes.
        const std::vector<Opcode> before = shader_ir_test::Opcodes(*g.b[0]);
        RuntimeInfo rt;
        rt.hw_vs_info.export_count = 1;
        rt.hw_vs_info.clip_plane_enable = c.enable;
        rt.hw_vs_info.export_semantics[0][0] = c.position1_x;
        Opt::LowerUserClipPlanes(g.program(), rt);
        Opt::SsaRewritePass(g.program());
        ExpectValid(g.program());

        const Shader::Info& info = g.program().info;
        // The plane buffer does not depend on a distance being written: a vertex stage with no
        // planes enabled, with its own clip distances or with a position lacking w still gets it.
        // The export stage and the full list are the two cases that do not.
        const bool appended = c.stage == HwStage::Vertex && c.buffers < 40;
        ASSERT_EQ(info.buffers.size(), c.buffers + (appended ? 1 : 0));
        if (appended) {
            Shader::BufferResource planes{};
            planes.word_locations.fill(0);
            planes.used_types = static_cast<uint32_t>(Type::F32);
            planes.buffer_type = Shader::BufferType::ClipPlanes;
            // Comparing the bytes of the whole resource also catches a field that the pass sets
            // beyond the ones filled in here. Index 1 holds because the cases that append start
            // with one buffer.
            EXPECT_EQ(std::memcmp(&info.buffers[1], &planes, sizeof(planes)), 0);
        }
        std::vector<Write> distances;
        // Dropping just the position stores means a write to some other attribute would show up as
        // a mismatch.
        for (const Write& w : Writes(g.program()))
            if (w.attribute != Attribute::Position0)
                distances.push_back(w);
        EXPECT_EQ(distances, c.distances);
        if (c.distances.empty()) {
            EXPECT_EQ(shader_ir_test::Opcodes(*g.b[0]), before);
            continue;
        }
        // Only the case with planes 2 and 5 gets this far, so the fixed numbers from here on
        // belong to it. The store mask has one bit per distance and equals the enable mask.
        EXPECT_EQ(info.attribute_stores[static_cast<size_t>(Attribute::ClipDistance)], 0b100100);
        // d = x * p.x, then three FMAs; the plane of distance j is read from dword 4 j of the plane buffer.
        std::vector<const Inst*> loads;
        for (const Inst& inst : *g.b[0])
            if (inst.GetOpcode() == Opcode::LoadBufferF32x4)
                loads.push_back(&inst);
        ASSERT_EQ(loads.size(), 2u);
        // The first operand is the buffer's index in the list, the second the dword offset: 4 * 2
        // = 8 for plane 2 and 4 * 5 = 20 for plane 5.
        EXPECT_EQ(loads[0]->Arg(0).U32(), 1u);
        EXPECT_EQ(loads[0]->Arg(1).U32(), 8u);
        EXPECT_EQ(loads[1]->Arg(1).U32(), 20u);
        const Inst* mul = Find(g.program(), Opcode::FPMul32);
        ASSERT_NE(mul, nullptr);
        // The product that starts the sum uses x, which was stored as 1.0.
        EXPECT_EQ(mul->Arg(0).F32(), 1.0f);
        const Inst* last = nullptr;
        for (const Inst& inst : *g.b[0])
            if (inst.GetOpcode() == Opcode::SetAttribute && inst.Arg(0).Attribute() == Attribute::ClipDistance)
                last = &inst;
        // The stored distance is the result of the last FMA in the chain, which takes w: 1 + 3 =
        // 4.
        const Inst* fma = last->Arg(1).InstRef();
        ASSERT_EQ(fma->GetOpcode(), Opcode::FPFma32);
        EXPECT_EQ(fma->Arg(0).F32(), 4.0f);
    }
}

// Position written in both arms of a branch: every path gets the distance of the position it leaves.
TEST(LowerUserClipPlanes, UsesThePositionEveryPathLeaves) {
    Cfg g(4);
    // A diamond: block 0 branches to 1 and 2, and both join in 3.
    g.Edge(0, 1).Edge(0, 2).Edge(1, 3).Edge(2, 3);
    SetStage(g.program(), HwStage::Vertex, SwStage::Vertex);
    // The condition is an attribute read, so neither arm can be ruled out.
    g.At(0).ConditionRef(g.At(0).GetAttributeU1(Attribute::IsFrontFace, 0));
    IREmitter left = g.At(1);
    WritePosition(left, 1.0f);
    IREmitter right = g.At(2);
    WritePosition(right, 10.0f);
    g.At(3).Epilogue();
    g.Finish();
    RuntimeInfo rt;
    rt.hw_vs_info.clip_plane_enable = 1;
    Opt::LowerUserClipPlanes(g.program(), rt);
    // Checking the program after each pass shows which of the two broke it.
    ExpectValid(g.program());
    Opt::SsaRewritePass(g.program());
    ExpectValid(g.program());

    // The arms keep their four position stores each and gain no distance store. The distance is
    // computed once, in the joining block.
    EXPECT_EQ(g.Count(1, Opcode::SetAttribute) + g.Count(2, Opcode::SetAttribute), 8u);
    EXPECT_EQ(g.Count(3, Opcode::LoadBufferF32x4), 1u);
    // The new code has to go in front of the epilogue, which stays the last instruction.
    EXPECT_EQ(shader_ir_test::Opcodes(*g.b[3]).back(), Opcode::Epilogue);
    const Inst* mul = Find(g.program(), Opcode::FPMul32);
    ASSERT_NE(mul, nullptr);
    EXPECT_EQ(mul->GetParent(), g.b[3]);
    const Inst* x = mul->Arg(0).InstRef();
    // Neither arm's x is right for both paths, so the operand must be a phi of 1.0 and 10.0.
    ASSERT_EQ(x->GetOpcode(), Opcode::Phi);
    std::vector<float> incoming;
    for (size_t i = 0; i < x->NumArgs(); ++i)
        incoming.push_back(x->Arg(i).F32());
    // The order of the phi operands does not matter here, so they are sorted before the
    // comparison.
    std::ranges::sort(incoming);
    EXPECT_EQ(incoming, (std::vector<float>{1.0f, 10.0f}));
}

}  // namespace
