// The image emitters and the shape of the memory, barrier and lane instructions: every module goes through the
// validator, and the instruction words show the operands each form needs.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spirv_check.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "spirv_program.h"

namespace shader_spirv_test {
namespace {

using IR::Opcode;
using IR::Type;
using SpirvCheck::Inst;
using SpirvCheck::Insts;

// Codes for the data format field and the number format field of an image descriptor. AddImage
// shifts them into place as they are, so they must be the hardware's raw field values and not the
// emitter's own enums.
constexpr uint32_t kFormat16 = 2;
constexpr uint32_t kFormat32 = 4;
constexpr uint32_t kFormat8888 = 10;
constexpr uint32_t kFormat32_32 = 11;
constexpr uint32_t kFormat5551 = 18;
constexpr uint32_t kUnorm = 0;
constexpr uint32_t kUscaled = 2;
constexpr uint32_t kUint = 4;
constexpr uint32_t kSint = 5;
constexpr uint32_t kFloat = 7;

// What a test varies about an image; the defaults give a plain sampled 2D image with one level.
// The call sites use designated initializers, which C++ requires in declaration order, so moving a
// field here breaks those that name it together with its neighbours.
struct ImageSpec {
    AmdGpu::ImageType view = AmdGpu::ImageType::Color2D;
    uint32_t data_format = kFormat8888;
    uint32_t number_format = kUnorm;
    bool written = false;
    bool atomic = false;
    bool array = false;
    // Index of the highest mip level, not a count: 3 describes an image of four levels, 0 to 3.
    uint32_t last_level = 0;
    // Zero binds the image once. Nonzero binds it once per mip level, so that the module declares
    // an array of images and picks the level by indexing.
    uint16_t mip_binding = 0;
};

// Adds an image whose T# words are inline in the record; returns its handle with sampler 0.
uint32_t AddImage(SpirvProgram& p, const ImageSpec& spec) {
    // The rest of the record keeps its defaults, so a test depends only on what its ImageSpec
    // says.
    ImageResource image;
    // A T# is eight words long. The identity mapping puts word i at location i, so the two words
    // filled in below are read back from the same positions.
    for (uint16_t i = 0; i < 8; ++i) {
        image.word_locations[i] = i;
    }
    // The data format starts at bit 20 and the number format at bit 26. For kFormat32 with kFloat
    // this gives 4 << 20 | 7 << 26 = 0x1C400000. The values are not masked, so one too wide for
    // its field would spill into the next.
    image.inline_words[1] = spec.data_format << 20 | spec.number_format << 26;
    // The view type sits in the top four bits and the last level starts at bit 16. Color2D with
    // last_level 3 therefore adds 0x30000 to the type bits.
    image.inline_words[3] = static_cast<uint32_t>(spec.view) << 28 | spec.last_level << 16;
    image.is_written = spec.written;
    image.is_atomic = spec.atomic;
    image.is_array = spec.array;
    image.mip_binding = spec.mip_binding;
    p.t.info.images.push_back(image);
    // The flag covers the whole program: one written image sets it and later read-only images
    // leave it set.
    if (spec.written) {
        p.t.info.writes_images = true;
    }
    // The handle is the image's index, so the first image of a fresh program is handle 0. Several
    // stop cases below rely on that and pass a literal 0. With nothing set above the index, the
    // sampler part stays 0.
    return static_cast<uint32_t>(p.t.info.images.size() - 1);
}

// A handle from AddImage selects sampler 0, so one call serves the images of a program. A test
// that samples or queries a lod needs it; plain reads, writes and atomics do not.
void AddSampler(SpirvProgram& p) {
    SamplerResource sampler;
    // An S# is four words, mapped one to one like the image words.
    for (uint16_t i = 0; i < 4; ++i) {
        sampler.word_locations[i] = i;
    }
    p.t.info.samplers.push_back(sampler);
}

// Inserting before end() appends to the block. This goes around the typed helpers of IREmitter, so
// a test can leave out operands or combine them freely. Operands built inline in a call are
// evaluated before the body runs, so their instructions land ahead of the new one, as a definition
// must precede its use.
IR::Value Apply(SpirvProgram& p, Opcode op, std::vector<IR::Value> args, uint32_t flags = 0) {
    const auto it = p.block->PrependNewInst(p.block->end(), op, std::span<const IR::Value>(args), flags);
    // The value refers to the instruction inside the block, which lets later instructions take its
    // result as an operand.
    return IR::Value{&*it};
}

// Keeps a value alive by storing its first word to buffer 0.
void Keep(SpirvProgram& p, const IR::Value& value) {
    // The program needs a U32 buffer from AddBuffer, because the store names buffer 0. A test may
    // add it after the image instructions, as long as it is there before the module is emitted.
    IR::IREmitter ir = p.Ir();
    IR::Value word = value;
    const Type type = value.Type();
    // Only these vector types are reduced to their first component. A result of another vector
    // type would reach the 32-bit store unchanged, so a new opcode with such a result needs its
    // type added here.
    if (type == Type::F32x4 || type == Type::U32x4 || type == Type::F32x2) {
        word = ir.CompositeExtract(value, 0);
    }
    // This runs after the extraction, so an F32x4 passes through both steps: component 0 first,
    // then its bits as U32. A U32 scalar skips both.
    if (word.Type() == Type::F32) {
        word = ir.BitCast<IR::U32, IR::F32>(IR::F32{word});
    }
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), word, {});
}

// Validation comes before decoding, so that the operand checks of a test add to a module already
// judged against the Vulkan 1.3 rules. The returned list must be kept in a variable when it goes
// to ById, which points into it.
Insts EmitAndValidate(SpirvProgram& p) {
    const std::vector<uint32_t> words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    return SpirvCheck::Instructions(words);
}

// Operands of image instructions after their fixed operands: the mask and its ids.
struct ImageInst {
    // Bit mask saying which optional operands follow; 0 when the instruction carries none.
    uint32_t mask = 0;
    // The operand ids follow in order of their mask bits, lowest first. With Lod (0x2) and
    // ConstOffset (0x8) set, ids[0] is the lod and ids[1] the offset.
    std::vector<uint32_t> ids;
};

// The count in fixed includes the result type and result id. An explicit sample has type, id,
// sampled image and coordinate, hence 4; a depth compare adds its reference and a gather its
// component, hence 5. A wrong count reads an ordinary id as the mask.
ImageInst ImageOperandsOf(const Inst& inst, size_t fixed) {
    ImageInst found;
    // An instruction that ends with its fixed operands has no mask word at all, and gives mask 0
    // with no ids.
    if (inst.operands.size() > fixed) {
        found.mask = inst.operands[fixed];
        found.ids.assign(inst.operands.begin() + fixed + 1, inst.operands.end());
    }
    return found;
}

