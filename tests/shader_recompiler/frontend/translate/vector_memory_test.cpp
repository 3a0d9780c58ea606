// Buffer and image memory translation. The evaluator does not model descriptors, so these tests read the emitted IR
// back as text: every memory operation and every register write of the block, in order, with the memory
// operations' info bits and their operands spelt out (v5 a VGPR read, s[8:11] a descriptor quad, f(x) and u(x)
// bit casts to float and to integer, %0[1] an element of memory result %0, _ an empty operand).
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using translate_test::Harness;
namespace IR = Shader::IR;

constexpr int kStopCode = 23;

const translate_test::TaggedCode& Code() {
    static const translate_test::TaggedCode code = translate_test::LoadTaggedCode("vector_memory");
    return code;
}

bool IsMemoryOp(const IR::Inst& inst) {
    const std::string_view name = IR::NameOf(inst.GetOpcode());
    return (name.find("Buffer") != std::string_view::npos || name.starts_with("Image")) && name != "ImageHandle";
}

// Renders a block as its statements, numbering memory results as they appear.
class BlockText {
public:
    explicit BlockText(const IR::Block& block) {
        for (const IR::Inst& inst : block.Instructions()) {
            if (inst.GetOpcode() == IR::Opcode::SetVectorRegister) {
                Add(fmt::format("v{} = {}", static_cast<uint32_t>(inst.Arg(0).VectorReg()), Render(inst.Arg(1))));
            } else if (IsMemoryOp(inst)) {
                const std::string call = RenderCall(inst);
                const size_t id = memory_ids.size();
                memory_ids.emplace(&inst, id);
                Add(inst.HasUses() ? fmt::format("%{} = {}", id, call) : call);
            } else if (!inst.HasUses() && inst.GetOpcode() != IR::Opcode::GetVectorRegister) {
                // A register read without a use is dead code for the passes to drop.
                Add(RenderCall(inst));
            }
        }
    }

    std::string text;
    // The info bits of the first memory operation.
    uint32_t first_flags = 0;

private:
    void Add(const std::string& statement) {
        text += text.empty() ? statement : "; " + statement;
    }

    std::string RenderCall(const IR::Inst& inst) {
        std::string call{IR::NameOf(inst.GetOpcode())};
        if (IsMemoryOp(inst)) {
            const uint32_t flags = inst.Flags<uint32_t>();
            if (memory_ids.empty())
                first_flags = flags;
            // Image info carries the program counter in its upper half, checked on its own.
            call += fmt::format("{{{:#x}}}", call.starts_with("Image") ? flags & 0xFFFF : flags);
        }
        return call + "(" + RenderArgs(inst, 0) + ")";
    }

    std::string RenderArgs(const IR::Inst& inst, size_t first) const {
        std::string args;
        for (size_t i = first; i < inst.NumArgs(); ++i)
            args += (i == first ? "" : ", ") + Render(inst.Arg(i));
        return args;
    }

    std::string Render(const IR::Value& value) const {
        if (value.IsEmpty())
            return "_";
        if (value.IsImmediate()) {
            switch (value.Type()) {
            case IR::Type::U1:
                return value.U1() ? "true" : "false";
            case IR::Type::F32:
                return fmt::format("{}f", value.F32());
            default:
                return fmt::format("{}", value.U32());
            }
        }
        const IR::Inst& inst = *value.InstRef();
        if (const auto it = memory_ids.find(&inst); it != memory_ids.end())
            return fmt::format("%{}", it->second);
        const std::string_view name = IR::NameOf(inst.GetOpcode());
        switch (inst.GetOpcode()) {
        case IR::Opcode::GetVectorRegister:
            return fmt::format("v{}", static_cast<uint32_t>(inst.Arg(0).VectorReg()));
        case IR::Opcode::GetScalarRegister:
            return fmt::format("s{}", static_cast<uint32_t>(inst.Arg(0).ScalarReg()));
        case IR::Opcode::BitCastF32U32:
            return "f(" + Render(inst.Arg(0)) + ")";
        case IR::Opcode::BitCastU32F32:
            return "u(" + Render(inst.Arg(0)) + ")";
        default:
            break;
        }
        if (name.starts_with("CompositeExtract"))
            return Render(inst.Arg(0)) + "[" + Render(inst.Arg(1)) + "]";
        if (name.starts_with("CompositeConstruct")) {
            if (const auto quad = SgprQuad(inst))
                return *quad;
            return "(" + RenderArgs(inst, 0) + ")";
        }
        return std::string{name} + "(" + RenderArgs(inst, 0) + ")";
    }

