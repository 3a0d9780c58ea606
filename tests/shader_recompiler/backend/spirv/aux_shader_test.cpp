// The generated tessellation shaders and the discard fragment shader: validity for Vulkan, the interface each
// stage offers its neighbours, and the stop on more clip-distance locations than the shader can read.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"
#include "spirv_check.h"

namespace {

using Shader::HwFragmentRuntimeInfo;
using Shader::Output;
using Shader::Backend::SPIRV::AuxShaderType;
using SpirvCheck::Inst;
using SpirvCheck::Insts;
using Exports = std::array<std::array<Output, 4>, 3>;

// A SPIR-V header keeps the major version in bits 16 to 23 and the minor in bits 8 to 15, so
// 0x10500 reads as 1.5; the tests compare it with the module's second word.
constexpr uint32_t kVersion15 = 0x10500;

// One fragment input record as a test writes it; FsInfo copies the three fields in this order and
// sets the record's fourth field to 0.
struct Input {
    uint8_t param;
    bool is_default;
    bool is_flat;
};

// Leaving num_inputs at ~0u makes the count follow the list. An explicit count may disagree with
// the list on purpose, such as 1 for two records or 200 for 32. The list must fit the record
// table, because the copy does no bounds check.
HwFragmentRuntimeInfo FsInfo(const std::vector<Input>& inputs, uint32_t num_inputs = ~0u) {
    HwFragmentRuntimeInfo info{};
    for (size_t i = 0; i < inputs.size(); ++i) {
        info.inputs[i] = {inputs[i].param, inputs[i].is_default, inputs[i].is_flat, 0};
    }
    info.num_inputs = num_inputs == ~0u ? static_cast<uint32_t>(inputs.size()) : num_inputs;
    return info;
}

// Gives the literals of the first matching decoration. An empty result can mean either no
// decoration or one without literals; Location always carries one literal, so for Location empty
// means absent.
std::vector<uint32_t> Decoration(const Insts& insts, uint32_t target, spv::Decoration decoration) {
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpDecorate && inst.operands[0] == target &&
            inst.operands[1] == static_cast<uint32_t>(decoration)) {
            // Operands 0 and 1 are the target and the decoration, and whatever follows is its
            // literals.
            return {inst.operands.begin() + 2, inst.operands.end()};
        }
    }
    return {};
}

// Locations of the global variables of `storage`, in declaration order.
std::vector<uint32_t> Locations(const Insts& insts, spv::StorageClass storage) {
    std::vector<uint32_t> locations;
    for (const Inst& inst : insts) {
        // The operands of OpVariable are the result type, the result id and the storage class, so
        // index 2 filters and index 1 names the variable.
        if (inst.op == spv::Op::OpVariable && inst.operands[2] == static_cast<uint32_t>(storage)) {
            const auto location = Decoration(insts, inst.operands[1], spv::Decoration::Location);
            // Built-in variables have no Location and drop out here, which leaves only the passed
            // varyings.
            if (!location.empty()) {
                locations.push_back(location[0]);
            }
        }
    }
    return locations;
}

// Collects built-ins from both ways of decorating them: a variable of its own and a member of a
// block. The set merges repeats, such as a Position that stands in both an input and an output
// block.
std::set<uint32_t> BuiltIns(const Insts& insts) {
    std::set<uint32_t> builtins;
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpDecorate && inst.operands[1] == static_cast<uint32_t>(spv::Decoration::BuiltIn)) {
            builtins.insert(inst.operands[2]);
        } else if (inst.op == spv::Op::OpMemberDecorate &&
                   inst.operands[2] == static_cast<uint32_t>(spv::Decoration::BuiltIn)) {
            // OpMemberDecorate has the member index at operand 1, which moves the decoration and
            // its literal one place up.
            builtins.insert(inst.operands[3]);
        }
    }
    return builtins;
}

// The set merges equal values, so it shows which values occur but not how often. An instruction
// with too few operands makes at() throw, which fails the test.
std::set<uint32_t> Literals(const Insts& insts, spv::Op op, size_t at) {
    std::set<uint32_t> found;
    for (const Inst& inst : insts) {
        if (inst.op == op) {
            found.insert(inst.operands.at(at));
        }
    }
    return found;
}

