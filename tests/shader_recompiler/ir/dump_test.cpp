// The text dumps of blocks, syntax-list nodes and whole programs.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "common/switches.h"
#include "ir_test_util.h"

namespace {

using namespace Shader::IR;
using shader_ir_test::DumpLines;
using shader_ir_test::kStopCode;
using shader_ir_test::TestProgram;

// The entry branches to a and to merge, and a, which stays empty, branches to merge. Instruction
// numbers run on from block to block, so the phi in merge is %8: the entry's results take %0 to %3
// and the four DebugPrint fillers %4 to %7.
TEST(IrDump, BlockLines) {
    TestProgram t;
    Block& entry = t.NewBlock();
    Block& a = t.NewBlock();
    Block& merge = t.NewBlock();
    entry.AddBranch(&a);
    entry.AddBranch(&merge);
    a.AddBranch(&merge);

    IREmitter ir{entry};
    const U32 m0 = ir.GetM0();                        // %0
    const F32 f = ir.GetAttribute(Attribute::Param0, 1, 0);  // %1
    // Its four uses are the two VCC writes, the buffer store and the phi operand in merge, so a
    // use in another block counts too.
    const Value sum = ir.IAdd(m0, ir.Imm32(5u));      // %2
    ir.SetVccLo(sum);
    ir.SetVccHi(sum);
    // Appended by opcode, past the typed emitter methods, so that an F32 can land in a U32 slot.
    // The dump marks the argument and carries on.
    entry.AppendNewInst(Opcode::IAdd32, {f, Value{1u}});  // %3, a U32 slot given an F32
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), sum, {});
    ir.DebugPrint("x", {});

    // The last argument gives the phi its result type, which has to be U32 for the U32 wrapper
    // used by SetM0 below.
    Inst& phi = *merge.PrependNewInst(merge.begin(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
    phi.AddPhiOperand(&entry, sum);
    phi.AddPhiOperand(&a, Value{0u});
    phi.SetRegTag(RegTag{RegType::ScalarReg, 5, 0});
    IREmitter{merge, merge.end()}.SetM0(U32{Value{&phi}});

    const std::vector<std::string> entry_lines = DumpLines(t.program, 0);
    const std::vector<std::string> expected_entry{
        "",
        "Block $0 predecessors []",
        "%0     = GetM0 (uses: 1)",
        "%1     = GetAttribute Param0, #1, #0 (uses: 1)",
        "%2     = IAdd32 %0, #5 (uses: 4)",
        "         SetVccLo %2",
        "         SetVccHi %2",
        "%3     = IAdd32 %1<type error: F32 != U32>, #1 (uses: 0)",
        "         StoreBufferU32 #0, #0, %2",
        // The fillers have no result type: they are numbered only where DebugPrint refers to them.
        "         Void",
        "         Void",
        "         Void",
        "         Void",
        "         DebugPrint <unknown immediate type>, %4, %5, %6, %7",
    };
    EXPECT_EQ(entry_lines, expected_entry);

    const std::vector<std::string> merge_lines = DumpLines(t.program, 2);
    // Ends the test here when the count is off, because the next lines index into the vector.
    ASSERT_EQ(merge_lines.size(), 4u);
    EXPECT_EQ(merge_lines[1], "Block $2 predecessors [$0, $1]");
    EXPECT_EQ(merge_lines[2], "%8     = Phi [ %2, {Block $0} ], [ #0, {Block $1} ] (uses: 1) (tag: SGPR5) (scc0)");
    EXPECT_EQ(merge_lines[3], "         SetM0 %8");
}

TEST(IrDump, SpecialFlagsAndImmediates) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const Value base = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u));
    const U32 c = ir.ReadConst(base, ir.Imm32(3u));
    // ReadConst shows its flags as one raw hexadecimal number.
    c.InstRef()->SetFlags(uint64_t{0x2A});
    const U32 cb = ir.ReadConstBuffer(base, ir.Imm32(1u), {});
    // ReadConstBuffer shows its flags split into fields: 0x12 shifted up by 48 comes out as
    // flatbuf_off_dw=0x12, and bit 24 as sharp_source=true.
    cb.InstRef()->SetFlags((uint64_t{0x12} << 48) | (uint64_t{1} << 24));
    ir.SetAttribute(Attribute::RenderTarget1, ir.Imm32(0.1f), 2);
    ir.SetPatch(static_cast<Patch>(8), ir.Imm32(-2.5f));
    // The constant condition is not folded away: Select still creates an instruction, which takes
    // %3, and the register write refers to that number.
    ir.SetScalarReg(ScalarReg{7}, U32{ir.Select(ir.Imm1(true), ir.Imm32(1u), ir.Imm32(2u))});
    // 2 to the power of 40 does not fit in 32 bits, so a dump that cut the immediate short would
    // not print 1099511627776.
    ir.SetVirtualReg(VirtualReg{4, Type::U64}, ir.Imm64(uint64_t{1} << 40));
    const std::vector<std::string> lines = DumpLines(t.program, 0);
    const std::vector<std::string> expected{
        "",
        "Block $0 predecessors []",
        "%0     = CompositeConstructU32x2 #1, #2 (uses: 2)",
        "%1     = ReadConst (flags=0x2a)  %0, #3 (uses: 0)",
        "%2     = ReadConstBuffer (sharp_source=true, flatbuf_off_dw=0x12)  %0, #1 (uses: 0)",
        "         SetAttribute RenderTarget1, #0.1, #2",
        "         SetPatch Component2, #-2.5",
        "%3     = SelectU32 #true, #1, #2 (uses: 1)",
        "         SetScalarRegister SGPR7, %3",
        "         SetVirtualRegister REG4_U64, #1099511627776",
    };
    EXPECT_EQ(lines, expected);
}

