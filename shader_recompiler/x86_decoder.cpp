/*
 * Wraps a Zydis decoder and an Intel-syntax formatter that the constructor sets up once for 64-bit
 * code; the const calls after that leave both unchanged.
 */
#include "shader_recompiler/x86_decoder.h"

namespace Common {

DecoderImpl::DecoderImpl() {
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
}

ZyanStatus DecoderImpl::decodeInstruction(ZydisDecodedInstruction& instruction, ZydisDecodedOperand* operands,
                                          const void* bytes, size_t length) const {
    return ZydisDecoderDecodeFull(&decoder, bytes, length, &instruction, operands);
}

std::string DecoderImpl::disassembleInst(const ZydisDecodedInstruction& instruction,
                                         const ZydisDecodedOperand* operands, uint64_t runtime_address) const {
    char buffer[256];
    // Text that does not fit the 256-byte buffer, or any other formatting failure, gives an empty
    // string rather than an error.
    if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                                      instruction.operand_count_visible, buffer, sizeof(buffer),
                                                      runtime_address, ZYAN_NULL)))
        return {};
    return buffer;
}

}  // namespace Common
