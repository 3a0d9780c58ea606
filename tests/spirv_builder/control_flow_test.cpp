// Blocks and functions: forward labels, deferred phis, function variables and calls.
#include <algorithm>
#include <tuple>

#include <boost/container/small_vector.hpp>
#include <gtest/gtest.h>

#include "shader_fixture.h"
#include "spirv_check.h"

namespace {

using Sirit::Id;
using SpirvCheck::Instructions;

// entry -> (then | other -> other_tail) -> merge, with two phis in merge created before their values exist.
TEST(SpirvControlFlow, ForwardLabelsAndDeferredPhisPatchInCreationOrder) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    shader.Begin();
    // These labels exist before their blocks do, so the branch can name all of its targets;
    // AddLabel with the same id places each block later.
    const Id then_label = m.OpLabel();
    const Id other_label = m.OpLabel();
    const Id other_tail = m.OpLabel();
    const Id merge_label = m.OpLabel();
    // The merge instruction has to come directly before the conditional branch of its block.
    m.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    m.OpBranchConditional(m.ConstantTrue(shader.bool_type), then_label, other_label);

    m.AddLabel(then_label);
    const Id then_value = m.OpIAdd(shader.u32, m.Constant(shader.u32, 1u), m.Constant(shader.u32, 2u));
    m.OpBranch(merge_label);
    // The other side continues in a block of its own, as an emitter that opens blocks inside an IR block does.
    m.AddLabel(other_label);
    // From here on the side that began at other_label reaches the merge block from other_tail, so
    // other_label is not a predecessor of the merge block.
    m.OpBranch(other_tail);
    m.AddLabel(other_tail);
    const Id other_value = m.OpIMul(shader.u32, m.Constant(shader.u32, 3u), m.Constant(shader.u32, 4u));
    m.OpBranch(merge_label);

    m.AddLabel(merge_label);
    // The parent lists come as the emitters hold them: a small inline vector, and a plain array.
    const boost::container::small_vector<Id, 32> parents_u32{then_label, other_label};
    // The reverse order of the u32 list, so the callback's record shows whether each phi keeps its
    // own parent order.
    const Id parents_f32[] = {other_label, then_label};
    // Phis have to be the first instructions of a block, so both are created before the add that
    // uses them. The add can already name their ids while their operands are still open.
    const Id phi_u32 = m.DeferredOpPhi(shader.u32, parents_u32);
    const Id phi_f32 = m.DeferredOpPhi(shader.f32, parents_f32);
    m.OpFAdd(shader.f32, phi_f32, m.OpConvertUToF(shader.f32, phi_u32));

    std::vector<std::pair<std::size_t, Id>> calls;
    m.PatchDeferredPhi([&](std::size_t index, Id parent) -> std::pair<Id, Id> {
        // Recorded before it is counted: calls 1 and 2 belong to the u32 phi and calls 3 and 4 to
        // the f32 phi.
        calls.emplace_back(index, parent);
        // Constants declared while patching still land in their section.
        const bool is_u32 = calls.size() <= 2;
        // A phi must name the block that really branches to it. The parent given at creation is
        // where that side began, so other_label is replaced by other_tail, while then_label is
        // already right.
        const Id exit_label = parent == other_label ? other_tail : parent;
        if (is_u32) {
            return {parent == then_label ? then_value : other_value, exit_label};
        }
        return {m.Constant(shader.f32, parent == then_label ? 1.0f : 2.0f), exit_label};
    });
    // The index counts within one phi and starts again at 0 for the second. The phis come in
    // creation order, each with its parents as they were given.
    const std::vector<std::pair<std::size_t, Id>> expected_calls{
        {0, then_label}, {1, other_label}, {0, other_label}, {1, then_label}};
    EXPECT_EQ(calls, expected_calls);