TEST(IrDump, SyntaxListNodes) {
    TestProgram t;
    Block& b0 = t.NewBlock();
    Block& b1 = t.NewBlock();
    Block& b2 = t.NewBlock();
    const U1 cond = IREmitter{b0}.ConditionRef(IREmitter{b0}.GetScc());
    // The condition is the second instruction of b0, so 9 cannot come from counting; it can only
    // be looked up in this map.
    InstNumbers numbers{{cond.InstRef(), 9}};
    const BlockNumbers blocks = NumberBlocks(t.program.blocks);

    using Kind = AbstractSyntaxNode::Type;
    struct Case {
        AbstractSyntaxNode node;
        std::string text;
    };
    // The type of a node decides which member of its data is read, so the two are set in pairs;
    // Return and Unreachable print no data.
    std::vector<Case> cases(8);
    cases[0].node.type = Kind::Block;
    cases[0].node.data.block = &b1;
    cases[0].text = "Block: $1";
    cases[1].node.type = Kind::If;
    cases[1].node.data.if_node = {cond, &b1, &b2};
    cases[1].text = "If: cond = %9, body = $1, merge = $2";
    cases[2].node.type = Kind::EndIf;
    cases[2].node.data.end_if = {&b2};
    cases[2].text = "EndIf: merge = $2";
    cases[3].node.type = Kind::Loop;
    cases[3].node.data.loop = {&b0, &b1, &b2};
    cases[3].text = "Loop: body = $0, continue = $1, merge = $2";
    cases[4].node.type = Kind::Repeat;
    cases[4].node.data.repeat = {cond, &b0, &b2};
    cases[4].text = "Repeat: cond = %9, header = $0, merge = $2";
    cases[5].node.type = Kind::Break;
    cases[5].node.data.break_node = {cond, &b2, &b1};
    cases[5].text = "Break: cond = %9, merge = $2, skip = $1";
    cases[6].node.type = Kind::Return;
    cases[6].text = "Return";
    cases[7].node.type = Kind::Unreachable;
    cases[7].text = "Unreachable";
    for (const Case& c : cases)
        EXPECT_EQ(DumpASLNode(c.node, blocks, numbers), c.text);

    // The type keeps its default here. A null block has no entry in the block numbers, and the
    // dump stops the process instead of printing a made-up number.
    AbstractSyntaxNode unknown_block;
    unknown_block.data.block = nullptr;
    EXPECT_EXIT(DumpASLNode(unknown_block, blocks, numbers), testing::ExitedWithCode(kStopCode), "Assertion Failed!");
}

