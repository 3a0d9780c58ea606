// The frame of a graphics shader as emitted: the object-motion interface and history code, the motion vector of
// the fragment stage, the position fix-ups, the AMD per-vertex prologue and DebugPrint's arguments. Every module
// goes through the validator; the behaviour on the device is checked by the draw tests.
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/motion_vectors.h"
#include "spirv_check.h"
#include "spirv_program.h"

namespace shader_spirv_test {
namespace {

using SpirvCheck::Inst;
using SpirvCheck::Insts;

// Attribute masks such as attribute_stores are indexed by the attribute's number, so the tests
// turn the enum into an array index here.
constexpr size_t Index(IR::Attribute attribute) {
    return static_cast<size_t>(attribute);
}

// A location of the object-motion pair that the stages take from their runtime info, not from a default.
constexpr uint8_t kMotionLocation = 21;

// Sets the object-motion addresses for one test and clears them afterwards.
class MotionAddresses {
public:
    // The addresses are static members of MotionVectors, shared by the whole process, so an object
    // of this class has to be alive while the module is emitted. The tests create it before the
    // SpirvProgram for that reason.
    MotionAddresses(uint64_t positions, uint64_t params) {
        MotionVectors::positions_address = positions;
        MotionVectors::params_address = params;
    }
    // Resets to zero instead of restoring the earlier values. Objects must therefore not be
    // nested: the end of an inner one would also clear the addresses set by the outer one.
    ~MotionAddresses() {
        MotionVectors::positions_address = 0;
        MotionVectors::params_address = 0;
    }
};

// Looks up a result id by its debug name. OpName holds the target id first and the string from
// operand 1 on. The first match wins, and 0 stands for "no such name", which is unambiguous
// because 0 is not a valid SPIR-V id.
uint32_t NamedId(const Insts& insts, const std::string& name) {
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpName && SpirvCheck::Text(inst, 1) == name) {
            return inst.operands[0];
        }
    }
    return 0;
}

// The Location decorations of `target`.
std::vector<uint32_t> Locations(const Insts& insts, uint32_t target) {
    std::vector<uint32_t> locations;
    for (const Inst& inst : insts) {
        // The order of the tests matters: operand 2 is read only once the decoration is known to
        // be Location. Other decorations may have no further operand, and at(2) would throw on
        // them.
        if (inst.op == spv::Op::OpDecorate && inst.operands[0] == target &&
            inst.operands[1] == static_cast<uint32_t>(spv::Decoration::Location)) {
            locations.push_back(inst.operands.at(2));
        }
    }
    return locations;
}

// Whether any variable is decorated with this location.
bool LocationUsed(const Insts& insts, uint32_t location) {
    // Unlike Locations, this ignores which id is decorated, so inputs and outputs count alike.
    // That lets a test show that a location is free without knowing the name of a variable.
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpDecorate && inst.operands[1] == static_cast<uint32_t>(spv::Decoration::Location) &&
            inst.operands.at(2) == location) {
            return true;
        }
    }
    return false;
}

bool HasCapability(const Insts& insts, spv::Capability capability) {
    return SpirvCheck::Find(insts, spv::Op::OpCapability, static_cast<uint32_t>(capability), 0) != insts.end();
}

bool HasExtension(const Insts& insts, const std::string& name) {
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpExtension && SpirvCheck::Text(inst, 0) == name) {
            return true;
        }
    }
    return false;
}

bool HasF32Constant(const Insts& insts, float value) {
    for (const Inst& inst : insts) {
        // OpConstant holds its type, its id and then the value. Three operands mean a one-word
        // value, which leaves out 64-bit constants. The comparison is on bits and the type is not
        // looked at, so 0.0 and -0.0 differ, while an integer constant with the same bits would
        // match.
        if (inst.op == spv::Op::OpConstant && inst.operands.size() == 3 &&
            inst.operands[2] == std::bit_cast<uint32_t>(value)) {
            return true;
        }
    }
    return false;
}

