/*
 * Cuts a decoded instruction list into basic blocks, links them, and moves code that depends on
 * the execution mask into blocks of its own. The CFG constructor runs the whole job: branches
 * yield labels, neighbouring labels bound a block, and the last instruction of a block decides its
 * successors. Divergence scopes are split afterwards, and blocks without a predecessor are
 * dropped. The steps share index_to_pc, which maps instruction indices to byte offsets and must be
 * complete before a branch target is checked.
 */
#include "shader_recompiler/frontend/control_flow_graph.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

// Gives the condition under which a block ending in inst takes branch_true. For a block that
// merely falls through, LinkBlocks replaces the result with True.
IR::Condition BranchCondition(const GcnInst& inst) {
    if (inst.IsCmpx())
        return IR::Condition::Execnz;
    switch (inst.opcode) {
    case Opcode::S_CBRANCH_SCC0: return IR::Condition::Scc0;
    case Opcode::S_CBRANCH_SCC1: return IR::Condition::Scc1;
    case Opcode::S_CBRANCH_VCCZ: return IR::Condition::Vccz;
    case Opcode::S_CBRANCH_VCCNZ: return IR::Condition::Vccnz;
    case Opcode::S_CBRANCH_EXECZ: return IR::Condition::Execz;
    case Opcode::S_CBRANCH_EXECNZ: return IR::Condition::Execnz;
    default: return IR::Condition::True;
    }
}

// The decoder uses the code of a scalar destination above 103 as its field, so a 64-bit write to
// EXEC shows up as ExecLo in dst[0]. The implicit write of S_AND_SAVEEXEC_B64 is not seen here, so
// OpensScope names that opcode itself.
bool WritesExec(const GcnInst& inst) {
    return inst.dst[0].field == OperandField::ExecLo;
}

bool ClosesScope(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_ENDPGM:
    case Opcode::S_CBRANCH_EXECZ: return true;
    case Opcode::S_MOV_B64:
    case Opcode::S_ANDN2_B64: return WritesExec(inst);
    default: return false;
    }
}

// S_ANDN2_B64 on EXEC both closes and opens a scope, as between the two sides of a condition: the
// vector code before and after it runs for different lanes.
bool OpensScope(const GcnInst& inst) {
    return inst.opcode == Opcode::S_AND_SAVEEXEC_B64 || (inst.opcode == Opcode::S_ANDN2_B64 && WritesExec(inst)) ||
           inst.IsCmpx();
}

// Instructions that only run for the lanes of EXEC: everything vector except the lane reads and writes. An export
// runs for the whole wave, EXEC being its valid mask: inside the guarded block a pixel export could not kill the
// lanes outside EXEC.
bool IsGuarded(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
    case InstCategory::ScalarMemory:
    case InstCategory::FlowControl:
    case InstCategory::Export: return false;
    default: break;
    }
    return inst.opcode != Opcode::V_READLANE_B32 && inst.opcode != Opcode::V_WRITELANE_B32 &&
           inst.opcode != Opcode::V_READFIRSTLANE_B32;
}

}  // namespace

std::optional<std::uint32_t> ResolveSetPcTarget(std::span<const GcnInst> insts, std::uint32_t index,
                                                std::span<const std::uint32_t> index_to_pc) {
    if (index < 3 || index >= insts.size() || index >= index_to_pc.size())
        return std::nullopt;
    const GcnInst& getpc = insts[index - 3];
    const GcnInst& add = insts[index - 2];
    const GcnInst& setpc = insts[index];
    if (getpc.opcode != Opcode::S_GETPC_B64 || setpc.opcode != Opcode::S_SETPC_B64 ||
        (add.opcode != Opcode::S_ADD_U32 && add.opcode != Opcode::S_SUB_U32))
        return std::nullopt;
    // One register pair has to run through the pattern: written by S_GETPC_B64, its low half
    // adjusted, then jumped through. Otherwise the literal is no distance from the S_GETPC_B64.
    if (getpc.dst[0].code != setpc.src[0].code || getpc.dst[0].code != add.dst[0].code)
        return std::nullopt;
    if (add.src_count <= 1 || add.src[1].field != OperandField::Literal)
        return std::nullopt;
    // S_GETPC_B64 yields the address of the instruction after it. At 0x10 with a length of 4 the
    // base is 0x14, and adding a literal 0x20 gives 0x34. The sum wraps at 32 bits, so a negative
    // distance may also come as a large literal of S_ADD_U32.
    const std::uint32_t base = index_to_pc[index - 3] + getpc.length;
    const std::uint32_t offset = add.src[1].code;
    const std::uint32_t sum = add.opcode == Opcode::S_SUB_U32 ? base - offset : base + offset;
    LOG_DEBUG("Render.Recompiler", "SetPC target: {} + {} = {}", base,
              add.opcode == Opcode::S_SUB_U32 ? -static_cast<std::int64_t>(offset) : std::int64_t{offset}, sum);
    return sum & ~3u;
}

