// The module structure the back end promises: binding layout and counters, push-data access, capabilities and
// execution modes, the three-operand fallbacks, decorations and structured control flow with phis. Every module
// goes through the validator.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "spirv_check.h"
#include "spirv_program.h"

namespace shader_spirv_test {
namespace {

using IR::Opcode;
using IR::Type;
using SpirvCheck::Inst;
using SpirvCheck::Insts;

// The id of the variable or type named `name`.
uint32_t NamedId(const Insts& insts, const std::string& name) {
    // The first match wins, so where several views of a buffer share a name this gives only one of
    // them.
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpName && SpirvCheck::Text(inst, 1) == name) {
            return inst.operands[0];
        }
    }
    // 0 is never a valid SPIR-V id, so callers use it as "not declared" and compare with it to
    // prove that something is absent.
    return 0;
}

// Returns one entry per matching decoration, each with that decoration's literals. Flat or
// NonWritable has no literals and gives one empty entry, so size() still tells a decorated target
// from a plain one, and also shows a decoration made twice.
std::vector<std::vector<uint32_t>> Decorations(const Insts& insts, uint32_t target, spv::Decoration decoration) {
    std::vector<std::vector<uint32_t>> found;
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpDecorate && inst.operands[0] == target &&
            inst.operands[1] == static_cast<uint32_t>(decoration)) {
            found.emplace_back(inst.operands.begin() + 2, inst.operands.end());
        }
    }
    return found;
}

// No value means that the variable has no Binding or that NamedId did not find it, since id 0 is
// never decorated.
std::optional<uint32_t> Binding(const Insts& insts, uint32_t variable) {
    const auto found = Decorations(insts, variable, spv::Decoration::Binding);
    return found.empty() ? std::nullopt : std::optional<uint32_t>{found[0].at(0)};
}

// Looks only at declared capabilities; one that is merely implied by another is not found.
bool HasCapability(const Insts& insts, spv::Capability capability) {
    return std::any_of(insts.begin(), insts.end(), [&](const Inst& inst) {
        return inst.op == spv::Op::OpCapability && inst.operands[0] == static_cast<uint32_t>(capability);
    });
}

// An empty literal list accepts the mode with any literals, so a caller that cares about the
// numbers must pass them. Literals start at operand 2, after the entry point and the mode.
bool HasMode(const Insts& insts, spv::ExecutionMode mode, std::vector<uint32_t> literals = {}) {
    return std::any_of(insts.begin(), insts.end(), [&](const Inst& inst) {
        return inst.op == spv::Op::OpExecutionMode && inst.operands[1] == static_cast<uint32_t>(mode) &&
               (literals.empty() || std::vector<uint32_t>(inst.operands.begin() + 2, inst.operands.end()) == literals);
    });
}

// Scalar 32-bit constants by id.
std::map<uint32_t, uint32_t> Constants(const Insts& insts) {
    std::map<uint32_t, uint32_t> values;
    for (const Inst& inst : insts) {
        // Three operands are the type, the id and one value word. Float constants are included as
        // their raw bits; 64-bit constants have two value words and are left out.
        if (inst.op == spv::Op::OpConstant && inst.operands.size() == 3) {
            values[inst.operands[1]] = inst.operands[2];
        }
    }
    return values;
}

// The (member, component) constants of the access chains into `base`.
std::vector<std::pair<uint32_t, uint32_t>> ChainsInto(const Insts& insts, uint32_t base) {
    // Looking an index up with at() throws when it is not a constant, so a chain into `base` with
    // a computed index fails the test instead of being passed over.
    const auto constants = Constants(insts);
    std::vector<std::pair<uint32_t, uint32_t>> chains;
    for (const Inst& inst : insts) {
        // Operands 0 to 2 are type, id and base, so five operands mean exactly two indices;
        // shorter and longer chains are ignored.
        if (inst.op == spv::Op::OpAccessChain && inst.operands[2] == base && inst.operands.size() == 5) {
            chains.emplace_back(constants.at(inst.operands[3]), constants.at(inst.operands[4]));
        }
    }
    return chains;
}

TEST(SpirvModule, BuffersTakeBindingsAndSlotsInListOrder) {
    SpirvProgram p;
    // The counters start above zero, as if earlier stages had used them: binding 3, buffer slot 1
    // and user-data dword 2. A back end that restarted at zero would show up in every check below.
    p.bindings = {3, 1, 2};
    // Three registers are used, so the user-data counter must grow by 3 whatever gap lies between
    // them.
    p.t.info.ud_mask = 0b1011;
    const uint32_t rw = p.AddBuffer(Type::U32 | Type::F32);
    // Both buffers have a U32 view, so the four views need only three element types: U32, F32 and
    // U8.
    const uint32_t ro = p.AddBuffer(Type::U8 | Type::U32, false);
    auto ir = p.Ir();
    const IR::U32 a = IR::U32{ir.LoadBufferU32(1, ir.Imm32(ro), ir.Imm32(0u), {})};
    const IR::U8 b = IR::U8{ir.LoadBufferU8(ir.Imm32(ro), ir.Imm32(1u), {})};
    ir.StoreBufferU32(1, ir.Imm32(rw), ir.Imm32(0u), ir.IAdd(a, IR::U32{ir.UConvert(32, b)}), {});
    ir.StoreBufferF32(1, ir.Imm32(rw), ir.Imm32(1u), ir.Imm32(1.0f), {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);

    // Both views of a buffer share its binding; names carry the slot after the buffer took it.
    const Insts insts = SpirvCheck::Instructions(words);
    // The ids are gathered by hand because NamedId stops at the first match. Slot 1 was free
    // before the first buffer took it, hence the 2 in the name.
    const std::vector<uint32_t> rw_views = [&] {
        std::vector<uint32_t> ids;
        for (const Inst& inst : insts) {
            if (inst.op == spv::Op::OpName && SpirvCheck::Text(inst, 1) == "ssbo_2") {
                ids.push_back(inst.operands[0]);
            }
        }
        return ids;
    }();
    ASSERT_EQ(rw_views.size(), 2u);
    for (const uint32_t view : rw_views) {
        EXPECT_EQ(Binding(insts, view), 3u);
        EXPECT_TRUE(Decorations(insts, view, spv::Decoration::NonWritable).empty());
    }
    // The second buffer follows in list order: slot 2 gives the name ssbo_3, and the binding after
    // 3 is 4 because the two views before it used only one.
    const uint32_t ro_view = NamedId(insts, "ssbo_3");
    EXPECT_EQ(Binding(insts, ro_view), 4u);
    EXPECT_EQ(Decorations(insts, ro_view, spv::Decoration::NonWritable).size(), 1u);
    // Emit advances the counters for the next stage: bindings 3 + 2, buffer slots 1 + 2, user data
    // 2 + 3.
    EXPECT_EQ(p.bindings, (Backend::Bindings{5, 3, 2 + 3}));
    // The u32 element array is shared by both buffers and decorated once.
    EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpTypeRuntimeArray), 3u);
}

// A T# held inline: data format, number format, image type and the mip range.
ImageResource InlineImage(uint32_t type, uint32_t base_level = 0, uint32_t last_level = 0, uint32_t data_format = 10,
                          uint32_t number_format = 0) {
    // Only words 1 and 3 are filled in. The fields are shifted without masking, so a value that is
    // too wide would run into its neighbour: a base level of 16, for example, would set the lowest
    // bit of the last level.
    ImageResource image;
    image.word_locations.fill(0);
    image.inline_words[1] = data_format << 20 | number_format << 26;
    image.inline_words[3] = type << 28 | base_level << 12 | last_level << 16;
    return image;
}