// The extended instructions of the set imported as `set_name`, each as its instruction number and operands.
std::vector<std::vector<uint32_t>> ExtInsts(const Insts& insts, const std::string& set_name) {
    // Stays 0 when the set is not imported. No valid OpExtInst names set 0, so the result is then
    // empty and a test sees a count of zero.
    uint32_t set = 0;
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpExtInstImport && SpirvCheck::Text(inst, 1) == set_name) {
            set = inst.operands[0];
        }
    }
    std::vector<std::vector<uint32_t>> found;
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpExtInst && inst.operands.at(2) == set) {
            // Operands 0 to 2 are the result type, the result id and the set. Dropping them puts
            // the instruction number at index 0 of each entry and its first argument at index 1.
            found.emplace_back(inst.operands.begin() + 3, inst.operands.end());
        }
    }
    return found;
}

// A hardware vertex shader that writes a constant position.
void WritePosition(SpirvProgram& p) {
    auto ir = p.Ir();
    const std::array<float, 4> position{0.25f, -0.5f, 0.5f, 1.0f};
    for (uint32_t c = 0; c < 4; ++c) {
        ir.SetAttribute(IR::Attribute::Position0, ir.Imm32(position[c]), c);
    }
}

TEST(Epilogue, VertexVariantsValidateAndCarryObjectMotionOnlyWithAHistory) {
    struct Row {
        const char* name;
        uint8_t remap_depth;
        uint8_t screen_space;
        uint8_t object_motion;
        uint64_t positions_address;
        bool motion;
    };
    // Motion is expected only in the rows that have both the draw's object_motion flag and a
    // non-zero positions address. Two rows set just one of them, to show that neither is enough
    // alone.
    const std::vector<Row> rows{
        {"plain", 0, 0, 0, 0, false},
        {"remap depth", 1, 0, 0, 0, false},
        {"screen-space position", 0, 1, 0, 0, false},
        {"both fix-ups", 1, 1, 0, 0, false},
        {"object motion without a history", 0, 0, 1, 0, false},
        {"history without object motion for the draw", 0, 0, 0, 0x1'0000'0000, false},
        {"object motion", 0, 0, 1, 0x1'0000'0000, true},
        {"object motion and both fix-ups", 1, 1, 1, 0x1'0000'0000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The params address is set in every row, so the positions address alone decides whether
        // there is a history. The low 32 bits of both non-zero addresses are zero, so a check that
        // cut them to 32 bits would take them for unset.
        const MotionAddresses addresses{row.positions_address, 0x2'0000'0000};
        SpirvProgram p{SwStage::Vertex, HwStage::Vertex};
        p.profile.max_viewport_width = p.profile.max_viewport_height = 16384;
        p.runtime.hw_vs_info.remap_depth = row.remap_depth;
        p.runtime.hw_vs_info.screen_space_position = row.screen_space;
        p.runtime.hw_vs_info.object_motion = row.object_motion;
        p.runtime.hw_vs_info.motion_location = kMotionLocation;
        WritePosition(p);
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);

        const uint32_t cur = NamedId(insts, "motion_cur");
        const uint32_t prev = NamedId(insts, "motion_prev");
        EXPECT_EQ(cur != 0 && prev != 0, row.motion);
        if (row.motion) {
            // Comparing the whole list also proves that each variable has exactly one Location.
            // The current position sits at 21 and the previous one at 22, the pair that the
            // fragment stage must read from.
            EXPECT_EQ(Locations(insts, cur), std::vector<uint32_t>{kMotionLocation});
            EXPECT_EQ(Locations(insts, prev), std::vector<uint32_t>{kMotionLocation + 1u});
        }
        const auto memory_model = SpirvCheck::Find(insts, spv::Op::OpMemoryModel);
        ASSERT_NE(memory_model, insts.end());
        // The addressing model, the capability and the extension belong together: physical
        // pointers need all three. Checking equality with row.motion also makes sure that a shader
        // without motion does not demand the device feature.
        EXPECT_EQ(memory_model->operands[0] == static_cast<uint32_t>(spv::AddressingModel::PhysicalStorageBuffer64),
                  row.motion);
        EXPECT_EQ(HasCapability(insts, spv::Capability::PhysicalStorageBufferAddresses), row.motion);
        EXPECT_EQ(HasExtension(insts, "SPV_KHR_physical_storage_buffer"), row.motion);
        // One exchange per word of the slot, one phi joining the history read with the current position.
        EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpAtomicExchange), row.motion ? 4u : 0u);
        // WritePosition adds no control flow of its own, so the phi and the merges counted over
        // the whole module belong to the object-motion code.
        EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpPhi), row.motion ? 1u : 0u);
        EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpSelectionMerge), row.motion ? 2u : 0u);
    }
}

