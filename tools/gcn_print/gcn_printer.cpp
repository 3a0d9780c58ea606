/*
 * Turns a decoded GCN instruction into LLVM assembler text that is meant to assemble back to the
 * same words. PrintInstruction makes one Printer per instruction, which looks up an operand
 * template by opcode name and hands over to the method for the instruction's encoding. Those
 * methods collect operands and modifiers, and give up with nullopt as soon as a set bit or operand
 * has no text that would reproduce it. The instruction is then written as raw .long words, so a
 * new check should refuse in doubt rather than print something close.
 */
#include "gcn_printer.h"

#include <bit>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "shader_recompiler/frontend/format.h"

namespace Shader::Gcn {

namespace {

// One row of the table: `name` is compared with NameOf's result, `mnemonic` is what gets printed,
// and `operands` is a sample operand list from which the count, order and widths are read.
struct Shape {
    std::string_view name;
    bool promoted;  // the three-operand form of a short vector operation
    std::string_view mnemonic;
    std::string_view operands;
};

// The operand lists LLVM accepted in the opcode sweep; they fix the register widths of every operand.
constexpr Shape shapes[] = {
#include "gcn_shapes.inc"
};

// Both keys must match, because a short operation and its promoted form can have different operand
// lists. The first match wins, and null makes the caller fall back to raw words.
const Shape* FindShape(std::string_view name, bool promoted) {
    for (const Shape& shape : shapes)
        if (shape.name == name && shape.promoted == promoted)
            return &shape;
    return nullptr;
}

// The template's operands, split at top-level commas; trailing modifiers are dropped (they are written anew).
std::vector<std::string_view> TemplateOperands(std::string_view text) {
    std::vector<std::string_view> operands;
    // Nesting depth keeps the commas inside brackets or parentheses from splitting an operand.
    int depth = 0;
    std::size_t start = 0;
    // Runs one step past the end, where a made-up comma closes the last operand.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ',';
        if (c == '[' || c == '(')
            ++depth;
        else if (c == ']' || c == ')')
            --depth;
        if (c != ',' || depth != 0)
            continue;
        std::string_view part = text.substr(start, i - start);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        start = i + 1;
        // An empty template yields an empty list, which the callers treat as an instruction
        // without operands.
        if (part.empty())
            continue;
        // Trailing modifiers of the last operand ("s1 format:[...]", "v1 gds").
        const auto space = part.find(' ');
        // A space before any bracket starts a modifier, so "s1 format:[...]" becomes "s1". The
        // second branch handles a space after the closing bracket: "s[4:7] offen" becomes
        // "s[4:7]".
        if (space != std::string_view::npos && part.find('[') > space)
            part = part.substr(0, space);
        else if (space != std::string_view::npos && part.find(']') != std::string_view::npos &&
                 part.find(']') < space)
            part = part.substr(0, space);
        // A lone "gds" is a modifier standing where an operand would; DataShare writes it from the
        // instruction's own bit.
        if (part != "gds")
            operands.push_back(part);
    }
    return operands;
}

// Number of registers a template operand names: s[4:7] is 4, v1 or vcc is 1 unless it names a pair.
std::uint32_t Width(std::string_view token) {
    const auto open = token.find('[');
    // A bare vcc or exec counts as two registers, which makes ScalarRegisters print the pair's
    // name and not one half. Every other token without brackets counts as one.
    if (open == std::string_view::npos)
        return token == "vcc" || token == "exec" ? 2 : 1;
    const auto colon = token.find(':');
    const auto close = token.find(']');
    // Reads decimal digits without checking them, so a bracketed token must have the form
    // [first:last].
    const auto number = [&](std::size_t from, std::size_t to) {
        std::uint32_t value = 0;
        for (std::size_t i = from; i < to; ++i)
            value = value * 10 + static_cast<std::uint32_t>(token[i] - '0');
        return value;
    };
    return number(colon + 1, close) - number(open + 1, colon) + 1;
}

// Register 4 with width 2 and kind 's' gives s[4:5], while width 1 gives s4.
std::string Registers(char kind, std::uint32_t first, std::uint32_t width) {
    if (width == 1)
        return fmt::format("{}{}", kind, first);
    return fmt::format("{}[{}:{}]", kind, first, first + width - 1);
}

// Decides whether Vop3 may write abs, neg, clamp and output modifiers.
bool IsFloat(OperandType type) {
    return type == OperandType::F16 || type == OperandType::F32 || type == OperandType::F64;
}

// A literal LLVM would rewrite as an inline constant, so its bytes would change.
bool LiteralIsInline(std::uint32_t value) {
    // Read as signed, so 0xFFFFFFF0 is -16 and counts as inline, while 65 does not.
    const auto as_signed = static_cast<std::int32_t>(value);
    if (as_signed >= -16 && as_signed <= 64)
        return true;
    // Bit patterns of plus and minus 0.5, 1, 2 and 4, the float constants that Operand prints by
    // name.
    constexpr std::uint32_t float_constants[] = {0x3F000000, 0xBF000000, 0x3F800000, 0xBF800000,
                                                 0x40000000, 0xC0000000, 0x40800000, 0xC0800000};
    for (std::uint32_t f : float_constants)
        if (value == f)
            return true;
    return false;
}

// Scalar registers by code: s0..s103 by number, the others by name, as LLVM writes them in every field.
std::optional<std::string> ScalarRegisters(std::uint32_t c, std::uint32_t width) {
    // A range must end within s103: code 102 with width 4 would reach 105 and is refused.
    if (c < 104)
        return c + width <= 104 ? std::optional<std::string>(Registers('s', c, width)) : std::nullopt;
    // Names one half or the whole of a register pair: code 106 gives vcc_lo, 107 vcc_hi, and 106
    // with width 2 gives vcc. A pair starting at an odd code has no name.
    const auto pair = [&](std::string_view base) -> std::optional<std::string> {
        if (width == 1)
            return fmt::format("{}_{}", base, c % 2 ? "hi" : "lo");
        if (width == 2 && c % 2 == 0)
            return std::string(base);
        return std::nullopt;
    };
    if (c <= 111) {
        // Two codes share each entry: 104 and 105 give index 0, 110 and 111 give index 3.
        constexpr std::string_view pairs[] = {"flat_scratch", "vcc", "tba", "tma"};
        return pair(pairs[(c - 104) / 2]);
    }
    if (c <= 123) {
        // Twelve registers from code 112 on: code 120 with width 8 would need 16 and is refused.
        if (c - 112 + width > 12)
            return std::nullopt;
        return width == 1 ? fmt::format("ttmp{}", c - 112)
                          : fmt::format("ttmp[{}:{}]", c - 112, c - 112 + width - 1);
    }
    if (c == 124)
        return width == 1 ? std::optional<std::string>("m0") : std::nullopt;
    if (c == 126 || c == 127)
        return pair("exec");
    return std::nullopt;
}

// A literal LLVM would keep as a literal for an operand of the given width: a 64-bit operand takes the 32-bit
// literal as written, inline only for 0..64.
bool LiteralStays(std::uint32_t value, std::uint32_t width) {
    // The width changes the answer: 0xFFFFFFFF is -1 and inline for a 32-bit operand, but stays a
    // literal for a 64-bit one. Widths above 2 are refused.
    if (width == 1)
        return !LiteralIsInline(value);
    return width == 2 && value > 64;
}

// Writes an operand without modifiers. The width matters only for registers and literals;
// constants print the same for any width.
std::optional<std::string> Operand(const InstOperand& op, std::uint32_t width) {
    const std::uint32_t c = op.code;
    switch (op.field) {
    case OperandField::Vgpr: return Registers('v', c, width);
    case OperandField::ConstZero: return "0";
    // Code 129 is 1 and 192 is 64.
    case OperandField::InlineIntPos: return fmt::format("{}", c - 128);
    // Code 193 is -1 and 208 is -16; the cast keeps the subtraction signed.
    case OperandField::InlineIntNeg: return fmt::format("{}", 192 - static_cast<std::int32_t>(c));
    case OperandField::FloatPos0_5: return "0.5";
    case OperandField::FloatNeg0_5: return "-0.5";
    case OperandField::FloatPos1_0: return "1.0";
    case OperandField::FloatNeg1_0: return "-1.0";
    case OperandField::FloatPos2_0: return "2.0";
    case OperandField::FloatNeg2_0: return "-2.0";
    case OperandField::FloatPos4_0: return "4.0";
    case OperandField::FloatNeg4_0: return "-4.0";
    case OperandField::VccZ: return "vccz";
    case OperandField::ExecZ: return "execz";
    case OperandField::Scc: return "scc";
    case OperandField::LdsDirect: return "src_lds_direct";
    case OperandField::Literal:
        // For a literal, `code` holds the value itself. One that LLVM would make inline is
        // refused, since the literal word would vanish from the output.
        if (!LiteralStays(c, width))
            return std::nullopt;
        return fmt::format("{:#x}", c);
    default: return ScalarRegisters(c, width);
    }
}

// A source with its input modifiers.
std::optional<std::string> Source(const InstOperand& op, std::uint32_t width) {
    auto text = Operand(op, width);
    if (!text)
        return std::nullopt;
    // The bars go on first and the sign outside them, so both modifiers together give -|v1|.
    if (op.abs)
        text = "|" + *text + "|";
    if (op.neg)
        text = "-" + *text;
    return text;
}

// Prints a single instruction once: `list` and `modifiers` only grow, so a second Print would
// append to the first one's text. It keeps a reference and a span, so the instruction and its
// words must outlive it.
class Printer {
public:
    Printer(const GcnInst& inst_, std::span<const std::uint32_t> words_) : inst{inst_}, words{words_} {}

