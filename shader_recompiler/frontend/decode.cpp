/*
 * Turns shader words into GcnInst records. GcnDecodeContext::decode finds the encoding from the
 * first word, lets the 32-bit or 64-bit decoder fill in opcode, operands and control bits,
 * completes types and counts from the format table, and then reads trailing literal, SDWA and DPP
 * words. The helpers work on the record behind the inst member, and later ones build on fields set
 * by earlier ones. Failures come back as a refusal text, which decodeInstruction turns into a stop
 * and tryDecodeInstruction hands to its caller.
 */
#include "shader_recompiler/frontend/decode.h"

#include <algorithm>
#include <vector>

#include "common/assert.h"

namespace Shader::Gcn {

// Returns an empty string when enough words remain; otherwise words in the message is the number
// asked for, not the difference.
std::string GcnCodeSlice::shortfall(std::size_t words) const {
    if (remaining() >= words)
        return {};
    return fmt::format("shader code ends inside an instruction at offset {:#x}: {} more words needed", offset(),
                       words);
}

void GcnCodeSlice::fail(std::size_t words) const {
    ASSERT_MSG(false, "{}", shortfall(words));
    UNREACHABLE();
}

// Stops at the end of the code, so a caller may skip more words than are left.
void GcnCodeSlice::skip(std::size_t count) {
    cursor += std::min(count, remaining());
}

namespace {

// count must stay below 64 for the shift to be defined, and the result keeps only the low 32 bits.
// Bits(w, 23, 7) reads bits 23 to 29.
constexpr std::uint32_t Bits(std::uint64_t word, unsigned low, unsigned count) {
    return static_cast<std::uint32_t>((word >> low) & ((1ull << count) - 1));
}

InstOperand Operand(OperandField field, std::uint32_t code) {
    InstOperand op;
    op.field = field;
    op.code = code;
    return op;
}

// 8-bit scalar source fields.
InstOperand ScalarSource(std::uint32_t code) {
    const OperandField field = getOperandField(code);
    // Vector registers are stored by their own number, so code 261 becomes register 5. Other codes
    // stay as encoded.
    return Operand(field, field == OperandField::Vgpr ? code - 256 : code);
}

// 7-bit scalar destination fields.
InstOperand ScalarDestination(std::uint32_t code) {
    // Above the general registers the code itself serves as the field, so 106 becomes VccLo. The
    // scope search of the control-flow graph finds writes to EXEC this way.
    return Operand(code > 103 ? static_cast<OperandField>(code) : OperandField::Sgpr, code);
}

// 9-bit vector source fields; 256..511 name vector registers.
InstOperand VectorSource(std::uint32_t code) {
    return ScalarSource(code);
}

InstOperand VectorRegister(std::uint32_t code) {
    return Operand(OperandField::Vgpr, code);
}

// The implicit VCC operand of compares and carries. It brings its own type because
// updateInstructionMeta fills only undefined types, and types dst[1] only when dst_count is 2.
InstOperand VccMask() {
    InstOperand op = Operand(OperandField::VccLo, 106);
    op.type = OperandType::U64;
    return op;
}

float OutputMultiplier(std::uint32_t omod) {
    // omod 0 means no scaling in the instruction set, so the 0.0 stands for that and is not a
    // factor to multiply by.
    constexpr float multipliers[] = {0.0f, 2.0f, 4.0f, 0.5f};
    return multipliers[omod & 3];
}

// decodeInstruction compares the refusal with this text to choose its kind of stop, so decode must
// pass it on unchanged.
constexpr std::string_view malformed_dpp = "malformed dpp_ctrl";

std::string_view EncodingName(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP2: return "SOP2";
    case InstEncoding::SOPK: return "SOPK";
    case InstEncoding::SOP1: return "SOP1";
    case InstEncoding::SOPC: return "SOPC";
    case InstEncoding::SOPP: return "SOPP";
    case InstEncoding::VOPC: return "VOPC";
    case InstEncoding::VOP2: return "VOP2";
    case InstEncoding::VOP1: return "VOP1";
    case InstEncoding::VOP3: return "VOP3";
    case InstEncoding::VINTRP: return "VINTRP";
    case InstEncoding::SMRD: return "SMRD";
    case InstEncoding::DS: return "DS";
    case InstEncoding::MUBUF: return "MUBUF";
    case InstEncoding::MTBUF: return "MTBUF";
    case InstEncoding::MIMG: return "MIMG";
    case InstEncoding::EXP: return "EXP";
    case InstEncoding::VOP3P: return "VOP3P";
    default: return "ILLEGAL";
    }
}

bool IsOneOf(Opcode opcode, std::initializer_list<Opcode> list) {
    for (const Opcode o : list)
        if (o == opcode)
            return true;
    return false;
}

// The op-dependent flags that replace the DS op field in the control word.
std::uint64_t DsFlags(Opcode opcode, std::uint32_t raw, OperandType type) {
    using enum Opcode;
    std::uint64_t flags = 0;
    if (IsOneOf(opcode, {DS_WRITE2_B32, DS_WRXCHG2_RTN_B32, DS_READ2_B32, DS_WRITE2_B64, DS_WRXCHG2_RTN_B64,
                         DS_READ2_B64}))
        flags |= 1u << 0;
    if (type == OperandType::I32)
        flags |= 1u << 1;
    if (raw >= 128 && raw <= 211)
        flags |= 1u << 2;
    if (IsOneOf(opcode, {DS_WRITE2ST64_B32, DS_WRXCHG2ST64_RTN_B32, DS_READ2ST64_B32, DS_WRITE2ST64_B64,
                         DS_WRXCHG2ST64_RTN_B64, DS_READ2ST64_B64}))
        flags |= 1u << 3;
    // At most one of these four size bits is set. The opcode goes first, so that a byte or 16-bit
    // access whose operand type is U32 or I32 is not marked as 32-bit.
    if (IsOneOf(opcode, {DS_WRITE_B8, DS_READ_I8, DS_READ_U8}))
        flags |= 1u << 4;
    else if (IsOneOf(opcode, {DS_WRITE_B16, DS_READ_I16, DS_READ_U16}))
        flags |= 1u << 5;
    else if (type == OperandType::U32 || type == OperandType::I32)
        flags |= 1u << 6;
    else if (type == OperandType::U64 || type == OperandType::I64)
        flags |= 1u << 7;
    // The eight flags exactly fill bits 18 to 25, which the caller has cleared of the op number.
    return flags << 18;
}

// MUBUF count (bits 56..58) and size (59..63) by raw op, or nullopt where soffset stays.
std::optional<std::uint64_t> BufferCountSize(std::uint32_t raw) {
    std::uint32_t count;
    std::uint32_t size;
    if (raw <= 3) {
        count = raw + 1;
        size = 4 * count;
    } else if (raw <= 7) {
        count = raw - 3;
        size = 4 * count;
    } else if (raw == 8 || raw == 9 || raw == 24) {
        count = 1;
        size = 1;
    } else if (raw == 10 || raw == 11 || raw == 25 || raw == 26) {
        count = 1;
        size = 2;
    } else if ((raw >= 12 && raw <= 15) || (raw >= 28 && raw <= 31)) {
        // The op order is one, two, four, then three dwords: raw 14 gives count 4 and size 16, raw
        // 15 gives count 3 and size 12.
        constexpr std::uint32_t counts[] = {1, 2, 4, 3};
        count = counts[raw & 3];
        size = 4 * count;
    } else if (raw >= 48 && raw <= 64) {
        count = 1;
        size = 4;
    } else if (raw >= 80 && raw <= 96) {
        count = 2;
        size = 8;
    } else {
        return std::nullopt;
    }
    // These eight bits held soffset, which decodeInstruction64 has already copied into src[3]. The
    // largest size, 16, fits the five bits from 59 up.
    return (std::uint64_t{count} << 56) | (std::uint64_t{size} << 59);
}

}  // namespace

