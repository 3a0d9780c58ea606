// Resource discovery: which values make up each descriptor, the descriptor patches a shader applies in its own
// code, and the constant-buffer loads marked as descriptor sources.
#include <functional>

#include "resource_test_util.h"

namespace {

using namespace shader_resources_test;
using Shader::SharpPatchKind;
using Shader::Optimization::PatternMatch;

// Mapping an immediate to Void lets one opcode table describe both kinds of word, and InstRef() is
// called only on values that come from an instruction.
Opcode ProducerOf(const Value& value) {
    return value.IsImmediate() ? Opcode::Void : value.InstRef()->GetOpcode();
}

TEST(ResourceDiscovery, BufferDescriptorWordsAndPatches) {
    struct Case {
        const char* name;
        std::function<Value(Fixture&)> sharp;
        SharpPatchKind patch;
        std::array<Opcode, 4> producers;  // Void: a constant
        // Compared only where the producer at the same index is Void; the other entries are
        // placeholders.
        std::array<uint32_t, 4> constants;
        uint32_t extra;
    };
    const Case cases[] = {
        {"first-lane reads are looked through to user data",
         [](Fixture& f) {
             // Each word is a first-lane read of user data, yet the expected producer is
             // GetUserData: the reference must hold the value behind the read, not the read
             // itself.
             std::array<Value, 4> w;
             for (uint32_t i = 0; i < 4; ++i)
                 w[i] = f.ir.ReadFirstLane(f.ir.GetUserData(static_cast<ScalarReg>(i)));
             return f.ir.CompositeConstruct(w[0], w[1], w[2], w[3]);
         },
         SharpPatchKind::None,
         {Opcode::GetUserData, Opcode::GetUserData, Opcode::GetUserData, Opcode::GetUserData},
         {},
         0},
        {"program counter plus a constant is an inline buffer, never also a stride patch",
         [](Fixture& f) {
             // The expected first word is the folded sum 0x100 + 0x24 = 0x124, a constant rather
             // than the add.
             const U32 base = f.ir.IAdd(f.ir.GetPcLo(f.ir.Imm32(0x100u)), f.ir.Imm32(0x24u));
             // This OR has the same form as the one in the stride patch case. Here the
             // program-counter base decides the kind, and word 1 is expected as the constant 0
             // instead of a user-data read.
             const U32 w1 = f.ir.BitwiseOr(f.ir.GetUserData(ScalarReg{1}), f.ir.Imm32(0x40000u));
             return f.ir.CompositeConstruct(base, w1, f.ir.Imm32(64u), f.ir.GetUserData(ScalarReg{3}));
         },
         SharpPatchKind::InlineCbuf,
         {Opcode::Void, Opcode::Void, Opcode::Void, Opcode::GetUserData},
         {0x124, 0, 64, 0},
         0},
        {"constant bits ORed into word 1 are a stride patch",
         [](Fixture& f) {
             // The register comes first and the constant second, the order the pattern needs. The
             // reference keeps the plain user-data word, and the ORed bits 0x40000 move to
             // `extra`.
             const U32 w1 = f.ir.BitwiseOr(f.ir.GetUserData(ScalarReg{1}), f.ir.Imm32(0x40000u));
             return f.ir.CompositeConstruct(f.ir.GetUserData(ScalarReg{0}), w1, f.ir.Imm32(64u), f.ir.Imm32(7u));
         },
         SharpPatchKind::StridePatch,
         {Opcode::GetUserData, Opcode::GetUserData, Opcode::Void, Opcode::Void},
         {0, 0, 64, 7},
         0x40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Value sharp = c.sharp(f);
        // The load is what makes the composite a descriptor: discovery reports the one access,
        // with the four words attached to it.
        f.ir.LoadBufferU32(1, sharp, f.Address(f.ir.Imm32(0u), f.ir.Imm32(0u), f.ir.Imm32(0u)), {});
        const ResourceDiscoveryList list = f.Discover();
        ASSERT_EQ(list.size(), 1u);
        const auto& ref = list[0].sharp;
        EXPECT_EQ(ref.count, 4u);
        EXPECT_EQ(ref.patch, c.patch);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(ProducerOf(ref.values[i]), c.producers[i]) << i;
            if (c.producers[i] == Opcode::Void) {
                // U32() reads an immediate, so it is used only for words the table lists as
                // constants.
                EXPECT_EQ(ref.values[i].U32(), c.constants[i]) << i;
            }
        }
        if (c.patch == SharpPatchKind::StridePatch) {
            EXPECT_EQ(ref.extra.U32(), c.extra);
        }
    }
}

// Each case changes only word 0 of the sampler; words 1 to 3 are plain user data. The expected
// patch says which rewrite was recognised, and word 0 of the reference must still be the value
// before the rewrite.
TEST(ResourceDiscovery, SamplerRecordsAtMostOnePattern) {
    struct Case {
        const char* name;
        std::function<U32(Fixture&, const U32&)> word0;
        SharpPatchKind patch;
        bool word0_is_raw;  // word 0 of the reference is the user-data word itself
    };
    const Case cases[] = {
        {"plain", [](Fixture&, const U32& x) { return x; }, SharpPatchKind::None, true},
        {"clamp to last texel, not clamp to wrap",
         [](Fixture& f, const U32& x) {
             // The inner AND is by itself the whole clamp-to-wrap pattern, so the outer OR has to
             // be recognised first. The mask clears the low nine bits and the OR fills in 0x12: a
             // word of 0x1FF becomes 0x12.
             return U32{f.ir.BitwiseOr(f.ir.Imm32(0x12u), f.ir.BitwiseAnd(f.ir.Imm32(0xFFFFFE00u), x))};
         },
         SharpPatchKind::ForceClampToLastTexel, true},
        {"clamp to wrap",
         [](Fixture& f, const U32& x) { return U32{f.ir.BitwiseAnd(f.ir.Imm32(0xFFFFFE00u), x)}; },
         SharpPatchKind::ForceClampToWrap, true},
        {"clear anisotropy ratio and threshold (constant second)",
         [](Fixture& f, const U32& x) { return U32{f.ir.BitwiseAnd(x, f.ir.Imm32(0xFFF8F1FFu))}; },
         SharpPatchKind::ClearAnisoRatioAndThreshold, true},
        {"anisotropy off at LOD 0",
         [](Fixture& f, const U32& x) {
             // The condition comes from register 13, outside the sampler's own registers 8 to 11.
             // It tests bits 12 to 19: 0x0FFF gives a field of 0, so bits 9 to 11 of x are
             // cleared, while 0x1000 gives 1 and x passes unchanged.
             const U32 v = f.ir.GetUserData(ScalarReg{13});
             const U1 zero =
                 f.ir.IEqual(f.ir.BitFieldExtract(v, f.ir.Imm32(12u), f.ir.Imm32(8u)), f.ir.Imm32(0u));
             return U32{f.ir.Select(zero, f.ir.BitwiseAnd(x, f.ir.Imm32(0xFFFFF1FFu)), x)};
         },
         SharpPatchKind::DisableAnisoLod0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Value image = f.Image(0, TSharp{});
        const U32 x = f.ir.GetUserData(ScalarReg{8});
        const Value sampler = f.ir.CompositeConstruct(c.word0(f, x), f.ir.GetUserData(ScalarReg{9}),
                                                      f.ir.GetUserData(ScalarReg{10}), f.ir.GetUserData(ScalarReg{11}));
        const Value zero4 = f.ir.CompositeConstruct(f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f));
        f.ir.ImageSampleRaw(image, sampler, zero4, zero4, zero4, f.ir.Imm32(0.0f), {});
        const ResourceDiscoveryList list = f.Discover();
        ASSERT_EQ(list.size(), 1u);
        const auto& ref = list[0].sampler;
        EXPECT_EQ(ref.count, 4u);
        EXPECT_EQ(ref.patch, c.patch);
        // Comparing with x itself catches a reference that still holds the masked or selected
        // word.
        EXPECT_EQ(ref.values[0] == Value{x}, c.word0_is_raw);
        if (c.patch == SharpPatchKind::DisableAnisoLod0) {
            ASSERT_FALSE(ref.extra.IsImmediate());
            // The first argument of `extra` is a scalar register, so `extra` is the user-data read
            // itself and not the field extracted from it.
            EXPECT_EQ(ref.extra.InstRef()->Arg(0).ScalarReg(), ScalarReg{13});
        }
        // The same entry also carries the image descriptor of eight words, next to the sampler's
        // four.
        EXPECT_EQ(list[0].sharp.count, 8u);
    }
}

// The first three calls use the constants or the form of real patterns but with the operands
// swapped, and none may match. Matching is therefore positional, and code that builds these
// patterns must keep the operand order.
TEST(ResourceDiscovery, PatternOperandsMustBeInTheirPositions) {
    Fixture f;
    const U32 x = f.ir.GetUserData(ScalarReg{0});
    using namespace Shader::Optimization;
    EXPECT_FALSE(CheckClearAnisoRatioAndThresholdPattern(f.ir.BitwiseAnd(f.ir.Imm32(0xFFF8F1FFu), x)).matched);
    EXPECT_FALSE(CheckForceClampToWrapPattern(f.ir.BitwiseAnd(x, f.ir.Imm32(0xFFFFFE00u))).matched);
    EXPECT_FALSE(CheckStridePatchPattern(f.ir.BitwiseOr(f.ir.Imm32(4u), x)).matched);
    // A value that does not match comes back unchanged, so a caller can go on using the returned
    // value either way.
    const PatternMatch kept = CheckForceClampToLastTexelPattern(x);
    EXPECT_FALSE(kept.matched);
    EXPECT_EQ(kept.value, Value{x});
}

TEST(ResourceDiscovery, CubeForcedToArrayIsRecordedWithTheOriginalWords) {
    Fixture f;
    std::array<Value, 8> w;
    for (uint32_t i = 0; i < 8; ++i)
        w[i] = f.ir.GetUserData(static_cast<ScalarReg>(i));
    // The AND keeps the low 28 bits and the OR sets the top four to 0xD, so 0x9ABCDEF0 becomes
    // 0xDABCDEF0.
    const Value w3 = f.ir.BitwiseOr(f.ir.Imm32(0xD0000000u), f.ir.BitwiseAnd(U32{w[3]}, f.ir.Imm32(0x0FFFFFFFu)));
    const Value depth = f.ir.IMul(f.ir.GetUserData(ScalarReg{12}), f.ir.Imm32(6u));
    // The mask clears the low 13 bits of word 4 and the product takes their place. With 2 in
    // register 12 the product is 12, two cubes of six faces counted as array layers.
    const Value w4 = f.ir.BitwiseOr(U32{depth}, f.ir.BitwiseAnd(U32{w[4]}, f.ir.Imm32(0xFFFFE000u)));
    const Value handle = f.ir.ImageHandle(f.ir.CompositeConstruct(w[0], w[1], w[2], w3),
                                          f.ir.CompositeConstruct(w4, w[5], w[6], w[7]));
    f.ir.ImageRead(handle, f.ir.CompositeConstruct(f.ir.Imm32(0u), f.ir.Imm32(0u)), f.ir.Imm32(0u), f.ir.Imm32(0u), {});
    const ResourceDiscoveryList list = f.Discover();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].sharp.patch, SharpPatchKind::CubeTo2DArray);
    // Words 3 and 4 must be the user-data reads from before the masks and ORs; the rewrite is
    // recorded only as the patch kind.
    EXPECT_EQ(list[0].sharp.values[3], w[3]);
    EXPECT_EQ(list[0].sharp.values[4], w[4]);
}

