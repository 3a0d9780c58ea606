/*
 * Builds a complete fragment shader module that demotes a fragment when one of its interpolated
 * clip distances is negative. The constructor scans the export semantics for clip distances and
 * records their positions; EmitDiscardShader then declares one vec4 input per export involved and
 * emits a test per distance. Assembling comes last, once the whole module has been emitted. The
 * shader writes no outputs.
 */
#include <utility>

#include <fmt/format.h>
#include <sirit/sirit.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"

namespace Shader::Backend::SPIRV {
namespace {

using Sirit::Id;

// Relies on the eight clip distances being consecutive enumerators: ClipDist0 + 7 is accepted,
// ClipDist0 + 8 is not.
constexpr bool IsClipDistance(Output code) {
    const auto value = static_cast<uint32_t>(code);
    return value >= static_cast<uint32_t>(Output::ClipDist0) && value < static_cast<uint32_t>(Output::ClipDist0) + 8;
}

class DiscardShaderEmitter : public Sirit::Module {
public:
    // The module header version is SPIR-V 1.5. Scanning export first and component second gives
    // planes the order that EmitDiscardShader depends on.
    explicit DiscardShaderEmitter(const std::array<std::array<Output, 4>, 3>& export_semantics)
        : Sirit::Module{0x10500} {
        for (uint32_t e = 0; e < export_semantics.size(); ++e) {
            for (uint32_t j = 0; j < 4; ++j) {
                if (IsClipDistance(export_semantics[e][j])) {
                    planes.emplace_back(e, j);
                }
            }
        }
    }

    void EmitDiscardShader() {
        // Pairs are collected export by export, so their distinct exports come out in ascending order.
        std::vector<uint32_t> locations;
        // Comparing with the last entry is enough because planes is sorted: (0,1), (0,3), (2,0)
        // give locations 0 and 2.
        for (const auto& [e, j] : planes) {
            if (locations.empty() || locations.back() != e) {
                locations.push_back(e);
            }
        }
        ASSERT_MSG(locations.size() <= 2, "more than 2 clip planes locations");

        AddExtension("SPV_EXT_demote_to_helper_invocation");
        AddCapability(spv::Capability::Shader);
        AddCapability(spv::Capability::DemoteToHelperInvocationEXT);
        SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);

        const Id void_id = TypeVoid();
        const Id bool_id = TypeBool();
        const Id float_id = TypeFloat(32);
        const Id vec4_id = TypeVector(float_id, 4);
        const Id float_zero = Constant(float_id, 0.0f);
        const Id input_ptr = TypePointer(spv::StorageClass::Input, vec4_id);

        std::vector<Id> interfaces;
        for (size_t n = 0; n < locations.size(); ++n) {
            const Id input = AddGlobalVariable(input_ptr, spv::StorageClass::Input);
            // The input location is the export's array index, so the preceding stage has to write
            // that export at the same location.
            Decorate(input, spv::Decoration::Location, locations[n]);
            Name(input, fmt::format("ccdist{}_in", n));
            interfaces.push_back(input);
        }

        const Id main = OpFunction(void_id, spv::FunctionControlMask::MaskNone, TypeFunction(void_id));
        AddLabel();
        std::vector<Id> loaded;
        for (size_t n = 0; n < locations.size(); ++n) {
            loaded.push_back(OpLoad(vec4_id, interfaces[n]));
            Name(loaded.back(), fmt::format("ccdist{}", n));
        }
        // The tests run one after another, so any negative distance demotes the fragment. Zero
        // passes, and so does NaN, because an ordered comparison with NaN is false. With no planes
        // the loop is skipped and locations.front() is never reached.
        for (const auto& [e, j] : planes) {
            // Works only with at most two locations, as asserted above; a third would be read from
            // the second input.
            const size_t n = e == locations.front() ? 0 : 1;
            const Id distance = OpCompositeExtract(float_id, loaded[n], j);
            Name(distance, fmt::format("plane{}", j + 4 * e));
            // The invocation stays alive as a helper so its neighbours' derivatives remain defined.
            const Id negative = OpFOrdLessThan(bool_id, distance, float_zero);
            const Id demote = OpLabel();
            const Id merge = OpLabel();
            // SPIR-V requires the merge instruction directly before the conditional branch. The
            // merge block then becomes the current block, where the next test or the return is
            // placed.
            OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
            OpBranchConditional(negative, demote, merge);
            AddLabel(demote);
            OpDemoteToHelperInvocation();
            OpBranch(merge);
            AddLabel(merge);
        }
        OpReturn();
        OpFunctionEnd();
        // The entry point has to list the input variables it uses, hence the interfaces collected
        // earlier.
        AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", interfaces);
        AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    }

private:
    std::vector<std::pair<uint32_t, uint32_t>> planes; // (export, component)
};

} // namespace

std::vector<uint32_t> EmitDiscardFragmentShader(const std::array<std::array<Output, 4>, 3>& export_semantics) {
    DiscardShaderEmitter emitter{export_semantics};
    emitter.EmitDiscardShader();
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