// Every global variable is on the entry point's interface list.
void ExpectFullInterface(const Insts& insts) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its other checks.
    const auto entry = SpirvCheck::Find(insts, spv::Op::OpEntryPoint);
    ASSERT_NE(entry, insts.end());
    EXPECT_EQ(SpirvCheck::Text(*entry, 2), "main");
    // The interface ids follow the model, the function id and the name, which is padded to whole
    // words with its terminating zero. For "main" that is (4 + 4) / 4 = 2 words, so the list
    // starts at operand 4.
    const std::set<uint32_t> listed(entry->operands.begin() + 2 + (SpirvCheck::Text(*entry, 2).size() + 4) / 4,
                                    entry->operands.end());
    for (const Inst& inst : insts) {
        // From SPIR-V 1.4 on, the list must hold global variables of every storage class, not just
        // inputs and outputs; function-local variables stay out.
        if (inst.op == spv::Op::OpVariable && inst.operands[2] != static_cast<uint32_t>(spv::StorageClass::Function)) {
            EXPECT_TRUE(listed.contains(inst.operands[1])) << "variable %" << inst.operands[1];
        }
    }
}

uint32_t B(spv::BuiltIn builtin) {
    return static_cast<uint32_t>(builtin);
}

uint32_t M(spv::ExecutionMode mode) {
    return static_cast<uint32_t>(mode);
}

// Both sets are compared for equality, so a mode or built-in that a shader gains fails the test
// just as a lost one does.
struct TessCase {
    AuxShaderType type;
    spv::ExecutionModel model;
    std::set<uint32_t> modes;
    std::set<uint32_t> builtins;
};

const std::vector<TessCase> kTessCases = {
    {AuxShaderType::RectListTCS, spv::ExecutionModel::TessellationControl, {M(spv::ExecutionMode::OutputVertices)},
     {B(spv::BuiltIn::Position), B(spv::BuiltIn::PointSize), B(spv::BuiltIn::ClipDistance),
      B(spv::BuiltIn::CullDistance), B(spv::BuiltIn::InvocationId), B(spv::BuiltIn::TessLevelInner),
      B(spv::BuiltIn::TessLevelOuter)}},
    {AuxShaderType::QuadListTCS, spv::ExecutionModel::TessellationControl, {M(spv::ExecutionMode::OutputVertices)},
     {B(spv::BuiltIn::Position), B(spv::BuiltIn::PointSize), B(spv::BuiltIn::ClipDistance),
      B(spv::BuiltIn::CullDistance), B(spv::BuiltIn::InvocationId), B(spv::BuiltIn::TessLevelInner),
      B(spv::BuiltIn::TessLevelOuter)}},
    {AuxShaderType::PassthroughTES, spv::ExecutionModel::TessellationEvaluation,
     {M(spv::ExecutionMode::Quads), M(spv::ExecutionMode::SpacingEqual), M(spv::ExecutionMode::VertexOrderCw)},
     {B(spv::BuiltIn::Position), B(spv::BuiltIn::PointSize), B(spv::BuiltIn::ClipDistance),
      B(spv::BuiltIn::CullDistance), B(spv::BuiltIn::TessCoord)}},
};

// The count goes to FsInfo unchanged and need not match the number of records.
struct InputsCase {
    std::vector<Input> inputs;
    uint32_t num_inputs;
    std::vector<uint32_t> locations; // of the passed varyings, in record order
};

std::vector<uint32_t> Iota(uint32_t count) {
    std::vector<uint32_t> values(count);
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = i;
    }
    return values;
}

// Parameter i sits in record i with neither flag set, so the expected locations are simply Iota of
// the same count. The index is narrowed to 8 bits, which limits count to 256.
std::vector<Input> Params(uint32_t count) {
    std::vector<Input> inputs;
    for (uint32_t i = 0; i < count; ++i) {
        inputs.push_back({static_cast<uint8_t>(i), false, false});
    }
    return inputs;
}

// Expected locations keep the record order and are not sorted: records 3, 5, 7, 1 lose the first
// one and give 5, 7, 1.
const std::vector<InputsCase> kInputsCases = {
    {{}, 0, {}},
    // Default and not flat: a constant in the fragment shader, not passed. Default and flat: passed.
    {{{3, true, false}, {5, true, true}, {7, false, false}, {1, false, true}}, 4, {5, 7, 1}},
    // Records beyond the count are not read.
    {{{2, false, false}, {4, false, false}}, 1, {2}},
    // A count beyond the record table passes the table's 32 records and nothing more.
    {Params(32), 200, Iota(32)},
};

