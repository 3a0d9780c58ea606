/*
 * Answers questions about decoded instructions: printable names, the fields of a DPP dword, branch
 * targets and the kind of control flow. The predicates look only at the opcode, while BranchTarget
 * and get_op_sel_hi read the control word through one encoding's view, so the caller must know
 * that the view fits. IsTerminateInstruction combines the other flow predicates and inherits their
 * stops.
 */
#include "shader_recompiler/frontend/instruction.h"

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

// Built at compile time, so an opcode value at or above OpcodeLimit fails the build. Numbers that
// the list leaves out keep an empty name.
constexpr std::array<std::string_view, OpcodeLimit> MakeOpcodeNames() {
    std::array<std::string_view, OpcodeLimit> names{};
#define GCN_OPCODE(name, value) names[value] = #name;
#include "gcn_opcodes.inc"
#undef GCN_OPCODE
    return names;
}

constexpr auto opcode_names = MakeOpcodeNames();

}  // namespace

std::string_view NameOf(Opcode opcode) {
    const auto value = static_cast<std::uint32_t>(opcode);
    // An Opcode can be cast from a raw op number, so the value is checked before it indexes the
    // table.
    return value < opcode_names.size() ? opcode_names[value] : std::string_view{};
}

std::string_view NameOf(DppCtrl ctrl) {
    return ctrl == DppCtrl::DppQuadPerm ? "DppQuadPerm" : "";
}

DppOperation Dpp::GetOperation(std::uint32_t dword) {
    const std::optional<DppOperation> op = TryGetOperation(dword);
    if (!op) [[unlikely]]
        UNREACHABLE_MSG("malformed dpp_ctrl");
    return *op;
}

std::optional<DppOperation> Dpp::TryGetOperation(std::uint32_t dword) {
    // The control is nine bits wide, bits 8..16. The row shifts and the rotation keep the amount
    // in the low four bits, so 0x113 is DppRowShr with value 3; the zero amounts 0x100, 0x110 and
    // 0x120 are malformed.
    const std::uint32_t ctrl = (dword >> 8) & 0x1FF;
    DppOperation op;
    if (ctrl < 0x100) {
        op.ctrl = DppCtrl::DppQuadPerm;
        // Here the value is the whole permutation, two bits for each of four lanes; 0xE4 leaves
        // the lanes in place.
        op.value = static_cast<std::uint16_t>(ctrl);
    } else if (ctrl >= 0x101 && ctrl <= 0x10F) {
        op.ctrl = DppCtrl::DppRowShl;
        op.value = ctrl & 0xF;
    } else if (ctrl >= 0x111 && ctrl <= 0x11F) {
        op.ctrl = DppCtrl::DppRowShr;
        op.value = ctrl & 0xF;
    } else if (ctrl >= 0x121 && ctrl <= 0x12F) {
        op.ctrl = DppCtrl::DppRowRor;
        op.value = ctrl & 0xF;
    } else if (ctrl == 0x140) {
        op.ctrl = DppCtrl::DppRowMirror;
    } else if (ctrl == 0x141) {
        op.ctrl = DppCtrl::DppRowHalfMirror;
    } else {
        return std::nullopt;
    }
    op.bound_ctrl = (dword >> 19) & 1;
    op.bank_mask = (dword >> 24) & 0xF;
    op.row_mask = (dword >> 28) & 0xF;
    return op;
}

bool InstControlVOP3P::get_op_sel_hi(int i) const {
    // The bits are split in the control word: sources 0 and 1 have theirs at bits 59 and 60,
    // source 2 at bit 14.
    switch (i) {
    case 0: return op_sel_hi_01 & 1;
    case 1: return (op_sel_hi_01 >> 1) & 1;
    case 2: return op_sel_hi_2;
    default: UNREACHABLE_MSG("get_op_sel_hi: {}", i);
    }
}

std::uint32_t GcnInst::BranchTarget(std::uint32_t pc) const {
    // The signed 16-bit cast makes backward branches work: at pc 0x20 a simm of 0xFFFE is -2,
    // giving 0x20 + 4 - 8 = 0x1C.
    const auto simm = static_cast<std::int16_t>(control.sopp.simm);
    return pc + 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(simm) * 4);
}

bool GcnInst::IsUnconditionalBranch() const {
    // S_SETPC_B64 jumps to an address held in registers, so BranchTarget does not apply to it.
    return opcode == Opcode::S_BRANCH || opcode == Opcode::S_SETPC_B64;
}

bool GcnInst::IsConditionalBranch() const {
    switch (opcode) {
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ: return true;
    case Opcode::S_CBRANCH_CDBGSYS:
    case Opcode::S_CBRANCH_CDBGUSER:
    case Opcode::S_CBRANCH_CDBGSYS_OR_USER:
    case Opcode::S_CBRANCH_CDBGSYS_AND_USER: ASSERT_MSG(false, "Unimplemented code!"); return false;
    default: return false;
    }
}

bool GcnInst::IsTerminateInstruction() const {
    return IsUnconditionalBranch() || IsConditionalBranch() || IsFork() || opcode == Opcode::S_ENDPGM;
}

bool GcnInst::IsFork() const {
    return opcode == Opcode::S_CBRANCH_G_FORK || opcode == Opcode::S_CBRANCH_I_FORK ||
           opcode == Opcode::S_CBRANCH_JOIN;
}

bool GcnInst::IsCmpx() const {
    const auto value = static_cast<std::uint32_t>(opcode);
    // Opcodes 165 to 412 are the vector compares. Vop3Opcode maps the three-operand forms into the
    // same block, which is why the encoding need not be checked.
    if (value < 165 || value > 412)
        return false;
    const std::uint32_t raw = value - 165;
    // The EXEC-writing compares sit in separate blocks: opcode 181 is raw 16 and matches, 180 is
    // raw 15 and does not. The blocks ending at 152 and 184 are one longer to take in the class
    // compares.
    return (raw >= 16 && raw <= 31) || (raw >= 48 && raw <= 63) || (raw >= 80 && raw <= 95) ||
           (raw >= 112 && raw <= 127) || (raw >= 144 && raw <= 152) || (raw >= 176 && raw <= 184) ||
           (raw >= 208 && raw <= 215) || (raw >= 240 && raw <= 247);
}

}  // namespace Shader::Gcn