// Maps result ids to their instructions so that a test can walk from an operand to its definition
// and on to its type. The pointers refer to elements of insts, so the list must outlive the map
// and must not grow.
std::map<uint32_t, const Inst*> ById(const Insts& insts) {
    std::map<uint32_t, const Inst*> by_id;
    for (const Inst& inst : insts) {
        // Only these opcodes are indexed, and at() throws for the id of another one. A test that
        // follows an id to a new kind of instruction has to add its opcode here, or use
        // SpirvCheck::Find.
        if (inst.op == spv::Op::OpConstant || inst.op == spv::Op::OpConstantComposite ||
            inst.op == spv::Op::OpCompositeConstruct || inst.op == spv::Op::OpBitcast ||
            inst.op == spv::Op::OpTypeVector || inst.op == spv::Op::OpTypeInt || inst.op == spv::Op::OpTypeFloat ||
            inst.op == spv::Op::OpImageSampleExplicitLod || inst.op == spv::Op::OpImageSampleDrefExplicitLod) {
            // Type declarations have no result type, so their id comes first: OpTypeInt is {id,
            // width, signedness}. The other opcodes put the result type first and the id second:
            // OpConstant is {type, id, value}.
            const bool is_type = inst.op == spv::Op::OpTypeVector || inst.op == spv::Op::OpTypeInt ||
                                 inst.op == spv::Op::OpTypeFloat;
            by_id[inst.operands[is_type ? 0 : 1]] = &inst;
        }
    }
    return by_id;
}

size_t CountOf(const Insts& insts, spv::Op op) {
    return static_cast<size_t>(std::count_if(insts.begin(), insts.end(), [&](const Inst& i) { return i.op == op; }));
}

IR::Value Coords2(IR::IREmitter& ir) {
    return ir.CompositeConstruct(ir.Imm32(0.5f), ir.Imm32(0.25f));
}

// Every image instruction a compute shader can carry, on sampled, storage, integer, array and MSAA images.
TEST(SpirvImages, EveryComputeImageInstructionValidates) {
    // One pass per device capability, because some operands are allowed only with the extensions
    // and others need a fallback without them.
    for (const bool amd : {false, true}) {
        SCOPED_TRACE(amd ? "with the AMD extensions" : "without the AMD extensions");
        SpirvProgram p;
        p.profile.supports_image_load_store_lod = amd;
        p.profile.supports_gcn_shader = amd;
        p.AddBuffer(Type::U32);
        AddSampler(p);
        const uint32_t sampled = AddImage(p, {});
        const uint32_t uint_image = AddImage(p, {.data_format = kFormat32, .number_format = kUint});
        const uint32_t storage = AddImage(p, {.data_format = kFormat32, .number_format = kSint, .written = true});
        const uint32_t array = AddImage(p, {.view = AmdGpu::ImageType::Color2DArray, .array = true, .last_level = 3});
        const uint32_t msaa = AddImage(p, {.view = AmdGpu::ImageType::Color2DMsaa});
        const uint32_t one_d = AddImage(p, {.view = AmdGpu::ImageType::Color1D});
        // This image is written at a computed lod below. With the extension one binding takes the
        // lod as an operand; without it the level must be an element of a per-mip array, so
        // mip_binding is set to 1.
        const uint32_t mips = AddImage(p, {.data_format = kFormat32, .number_format = kFloat, .written = true,
                                           .last_level = 2, .mip_binding = static_cast<uint16_t>(amd ? 0 : 1)});
        // The IR is built by hand here, so the usage flags are set by hand too, to match the
        // instructions added below.
        p.t.info.uses_image_gather = true;
        p.t.info.uses_image_query = true;
        IR::IREmitter ir = p.Ir();
        const IR::Value coords = Coords2(ir);
        const IR::Value icoords = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u));
        // As signed numbers this is the offset (1, -2); 0xFFFFFFFE is -2 in two's complement.
        const IR::Value offset = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(0xFFFFFFFEu));
        // An empty value marks an optional operand as absent, which differs from an immediate 0: a
        // lod of 0 still names a level.
        const IR::Value none{};
        const IR::F32 lod = ir.Imm32(1.0f);
        const IR::F32 dref = ir.Imm32(0.5f);
        // The same instructions run on a float and on an integer image, since the result type
        // follows the texel type and the integer form needs an extra bit-cast.
        for (const uint32_t handle : {sampled, uint_image}) {
            Keep(p, Apply(p, Opcode::ImageSampleExplicitLod, {ir.Imm32(handle), coords, lod, offset}));
            Keep(p, Apply(p, Opcode::ImageSampleDrefExplicitLod, {ir.Imm32(handle), coords, dref, lod, none}));
            Keep(p, Apply(p, Opcode::ImageGather, {ir.Imm32(handle), coords, offset}, 1u << 6));
            Keep(p, Apply(p, Opcode::ImageGatherDref, {ir.Imm32(handle), coords, none, dref}));
            // One vector serves as coordinate and as both derivatives; its values do not matter,
            // as only the form of the module is checked.
            Keep(p, Apply(p, Opcode::ImageGradient,
                          {ir.Imm32(handle), coords, coords, coords, none, ir.Imm32(0.0f)}));
            Keep(p, Apply(p, Opcode::ImageRead, {ir.Imm32(handle), icoords, ir.Imm32(0u), none}));
        }
        // Size queries over different view types: plain 2D, arrayed, 1D, multisampled and storage.
        // Their results differ in component count, and a lod is valid only on views that can have
        // mip levels.
        Keep(p, Apply(p, Opcode::ImageQueryDimensions, {ir.Imm32(sampled), ir.Imm32(0u), ir.Imm1(true)}));
        Keep(p, Apply(p, Opcode::ImageQueryDimensions, {ir.Imm32(array), ir.Imm32(1u), ir.Imm1(true)}));
        Keep(p, Apply(p, Opcode::ImageQueryDimensions, {ir.Imm32(one_d), ir.Imm32(0u), ir.Imm1(false)}));
        Keep(p, Apply(p, Opcode::ImageQueryDimensions, {ir.Imm32(msaa), ir.Imm32(0u), ir.Imm1(false)}));
        Keep(p, Apply(p, Opcode::ImageQueryDimensions, {ir.Imm32(storage), ir.Imm32(0u), ir.Imm1(false)}));
        // The sample index 5 makes the emitter ask for the image's sample count, which the last
        // check of this test counts.
        Keep(p, Apply(p, Opcode::ImageRead, {ir.Imm32(msaa), icoords, none, ir.Imm32(5u)}));
        Keep(p, Apply(p, Opcode::ImageRead, {ir.Imm32(storage), icoords, none, none}));
        const IR::Value color = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f), ir.Imm32(3.0f), ir.Imm32(4.0f));
        // A write has no result, so it is not passed to Keep; it is a side effect in itself.
        Apply(p, Opcode::ImageWrite, {ir.Imm32(storage), icoords, none, none, color});
        // Loading the lod from a buffer keeps it from being an immediate, so the emitter cannot
        // settle the level while it builds the module.
        const IR::U32 computed_lod{ir.LoadBufferU32(1, ir.Imm32(0u), ir.Imm32(1u), {})};
        Apply(p, Opcode::ImageWrite, {ir.Imm32(mips), icoords, computed_lod, none, color});
        // Both instructions stop the process when the extensions are missing, as the stop cases at
        // the end of the file show, so they can run only in the pass that has them.
        if (amd) {
            Keep(p, Apply(p, Opcode::ImageRead, {ir.Imm32(storage), icoords, ir.Imm32(1u), none}));
            const IR::Value cube = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
            Keep(p, ir.CubeFaceIndex(cube));
        }
        const Insts insts = EmitAndValidate(p);
        // The single query comes from the multisampled read, which wraps its sample index. The
        // size query on the same image must not add one.
        EXPECT_EQ(CountOf(insts, spv::Op::OpImageQuerySamples), 1u);
    }
}

