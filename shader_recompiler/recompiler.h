// The entry of the shader recompiler: one guest shader's GCN code becomes a structured, optimised IR program.
#pragma once

#include <cstdint>
#include <span>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"

namespace Shader {

struct Info;
struct Pools;
struct Profile;
struct RuntimeInfo;

namespace Gcn {
class CFG;
}

// The optimisations of the pass order, each of which can be left out without changing what the shader computes;
// tests switch them off one by one to compare results. The lowering passes, and the passes later ones depend on,
// always run.
struct PassSwitches {
    // The late run only: the early one folds the table offsets that the user-data walker generator needs as
    // immediates.
    bool constant_propagation = true;
    // Off, constant-lane reads stay cross-lane operations.
    bool read_lane_elimination = true;
    // Off, a shader that mixes shared-memory access widths on a device without aliasing views has its shared
    // memory moved to a storage buffer; one width alone stays shared memory of that width.
    bool shared_memory_simplify = true;
    bool phi_simplification = true;
    bool inverse_ballot_elimination = true;
    // The last run only: the wave64 lowering that follows the first turns every ballot and read-lane left, dead or
    // not, into shared-memory exchanges. Off, only the Void leftovers and the register writes that SSA
    // construction kept are removed, as the back end has no form for them; every instruction with a result stays.
    bool dead_code_elimination = true;
};

// The check of the IR after each pass of TranslateProgram: when on, the first pass that leaves the program invalid
// stops the process with the pass's name and the program; off, it does nothing.
class PassValidator {
public:
    PassValidator(const IR::Program& program_, bool on_) noexcept : program{program_}, on{on_} {}
    void After(const char* pass) const;

private:
    const IR::Program& program;
    bool on;
};

// Whether TranslateProgram checks the IR after every pass: the ZELTOR_VALIDATE_IR_PASSES switch, read once.
bool ValidatesEachPass();

// Releases the pools' previous contents: the program returned by the previous call with them must be finished with.
IR::Program TranslateProgram(std::span<const uint32_t> code, Pools& pools, Info& info, RuntimeInfo& runtime_info,
                             const Profile& profile, const PassSwitches& switches = {});

// One translated IR block per CFG block, in address order, linked like the graph; fills the block and post-order
// lists of the program.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg, RuntimeInfo& runtime_info,
                          const Profile& profile);

// The blocks of the syntax list's Block nodes, in list order.
IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list);

namespace IR {
// The blocks reachable from start in depth-first post order (successors in list order), the start last; each
// block's post-order number is its index in the result.
BlockList PostOrder(Block* start);
}  // namespace IR

}  // namespace Shader