std::uint32_t getEncodingLength(InstEncoding encoding) {
    const auto info = GetEncodingInfo(encoding);
    return info ? info->length : 0;
}

std::uint32_t getOpMapOffset(InstEncoding encoding) {
    const auto info = GetEncodingInfo(encoding);
    return info ? info->opcode_base : 0;
}

// Undoes the offset added while decoding, so that tables indexed by raw op can be used. The opcode
// must belong to the encoding, or the unsigned subtraction gives a meaningless number. VOP3 also
// carries ops of other encodings and therefore needs a mapping of its own.
std::uint32_t mapEncodingOp(InstEncoding encoding, Opcode opcode) {
    if (encoding == InstEncoding::VOP3)
        return Vop3RawOp(opcode);
    const auto info = GetEncodingInfo(encoding);
    if (!info)
        return static_cast<std::uint32_t>(opcode);
    return static_cast<std::uint32_t>(opcode) - info->opcode_base;
}

OperandField getOperandField(std::uint32_t code) {
    if (code < 104)
        return OperandField::Sgpr;
    if (code >= 129 && code <= 192)
        return OperandField::InlineIntPos;
    if (code >= 193 && code <= 208)
        return OperandField::InlineIntNeg;
    if (code >= 256 && code <= 511)
        return OperandField::Vgpr;
    return static_cast<OperandField>(code);
}