// Bindings run on through buffers, images and samplers without a gap. Buffers take 0 and 1, the
// first image 2, the per-mip image 3 to 6, the cube 7 and the sampler 8.
TEST(SpirvModule, ImagesTakeOneBindingPerMipWhenBoundPerMip) {
    SpirvProgram p;
    p.AddBuffer(Type::U32);
    p.AddBuffer(Type::U32, false);
    p.t.info.images.push_back(InlineImage(9));
    // Levels 2 to 5 inclusive are 5 - 2 + 1 = 4 mips, and with mip_binding set each takes a
    // binding of its own.
    ImageResource per_mip = InlineImage(9, 2, 5);
    per_mip.mip_binding = 1;
    p.t.info.images.push_back(per_mip);
    p.t.info.images.push_back(InlineImage(11));  // a cube is bound as a 2D array
    SamplerResource sampler;
    sampler.word_locations.fill(0);
    p.t.info.samplers.push_back(sampler);
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    const std::vector<std::pair<std::string, uint32_t>> expected{
        {"ssbo_1", 0}, {"ssbo_2", 1}, {"cs_img0", 2}, {"cs_img1", 3}, {"cs_img2", 7}, {"cs_samp0", 8}};
    for (const auto& [name, binding] : expected) {
        EXPECT_EQ(Binding(insts, NamedId(insts, name)), binding) << name;
    }
    // Nine bindings are used in total, but only the two buffers take buffer slots, and no user
    // data is in use.
    EXPECT_EQ(p.bindings, (Backend::Bindings{9, 2, 0}));
    // The per-mip image is an array of four; the cube a 2D arrayed image.
    size_t arrayed_2d = 0;
    // In OpTypeImage operand 2 is the dimension and operand 4 the arrayed flag. The other two
    // images are not arrayed, so the one match is the cube.
    for (const Inst& inst : insts) {
        arrayed_2d += inst.op == spv::Op::OpTypeImage && inst.operands[2] == static_cast<uint32_t>(spv::Dim::Dim2D) &&
                      inst.operands[4] == 1;
    }
    EXPECT_EQ(arrayed_2d, 1u);
    // OpTypeArray names its length by the id of a constant, hence the lookup.
    EXPECT_EQ(Constants(insts).at(SpirvCheck::Find(insts, spv::Op::OpTypeArray)->operands[2]), 4u);
}

TEST(SpirvModule, SharedMemoryWidthsAliasThroughBlocks) {
    // The element count is the byte size divided by the width: 1000 bytes are 250 u32, 125 u64 or
    // 500 u16. `blocks` is expected only where two widths look at the same memory.
    struct Row {
        Type types;
        uint32_t bytes;
        std::vector<std::pair<std::string, uint32_t>> arrays;  // variable name, element count
        bool blocks;
    };
    // Shared memory used with none allocated still declares one element.
    for (const Row& row : {Row{Type::U32 | Type::U64, 1000, {{"shared_mem_u32", 250}, {"shared_mem_u64", 125}}, true},
                           Row{Type::U16, 1000, {{"shared_mem_u16", 500}}, false},
                           Row{Type::U32, 0, {{"shared_mem_u32", 1}}, false}}) {
        SpirvProgram p;
        // Lets the back end lay out workgroup memory explicitly, which SPIR-V needs before
        // variables of different widths may overlap.
        p.profile.supports_workgroup_memory_explicit_layout = true;
        p.runtime.cs_info.cs_shared_memory_size = row.bytes;
        p.t.info.shared_types = static_cast<uint32_t>(row.types);
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words);
        const Insts insts = SpirvCheck::Instructions(words);
        const auto constants = Constants(insts);
        // Every array type in the module is collected, so the comparison below also fails if an
        // array unrelated to shared memory appears.
        std::vector<uint32_t> lengths;
        for (const Inst& inst : insts) {
            if (inst.op == spv::Op::OpTypeArray) {
                lengths.push_back(constants.at(inst.operands[2]));
            }
        }
        std::vector<uint32_t> expected_lengths;
        for (const auto& [name, count] : row.arrays) {
            const uint32_t variable = NamedId(insts, name);
            ASSERT_NE(variable, 0u) << name;
            // Aliased tells the consumer that the variables overlap; without it, a write through
            // the u32 array could be assumed not to touch the u64 one. A single width needs no
            // such mark.
            EXPECT_EQ(Decorations(insts, variable, spv::Decoration::Aliased).size(), row.blocks ? 1u : 0u);
            expected_lengths.push_back(count);
        }
        EXPECT_EQ(lengths, expected_lengths);
        // The struct count serves as the sign that the arrays are wrapped in blocks; the rows with
        // a single width must stay at 5 or fewer.
        EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpTypeStruct) > 5, row.blocks);
    }
}

TEST(SpirvModule, UserDataIsPackedAfterTheEarlierStages) {
    SpirvProgram p;
    // An earlier stage has already taken dword 0, so this stage's registers start at dword 1.
    p.bindings.user_data_slot = 1;
    p.t.info.ud_mask = (1u << 0) | (1u << 2) | (1u << 5);
    const uint32_t out = p.AddBuffer(Type::U32);
    auto ir = p.Ir();
    ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u), ir.GetUserData(IR::ScalarReg{5}), {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    // Register 5 has two used registers below it: packed dword 1 + 2 = 3, member 4 component 3.
    const Insts insts = SpirvCheck::Instructions(words);
    // Only register 5 is read, so exactly one chain into the push data is expected although three
    // registers are reserved.
    const auto chains = ChainsInto(insts, NamedId(insts, "push_data"));
    EXPECT_EQ(chains, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 3}}));
}

TEST(SpirvModule, UserDataBeyondThePushDataComesFromTheFlatBuffer) {
    SpirvProgram p;
    // Register 0 still gets dword 15, the last one in the push data, and register 1 would get
    // dword 16, which no longer fits.
    p.bindings.user_data_slot = 15;
    p.t.info.ud_mask = 0b11;
    const uint32_t out = p.AddBuffer(Type::U32);
    p.AddBuffer(Type::U32, false, BufferType::Flatbuf);
    auto ir = p.Ir();
    ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u), ir.GetUserData(IR::ScalarReg{1}), {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    EXPECT_TRUE(ChainsInto(insts, NamedId(insts, "push_data")).empty());
    // The flat buffer is indexed by the register number, here element 1 of member 0, and not by
    // the packed dword 16.
    EXPECT_EQ(ChainsInto(insts, NamedId(insts, "srt_flatbuf")), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
}

// The first dword past the end, with no flat buffer to fall back on. The whole program is built
// inside the statement, so that it lives and ends in the child process.
TEST(SpirvModuleDeath, UserDataBeyondThePushDataWithoutFlatBufferStops) {
    EXPECT_EXIT(
        {
            SpirvProgram p;
            p.bindings.user_data_slot = 16;
            p.t.info.ud_mask = 1;
            auto ir = p.Ir();
            ir.GetUserData(IR::ScalarReg{0});
            p.Emit();
        },
        testing::ExitedWithCode(shader_ir_test::kStopCode), "User data dword 16 is beyond the push data");
}

// A constant the flattening placed reads its flat dword; one it did not place reads 0, not user data 0.
TEST(SpirvModule, UnflattenedConstantReadsGiveZero) {
    // The flags of the read carry its flat dword, and 0 there means that it was given none.
    for (const uint32_t flat_dword : {0u, 5u}) {
        SpirvProgram p;
        const uint32_t out = p.AddBuffer(Type::U32);
        p.AddBuffer(Type::U32, false, BufferType::Flatbuf);
        auto ir = p.Ir();
        const IR::U32 value = ir.ReadConst(ir.CompositeConstruct(ir.Imm32(0x1000u), ir.Imm32(0u)), ir.Imm32(2u));
        // Sets by hand what the flattening would have left on the instruction.
        value.InstRef()->SetFlags(flat_dword);
        ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u), value, {});
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);
        const auto chains = ChainsInto(insts, NamedId(insts, "srt_flatbuf"));
        if (flat_dword == 0) {
            EXPECT_TRUE(chains.empty());
            // The result must be the constant 0 itself. Checking only for a missing chain would
            // also pass if the value came from somewhere else.
            EXPECT_EQ(Constants(insts).at(value.InstRef()->Definition()), 0u);
        } else {
            // The index used is the flat dword from the flags, 5, and not the offset 2 given to
            // the read.
            EXPECT_EQ(chains, (std::vector<std::pair<uint32_t, uint32_t>>{{0, flat_dword}}));
        }
    }
}

