/*
 * Builds small tessellation shaders that let rectangles given by three vertices, and quads given
 * by four, be drawn as patches. A control shader puts four corners in a fixed order, working out
 * the missing one for rectangles, and an evaluation shader picks the corner that belongs to each
 * tessellation coordinate. Positions and the varyings read by the fragment shader travel through
 * both stages at unchanged locations. Each module holds one entry point: its variables are
 * declared first, then the body is emitted, then the function is closed and the module assembled.
 */
#include <algorithm>
#include <array>

#include <sirit/sirit.h>

#include "shader_recompiler/backend/spirv/emit_spirv_quad_rect.h"

namespace Shader::Backend::SPIRV {
namespace {

using Sirit::Id;

// Declared length of the per-vertex input arrays. The shaders index only the first three or four
// elements.
constexpr uint32_t MaxPatchVertices = 32;
// Used both for the size of the control stage's output arrays and for its OutputVertices mode,
// which have to agree.
constexpr uint32_t OutputVertices = 4;

// One object produces one shader. The interface, input and output lists only grow, so a second
// Emit call on the same object would add to the variables of the first.
class QuadRectListEmitter : public Sirit::Module {
public:
    explicit QuadRectListEmitter(const HwFragmentRuntimeInfo& fs_info) : Sirit::Module{0x10500} {
        // A record count beyond the table would read past it; only the table's entries exist.
        const uint32_t count = std::min<uint32_t>(fs_info.num_inputs, static_cast<uint32_t>(fs_info.inputs.size()));
        for (uint32_t i = 0; i < count; ++i) {
            const auto& input = fs_info.inputs[i];
            // A default value that is not flat is a constant in the fragment shader and needs no varying.
            if (input.IsDefault()) {
                continue;
            }
            passed_locations.push_back(input.param_index);
        }

        AddCapability(spv::Capability::Shader);
        AddCapability(spv::Capability::Tessellation);
        // The per-vertex block carries these built-ins, which need their capabilities.
        AddCapability(spv::Capability::ClipDistance);
        AddCapability(spv::Capability::CullDistance);
        SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);

        // The ids declared here are shared by the Emit methods, so they must exist before any of
        // them runs.
        void_id = TypeVoid();
        bool_id = TypeBool();
        float_id = TypeFloat(32);
        uint_id = TypeUInt(32);
        int_id = TypeSInt(32);
        bvec2_id = TypeVector(bool_id, 2);
        vec2_id = TypeVector(float_id, 2);
        vec3_id = TypeVector(float_id, 3);
        vec4_id = TypeVector(float_id, 4);
        float_one = Constant(float_id, 1.0f);
        float_min_one = Constant(float_id, -1.0f);
        int_zero = Constant(int_id, 0);