    std::optional<std::string> Print();

private:
    std::optional<std::string> Scalar(const Shape& shape);
    std::optional<std::string> Vector(const Shape& shape);
    std::optional<std::string> Vop3(const Shape& shape);
    std::optional<std::string> Smrd(const Shape& shape);
    std::optional<std::string> DataShare(const Shape& shape);
    std::optional<std::string> Buffer(const Shape& shape);
    std::optional<std::string> Image(const Shape& shape);
    std::optional<std::string> Export();
    std::optional<std::string> Interpolation(const Shape& shape);

    // Appends operands in order; false once one cannot be written.
    bool Add(std::optional<std::string> text) {
        if (!text)
            return false;
        list += list.empty() ? *text : ", " + *text;
        return true;
    }
    // Reads `count` bits from bit `low` of the instruction taken as one 64-bit value, with the
    // second word starting at bit 32: Bits(53, 1) is bit 21 of words[1]. A one-word instruction
    // reads as zero there. `count` must stay below 64.
    std::uint64_t Bits(unsigned low, unsigned count) const {
        const std::uint64_t word = words[0] | (words.size() > 1 ? std::uint64_t{words[1]} << 32 : 0);
        return (word >> low) & ((1ull << count) - 1);
    }

    const GcnInst& inst;
    std::span<const std::uint32_t> words;
    std::string list;
    std::string modifiers;
};

std::optional<std::string> Printer::Scalar(const Shape& shape) {
    const auto tokens = TemplateOperands(shape.operands);
    // SOPP below takes its immediate from this same field.
    const auto simm = static_cast<std::uint32_t>(inst.control.sopk.simm);
    switch (inst.encoding) {
    case InstEncoding::SOP2:
        if (tokens.size() == 3 && !Add(Operand(inst.dst[0], Width(tokens[0]))))
            return std::nullopt;
        // Sources are counted from the back, because a template with two operands has no
        // destination in front.
        if (!Add(Operand(inst.src[0], Width(tokens[tokens.size() - 2]))) ||
            !Add(Operand(inst.src[1], Width(tokens.back()))))
            return std::nullopt;
        // Without a destination in the text, a nonzero destination field would be lost.
        if (tokens.size() == 2 && Bits(16, 7) != 0)
            return std::nullopt;
        break;
    case InstEncoding::SOP1:
        // Two operands are destination and source. With one operand, S_GETPC_B64 names the
        // destination and the others name the source; the field left unnamed must be zero.
        if (tokens.size() == 2) {
            if (!Add(Operand(inst.dst[0], Width(tokens[0]))) || !Add(Operand(inst.src[0], Width(tokens[1]))))
                return std::nullopt;
        } else if (inst.opcode == Opcode::S_GETPC_B64) {
            if (!Add(Operand(inst.dst[0], Width(tokens[0]))) || Bits(0, 8) != 0)
                return std::nullopt;
        } else {
            if (!Add(Operand(inst.src[0], Width(tokens[0]))) || Bits(16, 7) != 0)
                return std::nullopt;
        }
        break;
    case InstEncoding::SOPC:
        if (!Add(Operand(inst.src[0], Width(tokens[0]))) || !Add(Operand(inst.src[1], Width(tokens[1]))))
            return std::nullopt;
        break;
    case InstEncoding::SOPK: {
        // The template decides the order: register then immediate, or immediate then register.
        const bool register_first = tokens[0].starts_with("s");
        if (register_first) {
            Add(Operand(inst.dst[0], Width(tokens[0])));
            Add(fmt::format("{:#x}", simm));
        } else {
            Add(fmt::format("{:#x}", simm));
            if (inst.opcode == Opcode::S_SETREG_IMM32_B32) {
                // Written directly, because Operand would refuse a literal such as 1 that has an
                // inline form.
                Add(fmt::format("{:#x}", inst.src[0].code));
                if (Bits(16, 7) != 0)
                    return std::nullopt;
            } else if (!Add(Operand(inst.dst[0], Width(tokens[1])))) {
                return std::nullopt;
            }
        }
        break;
    }
    case InstEncoding::SOPP:
        if (tokens.empty()) {
            // The text has no place for an immediate here, so a nonzero one forces raw words.
            if (simm != 0)
                return std::nullopt;
        } else if (NameOf(inst.opcode).starts_with("S_BRANCH") || NameOf(inst.opcode).starts_with("S_CBRANCH")) {
            // Branch distances are signed: 0xFFFE is printed as -2.
            Add(fmt::format("{}", static_cast<std::int16_t>(simm)));
        } else {
            Add(fmt::format("{:#x}", simm));
        }
        break;
    default: return std::nullopt;
    }
    return fmt::format("{} {}", shape.mnemonic, list);
}

std::optional<std::string> Printer::Vector(const Shape& shape) {
    // The SDWA and DPP forms have no syntax for this generation.
    const std::uint32_t src0 = words[0] & 0x1FF;
    if (src0 == 249 || src0 == 250)
        return std::nullopt;
    const auto tokens = TemplateOperands(shape.operands);
    // Some operations carry an extra literal word, which their template shows as a 0x token. It is
    // the last source, wherever the token stands in the list.
    const bool additional = HasAdditionalLiteral(inst.encoding, inst.opcode);
    const InstOperand* order[] = {&inst.dst[0], &inst.src[0], &inst.src[1]};
    // VOPC starts at the first source, as its destination appears only as the template's "vcc".
    std::size_t next = inst.encoding == InstEncoding::VOPC ? 1 : 0;
    // With no operands in the text, both the source field (bits 0 to 8) and the destination field
    // (bits 17 to 24) must be zero.
    if (inst.encoding == InstEncoding::VOP1 && tokens.empty())
        return Bits(0, 9) == 0 && Bits(17, 8) == 0 ? std::optional<std::string>(std::string(shape.mnemonic))
                                                   : std::nullopt;
    for (const std::string_view token : tokens) {
        // An implied vcc is written but takes no decoded operand, so `next` stays where it is.
        if (token == "vcc") {
            Add(std::string("vcc"));
            continue;
        }
        if (additional && token.starts_with("0x")) {
            if (!Add(Operand(inst.src[inst.src_count - 1], 1)))
                return std::nullopt;
            continue;
        }
        if (next >= std::size(order) || !Add(Operand(*order[next++], Width(token))))
            return std::nullopt;
    }
    // A VOP1 template with a single operand leaves one register field unwritten, so raw words are
    // used.
    if (inst.encoding == InstEncoding::VOP1 && tokens.size() < 2)
        return std::nullopt;
    return fmt::format("{} {}", shape.mnemonic, list);
}

std::optional<std::string> Printer::Vop3(const Shape& shape) {
    const auto tokens = TemplateOperands(shape.operands);
    const auto value = static_cast<std::uint32_t>(inst.opcode);
    // Relies on the numeric order of the Opcode enum: renumbering it means changing these bounds,
    // and the 559 in Print as well.
    const bool compare = value >= 165 && value <= 412;
    const bool vop3b = IsVop3BEncoding(inst.opcode);
    // Room for two destinations and three sources.
    const InstOperand* order[5];
    std::size_t count = 0;
    // A compare's result is a scalar mask in dst[1]. Other operations write dst[0], followed by
    // dst[1] in the VOP3B layout.
    if (compare) {
        order[count++] = &inst.dst[1];
    } else {
        order[count++] = &inst.dst[0];
        if (vop3b)
            order[count++] = &inst.dst[1];
    }
    const std::size_t first_source = count;
    for (const InstOperand& src : std::span(inst.src).first(3))
        order[count++] = &src;
    // Also keeps the index into `order` below within the entries filled above.
    if (tokens.size() > count)
        return std::nullopt;
    // Fields the template does not name must be zero, or LLVM would write different bytes.
    const std::size_t sources_used = tokens.size() - first_source;
    // Source i sits at bit 32 + 9 * i, so an operation with two sources must have bits 50 to 58
    // clear.
    for (std::size_t i = sources_used; i < 3; ++i)
        if (Bits(32 + 9 * i, 9) != 0)
            return std::nullopt;
    if (tokens.empty() && Bits(0, 8) != 0)
        return std::nullopt;
    // The row's types tell whether float modifiers may be written for this operation.
    const InstructionFormatRow row = InstructionFormat(InstEncoding::VOP3, Vop3RawOp(inst.opcode));
    const auto type = static_cast<OperandType>(row.src_type);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const bool source = i >= first_source;
        const InstOperand& op = *order[i];
        // An abs or neg bit on a source that is not a float cannot be written, and dropping it
        // would change the words.
        if (source && (op.abs || op.neg) && !IsFloat(type))
            return std::nullopt;
        if (!Add(source ? Source(op, Width(tokens[i])) : Operand(op, Width(tokens[i]))))
            return std::nullopt;
        if (op.field == OperandField::Literal)
            return std::nullopt;  // no literals in the two-dword encoding
    }
    if (!vop3b && Bits(12, 4) != 0)  // op_sel has no syntax for this generation
        return std::nullopt;
    if (vop3b && Bits(15, 1) != 0)
        return std::nullopt;
    // VOP3B uses bit 11 as part of its scalar destination, so clamp is read only in the other
    // layout.
    const bool clamp = !vop3b && Bits(11, 1);
    const std::uint64_t omod = Bits(59, 2);
    // Clamp and the output modifier belong to a float result or float sources (v_cvt_f32_i32 has them).
    if ((clamp || omod) && !IsFloat(type) && !IsFloat(static_cast<OperandType>(row.dst_type)))
        return std::nullopt;
    if (clamp)
        modifiers += " clamp";
    constexpr const char* omods[] = {"", " mul:2", " mul:4", " div:2"};
    // Two bits index four entries, and entry 0 adds nothing.
    modifiers += omods[omod];
    return fmt::format("{} {}{}", shape.mnemonic, list, modifiers);
}