// With direct memory access a dynamic constant read goes through the page table and the fault buffer.
TEST(SpirvModule, DirectMemoryReadsGoThroughThePageTable) {
    // The read keeps its default flags here, unlike in the previous test where a flat dword was
    // set. Besides the flat buffer, the path needs the 64-bit page table and a fault buffer, which
    // alone of the three is added as writable.
    SpirvProgram p;
    p.profile.bda_page_shift = 12;
    p.t.info.uses_dma = true;
    p.t.info.read_const_kinds = 3;
    const uint32_t out = p.AddBuffer(Type::U32);
    p.AddBuffer(Type::U32, false, BufferType::Flatbuf);
    p.AddBuffer(Type::U64, false, BufferType::BdaPagetable);
    p.AddBuffer(Type::U32, true, BufferType::FaultBuffer);
    auto ir = p.Ir();
    const IR::U32 value = ir.ReadConst(ir.CompositeConstruct(ir.Imm32(0x1000u), ir.Imm32(0u)), ir.Imm32(2u));
    ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u), value, {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    // The access path is made of named helper functions, so their names are enough to show that it
    // was emitted.
    for (const char* name : {"get_bda_pointer", "read_const", "read_const_dynamic"}) {
        EXPECT_NE(NamedId(insts, name), 0u) << name;
    }
    EXPECT_TRUE(HasCapability(insts, spv::Capability::PhysicalStorageBufferAddresses));
    // The shader asks for no atomic itself, so the single OpAtomicOr must come from the memory
    // access path.
    EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpAtomicOr), 1u);
}

// Forty slots with one byte each. The two failing calls cross one limit at a time, slot 40 with a
// valid offset and offset 256 with a valid slot, so each check is proved separately.
TEST(SpirvModuleDeath, PushDataOffsetsAreBounded) {
    PushData data;
    data.AddOffset(39, 255);
    // The largest slot and the largest offset together must still be stored unchanged.
    EXPECT_EQ(data.buf_offsets[39], 255);
    EXPECT_EXIT(data.AddOffset(40, 0), testing::ExitedWithCode(shader_ir_test::kStopCode), "Assertion Failed!");
    EXPECT_EXIT(data.AddOffset(0, 256), testing::ExitedWithCode(shader_ir_test::kStopCode), "Assertion Failed!");
}

TEST(SpirvModule, BufferOffsetsComeFromThePushDataForTheFortySlots) {
    SpirvProgram p;
    p.profile.buffer_offsets_needed = true;
    // The three buffers get slots 38, 39 and 40, which puts the limit of forty between the second
    // and the third.
    p.bindings.buffer_slot = 38;
    const uint32_t a = p.AddBuffer(Type::U32);
    const uint32_t b = p.AddBuffer(Type::U32 | Type::U16);
    const uint32_t c = p.AddBuffer(Type::U32);
    auto ir = p.Ir();
    for (const uint32_t buffer : {a, b, c}) {
        ir.StoreBufferU32(1, ir.Imm32(buffer), ir.Imm32(0u), ir.Imm32(7u), {});
    }
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    // Slot 38 is byte 2 of the last u32x2 member's second word ... member 10, component 1.
    const auto chains = ChainsInto(insts, NamedId(insts, "push_data"));
    // Offsets are one byte each, so slots 38 and 39 both fall in dword 9. The members hold four,
    // four and two dwords, which makes that component 1 of the third one, member 10; the two
    // chains are therefore equal.
    EXPECT_EQ(chains, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 1}, {10, 1}}));
    EXPECT_NE(NamedId(insts, "buf38_dword_off"), 0u);
    // This buffer is stored to only as U32, yet its U16 view needs an offset counted in 16-bit
    // units: the offsets follow the declared types, not the accesses.
    EXPECT_NE(NamedId(insts, "buf39_word_off"), 0u);
    // Slot 40 has no offset byte: it is bound aligned and reads without an offset.
    EXPECT_EQ(NamedId(insts, "buf40_off"), 0u);
}

