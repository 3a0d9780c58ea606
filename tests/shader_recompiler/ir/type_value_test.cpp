// Names, equality, hashing and typed construction of IR values.
#include <string>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/ir/value.h"

namespace {

using namespace Shader::IR;
using shader_ir_test::kStopCode;
using shader_ir_test::TestProgram;

// Combined types are joined with a bar, and bits without a name add nothing, so 0xF8000000 gives
// an empty string. Numbers inside a range are named by offset: attribute 63 is Param31 and patch 9
// is Component3, while gaps in the attributes print their number.
TEST(IrNames, TypesAttributesPatchesConditionsAndRegisters) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {NameOf(Type::Void), "Void"},
        {NameOf(Type::U32 | Type::F32), "U32|F32"},
        {NameOf(Type::Opaque | Type::StringLiteral), "Opaque|StringLiteral"},
        {NameOf(static_cast<Type>(0xF8000000u)), ""},
        {NameOf(static_cast<Attribute>(10)), "<reserved attribute 10>"},
        {NameOf(static_cast<Attribute>(101)), "<reserved attribute 101>"},
        {NameOf(Attribute::Param0), "Param0"},
        {NameOf(static_cast<Attribute>(63)), "Param31"},
        {NameOf(Attribute::Position3), "Position3"},
        {NameOf(Attribute::ClipDistance), "ClipDistance"},
        {NameOf(Attribute::IsHelperInvocation), "IsHelperInvocation"},
        {NameOf(Patch::TessellationLodInteriorV), "TessellationLodInteriorV"},
        {NameOf(static_cast<Patch>(6)), "Component0"},
        {NameOf(static_cast<Patch>(9)), "Component3"},
        {std::string(NameOf(Condition::Execnz)), "Execnz"},
        {std::string(NameOf(Opcode::ReadTcsGenericOuputAttribute)), "ReadTcsGenericOuputAttribute"},
        {fmt::format("{}", VirtualReg{3, Type::U32}), "REG3_U32"},
        {fmt::format("{}", ScalarReg{5}), "SGPR5"},
        {fmt::format("{}", VectorReg{255}), "VGPR255"},
        {fmt::format("{}", Type::F32x4), "F32x4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

// Eight is the first value past the named conditions. EXPECT_EXIT runs the statement in a child
// process, so the stop ends that child and not the test run, and it checks both exit code and
// stderr text.
TEST(IrNames, ConditionAboveSevenStops) {
    EXPECT_EXIT(NameOf(static_cast<Condition>(8)), testing::ExitedWithCode(kStopCode), "Unreachable code!");
}

TEST(IrValue, EqualityByTagAndPayload) {
    // kText1 and kText2 are separate arrays with equal text, so they have different addresses.
    // Equality between them shows that strings are compared by content, not by pointer.
    static const char kText1[] = "abc";
    static const char kText2[] = "abc";
    static const char kText3[] = "abd";
    struct Case {
        Value a;
        Value b;
        bool equal;
    };
    // Floats compare by bits: 0.0 and -0.0 differ, while a NaN equals the same NaN, the reverse of
    // the float operator on both counts. The tag counts as well, so 0u and 0.0f are unequal
    // although their payload bits are both zero.
    const Case cases[] = {
        {Value{}, Value{}, true},
        {Value{0.0f}, Value{-0.0f}, false},
        {Value{0u}, Value{0.0f}, false},
        {Value{1u}, Value{std::bit_cast<float>(1u)}, false},
        {Value{std::bit_cast<float>(0x7FC00001u)}, Value{std::bit_cast<float>(0x7FC00001u)}, true},
        {Value{kText1}, Value{kText2}, true},
        {Value{kText1}, Value{kText3}, false},
        {Value{true}, Value{true}, true},
        {Value{uint8_t{7}}, Value{uint8_t{7}}, true},
        {Value{uint16_t{7}}, Value{uint32_t{7}}, false},
        {Value{uint64_t{1} << 40}, Value{uint64_t{1} << 40}, true},
        {Value{ScalarReg{3}}, Value{VectorReg{3}}, false},
        {Value{Attribute::Depth}, Value{Attribute::Depth}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
        EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << "case " << i;
    }
}

// Two additions with the same operands are still two instructions, so values that refer to them
// differ. Neither equals the constant 3, because the comparison does not evaluate anything.
TEST(IrValue, InstructionReferencesCompareByIdentity) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const Value a = ir.IAdd(ir.Imm32(1u), ir.Imm32(2u));
    const Value b = ir.IAdd(ir.Imm32(1u), ir.Imm32(2u));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Value{a.InstRef()});
    EXPECT_NE(a, Value{3u});
    // For an instruction the hash is its address as it stands, without the mixing used for
    // immediates.
    EXPECT_EQ(a.Hash(), reinterpret_cast<uint64_t>(a.InstRef()));
    // Type() looks through to the instruction's result type, while RawType() gives the tag stored
    // in the value, which is Opaque for any reference.
    EXPECT_EQ(a.Type(), Type::U32);
    EXPECT_EQ(a.RawType(), Type::Opaque);
}

TEST(IrValue, HashMixesTagAndPayload) {
    // This restates the expected formula, so a change to the hash has to be made here too. The
    // arithmetic is unsigned 64-bit and wraps.
    const auto mix = [](uint64_t x, uint64_t seed) { return x ^ ((x << 12) + (x >> 4) + 0x9E3779B9ull + seed); };
    // An empty value gets one round, mix(0, 0), which is the bare constant. A second round for a
    // payload would double it.
    EXPECT_EQ(Value{}.Hash(), 0x9E3779B9ull);
    // Immediates take two rounds: the tag is mixed with seed 0, and that result seeds the mix of
    // the payload.
    const uint64_t u32_tag = mix(static_cast<uint64_t>(Type::U32), 0);
    EXPECT_EQ(Value{5u}.Hash(), mix(5, u32_tag));
    const uint64_t u64_tag = mix(static_cast<uint64_t>(Type::U64), 0);
    // The payload needs more than 32 bits, so a hash that dropped the upper half would not match.
    EXPECT_EQ(Value{uint64_t{0x123456789ull}}.Hash(), mix(0x123456789ull, u64_tag));
    // Equal values of hashable kinds hash alike, and a different tag changes the hash.
    EXPECT_EQ(Value{1.5f}.Hash(), Value{1.5f}.Hash());
    EXPECT_NE(Value{0u}.Hash(), Value{0.0f}.Hash());
}

// Patches and virtual registers can be stored in a value but not compared. Strings can be compared
// but not hashed, so code that hashes values must keep them out.
TEST(IrValue, KindsWithoutEqualityOrHashStop) {
    const Value patch{Patch::Component0};
    const Value reg{VirtualReg{1, Type::U32}};
    EXPECT_EXIT((void)(patch == patch), testing::ExitedWithCode(kStopCode), "Unreachable code!\nInvalid type Patch");
    EXPECT_EXIT((void)(reg == reg), testing::ExitedWithCode(kStopCode), "Invalid type VirtualReg");
    EXPECT_EXIT((void)Value{"x"}.Hash(), testing::ExitedWithCode(kStopCode), "Invalid type StringLiteral");
    EXPECT_EXIT((void)reg.Hash(), testing::ExitedWithCode(kStopCode), "Invalid type VirtualReg");
}

TEST(IrValue, VirtualRegisterOfOpaqueTypeStops) {
    EXPECT_EXIT(VirtualReg(1, Type::Opaque), testing::ExitedWithCode(kStopCode), "Assertion Failed!");
    const Value reg{VirtualReg{7, Type::F32}};
    // The extra parentheses are needed because the preprocessor would split the macro argument at
    // the comma inside the braces.
    EXPECT_EQ(reg.VirtualReg(), (VirtualReg{7, Type::F32}));
}

// Apart from Opaque, the types must match exactly. Sharing a bit is not enough, as U32 against
// U32|F32 shows.
TEST(IrTypes, CompatibilityTreatsOpaqueAsAny) {
    EXPECT_TRUE(AreTypesCompatible(Type::U32, Type::Opaque));
    EXPECT_TRUE(AreTypesCompatible(Type::Opaque, Type::F32));
    EXPECT_TRUE(AreTypesCompatible(Type::U32, Type::U32));
    EXPECT_FALSE(AreTypesCompatible(Type::U32, Type::F32));
    EXPECT_FALSE(AreTypesCompatible(Type::U32, Type::U32 | Type::F32));
}

// Unlike the compatibility check, a typed value accepts any type that shares a bit with its mask.
// Type() then reports the actual type, not the mask, and for an instruction this is its result
// type.
TEST(IrTypedValue, AcceptsSharedTypesAndRejectsOthers) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const Value f32_inst = ir.FPAdd(ir.Imm32(1.0f), ir.Imm32(2.0f));
    EXPECT_EQ(U32F32{Value{1u}}.Type(), Type::U32);
    EXPECT_EQ(U32F32{Value{1.0f}}.Type(), Type::F32);
    EXPECT_EQ(U32F32{f32_inst}.Type(), Type::F32);
    // The expected text is a regular expression, so the bar is escaped; a bare one would mean a
    // choice between two patterns.
    EXPECT_EXIT(U32F32{Value{true}}, testing::ExitedWithCode(kStopCode),
                "Assertion Failed!\nIncompatible types U32\\|F32 and U1");
    // An empty value has type Void, which shares no bit with the mask, so it is rejected too.
    EXPECT_EXIT(U32F32{Value{}}, testing::ExitedWithCode(kStopCode), "Incompatible types U32\\|F32 and Void");
}

}  // namespace
