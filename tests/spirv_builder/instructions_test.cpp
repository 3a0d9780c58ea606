// Instructions: the generated builders, extended instruction sets, image and memory operands, entry points and
// execution modes.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shader_fixture.h"
#include "spirv_check.h"

namespace {

using Sirit::Id;
using SpirvCheck::Count;
using SpirvCheck::Instructions;

// Each case calls builders of one instruction set, five of the six cases twice, and expects a
// single import however often the set is used. The extension has to appear exactly when the case
// names one.
TEST(SpirvInstructions, ExtendedSetsAreImportedOnceWithTheirExtension) {
    struct Case {
        const char* set;
        std::uint32_t version;
        // Emits its instructions into an open function body: the loop below calls it between Begin
        // and End.
        std::function<void(ShaderFixture&)> use;
        const char* extension; // "" when the set needs none
    };
    const auto f32_args = [](ShaderFixture& s, int count) {
        // The constants 1.0, 2.0, 3.0 differ from each other, so each argument has an id of its
        // own.
        std::vector<Id> args;
        for (int i = 0; i < count; ++i) {
            args.push_back(s.module.Constant(s.f32, 1.0f + static_cast<float>(i)));
        }
        return args;
    };
    const Case cases[] = {
        {"GLSL.std.450", 0x10600,
         [&](ShaderFixture& s) {
             const auto args = f32_args(s, 3);
             s.module.OpFAbs(s.f32, args[0]);
             s.module.OpFma(s.f32, args[0], args[1], args[2]);
         },
         ""},
        {"SPV_AMD_shader_trinary_minmax", 0x10600,
         [&](ShaderFixture& s) {
             const auto args = f32_args(s, 3);
             s.module.OpFMin3AMD(s.f32, args[0], args[1], args[2]);
             s.module.OpFMax3AMD(s.f32, args[0], args[1], args[2]);
         },
         "SPV_AMD_shader_trinary_minmax"},
        {"SPV_AMD_gcn_shader", 0x10600,
         [&](ShaderFixture& s) {
             const auto args = f32_args(s, 3);
             const Id f32x3 = s.module.TypeVector(s.f32, 3);
             const Id coords = s.module.OpCompositeConstruct(f32x3, args); // a range of ids as operands
             s.module.OpCubeFaceIndexAMD(s.f32, coords);
             s.module.OpCubeFaceIndexAMD(s.f32, coords);
         },
         "SPV_AMD_gcn_shader"},
        {"SPV_AMD_shader_explicit_vertex_parameter", 0x10600,
         [&](ShaderFixture& s) {
             const auto args = f32_args(s, 1);
             s.module.OpInterpolateAtVertexAMD(s.f32, args[0], s.module.Constant(s.u32, 1u));
             s.module.OpInterpolateAtVertexAMD(s.f32, args[0], s.module.Constant(s.u32, 2u));
         },
         "SPV_AMD_shader_explicit_vertex_parameter"},
        {"NonSemantic.DebugPrintf", 0x10600,
         [](ShaderFixture& s) {
             const Id format = s.module.String("value %u");
             // The same format is used with and without a value, which covers an empty argument
             // list as well.
             s.module.OpDebugPrintf(format, s.module.Constant(s.u32, 1u));
             s.module.OpDebugPrintf(format);
         },
         ""},
        // Before 1.6 a non-semantic set needs the extension that introduced them.
        {"NonSemantic.DebugPrintf", 0x10500, [](ShaderFixture& s) { s.module.OpDebugPrintf(s.module.String("x")); },
         "SPV_KHR_non_semantic_info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.set} + " in version " + std::to_string(c.version));
        ShaderFixture shader{c.version};
        shader.Begin();
        c.use(shader);
        const auto words = shader.End();
        const auto insts = Instructions(words);
        // Asserted rather than expected because the next line dereferences the result of Find,
        // which needs an import to exist.
        ASSERT_EQ(Count(insts, spv::Op::OpExtInstImport), 1u);
        // Operand 0 of OpExtInstImport is its result id, so the name starts at operand 1.
        // OpExtension has no result, so its name starts at operand 0.
        EXPECT_EQ(SpirvCheck::Text(*SpirvCheck::Find(insts, spv::Op::OpExtInstImport), 1), c.set);
        const bool wants_extension = std::string_view{c.extension} != "";
        ASSERT_EQ(Count(insts, spv::Op::OpExtension), wants_extension ? 1u : 0u);
        if (wants_extension) {
            EXPECT_EQ(SpirvCheck::Text(*SpirvCheck::Find(insts, spv::Op::OpExtension), 0), c.extension);
        }
        // The validator environment follows the version of the case, since the 1.5 module needs
        // the extension that the 1.6 one does without.
        EXPECT_VALID_SPIRV(words, c.version == 0x10500 ? SPV_ENV_UNIVERSAL_1_5 : SPV_ENV_UNIVERSAL_1_6);
    }
}

// Operands are added in different orders, yet the written words must always be the mask followed
// by the operands from the lowest bit to the highest. This is checked twice: on the words from
// Write alone and on the finished OpImageFetch.
TEST(SpirvInstructions, ImageOperandsAreWrittenInBitOrder) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    const Id s32 = m.TypeSInt(32);
    const Id s32x2 = m.TypeVector(s32, 2);
    const Id lod = m.Constant(s32, 1);
    // ConstOffset takes the id of a constant, so the offset is built as a composite constant and
    // not computed in the body.
    const Id offset = m.ConstantComposite(s32x2, m.Constant(s32, -1), m.Constant(s32, 2));
    const Id sample = m.Constant(s32, 3);
    using Mask = spv::ImageOperandsMask;
    struct Case {
        const char* what;
        std::function<void(Sirit::ImageOperands&)> add;
        // Decides the image type of the fetch. The Sample operand belongs to multisampled images,
        // so the case that adds it sets this to true.
        bool multisampled;
        std::vector<std::uint32_t> words; // mask, then the operands
    };
    const Case cases[] = {
        {"none", [](Sirit::ImageOperands&) {}, false, {}},
        {"lod then offset",
         [&](auto& o) { o.Add(Mask::Lod, lod).Add(Mask::ConstOffset, offset); },
         false,
         {0x2 | 0x8, lod.value, offset.value}},
        {"offset then lod",
         [&](auto& o) { o.Add(Mask::ConstOffset, offset).Add(Mask::Lod, lod); },
         false,
         {0x2 | 0x8, lod.value, offset.value}},
        {"sample, offset and a bit without operands",
         [&](auto& o) { o.Add(Mask::SignExtend).Add(Mask::Sample, sample).Add(Mask::ConstOffset, offset); },
         true,
         {0x8 | 0x40 | 0x1000, offset.value, sample.value}},
    };
    const Id coords = m.ConstantComposite(s32x2, m.Constant(s32, 0), m.Constant(s32, 0));
    shader.Begin();
    // Keeps each case with the id of its fetch until the module is assembled; the pointers stay
    // valid because the cases array outlives the vector.
    std::vector<std::pair<const Case*, Id>> fetches;
    for (const Case& c : cases) {
        Sirit::ImageOperands operands;
        c.add(operands);
        std::vector<std::uint32_t> written;
        // With nothing added, Write must leave the vector empty: not even a zero mask is written,
        // as the whole group is optional in the instruction.
        operands.Write(written);
        EXPECT_EQ(written, c.words) << c.what;

        const Id image_type = m.TypeImage(s32, spv::Dim::Dim2D, 0, false, c.multisampled, 1, spv::ImageFormat::Unknown);
        const Id image = shader.Global(m.TypePointer(spv::StorageClass::UniformConstant, image_type),
                                       spv::StorageClass::UniformConstant);
        m.Decorate(image, spv::Decoration::DescriptorSet, 0u);
        // The number of fetches made so far serves as the binding, so the four images get 0, 1, 2
        // and 3 within set 0. It has to be read before the new fetch is appended.
        m.Decorate(image, spv::Decoration::Binding, static_cast<std::uint32_t>(fetches.size()));
        fetches.emplace_back(&c, m.OpImageFetch(m.TypeVector(s32, 4), m.OpLoad(image_type, image), coords, operands));
    }
    const auto words = shader.End();
    const auto insts = Instructions(words);
    for (const auto& [c, id] : fetches) {
        // The module holds one fetch per case, so the search goes by result id as well as opcode.
        const auto it = SpirvCheck::Find(insts, spv::Op::OpImageFetch, id.value);
        ASSERT_NE(it, insts.end());
        // The first four operands are the result type, result id, image and coordinate. What
        // remains is the optional group, empty for the first case.
        EXPECT_EQ(std::vector<std::uint32_t>(it->operands.begin() + 4, it->operands.end()), c->words) << c->what;
    }
    EXPECT_VALID_SPIRV(words);
}

// Each case builds an empty entry function for one execution model and reads its OpExecutionMode
// instructions back from the words. The modes must come out in the order they were added, with
// unchanged literals.
TEST(SpirvInstructions, EntryPointsTakeExecutionModesWithLiterals) {
    using Mode = spv::ExecutionMode;
    struct ModeWords {
        Mode mode;
        // Holds none, one or three words. The switch below picks the call by this count, and its
        // default branch reads indices 0 to 2.
        std::vector<std::uint32_t> literals;
    };
    struct Case {
        spv::ExecutionModel model;
        // Capabilities the model or its modes depend on, added on top of those of the fixture;
        // without them the module does not validate.
        std::vector<spv::Capability> capabilities;
        std::vector<ModeWords> modes;
    };
    const Case cases[] = {
        {spv::ExecutionModel::GLCompute, {}, {{Mode::LocalSize, {8, 4, 2}}}},
        {spv::ExecutionModel::Fragment, {}, {{Mode::OriginUpperLeft, {}}, {Mode::DepthReplacing, {}}}},
        {spv::ExecutionModel::Vertex, {}, {}},
        {spv::ExecutionModel::Geometry,
         {spv::Capability::Geometry},
         {{Mode::InputPoints, {}}, {Mode::OutputPoints, {}}, {Mode::OutputVertices, {4}}, {Mode::Invocations, {2}}}},
        {spv::ExecutionModel::TessellationControl, {spv::Capability::Tessellation}, {{Mode::OutputVertices, {3}}}},
        {spv::ExecutionModel::TessellationEvaluation,
         {spv::Capability::Tessellation},
         {{Mode::Triangles, {}}, {Mode::SpacingFractionalOdd, {}}, {Mode::VertexOrderCw, {}}}},
        {spv::ExecutionModel::GLCompute,
         {spv::Capability::DenormFlushToZero, spv::Capability::SignedZeroInfNanPreserve},
         {{Mode::LocalSize, {64, 1, 1}}, {Mode::DenormFlushToZero, {32}}, {Mode::SignedZeroInfNanPreserve, {32}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        ShaderFixture shader;
        Sirit::Module& m = shader.module;
        for (const spv::Capability capability : c.capabilities) {
            m.AddCapability(capability);
        }
        shader.Begin();
        // OpEmitVertex and OpEndPrimitive need the Geometry capability and a geometry entry point,
        // so no other model may contain them.
        if (c.model == spv::ExecutionModel::Geometry) {
            m.OpEmitVertex();
            m.OpEndPrimitive();
        }
        // The function is closed by hand and the module assembled directly, instead of through
        // End, so that the entry point and modes are those of the case.
        m.OpReturn();
        m.OpFunctionEnd();
        // Declared for every model, but decorated and listed in the interface only for the vertex
        // case. The body never refers to it, so the other entry points can leave it out.
        const Id position = shader.Global(m.TypePointer(spv::StorageClass::Output, m.TypeVector(shader.f32, 4)),
                                          spv::StorageClass::Output);
        const bool has_output = c.model == spv::ExecutionModel::Vertex;
        if (has_output) {
            m.Decorate(position, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
            // Ids after the name form the interface of the entry point.
            m.AddEntryPoint(c.model, shader.entry, "main", position);
        } else {
            m.AddEntryPoint(c.model, shader.entry, "main");
        }
        for (const ModeWords& mode : c.modes) {
            switch (mode.literals.size()) {
            case 0:
                m.AddExecutionMode(shader.entry, mode.mode);
                break;
            case 1:
                m.AddExecutionMode(shader.entry, mode.mode, mode.literals[0]);
                break;
            default:
                m.AddExecutionMode(shader.entry, mode.mode, mode.literals[0], mode.literals[1], mode.literals[2]);
                break;
            }
        }
        const auto words = m.Assemble();
        std::vector<ModeWords> written;
        for (const SpirvCheck::Inst& inst : Instructions(words)) {
            if (inst.op == spv::Op::OpExecutionMode) {
                // Operand 0 is the entry point, operand 1 the mode, and the rest are its literals.
                // LocalSize with 8, 4, 2 therefore has five operands.
                EXPECT_EQ(inst.operands.at(0), shader.entry.value);
                written.push_back({static_cast<Mode>(inst.operands.at(1)),
                                   std::vector<std::uint32_t>(inst.operands.begin() + 2, inst.operands.end())});
            }
        }
        // Stops on a different count, because the loop below indexes both vectors with the same i.
        ASSERT_EQ(written.size(), c.modes.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].mode, c.modes[i].mode);
            EXPECT_EQ(written[i].literals, c.modes[i].literals);
        }
        EXPECT_VALID_SPIRV(words);
    }
}

TEST(SpirvInstructions, PhysicalStorageBufferLoadWithAlignedMemoryOperand) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    shader.AddCapabilities({spv::Capability::Int64, spv::Capability::PhysicalStorageBufferAddresses});
    // Pointers into physical storage need the 64-bit physical addressing model together with the
    // capability; Int64 is there for the address constant.
    m.SetMemoryModel(spv::AddressingModel::PhysicalStorageBuffer64, spv::MemoryModel::GLSL450);
    const Id pointer_type = m.TypePointer(spv::StorageClass::PhysicalStorageBuffer, shader.u32);
    shader.Begin();
    // The module is assembled and validated but not run, so the address needs no memory behind it.
    const Id address = m.Constant(m.TypeUInt(64), std::uint64_t{0x10'0000'0000});
    const Id pointer = m.OpConvertUToPtr(pointer_type, address);
    // The Aligned bit is followed by its literal, here 4 bytes for a u32. SPIR-V demands it on
    // accesses through this storage class, so the store below carries it too.
    const Id value = m.OpLoad(shader.u32, pointer, spv::MemoryAccessMask::Aligned, 4u);
    m.OpStore(pointer, m.OpIAdd(shader.u32, value, m.Constant(shader.u32, 1u)), spv::MemoryAccessMask::Aligned, 4u);
    const auto words = shader.End();
    const auto insts = Instructions(words);
    const auto load = SpirvCheck::Find(insts, spv::Op::OpLoad, value.value);
    ASSERT_NE(load, insts.end());
    // The expected order is result type, result id, pointer, mask and alignment; a missing literal
    // or one ahead of the mask would show up here.
    EXPECT_EQ(load->operands,
              (std::vector<std::uint32_t>{shader.u32.value, value.value, pointer.value,
                                          static_cast<std::uint32_t>(spv::MemoryAccessMask::Aligned), 4u}));
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
}

// A compute body through a broad set of the generated builders the back end uses; the validator checks each
// instruction's operands against the grammar, the disassembly that each opcode is the one named.
TEST(SpirvInstructions, GeneratedBuildersWriteTheNamedOpcodes) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    // The subgroup, 64-bit, float atomic and clock instructions below each depend on one of these.
    // The last two groups also need the extensions that follow.
    shader.AddCapabilities({spv::Capability::GroupNonUniformBallot, spv::Capability::GroupNonUniformShuffle,
                            spv::Capability::GroupNonUniformQuad, spv::Capability::Int64,
                            spv::Capability::AtomicFloat32MinMaxEXT, spv::Capability::ShaderClockKHR});
    m.AddExtension("SPV_EXT_shader_atomic_float_min_max");
    m.AddExtension("SPV_KHR_shader_clock");
    const Id u32 = shader.u32;
    const Id f32 = shader.f32;
    const Id u64 = m.TypeUInt(64);
    const Id u32x2 = m.TypeVector(u32, 2);
    const Id u32x4 = m.TypeVector(u32, 4);
    const Id s32 = m.TypeSInt(32);
    const Id shared_u32 = shader.Global(m.TypePointer(spv::StorageClass::Workgroup, u32), spv::StorageClass::Workgroup);
    // A second shared variable is needed because an atomic must match the type its pointer refers
    // to, and the float minimum cannot work on the u32 one.
    const Id shared_f32 = shader.Global(m.TypePointer(spv::StorageClass::Workgroup, f32), spv::StorageClass::Workgroup);
    shader.Begin();
    const Id one = m.Constant(u32, 1u);
    const Id two = m.Constant(u32, 2u);
    const Id half = m.Constant(f32, 0.5f);
    // Scopes and memory semantics are passed as ids of u32 constants, not as literals in the
    // instruction, hence the constants here and below.
    const Id subgroup = m.Constant(u32, static_cast<std::uint32_t>(spv::Scope::Subgroup));
    const Id workgroup = m.Constant(u32, static_cast<std::uint32_t>(spv::Scope::Workgroup));
    const Id relaxed = m.Constant(u32, 0u);
    const Id acq_rel = m.Constant(u32, 0x8 | 0x100);

    const Id sum = m.OpIAdd(u32, one, two);
    const Id wide = m.OpUConvert(u64, sum);
    // From here on results feed later instructions, which makes the validator check operand types
    // across them. 1 + 2 = 3 is widened, shifted right by one and narrowed back to 1.
    const Id narrow = m.OpUConvert(u32, m.OpShiftRightLogical(u64, wide, m.Constant(u64, std::uint64_t{1})));
    const Id field = m.OpBitFieldUExtract(u32, narrow, one, two);
    // Takes the base first, then the bits to insert. The field is bits 1 and 2 of narrow, which is
    // 0, and placing the low two bits of 3 at offset 1 gives 6.
    const Id inserted = m.OpBitFieldInsert(u32, field, sum, one, two);
    // Bits 1 and 2 of the value 6 are both set, so the signed extraction reads them as -1.
    const Id signed_field = m.OpBitFieldSExtract(s32, m.OpBitcast(s32, inserted), one, two);
    // The result is a structure of two equal members, the low word of the sum and the carry.
    // OpUMulExtended has the same shape with low and high halves, so member 1 taken below is the
    // high one.
    const Id carry = m.OpIAddCarry(m.TypeStruct(u32, u32), sum, inserted);
    const Id low = m.OpCompositeExtract(u32, carry, 0u);
    const Id product = m.OpUMulExtended(m.TypeStruct(u32, u32), low, two);
    const Id bits = m.OpBitCount(u32, m.OpBitReverse(u32, m.OpCompositeExtract(u32, product, 1u)));
    const Id pair = m.OpCompositeConstruct(u32x2, bits, m.OpBitcast(u32, signed_field));
    // Selectors 1 and 0 swap the two components. They count through both source vectors, so 2 and
    // 3 would refer to the second.
    const Id swizzled = m.OpVectorShuffle(u32x2, pair, pair, 1u, 0u);
    const Id changed = m.OpCompositeInsert(u32x2, one, swizzled, 1u);
    const Id as_float = m.OpConvertUToF(f32, m.OpCompositeExtract(u32, changed, 0u));
    const Id scaled = m.OpFMul(f32, m.OpFNegate(f32, as_float), half);
    const Id is_nan = m.OpIsNan(shader.bool_type, scaled);
    const Id picked = m.OpSelect(f32, m.OpLogicalNot(shader.bool_type, is_nan), scaled, half);
    const Id back = m.OpConvertFToU(u32, picked);

    m.OpAtomicIAdd(u32, shared_u32, workgroup, relaxed, back);
    m.OpAtomicUMax(u32, shared_u32, workgroup, relaxed, back);
    // Two semantics are given, first for a match and then for a mismatch; the second must not
    // include a release, so it is the relaxed one. The new value comes before the comparand: back
    // is stored if the old value is one.
    m.OpAtomicCompareExchange(u32, shared_u32, workgroup, acq_rel, relaxed, back, one);
    m.OpAtomicFMinEXT(f32, shared_f32, workgroup, relaxed, picked);
    m.OpControlBarrier(workgroup, workgroup, acq_rel);
    m.OpMemoryBarrier(workgroup, acq_rel);

    // The resulting u32x4 mask is the input of the two ballot instructions after it, so it has to
    // be made first.
    const Id ballot = m.OpGroupNonUniformBallot(u32x4, subgroup, is_nan);
    m.OpGroupNonUniformBallotFindLSB(u32, subgroup, ballot);
    m.OpGroupNonUniformInverseBallot(shader.bool_type, subgroup, ballot);
    m.OpGroupNonUniformBroadcastFirst(u32, subgroup, back);
    m.OpGroupNonUniformShuffle(u32, subgroup, back, one);
    m.OpGroupNonUniformShuffleXor(u32, subgroup, back, one);
    m.OpGroupNonUniformQuadBroadcast(u32, subgroup, back, one);
    // Several results here and above are never used. They still have to reach the module, since
    // the search through the disassembly below looks for their opcodes.
    m.OpReadClockKHR(u64, subgroup);
    m.OpUndef(u32);
    const auto words = shader.End();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);

