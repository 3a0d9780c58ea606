// The device addresses of the object-motion buffers that vertex shaders write and read. The motion-vector
// subsystem sets them when it creates its buffers; the emit context reads them once per module, and a module
// built while `positions_address` is 0 has no object-motion code.
#pragma once

#include <cstdint>

namespace Shader::MotionVectors {

// The per-vertex position history: 16-byte slots of four f32 (the clip-space x, y, z, w); 0 while off.
extern uint64_t positions_address;
// The array of 32-byte per-draw records; the record of a draw is picked by the push-data member motion_param.
extern uint64_t params_address;

}  // namespace Shader::MotionVectors
