#include "shader_recompiler/motion_vectors.h"

namespace Shader::MotionVectors {

uint64_t positions_address = 0;
uint64_t params_address = 0;

}  // namespace Shader::MotionVectors