// Runs each of the three shaders with each of the four input sets, since the varyings must not
// disturb the modes, built-ins or capabilities.
TEST(AuxTessShader, EveryStageAndInputSetValidatesWithItsInterface) {
    for (const TessCase& tess : kTessCases) {
        for (const InputsCase& inputs : kInputsCases) {
            SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(tess.type) << ", "
                                            << inputs.locations.size() << " varyings");
            const auto words =
                Shader::Backend::SPIRV::EmitAuxilaryTessShader(tess.type, FsInfo(inputs.inputs, inputs.num_inputs));
            // The header is five words long; stopping here keeps the read of words[1] and the
            // decoding within the module.
            ASSERT_GE(words.size(), 5u);
            EXPECT_EQ(words[1], kVersion15);
            EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_2);
            const Insts insts = SpirvCheck::Instructions(words);
            ExpectFullInterface(insts);
            EXPECT_EQ(Literals(insts, spv::Op::OpEntryPoint, 0), std::set<uint32_t>{static_cast<uint32_t>(tess.model)});
            // Operand 0 of OpExecutionMode is the entry point and operand 1 the mode.
            EXPECT_EQ(Literals(insts, spv::Op::OpExecutionMode, 1), tess.modes);
            EXPECT_EQ(BuiltIns(insts), tess.builtins);
            EXPECT_EQ(Literals(insts, spv::Op::OpCapability, 0),
                      (std::set<uint32_t>{static_cast<uint32_t>(spv::Capability::Shader),
                                          static_cast<uint32_t>(spv::Capability::Tessellation),
                                          static_cast<uint32_t>(spv::Capability::ClipDistance),
                                          static_cast<uint32_t>(spv::Capability::CullDistance)}));
            // Each passed varying is read and written at its parameter index.
            EXPECT_EQ(Locations(insts, spv::StorageClass::Input), inputs.locations);
            // The same list as for the inputs, in the same order: the stage hands varyings on
            // without renumbering them.
            EXPECT_EQ(Locations(insts, spv::StorageClass::Output), inputs.locations);
        }
    }
}

TEST(AuxTessShader, ControlShadersWriteFourVerticesAndPatchLevels) {
    for (const AuxShaderType type : {AuxShaderType::RectListTCS, AuxShaderType::QuadListTCS}) {
        const Insts insts =
            SpirvCheck::Instructions(Shader::Backend::SPIRV::EmitAuxilaryTessShader(type, FsInfo({})));
        // OutputVertices is the only mode of the control shaders, as the table above requires, so
        // whichever mode is found carries the vertex count at operand 2.
        const auto mode = SpirvCheck::Find(insts, spv::Op::OpExecutionMode);
        ASSERT_NE(mode, insts.end());
        EXPECT_EQ(mode->operands.at(2), 4u);
        size_t patches = 0;
        for (const Inst& inst : insts) {
            patches += inst.op == spv::Op::OpDecorate &&
                       inst.operands[1] == static_cast<uint32_t>(spv::Decoration::Patch);
        }
        // There are no varyings here, so the two patch outputs are the inner and outer
        // tessellation levels, which Vulkan requires to be decorated with Patch.
        EXPECT_EQ(patches, 2u);
    }
}

TEST(AuxTessShader, QuadListTableOrdersTheCorners) {
    const Insts insts = SpirvCheck::Instructions(
        Shader::Backend::SPIRV::EmitAuxilaryTessShader(AuxShaderType::QuadListTCS, FsInfo({})));
    std::vector<uint32_t> table;
    for (const Inst& inst : insts) {
        // Constituents start at operand 2, after type and id, and are ids that must be resolved to
        // their literals. Values of every constant composite are gathered, so the final comparison
        // also requires the table to be the only one.
        if (inst.op == spv::Op::OpConstantComposite) {
            for (size_t i = 2; i < inst.operands.size(); ++i) {
                const auto constant = SpirvCheck::Find(insts, spv::Op::OpConstant, inst.operands[i]);
                ASSERT_NE(constant, insts.end());
                table.push_back(constant->operands.at(2));
            }
        }
    }
    EXPECT_EQ(table, (std::vector<uint32_t>{1, 2, 0, 3}));
}

// Value-initialisation gives every component the Output code 0, for which the "none" case expects
// neither a location nor a demote.
Exports NoExports() {
    Exports exports{};
    return exports;
}

