// A test-only interpreter of translated IR: runs the straight-line instructions of one block for the 64 lanes of a
// wave over a modelled register file (SGPRs, VGPRs, SCC, VCC, EXEC, M0), input attributes, constant memory, a
// mock LDS and constant buffers, so that translations can be checked against values worked out from the ISA.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_recompiler/ir/basic_block.h"

namespace gcn_eval {

inline constexpr int kLanes = 64;

// One lane's value: up to four elements of raw bits (floats as their bit patterns, U1 as 0 or 1).
struct LaneValue {
    std::array<uint64_t, 4> e{};
};

// The wave's state. The IR runs every lane; scalar state is held per lane because the IR treats it per
// invocation (SCC defined from a lane mask differs between lanes), and uniform values are written to all lanes.
struct WaveState {
    std::array<std::array<uint32_t, 104>, kLanes> sgpr{};
    std::array<std::array<uint32_t, 256>, kLanes> vgpr{};
    std::array<bool, kLanes> scc{};
    std::array<bool, kLanes> exec{};
    std::array<uint32_t, kLanes> vcc_lo{};
    std::array<uint32_t, kLanes> vcc_hi{};
    std::array<uint32_t, kLanes> m0{};
    std::array<uint32_t, 16> user_data{};
    // Input attribute (attribute, component, lane) -> bits; unset inputs read 0.
    std::function<uint32_t(Shader::IR::Attribute, uint32_t, int)> attribute;
    // Constant memory by byte address, for ReadConst.
    std::map<uint64_t, uint32_t> const_memory;
    // Constant buffers by the first descriptor dword, for ReadConstBuffer.
    std::map<uint32_t, std::vector<uint32_t>> buffers;
    std::vector<uint8_t> lds = std::vector<uint8_t>(64 * 1024);
    // GDS dwords, as the append and consume counters use them.
    std::vector<uint32_t> gds_counters = std::vector<uint32_t>(256);
    // Output attribute writes, (attribute, component) -> each lane's bits, and the lanes a discard removed.
    std::map<std::pair<Shader::IR::Attribute, uint32_t>, std::array<uint32_t, kLanes>> outputs;
    std::array<bool, kLanes> discarded{};
    uint64_t clock = 0;
    uint32_t barriers = 0;
    uint32_t emitted_vertices = 0;
    uint32_t emitted_primitives = 0;
    // What the IR did that has no defined result (a shift past the width, an unknown opcode, ...).
    std::vector<std::string> errors;

    WaveState();

    void SetSgpr(uint32_t reg, uint32_t value);
    void SetSgpr64(uint32_t reg, uint64_t value);
    void SetVgpr(uint32_t reg, uint32_t value);  // the same value in every lane
    void SetScc(bool value);
    void SetExecMask(uint64_t mask);
    void SetVcc(uint64_t mask);
    void SetM0(uint32_t value);

    uint32_t Sgpr(uint32_t reg, int lane = 0) const;
    uint64_t Sgpr64(uint32_t reg, int lane = 0) const;
    // The EXEC mask as the lanes' bits.
    uint64_t ExecMask() const;
    uint64_t Vcc(int lane = 0) const;
};

class Evaluator {
public:
    explicit Evaluator(WaveState& state_) : state{state_} {}

    void Run(const Shader::IR::Block& block);
    // The value an argument or result had in a lane (an immediate in every lane).
    LaneValue ValueOf(const Shader::IR::Value& value, int lane) const;

private:
    using Lanes = std::array<LaneValue, kLanes>;
    void Execute(const Shader::IR::Inst& inst);
    void Error(const Shader::IR::Inst& inst, const std::string& text);

    WaveState& state;
    std::unordered_map<const Shader::IR::Inst*, Lanes> results;
};

// The shared-memory atomics, 16-bit shared accesses, first-lane reads and GDS counters; false for any other
// opcode. `out` receives the lanes' results.
bool ExecuteDataShare(const Evaluator& evaluator, const Shader::IR::Inst& inst, WaveState& state,
                      std::array<LaneValue, kLanes>& out);
// Output writes, discards, shuffles and the normalised 16-bit unpacks of exports; false for any other opcode.
bool ExecuteOutputs(const Evaluator& evaluator, const Shader::IR::Inst& inst, WaveState& state,
                    std::array<LaneValue, kLanes>& out);

// IEEE half-precision conversions, round to nearest even.
uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t bits);

}  // namespace gcn_eval
