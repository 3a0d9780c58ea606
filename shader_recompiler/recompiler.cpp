/*
 * Turns the machine code of one shader into a structured IR program. TranslateProgram decodes the
 * words, has EmitControlFlowGraph build one IR block per CFG block, and then runs the passes in a
 * fixed order on a single Program. Halfway through, the block edges are dropped and the blocks are
 * regrouped into a syntax list, so the block list and the post order are computed twice, and
 * passes on either side of that point see different graphs. Blocks and instructions come from the
 * caller's pools, while the CFG lives only for the duration of the call.
 */
#include "shader_recompiler/recompiler.h"

#include <vector>

#include <boost/container/flat_set.hpp>
#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/env.h"
#include "common/logging/log.h"
#include "common/switches.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/lane_passes.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/resource_passes.h"
#include "shader_recompiler/ir/passes/srt_passes.h"
#include "shader_recompiler/ir/passes/stage_passes.h"
#include "shader_recompiler/ir/pools.h"
#include "shader_recompiler/ir/validate.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
namespace {

// The usual first instruction of a console shader.
constexpr uint32_t kFirstWord = 0xBEEB03FF;
constexpr size_t kCfgBlockChunk = 64;

}  // namespace

namespace IR {

// Depth-first walk with an explicit stack, so deep graphs can't exhaust the call stack. A block is
// numbered once all its successors have been visited, and its number equals its index in the
// result. For A branching to B and C, which both go to D, the result is D, B, C, A with numbers 0
// to 3. The start block comes last; blocks it can't reach are left out and keep whatever number
// they had.
BlockList PostOrder(Block* start) {
    BlockList result;
    boost::container::small_vector<Block*, 16> stack;
    boost::container::flat_set<Block*> visited;
    stack.push_back(start);
    visited.insert(start);
    while (!stack.empty()) {
        Block* const block = stack.back();
        stack.pop_back();
        Block* next = nullptr;
        for (Block* successor : block->ImmSuccessors()) {
            if (!visited.contains(successor)) {
                next = successor;
                break;
            }
        }
        // The block goes back under its successor and is looked at again later. Marking the
        // successor as visited at once keeps it from being pushed a second time through another
        // path or a loop.
        if (next != nullptr) {
            visited.insert(next);
            stack.push_back(block);
            stack.push_back(next);
            continue;
        }
        block->SetPostOrderNumber(static_cast<uint32_t>(result.size()));
        result.push_back(block);
    }
    return result;
}

}  // namespace IR

// Keeps the order of the syntax list and skips the nodes that only describe structure. The first
// loop counts the blocks so that the result is allocated once.
IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list) {
    size_t count = 0;
    for (const IR::AbstractSyntaxNode& node : syntax_list)
        count += node.type == IR::AbstractSyntaxNode::Type::Block ? 1 : 0;
    IR::BlockList blocks;
    blocks.reserve(count);
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        if (node.type == IR::AbstractSyntaxNode::Type::Block)
            blocks.push_back(node.data.block);
    }
    return blocks;
}

// Needs two loops over the CFG: a branch may lead to a block later in the list, whose ir_block is
// set only when the first loop has reached it.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg, RuntimeInfo& runtime_info,
                          const Profile& profile) {
    Gcn::Translator translator(program.info, runtime_info, profile);
    for (Gcn::Block& gcn_block : cfg.blocks) {
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        gcn_block.ir_block = block;
        // The back pointer refers to a CFG node, which TranslateProgram holds as a local, so it
        // must not be followed after that call returns.
        block->SetGcnBlock(&gcn_block);
        // end_index is inclusive, hence the + 1: indices 4 to 6 give three instructions.
        const auto insts =
            cfg.inst_list.subspan(gcn_block.begin_index, gcn_block.end_index - gcn_block.begin_index + 1);
        translator.Translate(block, gcn_block.begin, gcn_block.cond, insts);
        program.blocks.push_back(block);
    }
    ASSERT_MSG(!program.blocks.empty(), "Shader has no instructions");
    translator.EmitPrologue(program.blocks.front());
    // Checked once for all blocks, so a failure in one block doesn't keep the others from being
    // translated first.
    ASSERT_MSG(!program.info.translation_failed, "Shader translation has failed");

    for (Gcn::Block& gcn_block : cfg.blocks) {
        if (gcn_block.branch_true != nullptr)
            gcn_block.ir_block->AddBranch(gcn_block.branch_true->ir_block);
        if (gcn_block.branch_false != nullptr)
            gcn_block.ir_block->AddBranch(gcn_block.branch_false->ir_block);
    }
    // The first block is where the shader is entered and holds the prologue: a branch back to it would run the
    // prologue again and leaves its registers without a value from outside the loop.
    ASSERT_MSG(program.blocks.front()->ImmPredecessors().empty(), "Shader branches back to its first instruction");
    // Must follow the loop that adds the branches, since the walk goes by the successors of each
    // block.
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
}