// Derives the flags from the opcode's name. For IMAGE_SAMPLE_C_LZ_O the rest is _C_LZ_O, which
// yields Compare, Level0 and Offsets. Opcodes outside the range, or with another name prefix, give
// 0.
std::uint32_t getMimgModifier(Opcode opcode) {
    const auto value = static_cast<std::uint32_t>(opcode);
    if (value < 1996 + 33 || value > 1996 + 111)
        return 0;
    std::string_view name = NameOf(opcode);
    std::string_view rest;
    if (name.starts_with("IMAGE_SAMPLE"))
        rest = name.substr(12);
    else if (name.starts_with("IMAGE_GATHER4"))
        rest = name.substr(13);
    else
        return 0;
    std::uint32_t flags = 0;
    // Each round drops one underscore and takes the text up to the next. Whole parts are compared,
    // so CL is not mistaken for C, and an unknown part adds no flag.
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the underscore
        const std::size_t next = rest.find('_');
        const std::string_view token = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
        if (token == "L")
            flags |= MimgModifier::Lod;
        else if (token == "B")
            flags |= MimgModifier::Bias;
        else if (token == "CL")
            flags |= MimgModifier::LodClamp;
        else if (token == "D")
            flags |= MimgModifier::Derivative;
        else if (token == "CD")
            flags |= MimgModifier::CoarseDerivative;
        else if (token == "LZ")
            flags |= MimgModifier::Level0;
        else if (token == "C")
            flags |= MimgModifier::Compare;
        else if (token == "O")
            flags |= MimgModifier::Offsets;
    }
    return flags;
}

GcnInst GcnDecodeContext::decodeInstruction(GcnCodeSlice& code) {
    std::string refusal;
    GcnInst result;
    if (!decode(code, refusal, result)) [[unlikely]] {
        if (refusal == malformed_dpp)
            UNREACHABLE_MSG("{}", refusal);  // the stop of Dpp::GetOperation
        ASSERT_MSG(false, "{}", refusal);
    }
    return result;
}

// Returns nullopt with the reason in refusal. Except at the end of the code, a refused instruction
// still moves the slice forward, so the caller can go on behind it.
std::optional<GcnInst> GcnDecodeContext::tryDecodeInstruction(GcnCodeSlice& code, std::string& refusal) {
    GcnInst result;
    if (!decode(code, refusal, result))
        return std::nullopt;
    return result;
}

