// The decoded GCN instruction and its operands, the per-encoding control words, and the branch predicates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shader_recompiler/frontend/opcodes.h"

namespace Shader::Gcn {

// The fixed pattern of high bits that identifies an encoding in the first instruction dword.
enum class InstEncoding : std::uint32_t {
    SOP2 = 0x80000000,
    SOPK = 0xB0000000,
    SOP1 = 0xBE800000,
    SOPC = 0xBF000000,
    SOPP = 0xBF800000,
    VOPC = 0x7C000000,
    VOP2 = 0x00000000,
    VOP1 = 0x7E000000,
    VOP3 = 0xD0000000,
    VINTRP = 0xC8000000,
    SMRD = 0xC0000000,
    DS = 0xD8000000,
    MUBUF = 0xE0000000,
    MTBUF = 0xE8000000,
    MIMG = 0xF0000000,
    EXP = 0xF8000000,
    VOP3P = 0xCC000000,
    ILLEGAL = 0x00000001,
};

enum class InstCategory : std::uint32_t {
    Undefined = 0,
    ScalarALU = 1,
    ScalarMemory = 2,
    VectorALU = 3,
    VectorMemory = 4,
    FlowControl = 5,
    DataShare = 6,
    VectorInterpolation = 7,
    Export = 8,
    DebugProfile = 9,
};

// The GCN operand code with the register and inline-integer ranges collapsed onto their first code; other codes
// keep their own value.
enum class OperandField : std::uint32_t {
    Sgpr = 0,
    VccLo = 106,
    VccHi = 107,
    M0 = 124,
    ExecLo = 126,
    ExecHi = 127,
    ConstZero = 128,
    InlineIntPos = 129,
    InlineIntNeg = 193,
    FloatPos0_5 = 240,
    FloatNeg0_5 = 241,
    FloatPos1_0 = 242,
    FloatNeg1_0 = 243,
    FloatPos2_0 = 244,
    FloatNeg2_0 = 245,
    FloatPos4_0 = 246,
    FloatNeg4_0 = 247,
    InvTwoPi = 248,
    SdwaMarker = 249,
    DppMarker = 250,
    VccZ = 251,
    ExecZ = 252,
    Scc = 253,
    LdsDirect = 254,
    Literal = 255,
    Vgpr = 256,
    Undefined = 0xFFFFFFFF,
};

enum class OperandType : std::uint32_t {
    Undefined = 0,
    Any = 1,
    U16 = 2,
    U32 = 3,
    U64 = 4,
    I16 = 5,
    I32 = 6,
    I64 = 7,
    F16 = 8,
    F32 = 9,
    F64 = 10,
};

enum class DppCtrl : std::uint16_t {
    DppQuadPerm = 0x000,
    DppRowShl = 0x101,
    DppRowShr = 0x111,
    DppRowRor = 0x121,
    DppRowMirror = 0x140,
    DppRowHalfMirror = 0x141,
};

// "DppQuadPerm" for the quad permutation, empty for every other control.
std::string_view NameOf(DppCtrl ctrl);

struct DppOperation {
    DppCtrl ctrl = DppCtrl::DppQuadPerm;
    std::uint16_t value = 0;
    bool bound_ctrl = false;
    std::uint8_t row_mask = 0;
    std::uint8_t bank_mask = 0;
};

namespace Dpp {
// The data-parallel-primitive control of a DPP dword; a malformed dpp_ctrl stops.
DppOperation GetOperation(std::uint32_t dword);
// The same, nullopt for a malformed dpp_ctrl.
std::optional<DppOperation> TryGetOperation(std::uint32_t dword);
}  // namespace Dpp

// Image operation modifiers, the meanings of the suffix tokens of IMAGE_SAMPLE and IMAGE_GATHER4 forms.
enum MimgModifier : std::uint32_t {
    Lod = 1,
    Bias = 2,
    LodClamp = 4,
    Derivative = 8,
    CoarseDerivative = 16,
    Level0 = 32,
    Compare = 64,
    Offsets = 128,
};

struct InstOperand {
    OperandField field = OperandField::Undefined;
    OperandType type = OperandType::Undefined;
    bool neg = false;
    bool neg_hi = false;
    bool abs = false;
    bool sext = false;
    bool clamp = false;
    float multiplier = 0.0f;
    bool op_sel = false;
    bool op_sel_hi = false;
    std::uint32_t sdwa_unused = 3;
    std::uint32_t sdwa_sel = 7;
    std::optional<DppOperation> dpp;
    std::uint32_t code = 0xFFFFFFFF;
};

// Per-encoding views of the 64-bit control word.
struct InstControlSOPK {
    std::uint64_t simm : 16;
    std::uint64_t : 48;
};
struct InstControlSOPP {
    std::uint64_t simm : 16;
    std::uint64_t : 48;
};
struct InstControlSMRD {
    std::uint64_t offset : 8;
    std::uint64_t imm : 1;
    std::uint64_t count : 5;
    std::uint64_t : 50;
};
struct InstControlVINTRP {
    std::uint64_t : 8;
    std::uint64_t attr_chan : 2;
    std::uint64_t attr : 6;
    std::uint64_t : 48;
};
struct InstControlVOP3 {
    std::uint64_t : 8;
    std::uint64_t abs : 3;
    std::uint64_t clamp : 1;
    std::uint64_t op_sel : 4;
    std::uint64_t : 43;
    std::uint64_t omod : 2;
    std::uint64_t neg : 3;
};
struct InstControlVOP3P {
    std::uint64_t : 8;
    std::uint64_t neg_hi : 3;
    std::uint64_t op_sel : 3;
    std::uint64_t op_sel_hi_2 : 1;
    std::uint64_t clamp : 1;
    std::uint64_t : 43;
    std::uint64_t op_sel_hi_01 : 2;
    std::uint64_t neg : 3;