void PassValidator::After(const char* pass) const {
    if (on)
        IR::ValidateProgramOrStop(program, pass);
}

// The switch is read on the first call and kept for the life of the process; changing it later has
// no effect.
bool ValidatesEachPass() {
    static const bool on = EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_VALIDATE_IR_PASSES"), false);
    return on;
}

// The returned program points to blocks from the pools, so the pools must outlive it, and it must
// be finished with before the same pools are passed in again.
IR::Program TranslateProgram(std::span<const uint32_t> code, Pools& pools, Info& info, RuntimeInfo& runtime_info,
                             const Profile& profile, const PassSwitches& switches) {
    // An unexpected first word only logs a warning and translation goes on. The test for empty
    // code comes first because front() needs an element.
    if (code.empty() || code.front() != kFirstWord)
        LOG_WARNING("Render.Recompiler", "First instruction is not s_mov_b32 vcc_hi, #imm");

    IR::Program program{info};
    // The instructions outlive the graph, which refers to them, but not the call.
    std::vector<Gcn::GcnInst> insts;
    // An instruction takes at least one word, so the word count is an upper bound.
    insts.reserve(code.size());
    Gcn::GcnCodeSlice slice(code);
    Gcn::GcnDecodeContext decoder;
    while (!slice.atEnd())
        insts.push_back(decoder.decodeInstruction(slice));

    // Has to come before the first block is created, or it would release blocks of this program.
    pools.ReleaseContents();

    Common::ObjectPool<Gcn::Block> cfg_block_pool{kCfgBlockChunk};
    Gcn::CFG cfg(cfg_block_pool, insts);
    EmitControlFlowGraph(program, pools, cfg, runtime_info, profile);

    // The passes, in their fixed order.
    const PassValidator validator{program, ValidatesEachPass()};
    validator.After("translation");
    InjectClipDistanceAttributes(program, runtime_info);
    validator.After("InjectClipDistanceAttributes");
    if (!profile.support_float64) {
        Optimization::LowerFp64ToFp32(program);
        validator.After("LowerFp64ToFp32");
    }
    Optimization::SsaRewritePass(program);
    validator.After("SsaRewritePass");
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    validator.After("ConstantPropagationPass");
    if (info.sw_stage == SwStage::TessellationControl) {
        Optimization::TessellationPreprocess(program, runtime_info);
        validator.After("TessellationPreprocess");
        Optimization::HullShaderTransform(program, runtime_info);
        validator.After("HullShaderTransform");
    } else if (info.sw_stage == SwStage::TessellationEval) {
        Optimization::TessellationPreprocess(program, runtime_info);
        validator.After("TessellationPreprocess");
        Optimization::DomainShaderTransform(program, runtime_info);
        validator.After("DomainShaderTransform");
    }
    Optimization::RingAccessElimination(program, runtime_info);
    validator.After("RingAccessElimination");
    if (switches.read_lane_elimination) {
        Optimization::ReadLaneEliminationPass(program);
        validator.After("ReadLaneEliminationPass");
    }
    IR::DumpProgram(program, info, "pre-res-discover.");
    // The list made here is what ResourcePatchingPass works from, as that pass isn't handed the
    // program. Whatever runs in between must leave the listed resources usable.
    const Optimization::ResourceDiscoveryList discovered = Optimization::ResourceDiscoverPass(program, profile);
    validator.After("ResourceDiscoverPass");
    Optimization::FlattenExtendedUserdataPass(program);
    validator.After("FlattenExtendedUserdataPass");
    IR::DumpProgram(program, info, "pre-res-patch.");
    Optimization::ResourcePatchingPass(info, discovered, profile);
    validator.After("ResourcePatchingPass");
    Optimization::LowerBufferFormatToRaw(program);
    validator.After("LowerBufferFormatToRaw");
    if (switches.shared_memory_simplify) {
        Optimization::SharedMemorySimplifyPass(program, profile);
        validator.After("SharedMemorySimplifyPass");
    }
    Optimization::SharedMemoryToStoragePass(program, runtime_info, profile);
    validator.After("SharedMemoryToStoragePass");
    Optimization::LowerUserClipPlanes(program, runtime_info);
    validator.After("LowerUserClipPlanes");
    if (switches.phi_simplification) {
        Optimization::PhiSimplificationPass(program);
        validator.After("PhiSimplificationPass");
    }
    if (switches.inverse_ballot_elimination) {
        Optimization::InverseBallotEliminationPass(program);
        validator.After("InverseBallotEliminationPass");
    }
    Optimization::LowerHardwareIntrinsics(program);
    validator.After("LowerHardwareIntrinsics");
    IR::DumpProgram(program, info, "pre-lower-phi.");

    // The edges go before the phis do, so the program is checked once both are gone.
    for (IR::Block* block : program.blocks) {
        // The old edges describe the unstructured graph. From here until BuildASL has run, a pass
        // can't rely on predecessors or successors.
        block->ClearRegDefs();
        block->ImmPredecessors().clear();
        block->ImmSuccessors().clear();
    }
    Optimization::LowerPhisToRegsPass(program);
    validator.After("LowerPhisToRegsPass");

    // The CFG still links to the IR blocks through ir_block, so the structure can be built without
    // the cleared edges.
    program.syntax_list = Gcn::BuildASL(pools, cfg, info);
    program.blocks = GenerateBlocks(program.syntax_list);
    // The first syntax node must be a block, as its data is read without checking the type. The
    // order from EmitControlFlowGraph is stale by now, and the later ConstantPropagationPass
    // depends on the new one.
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().data.block);
    validator.After("structuring");

    Optimization::SsaRepairPass(program);
    validator.After("SsaRepairPass");
    // Second run: the phis were lowered to registers before structuring, so SSA form has to be
    // rebuilt on the new graph.
    Optimization::SsaRewritePass(program);
    validator.After("SsaRewritePass");
    Optimization::SharedMemoryBarrierPass(program, runtime_info, profile);
    validator.After("SharedMemoryBarrierPass");
    Optimization::DeadCodeEliminationPass(program);
    validator.After("DeadCodeEliminationPass");
    Optimization::LowerWave64BallotPass(program, runtime_info, profile);
    validator.After("LowerWave64BallotPass");
    if (switches.constant_propagation) {
        Optimization::ConstantPropagationPass(program.post_order_blocks);
        validator.After("ConstantPropagationPass");
    }
    // One of the two cleanups runs whatever the switch says; the DeadCodeEliminationPass further
    // up doesn't depend on it.
    if (switches.dead_code_elimination) {
        Optimization::DeadCodeEliminationPass(program);
        validator.After("DeadCodeEliminationPass");
    } else {
        Optimization::RemoveStatementsWithoutEffect(program);
        validator.After("RemoveStatementsWithoutEffect");
    }
    if (info.sw_stage == SwStage::Fragment && profile.needs_interpolated_integer_fix == 1) {
        Optimization::InterpolatedIntegerPass(program);
        validator.After("InterpolatedIntegerPass");
    }
    // Runs after the last pass that changes the program here; a pass added below it could make the
    // collected info out of date.
    Optimization::CollectShaderInfoPass(program, profile);
    validator.After("CollectShaderInfoPass");
    IR::DumpProgram(program, info);
    return program;
}

}  // namespace Shader