// Relies on the eight clip-distance codes being consecutive in Output; n must stay within 0 to 7.
Output Clip(uint32_t n) {
    return static_cast<Output>(static_cast<uint32_t>(Output::ClipDist0) + n);
}

// Export and component count from 0, while the case names below count exports from 1.
struct DiscardCase {
    const char* name;
    std::vector<std::tuple<uint32_t, uint32_t, Output>> codes; // export, component, code
    std::vector<uint32_t> locations;
    size_t demotes;
};

// The location is the export index and components of one export share it. In "two exports" the
// codes sit in exports 2, 0 and 2, which gives locations 0 and 2 but three demotes. Cull distances
// and point size add nothing.
const std::vector<DiscardCase> kDiscardCases = {
    {"none", {}, {}, 0},
    {"cull and point size only", {{0, 0, Output::CullDist0}, {0, 1, Output::PointSize}}, {}, 0},
    {"components 0 and 2 of export 1", {{0, 0, Clip(0)}, {0, 2, Clip(1)}}, {0}, 2},
    {"two exports", {{2, 3, Clip(7)}, {0, 1, Clip(0)}, {2, 0, Clip(4)}}, {0, 2}, 3},
    {"all eight in export 2 and 3", {{1, 0, Clip(0)}, {1, 1, Clip(1)}, {1, 2, Clip(2)}, {1, 3, Clip(3)},
                                     {2, 0, Clip(4)}, {2, 1, Clip(5)}, {2, 2, Clip(6)}, {2, 3, Clip(7)}},
     {1, 2}, 8},
};

Exports Build(const DiscardCase& c) {
    Exports exports = NoExports();
    for (const auto& [e, j, code] : c.codes) {
        exports[e][j] = code;
    }
    return exports;
}

std::set<std::string> Names(const Insts& insts) {
    std::set<std::string> names;
    for (const Inst& inst : insts) {
        if (inst.op == spv::Op::OpName) {
            names.insert(SpirvCheck::Text(inst, 1));
        }
    }
    return names;
}

TEST(AuxDiscardShader, DemotesOncePerClipDistanceFromItsLocations) {
    for (const DiscardCase& c : kDiscardCases) {
        SCOPED_TRACE(c.name);
        const auto words = Shader::Backend::SPIRV::EmitDiscardFragmentShader(Build(c));
        EXPECT_EQ(words.at(1), kVersion15);
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_2);
        const Insts insts = SpirvCheck::Instructions(words);
        ExpectFullInterface(insts);
        EXPECT_EQ(Locations(insts, spv::StorageClass::Input), c.locations);
        EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpDemoteToHelperInvocation), c.demotes);
        // Each clip component has its own comparison and its own demote, so both counts must
        // agree.
        EXPECT_EQ(SpirvCheck::Count(insts, spv::Op::OpFOrdLessThan), c.demotes);
        EXPECT_EQ(Literals(insts, spv::Op::OpExecutionMode, 1),
                  std::set<uint32_t>{M(spv::ExecutionMode::OriginUpperLeft)});
        const auto names = Names(insts);
        // The names are numbered by position, not by location: locations 0 and 2 belong to ccdist0
        // and ccdist1.
        for (size_t n = 0; n < c.locations.size(); ++n) {
            EXPECT_TRUE(names.contains("ccdist" + std::to_string(n) + "_in"));
            EXPECT_TRUE(names.contains("ccdist" + std::to_string(n)));
        }
        for (const auto& [e, j, code] : c.codes) {
            const auto value = static_cast<uint32_t>(code);
            if (value >= 15 && value <= 22) {
                // The plane number comes from the slot and not from the clip code: export 2,
                // component 3 is plane 3 + 4 * 2 = 11, even though it holds Clip(7).
                EXPECT_TRUE(names.contains("plane" + std::to_string(j + 4 * e)));
            }
        }
    }
}

// One clip distance in each of the three exports makes three locations, one more than the largest
// case that is accepted above.
TEST(AuxDiscardShaderDeath, ThreeClipDistanceLocationsStop) {
    Exports exports = NoExports();
    exports[0][0] = Clip(0);
    exports[1][1] = Clip(1);
    exports[2][2] = Clip(2);
    // The emitter ends the process, so it runs in a child process whose exit code and error text
    // are matched.
    EXPECT_EXIT(Shader::Backend::SPIRV::EmitDiscardFragmentShader(exports),
                testing::ExitedWithCode(shader_ir_test::kStopCode), "more than 2 clip planes locations");
}

} // namespace