// Float views index in dwords like the u32 view, so a buffer used only through them needs the dword offset too:
// both the load and the native float atomic add it to their index.
TEST(SpirvModule, FloatOnlyBuffersAddTheirDwordOffset) {
    SpirvProgram p;
    p.profile.buffer_offsets_needed = true;
    // The native float atomic needs both the device's support and the shader's own flag; the test
    // sets both so that BufferAtomicFMax indexes the float view directly.
    p.profile.supports_buffer_fp32_atomic_min_max = true;
    p.t.info.uses_buffer_float_min_max = true;
    const uint32_t buffer = p.AddBuffer(Type::F32);
    auto ir = p.Ir();
    const IR::Value loaded = ir.LoadBufferF32(1, ir.Imm32(buffer), ir.Imm32(3u), {});
    const IR::Value old = ir.BufferAtomicFMax(ir.Imm32(buffer), ir.Imm32(5u), loaded, {});
    ir.StoreBufferF32(1, ir.Imm32(buffer), ir.Imm32(0u), IR::F32{old}, {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    const uint32_t offset = NamedId(insts, "buf0_dword_off");
    // An id of 0 would match no addition, and the count below would then fail without showing that
    // the offset itself is missing.
    ASSERT_NE(offset, 0u);
    size_t offset_adds = 0;
    for (const Inst& inst : insts) {
        // Operands 2 and 3 are the two addends. The offset is looked for as the second, so the
        // check also fixes the order index + offset.
        offset_adds += inst.op == spv::Op::OpIAdd && inst.operands[3] == offset;
    }
    EXPECT_EQ(offset_adds, 3u) << "the load, the atomic and the store";
}

// Modules are hashed and cached, so the order of their instructions and constants follows the steps of each
// emitter, never the compiler's order of evaluating call arguments: the 11-11-10 conversions call their functions
// component by component, and the rectangle-list control shader builds its corner tests x before y and declares
// its signed constants 1, 2, 3 in that order.
TEST(SpirvModule, InstructionsFollowTheOrderOfTheirSteps) {
    SpirvProgram p;
    p.t.info.uses_pack_10_11_11 = true;
    p.t.info.uses_unpack_10_11_11 = true;
    const uint32_t buffer = p.AddBuffer(Type::U32 | Type::F32);
    auto ir = p.Ir();
    const IR::U32 word{ir.LoadBufferU32(1, ir.Imm32(buffer), ir.Imm32(0u), {})};
    const IR::Value unpacked = ir.Unpack10_11_11(AmdGpu::NumberFormat::Float, word);
    // The unpacked value is taken apart and joined again with a fourth component, which the
    // packing does not use: the expected calls cover components 0 to 2 only.
    const IR::Value vector = ir.CompositeConstruct(ir.CompositeExtract(unpacked, 0), ir.CompositeExtract(unpacked, 1),
                                                   ir.CompositeExtract(unpacked, 2), ir.Imm32(0.0f));
    ir.StoreBufferU32(1, ir.Imm32(buffer), ir.Imm32(1u), ir.Pack10_11_11(AmdGpu::NumberFormat::Float, vector), {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    const auto constants = Constants(insts);
    const auto function = [&](const char* name) { return NamedId(insts, name); };
    // Callee and the offset of the field extracted for it (unpacking), or the component extracted (packing).
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    for (const Inst& inst : insts) {
        if (inst.op != spv::Op::OpFunctionCall) {
            continue;
        }
        // Operand 3 of a call is its first argument. Tracing it back tells the two directions
        // apart: unpacking passes a bit field, packing a vector component.
        const auto extract = SpirvCheck::Find(insts, spv::Op::OpBitFieldUExtract, inst.operands[3]);
        const auto component = SpirvCheck::Find(insts, spv::Op::OpCompositeExtract, inst.operands[3]);
        // The offset of a bit field is the id of a constant and must be looked up, while the
        // component index is a literal in the instruction itself.
        const uint32_t from = extract != insts.end() ? constants.at(extract->operands[3]) : component->operands[3];
        calls.emplace_back(inst.operands[2], from);
    }
    // The fields are 11, 11 and 10 bits wide, so they start at bits 0, 11 and 22. Unpacking comes
    // first because the program loads and unpacks before it packs.
    const std::vector<std::pair<uint32_t, uint32_t>> expected{
        {function("uf11_to_f32"), 0}, {function("uf11_to_f32"), 11}, {function("uf10_to_f32"), 22},
        {function("f32_to_uf11"), 0}, {function("f32_to_uf11"), 1},   {function("f32_to_uf10"), 2}};
    EXPECT_EQ(calls, expected);

    // No fragment inputs, so the control shader passes no varyings and contains just its fixed
    // code.
    HwFragmentRuntimeInfo fs{};
    const auto tcs = Backend::SPIRV::EmitAuxilaryTessShader(Backend::SPIRV::AuxShaderType::RectListTCS, fs);
    const Insts tcs_insts = SpirvCheck::Instructions(tcs);
    size_t ands = 0;
    for (const Inst& inst : tcs_insts) {
        if (inst.op == spv::Op::OpLogicalAnd) {
            ++ands;
            // Both operands of the AND are components taken out of vectors. Iterators into the
            // same list give their positions in the module, so the smaller one was emitted first.
            const auto first = SpirvCheck::Find(tcs_insts, spv::Op::OpCompositeExtract, inst.operands[2]);
            const auto second = SpirvCheck::Find(tcs_insts, spv::Op::OpCompositeExtract, inst.operands[3]);
            ASSERT_NE(first, tcs_insts.end());
            ASSERT_NE(second, tcs_insts.end());
            EXPECT_LT(first - tcs_insts.begin(), second - tcs_insts.begin()) << "the vertex's own edge is tested first";
        }
    }
    // Also guards the loop above, which would pass without checking anything if the shader had no
    // OpLogicalAnd.
    EXPECT_EQ(ands, 6u);
    std::vector<uint32_t> signed_values;
    for (const Inst& inst : tcs_insts) {
        if (inst.op != spv::Op::OpConstant) {
            continue;
        }
        // OpTypeInt has no result type, so its id is operand 0, and that position is passed to
        // Find. Operand 2 is then the signedness, which separates these constants from unsigned
        // ones with the same value.
        const auto type = SpirvCheck::Find(tcs_insts, spv::Op::OpTypeInt, inst.operands[0], 0);
        if (type != tcs_insts.end() && type->operands[2] == 1) {
            signed_values.push_back(inst.operands[2]);
        }
    }
    EXPECT_EQ(signed_values, (std::vector<uint32_t>{0, 1, 2, 3}));
}

// The instructions of one function in module order, from its OpFunction to its OpFunctionEnd.
Insts FunctionBody(const Insts& insts, uint32_t function) {
    // OpFunctionEnd itself is not included. An id that is not found gives an empty list, which the
    // caller sees as a mismatch with its expected keys.
    const auto begin = SpirvCheck::Find(insts, spv::Op::OpFunction, function);
    const auto end = std::find_if(begin, insts.end(), [](const Inst& inst) { return inst.op == spv::Op::OpFunctionEnd; });
    return Insts(begin, end);
}

// Where one step's operands are computed by several instructions, they come in the order of the step's formula,
// whatever order the compiler evaluates call arguments in: the workgroup index multiplies y before z, the f32 to
// 11-bit encoder tests for zero before the sign, and the 11-bit decoder tests exponent 0 before exponent 31.
TEST(SpirvModule, OperandsOfAStepAreEmittedInTheOrderOfItsFormula) {
    // The key of each instruction of `op`: the component extracted for its first operand, or the constant value
    // of its second one.
    enum class Key { ExtractedComponent, SecondOperandConstant };
    // `setup` is a plain function pointer, so the lambdas in the table must not capture anything.
    // The expected list holds one key per instruction of `op`, so it fixes their number as well as
    // their order.
    struct Case {
        const char* name;
        void (*setup)(SpirvProgram&);
        const char* function;  // empty for the entry point
        spv::Op op;
        Key key;
        std::vector<uint32_t> expected;
    };
    const std::vector<Case> cases{
        {"workgroup index", [](SpirvProgram& p) {
             // The program has no instruction that reads the index; marking it as loaded is enough
             // for the entry point to compute it, which is why the multiplications are looked for
             // there.
             p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::WorkgroupIndex)] = 1;
         }, "", spv::Op::OpIMul, Key::ExtractedComponent, {0, 1, 2}},
        // bits == 0, then sign == 1.
        {"f32 to uf11", [](SpirvProgram& p) { p.t.info.uses_pack_10_11_11 = true; }, "f32_to_uf11",
         spv::Op::OpIEqual, Key::SecondOperandConstant, {0, 1}},
        {"uf11 to f32", [](SpirvProgram& p) { p.t.info.uses_unpack_10_11_11 = true; }, "uf11_to_f32",
         spv::Op::OpIEqual, Key::SecondOperandConstant, {0, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpirvProgram p;
        c.setup(p);
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);
        const auto constants = Constants(insts);
        // Operand 1 of OpEntryPoint is the id of its function. The helper functions are found by
        // name instead.
        const uint32_t function =
            *c.function != '\0' ? NamedId(insts, c.function) : SpirvCheck::Find(insts, spv::Op::OpEntryPoint)->operands[1];
        std::vector<uint32_t> keys;
        // Restricted to one function because other functions may contain the same opcode.
        for (const Inst& inst : FunctionBody(insts, function)) {
            if (inst.op != c.op) {
                continue;
            }
            // Operands 2 and 3 of a binary instruction are its two inputs, and here the second
            // must be a constant.
            if (c.key == Key::SecondOperandConstant) {
                keys.push_back(constants.at(inst.operands[3]));
                continue;
            }
            const auto extract = SpirvCheck::Find(insts, spv::Op::OpCompositeExtract, inst.operands[2]);
            ASSERT_NE(extract, insts.end());
            keys.push_back(extract->operands[3]);
        }
        EXPECT_EQ(keys, c.expected);
    }
}

// The same program is emitted twice and only the device profile differs, so any change in the
// counts comes from the choice of form.
TEST(SpirvModule, ThreeOperandFormsUseTheAmdSetOnlyWhenTheDeviceHasIt) {
    for (const bool amd : {false, true}) {
        SpirvProgram p;
        p.profile.supports_trinary_minmax = amd;
        const uint32_t out = p.AddBuffer(Type::U32 | Type::F32);
        auto ir = p.Ir();
        // Both inputs are loaded from the buffer, so their values are not known when the module is
        // built.
        const IR::F32 x = IR::F32{ir.LoadBufferF32(1, ir.Imm32(out), ir.Imm32(0u), {})};
        const IR::U32 y = IR::U32{ir.LoadBufferU32(1, ir.Imm32(out), ir.Imm32(1u), {})};
        ir.StoreBufferF32(1, ir.Imm32(out), ir.Imm32(2u), ir.FPMedTri(x, ir.Imm32(1.0f), ir.Imm32(2.0f)), {});
        ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(3u), ir.IMedTri(y, ir.Imm32(1u), ir.Imm32(2u), false), {});
        ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(4u), ir.IMinTri(y, ir.Imm32(1u), ir.Imm32(2u), true), {});
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words);
        const Insts insts = SpirvCheck::Instructions(words);
        size_t imports = 0;
        size_t extensions = 0;
        for (const Inst& inst : insts) {
            // Using an extended set takes two declarations, the extension and the import. The
            // import has a result id before its name, so its text starts at operand 1; the
            // extension's text starts at operand 0.
            imports += inst.op == spv::Op::OpExtInstImport && SpirvCheck::Text(inst, 1) == "SPV_AMD_shader_trinary_minmax";
            extensions += inst.op == spv::Op::OpExtension && SpirvCheck::Text(inst, 0) == "SPV_AMD_shader_trinary_minmax";
        }
        EXPECT_EQ(imports, amd ? 1u : 0u);
        EXPECT_EQ(extensions, amd ? 1u : 0u);
        // One instruction each with the set; two medians of four and a minimum of two without.
        EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpExtInst), amd ? 3u : 10u);
    }
}