TEST(IrDump, UnnumberedPredecessorStops) {
    TestProgram t;
    Block& dumped = t.NewBlock();
    // Made straight from the instruction pool, not through NewBlock, so it is not in the program's
    // block list and NumberBlocks gives it no number. The branch still makes it a predecessor of
    // the dumped block, whose header line has to name it.
    Block outside{t.pools.inst_pool};
    outside.AddBranch(&dumped);
    const BlockNumbers numbers = NumberBlocks(t.program.blocks);
    InstNumbers inst_numbers;
    size_t next = 0;
    EXPECT_EXIT(DumpBlock(dumped, numbers, inst_numbers, next), testing::ExitedWithCode(kStopCode),
                "Assertion Failed!");
}

// Builds a small program with one If node and dumps it under `prefix`; in a child process, because the switch is
// read once per process.
void DumpInChild(const char* switch_value, const std::string& prefix) {
    // A null value stands for an unset variable, which is a different case from "0".
    if (switch_value != nullptr)
        setenv("ZELTOR_DUMP_SHADERS", switch_value, 1);
    else
        unsetenv("ZELTOR_DUMP_SHADERS");
    // Has to follow the change to the environment, or the dump would go by the value read earlier.
    Common::RereadSwitches();
    TestProgram t;
    Block& entry = t.NewBlock();
    Block& body = t.NewBlock();
    entry.AddBranch(&body);
    IREmitter ir{entry};
    // GetScc is %0 and the condition %1, the number the caller expects in the syntax list.
    const U1 cond = ir.ConditionRef(ir.GetScc());
    AbstractSyntaxNode block_node;
    block_node.type = AbstractSyntaxNode::Type::Block;
    block_node.data.block = &entry;
    AbstractSyntaxNode if_node;
    if_node.type = AbstractSyntaxNode::Type::If;
    // Body and merge are the same block, so both print as $1.
    if_node.data.if_node = {cond, &body, &body};
    t.program.syntax_list = {block_node, if_node};
    DumpProgram(t.program, t.info, prefix);
    // EXPECT_EXIT needs the child to end by itself; a plain return would count as a failure to
    // exit.
    std::exit(0);
}

// A file that can't be opened gives an empty string, not an error, so a missing dump shows up as a
// text mismatch.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(IrDump, ProgramFilesFollowTheSwitch) {
    const std::filesystem::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    // Files left by an earlier run would break the check below that nothing was written, and could
    // hide a dump that failed to appear.
    std::filesystem::remove_all(dir);
    EXPECT_EXIT(DumpInChild(nullptr, "x."), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(DumpInChild("0", "x."), testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(dir));

    // The children write to disk and the parent reads the files afterwards; nothing they change in
    // memory comes back. With an empty prefix the middle part of the file name is dropped.
    EXPECT_EXIT(DumpInChild("1", "pre-lower-phi."), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(DumpInChild("1", ""), testing::ExitedWithCode(0), "");
    const std::filesystem::path program = dir / "vs_0x0000000000001234.pre-lower-phi.irprogram.txt";
    const std::filesystem::path asl = dir / "vs_0x0000000000001234.pre-lower-phi.asl.txt";
    ASSERT_TRUE(std::filesystem::exists(program));
    EXPECT_TRUE(std::filesystem::exists(dir / "vs_0x0000000000001234.irprogram.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "vs_0x0000000000001234.asl.txt"));
    const std::string program_text = ReadText(program);
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // check.
    EXPECT_EQ(program_text.rfind("\nBlock $0 predecessors []\n", 0), 0u) << program_text;
    EXPECT_NE(program_text.find("\nBlock $1 predecessors [$0]\n"), std::string::npos) << program_text;
    // The syntax list names the condition by its number in the program dump.
    EXPECT_EQ(ReadText(asl), "Block: $0\nIf: cond = %1, body = $1, merge = $1\n");
}

}  // namespace
