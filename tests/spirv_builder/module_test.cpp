// The module as a whole: header, section layout, deduplication of declarations and the words of constants.
#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shader_fixture.h"
#include "spirv_check.h"

namespace {

using Sirit::Id;
using SpirvCheck::Count;
using SpirvCheck::Instructions;

// Runs once per version and compares the header words with what the module reports about itself.
// Word 2 is left unchecked.
TEST(SpirvModule, HeaderCarriesVersionAndBound) {
    struct Case {
        std::uint32_t version;
        spv_target_env env;
    };
    for (const Case& c : {Case{0x10500, SPV_ENV_UNIVERSAL_1_5}, Case{0x10600, SPV_ENV_UNIVERSAL_1_6}}) {
        ShaderFixture shader{c.version};
        shader.Begin();
        const auto words = shader.End();
        // A SPIR-V header has five words; the assertion keeps the indexing below in range.
        ASSERT_GE(words.size(), 5u);
        EXPECT_EQ(words[0], spv::MagicNumber);
        EXPECT_EQ(words[1], c.version);
        EXPECT_EQ(words[3], shader.module.Bound());
        EXPECT_EQ(words[4], 0u);
        // Every id handed out is below the bound (the validator checks the ids in use).
        const std::uint32_t bound = shader.module.Bound();
        // OpLabel takes the next free id, which has to equal the old bound: if ids 1 to 19 are in
        // use, the bound is 20 and the new label is 20. The bound is copied beforehand because
        // this call raises it.
        EXPECT_EQ(shader.module.OpLabel().value, bound);
        EXPECT_VALID_SPIRV(words, c.env);
    }
}

// The rank of each instruction in the logical layout; the functions come last.
int SectionRank(spv::Op op) {
    // Opcodes that share a section share a rank, so names and member names may alternate, as may
    // decorations and member decorations.
    switch (op) {
    case spv::Op::OpCapability:
        return 0;
    case spv::Op::OpExtension:
        return 1;
    case spv::Op::OpExtInstImport:
        return 2;
    case spv::Op::OpMemoryModel:
        return 3;
    case spv::Op::OpEntryPoint:
        return 4;
    case spv::Op::OpExecutionMode:
        return 5;
    case spv::Op::OpString:
        return 6;
    case spv::Op::OpName:
    case spv::Op::OpMemberName:
        return 7;
    case spv::Op::OpDecorate:
    case spv::Op::OpMemberDecorate:
        return 8;
    default:
        // Types, constants and global variables end up here, but so does any instruction of a
        // function body. The caller therefore has to track where the functions start.
        return 9;
    }
}

TEST(SpirvModule, DeclarationsMadeInsideAFunctionGoToTheirSections) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    shader.Begin();
    // Everything below is asked for in the middle of the body, interleaved with code.
    m.AddCapability(spv::Capability::Int64);
    const Id u64 = m.Name(m.TypeUInt(64), "u64");
    const Id sum = m.OpIAdd(u64, m.Constant(u64, std::uint64_t{1} << 40), m.Constant(u64, std::uint64_t{3}));
    // The target is an instruction of the body, while the decoration itself belongs in a section
    // well ahead of it.
    m.Decorate(sum, spv::Decoration::NoContraction);
    const Id f32x4 = m.TypeVector(shader.f32, 4);
    const Id block = m.TypeStruct(f32x4);
    m.MemberName(block, 0, "data");
    m.MemberDecorate(block, 0, spv::Decoration::Offset, 0u);
    m.Decorate(block, spv::Decoration::Block);
    const Id pointer = m.TypePointer(spv::StorageClass::StorageBuffer, block);
    const Id buffer = shader.Global(pointer, spv::StorageClass::StorageBuffer);
    m.Decorate(buffer, spv::Decoration::DescriptorSet, 0u);
    m.Decorate(buffer, spv::Decoration::Binding, 0u);
    const Id element =
        m.OpAccessChain(m.TypePointer(spv::StorageClass::StorageBuffer, f32x4), buffer, m.Constant(shader.u32, 0u));
    // Asking for the GLSL set in the middle of an expression adds its import to the module, which
    // must not land between the load and the extended instruction.
    m.OpStore(element, m.OpExtInst(f32x4, m.GetGLSLstd450(), 4u /* FAbs */, m.OpLoad(f32x4, element)));
    m.String("a format string");
    m.AddExtension("SPV_KHR_storage_buffer_storage_class");
    const auto words = shader.End();

