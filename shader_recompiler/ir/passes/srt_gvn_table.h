// Value numbers for the address arithmetic that leads to resource-table reads: equal numbers mean equal values.
#pragma once

#include <cstdint>
#include <unordered_map>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

class SrtGvnTable {
public:
    using InstVector = boost::container::small_vector<uint32_t, 8>;

    uint32_t GetValueNumber(const IR::Value& value);

    // The twelve integer operations that table offsets are computed with.
    static bool IsOffsetOp(IR::Opcode op);
    // The side-effect-free instructions numbered by their opcode, flags and argument numbers; the rest are leaves.
    static bool IsArgHashInst(const IR::Inst& inst);
    // [opcode, low 32 flag bits, argument numbers...]; numbers the arguments first.
    InstVector MakeInstVector(const IR::Inst& inst);

    struct HashInstVector {
        size_t operator()(const InstVector& vector) const noexcept;
    };

private:
    struct HashValue {
        size_t operator()(const IR::Value& value) const noexcept {
            return static_cast<size_t>(value.Hash());
        }
    };

    uint32_t ComputeInstValueNumber(IR::Inst* inst);

    std::unordered_map<IR::Value, uint32_t, HashValue> numbers_by_value;
    std::unordered_map<InstVector, uint32_t, HashInstVector> numbers_by_signature;
    uint32_t next_number = 0;
};

}  // namespace Shader::Optimization