std::optional<std::string> Printer::Smrd(const Shape& shape) {
    const auto tokens = TemplateOperands(shape.operands);
    // Everything below the opcode must be zero when there are no operands to show it.
    if (tokens.empty())
        return Bits(0, 22) == 0 ? std::optional<std::string>(std::string(shape.mnemonic)) : std::nullopt;
    if (!Add(Operand(inst.dst[0], Width(tokens[0]))))
        return std::nullopt;
    // With only a destination, the offset, its immediate flag and the base (bits 0 to 14) must be
    // zero.
    if (tokens.size() == 1)
        return Bits(0, 15) == 0 ? std::optional<std::string>(fmt::format("{} {}", shape.mnemonic, list))
                                : std::nullopt;
    // The base is stored in pairs of registers: code 3 means s6.
    if (!Add(ScalarRegisters(inst.src[0].code * 2, Width(tokens[1]))))
        return std::nullopt;
    // Bit 8 set means that the low eight bits are the offset itself. Otherwise the offset is a
    // literal word or a scalar register.
    if (Bits(8, 1)) {
        Add(fmt::format("{:#x}", Bits(0, 8)));
    } else if (inst.src[1].field == OperandField::Literal) {
        if (inst.src[1].code <= 0xFF)
            return std::nullopt;  // LLVM would use the immediate form
        Add(fmt::format("{:#x}", inst.src[1].code));
    } else if (!Add(Operand(inst.src[1], 1))) {
        return std::nullopt;
    }
    return fmt::format("{} {}", shape.mnemonic, list);
}