// The sampling instructions of a fragment shader: implicit lod, depth compare, lod query.
TEST(SpirvImages, FragmentSamplingValidates) {
    // Implicit levels need derivatives, and a fragment shader has them without any device feature,
    // so this stage is the plain case.
    SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
    AddSampler(p);
    const uint32_t sampled = AddImage(p, {});
    const uint32_t uint_image = AddImage(p, {.data_format = kFormat32, .number_format = kUint});
    p.t.info.uses_image_query = true;
    IR::IREmitter ir = p.Ir();
    const IR::Value coords = Coords2(ir);
    const IR::Value none{};
    std::vector<IR::Value> results;
    for (const uint32_t handle : {sampled, uint_image}) {
        results.push_back(Apply(p, Opcode::ImageSampleImplicitLod, {ir.Imm32(handle), coords, ir.Imm32(0.5f), none}));
        results.push_back(Apply(p, Opcode::ImageSampleDrefImplicitLod,
                                {ir.Imm32(handle), coords, ir.Imm32(0.5f), ir.Imm32(0.5f), none}));
        results.push_back(Apply(p, Opcode::ImageQueryLod, {ir.Imm32(handle), coords}));
    }
    // The buffer is declared only now, yet ahead of the stores that Keep adds for the collected
    // results.
    p.AddBuffer(Type::U32);
    for (const IR::Value& value : results) {
        Keep(p, value);
    }
    const Insts insts = EmitAndValidate(p);
    // A lod query has two f32 components, also on an integer image.
    const auto by_id = ById(insts);
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpImageQueryLod) {
            // OpTypeVector is {id, component type, count}, so operand 2 is the component count.
            // The float component type is enforced by the validator.
            const Inst* type = by_id.at(inst.operands[0]);
            EXPECT_EQ(type->operands[2], 2u);
        }
    }
}