bool GcnDecodeContext::decode(GcnCodeSlice& code, std::string& refusal, GcnInst& out) {
    // The helpers write through this pointer, which refers to the caller's record. That record
    // must be freshly constructed, because fields still at their defaults, such as undefined
    // types, steer later steps.
    inst = &out;
    if (code.atEnd()) {
        refusal = code.shortfall(1);
        return false;
    }
    const std::uint32_t word = code.peek();
    const InstEncoding encoding = GetInstructionEncoding(word);
    if (encoding == InstEncoding::ILLEGAL) {
        refusal = fmt::format("illegal encoding: {:#x}", word);
        code.skip(1);
        return false;
    }
    // Encoding lengths are in bytes, the slice counts words. Checking here keeps the decoders
    // below from reading past the end.
    const std::size_t base_words = getEncodingLength(encoding) / 4;
    if (code.remaining() < base_words) {
        refusal = code.shortfall(base_words);
        code.skip(base_words);
        return false;
    }
    if (base_words == 1) {
        // The operand fields have to be decoded first, since they tell whether more words follow.
        decodeInstruction32(encoding, code);
        // The trailing words: a literal, and an SDWA or DPP word.
        bool literal = HasAdditionalLiteral(encoding, inst->opcode);
        for (const InstOperand& src : inst->src)
            literal = literal || src.field == OperandField::Literal;
        const bool extended =
            inst->src[0].field == OperandField::SdwaMarker || inst->src[0].field == OperandField::DppMarker;
        // Several literal sources share one word, so this is at most 2: one literal and one SDWA
        // or DPP word.
        const std::size_t trailing = std::size_t{literal} + std::size_t{extended};
        // Has to run before the trailing words are read: it sets length and src_count, which the
        // functions below add to.
        const bool complete = updateInstructionMeta(encoding, refusal);
        if (!complete || code.remaining() < trailing) {
            if (complete)
                refusal = code.shortfall(trailing);
            // Even an unknown op has its trailing words skipped, so that they are not taken for
            // the next instruction.
            code.skip(trailing);
            return false;
        }
        decodeLiteralConstant(encoding, code);
        decodeSubDwordAddressing(encoding, code);
        // The DPP word, also where an SDWA word names the DPP marker as its source.
        if (inst->src[0].field == OperandField::DppMarker) {
            if (code.atEnd()) {
                refusal = code.shortfall(1);
                return false;
            }
            // The word is only peeked at, because decodeDataParallelPrimitive reads it again. A
            // bad control value is refused here, before Dpp::GetOperation sees it.
            if (!Dpp::TryGetOperation(code.peek())) {
                refusal = malformed_dpp;
                code.skip(1);
                return false;
            }
        }
        decodeDataParallelPrimitive(code);
    } else {
        decodeInstruction64(encoding, code);
        if (!updateInstructionMeta(encoding, refusal))
            return false;
    }
    // Comes last, as it overrides types that updateInstructionMeta took from the table.
    repairOperandType();
    return true;
}

void GcnDecodeContext::decodeInstruction32(InstEncoding encoding, GcnCodeSlice& code) {
    const std::uint32_t w = code.readu32();
    // Each encoding owns a run of opcodes, so the raw number plus the start of the run gives the
    // Opcode. mapEncodingOp reverses this.
    const auto op = [&](std::uint32_t raw) { inst->opcode = static_cast<Opcode>(getOpMapOffset(encoding) + raw); };
    switch (encoding) {
    case InstEncoding::SOP2:
        op(Bits(w, 23, 7));
        inst->src[0] = ScalarSource(Bits(w, 0, 8));
        inst->src[1] = ScalarSource(Bits(w, 8, 8));
        inst->dst[0] = ScalarDestination(Bits(w, 16, 7));
        inst->dst_count = 1;
        break;
    case InstEncoding::SOPK:
        op(Bits(w, 23, 5));
        inst->dst[0] = ScalarDestination(Bits(w, 16, 7));
        inst->dst_count = 1;
        // The 16-bit immediate is kept as plain bits; a user such as ParseCopyShader extends the
        // sign itself.
        inst->control.raw = Bits(w, 0, 16);
        break;
    case InstEncoding::SOP1:
        op(Bits(w, 8, 8));
        inst->src[0] = ScalarSource(Bits(w, 0, 8));
        inst->dst[0] = ScalarDestination(Bits(w, 16, 7));
        inst->dst_count = 1;
        break;
    case InstEncoding::SOPC:
        op(Bits(w, 16, 7));
        inst->src[0] = ScalarSource(Bits(w, 0, 8));
        inst->src[1] = ScalarSource(Bits(w, 8, 8));
        break;
    case InstEncoding::SOPP:
        op(Bits(w, 16, 7));
        inst->control.raw = Bits(w, 0, 16);
        break;
    case InstEncoding::VOP2: {
        const std::uint32_t raw = Bits(w, 25, 6);
        op(raw);
        inst->src[0] = VectorSource(Bits(w, 0, 9));
        inst->src[1] = VectorRegister(Bits(w, 9, 8));
        inst->dst[0] = VectorRegister(Bits(w, 17, 8));
        inst->dst_count = 1;
        // The lane ops share the VOP2 layout but name scalar registers in some of its fields, so
        // the vector operands set above are replaced.
        if (raw == 1) {  // V_READLANE_B32: a scalar lane select and a scalar result
            inst->src[1] = ScalarSource(Bits(w, 9, 8));
            inst->dst[0] = ScalarSource(Bits(w, 17, 8));
            inst->dst[0].type = OperandType::U32;
        } else if (raw == 2) {  // V_WRITELANE_B32
            inst->src[1] = ScalarSource(Bits(w, 9, 8));
        } else if (raw >= 37 && raw <= 42) {  // carry-out to VCC
            // dst_count stays 1: the carry is an implicit second result, not one encoded in the
            // word.
            inst->dst[1] = VccMask();
        }
        break;
    }
    case InstEncoding::VOPC:
        op(Bits(w, 17, 8));
        inst->src[0] = VectorSource(Bits(w, 0, 9));
        inst->src[1] = VectorRegister(Bits(w, 9, 8));
        // A compare writes its mask to dst[1] and leaves dst[0] without a register.
        inst->dst[1] = VccMask();
        break;
    case InstEncoding::VOP1: {
        const std::uint32_t raw = Bits(w, 9, 8);
        op(raw);
        inst->src[0] = VectorSource(Bits(w, 0, 9));
        inst->dst[0] = VectorRegister(Bits(w, 17, 8));
        inst->dst_count = 1;
        if (raw == 2) {  // V_READFIRSTLANE_B32
            inst->dst[0] = ScalarSource(Bits(w, 17, 8));
            inst->dst[0].type = OperandType::U32;
        }
        break;
    }
    case InstEncoding::SMRD: {
        const std::uint32_t raw = Bits(w, 22, 5);
        op(raw);
        inst->src[0] = Operand(OperandField::Sgpr, Bits(w, 9, 6));
        // With bit 8 set the offset is an immediate that stays in the control word, and src[1] is
        // left unset.
        if (!Bits(w, 8, 1)) {
            inst->src[1] = ScalarSource(Bits(w, 0, 8));
            inst->src[1].type = OperandType::U32;
        }
        inst->dst[0] = Operand(OperandField::Sgpr, Bits(w, 15, 7));
        inst->dst_count = 1;
        std::uint32_t control = w;
        // The base register is already in src[0], so bits 9 to 13 are free to carry the dword
        // count. Raw 10 gives 1 << 2 = 4, and the largest count, 16, just fits. Other ops keep the
        // bits as encoded.
        if (raw <= 4 || (raw >= 8 && raw <= 12)) {
            const std::uint32_t count = 1u << (raw <= 4 ? raw : raw - 8);
            control = (w & ~(0x1Fu << 9)) | (count << 9);
        }
        inst->control.raw = control;
        break;
    }
    case InstEncoding::VINTRP:
        op(Bits(w, 16, 2));
        inst->src[0] = VectorRegister(Bits(w, 0, 8));
        inst->dst[0] = VectorRegister(Bits(w, 18, 8));
        inst->dst_count = 1;
        inst->control.raw = w;
        break;
    default: UNREACHABLE();
    }
}