    // The high-half select of source i (0, 1 or 2).
    bool get_op_sel_hi(int i) const;
};
struct InstControlDS {
    std::uint64_t offset0 : 8;
    std::uint64_t offset1 : 8;
    std::uint64_t : 1;
    std::uint64_t gds : 1;
    std::uint64_t dual : 1;
    std::uint64_t sign : 1;
    std::uint64_t src2 : 1;
    std::uint64_t dual_stride64 : 1;
    std::uint64_t is8 : 1;
    std::uint64_t is16 : 1;
    std::uint64_t is32 : 1;
    std::uint64_t is64 : 1;
    std::uint64_t : 38;
};
struct InstControlMUBUF {
    std::uint64_t offset : 12;
    std::uint64_t offen : 1;
    std::uint64_t idxen : 1;
    std::uint64_t glc : 1;
    std::uint64_t addr64 : 1;
    std::uint64_t lds : 1;
    std::uint64_t : 37;
    std::uint64_t slc : 1;
    std::uint64_t tfe : 1;
    std::uint64_t count : 3;
    std::uint64_t size : 5;
};
struct InstControlMTBUF {
    std::uint64_t offset : 12;
    std::uint64_t offen : 1;
    std::uint64_t idxen : 1;
    std::uint64_t glc : 1;
    std::uint64_t addr64 : 1;
    std::uint64_t : 3;
    std::uint64_t dfmt : 4;
    std::uint64_t nfmt : 3;
    std::uint64_t : 28;
    std::uint64_t slc : 1;
    std::uint64_t tfe : 1;
    std::uint64_t count : 3;
    std::uint64_t : 5;
};
struct InstControlMIMG {
    std::uint64_t : 8;
    std::uint64_t dmask : 4;
    std::uint64_t unorm : 1;
    std::uint64_t glc : 1;
    std::uint64_t da : 1;
    std::uint64_t r128 : 1;
    std::uint64_t tfe : 1;
    std::uint64_t lwe : 1;
    std::uint64_t : 7;
    std::uint64_t slc : 1;
    std::uint64_t mod : 8;
    std::uint64_t : 30;
};
struct InstControlEXP {
    std::uint64_t en : 4;
    std::uint64_t target : 6;
    std::uint64_t compr : 1;
    std::uint64_t done : 1;
    std::uint64_t vm : 1;
    std::uint64_t : 51;
};

union InstControl {
    std::uint64_t raw = 0;
    InstControlSOPK sopk;
    InstControlSOPP sopp;
    InstControlSMRD smrd;
    InstControlVINTRP vintrp;
    InstControlVOP3 vop3;
    InstControlVOP3P vop3p;
    InstControlDS ds;
    InstControlMUBUF buffer;
    InstControlMTBUF mtbuf;
    InstControlMIMG mimg;
    InstControlEXP exp;
};
static_assert(sizeof(InstControl) == 8);

struct GcnInst {
    Opcode opcode{};
    InstEncoding encoding{};
    std::uint32_t group = 0;
    InstCategory category = InstCategory::Undefined;
    InstControl control{};
    std::uint32_t length = 0;
    std::uint32_t src_count = 0;
    std::uint32_t dst_count = 0;
    std::array<InstOperand, 4> src{};
    std::array<InstOperand, 2> dst{};

    // pc + 4 + 4 x the sign-extended simm16, pc being the byte offset of the branch itself.
    std::uint32_t BranchTarget(std::uint32_t pc) const;
    bool IsUnconditionalBranch() const;
    bool IsConditionalBranch() const;
    bool IsTerminateInstruction() const;
    bool IsFork() const;
    // A vector compare that writes EXEC, from either encoding.
    bool IsCmpx() const;
};

}  // namespace Shader::Gcn
