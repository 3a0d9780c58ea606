// The GCN instruction decoder: one GcnInst per call from a span of little-endian code words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

// The read cursor over a shader's code. Every read is checked against the end: code cut short inside an
// instruction stops instead of reading past the span.
class GcnCodeSlice {
public:
    GcnCodeSlice(const std::uint32_t* begin, const std::uint32_t* end) : start(begin), cursor(begin), finish(end) {}
    explicit GcnCodeSlice(std::span<const std::uint32_t> code)
        : GcnCodeSlice(code.data(), code.data() + code.size()) {}

    bool atEnd() const { return cursor >= finish; }
    std::size_t remaining() const { return static_cast<std::size_t>(finish - cursor); }
    // Byte offset of the cursor from the start of the code.
    std::uint32_t offset() const { return static_cast<std::uint32_t>((cursor - start) * 4); }

    // The word at the cursor, not consumed.
    std::uint32_t peek() const {
        require(1);
        return *cursor;
    }
    // The word at the cursor, consumed.
    std::uint32_t readu32() {
        require(1);
        return *cursor++;
    }
    // Two words, the first in the low half, consumed.
    std::uint64_t readu64() {
        require(2);
        const std::uint64_t low = cursor[0];
        const std::uint64_t high = cursor[1];
        cursor += 2;
        return low | (high << 32);
    }
    // Moves the cursor past up to count words, never past the end.
    void skip(std::size_t count);
    // Why reading count more words fails, or an empty string when they are there.
    std::string shortfall(std::size_t words) const;

private:
    // Inline, as every read checks; the stop is out of line.
    void require(std::size_t words) const {
        if (remaining() < words) [[unlikely]]
            fail(words);
    }
    [[noreturn, gnu::cold, gnu::noinline]] void fail(std::size_t words) const;

    const std::uint32_t* start;
    const std::uint32_t* cursor;
    const std::uint32_t* finish;
};

std::uint32_t getEncodingLength(InstEncoding encoding);
std::uint32_t getOpMapOffset(InstEncoding encoding);
std::uint32_t mapEncodingOp(InstEncoding encoding, Opcode opcode);
OperandField getOperandField(std::uint32_t code);
std::uint32_t getMimgModifier(Opcode opcode);

class GcnDecodeContext {
public:
    // The instruction at the cursor; code the decoder refuses stops with the reason.
    GcnInst decodeInstruction(GcnCodeSlice& code);
    // The same without the stop, for tools that list code: a refused instruction gives nullopt and its reason, and
    // the cursor moves past the words its encoding gives it (one word for an unknown encoding, at most to the end).
    std::optional<GcnInst> tryDecodeInstruction(GcnCodeSlice& code, std::string& refusal);

private:
    // Decodes into `out`, a fresh instruction; false with the reason when refused, the cursor then past the
    // refused words.
    bool decode(GcnCodeSlice& code, std::string& refusal, GcnInst& out);
    void decodeInstruction32(InstEncoding encoding, GcnCodeSlice& code);
    void decodeInstruction64(InstEncoding encoding, GcnCodeSlice& code);
    void decodeInstructionVOP3(std::uint64_t word);
    void decodeInstructionVOP3P(std::uint64_t word);
    // Applies the format row; false with the reason when the row has no operand types.
    bool updateInstructionMeta(InstEncoding encoding, std::string& refusal);
    void decodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code);
    void decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code);
    void decodeDataParallelPrimitive(GcnCodeSlice& code);
    void repairOperandType();

    // The instruction being decoded: the caller's, so that it is built where it is returned.
    GcnInst* inst = nullptr;
};

// Decodes a whole shader, instruction by instruction, to its end.
std::vector<GcnInst> DecodeProgram(std::span<const std::uint32_t> code);

}  // namespace Shader::Gcn