TEST(Epilogue, FragmentMotionVectorOnlyWhereTheShaderLeavesTarget7Free) {
    for (const bool own_target7 : {false, true}) {
        SCOPED_TRACE(own_target7 ? "shader exports target 7" : "target 7 free");
        SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
        p.runtime.fs_info.object_motion = 1;
        p.runtime.fs_info.motion_location = kMotionLocation;
        p.runtime.fs_info.num_samples = 1;
        const IR::Attribute target = own_target7 ? IR::Attribute::RenderTarget7 : IR::Attribute::RenderTarget0;
        // The mask declares the four components that the loop below writes. Object motion stays
        // enabled in both passes, so the declared target is the only thing that differs between
        // them.
        p.t.info.attribute_stores[Index(target)] = 0xF;
        auto ir = p.Ir();
        for (uint32_t c = 0; c < 4; ++c) {
            ir.SetAttribute(target, ir.Imm32(1.0f), c);
        }
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);
        const uint32_t vector = NamedId(insts, "motion_vector");
        EXPECT_EQ(vector != 0, !own_target7);
        // When the shader owns target 7, the two varyings have to go as well as the output, so
        // neither location may appear on any variable.
        EXPECT_EQ(LocationUsed(insts, kMotionLocation), !own_target7);
        EXPECT_EQ(LocationUsed(insts, kMotionLocation + 1u), !own_target7);
        if (!own_target7) {
            EXPECT_EQ(Locations(insts, vector), std::vector<uint32_t>{7});
            // These bits are the float nearest to 1e-5, the bound on w at or below which the draw
            // test expects an invalid motion vector. Giving the bits makes the match exact.
            EXPECT_TRUE(HasF32Constant(insts, std::bit_cast<float>(0x3727C5ACu)));
        }
    }
}

// The pair stays within both stages' component limits after every built-in either stage may declare (the
// vertex stage's 23 components, the fragment stage's 27), as high as that allows and never above 30 and 31.
TEST(Epilogue, ObjectMotionVaryingsSitAtTheHighestLocationsTheLimitsLeave) {
    struct Row {
        uint32_t vertex_outputs;
        uint32_t fragment_inputs;
        uint32_t location;
    };
    // The rows agree with the smaller of (outputs - 23) / 4 and (inputs - 27) / 4, rounded down,
    // less 2 for the pair, and capped at 30. For 128 / 128 that is min(26, 25) - 2 = 23. For 151 /
    // 155 both quotients are exactly 32, giving 30, and one input component fewer gives 29.
    for (const Row row : {Row{64, 64, 7}, Row{128, 128, 23}, Row{128, 256, 24}, Row{256, 128, 23},
                          Row{150, 256, 29}, Row{151, 155, 30}, Row{151, 154, 29}, Row{1024, 1024, 30}}) {
        SCOPED_TRACE(testing::Message() << row.vertex_outputs << " / " << row.fragment_inputs);
        const uint32_t location = MotionVectors::VaryingLocation(row.vertex_outputs, row.fragment_inputs);
        EXPECT_EQ(location, row.location);
        // A location takes four components, and the pair ends before location + 2. With limits 64
        // / 64 and location 7 the sums are 59 and 63; location 8 would need 67 fragment inputs.
        EXPECT_LE((location + 2) * 4 + 23, row.vertex_outputs);
        EXPECT_LE((location + 2) * 4 + 27, row.fragment_inputs);
    }
}