// A level from derivatives exists in fragment shaders and, where the device offers derivatives over groups of four
// consecutive invocations (the console's quads), in compute shaders of a multiple of four invocations. Elsewhere
// a sample takes level 0 plus its bias and a level query gives 0; both forms validate in every stage.
TEST(SpirvImages, ImplicitLevelsOnlyWhereTheStageHasDerivatives) {
    // One stage setup and the form expected from it. The workgroup matters only to compute rows;
    // device_derivatives goes into the profile, and implicit says whether derivative-based
    // instructions must appear.
    struct Row {
        const char* name;
        SwStage sw;
        HwStage hw;
        std::array<uint32_t, 3> workgroup;
        bool device_derivatives;
        bool implicit;
    };
    // 64 and 8 * 8 = 64 divide by four, whereas 3 * 2 = 6 leaves 2 invocations outside a full
    // group and 1 cannot fill one. The last four rows offer the device feature to stages where it
    // must have no effect.
    const Row rows[] = {
        {"fragment", SwStage::Fragment, HwStage::Fragment, {}, false, true},
        {"compute of 64 with derivatives", SwStage::Compute, HwStage::Compute, {64, 1, 1}, true, true},
        {"compute of 8x8 with derivatives", SwStage::Compute, HwStage::Compute, {8, 8, 1}, true, true},
        {"compute of 64 without derivatives", SwStage::Compute, HwStage::Compute, {64, 1, 1}, false, false},
        {"compute of 6 with derivatives", SwStage::Compute, HwStage::Compute, {3, 2, 1}, true, false},
        {"compute of 1 with derivatives", SwStage::Compute, HwStage::Compute, {1, 1, 1}, true, false},
        {"vertex", SwStage::Vertex, HwStage::Vertex, {}, true, false},
        {"geometry", SwStage::Geometry, HwStage::Geometry, {}, true, false},
        {"hull", SwStage::TessellationControl, HwStage::Hull, {}, true, false},
        {"domain", SwStage::TessellationEval, HwStage::Vertex, {}, true, false},
    };
    // Each implicit sample with and without a bias; explicitly they sample at the bias, or at 0 without one.
    struct Sample {
        Opcode op;
        float bias;  // 0 for none
    };
    // Both opcodes appear with a bias and without, so the missing operand is covered on each path.
    // The number of entries feeds the expected counts below.
    constexpr Sample kSamples[] = {
        {Opcode::ImageSampleImplicitLod, 0.5f},
        {Opcode::ImageSampleImplicitLod, 0.0f},
        {Opcode::ImageSampleDrefImplicitLod, 0.25f},
        {Opcode::ImageSampleDrefImplicitLod, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpirvProgram p{row.sw, row.hw};
        // Other stages have no workgroup, and their rows leave the array empty.
        if (row.sw == SwStage::Compute) {
            p.runtime.cs_info.workgroup_size = row.workgroup;
        }
        // Geometry and tessellation modules have to declare primitive types and vertex counts to
        // be valid. The values are set for each row, whatever its stage, and describe plain
        // triangles.
        p.runtime.gs_info.input_primitive = 4;  // triangles
        p.runtime.gs_info.output_vertices = 3;
        p.runtime.gs_info.num_invocations = 1;
        // Three control points in and three out, one patch per triangle.
        p.runtime.hs_info.input_cp_count = p.runtime.hs_info.output_cp_count = 3;
        p.runtime.ds_info.tess_type = 1;  // triangles
        p.profile.supports_compute_derivative_group_linear = row.device_derivatives;
        AddSampler(p);
        const uint32_t image = AddImage(p, {});
        // As the shader-info pass records them.
        p.t.info.uses_image_query = true;
        p.t.info.uses_implicit_lod = true;
        IR::IREmitter ir = p.Ir();
        const IR::Value coords = Coords2(ir);
        const IR::Value none{};
        p.AddBuffer(Type::U32);
        // A multiset ignores the order of emission but still notices a sample that was emitted
        // twice or left out.
        std::multiset<std::pair<spv::Op, uint32_t>> expected_levels;
        for (const Sample& sample : kSamples) {
            // A bias of 0 becomes an empty value and not an immediate 0.0, so that the path
            // without a bias operand is taken.
            const IR::Value bias = sample.bias != 0.0f ? IR::Value{ir.Imm32(sample.bias)} : IR::Value{};
            const bool dref = sample.op == Opcode::ImageSampleDrefImplicitLod;
            Keep(p, dref ? Apply(p, sample.op, {ir.Imm32(image), coords, ir.Imm32(0.5f), bias, none})
                         : Apply(p, sample.op, {ir.Imm32(image), coords, bias, none}));
            // In the explicit form the level equals the bias, so the expected constant is the bias
            // itself. It is kept as raw bits because OpConstant stores the word: 0.5f is
            // 0x3F000000 and 0.0f is 0.
            expected_levels.emplace(dref ? spv::Op::OpImageSampleDrefExplicitLod : spv::Op::OpImageSampleExplicitLod,
                                    std::bit_cast<uint32_t>(sample.bias));
        }
        // With implicit levels this adds one derivative-based instruction to those of the samples.
        // Without them the result is 0 and no query may be emitted.
        Keep(p, Apply(p, Opcode::ImageQueryLod, {ir.Imm32(image), coords}));
        const Insts insts = EmitAndValidate(p);
        const size_t implicit = CountOf(insts, spv::Op::OpImageSampleImplicitLod) +
                                CountOf(insts, spv::Op::OpImageSampleDrefImplicitLod) +
                                CountOf(insts, spv::Op::OpImageQueryLod);
        const size_t explicit_samples =
            CountOf(insts, spv::Op::OpImageSampleExplicitLod) + CountOf(insts, spv::Op::OpImageSampleDrefExplicitLod);
        // Four samples and one lod query make 5 where the stage has derivatives. Elsewhere even
        // one would be wrong, since such instructions are not valid there.
        EXPECT_EQ(implicit, row.implicit ? std::size(kSamples) + 1 : 0u);
        // The mirror of the count above: the four samples turn explicit together, and none is
        // dropped or emitted in both forms.
        EXPECT_EQ(explicit_samples, row.implicit ? 0u : std::size(kSamples));
        // OpExecutionMode is {entry point, mode, ...}, so operand 1 is the mode. A compute module
        // must declare how its invocations form groups of four before it may use derivatives.
        const bool derivative_group = std::any_of(insts.begin(), insts.end(), [](const Inst& inst) {
            return inst.op == spv::Op::OpExecutionMode &&
                   inst.operands[1] == static_cast<uint32_t>(spv::ExecutionMode::DerivativeGroupLinearNV);
        });
        // Fragment shaders have quads of their own and must not declare the mode, and neither may
        // a compute shader that fell back to explicit levels.
        EXPECT_EQ(derivative_group, row.implicit && row.sw == SwStage::Compute);
        // Implicit samples have no explicit level to compare, so the rest is for the fallback
        // rows.
        if (row.implicit) {
            continue;
        }
        // The bias moves into the level, which is the only image operand.
        const auto by_id = ById(insts);
        std::multiset<std::pair<spv::Op, uint32_t>> levels;
        for (const Inst& inst : insts) {
            if (inst.op == spv::Op::OpImageSampleExplicitLod || inst.op == spv::Op::OpImageSampleDrefExplicitLod) {
                const ImageInst operands = ImageOperandsOf(inst, inst.op == spv::Op::OpImageSampleExplicitLod ? 4 : 5);
                // An exact match, not a bit test: a Bias bit left beside Lod would be invalid on
                // an explicit sample, and the absent offset must add no bit.
                EXPECT_EQ(operands.mask, static_cast<uint32_t>(spv::ImageOperandsMask::Lod));
                // Fatal, because the next line reads ids[0].
                ASSERT_EQ(operands.ids.size(), 1u);
                // A 32-bit OpConstant ends with its value word, so back() is the level's bits in
                // the same form as in expected_levels.
                levels.emplace(inst.op, by_id.at(operands.ids[0])->operands.back());
            }
        }
        EXPECT_EQ(levels, expected_levels);
    }
}

// Offsets: immediate composites become signed ConstOffset constants; a computed offset is dropped from a sample
// (with a warning) and kept as Offset on a gather.
TEST(SpirvImages, OffsetsAreConstantWhenKnownAndRuntimeOnlyOnGathers) {
    SpirvProgram p;
    p.AddBuffer(Type::U32);
    AddSampler(p);
    const uint32_t image = AddImage(p, {});
    p.t.info.uses_image_gather = true;
    IR::IREmitter ir = p.Ir();
    const IR::Value coords = Coords2(ir);
    const IR::Value constant = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(0xFFFFFFFEu));
    const IR::U32 loaded{ir.LoadBufferU32(1, ir.Imm32(0u), ir.Imm32(1u), {})};
    // One loaded component is enough to make the whole vector non-constant, even though the other
    // is an immediate.
    const IR::Value computed = ir.CompositeConstruct(loaded, ir.Imm32(0u));
    // The constant offset comes first and the computed one second. The checks below tell the two
    // samples apart by this order alone.
    Keep(p, Apply(p, Opcode::ImageSampleExplicitLod, {ir.Imm32(image), coords, ir.Imm32(0.0f), constant}));
    Keep(p, Apply(p, Opcode::ImageSampleExplicitLod, {ir.Imm32(image), coords, ir.Imm32(0.0f), computed}));
    Keep(p, Apply(p, Opcode::ImageGather, {ir.Imm32(image), coords, computed}));
    const Insts insts = EmitAndValidate(p);
    const auto by_id = ById(insts);
    std::vector<ImageInst> samples;
    std::vector<ImageInst> gathers;
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpImageSampleExplicitLod) {
            samples.push_back(ImageOperandsOf(inst, 4));
        } else if (inst.op == spv::Op::OpImageGather) {
            // A gather has the component to fetch between its coordinate and the mask, so it has
            // one fixed operand more than a sample.
            gathers.push_back(ImageOperandsOf(inst, 5));
        }
    }
    ASSERT_EQ(samples.size(), 2u);
    ASSERT_EQ(gathers.size(), 1u);
    // 0x2 is Lod and 0x8 is ConstOffset. The lod id comes first, which is why the offset is read
    // from ids.at(1).
    EXPECT_EQ(samples[0].mask, 0x2u | 0x8u);
    const Inst* offset = by_id.at(samples[0].ids.at(1));
    // The constant is {type, id, x, y}, so operands 2 and 3 below lead to the two component
    // constants.
    ASSERT_EQ(offset->op, spv::Op::OpConstantComposite);
    EXPECT_EQ(by_id.at(offset->operands[2])->operands[2], 1u);
    EXPECT_EQ(by_id.at(offset->operands[3])->operands[2], 0xFFFFFFFEu);
    // Walks from the composite to its vector type and from there to the scalar type, where operand
    // 2 of OpTypeInt is the signedness. If it were unsigned, 0xFFFFFFFE would be a huge offset and
    // not -2.
    const Inst* offset_type = by_id.at(offset->operands[0]);
    EXPECT_EQ(by_id.at(offset_type->operands[1])->operands[2], 1u) << "the offset components are signed";
    EXPECT_EQ(samples[1].mask, 0x2u) << "a computed offset is dropped from a sample";
    // 0x10 is Offset, the form that takes a runtime value. Vulkan 1.3 accepts it on gathers but
    // not on ordinary samples, which is why the sample above loses its computed offset. No Lod bit
    // is set, as a gather names no level.
    EXPECT_EQ(gathers[0].mask, 0x10u);
}