// NoContraction forbids merging an operation with its neighbours, such as a multiply and an add
// into one fused step, which would change the rounding. Taking an absolute value or a minimum
// rounds nothing and needs no such mark.
TEST(SpirvModule, OnlyRoundedArithmeticIsNoContraction) {
    SpirvProgram p;
    const uint32_t out = p.AddBuffer(Type::F32);
    auto ir = p.Ir();
    const IR::F32 x = IR::F32{ir.LoadBufferF32(1, ir.Imm32(out), ir.Imm32(0u), {})};
    const IR::F32 sum = ir.FPAdd(x, ir.Imm32(1.0f));
    const IR::F32 abs = ir.FPAbs(sum);
    const IR::F32 min = ir.FPMin(abs, ir.Imm32(2.0f));
    // Each result feeds the next and the last one is stored, so all four instructions are used.
    const IR::F32 fma = ir.FPFma(min, x, x);
    ir.StoreBufferF32(1, ir.Imm32(out), ir.Imm32(1u), fma, {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    // True when the instruction carries NoContraction. Definition() is the id that emission gave
    // the value, so this can be asked only after Emit.
    const auto contracted = [&](const IR::Value& value) {
        return !Decorations(insts, value.InstRef()->Definition(), spv::Decoration::NoContraction).empty();
    };
    EXPECT_TRUE(contracted(sum));
    EXPECT_TRUE(contracted(fma));
    EXPECT_FALSE(contracted(abs));
    EXPECT_FALSE(contracted(min));
}

TEST(SpirvModule, ImmediatesBecomeConstantsInArgumentOrder) {
    SpirvProgram p;
    const uint32_t out = p.AddBuffer(Type::U32);
    auto ir = p.Ir();
    // The two constants differ in both halves, so a swap of the arguments or of the halves can be
    // seen.
    const IR::U64 sum = ir.IAdd(ir.Imm64(uint64_t{0x1111'0000'2222}), ir.Imm64(uint64_t{0x3333'0000'4444}));
    ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(0u), ir.CompositeExtract(ir.UnpackUint2x32(sum), 0), {});
    const IR::Value vector = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u), ir.Imm32(3u));
    ir.StoreBufferU32(1, ir.Imm32(out), ir.Imm32(1u), ir.CompositeExtract(vector, 2), {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    std::vector<uint32_t> wide;
    for (const Inst& inst : insts) {
        // Four operands mean a 64-bit constant, whose low word comes first. The test for more than
        // 1 skips any wide 0 or 1 that the module may hold for other purposes.
        if (inst.op == spv::Op::OpConstant && inst.operands.size() == 4 && inst.operands[2] > 1) {
            wide.push_back(inst.operands[2]);
        }
    }
    EXPECT_EQ(wide, (std::vector<uint32_t>{0x2222, 0x4444}));
    // A vector of immediates is a module constant, not an instruction.
    EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpCompositeConstruct), 0u);
    // The IR instruction has the id of the module constant as its definition, so later uses refer
    // to the constant directly.
    EXPECT_EQ(vector.InstRef()->Definition(),
              SpirvCheck::Find(insts, spv::Op::OpConstantComposite, vector.InstRef()->Definition())->operands[1]);
}

TEST(SpirvModule, DistanceOutputsDeclareTheirCapabilities) {
    struct Row {
        bool emulated;
        bool clip_capability;
    };
    // Under emulation the clip distances are ordinary outputs and the built-in is not used, so its
    // capability must be absent. Cull distances are not affected by the switch.
    for (const Row row : {Row{false, true}, Row{true, false}}) {
        SpirvProgram p{SwStage::Vertex, HwStage::Vertex};
        p.profile.emulates_clip_distance = row.emulated;
        // Each entry is a mask of the components stored: 1 is component 0 alone, 0xF all four. The
        // masks are enough to declare the outputs; the program writes none of them.
        p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::ClipDistance)] = 1;
        p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::CullDistance)] = 1;
        p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::Param0)] = 0xF;
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);
        EXPECT_EQ(HasCapability(insts, spv::Capability::ClipDistance), row.clip_capability);
        EXPECT_TRUE(HasCapability(insts, spv::Capability::CullDistance));
        // Under emulation the clip distances take location 0 and the parameters move up by one.
        const auto param_location = Decorations(insts, NamedId(insts, "out_attr0"), spv::Decoration::Location);
        EXPECT_EQ(param_location, (std::vector<std::vector<uint32_t>>{{row.emulated ? 1u : 0u}}));
        if (row.emulated) {
            EXPECT_EQ(Decorations(insts, NamedId(insts, "cldist_attr0"), spv::Decoration::Location),
                      (std::vector<std::vector<uint32_t>>{{0u}}));
        }
    }
}

// Under clip-distance emulation the clip distances have a variable of their own: with parameters 0 and 2 stored,
// the writes of parameter 2 reach its own output and only the clip-distance write reaches the clip attribute.
TEST(SpirvModule, EmulatedClipDistancesKeepOutOfTheParameterRecords) {
    SpirvProgram p{SwStage::Vertex, HwStage::Vertex};
    p.profile.emulates_clip_distance = true;
    p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::ClipDistance)] = 1;
    p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::Param0)] = 0xF;
    // Parameter 1 is left out on purpose, so the position among the stored parameters and the
    // parameter number differ for parameter 2.
    p.t.info.attribute_stores[static_cast<size_t>(IR::ParamAttribute(2))] = 0xF;
    auto ir = p.Ir();
    for (uint32_t c = 0; c < 4; ++c) {
        ir.SetAttribute(IR::ParamAttribute(2), ir.Imm32(0.5f), c);
    }
    ir.SetAttribute(IR::Attribute::ClipDistance, ir.Imm32(1.0f), 0);
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    // Counts stores to the whole variable as well as stores to one of its elements through an
    // access chain. A name that is not declared gives id 0, which matches no store, so the result
    // is 0.
    const auto stores_into = [&](const std::string& name) {
        const uint32_t variable = NamedId(insts, name);
        size_t stores = 0;
        for (const Inst& inst : insts) {
            if (inst.op != spv::Op::OpStore) {
                continue;
            }
            const auto chain = SpirvCheck::Find(insts, spv::Op::OpAccessChain, inst.operands[0]);
            stores += inst.operands[0] == variable || (chain != insts.end() && chain->operands[2] == variable);
        }
        return stores;
    };
    // Four component writes and nothing more: a clip distance that landed here would make it five.
    EXPECT_EQ(stores_into("out_attr2"), 4u);
    EXPECT_EQ(stores_into("cldist_attr0"), 1u);
}

// Gives an empty list both for an unknown name and for a variable without a Location, so a
// comparison with {{n}} also proves that the variable exists.
std::vector<std::vector<uint32_t>> Locations(const Insts& insts, const std::string& name) {
    return Decorations(insts, NamedId(insts, name), spv::Decoration::Location);
}

TEST(SpirvModule, FragmentInputsKeepTheirNumbersAndMoveBehindClipDistances) {
    // With clip distances as an input, they take location 0 and each parameter moves up by one:
    // parameter 4 is at location 4 without them and at 5 with them.
    for (const uint8_t clip_inputs : {0, 1}) {
        SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
        auto& fs = p.runtime.fs_info;
        fs.clip_distance_inputs = clip_inputs;
        fs.num_inputs = 3 + clip_inputs;
        fs.inputs[0] = {0, 0, 0, 0};
        fs.inputs[1] = {4, 0, 1, 0};  // flat
        fs.inputs[2] = {5, 1, 0, 0};  // a default value, not flat: no variable
        p.t.info.input_interpolation[0] = {InterpQualifier::Smooth, InterpQualifier::Centroid};
        // The record and the interpolation both say flat, and the Flat decoration is checked
        // below.
        p.t.info.input_interpolation[1] = {InterpQualifier::Flat, InterpQualifier::None};
        // The second target alone is stored. It must keep location 1, because outputs are not
        // moved by the clip-distance input.
        p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::RenderTarget0) + 1] = 0xF;
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);
        EXPECT_EQ(Locations(insts, "fs_in_attr0"), (std::vector<std::vector<uint32_t>>{{0u + clip_inputs}}));
        // The variable is named after its record, 1, but its location comes from the record's
        // parameter number, 4.
        EXPECT_EQ(Locations(insts, "fs_in_attr1"), (std::vector<std::vector<uint32_t>>{{4u + clip_inputs}}));
        EXPECT_EQ(NamedId(insts, "fs_in_attr2"), 0u);
        EXPECT_EQ(Decorations(insts, NamedId(insts, "fs_in_attr0"), spv::Decoration::Centroid).size(), 1u);
        EXPECT_EQ(Decorations(insts, NamedId(insts, "fs_in_attr1"), spv::Decoration::Flat).size(), 1u);
        EXPECT_EQ(NamedId(insts, "cldist_attr0") != 0, clip_inputs == 1);
        EXPECT_EQ(Locations(insts, "frag_color1"), (std::vector<std::vector<uint32_t>>{{1u}}));
    }
}

// The per-sample barycentrics through the portable extension interpolate at the sample index, which needs
// sample-rate shading whichever of the two components is read.
TEST(SpirvModule, PerSampleBarycentricsOfEitherComponentDeclareSampleRateShading) {
    for (const uint32_t component : {0u, 1u}) {
        SCOPED_TRACE(component);
        SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
        p.profile.supports_fragment_barycentric = true;
        // Marks only the component that is read, so each pass shows one component without the
        // other.
        p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::BaryCoordSmoothSample)] = 1u << component;
        p.Ir().GetAttribute(IR::Attribute::BaryCoordSmoothSample, component, 0);
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        EXPECT_TRUE(HasCapability(SpirvCheck::Instructions(words), spv::Capability::SampleRateShading));
    }
}

