// A search through the instructions a value is computed from.
#pragma once

#include <deque>
#include <unordered_set>

#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

// Whether `value`'s instruction or any instruction reachable through operands (phi inputs included, breadth
// first, each instruction once) satisfies `match`. Immediates match nothing.
template <typename Match>
bool DependsOn(const IR::Value& value, Match&& match) {
    if (value.IsImmediate())
        return false;
    std::unordered_set<const IR::Inst*> seen{value.InstRef()};
    std::deque<const IR::Inst*> queue{value.InstRef()};
    while (!queue.empty()) {
        const IR::Inst* inst = queue.front();
        queue.pop_front();
        if (match(*inst))
            return true;
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (!arg.IsImmediate() && seen.insert(arg.InstRef()).second)
                queue.push_back(arg.InstRef());
        }
    }
    return false;
}

inline bool IsLocalInvocationIdRead(const IR::Inst& inst) {
    return inst.GetOpcode() == IR::Opcode::GetAttributeU32 &&
           inst.Arg(0).Attribute() == IR::Attribute::LocalInvocationId;
}

}  // namespace Shader::Optimization