void GcnDecodeContext::decodeInstruction64(InstEncoding encoding, GcnCodeSlice& code) {
    const std::uint64_t w = code.readu64();
    switch (encoding) {
    case InstEncoding::VOP3: decodeInstructionVOP3(w); break;
    case InstEncoding::VOP3P: decodeInstructionVOP3P(w); break;
    case InstEncoding::DS: {
        const std::uint32_t raw = Bits(w, 18, 8);
        inst->opcode = static_cast<Opcode>(1618 + raw);
        inst->src[0] = VectorRegister(Bits(w, 32, 8));
        inst->src[1] = VectorRegister(Bits(w, 40, 8));
        inst->src[2] = VectorRegister(Bits(w, 48, 8));
        inst->dst[0] = VectorRegister(Bits(w, 56, 8));
        inst->dst_count = 1;
        // The operand type has to be looked up here because DsFlags needs it, and
        // updateInstructionMeta runs only after this function.
        const auto type = static_cast<OperandType>(InstructionFormat(encoding, raw).src_type);
        inst->control.raw = (w & ~(0xFFull << 18)) | DsFlags(inst->opcode, raw, type);
        break;
    }
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF: {
        const bool typed = encoding == InstEncoding::MTBUF;
        const std::uint32_t raw = typed ? Bits(w, 16, 3) : Bits(w, 18, 7);
        inst->opcode = static_cast<Opcode>((typed ? 1988 : 1874) + raw);
        // The order is address, data, resource, soffset, for loads as well: the loaded register is
        // src[1], not a destination. ParseCopyShader relies on this.
        inst->src[0] = VectorRegister(Bits(w, 32, 8));
        inst->src[1] = VectorRegister(Bits(w, 40, 8));
        inst->src[2] = Operand(OperandField::Sgpr, Bits(w, 48, 5));
        inst->src[3] = ScalarSource(Bits(w, 56, 8));
        std::uint64_t control = w;
        if (typed) {
            // Loads use raw 0 to 3 and stores 4 to 7, both for one to four components: raw 6 gives
            // 3. The count goes over the low bits of soffset, already held in src[3].
            const std::uint64_t count = raw <= 3 ? raw + 1 : raw - 3;
            control = (w & ~(0x7ull << 56)) | (count << 56);
        } else if (const auto count_size = BufferCountSize(raw)) {
            control = (w & ~(0xFFull << 56)) | *count_size;
        }
        inst->control.raw = control;
        break;
    }
    case InstEncoding::MIMG: {
        const std::uint32_t raw = Bits(w, 18, 7);
        inst->opcode = static_cast<Opcode>(1996 + raw);
        inst->src[0] = VectorRegister(Bits(w, 32, 8));
        inst->src[2] = Operand(OperandField::Sgpr, Bits(w, 48, 5));
        inst->src[3] = Operand(OperandField::Sgpr, Bits(w, 53, 5));
        inst->dst[0] = VectorRegister(Bits(w, 40, 8));
        // Clears bits 26 to 57, whose register numbers have been copied into the operands, and
        // puts the modifier flags in their place. src[1] is not set for image ops.
        constexpr std::uint64_t cleared = ((1ull << 32) - 1) << 26;
        inst->control.raw = (w & ~cleared) | (std::uint64_t{getMimgModifier(inst->opcode)} << 26);
        break;
    }
    case InstEncoding::EXP:
        inst->opcode = Opcode::EXP;
        // The four sources are read whether or not they are exported; the enable mask stays in the
        // control word, and readers such as ParseCopyShader have to test it.
        for (unsigned i = 0; i < 4; ++i)
            inst->src[i] = VectorRegister(Bits(w, 32 + 8 * i, 8));
        inst->control.raw = w;
        break;
    default: UNREACHABLE();
    }
}