TEST(SpirvModule, GeometryInputCountStaysInsideTheAttributeRecords) {
    struct Row {
        uint32_t vertex_dwords;
        uint32_t inputs;
    };
    // The rows follow dwords / 4 - 1: 12 gives 2 and 4 gives 0. With 0 dwords the subtraction must
    // not wrap around, and 4000 would give 999 but is held to the 32 records there are.
    for (const Row row : {Row{12, 2}, Row{4, 0}, Row{0, 0}, Row{4000, 32}}) {
        SpirvProgram p{SwStage::Geometry, HwStage::Geometry};
        p.runtime.gs_info.input_primitive = 4;
        p.runtime.gs_info.output_vertices = 3;
        p.runtime.gs_info.num_invocations = 1;
        p.runtime.gs_info.input_vertex_dwords = row.vertex_dwords;
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);
        uint32_t inputs = 0;
        // Inputs are numbered from 0 without gaps, so the first missing name gives their count.
        while (NamedId(insts, fmt::format("gs_in_attr{}", inputs)) != 0) {
            ++inputs;
        }
        EXPECT_EQ(inputs, row.inputs) << row.vertex_dwords;
    }
}

// A function of its own so that the death test can run it as one statement; storing to the third
// target is what must stop the emission.
void EmitThreeDualSourceTargets() {
    SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
    p.runtime.fs_info.dual_source_blending = 1;
    for (size_t target = 0; target < 3; ++target) {
        p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::RenderTarget0) + target] = 0xF;
    }
    p.Emit();
}

// Stage programs that read and write their interfaces; each module must validate for Vulkan.
TEST(SpirvModule, GraphicsStagesReadAndWriteTheirInterfaces) {
    // `build` fills in the runtime data and the info masks and then writes the instructions. The
    // masks declare the interface variables that the instructions use, so both have to name the
    // same attributes.
    struct Row {
        const char* name;
        SwStage sw;
        HwStage hw;
        void (*build)(SpirvProgram&);
    };
    const std::vector<Row> rows{
        {"vertex", SwStage::Vertex, HwStage::Vertex,
         [](SpirvProgram& p) {
             p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::Param0)] = 0xF;
             p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::ClipDistance)] = 1;
             p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::VertexId)] = 1;
             auto ir = p.Ir();
             // The vertex id is an unsigned integer and must be converted before it can go into
             // the float outputs.
             const IR::F32 id = ir.ConvertUToF(32, 32, ir.GetAttributeU32(IR::Attribute::VertexId, 0));
             for (uint32_t c = 0; c < 4; ++c) {
                 ir.SetAttribute(IR::Attribute::Position0, id, c);
                 ir.SetAttribute(IR::Attribute::Param0, ir.Imm32(0.5f), c);
             }
             ir.SetAttribute(IR::Attribute::ClipDistance, id, 0);
         }},
        {"fragment", SwStage::Fragment, HwStage::Fragment,
         [](SpirvProgram& p) {
             p.runtime.fs_info.num_inputs = 1;
             p.t.info.input_interpolation[0] = {InterpQualifier::Smooth, InterpQualifier::None};
             p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::FragCoord)] = 1;
             p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::IsFrontFace)] = 1;
             // All four components are declared but only component 0 is written, so the write has
             // to select one element of the output.
             p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::RenderTarget0)] = 0xF;
             auto ir = p.Ir();
             const IR::F32 x = IR::F32{ir.GetAttribute(IR::Attribute::FragCoord, 0, 0)};
             const IR::F32 param = IR::F32{ir.GetAttribute(IR::Attribute::Param0, 1, 0)};
             const IR::U1 front = ir.GetAttributeU1(IR::Attribute::IsFrontFace, 0);
             ir.SetAttribute(IR::Attribute::RenderTarget0, IR::F32{ir.Select(front, x, param)}, 0);
         }},
        {"geometry", SwStage::Geometry, HwStage::Geometry,
         [](SpirvProgram& p) {
             p.runtime.gs_info.input_primitive = 4;
             p.runtime.gs_info.output_vertices = 3;
             p.runtime.gs_info.num_invocations = 1;
             // By the rule of the previous test, 8 dwords give 8 / 4 - 1 = 1 parameter input, the
             // one that is read below.
             p.runtime.gs_info.input_vertex_dwords = 8;
             auto ir = p.Ir();
             const IR::F32 w = IR::F32{ir.GetAttribute(IR::Attribute::Position0, 3, 2)};
             const IR::F32 a = IR::F32{ir.GetAttribute(IR::Attribute::Param0, 0, 1)};
             ir.SetAttribute(IR::Attribute::Position0, ir.FPAdd(w, a), 0);
         }},
    };
    for (const Row& row : rows) {
        SpirvProgram p{row.sw, row.hw};
        row.build(p);
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    }
}

// Each u32 attribute the stage prologues and the ancillary lowering read comes from its built-in: loaded, or for
// the packed hull invocation info 0 in a pass-through hull shader and the invocation shifted left by 8 otherwise.
TEST(SpirvModule, U32AttributesLoadTheirBuiltIns) {
    // How the stored value comes about: loaded from the built-in, loaded and then shifted, or a
    // constant 0 that does not touch the built-in at all.
    enum class Shape { Load, Shifted, Zero };
    struct Row {
        const char* name;
        SwStage sw;
        HwStage hw;
        IR::Attribute attribute;
        spv::BuiltIn builtin;
        Shape shape;
        uint32_t component = 0;
    };
    using A = IR::Attribute;
    using B = spv::BuiltIn;
    const std::vector<Row> rows{
        {"layer", SwStage::Fragment, HwStage::Fragment, A::RenderTargetIndex, B::Layer, Shape::Load},
        {"sample index", SwStage::Fragment, HwStage::Fragment, A::SampleIndex, B::SampleId, Shape::Load},
        {"sample mask", SwStage::Fragment, HwStage::Fragment, A::SampleMask, B::SampleMask, Shape::Load},
        {"gs primitive", SwStage::Geometry, HwStage::Geometry, A::PrimitiveId, B::PrimitiveId, Shape::Load},
        {"gs invocation", SwStage::Geometry, HwStage::Geometry, A::InvocationId, B::InvocationId, Shape::Load},
        {"ds primitive", SwStage::TessellationEval, HwStage::Vertex, A::PrimitiveId, B::PrimitiveId, Shape::Load},
        {"hs primitive", SwStage::TessellationControl, HwStage::Hull, A::PrimitiveId, B::PrimitiveId, Shape::Load},
        {"hs invocation", SwStage::TessellationControl, HwStage::Hull, A::InvocationId, B::InvocationId,
         Shape::Load},
        {"hs patch vertices", SwStage::TessellationControl, HwStage::Hull, A::PatchVertices, B::PatchVertices,
         Shape::Load},
        {"hs packed info", SwStage::TessellationControl, HwStage::Hull, A::PackedHullInvocationInfo,
         B::InvocationId, Shape::Shifted},
        {"pass-through hs packed info", SwStage::TessellationControl, HwStage::Hull, A::PackedHullInvocationInfo,
         B::InvocationId, Shape::Zero},
        {"lanes below, low half", SwStage::Compute, HwStage::Compute, A::SubgroupLtMask, B::SubgroupLtMask,
         Shape::Load, 0},
        // Found by fuzzing: a masked lane count of the high half alone reads only component 1.
        {"lanes below, high half alone", SwStage::Compute, HwStage::Compute, A::SubgroupLtMask, B::SubgroupLtMask,
         Shape::Load, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpirvProgram p{row.sw, row.hw};
        // Each stage needs its own settings before it can give a valid module; fragment and
        // compute do with the defaults.
        if (row.sw == SwStage::Geometry) {
            p.runtime.gs_info.input_primitive = 4;
            p.runtime.gs_info.output_vertices = 3;
            p.runtime.gs_info.num_invocations = 2;
        } else if (row.sw == SwStage::TessellationEval) {
            p.runtime.ds_info.tess_type = 2;
            p.runtime.ds_info.tess_topology = 3;
        } else if (row.sw == SwStage::TessellationControl) {
            p.runtime.hs_info.input_cp_count = 3;
            // One output point and region base 0 make the hull shader a pass-through; four points
            // and base 64 make it an ordinary one. The expected shape depends on this choice.
            p.runtime.hs_info.output_cp_count = row.shape == Shape::Zero ? 1 : 4;
            p.runtime.hs_info.output_region_base = row.shape == Shape::Zero ? 0 : 64;
        }
        // Only the component that is read is marked, which is what lets the last row reach
        // component 1 without component 0.
        p.t.info.attribute_loads[static_cast<size_t>(row.attribute)] = 1u << row.component;
        const uint32_t buffer = p.AddBuffer(Type::U32);
        auto ir = p.Ir();
        // Storing the attribute gives the test a fixed point from which to follow the value back
        // to its source.
        ir.StoreBufferU32(1, ir.Imm32(buffer), ir.Imm32(0u), ir.GetAttributeU32(row.attribute, row.component), {});
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);
        const auto store = SpirvCheck::Find(insts, spv::Op::OpStore);
        ASSERT_NE(store, insts.end());
        // The value is followed backwards: from the store through an optional shift to the load,
        // and then through an optional access chain to the variable.
        uint32_t value = store->operands[1];
        if (row.shape == Shape::Zero) {
            EXPECT_EQ(Constants(insts).at(value), 0u);
            // Nothing is left to trace, since a constant has no load behind it.
            continue;
        }
        if (row.shape == Shape::Shifted) {
            const auto shift = SpirvCheck::Find(insts, spv::Op::OpShiftLeftLogical, value);
            ASSERT_NE(shift, insts.end());
            EXPECT_EQ(Constants(insts).at(shift->operands[3]), 8u);
            // The value being shifted is the invocation id, and the search for its load goes on
            // from there.
            value = shift->operands[2];
        }
        const auto load = SpirvCheck::Find(insts, spv::Op::OpLoad, value);
        ASSERT_NE(load, insts.end());
        uint32_t variable = load->operands[2];
        const auto chain = SpirvCheck::Find(insts, spv::Op::OpAccessChain, variable);
        // A built-in that is a vector or an array may be read one element at a time through a
        // chain; a scalar is loaded directly, and then `variable` is already right.
        if (chain != insts.end()) {
            variable = chain->operands[2];
        }
        const auto builtins = Decorations(insts, variable, spv::Decoration::BuiltIn);
        // Exactly one BuiltIn decoration is required before its literal is read, so an undecorated
        // variable stops here.
        ASSERT_EQ(builtins.size(), 1u);
        EXPECT_EQ(builtins[0].at(0), static_cast<uint32_t>(row.builtin));
    }
}