// Integer textures: sampled as their own 4-vector and bit-cast to f32; a colour written to a Sint storage image is
// bit-cast to s32 first. Depth compares fill (r, 0, 0, 0) or, replicated, (r, r, r, r).
TEST(SpirvImages, IntegerResultsAndDepthComparesTakeTheirForms) {
    // The setting affects only the components after the first in a depth compare; the integer
    // checks must hold both ways.
    for (const bool replicate : {false, true}) {
        SpirvProgram p;
        p.profile.replicate_depth_compare = replicate;
        p.AddBuffer(Type::U32);
        AddSampler(p);
        const uint32_t uint_image = AddImage(p, {.data_format = kFormat32, .number_format = kUint});
        const uint32_t sint_storage =
            AddImage(p, {.data_format = kFormat32, .number_format = kSint, .written = true});
        IR::IREmitter ir = p.Ir();
        const IR::Value coords = Coords2(ir);
        Keep(p, Apply(p, Opcode::ImageSampleExplicitLod, {ir.Imm32(uint_image), coords, ir.Imm32(0.0f), {}}));
        Keep(p, Apply(p, Opcode::ImageSampleDrefExplicitLod,
                      {ir.Imm32(uint_image), coords, ir.Imm32(0.5f), ir.Imm32(0.0f), {}}));
        const IR::Value color = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f), ir.Imm32(3.0f), ir.Imm32(4.0f));
        Apply(p, Opcode::ImageWrite,
              {ir.Imm32(sint_storage), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)), {}, {}, color});
        const Insts insts = EmitAndValidate(p);
        const auto by_id = ById(insts);
        // Follows a type id to its vector and scalar declarations: four components, an integer
        // scalar and the given signedness (0 for unsigned, 1 for signed).
        const auto is_int_vec4 = [&](uint32_t type_id, uint32_t signedness) {
            const Inst* vec = by_id.at(type_id);
            const Inst* scalar = by_id.at(vec->operands[1]);
            return vec->operands[2] == 4 && scalar->op == spv::Op::OpTypeInt && scalar->operands[2] == signedness;
        };
        const auto sample = SpirvCheck::Find(insts, spv::Op::OpImageSampleExplicitLod);
        ASSERT_NE(sample, insts.end());
        EXPECT_TRUE(is_int_vec4(sample->operands[0], 0));
        // The trailing 2 is the operand to match. OpBitcast is {type, id, source}, so this finds
        // the cast that consumes the sample's result, and not one defined by that id.
        const auto bitcast = SpirvCheck::Find(insts, spv::Op::OpBitcast, sample->operands[1], 2);
        EXPECT_NE(bitcast, insts.end()) << "the u32 texel is bit-cast to f32";
        const auto write = SpirvCheck::Find(insts, spv::Op::OpImageWrite);
        ASSERT_NE(write, insts.end());
        // OpImageWrite has no result, so its operands start with the image: {image, coordinate,
        // texel}.
        const Inst* texel = by_id.at(write->operands[2]);
        ASSERT_EQ(texel->op, spv::Op::OpBitcast);
        // The cast must target signed integers, because the texel type of a write has to agree
        // with the sampled type of the Sint image.
        EXPECT_TRUE(is_int_vec4(texel->operands[0], 1));
        const auto dref = SpirvCheck::Find(insts, spv::Op::OpImageSampleDrefExplicitLod);
        ASSERT_NE(dref, insts.end());
        // A depth compare returns one scalar. On this image it is an integer, so it is cast to f32
        // before it goes into a vector.
        const auto r = SpirvCheck::Find(insts, spv::Op::OpBitcast, dref->operands[1], 2);
        ASSERT_NE(r, insts.end());
        const uint32_t r_id = r->operands[1];
        // Operand 2 is the first component, so this is the vector that starts with the compare
        // result.
        const auto composite = SpirvCheck::Find(insts, spv::Op::OpCompositeConstruct, r_id, 2);
        ASSERT_NE(composite, insts.end());
        // OpCompositeConstruct is {type, id, x, y, z, w}; operands 3 to 5 are the three components
        // after the result.
        for (size_t i = 3; i < 6; ++i) {
            if (replicate) {
                EXPECT_EQ(composite->operands[i], r_id);
            } else {
                // The word of the f32 constant 0.0 is 0, so the raw operand can be compared
                // directly.
                EXPECT_EQ(by_id.at(composite->operands[i])->operands[2], 0u);
            }
        }
    }
}

// Reads: a multisampled fetch wraps its sample index at the sample count; a sample index on a single-sampled
// image is dropped, so that the module stays valid. Sizes: storage images ignore the lod.
TEST(SpirvImages, ReadsAndQueriesPickTheirInstructions) {
    SpirvProgram p;
    p.AddBuffer(Type::U32);
    // No sampler is added: fetches and size queries work on the image alone.
    const uint32_t msaa = AddImage(p, {.view = AmdGpu::ImageType::Color2DMsaa});
    const uint32_t plain = AddImage(p, {});
    const uint32_t storage_array = AddImage(p, {.view = AmdGpu::ImageType::Color2DArray, .data_format = kFormat32,
                                                .number_format = kFloat, .written = true, .array = true});
    p.t.info.uses_image_query = true;
    IR::IREmitter ir = p.Ir();
    const IR::Value icoords = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u));
    Keep(p, Apply(p, Opcode::ImageRead, {ir.Imm32(msaa), icoords, {}, ir.Imm32(5u)}));
    // This passes both a lod and a sample index to an image with one sample. SPIR-V allows the
    // Sample operand only on multisampled images, so only one of the two can stay.
    Keep(p, Apply(p, Opcode::ImageRead, {ir.Imm32(plain), icoords, ir.Imm32(0u), ir.Imm32(5u)}));
    // The lod 3 must not show up in the module. A storage image is queried through
    // OpImageQuerySize, which takes no level.
    Keep(p, Apply(p, Opcode::ImageQueryDimensions, {ir.Imm32(storage_array), ir.Imm32(3u), ir.Imm1(true)}));
    const Insts insts = EmitAndValidate(p);
    std::vector<ImageInst> fetches;
    for (const Inst& inst : insts) {
        // Reads of sampled images become fetches, in the order they were added: the multisampled
        // one, then the plain one.
        if (inst.op == spv::Op::OpImageFetch) {
            fetches.push_back(ImageOperandsOf(inst, 4));
        }
    }
    ASSERT_EQ(fetches.size(), 2u);
    // 0x40 is Sample, the only image operand, so ids[0] is the sample index.
    EXPECT_EQ(fetches[0].mask, 0x40u);
    const auto umod = SpirvCheck::Find(insts, spv::Op::OpUMod, fetches[0].ids.at(0));
    // OpUMod is {type, id, dividend, divisor}, so operand 3 must be the result of the sample count
    // query. On an image of 4 samples index 5 would read sample 5 % 4 = 1, where an unwrapped
    // index would be out of range.
    ASSERT_NE(umod, insts.end());
    EXPECT_NE(SpirvCheck::Find(insts, spv::Op::OpImageQuerySamples, umod->operands[3]), insts.end());
    EXPECT_EQ(fetches[1].mask, 0x2u) << "only the lod remains";
    EXPECT_EQ(CountOf(insts, spv::Op::OpImageQuerySizeLod), 0u);
    // The one size query belongs to the storage array; neither read may add another.
    EXPECT_EQ(CountOf(insts, spv::Op::OpImageQuerySize), 1u);
    // The level query is not allowed on a storage image, whose view has one level.
    EXPECT_EQ(CountOf(insts, spv::Op::OpImageQueryLevels), 0u);
}

