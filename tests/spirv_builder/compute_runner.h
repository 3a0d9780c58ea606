// Runs a compute module built by a test on the validated test device: one storage buffer of u32 words at set 0,
// binding 0, read and written in place; one workgroup. Returns the buffer's words after the dispatch, or an empty
// vector with `error` set. With `push_constant_size` the layout has a compute push-constant range of that many
// bytes, filled with zeros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SpirvRun {

std::vector<std::uint32_t> RunCompute(const std::vector<std::uint32_t>& spirv, std::vector<std::uint32_t> data,
                                      std::string& error, std::uint32_t push_constant_size = 0);

} // namespace SpirvRun