// The invocation id is read in the geometry and hull rows above; a fragment shader must be refused
// it.
void EmitFragmentInvocationId() {
    SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
    p.Ir().GetAttributeU32(IR::Attribute::InvocationId, 0);
    p.Emit();
}

TEST(SpirvModuleDeath, U32AttributesOfAnotherStageStop) {
    EXPECT_EXIT(EmitFragmentInvocationId(), testing::ExitedWithCode(shader_ir_test::kStopCode), "Assertion Failed!");
}

TEST(SpirvModuleDeath, DualSourceBlendingTakesAtMostTwoTargets) {
    EXPECT_EXIT(EmitThreeDualSourceTargets(),
        testing::ExitedWithCode(shader_ir_test::kStopCode),
        "Dual source blending enabled, there must be at most two MRT exports");
}

TEST(SpirvModule, EntryPointModesFollowTheStage) {
    // Each row names one mode that its settings must produce. The modules are not validated here,
    // and further modes in a module are accepted; empty literals leave the mode's numbers
    // unchecked.
    struct Row {
        const char* name;
        SwStage sw;
        HwStage hw;
        void (*setup)(SpirvProgram&);
        spv::ExecutionMode mode;
        std::vector<uint32_t> literals;
    };
    const std::vector<Row> rows{
        {"compute", SwStage::Compute, HwStage::Compute,
         [](SpirvProgram& p) { p.runtime.cs_info.workgroup_size = {64, 2, 1}; }, spv::ExecutionMode::LocalSize,
         {64, 2, 1}},
        {"fragment", SwStage::Fragment, HwStage::Fragment,
         [](SpirvProgram& p) { p.profile.lower_left_origin_mode = true; }, spv::ExecutionMode::OriginLowerLeft, {}},
        {"rect list gs", SwStage::Geometry, HwStage::Geometry,
         [](SpirvProgram& p) {
             // A rectangle reaches the geometry shader as three vertices, so its input mode is the
             // one for triangles.
             p.runtime.gs_info.input_primitive = 17;
             p.runtime.gs_info.output_vertices = 4;
             p.runtime.gs_info.num_invocations = 1;
         },
         spv::ExecutionMode::Triangles, {}},
        {"points gs", SwStage::Geometry, HwStage::Geometry,
         [](SpirvProgram& p) {
             p.runtime.gs_info.input_primitive = 1;
             p.runtime.gs_info.output_vertices = 1;
             p.runtime.gs_info.num_invocations = 1;
         },
         spv::ExecutionMode::OutputPoints, {}},
        {"pow2 tes", SwStage::TessellationEval, HwStage::Vertex,
         [](SpirvProgram& p) {
             p.runtime.ds_info.tess_type = 2;
             p.runtime.ds_info.tess_partitioning = 1;
             p.runtime.ds_info.tess_topology = 3;
         },
         spv::ExecutionMode::SpacingEqual, {}},
        {"pass-through hs", SwStage::TessellationControl, HwStage::Hull,
         [](SpirvProgram& p) {
             // A pass-through hull shader puts out as many points as it takes in, so the mode
             // carries 3 and not the 1 given as output count.
             p.runtime.hs_info.input_cp_count = 3;
             p.runtime.hs_info.output_cp_count = 1;
         },
         spv::ExecutionMode::OutputVertices, {3}},
        {"hs", SwStage::TessellationControl, HwStage::Hull,
         [](SpirvProgram& p) {
             // With a region base set, the shader's own output count of 4 is used instead of the
             // input count of 3.
             p.runtime.hs_info.input_cp_count = 3;
             p.runtime.hs_info.output_cp_count = 4;
             p.runtime.hs_info.output_region_base = 64;
         },
         spv::ExecutionMode::OutputVertices, {4}},
    };
    for (const Row& row : rows) {
        SpirvProgram p{row.sw, row.hw};
        row.setup(p);
        const auto words = p.Emit();
        const Insts insts = SpirvCheck::Instructions(words);
        EXPECT_TRUE(HasMode(insts, row.mode, row.literals)) << row.name << "\n" << SpirvCheck::Disassemble(words);
    }
}

TEST(SpirvModule, FloatControlsFollowTheConsoleModes) {
    SpirvProgram p;
    p.profile.supports_fp32_denorm_flush = true;
    p.profile.supports_fp32_round_to_zero = true;
    // The expected modes show the meaning of the values: denormal mode 0 flushes to zero and
    // rounding mode 3 rounds towards zero. The profile flags above are set because each mode
    // depends on the device's support.
    p.runtime.fp_denorm_mode32 = 0;
    p.runtime.fp_round_mode32 = 3;
    // Set to values that ask for modes of their own, so that their absence below comes from the
    // unused float widths and not from the fields.
    p.runtime.fp_denorm_mode16_64 = 3;
    p.runtime.fp_round_mode16_64 = 3;
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words);
    const Insts insts = SpirvCheck::Instructions(words);
    EXPECT_TRUE(HasMode(insts, spv::ExecutionMode::DenormFlushToZero, {32}));
    EXPECT_TRUE(HasMode(insts, spv::ExecutionMode::RoundingModeRTZ, {32}));
    EXPECT_TRUE(HasMode(insts, spv::ExecutionMode::SignedZeroInfNanPreserve, {32}));
    // Without 16- or 64-bit floats their modes stay out, whatever the fields say.
    EXPECT_FALSE(HasMode(insts, spv::ExecutionMode::DenormPreserve));
    // The literal is needed here, because the same mode is present for width 32.
    EXPECT_FALSE(HasMode(insts, spv::ExecutionMode::RoundingModeRTZ, {16}));
    // Each of these modes needs a capability of the same name for the module to be valid.
    EXPECT_TRUE(HasCapability(insts, spv::Capability::DenormFlushToZero));
    EXPECT_TRUE(HasCapability(insts, spv::Capability::RoundingModeRTZ));
}