// A written multisampled image is a multisampled storage image, which needs its own capability.
TEST(SpirvImages, WrittenMultisampledImagesDeclareStorageMultisampling) {
    SpirvProgram p;
    p.AddBuffer(Type::U32);
    const uint32_t image = AddImage(p, {.view = AmdGpu::ImageType::Color2DMsaa, .data_format = kFormat32,
                                        .number_format = kFloat, .written = true});
    IR::IREmitter ir = p.Ir();
    const IR::Value icoords = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u));
    const IR::Value color = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f), ir.Imm32(3.0f), ir.Imm32(4.0f));
    // The lod is absent and the sample index is 1. An image has mip levels or multiple samples,
    // not both, so a write here names a sample only.
    Apply(p, Opcode::ImageWrite, {ir.Imm32(image), icoords, IR::Value{}, ir.Imm32(1u), color});
    const Insts insts = EmitAndValidate(p);
    // The check looks for the capability by name, so a failure points at the missing declaration
    // and not just at an invalid module.
    EXPECT_TRUE(std::any_of(insts.begin(), insts.end(), [](const Inst& inst) {
        return inst.op == spv::Op::OpCapability &&
               inst.operands[0] == static_cast<uint32_t>(spv::Capability::StorageImageMultisample);
    }));
}

// Without image load/store with a lod, a write at a computed lod goes through the per-mip image array.
TEST(SpirvImages, WriteWithLodFallsBackToThePerMipArray) {
    SpirvProgram p;
    p.AddBuffer(Type::U32);
    // Four levels, 0 to 3, with one binding each. The profile keeps its default for lod support on
    // image loads and stores, which is what selects the fallback.
    const uint32_t image = AddImage(p, {.data_format = kFormat32, .number_format = kFloat, .written = true,
                                        .last_level = 3, .mip_binding = 1});
    IR::IREmitter ir = p.Ir();
    // A lod known only at run time, so the element must be chosen by a runtime index.
    const IR::U32 lod{ir.LoadBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), {})};
    const IR::Value color = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f), ir.Imm32(3.0f), ir.Imm32(4.0f));
    Apply(p, Opcode::ImageWrite, {ir.Imm32(image), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)), lod, {}, color});
    const Insts insts = EmitAndValidate(p);
    const auto write = SpirvCheck::Find(insts, spv::Op::OpImageWrite);
    ASSERT_NE(write, insts.end());
    // Image, coordinate and texel. A Lod operand would add its mask and its id and make 5.
    EXPECT_EQ(write->operands.size(), 3u) << "no lod operand";
    // Goes backwards from the write: its image operand comes from an OpLoad {type, id, pointer},
    // and that pointer from an access chain.
    const auto load = SpirvCheck::Find(insts, spv::Op::OpLoad, write->operands[0]);
    ASSERT_NE(load, insts.end());
    const auto chain = SpirvCheck::Find(insts, spv::Op::OpAccessChain, load->operands[2]);
    ASSERT_NE(chain, insts.end());
    // Result type, result id, base and exactly one index: the level selects an element of the
    // image array. A plain image would be loaded without a chain.
    EXPECT_EQ(chain->operands.size(), 4u);
}

// Image atomics on u32 texels, with float minimum and maximum natively or through integer atomics.
TEST(SpirvImages, ImageAtomicsValidate) {
    // The native pass uses the device's float atomics; the other has to build them from integer
    // ones.
    for (const bool native : {false, true}) {
        SpirvProgram p;
        p.profile.supports_image_fp32_atomic_min_max = native;
        p.t.info.uses_image_float_min_max = true;
        p.AddBuffer(Type::U32);
        const uint32_t image = AddImage(p, {.data_format = kFormat32, .number_format = kUint, .written = true,
                                            .atomic = true});
        const uint32_t float_image = AddImage(p, {.data_format = kFormat32, .number_format = kFloat,
                                                  .written = true, .atomic = true});
        IR::IREmitter ir = p.Ir();
        const IR::Value icoords = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u));
        // The integer operations that have a direct SPIR-V counterpart. Increment is not among
        // them, since the emitter stops on it.
        for (const Opcode op : {Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicSMin32, Opcode::ImageAtomicUMin32,
                                Opcode::ImageAtomicSMax32, Opcode::ImageAtomicUMax32, Opcode::ImageAtomicAnd32,
                                Opcode::ImageAtomicOr32, Opcode::ImageAtomicXor32, Opcode::ImageAtomicExchange32}) {
            Keep(p, Apply(p, op, {ir.Imm32(image), icoords, ir.Imm32(3u)}));
        }
        Keep(p, Apply(p, Opcode::ImageAtomicCmpSwap32, {ir.Imm32(image), icoords, ir.Imm32(3u), ir.Imm32(4u)}));
        // Without the device feature a float image cannot take these operations at all, as the
        // stop cases show, so the emulated pass runs them on the u32 image.
        const uint32_t float_handle = native ? float_image : image;
        Keep(p, Apply(p, Opcode::ImageAtomicFMax32, {ir.Imm32(float_handle), icoords, ir.Imm32(1.0f)}));
        Keep(p, Apply(p, Opcode::ImageAtomicFMin32, {ir.Imm32(float_handle), icoords, ir.Imm32(1.0f)}));
        const Insts insts = EmitAndValidate(p);
        // Only the maximum is counted: one native instruction, or none when it is emulated.
        EXPECT_EQ(CountOf(insts, spv::Op::OpAtomicFMaxEXT), native ? 1u : 0u);
        // Emulated: one signed and one unsigned atomic per operation, chosen by the operand's sign.
        EXPECT_EQ(CountOf(insts, spv::Op::OpAtomicUMin), native ? 1u : 2u);
    }
}