    const auto words = shader.End();
    const auto insts = Instructions(words);
    // Skips the result type and result id and returns the value and parent pairs. A phi that is
    // not found gives an empty list, so the comparison fails instead of reading past the end.
    const auto phi_operands = [&](Id phi) {
        const auto it = SpirvCheck::Find(insts, spv::Op::OpPhi, phi.value);
        return it == insts.end() ? std::vector<std::uint32_t>{}
                                 : std::vector<std::uint32_t>(it->operands.begin() + 2, it->operands.end());
    };
    EXPECT_EQ(phi_operands(phi_u32),
              (std::vector<std::uint32_t>{then_value.value, then_label.value, other_value.value, other_tail.value}));
    // Asking for 2.0 and 1.0 again must return the ids made during patching, so this also relies
    // on equal constants sharing one id.
    EXPECT_EQ(phi_operands(phi_f32),
              (std::vector<std::uint32_t>{m.Constant(shader.f32, 2.0f).value, other_tail.value,
                                          m.Constant(shader.f32, 1.0f).value, then_label.value}));
    EXPECT_VALID_SPIRV(words);
}

TEST(SpirvControlFlow, LoopWithBackEdgeToAnEarlierLabel) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    // The label of the first block is kept because the loop's phi needs it as a parent.
    const Id entry_label = shader.Begin();
    const Id header = m.OpLabel();
    const Id body = m.OpLabel();
    const Id continue_label = m.OpLabel();
    const Id merge = m.OpLabel();
    m.OpBranch(header);
    m.AddLabel(header);
    // The second parent is the continue block, which is not emitted yet and whose value does not
    // exist yet either; that is why the phi is deferred.
    const Id parents[] = {entry_label, continue_label};
    const Id counter = m.DeferredOpPhi(shader.u32, parents);
    // The loop merge must be the last instruction before the header's branch, so the exit test
    // sits in the body block instead.
    m.OpLoopMerge(merge, continue_label, spv::LoopControlMask::MaskNone);
    m.OpBranch(body);
    m.AddLabel(body);
    // The counter enters the body as 0, 1, 2, 3 and 4; at 4 the comparison holds and the loop
    // leaves after four increments.
    const Id done = m.OpUGreaterThanEqual(shader.bool_type, counter, m.Constant(shader.u32, 4u));
    m.OpBranchConditional(done, merge, continue_label);
    m.AddLabel(continue_label);
    const Id next = m.OpIAdd(shader.u32, counter, m.Constant(shader.u32, 1u));
    m.OpBranch(header);
    m.AddLabel(merge);
    // Index 0 is the entry edge with the start value 0, index 1 the back edge with the incremented
    // counter. Both parents branch to the header themselves, so they are returned unchanged.
    m.PatchDeferredPhi([&](std::size_t index, Id parent) {
        return std::pair{index == 0 ? m.Constant(shader.u32, 0u) : next, parent};
    });
    EXPECT_VALID_SPIRV(shader.End());
}

