// The evaluator's export operations: output writes and discards are recorded per lane in the wave state.
#include <algorithm>
#include <bit>
#include <cmath>

#include "shader_recompiler/ir/value.h"
#include "tests/shader_recompiler/frontend/translate/ir_evaluator.h"

namespace gcn_eval {
namespace {

using Shader::IR::Opcode;

// Runs the export side of the IR: attribute writes and discards change the wave state, while
// shuffles and 16-bit unpacks only fill `out` for the evaluator. Floats are handled as values
// inside the helpers and turned back into raw bits before they are stored.
uint64_t FloatBits(float value) {
    return std::bit_cast<uint32_t>(value);
}

// The normalised 16-bit halves as the unpack instructions read them.
float Unorm16(uint32_t bits) {
    // Dividing by 65535 rather than 65536 makes 0xFFFF exactly 1.0. The mask lets callers pass a
    // whole dword.
    return static_cast<float>(bits & 0xFFFF) / 65535.0f;
}
// The range is lopsided: 0x8000 is -32768, which divides to just below -1.0, so it is clamped to
// -1.0 like 0x8001.
float Snorm16(uint32_t bits) {
    return std::max(static_cast<float>(static_cast<int16_t>(bits & 0xFFFF)) / 32767.0f, -1.0f);
}

}  // namespace

bool ExecuteOutputs(const Evaluator& evaluator, const Shader::IR::Inst& inst, WaveState& state,
                    std::array<LaneValue, kLanes>& out) {
    const auto arg = [&](size_t index, int lane) { return evaluator.ValueOf(inst.Arg(index), lane); };
    switch (inst.GetOpcode()) {
    case Opcode::SetAttribute: {
        // The component index is taken from lane 0 and used for the whole wave; a second write to
        // the same pair replaces the first.
        auto& lanes = state.outputs[{inst.Arg(0).Attribute(), static_cast<uint32_t>(arg(2, 0).e[0])}];
        for (int l = 0; l < kLanes; ++l)
            lanes[l] = static_cast<uint32_t>(arg(1, l).e[0]);
        return true;
    }
    case Opcode::DiscardCond:
        for (int l = 0; l < kLanes; ++l)
            state.discarded[l] = state.discarded[l] || arg(0, l).e[0] != 0;
        return true;
    case Opcode::CompositeShuffleU32x4:
    case Opcode::CompositeShuffleF32x4:
        for (int l = 0; l < kLanes; ++l) {
            const LaneValue first = arg(0, l);
            const LaneValue second = arg(1, l);
            for (size_t i = 0; i < 4; ++i) {
                // Indices 0 to 3 pick from the first vector and 4 to 7 from the second: index 5
                // reads second.e[1].
                const uint64_t index = arg(2 + i, l).e[0];
                out[l].e[i] = index < 4 ? first.e[index] : second.e[(index - 4) & 3];
            }
        }
        return true;
    case Opcode::UnpackUnorm2x16:
    case Opcode::UnpackSnorm2x16: {
        const auto unpack = inst.GetOpcode() == Opcode::UnpackUnorm2x16 ? Unorm16 : Snorm16;
        for (int l = 0; l < kLanes; ++l) {
            const auto bits = static_cast<uint32_t>(arg(0, l).e[0]);
            out[l].e = {FloatBits(unpack(bits)), FloatBits(unpack(bits >> 16)), 0, 0};
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace gcn_eval