// A texel pointer has the image's sampled type: an Sint image's atomics run on s32 texels with bit-cast operands
// and results, float minimum and maximum on integer images always run through the integer emulation, and only a
// float image with the device's float atomics takes the native instructions.
TEST(SpirvImages, ImageAtomicsUseTheSampledTypeOfTheirImage) {
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native float min/max" : "emulated float min/max");
        SpirvProgram p;
        p.profile.supports_image_fp32_atomic_min_max = native;
        p.t.info.uses_image_float_min_max = true;
        p.AddBuffer(Type::U32);
        const uint32_t uint_image =
            AddImage(p, {.data_format = kFormat32, .number_format = kUint, .written = true, .atomic = true});
        const uint32_t sint_image =
            AddImage(p, {.data_format = kFormat32, .number_format = kSint, .written = true, .atomic = true});
        const uint32_t float_image =
            AddImage(p, {.data_format = kFormat32, .number_format = kFloat, .written = true, .atomic = true});
        IR::IREmitter ir = p.Ir();
        const IR::Value icoords = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u));
        // The same operations on both signednesses. The IR operands are the same, so on the Sint
        // image the casts around each atomic are what makes the module valid.
        for (const uint32_t image : {uint_image, sint_image}) {
            for (const Opcode op : {Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicSMin32, Opcode::ImageAtomicUMax32,
                                    Opcode::ImageAtomicExchange32}) {
                Keep(p, Apply(p, op, {ir.Imm32(image), icoords, ir.Imm32(3u)}));
            }
            Keep(p, Apply(p, Opcode::ImageAtomicCmpSwap32, {ir.Imm32(image), icoords, ir.Imm32(3u), ir.Imm32(4u)}));
            // Run in both passes, to show that native support does not change how an integer image
            // is treated.
            Keep(p, Apply(p, Opcode::ImageAtomicFMax32, {ir.Imm32(image), icoords, ir.Imm32(-1.0f)}));
        }
        // A float image has no emulated path, so without the feature this would stop the process.
        if (native) {
            Keep(p, Apply(p, Opcode::ImageAtomicFMin32, {ir.Imm32(float_image), icoords, ir.Imm32(1.0f)}));
        }
        const Insts insts = EmitAndValidate(p);
        // Counts the one minimum on the float image, which exists only in the native pass.
        EXPECT_EQ(CountOf(insts, spv::Op::OpAtomicFMinEXT), native ? 1u : 0u);
        EXPECT_EQ(CountOf(insts, spv::Op::OpAtomicFMaxEXT), 0u) << "integer images emulate";
        // No explicit unsigned minimum is added in this test, so both come from the emulated FMax:
        // one on the u32 image and one on the s32 image.
        EXPECT_EQ(CountOf(insts, spv::Op::OpAtomicUMin), 2u);
    }
}

// An image bound once per mip level is an array of images: reads, size queries and atomics use an element of it,
// the one of their lod, or the first without one.
TEST(SpirvImages, PerMipImagesAreUsedThroughTheirElements) {
    SpirvProgram p;
    p.t.info.uses_image_query = true;
    p.AddBuffer(Type::U32);
    // The image is written, atomic and bound per level at once, so each kind of access below has
    // to go through an element of the array.
    const uint32_t image = AddImage(p, {.data_format = kFormat32, .number_format = kUint, .written = true,
                                        .atomic = true, .last_level = 3, .mip_binding = 1});
    IR::IREmitter ir = p.Ir();
    const IR::Value icoords = ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u));
    const IR::U32 lod{ir.LoadBufferU32(1, ir.Imm32(0u), ir.Imm32(1u), {})};
    Keep(p, Apply(p, Opcode::ImageRead, {ir.Imm32(image), icoords, lod, {}}));
    // With neither lod nor sample index this read takes the first element. It still needs an
    // index, because the array as a whole is no image.
    Keep(p, Apply(p, Opcode::ImageRead, {ir.Imm32(image), icoords, {}, {}}));
    // The lod picks the element whose size is asked for, so it is consumed by the index and not
    // passed to the query.
    Keep(p, Apply(p, Opcode::ImageQueryDimensions, {ir.Imm32(image), lod, ir.Imm1(true)}));
    Keep(p, Apply(p, Opcode::ImageAtomicIAdd32, {ir.Imm32(image), icoords, ir.Imm32(3u)}));
    const IR::Value color = ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(2.0f), ir.Imm32(3.0f), ir.Imm32(4.0f));
    Apply(p, Opcode::ImageWrite, {ir.Imm32(image), icoords, {}, {}, color});
    const Insts insts = EmitAndValidate(p);
    const auto read = SpirvCheck::Find(insts, spv::Op::OpImageRead);
    ASSERT_NE(read, insts.end());
    // Find yields the first match, the read with the computed lod. Its four operands are type, id,
    // image and coordinate.
    EXPECT_EQ(read->operands.size(), 4u) << "the element is the level: no lod operand";
}

// ---- Barriers and lanes ----

// Scope Workgroup for execution; a tessellation control barrier orders no memory.
TEST(SpirvBarriers, BarrierSemanticsFollowTheStage) {
    // The expected ids of scope and semantics, by stage. Scope 2 is Workgroup and 4 is Invocation;
    // semantics 0x108 is AcquireRelease (0x8) with WorkgroupMemory (0x100).
    struct Row {
        SwStage sw;
        HwStage hw;
        uint32_t memory_scope;
        uint32_t semantics;
    };
    for (const Row& row : {Row{SwStage::Compute, HwStage::Compute, 2, 0x108},
                           Row{SwStage::TessellationControl, HwStage::Hull, 4, 0}}) {
        SpirvProgram p{row.sw, row.hw};
        p.Ir().Barrier();
        p.Ir().DeviceMemoryBarrier();
        const std::vector<uint32_t> words = p.Emit();
        const Insts insts = SpirvCheck::Instructions(words);
        // Scopes and semantics are ids of constants and not literals, so the values have to be
        // looked up before they can be compared.
        std::map<uint32_t, uint32_t> constants;
        for (const Inst& inst : insts) {
            if (inst.op == spv::Op::OpConstant) {
                constants[inst.operands[1]] = inst.operands[2];
            }
        }
        const auto barrier = SpirvCheck::Find(insts, spv::Op::OpControlBarrier);
        ASSERT_NE(barrier, insts.end());
        // Execution scope, memory scope and semantics, in that order; the barrier has no result id
        // in front of them. The execution scope is Workgroup (2) in both stages.
        EXPECT_EQ(constants.at(barrier->operands[0]), 2u);
        EXPECT_EQ(constants.at(barrier->operands[1]), row.memory_scope);
        EXPECT_EQ(constants.at(barrier->operands[2]), row.semantics);
        const auto memory = SpirvCheck::Find(insts, spv::Op::OpMemoryBarrier);
        ASSERT_NE(memory, insts.end());
        // Scope 1 is Device. The device barrier is the same in both stages, unlike the control
        // barrier above.
        EXPECT_EQ(constants.at(memory->operands[0]), 1u);
        // 0xD48 is AcquireRelease (0x8) with UniformMemory (0x40), WorkgroupMemory (0x100),
        // AtomicCounterMemory (0x400) and ImageMemory (0x800).
        EXPECT_EQ(constants.at(memory->operands[1]), 0xD48u);
    }
}

