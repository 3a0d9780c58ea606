// g++ 12 misreads the in-place storage of boost's small_vector when one is moved into the map.
#pragma GCC diagnostic ignored "-Wstringop-overread"

#include "shader_recompiler/ir/passes/srt_gvn_table.h"

#include "common/assert.h"
#include "shader_recompiler/ir/opcodes.h"

namespace Shader::Optimization {

// Numbers values on demand and remembers each result, so asking again for the same value gives the
// same number. An instruction accepted by IsArgHashInst is described by a vector that holds its
// arguments' numbers, so the numbering recurses down the operands before the instruction gets its
// own number. Leaves and computed values draw on one counter and so do not share numbers by
// accident.
uint32_t SrtGvnTable::GetValueNumber(const IR::Value& value) {
    if (const auto it = numbers_by_value.find(value); it != numbers_by_value.end())
        return it->second;
    if (!value.IsImmediate() && value.InstRef() != nullptr)
        return ComputeInstValueNumber(value.InstRef());
    const uint32_t number = next_number++;
    numbers_by_value.emplace(value, number);
    return number;
}

uint32_t SrtGvnTable::ComputeInstValueNumber(IR::Inst* inst) {
    const IR::Value self{inst};
    ASSERT(!numbers_by_value.contains(self));
    uint32_t number;
    if (IsArgHashInst(*inst)) {
        // Phis are not hashed, so the recursion through the arguments stops at them even in a
        // loop.
        InstVector vector = MakeInstVector(*inst);
        // With x numbered 0 and the constant 4 numbered 1, two IAdd32 of (x, 4) with equal flags
        // build the same vector and share number 2. (4, x) builds another vector, so different
        // numbers do not prove different values.
        if (const auto it = numbers_by_signature.find(vector); it != numbers_by_signature.end()) {
            number = it->second;
        } else {
            number = next_number++;
            numbers_by_signature.emplace(std::move(vector), number);
        }
    } else {
        number = next_number++;
    }
    numbers_by_value.emplace(self, number);
    return number;
}

bool SrtGvnTable::IsOffsetOp(IR::Opcode op) {
    switch (op) {
    case IR::Opcode::IAdd32:
    case IR::Opcode::ISub32:
    case IR::Opcode::IMul32:
    case IR::Opcode::ShiftLeftLogical32:
    case IR::Opcode::ShiftRightLogical32:
    case IR::Opcode::BitwiseAnd32:
    case IR::Opcode::BitwiseOr32:
    case IR::Opcode::BitwiseXor32:
    case IR::Opcode::BitFieldUExtract:
    case IR::Opcode::BitwiseNot32:
    case IR::Opcode::UMin32:
    case IR::Opcode::UMax32:
        return true;
    default:
        return false;
    }
}

bool SrtGvnTable::IsArgHashInst(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case IR::Opcode::ReadConst:
    case IR::Opcode::ReadConstBuffer:
    case IR::Opcode::GetUserData:
    case IR::Opcode::CompositeConstructU32x2:
        break;
    default:
        if (!IsOffsetOp(inst.GetOpcode()))
            return false;
    }
    ASSERT(!inst.MayHaveSideEffects());
    return true;
}

SrtGvnTable::InstVector SrtGvnTable::MakeInstVector(const IR::Inst& inst) {
    const size_t num_args = IR::NumArgsOf(inst.GetOpcode());
    InstVector vector;
    vector.reserve(num_args + 2);
    vector.push_back(static_cast<uint32_t>(inst.GetOpcode()));
    // The cast drops the upper bits, so a ReadConstBuffer's flat slot in bits 48..63 does not set
    // equal reads apart.
    vector.push_back(static_cast<uint32_t>(inst.Flags()));
    for (size_t i = 0; i < num_args; ++i)
        vector.push_back(GetValueNumber(inst.Arg(i)));
    return vector;
}

size_t SrtGvnTable::HashInstVector::operator()(const InstVector& vector) const noexcept {
    uint32_t h = 0;
    for (const uint32_t e : vector)
        h = e ^ (h + 0x9E3779B9u + (e << 6) + (e >> 2));
    return h;
}

}  // namespace Shader::Optimization