TEST(ResourceDiscovery, ConstantBufferLoadsFeedingDescriptorsAreMarked) {
    Fixture f;
    const Value table = f.Buffer(0, VSharp{});
    std::array<Value, 4> words;
    // Four separate loads at indices 0 to 3 make up the words of the inner descriptor, so each
    // load must receive the mark on its own.
    for (uint32_t i = 0; i < 4; ++i)
        words[i] = f.ir.ReadConstBuffer(table, f.ir.Imm32(i), {});
    const Value inner = f.ir.CompositeConstruct(words[0], words[1], words[2], words[3]);
    // The user of the loaded descriptor is itself a constant-buffer load.
    const U32 data = f.ir.ReadConstBuffer(inner, f.ir.Imm32(0u), {});
    const ResourceDiscoveryList list = f.Discover();
    // Five entries: the four loads from `table` and the one load through `inner`.
    EXPECT_EQ(list.size(), 5u);
    for (const Value& word : words)
        EXPECT_NE(word.InstRef()->Flags() & (1u << 24), 0u);
    // The last load's result goes into no descriptor, so bit 24 of its flags must stay clear even
    // though it is a constant-buffer load as well.
    EXPECT_EQ(data.InstRef()->Flags() & (1u << 24), 0u);
}

// Of the four accesses, the first two pass false as their last argument and must not be listed.
// The load with true and the append are listed, in program order.
TEST(ResourceDiscovery, OnlyGlobalDataShareAccessesAreRecorded) {
    Fixture f;
    const U32 address = f.ir.GetUserData(ScalarReg{0});
    f.ir.LoadShared(32, false, address, false);
    f.ir.WriteShared(32, f.ir.Imm32(1u), address, false);
    const Value gds = f.ir.LoadShared(32, false, address, true);
    const Value counter = f.ir.DataAppend(address);
    const ResourceDiscoveryList list = f.Discover();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].inst, gds.InstRef());
    EXPECT_EQ(list[1].inst, counter.InstRef());
}

TEST(ResourceDiscoveryDeathTest, DescriptorFromAnUnexpectedInstructionStops) {
    Fixture f;
    // A multiply is not an accepted source for a descriptor word. Discovery must end the process
    // with the stop code, and its error output must name the opcode, which the last argument of
    // EXPECT_EXIT matches.
    const U32 computed = f.ir.IMul(f.ir.GetUserData(ScalarReg{0}), f.ir.Imm32(2u));
    const Value sharp = f.ir.CompositeConstruct(computed, f.ir.Imm32(0u), f.ir.Imm32(0u), f.ir.Imm32(0u));
    f.ir.LoadBufferU32(1, sharp, f.Address(f.ir.Imm32(0u), f.ir.Imm32(0u), f.ir.Imm32(0u)), {});
    EXPECT_EXIT(f.Discover(), testing::ExitedWithCode(shader_ir_test::kStopCode), "IMul32");
}

}  // namespace