// Two shared widths alias one area: both variables are blocks indexed through member 0.
TEST(SpirvSharedMemory, TwoWidthsIndexThroughMemberZero) {
    SpirvProgram p;
    p.runtime.cs_info.cs_shared_memory_size = 64;
    // Type values work as bit flags here; both widths have to be recorded so that a variable is
    // declared for each of them.
    p.t.info.shared_types = static_cast<uint32_t>(Type::U16 | Type::U32);
    // Workgroup variables may share storage only with the explicit layout extension, which also
    // requires them to be blocks. That is where the extra member index comes from.
    p.profile.supports_workgroup_memory_explicit_layout = true;
    p.AddBuffer(Type::U32);
    IR::IREmitter ir = p.Ir();
    ir.WriteShared(32, ir.Imm32(0x12345678u), ir.Imm32(8u), false);
    const IR::Value half = ir.LoadShared(16, false, ir.Imm32(6u), false);
    // The stored word is 32 bits wide, so the 16-bit result is widened first; the store keeps the
    // load in use.
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), ir.UConvert(32, IR::U16{half}), {});
    const Insts insts = EmitAndValidate(p);
    size_t chains = 0;
    for (const Inst& inst : insts) {
        // Five operands are type, id, base and two indices: the block member and the element
        // within it. An array without a block around it would need a single index and give four.
        if (inst.op == spv::Op::OpAccessChain && inst.operands.size() == 5) {
            const auto member = SpirvCheck::Find(insts, spv::Op::OpConstant, inst.operands[3]);
            // The member index has to be a constant 0, as the block holds nothing but the array.
            if (member != insts.end() && member->operands[2] == 0) {
                ++chains;
            }
        }
    }
    EXPECT_GE(chains, 2u);
}

// Emitters that must not be reached stop the process.
TEST(SpirvMemoryStops, UnsupportedInstructionsStop) {
    // A program that must stop. The build step may itself stop or may only prepare what Emit stops
    // on. The message is a pattern searched for in the error output, so a distinctive part of the
    // text is enough.
    struct Row {
        const char* name;
        std::function<void(SpirvProgram&, IR::IREmitter&)> build;
        const char* message;
    };
    const std::vector<Row> rows{
        {"WarpId", [](SpirvProgram&, IR::IREmitter& ir) { ir.WarpId(); }, "Unreachable code!"},
        {"ImageAtomicInc",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             // The first image of a fresh program has index 0, which is the handle passed in the
             // next line.
             AddImage(p, {.data_format = kFormat32, .number_format = kUint, .written = true, .atomic = true});
             Apply(p, Opcode::ImageAtomicInc32, {ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(1u)});
         },
         "SPIR-V Instruction"},
        {"DataAppend", [](SpirvProgram& p, IR::IREmitter& ir) {
             Apply(p, Opcode::DataAppend, {ir.Imm32(0u), ir.Imm1(true)});
         },
         "SPIR-V Instruction"},
        {"CubeFaceIndex without the AMD extension",
         [](SpirvProgram&, IR::IREmitter& ir) {
             ir.CubeFaceIndex(ir.CompositeConstruct(ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f)));
         },
         "SPIR-V Instruction"},
        {"storage read with a lod without the AMD extension",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             AddImage(p, {.data_format = kFormat32, .number_format = kFloat, .written = true});
             Apply(p, Opcode::ImageRead,
                   {ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)), ir.Imm32(1u), {}});
         },
         "Unsupported ImageRead with Lod"},
        // Float texels have no integer atomics, and float minimum and maximum on them need the device's support.
        {"integer atomic on a float image",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             AddImage(p, {.data_format = kFormat32, .number_format = kFloat, .written = true, .atomic = true});
             Apply(p, Opcode::ImageAtomicIAdd32,
                   {ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)), ir.Imm32(1u)});
         },
         "Integer atomic on float image 0"},
        {"float maximum on a float image without float image atomics",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             AddImage(p, {.data_format = kFormat32, .number_format = kFloat, .written = true, .atomic = true});
             Apply(p, Opcode::ImageAtomicFMax32,
                   {ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)), ir.Imm32(1.0f)});
         },
         "needs the device's float image atomics"},
        // The storage format of an atomic image is named by its data and effective number formats; formats
        // that share a layout are reported under one name.
        {"atomic image of a format without storage format",
         [](SpirvProgram& p, IR::IREmitter&) {
             // No instruction uses the image. Declaring it is enough to stop, because a storage
             // format has to be chosen for each atomic image.
             AddImage(p, {.data_format = kFormat5551, .number_format = kUscaled, .written = true, .atomic = true});
         },
         "Unknown storage format data_format=Format1_5_5_5, num_format=Uint"},
        // Vulkan's image atomics need texels of one 32-bit component; wider and narrower texels stop.
        {"atomic on a two-component 32-bit image",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             AddImage(p, {.data_format = kFormat32_32, .number_format = kUint, .written = true, .atomic = true});
             Apply(p, Opcode::ImageAtomicUMin32,
                   {ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)), ir.Imm32(1u)});
         },
         "Image atomic on image 0 of data_format=Format32_32, num_format=Uint: atomics need one 32-bit component"},
        {"atomic on a 16-bit image",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             AddImage(p, {.data_format = kFormat16, .number_format = kUint, .written = true, .atomic = true});
             Apply(p, Opcode::ImageAtomicIAdd32,
                   {ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(1u), ir.Imm32(2u)), ir.Imm32(1u)});
         },
         "Image atomic on image 0 of data_format=Format16, num_format=Uint"},
        // With no sampler declared there is nothing to combine the image with.
        {"sample without a sampler",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             AddImage(p, {});
             Apply(p, Opcode::ImageSampleExplicitLod, {ir.Imm32(0u), Coords2(ir), ir.Imm32(0.0f), {}});
         },
         "Sampler 0 of an image sample is not declared"},
        // A written image is declared as a storage image, which cannot be sampled.
        {"sample of an image the program writes",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             // The sampler is added so that this case stops because of the image and not because
             // of a missing sampler.
             AddImage(p, {.written = true});
             AddSampler(p);
             Apply(p, Opcode::ImageSampleExplicitLod, {ir.Imm32(0u), Coords2(ir), ir.Imm32(0.0f), {}});
         },
         "Image 0 is both sampled and written by the program"},
        {"lod query without a sampler",
         [](SpirvProgram& p, IR::IREmitter& ir) {
             AddImage(p, {});
             // A lod query combines the image with a sampler just as a sample does, so it stops
             // with the same message.
             Apply(p, Opcode::ImageQueryLod, {ir.Imm32(0u), Coords2(ir)});
         },
         "Sampler 0 of an image sample is not declared"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The statement runs in a child process, so the stop does not end the test run. The
        // program is built inside it, which covers stops in the build step as well as in Emit. The
        // case fails if the statement finishes, if the exit code differs from kStopCode or if the
        // message does not appear.
        EXPECT_EXIT(
            {
                SpirvProgram p;
                IR::IREmitter ir = p.Ir();
                row.build(p, ir);
                p.Emit();
            },
            testing::ExitedWithCode(shader_ir_test::kStopCode), row.message);
    }
}

}  // namespace
}  // namespace shader_spirv_test
