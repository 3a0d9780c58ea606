// Structuring: the control-flow graph, its blocks already translated, becomes the abstract syntax list of
// conditionals and loops that SPIR-V needs, with one boolean goto variable per block label.
#pragma once

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/pools.h"

namespace Shader {
struct Info;
}

namespace Shader::Gcn {

// New IR blocks come from the pools' block pool; empty CFG blocks it needs come from the CFG's pool. The Info is
// not consulted.
IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, Info& info);

}  // namespace Shader::Gcn
