// Checks for the modules the builder tests produce: validation with SPIRV-Tools, disassembly for messages, and a
// plain reader of the instruction stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>
#include <spirv/unified1/spirv.hpp11>

namespace SpirvCheck {

// The validator's messages; empty when the module is valid for `env`.
inline std::string Validate(const std::vector<std::uint32_t>& words, spv_target_env env = SPV_ENV_UNIVERSAL_1_6) {
    spvtools::SpirvTools tools{env};
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
        messages += message;
        messages += '\n';
    });
    const bool valid = tools.Validate(words);
    return valid ? std::string{} : messages.empty() ? std::string{"invalid"} : messages;
}

inline std::string Disassemble(const std::vector<std::uint32_t>& words) {
    spvtools::SpirvTools tools{SPV_ENV_UNIVERSAL_1_6};
    std::string text;
    if (!tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_NO_HEADER)) {
        return "<not disassemblable>";
    }
    return text;
}

// One instruction: opcode and operand words (result type and result id included).
struct Inst {
    spv::Op op;
    std::vector<std::uint32_t> operands;
};

inline std::vector<Inst> Instructions(const std::vector<std::uint32_t>& words) {
    std::vector<Inst> insts;
    for (std::size_t at = 5; at < words.size();) {
        const std::uint32_t count = words[at] >> 16;
        if (count == 0 || at + count > words.size()) {
            break;
        }
        insts.push_back({static_cast<spv::Op>(words[at] & 0xFFFF),
                         std::vector<std::uint32_t>(words.begin() + at + 1, words.begin() + at + count)});
        at += count;
    }
    return insts;
}

// The result id of a type, constant, string or import; 0 for other instructions.
inline std::uint32_t DeclaredId(const Inst& inst) {
    const bool is_type = inst.op >= spv::Op::OpTypeVoid && inst.op <= spv::Op::OpTypeForwardPointer;
    if (is_type || inst.op == spv::Op::OpString || inst.op == spv::Op::OpExtInstImport) {
        return inst.operands.at(0);
    }
    const bool is_constant = inst.op >= spv::Op::OpConstantTrue && inst.op <= spv::Op::OpConstantNull;
    return is_constant ? inst.operands.at(1) : 0;
}

using Insts = std::vector<Inst>;

// The first instruction with opcode `op` whose operand `at` is `id` (1: the result id of an instruction with a
// result type), or the end.
inline Insts::const_iterator Find(const Insts& insts, spv::Op op, std::uint32_t id, std::size_t at = 1) {
    return std::find_if(insts.begin(), insts.end(), [&](const Inst& inst) {
        return inst.op == op && inst.operands.size() > at && inst.operands[at] == id;
    });
}

inline Insts::const_iterator Find(const Insts& insts, spv::Op op) {
    return std::find_if(insts.begin(), insts.end(), [&](const Inst& inst) { return inst.op == op; });
}

// A literal string starting at operand `at`.
inline std::string Text(const Inst& inst, std::size_t at) {
    std::string text;
    for (std::size_t i = at; i < inst.operands.size(); ++i) {
        for (int byte = 0; byte < 4; ++byte) {
            const char c = static_cast<char>(inst.operands[i] >> (8 * byte));
            if (c == '\0') {
                return text;
            }
            text += c;
        }
    }
    return text;
}

inline std::size_t Count(const std::vector<Inst>& insts, spv::Op op) {
    std::size_t count = 0;
    for (const Inst& inst : insts) {
        count += inst.op == op ? 1 : 0;
    }
    return count;
}

} // namespace SpirvCheck

// Validates and shows the disassembly on failure.
#define EXPECT_VALID_SPIRV(words, ...)                                                                                 \
    do {                                                                                                               \
        const auto& spirv_words_ = (words);                                                                            \
        const std::string spirv_errors_ = SpirvCheck::Validate(spirv_words_ __VA_OPT__(, ) __VA_ARGS__);               \
        EXPECT_EQ(spirv_errors_, "") << SpirvCheck::Disassemble(spirv_words_);                                         \
    } while (0)