void GcnDecodeContext::decodeInstructionVOP3(std::uint64_t w) {
    // Bit 16 sits below the nine op bits in the word but counts as the highest: with it set, a
    // field value of 5 means raw op 517.
    const std::uint32_t raw = Bits(w, 17, 9) | (Bits(w, 16, 1) << 9);
    inst->opcode = Vop3Opcode(raw);
    for (unsigned i = 0; i < 3; ++i)
        inst->src[i] = VectorSource(Bits(w, 32 + 9 * i, 9));
    inst->dst[0] = VectorRegister(Bits(w, 0, 8));
    inst->control.raw = w;

    const bool vop3b = IsVop3BEncoding(inst->opcode);
    inst->dst_count = raw >= 293 && raw <= 366 ? 2 : 1;
    if (vop3b) {
        inst->dst[1] = ScalarDestination(Bits(w, 8, 7));
        inst->dst[1].type = OperandType::U64;
    } else if (raw <= 247) {
        // Raw ops up to 247 are compares in their long form. The low eight bits name a scalar
        // register pair for the mask here, not a vector register.
        inst->dst[1] = ScalarSource(Bits(w, 0, 8));
        inst->dst[1].type = OperandType::U64;
        inst->dst_count = 1;
    } else if (raw == 257 || raw == 386) {
        // The long forms of the two lane reads, 256 + 1 and 384 + 2, write a scalar register just
        // as their short forms do.
        inst->dst[0] = ScalarSource(Bits(w, 0, 8));
        inst->dst[0].type = OperandType::U32;
    }
    // In the VOP3B form the second destination occupies bits 8 to 14, so reading them as abs and
    // clamp would invent modifiers.
    if (!vop3b) {
        for (unsigned i = 0; i < 3; ++i)
            inst->src[i].abs = Bits(w, 8 + i, 1);
        inst->dst[0].clamp = Bits(w, 11, 1);
    }
    for (unsigned i = 0; i < 3; ++i) {
        inst->src[i].neg = Bits(w, 61 + i, 1);
        inst->src[i].op_sel = Bits(w, 12 + i, 1);
    }
    inst->dst[0].op_sel = Bits(w, 15, 1);
    inst->dst[0].multiplier = OutputMultiplier(Bits(w, 59, 2));
}

