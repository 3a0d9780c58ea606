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

// The location of the current clip position among the vertex outputs and fragment inputs of an object-motion draw;
// the previous position follows at the next location. Built-in components count against the same per-stage
// component limits as locations, and the two stages must agree without knowing each other's built-ins, so the pair
// sits at the highest locations below 32 that stay within both limits after every built-in either stage may
// declare (30 and 31 where the limits allow). A conformant device (64 components at least) gives 7 or more.
uint32_t VaryingLocation(uint32_t max_vertex_output_components, uint32_t max_fragment_input_components);

}  // namespace Shader::MotionVectors