// Without a history the fragment side is the same: it does not depend on the addresses.
TEST(Epilogue, FragmentMotionVectorDoesNotDependOnTheAddresses) {
    std::vector<std::vector<uint32_t>> modules;
    for (const uint64_t positions : {uint64_t{0}, uint64_t{0x1'0000'0000}}) {
        // Both addresses change together, from zero to non-zero, so a dependence on either one
        // would show in the comparison.
        const MotionAddresses addresses{positions, positions};
        SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
        p.runtime.fs_info.object_motion = 1;
        modules.push_back(p.Emit());
    }
    // Compares the modules word for word, so even a different id or an extra unused constant would
    // fail.
    EXPECT_EQ(modules[0], modules[1]);
}

TEST(Epilogue, HalfViewportIsClampedTo8192) {
    struct Row {
        uint32_t width;
        uint32_t height;
        float half_width;
        float half_height;
        float unclamped;
    };
    // A width of 20000 halves to 10000 and is cut to 8192, while a height of 1000 gives 500 and is
    // kept. In the second row 16384 lands exactly on the limit and 16386 gives 8193, just above
    // it.
    for (const Row row : {Row{20000, 1000, 8192.0f, 500.0f, 10000.0f}, Row{16384, 16386, 8192.0f, 8192.0f, 8193.0f}}) {
        SCOPED_TRACE(row.width);
        SpirvProgram p{SwStage::Vertex, HwStage::Vertex};
        p.profile.max_viewport_width = row.width;
        p.profile.max_viewport_height = row.height;
        p.runtime.hw_vs_info.screen_space_position = 1;
        WritePosition(p);
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const Insts insts = SpirvCheck::Instructions(words);
        EXPECT_TRUE(HasF32Constant(insts, row.half_width));
        EXPECT_TRUE(HasF32Constant(insts, row.half_height));
        // The absence of the unclamped half shows that the limit replaced it. The constants
        // written by WritePosition are all between -0.5 and 1, so they cannot be mistaken for any
        // of these values.
        EXPECT_FALSE(HasF32Constant(insts, row.unclamped));
    }
}

// A function of its own so that EXPECT_EXIT can run it as one statement. Declaring the
// ViewportIndex store in the shader info is enough to cause the stop; no instruction writes the
// attribute.
void EmitScreenSpacePositionWithViewportIndex() {
    SpirvProgram p{SwStage::Vertex, HwStage::Vertex};
    p.runtime.hw_vs_info.screen_space_position = 1;
    p.t.info.attribute_stores[Index(IR::Attribute::ViewportIndex)] = 1;
    p.Emit();
}

TEST(EpilogueDeath, ScreenSpacePositionWithViewportIndexStops) {
    // The statement runs in a child process, which must end with kStopCode and print a matching
    // message, so the stop does not end the test run itself.
    EXPECT_EXIT(EmitScreenSpacePositionWithViewportIndex(), testing::ExitedWithCode(shader_ir_test::kStopCode),
        "Multi-viewport with shader clip space conversion not yet implemented.");
}

// No IR instruction carries a geometry stream, so the stream forms are called on a context directly.
void EmitGeometryStream(bool end_primitive) {
    // Here the program only supplies the profile, runtime info, shader info and bindings for the
    // context. It is never emitted, and the stop has to come from the direct call below.
    SpirvProgram p;
    Backend::SPIRV::EmitContext ctx{p.profile, p.runtime, p.t.info, p.bindings};
    const IR::Value stream{1u};
    if (end_primitive) {
        Backend::SPIRV::EmitEndPrimitive(ctx, stream);
    } else {
        Backend::SPIRV::EmitEmitVertex(ctx, stream);
    }
}

TEST(SpecialDeath, GeometryStreamsStop) {
    for (const bool end_primitive : {false, true}) {
        SCOPED_TRACE(end_primitive ? "EndPrimitive" : "EmitVertex");
        EXPECT_EXIT(EmitGeometryStream(end_primitive), testing::ExitedWithCode(shader_ir_test::kStopCode),
                    "Unreachable code!\nGeometry streams");
    }
}