std::optional<std::string> Printer::DataShare(const Shape& shape) {
    const auto tokens = TemplateOperands(shape.operands);
    // The sweep numbers its registers by slot: v10 the result, v1 the address, v2 and v6 the data.
    std::uint32_t used_fields = 0;
    for (const std::string_view token : tokens) {
        const auto open = token.find('[');
        // Skips the kind letter, or everything up to the bracket. std::stoul stops at the first
        // non-digit, so "1:2]" gives 1, but it throws if no digit comes first.
        const std::string_view digits = token.substr(open == std::string_view::npos ? 1 : open + 1);
        const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(std::string(digits)));
        const InstOperand* op = first == 10 ? &inst.dst[0] : first == 1 ? &inst.src[0] : first == 2 ? &inst.src[1]
                                                                                                   : &inst.src[2];
        // One bit per register byte of the second word, lowest byte first: address 1, first data
        // 2, second data 4, result 8. The loop below uses that order to require zero in each byte
        // the template does not name.
        used_fields |= first == 10 ? 8u : first == 1 ? 1u : first == 2 ? 2u : 4u;
        Add(Registers('v', op->code, Width(token)));
    }
    for (unsigned slot = 0; slot < 4; ++slot)
        if (!(used_fields & (1u << slot)) && Bits(32 + 8 * slot, 8) != 0)
            return std::nullopt;
    const auto& ds = inst.control.ds;
    const bool dual = ds.dual || ds.dual_stride64;
    // The dual forms have two separate 8-bit offsets, the others one 16-bit offset over the same
    // bits: bytes 4 and 1 then read as 4 + 256 = 260. Zero offsets are left out.
    if (dual) {
        if (ds.offset0)
            modifiers += fmt::format(" offset0:{}", static_cast<std::uint32_t>(ds.offset0));
        if (ds.offset1)
            modifiers += fmt::format(" offset1:{}", static_cast<std::uint32_t>(ds.offset1));
    } else if (const std::uint32_t offset = static_cast<std::uint32_t>(Bits(0, 16))) {
        modifiers += fmt::format(" offset:{}", offset);
    }
    if (ds.gds)
        modifiers += " gds";
    // Bit 16 has no text here, so a set one cannot be reproduced.
    if (Bits(16, 1) != 0)
        return std::nullopt;
    return list.empty() ? fmt::format("{}{}", shape.mnemonic, modifiers)
                        : fmt::format("{} {}{}", shape.mnemonic, list, modifiers);
}