TEST(SpirvControlFlow, FunctionVariablesLandInTheFirstBlock) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    const Id table_type = m.TypeArray(shader.u32, m.Constant(shader.u32, 3u));
    const Id table_value = m.ConstantComposite(table_type, m.Constant(shader.u32, 5u), m.Constant(shader.u32, 6u),
                                               m.Constant(shader.u32, 7u));
    const Id function_pointer = m.TypePointer(spv::StorageClass::Function, table_type);
    // A global with an initialiser, the way zeroed clip distances are declared.
    const Id private_table =
        shader.Global(m.TypePointer(spv::StorageClass::Private, table_type), spv::StorageClass::Private,
                      m.ConstantComposite(table_type, m.Constant(shader.u32, 0u), m.Constant(shader.u32, 0u),
                                          m.Constant(shader.u32, 0u)));

    // One variable asked for before the first label, one in a later block.
    shader.entry = m.OpFunction(shader.void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(shader.void_type));
    // The function is opened by hand so that this request can come before any block exists.
    const Id early = m.AddLocalVariable(function_pointer);
    const Id first_label = m.AddLabel();
    m.OpStore(early, table_value);
    const Id second_label = m.OpLabel();
    m.OpBranch(second_label);
    m.AddLabel(second_label);
    // Asked for in the second block, but SPIR-V allows function variables only at the start of a
    // function's first block, so the module has to move it there.
    const Id late = m.AddLocalVariable(function_pointer, table_value);
    const Id element_pointer = m.TypePointer(spv::StorageClass::Function, shader.u32);
    // Reads element 2 of the initialised table, which is 7, so the late variable is used in the
    // block that asked for it.
    const Id value = m.OpLoad(shader.u32, m.OpAccessChain(element_pointer, late, m.Constant(shader.u32, 2u)));
    m.OpStore(m.OpAccessChain(m.TypePointer(spv::StorageClass::Private, shader.u32), private_table,
                              m.Constant(shader.u32, 0u)),
              value);
    const auto words = shader.End();

    const auto insts = Instructions(words);
    // OpLabel has no result type, so its id is the first operand.
    const auto label_at = SpirvCheck::Find(insts, spv::Op::OpLabel, first_label.value, 0);
    ASSERT_NE(label_at, insts.end());
    // The label and the two instructions after it must exist before the loop indexes them.
    ASSERT_GE(insts.end() - label_at, 3);
    // The variables are expected right behind the first label in the order they were asked for:
    // `early` at offset 1 without an initialiser, `late` at offset 2 with the table.
    for (const auto& [offset, variable, initializer] : {std::tuple{1, early, Id{}}, std::tuple{2, late, table_value}}) {
        const SpirvCheck::Inst& inst = label_at[offset];
        EXPECT_EQ(inst.op, spv::Op::OpVariable);
        EXPECT_EQ(inst.operands.at(1), variable.value);
        EXPECT_EQ(inst.operands.at(2), static_cast<std::uint32_t>(spv::StorageClass::Function));
        // Type, result id and storage class make three operands; an initialiser adds the fourth.
        EXPECT_EQ(inst.operands.size(), initializer.value != 0 ? 4u : 3u);
    }
    EXPECT_VALID_SPIRV(words);
}

TEST(SpirvControlFlow, HelperFunctionsBeforeMainWithParametersAndCalls) {
    ShaderFixture shader;
    Sirit::Module& m = shader.module;
    // u32 helper(u32 a, u32 b) { if (a < b) return b - a; return a - b; }
    const Id helper = m.Name(m.OpFunction(shader.u32, spv::FunctionControlMask::MaskNone,
                                          m.TypeFunction(shader.u32, shader.u32, shader.u32)),
                             "helper");
    // Parameters come straight after OpFunction and before the first label, in the order and with
    // the types of the function type.
    const Id a = m.OpFunctionParameter(shader.u32);
    const Id b = m.OpFunctionParameter(shader.u32);
    m.AddLabel();
    const Id less = m.OpLabel();
    const Id rest = m.OpLabel();
    const Id is_less = m.OpULessThan(shader.bool_type, a, b);
    // Only the false side and the merge block are the same here. The other side returns by itself,
    // so nothing joins in `rest` and no phi is needed.
    m.OpSelectionMerge(rest, spv::SelectionControlMask::MaskNone);
    m.OpBranchConditional(is_less, less, rest);
    m.AddLabel(less);
    m.OpReturnValue(m.OpISub(shader.u32, b, a));
    m.AddLabel(rest);
    m.OpReturnValue(m.OpISub(shader.u32, a, b));
    // The helper has to be closed before Begin opens main, because SPIR-V functions do not nest.
    m.OpFunctionEnd();

    shader.Begin();
    const Id local = m.AddLocalVariable(m.TypePointer(spv::StorageClass::Function, shader.u32));
    // With 3 and 9 the helper takes the `less` side and would return 9 - 3 = 6. The module is only
    // validated here, not run.
    m.OpStore(local, m.OpFunctionCall(shader.u32, helper, m.Constant(shader.u32, 3u), m.Constant(shader.u32, 9u)));
    EXPECT_VALID_SPIRV(shader.End());
}

} // namespace