void GcnDecodeContext::decodeInstructionVOP3P(std::uint64_t w) {
    inst->opcode = static_cast<Opcode>(2109 + Bits(w, 16, 7));
    for (unsigned i = 0; i < 3; ++i)
        inst->src[i] = VectorSource(Bits(w, 32 + 9 * i, 9));
    inst->dst[0] = VectorRegister(Bits(w, 0, 8));
    inst->control.raw = w;
    for (unsigned i = 0; i < 3; ++i) {
        inst->src[i].neg = Bits(w, 61 + i, 1);
        // Packed ops treat both halves of a register separately, so bits 8 to 10 negate the high
        // half here where VOP3 has abs.
        inst->src[i].neg_hi = Bits(w, 8 + i, 1);
        inst->src[i].op_sel = Bits(w, 11 + i, 1);
        inst->src[i].op_sel_hi = inst->control.vop3p.get_op_sel_hi(static_cast<int>(i));
    }
    inst->dst[0].clamp = Bits(w, 15, 1);
}

bool GcnDecodeContext::updateInstructionMeta(InstEncoding encoding, std::string& refusal) {
    const std::uint32_t raw = mapEncodingOp(encoding, inst->opcode);
    const InstructionFormatRow row = InstructionFormat(encoding, raw);
    // A row without types means the table does not know the op. Going on would leave operands
    // untyped, so the instruction is refused.
    if (row.src_type == 0 || row.dst_type == 0) {
        // An op the tables do not name is named by its encoding and raw op number.
        const std::string_view name = NameOf(inst->opcode);
        refusal = fmt::format("Instruction format table incomplete for opcode {} ({}, encoding = {:#x})",
                              name.empty() ? fmt::format("{} op {}", EncodingName(encoding), raw) : std::string(name),
                              static_cast<std::uint32_t>(inst->opcode), static_cast<std::uint32_t>(encoding));
        return false;
    }
    inst->encoding = encoding;
    inst->group = row.group;
    inst->category = static_cast<InstCategory>(row.category);
    inst->src_count = row.src_count;
    // Counts only the base words; each trailing word adds 4 later.
    inst->length = getEncodingLength(encoding);
    const auto src_type = static_cast<OperandType>(row.src_type);
    for (std::uint32_t i = 0; i < inst->src_count && i < inst->src.size(); ++i)
        if (inst->src[i].type == OperandType::Undefined)
            inst->src[i].type = src_type;
    if (inst->dst_count == 2 && inst->dst[1].type == OperandType::Undefined)
        inst->dst[1].type = OperandType::U64;
    if ((inst->dst_count == 1 || inst->dst_count == 2) && inst->dst[0].type == OperandType::Undefined)
        inst->dst[0].type = static_cast<OperandType>(row.dst_type);
    return true;
}

void GcnDecodeContext::decodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code) {
    // One literal word serves every source that names it: s_and_b32 s2, 1234, 1234 and
    // v_madak_f32 v0, 0x11213141, v0, 0x11213141 each carry a single word.
    std::optional<std::uint32_t> value;
    if (HasAdditionalLiteral(encoding, inst->opcode)) {
        const InstructionFormatRow row = InstructionFormat(encoding, mapEncodingOp(encoding, inst->opcode));
        value = code.readu32();
        // The implied literal becomes one more source behind those of the table. With two of them
        // it lands in src[2], src_count becomes 3, and a length of 4 becomes 8.
        InstOperand& literal = inst->src[inst->src_count];
        literal = Operand(OperandField::Literal, *value);
        literal.type = static_cast<OperandType>(row.src_type);
        inst->length += 4;
        ++inst->src_count;
    }
    for (InstOperand& src : inst->src) {
        if (src.field != OperandField::Literal)
            continue;
        // Only the first source that needs the literal reads a word and adds its length; later
        // ones reuse the value.
        if (!value) {
            value = code.readu32();
            inst->length += 4;
        }
        src.code = *value;
    }
}