std::optional<std::string> Printer::Buffer(const Shape& shape) {
    const auto tokens = TemplateOperands(shape.operands);
    // Only bits inside the mask may be set in the first word, and none in the second.
    if (tokens.empty())
        return words[1] == 0 && (words[0] & ~0xFDFC0000u) == 0
                   ? std::optional<std::string>(std::string(shape.mnemonic))
                   : std::nullopt;
    const bool offen = Bits(12, 1), idxen = Bits(13, 1), addr64 = Bits(15, 1);
    Add(Registers('v', inst.src[1].code, Width(tokens[0])));
    // An offset together with an index takes two address registers, as does a 64-bit address; one
    // alone takes a single register.
    const std::uint32_t address_width = (offen && idxen) || addr64 ? 2 : 1;
    if (!offen && !idxen && !addr64) {
        // With "off" in the text, a nonzero address register field would be lost.
        if (Bits(32, 8) != 0)
            return std::nullopt;
        Add(std::string("off"));
    } else {
        Add(Registers('v', inst.src[0].code, address_width));
    }
    // The resource is stored in groups of four registers: code 2 means s[8:11].
    if (!Add(ScalarRegisters(inst.src[2].code * 4, 4)) || !Add(Operand(inst.src[3], 1)))
        return std::nullopt;
    // Joins two fields into one number, the four lower bits from bit 19 and the three upper bits
    // from bit 23: 14 and 7 give 14 + 7 * 16 = 126.
    if (inst.encoding == InstEncoding::MTBUF)
        modifiers += fmt::format(" format:{}", Bits(19, 4) | Bits(23, 3) << 4);
    if (idxen)
        modifiers += " idxen";
    if (offen)
        modifiers += " offen";
    if (addr64)
        modifiers += " addr64";
    if (const std::uint64_t offset = Bits(0, 12))
        modifiers += fmt::format(" offset:{}", offset);
    if (Bits(14, 1))
        modifiers += " glc";
    if (Bits(54, 1))
        modifiers += " slc";
    if (inst.encoding == InstEncoding::MUBUF && Bits(16, 1))
        modifiers += " lds";
    if (Bits(55, 1))
        modifiers += " tfe";
    // Bit 17 is refused only for MUBUF; in MTBUF it belongs to the opcode.
    if (inst.encoding == InstEncoding::MUBUF ? Bits(17, 1) != 0 : false)
        return std::nullopt;
    if (Bits(53, 1) != 0)
        return std::nullopt;
    return fmt::format("{} {}{}", shape.mnemonic, list, modifiers);
}