    const std::string text = SpirvCheck::Disassemble(words);
    // Two names end in a space. Without it OpGroupNonUniformBallot would also be found inside
    // OpGroupNonUniformBallotFindLSB, and OpGroupNonUniformShuffle inside
    // OpGroupNonUniformShuffleXor.
    for (const char* name : {"OpIAdd",
                             "OpUConvert",
                             "OpShiftRightLogical",
                             "OpBitFieldUExtract",
                             "OpBitFieldInsert",
                             "OpBitFieldSExtract",
                             "OpIAddCarry",
                             "OpUMulExtended",
                             "OpBitCount",
                             "OpBitReverse",
                             "OpVectorShuffle",
                             "OpCompositeInsert",
                             "OpConvertUToF",
                             "OpFMul",
                             "OpFNegate",
                             "OpIsNan",
                             "OpSelect",
                             "OpLogicalNot",
                             "OpConvertFToU",
                             "OpAtomicIAdd",
                             "OpAtomicUMax",
                             "OpAtomicCompareExchange",
                             "OpAtomicFMinEXT",
                             "OpControlBarrier",
                             "OpMemoryBarrier",
                             "OpGroupNonUniformBallot ",
                             "OpGroupNonUniformBallotFindLSB",
                             "OpGroupNonUniformInverseBallot",
                             "OpGroupNonUniformBroadcastFirst",
                             "OpGroupNonUniformShuffle ",
                             "OpGroupNonUniformShuffleXor",
                             "OpGroupNonUniformQuadBroadcast",
                             "OpReadClockKHR",
                             "OpUndef"}) {
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
}

} // namespace