    const auto insts = Instructions(words);
    int rank = 0;
    bool in_functions = false;
    for (const SpirvCheck::Inst& inst : insts) {
        // Stays true from the first OpFunction on, since the rank of an opcode alone cannot tell a
        // body instruction from a global one.
        in_functions = in_functions || inst.op == spv::Op::OpFunction;
        const int inst_rank = in_functions ? 10 : SectionRank(inst.op);
        EXPECT_GE(inst_rank, rank) << "instruction " << static_cast<int>(inst.op) << " out of section order";
        // Keeps the highest rank so far, so each instruction is held against all before it. A
        // capability after a decoration has rank 0 against 8 and fails.
        rank = std::max(rank, inst_rank);
    }
    // A function body holds no declarations.
    const auto first_function = SpirvCheck::Find(insts, spv::Op::OpFunction);
    for (auto it = first_function; it != insts.end(); ++it) {
        // Rank 9 excludes capabilities, names, decorations and the like; the next check excludes
        // types and constants, which share that rank with ordinary code.
        EXPECT_EQ(SectionRank(it->op), 9) << static_cast<int>(it->op);
        EXPECT_EQ(SpirvCheck::DeclaredId(*it), 0u) << static_cast<int>(it->op);
    }
    EXPECT_VALID_SPIRV(words);
}