std::optional<std::string> Printer::Image(const Shape& shape) {
    const auto tokens = TemplateOperands(shape.operands);
    const auto& mimg = inst.control.mimg;
    const std::string_view name = NameOf(inst.opcode);
    const bool gather = name.starts_with("IMAGE_GATHER4");
    // The data width comes from the mask, not the template: mask 0xb has three bits set and gives
    // three registers. Gathers take four whatever the mask, an empty mask still takes one, and tfe
    // adds one more.
    std::uint32_t data_width = gather ? 4 : static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(mimg.dmask)));
    if (data_width == 0)
        data_width = 1;
    if (mimg.tfe)
        ++data_width;
    Add(Registers('v', inst.dst[0].code, data_width));
    Add(Registers('v', inst.src[0].code, Width(tokens[1])));
    // LLVM names eight resource registers also for a 128-bit resource (r128).
    if (!Add(ScalarRegisters(inst.src[2].code * 4, 8)))
        return std::nullopt;
    // A fourth operand is the sampler, stored in groups of four registers. Without it, the sampler
    // field (bits 53 to 57) must be zero.
    if (tokens.size() == 4 ? !Add(ScalarRegisters(inst.src[3].code * 4, 4)) : Bits(53, 5) != 0)
        return std::nullopt;
    // Written even when zero, unlike the flags that follow.
    modifiers += fmt::format(" dmask:{:#x}", static_cast<std::uint32_t>(mimg.dmask));
    if (mimg.unorm)
        modifiers += " unorm";
    if (mimg.glc)
        modifiers += " glc";
    if (mimg.slc)
        modifiers += " slc";
    if (mimg.r128)
        modifiers += " r128";
    if (mimg.tfe)
        modifiers += " tfe";
    if (mimg.lwe)
        modifiers += " lwe";
    if (mimg.da)
        modifiers += " da";
    // These bits have no text, so any set one forces raw words.
    if (Bits(0, 8) != 0 || Bits(58, 6) != 0)
        return std::nullopt;
    return fmt::format("{} {}{}", shape.mnemonic, list, modifiers);
}