CFG::CFG(Common::ObjectPool<Block>& block_pool_, std::span<const GcnInst> insts)
    : block_pool{block_pool_}, inst_list{insts} {
    // The extra entry holds the end of the code, so index + 1 can be looked up for the last
    // instruction too.
    index_to_pc.resize(inst_list.size() + 1);
    labels.reserve(32);
    // The order matters: splitting moves successors and predecessor counts to new blocks and so
    // needs the links, and removal goes by the final counts.
    EmitLabels();
    EmitBlocks();
    LinkBlocks();
    SplitDivergenceScopes();
    RemoveUnreachableBlocks();
}

std::uint32_t CFG::GetIndex(std::uint32_t offset) const {
    if (offset == 0)
        return 0;
    // The table ascends once EmitLabels has filled it. Instruction lengths 4, 8 and 4 make it 0,
    // 4, 12, 16: offsets 6 and 12 both give 2, and the end at 16 gives 3.
    const auto it = std::lower_bound(index_to_pc.begin(), index_to_pc.end(), offset);
    return static_cast<std::uint32_t>(it - index_to_pc.begin());
}

void CFG::AddLabel(std::uint32_t label) {
    // Duplicates are dropped once all labels are in: a search per label would make the pass quadratic.
    labels.push_back(label);
}

void CFG::CheckTarget(std::uint32_t target, std::uint32_t pc) const {
    // Targets come from guest code: one outside the code, or inside an instruction, would make a block past the
    // instruction list.
    const bool boundary = std::binary_search(index_to_pc.begin(), index_to_pc.end(), target);
    ASSERT_MSG(boundary, "branch target {:#x} of the branch at {:#x} is not an instruction boundary of the code "
               "(0 to {:#x})", target, pc, index_to_pc.back());
}

// EmitLabels and LinkBlocks both resolve the same jump through here, so the block lookup finds the
// label made for it.
std::uint32_t CFG::SetPcTarget(std::uint32_t index, std::uint32_t pc) const {
    const auto target = ResolveSetPcTarget(inst_list, index, index_to_pc);
    ASSERT_MSG(target.has_value(),
               "S_SETPC_B64 without a resolvable offset at PC {:#x} (Index {}): Involved instructions not "
               "recognized or invalid pattern",
               pc, index);
    return *target;
}

void CFG::EmitLabels() {
    AddLabel(0);
    std::uint32_t pc = 0;
    // The offsets come first because CheckTarget searches the whole table, and a forward branch
    // points at later entries.
    for (std::size_t i = 0; i < inst_list.size(); ++i) {
        index_to_pc[i] = pc;
        pc += inst_list[i].length;
    }
    index_to_pc[inst_list.size()] = pc;

    for (std::uint32_t i = 0; i < inst_list.size(); ++i) {
        const GcnInst& inst = inst_list[i];
        const std::uint32_t at = index_to_pc[i];
        const std::uint32_t next = at + inst.length;
        if (inst.IsUnconditionalBranch()) {
            const std::uint32_t target =
                inst.opcode == Opcode::S_SETPC_B64 ? SetPcTarget(i, at) : inst.BranchTarget(at);
            CheckTarget(target, at);
            AddLabel(target);
            // Control does not fall through to here, but the code still needs a block of its own;
            // without a predecessor it is removed at the end.
            AddLabel(next);
        } else if (inst.IsConditionalBranch()) {
            const std::uint32_t target = inst.BranchTarget(at);
            CheckTarget(target, at);
            if (target != next) {
                AddLabel(target);
                AddLabel(next);
            }
        } else if (inst.opcode == Opcode::S_ENDPGM) {
            // After a final S_ENDPGM this is the end of the code, which EmitBlocks needs as the
            // upper bound of the last block.
            AddLabel(next);
        }
    }
    std::sort(labels.begin(), labels.end());
    // unique drops only neighbouring duplicates, hence the sort. A repeated label would make a
    // block without instructions.
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
}

