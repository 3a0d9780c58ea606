#include "shader_recompiler/motion_vectors.h"

#include <algorithm>

namespace Shader::MotionVectors {

uint64_t positions_address = 0;
uint64_t params_address = 0;

namespace {

// The vertex stage's position, clip and cull distances, point size, layer and viewport index.
constexpr uint32_t kVertexBuiltinComponents = 4 + 8 + 8 + 1 + 1 + 1;
// The fragment stage's position, facing, layer, sample index, helper flag, sample mask, subgroup index and
// less-than mask, and the barycentric inputs (the six of the AMD extension take the most).
constexpr uint32_t kFragmentBuiltinComponents = 4 + 1 + 1 + 1 + 1 + 1 + 1 + 4 + (2 + 3 + 2 + 2 + 2 + 2);
constexpr uint32_t kHighestLocation = 30;

constexpr uint32_t FreeLocations(uint32_t limit, uint32_t builtins) {
    return limit > builtins ? (limit - builtins) / 4 : 0;
}

}  // namespace

uint32_t VaryingLocation(uint32_t max_vertex_output_components, uint32_t max_fragment_input_components) {
    const uint32_t free = std::min(FreeLocations(max_vertex_output_components, kVertexBuiltinComponents),
                                   FreeLocations(max_fragment_input_components, kFragmentBuiltinComponents));
    return std::min(kHighestLocation, free >= 2 ? free - 2 : 0);
}

}  // namespace Shader::MotionVectors
