// Some devices interpolate a parameter that should be the integer n to just below n; a truncation then gives
// n - 1. Scaling by 1 + 2^-16 before the truncation lifts such values back over the integer.
#include <atomic>
#include <cstdio>

#include "shader_recompiler/ir/passes/lane_passes.h"

namespace Shader::Optimization {
namespace {

std::atomic<uint32_t> fixed_shaders{0};

constexpr uint32_t kMaxReports = 32;

bool IsTruncation(IR::Opcode op) {
    return op == IR::Opcode::FPFloor32 || op == IR::Opcode::FPTrunc32 || op == IR::Opcode::ConvertS32F32 ||
           op == IR::Opcode::ConvertU32F32;
}

bool IsInterpolatedParam(const IR::Value& value) {
    if (value.IsImmediate())
        return false;
    const IR::Inst* inst = value.InstRef();
    if (inst->GetOpcode() != IR::Opcode::GetAttribute)
        return false;
    const IR::Attribute attribute = inst->Arg(0).Attribute();
    return attribute >= IR::Attribute::Param0 && attribute <= IR::Attribute::Param31;
}

}  // namespace

void InterpolatedIntegerPass(IR::Program& program) {
    uint32_t count = 0;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (!IsTruncation(inst.GetOpcode()) || !IsInterpolatedParam(inst.Arg(0)))
                continue;
            IR::IREmitter ir{inst};
            inst.SetArg(0, ir.FPMul(IR::F32{inst.Arg(0)}, ir.Imm32(std::bit_cast<float>(0x3F800080u))));
            ++count;
        }
    }
    if (count == 0)
        return;
    if (fixed_shaders.fetch_add(1, std::memory_order_relaxed) < kMaxReports) {
        std::printf("Shader: interpolated integer fix, %u truncations in %016llx\n", count,
                    static_cast<unsigned long long>(program.info.shader_hash));
        std::fflush(stdout);
    }
}

}  // namespace Shader::Optimization