void CFG::EmitBlocks() {
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        const std::uint32_t begin = labels[i];
        const std::uint32_t end = labels[i + 1];
        Block* block = block_pool.Create();
        block->begin = begin;
        block->end = end;
        block->begin_index = GetIndex(begin);
        // end is exclusive, end_index inclusive: with instructions at 0, 4 and 12, a block from 0
        // to 12 gets 2 - 1 = 1.
        block->end_index = GetIndex(end) - 1;
        block->end_inst = inst_list[block->end_index];
        block->cond = BranchCondition(block->end_inst);
        blocks.insert(*block);
    }
}

// Finds a block only by its first offset. The end of the code passes CheckTarget but starts no
// block, so a branch to it stops here.
Block* CFG::BlockAt(std::uint32_t begin) {
    const auto it = blocks.find(begin);
    ASSERT(it != blocks.end());
    return &*it;
}

void CFG::LinkBlocks() {
    for (Block& block : blocks) {
        const GcnInst& last = block.end_inst;
        block.end_class = EndClass::Branch;
        if (!last.IsTerminateInstruction()) {
            // A block that only falls through has one successor, whatever its last instruction: an EXEC-writing
            // compare before a label would otherwise leave an Execnz block without its other edge.
            block.cond = IR::Condition::True;
            block.branch_true = BlockAt(block.end);
            ++block.branch_true->num_predecessors;
            continue;
        }
        const std::uint32_t pc = block.end - last.length;
        if (last.IsUnconditionalBranch()) {
            const std::uint32_t target =
                last.opcode == Opcode::S_SETPC_B64 ? SetPcTarget(block.end_index, pc) : last.BranchTarget(pc);
            block.branch_true = BlockAt(target);
            ++block.branch_true->num_predecessors;
        } else if (last.IsConditionalBranch()) {
            const std::uint32_t target = last.BranchTarget(pc);
            Block* next = BlockAt(block.end);
            // Both outcomes lead to the same block, so the edge is stored and counted once and
            // branch_false stays null.
            if (target == block.end) {
                block.cond = IR::Condition::True;
                block.branch_true = next;
            } else {
                block.branch_true = BlockAt(target);
                block.branch_false = next;
                ++block.branch_true->num_predecessors;
            }
            ++next->num_predecessors;
        } else if (last.opcode == Opcode::S_ENDPGM) {
            block.end_class = EndClass::Exit;
        } else {
            UNREACHABLE();
        }
    }
}

// Cuts block into the part before the first guarded instruction, the guarded range and, if
// anything is left, the rest. Unguarded instructions between guarded ones go along with them.
// first_candidate must lie after block.begin_index, or the shortened block could end up empty.
bool CFG::SplitScope(Block& block, std::uint32_t first_candidate, std::uint32_t last_candidate) {
    std::optional<std::uint32_t> first;
    std::uint32_t last = 0;
    for (std::uint32_t i = first_candidate; i <= last_candidate; ++i) {
        if (IsGuarded(inst_list[i])) {
            if (!first)
                first = i;
            last = i;
        }
    }
    if (!first)
        return false;

    Block* guarded = block_pool.Create();
    guarded->begin = index_to_pc[*first];
    guarded->end = index_to_pc[last + 1];
    guarded->begin_index = *first;
    guarded->end_index = last;
    guarded->end_inst = inst_list[last];
    guarded->num_predecessors = 1;
    guarded->cond = IR::Condition::True;
    guarded->end_class = EndClass::Branch;
    blocks.insert(*guarded);

    // Without a rest, the guarded block takes over the old edge to the successor, and the edge
    // that skips the guarded block is new and counted.
    if (last == block.end_index) {
        ASSERT(block.cond == IR::Condition::True && block.branch_true != nullptr);
        guarded->branch_true = block.branch_true;
        block.branch_false = block.branch_true;
        ++block.branch_false->num_predecessors;
    } else {
        // The rest inherits the ending and the successors. Their predecessor counts stay as they
        // are, since one edge replaces another.
        Block* rest = block_pool.Create();
        rest->begin = index_to_pc[last + 1];
        rest->end = block.end;
        rest->begin_index = last + 1;
        rest->end_index = block.end_index;
        rest->end_inst = block.end_inst;
        rest->cond = block.cond;
        rest->end_class = block.end_class;
        rest->branch_true = block.branch_true;
        rest->branch_false = block.branch_false;
        rest->num_predecessors = 2;
        blocks.insert(*rest);
        guarded->branch_true = rest;
        block.branch_false = rest;
    }
    // This comes last because the code above still copies the old ending. begin, the key of the
    // set, is not touched, so the set stays ordered.
    block.end = index_to_pc[*first];
    block.end_index = *first - 1;
    block.end_inst = inst_list[*first - 1];
    block.cond = IR::Condition::Execnz;
    block.end_class = EndClass::Branch;
    block.branch_true = guarded;
    return true;
}