        const Id float_array1 = TypeArray(float_id, U32(1));
        // The member order is relied on elsewhere: position has to stay member 0, because the
        // position accesses use int_zero as the member index.
        gl_per_vertex = TypeStruct(vec4_id, float_id, float_array1, float_array1);
        Name(gl_per_vertex, "gl_PerVertex");
        Decorate(gl_per_vertex, spv::Decoration::Block);
        MemberDecorate(gl_per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
        MemberDecorate(gl_per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
        MemberDecorate(gl_per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
        MemberDecorate(gl_per_vertex, 3, spv::Decoration::BuiltIn, spv::BuiltIn::CullDistance);
    }

    // Turns a three-vertex rectangle into four control points. Each of the four invocations finds
    // the right-angle corner c and writes one point: 0 to 2 take vertices c, c + 1 and c + 2
    // modulo 3, and 3 takes the computed fourth corner. This puts the given corner and the
    // computed one diagonally opposite each other.
    void EmitRectListTCS() {
        DefineEntry(spv::ExecutionModel::TessellationControl);
        StoreTessLevels();
        std::array<Id, 3> positions;
        for (uint32_t i = 0; i < 3; ++i) {
            positions[i] = OpLoad(vec4_id, InputPosition(U32(i)));
        }
        std::array<Id, 3> edges;
        for (uint32_t i = 0; i < 3; ++i) {
            const Id a = OpVectorShuffle(vec2_id, positions[i], positions[i], 0u, 1u);
            const Id b = OpVectorShuffle(vec2_id, positions[(i + 1) % 3], positions[(i + 1) % 3], 0u, 1u);
            // Edge i joins vertex i to the next one, and the comparison is made per component: x
            // of the result says the edge is vertical, y that it is horizontal. The match is
            // exact, with no tolerance. For (0,0), (1,0), (0,1) the edges are {false, true},
            // {false, false} and {true, false}.
            edges[i] = OpFOrdEqual(bvec2_id, a, b);
        }
        // A vertex is the right-angle corner when one of its edges keeps x and the other keeps y.
        std::array<Id, 3> is_corner;
        std::array<Id, 3> coefficients;
        for (uint32_t i = 0; i < 3; ++i) {
            const Id edge = edges[i];
            // The edge that ends at vertex i; i + 2 is i - 1 modulo 3 without going negative.
            // Together with edge i it covers both sides that meet at the vertex.
            const Id prev = edges[(i + 2) % 3];
            const Id edge_x = OpCompositeExtract(bool_id, edge, 0u);
            const Id prev_y = OpCompositeExtract(bool_id, prev, 1u);
            const Id x_then_y = OpLogicalAnd(bool_id, edge_x, prev_y);
            const Id edge_y = OpCompositeExtract(bool_id, edge, 1u);
            const Id prev_x = OpCompositeExtract(bool_id, prev, 0u);
            const Id y_then_x = OpLogicalAnd(bool_id, edge_y, prev_x);
            is_corner[i] = OpLogicalOr(bool_id, x_then_y, y_then_x);
            // With one corner the weights are -1, 1 and 1. They add up to 1, so a component equal
            // at all three vertices, such as w = 1, keeps its value.
            coefficients[i] = OpSelect(float_id, is_corner[i], float_min_one, float_one);
        }
        const Id one = S32(1);
        const Id two = S32(2);
        const Id three = S32(3);
        // Vertex 0 is the fallback, so only vertices 1 and 2 are tested, with 1 taking precedence.
        const Id corner_or_zero = OpSelect(int_id, is_corner[2], two, int_zero);
        const Id corner = OpSelect(int_id, is_corner[1], one, corner_or_zero);
        const Id id = OpLoad(int_id, invocation_id);
        const Id shifted = OpIAdd(int_id, corner, id);
        // With the corner at vertex 1, invocations 0, 1 and 2 read vertices 1, 2 and 0. Invocation
        // 3 wraps back to the corner, which keeps the index in range although that value is then
        // replaced by the fourth one.
        const Id source = OpSMod(int_id, shifted, three);
        const Id is_fourth = OpIEqual(bool_id, id, three);

        // The fourth corner is the two neighbours minus the corner: the corner's coefficient is -1.
        const auto fourth = [&](const std::array<Id, 3>& values) {
            const Id scaled1 = OpVectorTimesScalar(vec4_id, values[1], coefficients[1]);
            const Id scaled2 = OpVectorTimesScalar(vec4_id, values[2], coefficients[2]);
            const Id rest = OpFAdd(vec4_id, scaled1, scaled2);
            const Id scaled0 = OpVectorTimesScalar(vec4_id, values[0], coefficients[0]);
            return OpFAdd(vec4_id, scaled0, rest);
        };
        // For (0,0), (1,0), (0,1) the corner is vertex 0 and this gives (1,0) + (0,1) - (0,0) =
        // (1,1). Each invocation computes it, but only number 3 uses it.
        const Id fourth_position = fourth(positions);
        const Id source_position = OpLoad(vec4_id, InputPosition(source));
        const Id position = OpSelect(vec4_id, is_fourth, fourth_position, source_position);
        // An invocation writes only the slot with its own number, so the four never touch each
        // other's output.
        OpStore(OutputPosition(id), position);
        for (size_t i = 0; i < passed_locations.size(); ++i) {
            // Varyings use the same weights and the same source vertex as the position, so each
            // attribute stays attached to its corner.
            std::array<Id, 3> values;
            for (uint32_t v = 0; v < 3; ++v) {
                values[v] = OpLoad(vec4_id, OpAccessChain(input_vec4_ptr, inputs[i], U32(v)));
            }
            const Id fourth_value = fourth(values);
            const Id source_value = OpLoad(vec4_id, OpAccessChain(input_vec4_ptr, inputs[i], source));
            const Id value = OpSelect(vec4_id, is_fourth, fourth_value, source_value);
            OpStore(OpAccessChain(output_vec4_ptr, outputs[i], id), value);
        }
        FinishEntry();
    }

    // Only reorders the four vertices; nothing is computed. The evaluation shader maps points 0 to
    // 3 to (0,0), (1,0), (0,1) and (1,1), so the corners in the order 0, 1, 2, 3 still run around
    // the outline and do not cross.
    void EmitQuadListTCS() {
        DefineEntry(spv::ExecutionModel::TessellationControl);
        // Output control points 0 to 3 take input vertices 1, 2, 0, 3, which turns the quad's winding into the
        // order of the quad domain's corners.
        const Id table_type = TypeArray(int_id, U32(4));
        const std::array<Id, 4> entries{S32(1), S32(2), int_zero, S32(3)};
        const Id table_init = ConstantComposite(table_type, entries);
        // The lookup table is a function variable because the index is known only at run time and
        // an access chain needs a pointer. SPIR-V wants such variables at the start of the first
        // block, so this comes before the stores of the tessellation levels.
        const Id table = AddLocalVariable(TypePointer(spv::StorageClass::Function, table_type), table_init);
        StoreTessLevels();
        const Id id = OpLoad(int_id, invocation_id);
        const Id source =
            OpLoad(int_id, OpAccessChain(TypePointer(spv::StorageClass::Function, int_id), table, id));
        const Id position = OpLoad(vec4_id, InputPosition(source));
        OpStore(OutputPosition(id), position);
        for (size_t i = 0; i < passed_locations.size(); ++i) {
            const Id value = OpLoad(vec4_id, OpAccessChain(input_vec4_ptr, inputs[i], source));
            OpStore(OpAccessChain(output_vec4_ptr, outputs[i], id), value);
        }
        FinishEntry();
    }

    // With all levels at 1 the domain has just its four corners, so this runs on whole coordinates
    // and copies one control point without blending. It depends on the point order that both
    // control shaders write.
    void EmitPassthroughTES() {
        DefineEntry(spv::ExecutionModel::TessellationEvaluation);
        const Id coord = OpLoad(vec3_id, tess_coord);
        const Id u = OpConvertFToS(int_id, OpCompositeExtract(float_id, coord, 0u));
        const Id v = OpConvertFToS(int_id, OpCompositeExtract(float_id, coord, 1u));
        // u and v are 0 or 1 here, so v * 2 + u runs from 0 to 3; (0,1) gives index 2.
        const Id index = OpIAdd(int_id, OpIMul(int_id, v, S32(2)), u);
        const Id position = OpLoad(vec4_id, InputPosition(index));
        // The output block is not an array in this stage, so the chain goes straight to member 0
        // with no vertex index.
        OpStore(OpAccessChain(output_vec4_ptr, output_block, int_zero), position);
        for (size_t i = 0; i < passed_locations.size(); ++i) {
            OpStore(outputs[i], OpLoad(vec4_id, OpAccessChain(input_vec4_ptr, inputs[i], index)));
        }
        FinishEntry();
    }

    // Opens the entry point and leaves its first block ready for the body. Inputs and outputs have
    // to be defined first, because AddEntryPoint is given the interface list as it stands at that
    // moment.
    void DefineEntry(spv::ExecutionModel model) {
        DefineInputs(model);
        DefineOutputs(model);
        main = OpFunction(void_id, spv::FunctionControlMask::MaskNone, TypeFunction(void_id));
        AddLabel();
        AddEntryPoint(model, main, "main", interfaces);
        // The control stage declares how many points it writes; the evaluation stage declares the
        // domain, the spacing and the winding.
        if (model == spv::ExecutionModel::TessellationControl) {
            AddExecutionMode(main, spv::ExecutionMode::OutputVertices, OutputVertices);
        } else {
            AddExecutionMode(main, spv::ExecutionMode::Quads);
            AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
        }
    }

    // Closes the block and the function opened by DefineEntry, so it must be the last step of each
    // Emit method.
    void FinishEntry() {
        OpReturn();
        OpFunctionEnd();
    }

    // Declares the built-in that drives the stage, the invocation number or the tessellation
    // coordinate, then the per-vertex arrays. The other built-in's id stays unset and must not be
    // used in that stage.
    void DefineInputs(spv::ExecutionModel model) {
        input_vec4_ptr = TypePointer(spv::StorageClass::Input, vec4_id);
        if (model == spv::ExecutionModel::TessellationControl) {
            invocation_id = Variable(int_id, spv::StorageClass::Input, "gl_InvocationID");
            Decorate(invocation_id, spv::Decoration::BuiltIn, spv::BuiltIn::InvocationId);
        } else {
            tess_coord = Variable(vec3_id, spv::StorageClass::Input, "gl_TessCoord");
            Decorate(tess_coord, spv::Decoration::BuiltIn, spv::BuiltIn::TessCoord);
        }
        input_block = Variable(TypeArray(gl_per_vertex, U32(MaxPatchVertices)), spv::StorageClass::Input, "gl_in");
        const Id input_array = TypeArray(vec4_id, U32(MaxPatchVertices));
        for (const uint32_t location : passed_locations) {
            const Id input = Variable(input_array, spv::StorageClass::Input, "");
            Decorate(input, spv::Decoration::Location, location);
            inputs.push_back(input);
        }
    }

    // The control stage writes arrays of four vertices plus the per-patch levels, while the
    // evaluation stage writes a single vertex. That is why the outputs are indexed by invocation
    // in one stage and stored to directly in the other.
    void DefineOutputs(spv::ExecutionModel model) {
        output_vec4_ptr = TypePointer(spv::StorageClass::Output, vec4_id);
        const bool control = model == spv::ExecutionModel::TessellationControl;
        if (control) {
            output_block =
                Variable(TypeArray(gl_per_vertex, U32(OutputVertices)), spv::StorageClass::Output, "gl_out");
            tess_level_inner = Variable(TypeArray(float_id, U32(2)), spv::StorageClass::Output, "gl_TessLevelInner");
            Decorate(tess_level_inner, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelInner);
            Decorate(tess_level_inner, spv::Decoration::Patch);
            tess_level_outer = Variable(TypeArray(float_id, U32(4)), spv::StorageClass::Output, "gl_TessLevelOuter");
            Decorate(tess_level_outer, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelOuter);
            Decorate(tess_level_outer, spv::Decoration::Patch);
        } else {
            output_block = Variable(gl_per_vertex, spv::StorageClass::Output, "");
        }
        const Id output_type = control ? TypeArray(vec4_id, U32(OutputVertices)) : vec4_id;
        // The same list in the same order as for the inputs, so inputs[i] and outputs[i] share a
        // location.
        for (const uint32_t location : passed_locations) {
            const Id output = Variable(output_type, spv::StorageClass::Output, "");
            Decorate(output, spv::Decoration::Location, location);
            outputs.push_back(output);
        }
    }

private:
    // Every invocation writes the levels: one patch tessellated into exactly two triangles.
    void StoreTessLevels() {
        const Id output_float_ptr = TypePointer(spv::StorageClass::Output, float_id);
        for (uint32_t i = 0; i < 4; ++i) {
            OpStore(OpAccessChain(output_float_ptr, tess_level_outer, U32(i)), float_one);
        }
        for (uint32_t i = 0; i < 2; ++i) {
            OpStore(OpAccessChain(output_float_ptr, tess_level_inner, U32(i)), float_one);
        }
    }

    // Declares a global and records it as part of the interface. Inputs and outputs must be
    // created through here, since one missing from the list would be absent from the entry point.
    // An empty name only skips the debug name.
    Id Variable(Id type, spv::StorageClass storage_class, const char* name) {
        const Id variable = AddGlobalVariable(TypePointer(storage_class, type), storage_class);
        if (*name != '\0') {
            Name(variable, name);
        }
        interfaces.push_back(variable);
        return variable;
    }

    // The vertex may be a constant or an id computed in the shader; int_zero selects the position
    // member.
    Id InputPosition(Id vertex) {
        return OpAccessChain(input_vec4_ptr, input_block, vertex, int_zero);
    }

    Id OutputPosition(Id vertex) {
        return OpAccessChain(output_vec4_ptr, output_block, vertex, int_zero);
    }

    Id U32(uint32_t value) {
        return Constant(uint_id, value);
    }

    Id S32(int32_t value) {
        return Constant(int_id, value);
    }

    // Locations to forward, filled once in the constructor. inputs and outputs run parallel to it.
    std::vector<uint32_t> passed_locations;
    std::vector<Id> interfaces;
    std::vector<Id> inputs;
    std::vector<Id> outputs;

    Id void_id, bool_id, float_id, uint_id, int_id, bvec2_id, vec2_id, vec3_id, vec4_id;
    Id float_one, float_min_one, int_zero;
    Id gl_per_vertex, input_vec4_ptr, output_vec4_ptr;
    Id invocation_id, tess_coord, input_block, output_block, tess_level_inner, tess_level_outer;
    Id main;
};

} // namespace

// Builds a fresh emitter for each call, emits the one requested shader and returns the module as
// SPIR-V words.
std::vector<uint32_t> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info) {
    QuadRectListEmitter emitter{fs_info};
    switch (type) {
    case AuxShaderType::RectListTCS:
        emitter.EmitRectListTCS();
        break;
    case AuxShaderType::QuadListTCS:
        emitter.EmitQuadListTCS();
        break;
    case AuxShaderType::PassthroughTES:
        emitter.EmitPassthroughTES();
        break;
    }
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
