// Decodes and formats single x86-64 instructions: the walker checks, the fault path and the walker dumps use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Zydis/Zydis.h>

namespace Common {

class DecoderImpl {
public:
    DecoderImpl();

    // One instruction with all its operands.
    ZyanStatus decodeInstruction(ZydisDecodedInstruction& instruction, ZydisDecodedOperand* operands,
                                 const void* bytes, size_t length = 15) const;
    // Intel-syntax text with the visible operands, formatted for `runtime_address`.
    std::string disassembleInst(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands,
                                uint64_t runtime_address) const;

private:
    ZydisDecoder decoder;
    ZydisFormatter formatter;
};

}  // namespace Common