// Takes the stretch between an opening and a closing instruction of one block to SplitScope. With
// S_AND_SAVEEXEC_B64 at index 10, vector code at 11 to 14 and S_ANDN2_B64 on EXEC at 15, the block
// ends at 10, the guarded one holds 11 to 14, and the rest starts at 15, where the walk opens the
// next scope.
void CFG::SplitDivergenceScopes() {
    constexpr std::uint32_t no_scope = ~0u;
    // Blocks made by a split lie after the block being walked, so the walk reaches them in turn.
    for (Block& block : blocks) {
        std::uint32_t scope = no_scope;  // index of the instruction that opened the current scope
        for (std::uint32_t i = block.begin_index; i <= block.end_index; ++i) {
            const GcnInst& inst = inst_list[i];
            const bool closes = ClosesScope(inst);
            bool tried = false;
            bool split = false;
            if (closes && scope != no_scope) {
                if (i == scope + 1) {
                    scope = no_scope;
                    continue;
                }
                tried = true;
                split = SplitScope(block, scope + 1, i - 1);
            } else if (!closes && scope != no_scope && i == block.end_index) {
                tried = true;
                split = SplitScope(block, scope + 1, i);
            }
            // The block now ends before i, and what follows is walked as blocks of their own.
            if (split)
                break;
            if (OpensScope(inst))
                scope = i;
            else if (closes || tried)
                scope = no_scope;
        }
    }
}

void CFG::RemoveUnreachableBlocks() {
    if (blocks.empty())
        return;
    // The first block is the entry and stays even without a predecessor.
    for (auto it = std::next(blocks.begin()); it != blocks.end();) {
        if (it->num_predecessors == 0) {
            LOG_WARNING("Render.Recompiler", "Removing unreachable block begin={:#x}", it->begin);
            // Erasing only unlinks the block from the intrusive set; it does not free it.
            it = blocks.erase(it);
        } else {
            ++it;
        }
    }
}

std::string CFG::Dot() const {
    std::string dot = "digraph shader {\n\tsubgraph cluster_main {\n\t\tlabel = \"main\"\n\t\tstyle = filled\n";
    std::uint32_t exits = 0;
    for (const Block& block : blocks) {
        const std::string name = fmt::format("0x{:x}", block.begin);
        dot += fmt::format("\t\t\"{}\";\n", name);
        if (block.end_class == EndClass::Exit) {
            dot += fmt::format("\t\tN{} [label=\"Exit\"][shape=square];\n\t\t\"{}\" -> N{};\n", exits, name, exits);
            ++exits;
            continue;
        }
        const bool conditional = block.cond != IR::Condition::False && block.cond != IR::Condition::True;
        if (block.cond != IR::Condition::False && block.branch_true) {
            dot += fmt::format("\t\t\"{}\" -> \"0x{:x}\"", name, block.branch_true->begin);
            if (conditional)
                dot += fmt::format(" [label=\"{}\"]", IR::NameOf(block.cond));
            dot += ";\n";
        }
        // A True block has just the first edge and a False one just this one; with other
        // conditions both are drawn.
        if (block.cond != IR::Condition::True && block.branch_false)
            dot += fmt::format("\t\t\"{}\" -> \"0x{:x}\";\n", name, block.branch_false->begin);
    }
    dot += "\t}\n";
    if (blocks.empty())
        dot += "\tStart;\n";
    else
        dot += fmt::format("\tStart [shape=diamond];\n\tStart -> \"0x{:x}\";\n", blocks.begin()->begin);
    dot += "}\n";
    return dot;
}

}  // namespace Shader::Gcn