// With the AMD extension a per-vertex input stays one vector; the prologue fetches its three vertex values and
// the attribute reads take components of those.
TEST(Prologue, AmdPerVertexInputIsLoadedOncePerVertex) {
    SpirvProgram p{SwStage::Fragment, HwStage::Fragment};
    p.profile.supports_explicit_vertex_parameter = true;
    auto& fs = p.runtime.fs_info;
    fs.num_inputs = 2;
    fs.inputs[0] = {0, 0, 0, 0};
    fs.inputs[1] = {1, 0, 0, 0};
    // One input of each kind: the per-vertex one has to go through the AMD fetches, while the
    // smooth one has to remain an ordinary load.
    p.t.info.input_interpolation[0] = {InterpQualifier::PerVertex, InterpQualifier::None};
    p.t.info.input_interpolation[1] = {InterpQualifier::Smooth, InterpQualifier::None};
    p.t.info.attribute_stores[Index(IR::Attribute::RenderTarget0)] = 0xF;
    {
        // The prologue stands first in the block; the reads follow it.
        auto ir = p.Ir();
        for (uint32_t vertex = 0; vertex < 3; ++vertex) {
            // Reads along the diagonal, component n of vertex n, so that each of the three
            // vertices is used and each read takes a different component.
            ir.SetAttribute(IR::Attribute::RenderTarget0, ir.GetAttribute(IR::Attribute::Param0, vertex, vertex),
                            vertex);
        }
        ir.SetAttribute(IR::Attribute::RenderTarget0, ir.GetAttribute(IR::ParamAttribute(1), 3, 0), 3);
    }
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words);
    const Insts insts = SpirvCheck::Instructions(words);
    EXPECT_TRUE(HasExtension(insts, "SPV_AMD_shader_explicit_vertex_parameter"));
    const uint32_t variable = NamedId(insts, "fs_in_attr0");
    ASSERT_NE(variable, 0u);
    const auto fetches = ExtInsts(insts, "SPV_AMD_shader_explicit_vertex_parameter");
    ASSERT_EQ(fetches.size(), 3u) << SpirvCheck::Disassemble(words);
    for (uint32_t vertex = 0; vertex < 3; ++vertex) {
        EXPECT_EQ(fetches[vertex].at(0), 1u);  // InterpolateAtVertexAMD
        EXPECT_EQ(fetches[vertex].at(1), variable);
        // The vertex number is passed as the id of a constant, not as a literal, so the constant
        // has to be found before its value can be compared. The fetches are expected in the order
        // of vertices 0, 1 and 2.
        const auto constant = SpirvCheck::Find(insts, spv::Op::OpConstant, fetches[vertex].at(2));
        ASSERT_NE(constant, insts.end());
        EXPECT_EQ(constant->operands.at(2), vertex);
    }
    // Only the smooth input is loaded; the per-vertex one is read through its fetched values.
    EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpLoad), 1u);
}

TEST(Special, DebugPrintPassesAsManyArgumentsAsItsFlagsSay) {
    for (const size_t count : {0u, 2u, 4u}) {
        SCOPED_TRACE(count);
        SpirvProgram p;
        auto ir = p.Ir();
        boost::container::small_vector<IR::Value, 5> args;
        for (size_t i = 0; i < count; ++i) {
            args.push_back(ir.Imm32(static_cast<uint32_t>(10 + i)));
        }
        // The format names four values whatever the count, so the number of operands checked below
        // follows from the arguments passed and not from the format string.
        ir.DebugPrint("%u %u %u %u", args);
        const auto words = p.Emit();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        const auto prints = ExtInsts(SpirvCheck::Instructions(words), "NonSemantic.DebugPrintf");
        ASSERT_EQ(prints.size(), 1u);
        // The expected sizes are 2, 4 and 6 for counts of 0, 2 and 4. An unused argument slot that
        // was still emitted would make the entry longer.
        EXPECT_EQ(prints[0].size(), 2 + count);  // instruction, format, then the arguments
    }
}

}  // namespace
}  // namespace shader_spirv_test
