/*
 * Traces which ring offset reaches which exported component by following register contents through
 * the code. ParseCopyShader decodes instruction after instruction and keeps two tables: the known
 * values of the scalar registers, and the ring offset each vector register was loaded from. A load
 * uses the first table to fill the second, and an export looks its registers up in the second, so
 * the result depends on code order.
 */
#include "shader_recompiler/frontend/copy_shader.h"

#include <algorithm>
#include <array>

#include "common/assert.h"
#include "shader_recompiler/frontend/decode.h"

namespace Shader {

namespace {

using Gcn::InstOperand;
using Gcn::OperandField;

// Marks a scalar register whose value is not known and a vector register that received no ring
// load.
constexpr uint32_t kNoValue = 0xFFFFFFFF;
// s_mov_b32 vcc_hi, <literal>: how the console's compiler opens every copy shader.
constexpr uint32_t kCopyShaderFirstWord = 0xBEEB03FF;
constexpr uint32_t kFirstPositionTarget = static_cast<uint32_t>(IR::Attribute::Position0);
constexpr uint32_t kLastPositionTarget = static_cast<uint32_t>(IR::Attribute::Position3);
constexpr uint32_t kFirstParamTarget = static_cast<uint32_t>(IR::Attribute::Param0);

uint32_t SignExtend16(uint64_t simm) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(simm & 0xFFFF)));
}

// Value 1..64 of a positive inline integer.
uint32_t InlineIntPosValue(const InstOperand& op) {
    ASSERT(op.field == OperandField::InlineIntPos);
    return op.code - static_cast<uint32_t>(OperandField::ConstZero);
}

// The value a scalar move writes: a literal or inline integer as it stands, a register's known value, or no value.
uint32_t MovedValue(const InstOperand& src, const std::array<uint32_t, 256>& sgprs) {
    switch (src.field) {
    case OperandField::Literal: return src.code;
    case OperandField::ConstZero:
    case OperandField::InlineIntPos: return src.code - static_cast<uint32_t>(OperandField::ConstZero);
    // Codes 193 to 208 stand for -1 to -16. The unsigned subtraction wraps: 194 gives 0xFFFFFFFE,
    // which is -2.
    case OperandField::InlineIntNeg: return static_cast<uint32_t>(192) - src.code;
    default: return src.code < sgprs.size() ? sgprs[src.code] : kNoValue;
    }
}

}  // namespace

CopyShaderData ParseCopyShader(std::span<const uint32_t> code) {
    ASSERT_MSG(!code.empty() && code[0] == kCopyShaderFirstWord, "First instruction is not s_mov_b32 vcc_hi, #imm");
    CopyShaderData data;
    std::array<uint32_t, 256> sgprs;
    sgprs.fill(kNoValue);
    std::array<uint32_t, 64> offsets;
    offsets.fill(kNoValue);
    uint32_t highest_target = kFirstPositionTarget;

    Gcn::GcnCodeSlice slice(code);
    Gcn::GcnDecodeContext context;
    // Runs to the end of the span and does not stop at S_ENDPGM, so the span should hold the
    // program's instructions and nothing after them.
    while (!slice.atEnd()) {
        const Gcn::GcnInst inst = context.decodeInstruction(slice);
        const uint32_t dst = inst.dst[0].code;
        switch (inst.opcode) {
        case Gcn::Opcode::S_MOV_B32: sgprs[dst] = MovedValue(inst.src[0], sgprs); break;
        case Gcn::Opcode::S_MOVK_I32: sgprs[dst] = SignExtend16(inst.control.sopk.simm); break;
        case Gcn::Opcode::S_ADDK_I32: sgprs[dst] += SignExtend16(inst.control.sopk.simm); break;
        case Gcn::Opcode::S_LSHL_B32:
            // Both operands must be positive inline integers, or the assertion stops the parse.
            // Shifting 4 left by 8 records 1024.
            sgprs[dst] = InlineIntPosValue(inst.src[0]) << (InlineIntPosValue(inst.src[1]) % 32);
            break;
        case Gcn::Opcode::S_BFM_B32:
            // A mask of width src[0] moved up by src[1]: width 3 at bit 8 gives 7 << 8 = 0x700.
            sgprs[dst] = ((1u << (InlineIntPosValue(inst.src[0]) % 32)) - 1)
                         << (InlineIntPosValue(inst.src[1]) % 32);
            break;
        case Gcn::Opcode::BUFFER_LOAD_DWORD: {
            const uint32_t vgpr = inst.src[1].code;
            ASSERT_MSG(vgpr < offsets.size(), "offsets array for geometry shaders is too short");
            uint32_t offset = static_cast<uint32_t>(inst.control.buffer.offset);
            // A constant zero adds nothing. Otherwise the register must have been given a known
            // value earlier, since an offset made from kNoValue would put a wrong key into
            // attr_map.
            if (inst.src[3].field != OperandField::ConstZero) {
                const uint32_t soffset = sgprs[inst.src[3].code];
                ASSERT(soffset != kNoValue);
                offset += soffset;
            }
            offsets[vgpr] = offset;
            ++data.num_comps;
            break;
        }
        case Gcn::Opcode::EXP: {
            const uint32_t target = static_cast<uint32_t>(inst.control.exp.target);
            // The attribute count below is a distance from the first parameter, so a target
            // between the two groups would distort it.
            ASSERT_MSG(target <= kLastPositionTarget || target >= kFirstParamTarget,
                       "copy shader exports to target {}, which is neither a position nor a parameter", target);
            for (uint32_t i = 0; i < inst.src_count && i < inst.src.size(); ++i) {
                if (((inst.control.exp.en >> i) & 1) == 0)
                    continue;
                // A register past the offset table received no ring load, like any other unloaded one.
                const uint32_t vgpr = inst.src[i].code;
                if (vgpr >= offsets.size() || offsets[vgpr] == kNoValue)
                    continue;
                // Component i of the export reads source i. If one ring offset is exported twice,
                // the later export replaces the earlier.
                data.attr_map[offsets[vgpr]] = {static_cast<IR::Attribute>(target), i};
                highest_target = std::max(highest_target, target);
            }
            break;
        }
        default: break;
        }
    }

    if (highest_target > kLastPositionTarget)
        data.num_attrs = highest_target - (kFirstParamTarget - 1);
    if (data.attr_map.size() >= 2) {
        const auto first = data.attr_map.begin();
        // The map is sorted by offset, so its first two keys are the smallest. Offsets 0 and 256
        // give 256 >> 6 = 4.
        data.output_vertices = (std::next(first)->first - first->first) >> 6;
    }
    return data;
}

}  // namespace Shader