    // Four consecutive SGPRs, as a descriptor is read, written as a range.
    static std::optional<std::string> SgprQuad(const IR::Inst& inst) {
        if (inst.NumArgs() != 4)
            return std::nullopt;
        uint32_t first = 0;
        for (size_t i = 0; i < 4; ++i) {
            const IR::Value arg = inst.Arg(i);
            if (arg.IsImmediate() || arg.InstRef()->GetOpcode() != IR::Opcode::GetScalarRegister)
                return std::nullopt;
            const auto reg = static_cast<uint32_t>(arg.InstRef()->Arg(0).ScalarReg());
            if (i == 0)
                first = reg;
            else if (reg != first + i)
                return std::nullopt;
        }
        return fmt::format("s[{}:{}]", first, first + 3);
    }

    std::unordered_map<const IR::Inst*, size_t> memory_ids;
};

struct Translated {
    std::string text;
    uint32_t flags;
    bool failed;
};

Translated TranslateInsts(std::span<const Shader::Gcn::GcnInst> insts, uint32_t start_pc) {
    Harness harness;
    IR::Block* block = harness.NewBlock();
    Shader::Gcn::Translator translator(harness.info, harness.runtime_info, harness.profile);
    translator.Translate(block, start_pc, IR::Condition::True, insts);
    const BlockText rendered(*block);
    return {rendered.text, rendered.first_flags, harness.info.translation_failed};
}

// Translates the tagged instructions at their offset in the code, so that the program counter is the real one.
Translated Translate(const std::string& tag) {
    return TranslateInsts(Code().Sequence(tag), Code().Offset(tag));
}

struct Case {
    const char* tag;
    const char* ir;
};

void CheckCases(std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const Translated result = Translate(c.tag);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(result.text, c.ir);
    }
}

// Flags: idxen 0x1, offen 0x2, offset << 2, slc 0x4000, glc 0x8000, typed 0x10000, dfmt << 17, nfmt << 21.
TEST(BufferMemory, LoadsPassTheRawAddressAndWriteTheDataRegisters) {
    const Case cases[] = {
        // Neither index nor offset: vaddr is not read.
        {"load_plain", "%0 = LoadBufferU32{0x0}(s[8:11], (0, 0, s3)); v5 = %0"},
        {"load_idx_off", "%0 = LoadBufferU32{0xc043}(s[8:11], (v1, v2, s3)); v5 = %0"},
        {"load_off_max", "%0 = LoadBufferU32{0x3ffe}(s[8:11], (0, v1, 0)); v5 = %0"},
        // lds is ignored: the data still goes to vdata.
        {"load_lds_m0", "%0 = LoadBufferU32{0x1}(s[8:11], (v1, 0, GetM0())); v5 = %0"},
        {"load_x3", "%0 = LoadBufferU32x3{0x2}(s[8:11], (0, v1, s3)); v5 = %0[0]; v6 = %0[1]; v7 = %0[2]"},
        // The buffer's own format applies: typed, with the instruction formats left 0.
        {"load_format_xy",
         "%0 = LoadBufferFormatF32{0x10001}(s[8:11], (v1, 0, s3)); v5 = u(%0[0]); v6 = u(%0[1])"},
        {"tload_format_xy",
         "%0 = LoadBufferFormatF32{0xf70001}(s[8:11], (v1, 0, s3)); v5 = u(%0[0]); v6 = u(%0[1])"},
        {"load_sbyte", "%0 = LoadBufferU8{0x2}(s[8:11], (0, v1, s3)); v5 = ConvertS32S8(%0)"},
        {"load_ubyte", "%0 = LoadBufferU8{0x2}(s[8:11], (0, v1, s3)); v5 = ConvertU32U8(%0)"},
        {"load_sshort", "%0 = LoadBufferU16{0x2}(s[8:11], (0, v1, s3)); v5 = ConvertS32S16(%0)"},
        {"load_ushort", "%0 = LoadBufferU16{0x2}(s[8:11], (0, v1, s3)); v5 = ConvertU32U16(%0)"},
    };
    CheckCases(cases);
}