std::optional<std::string> Printer::Export() {
    const auto& exp = inst.control.exp;
    const std::uint32_t target = exp.target;
    std::string name;
    if (target <= 7)
        name = fmt::format("mrt{}", target);
    else if (target == 8)
        name = "mrtz";
    else if (target == 9)
        name = "null";
    else if (target >= 12 && target <= 15)
        name = fmt::format("pos{}", target - 12);
    else if (target >= 32 && target <= 63)
        name = fmt::format("param{}", target - 32);
    else
        return std::nullopt;
    // Bits 13 to 25 are not covered by the text and must be zero.
    if (Bits(13, 13) != 0)
        return std::nullopt;
    // Compressed exports carry two registers of packed halves, each written twice and enabled as a pair.
    const std::uint32_t en = exp.en;
    // `% 3` lets through only 0 and 3, so each pair of enable bits must be equal: 0b1100 passes,
    // 0b0001 does not. The last two registers are unused in this form and must be zero.
    if (exp.compr && ((en & 3) % 3 != 0 || (en >> 2) % 3 != 0 || inst.src[2].code != 0 || inst.src[3].code != 0))
        return std::nullopt;
    for (unsigned i = 0; i < 4; ++i) {
        // Compressed, channels 0 and 1 both show src[0], and channels 2 and 3 both show src[1].
        const InstOperand& src = inst.src[exp.compr ? i / 2 : i];
        if (en & (1u << i)) {
            Add(Registers('v', src.code, 1));
        } else {
            // "off" cannot carry a register number, so a disabled channel must hold zero.
            if (src.code != 0)
                return std::nullopt;
            Add(std::string("off"));
        }
    }
    if (exp.done)
        modifiers += " done";
    if (exp.compr)
        modifiers += " compr";
    if (exp.vm)
        modifiers += " vm";
    return fmt::format("exp {} {}{}", name, list, modifiers);
}