void GcnDecodeContext::decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code) {
    if (inst->src[0].field != OperandField::SdwaMarker)
        return;
    // The word is consumed and counted before the encoding is checked, so the next instruction
    // starts in the right place even when the SDWA use is rejected below.
    const std::uint32_t w = code.readu32();
    inst->length += 4;
    if (encoding != InstEncoding::VOP1 && encoding != InstEncoding::VOP2 && encoding != InstEncoding::VOPC) {
        LOG_WARNING("Render.Recompiler", "illegal instruction: SDWA used outside VOP1/VOP2/VOPC");
        return;
    }
    // Changes only field and code, so the type that updateInstructionMeta gave the operand stays.
    const auto read_source = [](InstOperand& src, std::uint32_t code_value, bool scalar) {
        if (scalar) {
            const InstOperand decoded = ScalarSource(code_value);
            src.field = decoded.field;
            src.code = decoded.code;
        } else {
            src.field = OperandField::Vgpr;
            src.code = code_value;
        }
    };
    read_source(inst->src[0], Bits(w, 0, 8), Bits(w, 23, 1));
    inst->src[0].sdwa_sel = Bits(w, 16, 3);
    inst->src[0].sext = Bits(w, 19, 1);
    inst->src[0].neg = Bits(w, 20, 1);
    inst->src[0].abs = Bits(w, 21, 1);
    // The second source keeps the number from the base word; bit 31 only decides whether it names
    // a vector register or a scalar source.
    read_source(inst->src[1], inst->src[1].code, Bits(w, 31, 1));
    inst->src[1].sdwa_sel = Bits(w, 24, 3);
    inst->src[1].sext = Bits(w, 27, 1);
    inst->src[1].neg = Bits(w, 28, 1);
    inst->src[1].abs = Bits(w, 29, 1);
    if (encoding == InstEncoding::VOPC) {
        // Saved because assigning a whole new operand would reset it.
        const OperandType type = inst->dst[0].type;
        inst->dst[0] = Operand(Bits(w, 15, 1) ? OperandField::Sgpr : OperandField::VccLo, Bits(w, 8, 7));
        inst->dst[0].type = type;
    } else {
        inst->dst[0].sdwa_sel = Bits(w, 8, 3);
        inst->dst[0].sdwa_unused = Bits(w, 11, 2);
        inst->dst[0].clamp = Bits(w, 13, 1);
        inst->dst[0].multiplier = OutputMultiplier(Bits(w, 14, 2));
    }
}

void GcnDecodeContext::decodeDataParallelPrimitive(GcnCodeSlice& code) {
    if (inst->src[0].field != OperandField::DppMarker)
        return;
    // decode has already checked that the word exists and that its control value is valid. This
    // function depends on that.
    const std::uint32_t w = code.readu32();
    inst->length += 4;
    // The marker only announced the extra word; the real source register is in its low eight bits.
    inst->src[0].field = OperandField::Vgpr;
    inst->src[0].code = Bits(w, 0, 8);
    inst->src[0].neg = Bits(w, 20, 1);
    inst->src[0].abs = Bits(w, 21, 1);
    inst->src[1].neg = Bits(w, 22, 1);
    inst->src[1].abs = Bits(w, 23, 1);
    const DppOperation dpp = Dpp::GetOperation(w);
    inst->src[0].dpp = dpp;
    LOG_ERROR("Render.Recompiler", "unhandled DPP operation: {} ({:#x}), value {}, bc {}, row_mask {:#b}, bank_mask {:#b}",
              NameOf(dpp.ctrl), static_cast<std::uint32_t>(dpp.ctrl), dpp.value, dpp.bound_ctrl, dpp.row_mask,
              dpp.bank_mask);
}

// The format table has one source type per op, which does not fit these: the carry mask of
// V_ADDC_U32 and the addend of the wide multiply-adds are 64-bit, unlike their other sources.
void GcnDecodeContext::repairOperandType() {
    switch (inst->opcode) {
    case Opcode::V_ADDC_U32:
    case Opcode::V_MAD_U64_U32: inst->src[2].type = OperandType::U64; break;
    case Opcode::V_MAD_I64_I32: inst->src[2].type = OperandType::I64; break;
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_O: inst->src[0].type = OperandType::Any; break;
    default: break;
    }
}

// Keeps program order, so an index into the result matches the instruction's position in the code,
// as the control-flow graph expects. Empty code gives an empty list, and an instruction that
// cannot be decoded stops the whole program.
std::vector<GcnInst> DecodeProgram(std::span<const std::uint32_t> code) {
    GcnCodeSlice slice(code);
    GcnDecodeContext context;
    std::vector<GcnInst> program;
    // An estimate of two words per instruction; the vector grows if the code is denser.
    program.reserve(code.size() / 2);
    while (!slice.atEnd())
        program.push_back(context.decodeInstruction(slice));
    return program;
}

}  // namespace Shader::Gcn