TEST(SpirvModule, DeclarationsAreDeduplicated) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    shader.AddCapabilities({spv::Capability::Int64, spv::Capability::Float64, spv::Capability::Int16,
                            spv::Capability::Int8, spv::Capability::Sampled1D});
    const Id u32 = shader.u32;
    const Id f32 = shader.f32;
    using Make = std::function<Id()>;
    struct Case {
        const char* what;
        // A callable and not an id, because the loop below makes the same declaration twice.
        Make make;
    };
    const Case cases[] = {
        {"void", [&] { return m.TypeVoid(); }},
        {"bool", [&] { return m.TypeBool(); }},
        {"u8", [&] { return m.TypeUInt(8); }},
        {"s32", [&] { return m.TypeSInt(32); }},
        {"f64", [&] { return m.TypeFloat(64); }},
        {"vector", [&] { return m.TypeVector(u32, 3); }},
        {"array", [&] { return m.TypeArray(f32, m.Constant(u32, 4u)); }},
        {"runtime array", [&] { return m.TypeRuntimeArray(u32); }},
        {"struct", [&] { return m.TypeStruct(u32, f32); }},
        {"pointer", [&] { return m.TypePointer(spv::StorageClass::Private, u32); }},
        {"function", [&] { return m.TypeFunction(u32, f32, u32); }},
        {"image", [&] { return m.TypeImage(f32, spv::Dim::Dim2D, 0, false, false, 1, spv::ImageFormat::Unknown); }},
        {"sampled image",
         [&] {
             return m.TypeSampledImage(m.TypeImage(f32, spv::Dim::Dim1D, 0, true, false, 1, spv::ImageFormat::Unknown));
         }},
        {"sampler", [&] { return m.TypeSampler(); }},
        {"u32 constant", [&] { return m.Constant(u32, 7u); }},
        {"u16 constant", [&] { return m.Constant(m.TypeUInt(16), 7u); }},
        {"s32 constant", [&] { return m.Constant(m.TypeSInt(32), -7); }},
        {"u64 constant", [&] { return m.Constant(m.TypeUInt(64), std::uint64_t{1} << 33); }},
        {"f32 constant", [&] { return m.Constant(f32, 0.5f); }},
        {"f64 constant", [&] { return m.Constant(m.TypeFloat(64), 0.25); }},
        {"true", [&] { return m.ConstantTrue(shader.bool_type); }},
        {"false", [&] { return m.ConstantFalse(shader.bool_type); }},
        {"composite",
         [&] { return m.ConstantComposite(m.TypeVector(u32, 2), m.Constant(u32, 1u), m.Constant(u32, 2u)); }},
        {"string", [&] { return m.String("text"); }},
        {"import", [&] { return m.GetGLSLstd450(); }},
    };
    std::set<std::uint32_t> ids;
    for (const Case& c : cases) {
        const Id first = c.make();
        EXPECT_EQ(c.make(), first) << c.what;
        // Ids must also differ between cases. A lookup that ignored the width of a type or the
        // type of a constant would return the id of another case and fail here.
        EXPECT_TRUE(ids.insert(first.value).second) << c.what << " shares an id with another declaration";
    }
    // Values that are equal as words are one constant; values that differ in their words are not.
    struct Pair {
        const char* what;
        Make a;
        Make b;
        // Pairs marked false guard against merging too much. Zero and negative zero compare equal
        // in C++ but differ in the sign bit, so they need two constants; a u8 given 0x1FF keeps
        // 0xFF and matches.
        bool same;
    };
    const Pair pairs[] = {
        {"u32 from signed and unsigned", [&] { return m.Constant(u32, 1u); }, [&] { return m.Constant(u32, 1); }, true},
        {"f32 from float and double", [&] { return m.Constant(f32, 1.5f); }, [&] { return m.Constant(f32, 1.5); },
         true},
        {"u8 truncated", [&] { return m.Constant(m.TypeUInt(8), 0x1FFu); },
         [&] { return m.Constant(m.TypeUInt(8), 0xFFu); }, true},
        {"zero and negative zero", [&] { return m.Constant(f32, 0.0f); }, [&] { return m.Constant(f32, -0.0f); },
         false},
        {"same value, other type", [&] { return m.Constant(u32, 3u); }, [&] { return m.Constant(m.TypeSInt(32), 3); },
         false},
        {"signed and unsigned int", [&] { return m.TypeUInt(16); }, [&] { return m.TypeSInt(16); }, false},
        {"pointer storage classes", [&] { return m.TypePointer(spv::StorageClass::Private, f32); },
         [&] { return m.TypePointer(spv::StorageClass::Function, f32); }, false},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(p.a() == p.b(), p.same) << p.what;
    }

    // Capabilities, extensions and decorations given again are written once.
    const Id variable = shader.Global(m.TypePointer(spv::StorageClass::Private, u32), spv::StorageClass::Private);
    for (int round = 0; round < 2; ++round) {
        m.AddCapability(spv::Capability::Int64);
        m.AddExtension("SPV_KHR_float_controls");
        m.Decorate(variable, spv::Decoration::Aliased);
        // Asking for the structure again returns the same id, so both rounds decorate one type.
        // Offset 4 places the f32 right after the u32.
        m.MemberDecorate(m.TypeStruct(u32, f32), 1, spv::Decoration::Offset, 4u);
    }
    shader.Begin();
    const auto words = shader.End();
    const auto insts = Instructions(words);
    std::size_t declared = 0;
    for (const SpirvCheck::Inst& inst : insts) {
        // Adds up the instructions that declare one of the collected ids. A declaration written
        // twice would push the total above the size of the set, a missing one below it.
        declared += ids.contains(SpirvCheck::DeclaredId(inst)) ? 1 : 0;
    }
    EXPECT_EQ(declared, ids.size());
    // Five capabilities are requested by this test and one comes from the fixture; the two further
    // requests for Int64 must not add to them.
    EXPECT_EQ(Count(insts, spv::Op::OpCapability), 6u);
    EXPECT_EQ(Count(insts, spv::Op::OpExtension), 1u);
    EXPECT_EQ(Count(insts, spv::Op::OpDecorate), 1u);
    EXPECT_EQ(Count(insts, spv::Op::OpMemberDecorate), 1u);
    EXPECT_VALID_SPIRV(words);
}