std::optional<std::string> Printer::Interpolation(const Shape& shape) {
    const auto& interp = inst.control.vintrp;
    constexpr char channels[] = {'x', 'y', 'z', 'w'};
    Add(Registers('v', inst.dst[0].code, 1));
    if (inst.opcode == Opcode::V_INTERP_MOV_F32) {
        constexpr const char* params[] = {"p10", "p20", "p0"};
        // Only codes 0 to 2 have a name, and the check keeps the index inside the table.
        if (inst.src[0].code > 2)
            return std::nullopt;
        Add(std::string(params[inst.src[0].code]));
    } else {
        Add(Registers('v', inst.src[0].code, 1));
    }
    // The channel picks the letter: attribute 3 with channel 1 gives attr3.y.
    Add(fmt::format("attr{}.{}", static_cast<std::uint32_t>(interp.attr), channels[interp.attr_chan]));
    return fmt::format("{} {}", shape.mnemonic, list);
}

std::optional<std::string> Printer::Print() {
    // Exports come before the table lookup, because Export builds its text without a template.
    if (inst.encoding == InstEncoding::EXP)
        return Export();
    // In the VOP3 encoding, opcodes below 559 are long forms of short operations and need the
    // promoted row; the rest are looked up unpromoted.
    const bool promoted =
        inst.encoding == InstEncoding::VOP3 && static_cast<std::uint32_t>(inst.opcode) < 559;
    const Shape* shape = FindShape(NameOf(inst.opcode), promoted);
    if (!shape)
        return std::nullopt;
    switch (inst.encoding) {
    case InstEncoding::SOP2:
    case InstEncoding::SOPK:
    case InstEncoding::SOP1:
    case InstEncoding::SOPC:
    case InstEncoding::SOPP: return Scalar(*shape);
    case InstEncoding::VOP1:
    case InstEncoding::VOP2:
    case InstEncoding::VOPC: return Vector(*shape);
    case InstEncoding::VOP3: return Vop3(*shape);
    case InstEncoding::SMRD: return Smrd(*shape);
    case InstEncoding::DS: return DataShare(*shape);
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF: return Buffer(*shape);
    case InstEncoding::MIMG: return Image(*shape);
    case InstEncoding::VINTRP: return Interpolation(*shape);
    default: return std::nullopt;
    }
}

}  // namespace

std::string PrintWords(std::span<const std::uint32_t> words, std::string_view comment) {
    std::string line = ".long ";
    // The width of ten includes the 0x, so each word shows all eight digits: 1 becomes 0x00000001.
    for (std::size_t i = 0; i < words.size(); ++i)
        line += fmt::format("{}{:#010x}", i ? ", " : "", words[i]);
    return fmt::format("{} // {}", line, comment);
}

std::string PrintInstruction(const GcnInst& inst, std::span<const std::uint32_t> words) {
    if (auto text = Printer(inst, words).Print()) {
        // A mnemonic with an empty operand list leaves a space at its end, which is removed before
        // the comment is added.
        while (!text->empty() && text->back() == ' ')
            text->pop_back();
        return fmt::format("{} // {}", *text, NameOf(inst.opcode));
    }
    // The raw words reproduce the instruction exactly, and the opcode name in the comment keeps
    // the line readable.
    return PrintWords(words, NameOf(inst.opcode));
}

}  // namespace Shader::Gcn