// b0 -> (b1) -> b2, with a phi in b2 of b0's and b1's values; b1 holds a nested if, so its code ends in a block of
// its own, which the phi must name.
TEST(SpirvModule, PhisNameTheBlockWherePredecessorCodeEnds) {
    SpirvProgram p;
    const uint32_t out = p.AddBuffer(Type::U32);
    IR::Block* b0 = p.block;
    IR::Block* b1 = &p.t.NewBlock();
    IR::Block* b1_inner = &p.t.NewBlock();
    IR::Block* b1_end = &p.t.NewBlock();
    IR::Block* b2 = &p.t.NewBlock();
    auto ir0 = p.Ir();
    const IR::U32 loaded = IR::U32{ir0.LoadBufferU32(1, ir0.Imm32(out), ir0.Imm32(0u), {})};
    const IR::U1 cond = ir0.IEqual(loaded, ir0.Imm32(0u));
    // The emitters append at the end of their blocks. ir1 is used again further down for the inner
    // condition, which still has to land in b1.
    IR::IREmitter ir1{*b1, b1->end()};
    const IR::U32 doubled = ir1.IAdd(loaded, loaded);
    IR::IREmitter ir1e{*b1_end, b1_end->end()};
    const IR::U32 plus = ir1e.IAdd(doubled, ir1e.Imm32(1u));
    // Inserted while b2 is still empty, because SPIR-V requires phis to come before the other
    // instructions of a block.
    IR::Inst* phi = &*b2->PrependNewInst(b2->end(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
    phi->AddPhiOperand(b0, loaded);
    // The operand names b1_end and not b1, since control enters b2 from the block where the nested
    // if has merged.
    phi->AddPhiOperand(b1_end, plus);
    IR::IREmitter ir2{*b2, b2->end()};
    ir2.StoreBufferU32(1, ir2.Imm32(out), ir2.Imm32(1u), IR::U32{IR::Value{phi}}, {});
    ir2.Epilogue();

    using Node = IR::AbstractSyntaxNode;
    auto block = [](IR::Block* b) {
        Node n;
        n.type = Node::Type::Block;
        n.data.block = b;
        return n;
    };
    // `body` is entered when the condition holds, and `merge` is where both paths meet; the EndIf
    // node that closes the if must name the same merge block.
    auto if_node = [](const IR::U1& c, IR::Block* body, IR::Block* merge) {
        Node n;
        n.type = Node::Type::If;
        n.data.if_node.cond = c;
        n.data.if_node.body = body;
        n.data.if_node.merge = merge;
        return n;
    };
    auto end_if = [](IR::Block* merge) {
        Node n;
        n.type = Node::Type::EndIf;
        n.data.end_if.merge = merge;
        return n;
    };
    Node ret;
    ret.type = Node::Type::Return;
    // Built before the syntax list is put together, so that the comparison stands in b1 and can
    // use `doubled`.
    const IR::U1 inner_cond = ir1.INotEqual(doubled, ir1.Imm32(4u));
    // The condition is negated, so b1 runs when the loaded value is not 0. The order of the list
    // is the order of the blocks in the module: each If is followed by its body and closed by an
    // EndIf before its merge block starts.
    p.t.program.syntax_list = {block(b0),         if_node(ir0.ConditionRef(IR::U1{ir0.LogicalNot(cond)}), b1, b2),
                               block(b1),         if_node(ir1.ConditionRef(inner_cond), b1_inner, b1_end),
                               block(b1_inner),   end_if(b1_end),
                               block(b1_end),     end_if(b2),
                               block(b2),         ret};
    // Called directly with the syntax list built above.
    const auto words = Backend::SPIRV::EmitSPIRV(p.profile, p.runtime, p.t.program, p.bindings);
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    const auto phi_inst = SpirvCheck::Find(insts, spv::Op::OpPhi, phi->Definition());
    ASSERT_NE(phi_inst, insts.end());
    // After type and id, OpPhi holds pairs of value and predecessor, so the predecessors are at
    // operands 3 and 5.
    EXPECT_EQ(phi_inst->operands[3], b0->Definition());
    EXPECT_EQ(phi_inst->operands[5], b1_end->Definition());
}

// A conditional discard opens blocks of its own inside b1; the phi in b2 names the one b1's code ends in.
TEST(SpirvModule, PhisAfterAConditionalDiscardNameItsMergeBlock) {
    SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
    p.t.info.uses_discard = true;
    p.t.info.attribute_stores[static_cast<size_t>(IR::Attribute::RenderTarget0)] = 1;
    p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::FragCoord)] = 1;
    IR::Block* b0 = p.block;
    IR::Block* b1 = &p.t.NewBlock();
    IR::Block* b2 = &p.t.NewBlock();
    auto ir0 = p.Ir();
    const IR::F32 x = IR::F32{ir0.GetAttribute(IR::Attribute::FragCoord, 0, 0)};
    const IR::U1 cond = ir0.FPLessThan(x, ir0.Imm32(8.0f));
    IR::IREmitter ir1{*b1, b1->end()};
    const IR::F32 doubled = ir1.FPAdd(x, x);
    // The discard splits b1 in the emitted code: the demote sits in a block of its own and the
    // rest of b1 follows in the merge block.
    ir1.Discard(ir1.FPLessThan(doubled, ir1.Imm32(4.0f)));
    // Computed after the discard, so in the module this value is defined in the merge block and
    // not in the one that carries b1's label.
    const IR::F32 later = ir1.FPMul(doubled, x);
    IR::Inst* phi = &*b2->PrependNewInst(b2->end(), Opcode::Phi, {}, static_cast<uint32_t>(Type::F32));
    phi->AddPhiOperand(b0, x);
    // The IR knows only b1 as the predecessor; the back end has to replace it with the block in
    // which b1's code ends.
    phi->AddPhiOperand(b1, later);
    IR::IREmitter ir2{*b2, b2->end()};
    ir2.SetAttribute(IR::Attribute::RenderTarget0, IR::F32{IR::Value{phi}}, 0);
    ir2.Epilogue();

    using Node = IR::AbstractSyntaxNode;
    std::vector<Node> nodes(6);
    nodes[0].type = Node::Type::Block;
    nodes[0].data.block = b0;
    nodes[1].type = Node::Type::If;
    // The fields are the condition, the body and the merge block, in that order.
    nodes[1].data.if_node = {ir0.ConditionRef(cond), b1, b2};
    nodes[2].type = Node::Type::Block;
    nodes[2].data.block = b1;
    nodes[3].type = Node::Type::EndIf;
    nodes[3].data.end_if.merge = b2;
    nodes[4].type = Node::Type::Block;
    nodes[4].data.block = b2;
    nodes[5].type = Node::Type::Return;
    p.t.program.syntax_list = nodes;
    const auto words = Backend::SPIRV::EmitSPIRV(p.profile, p.runtime, p.t.program, p.bindings);
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    const Insts insts = SpirvCheck::Instructions(words);
    const auto phi_inst = SpirvCheck::Find(insts, spv::Op::OpPhi, phi->Definition());
    ASSERT_NE(phi_inst, insts.end());
    // The merge block of the discard has no IR block of its own to compare with, so the test only
    // rules out b1's label. The validator above confirms that the named block really precedes b2.
    EXPECT_NE(phi_inst->operands[5], b1->Definition());
    EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpDemoteToHelperInvocation), 1u);
}

TEST(SpirvModuleDeath, InstructionsTheBackEndNeverSeesStop) {
    // The first two opcodes have a stop of their own, while the third is refused with a different
    // message, so each row carries the text it expects.
    struct Row {
        Opcode op;
        const char* message;
    };
    for (const Row row : {Row{Opcode::GetScc, "Unreachable instruction"},
                          Row{Opcode::GetScalarRegister, "Unreachable instruction"},
                          Row{Opcode::LoadBufferFormatF32, "SPIR-V instruction"}}) {
        EXPECT_EXIT(
            {
                SpirvProgram p;
                p.AddBuffer(Type::U32);
                std::vector<IR::Value> args;
                for (size_t i = 0; i < IR::NumArgsOf(row.op); ++i) {
                    // The first argument of GetScalarRegister must be a register; every other
                    // argument can be an immediate 0. The argument count comes from the opcode
                    // itself, so the instruction is well formed and the stop comes from emitting
                    // it.
                    args.emplace_back(i == 0 && row.op == Opcode::GetScalarRegister
                                          ? IR::Value{IR::ScalarReg{0}}
                                          : IR::Value{0u});
                }
                p.block->PrependNewInst(p.block->end(), row.op, std::span<const IR::Value>(args));
                p.Emit();
            },
            testing::ExitedWithCode(shader_ir_test::kStopCode), row.message)
            << IR::NameOf(row.op);
    }
}

}  // namespace
}  // namespace shader_spirv_test