TEST(SpirvModule, ConstantWordsFollowTheirType) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    shader.AddCapabilities(
        {spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64, spv::Capability::Float64});
    struct Case {
        const char* what;
        Id type;
        // Keeps the kind of number it was given, since the words depend on it as well as on the
        // target type: -2 becomes a sign-extended u64, and the double 0.1 is rounded to f32.
        Sirit::Literal value;
        // Types narrower than 32 bits fill one whole word: signed ones are sign-extended, so the
        // s16 pattern 0x8000 gives 0xFFFF8000, and unsigned ones are padded with zeros, so -1 as
        // u16 gives 0xFFFF. Types of 64 bits take two words, low one first.
        std::vector<std::uint32_t> words;
    };
    const Case cases[] = {
        {"u8 keeps its low bits", m.TypeUInt(8), 0x1ABu, {0xABu}},
        {"s8 -1 is sign-extended", m.TypeSInt(8), -1, {0xFFFFFFFFu}},
        {"s16 from an unsigned pattern", m.TypeSInt(16), 0x8000u, {0xFFFF8000u}},
        {"u16 from a negative value", m.TypeUInt(16), -1, {0xFFFFu}},
        {"s32 negative", m.TypeSInt(32), -5, {0xFFFFFFFBu}},
        {"u32 from a u64 truncates", shader.u32, std::uint64_t{0x1'0000'0005}, {5u}},
        {"u64 low word first", m.TypeUInt(64), std::uint64_t{0x1'0000'0002}, {2u, 1u}},
        {"u64 from s32 sign-extends", m.TypeUInt(64), -2, {0xFFFFFFFEu, 0xFFFFFFFFu}},
        {"f32", shader.f32, 1.5f, {0x3FC00000u}},
        {"f32 from a double rounds", shader.f32, 0.1, {0x3DCCCCCDu}},
        {"f64 low word first", m.TypeFloat(64), 1.5, {0u, 0x3FF80000u}},
    };
    std::vector<std::pair<const Case*, Id>> made;
    for (const Case& c : cases) {
        made.emplace_back(&c, m.Constant(c.type, c.value));
    }
    shader.Begin();
    const auto words = shader.End();
    const auto insts = Instructions(words);
    for (const auto& [c, id] : made) {
        const auto it = SpirvCheck::Find(insts, spv::Op::OpConstant, id.value);
        ASSERT_NE(it, insts.end()) << c->what;
        EXPECT_EQ(it->operands[0], c->type.value) << c->what;
        // Operands 0 and 1 are the type and the result id, so the value starts at operand 2.
        EXPECT_EQ(std::vector<std::uint32_t>(it->operands.begin() + 2, it->operands.end()), c->words) << c->what;
    }
    EXPECT_VALID_SPIRV(words);
}

// Every misuse has to end the process with a message instead of returning a broken module to the
// caller.
TEST(SpirvModuleDeathTest, MisuseStopsLoudly) {
    struct Case {
        const char* what;
        std::function<void(ShaderFixture&)> misuse;
        // A pattern that must occur in what the child process writes to stderr.
        const char* message;
    };
    // Strings are packed four characters to a word, so 300,000 characters need about 75,000 words,
    // well over the limit of 65,535.
    const Case cases[] = {
        // The word count field has 16 bits: a longer instruction would swallow the ones after it.
        {"over-long instruction", [](ShaderFixture& s) { s.module.String(std::string(300'000, 'x')); },
         "exceeds 65535 words"},
        {"function variable outside a function",
         [](ShaderFixture& s) { s.module.AddLocalVariable(s.module.TypePointer(spv::StorageClass::Function, s.u32)); },
         "Function variable outside a function"},
        {"constant of a non-numeric type", [](ShaderFixture& s) { s.module.Constant(s.bool_type, 1u); },
         "not a numeric scalar type"},
        {"float literal for an integer", [](ShaderFixture& s) { s.module.Constant(s.u32, 1.0f); },
         "Floating-point literal"},
        {"image operand given twice",
         [](ShaderFixture& s) {
             Sirit::ImageOperands operands;
             operands.Add(spv::ImageOperandsMask::Lod, s.module.Constant(s.f32, 0.0f));
             // The second value differs from the first, yet it is the repeated bit that counts:
             // the mask can hold Lod only once, so there is no place for a second operand.
             operands.Add(spv::ImageOperandsMask::Lod, s.module.Constant(s.f32, 1.0f));
         },
         "given twice"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so an exit does not end the test and each case
        // starts from a new fixture. Only exit status 23 passes; returning normally or dying from
        // a signal fails.
        EXPECT_EXIT(
            {
                ShaderFixture shader;
                c.misuse(shader);
            },
            testing::ExitedWithCode(23), c.message)
            << c.what;
    }
}

} // namespace