TEST(BufferMemory, StoresGatherTheDataRegisters) {
    const Case cases[] = {
        {"store_dword", "StoreBufferU32{0x2}(s[8:11], (0, v1, s3), v5)"},
        {"store_x3", "StoreBufferU32x3{0x2}(s[8:11], (0, v1, s3), (v5, v6, v7))"},
        // Typed stores always write four floats, padded with zeros.
        {"store_format_x", "StoreBufferFormatF32{0x10001}(s[8:11], (v1, 0, s3), (f(v5), 0f, 0f, 0f))"},
        {"tstore_format_xy", "StoreBufferFormatF32{0x890001}(s[8:11], (v1, 0, s3), (f(v5), f(v6), 0f, 0f))"},
        {"store_byte", "StoreBufferU8{0x2}(s[8:11], (0, v1, s3), ConvertU8U32(v5))"},
        {"store_short", "StoreBufferU16{0x2}(s[8:11], (0, v1, s3), ConvertU16U32(v5))"},
    };
    CheckCases(cases);
}

TEST(BufferMemory, AtomicsReturnThePreviousValueOnlyWithGlc) {
    const Case cases[] = {
        {"atomic_add", "BufferAtomicIAdd32{0x2}(s[8:11], (0, v1, s3), v5)"},
        {"atomic_add_glc", "%0 = BufferAtomicIAdd32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        {"atomic_swap", "%0 = BufferAtomicSwap32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        {"atomic_cmpswap", "%0 = BufferAtomicCmpSwap32{0x8002}(s[8:11], (0, v1, s3), v5, v6); v5 = %0"},
        {"atomic_smin", "%0 = BufferAtomicSMin32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        {"atomic_umin", "%0 = BufferAtomicUMin32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        {"atomic_smax", "%0 = BufferAtomicSMax32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        {"atomic_umax", "%0 = BufferAtomicUMax32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        {"atomic_and", "%0 = BufferAtomicAnd32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        {"atomic_or", "%0 = BufferAtomicOr32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        {"atomic_xor", "%0 = BufferAtomicXor32{0x8002}(s[8:11], (0, v1, s3), v5); v5 = %0"},
        // Increment and decrement take no data operand.
        {"atomic_inc", "%0 = BufferAtomicInc32{0x8002}(s[8:11], (0, v1, s3)); v5 = %0"},
        {"atomic_dec", "BufferAtomicDec32{0x2}(s[8:11], (0, v1, s3))"},
        // The float compare-swap compares floats, so its comparator is read as one, like the data.
        {"atomic_fcmpswap",
         "%0 = BufferAtomicFCmpSwap32{0x8002}(s[8:11], (0, v1, s3), f(v5), f(v6)); v5 = u(%0)"},
        {"atomic_fmin", "%0 = BufferAtomicFMin32{0x8002}(s[8:11], (0, v1, s3), f(v5)); v5 = u(%0)"},
        {"atomic_fmax", "BufferAtomicFMax32{0x2}(s[8:11], (0, v1, s3), f(v5))"},
        // A 64-bit atomic with glc returns its previous value to the register pair, low half first.
        {"atomic_smin_x2_glc",
         "%0 = BufferAtomicSMin64{0x8002}(s[8:11], (0, v1, s3), PackUint2x32((v5, v6))); "
         "v5 = UnpackUint2x32(%0)[0]; v6 = UnpackUint2x32(%0)[1]"},
        {"atomic_umax_x2", "BufferAtomicUMax64{0x2}(s[8:11], (0, v1, s3), PackUint2x32((v5, v6)))"},
    };
    CheckCases(cases);
}

TEST(VectorMemory, UntranslatedOpcodesFailTheTranslationAndEmitNothing) {
    for (const char* tag : {"missing_atomic_sub", "missing_atomic_add_x2",
                            "missing_image_atomic_sub", "missing_sample_cl"}) {
        SCOPED_TRACE(tag);
        const Translated result = Translate(tag);
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.text, "");
    }
    // The decoder has no format row for the cache invalidations, so the dispatcher's report is reached here
    // through a hand-made instruction.
    Shader::Gcn::GcnInst inst = Code().Sequence("atomic_add")[0];
    inst.opcode = Shader::Gcn::Opcode::BUFFER_WBINVL1;
    const Translated result = TranslateInsts(std::span(&inst, 1), 0);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.text, "");
}

// Texture flags: compare 0x1, bias 0x2, lod clamp 0x4, level zero 0x8, lod 0x10, offsets 0x20, gather component
// << 6, derivatives 0x100, array 0x200, unnormalized 0x400, gather 0x800, 128-bit descriptor 0x1000.
TEST(ImageMemory, LoadsStoresAndQueries) {
    const Case cases[] = {
        // Components are packed from vdata; unorm does not reach a load's info.
        {"image_load_x_w",
         "%0 = ImageRead{0x0}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), _, _); v4 = u(%0[0]); "
         "v5 = u(%0[3])"},
        {"image_load_mip",
         "%0 = ImageRead{0x210}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), _, _); v4 = u(%0[0]); "
         "v5 = u(%0[1]); v6 = u(%0[2]); v7 = u(%0[3])"},
        // A 128-bit descriptor reads only four SGPRs.
        {"image_load_r128", "%0 = ImageRead{0x1000}(ImageHandle(s[8:11], _), (v0, v1, v2, v3), _, _); v4 = u(%0[0])"},
        // Address slots past v255 read as 0 rather than stopping on a valid short address.
        {"image_load_top",
         "%0 = ImageRead{0x0}(ImageHandle(s[8:11], s[12:15]), (v254, v255, 0, 0), _, _); v4 = u(%0[0])"},
        {"image_store_xy",
         "ImageWrite{0x0}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), _, _, (f(v4), f(v5), 0f, 0f))"},
        {"image_store_mip_y_w",
         "ImageWrite{0x10}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), _, _, (0f, f(v4), 0f, f(v5)))"},
        // The mip count is asked for only when w is wanted.
        {"resinfo_xyz",
         "%0 = ImageQueryDimensions{0x0}(ImageHandle(s[8:11], s[12:15]), v0, false); v4 = %0[0]; v5 = %0[1]; "
         "v6 = %0[2]"},
        {"resinfo_xyzw",
         "%0 = ImageQueryDimensions{0x200}(ImageHandle(s[8:11], s[12:15]), v0, true); v4 = %0[0]; v5 = %0[1]; "
         "v6 = %0[2]; v7 = %0[3]"},
        // The LOD query has two results, whatever dmask asks for.
        {"get_lod",
         "%0 = ImageQueryLod{0x0}(ImageHandle(s[8:11], s[12:15]), (f(v0), f(v1), f(v2), f(v3))); v4 = u(%0[0]); "
         "v5 = u(%0[1])"},
    };
    CheckCases(cases);
}

TEST(ImageMemory, Atomics) {
    const Case cases[] = {
        {"image_atomic_add", "ImageAtomicIAdd32{0x0}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), v4)"},
        {"image_atomic_swap_da",
         "%0 = ImageAtomicExchange32{0x200}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), v4); v4 = %0"},
        {"image_atomic_cmpswap",
         "%0 = ImageAtomicCmpSwap32{0x0}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), v4, v5); v4 = %0"},
        {"image_atomic_smin",
         "%0 = ImageAtomicSMin32{0x0}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), v4); v4 = %0"},
        {"image_atomic_umax",
         "%0 = ImageAtomicUMax32{0x0}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), v4); v4 = %0"},
        // Unlike the buffer form, the image increment passes its data.
        {"image_atomic_inc",
         "%0 = ImageAtomicInc32{0x0}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), v4); v4 = %0"},
        // The float operations take float data, as their IR operations are typed.
        {"image_atomic_fmin",
         "%0 = ImageAtomicFMin32{0x0}(ImageHandle(s[8:11], s[12:15]), (v0, v1, v2, v3), f(v4)); v4 = u(%0)"},
    };
    CheckCases(cases);
}

#define HANDLE "ImageHandle(s[8:11], s[12:15]), s[16:19]"
#define SLOTS_0_3 "(f(v0), f(v1), f(v2), f(v3))"
#define NO_SLOTS "(0f, 0f, 0f, 0f)"

TEST(ImageMemory, SamplesAndGathersReadTheAddressTheirModifiersNeed) {
    const Case cases[] = {
        {"sample_x_z", "%0 = ImageSampleRaw{0x400}(" HANDLE ", " SLOTS_0_3 ", " NO_SLOTS ", " NO_SLOTS
                       ", 0f); v4 = u(%0[0]); v5 = u(%0[2])"},
        // A depth compare gives one value, written for x, y and z, and 1.0 for w.
        {"sample_c", "%0 = ImageSampleRaw{0x1}(" HANDLE ", " SLOTS_0_3 ", (f(v4), 0f, 0f, 0f), " NO_SLOTS
                     ", 0f); v4 = u(%0[0]); v5 = u(%0[0]); v6 = u(%0[0]); v7 = u(1f)"},
        {"sample_l", "%0 = ImageSampleRaw{0x210}(" HANDLE ", " SLOTS_0_3 ", " NO_SLOTS ", " NO_SLOTS
                     ", 0f); v4 = u(%0[0])"},
        {"sample_b_o", "%0 = ImageSampleRaw{0x22}(" HANDLE ", " SLOTS_0_3 ", (f(v4), f(v5), 0f, 0f), " NO_SLOTS
                       ", 0f); v4 = u(%0[0]); v5 = u(%0[1]); v6 = u(%0[2]); v7 = u(%0[3])"},
        {"sample_c_lz_o", "%0 = ImageSampleRaw{0x29}(" HANDLE ", " SLOTS_0_3 ", (f(v4), f(v5), 0f, 0f), " NO_SLOTS
                          ", 0f); v4 = u(%0[0])"},
        {"sample_d_o", "%0 = ImageSampleRaw{0x120}(" HANDLE ", " SLOTS_0_3 ", (f(v4), f(v5), f(v6), f(v7)), "
                       "(f(v8), f(v9), f(v10), 0f), 0f); v4 = u(%0[0]); v5 = u(%0[1]); v6 = u(%0[2]); "
                       "v7 = u(%0[3])"},
        // A coarse-derivative sample has the derivative layout: without the bit its coordinates would be read
        // from the derivative registers.
        {"sample_cd", "%0 = ImageSampleRaw{0x100}(" HANDLE ", " SLOTS_0_3 ", (f(v4), f(v5), f(v6), f(v7)), "
                      "(f(v8), f(v9), 0f, 0f), 0f); v4 = u(%0[0]); v5 = u(%0[1]); v6 = u(%0[2]); v7 = u(%0[3])"},
        {"gather4_z", "%0 = ImageSampleRaw{0x1880}(ImageHandle(s[8:11], _), s[16:19], " SLOTS_0_3 ", " NO_SLOTS
                      ", " NO_SLOTS ", 0f); v4 = u(%0[0]); v5 = u(%0[1]); v6 = u(%0[2]); v7 = u(%0[3])"},
        // A depth-compare gather keeps its four results.
        {"gather4_c", "%0 = ImageSampleRaw{0x801}(" HANDLE ", " SLOTS_0_3 ", (f(v4), 0f, 0f, 0f), " NO_SLOTS
                      ", 0f); v4 = u(%0[0]); v5 = u(%0[1]); v6 = u(%0[2]); v7 = u(%0[3])"},
    };
    CheckCases(cases);
}

TEST(ImageMemory, SamplesCarryTheOffsetOfTheInstructionEnd) {
    const uint32_t end = Code().Offset("sample_l") + 8;
    EXPECT_EQ(Translate("sample_l").flags >> 16, end);
    EXPECT_EQ(Translate("image_load_mip").flags >> 16, 0u);
}

TEST(ImageMemoryDeathTest, GathersOutsideTheIsaStop) {
    struct DeathCase {
        const char* tag;
        uint32_t dmask;
        const char* message;
    };
    const DeathCase cases[] = {
        {"gather4_z", 0x3, "Assertion Failed!\nUnexpected bits in gather dmask"},
        {"gather4_z", 0x0, "Assertion Failed!\nUnexpected bits in gather dmask"},
        {"gather4_c_not_x", 0x2, "Assertion Failed!"},
    };
    for (const DeathCase& c : cases) {
        SCOPED_TRACE(c.dmask);
        Shader::Gcn::GcnInst inst = Code().Sequence(c.tag)[0];
        inst.control.mimg.dmask = c.dmask;
        EXPECT_EXIT(TranslateInsts(std::span(&inst, 1), 0), testing::ExitedWithCode(kStopCode), c.message);
    }
}

}  // namespace
