// Every named operation decodes to its own name: those LLVM assembles from an assembled instance of each, the rest
// (the console's additions) from hand-encoded words. Operations whose format row has no operand types must stop
// with a message naming them.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "gcn_test_util.h"

using namespace Shader::Gcn;

namespace {

// Whether the format row of the instruction starting with word has operand types (decoding it would not stop).
bool RowIsTyped(std::uint32_t word) {
    const InstEncoding encoding = GetInstructionEncoding(word);
    std::uint32_t raw = 0;
    switch (encoding) {
    case InstEncoding::VOP3:
        raw = ((word >> 17) & 0x1FF) | (((word >> 16) & 1) << 9);
        break;
    default: {
        // The raw op field of every other encoding.
        struct Field { InstEncoding e; unsigned low, bits; };
        static constexpr Field fields[] = {
            {InstEncoding::SOP2, 23, 7}, {InstEncoding::SOPK, 23, 5}, {InstEncoding::SOP1, 8, 8},
            {InstEncoding::SOPC, 16, 7}, {InstEncoding::SOPP, 16, 7}, {InstEncoding::VOPC, 17, 8},
            {InstEncoding::VOP2, 25, 6}, {InstEncoding::VOP1, 9, 8}, {InstEncoding::VINTRP, 16, 2},
            {InstEncoding::SMRD, 22, 5}, {InstEncoding::DS, 18, 8}, {InstEncoding::MUBUF, 18, 7},
            {InstEncoding::MTBUF, 16, 3}, {InstEncoding::MIMG, 18, 7}, {InstEncoding::VOP3P, 16, 7},
            {InstEncoding::EXP, 0, 0}};
        for (const Field& f : fields)
            if (f.e == encoding)
                raw = f.bits ? (word >> f.low) & ((1u << f.bits) - 1) : 0;
    }
    }
    const InstructionFormatRow row = InstructionFormat(encoding, raw);
    return row.src_type != 0 && row.dst_type != 0;
}

struct SweepResult {
    std::set<std::string> decoded;
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> untyped;  // name, its words
};

// Walks a fixture, decoding typed instructions and setting the untyped ones aside (their base length suffices:
// none of them carries a literal).
SweepResult Sweep(const std::string& name) {
    const auto words = gcn_test::ReadWords(std::string(GCN_FIXTURE_DIR) + "/" + name + ".bin");
    const auto names = gcn_test::ExpectedNames(std::string(GCN_SOURCE_DIR) + "/" + name + ".s");
    SweepResult result;
    GcnCodeSlice slice(words);
    GcnDecodeContext context;
    std::size_t line = 0;
    while (!slice.atEnd()) {
        EXPECT_LT(line, names.size()) << "more instructions than lines in " << name;
        if (line >= names.size())
            break;
        const std::uint32_t word = slice.peek();
        const std::size_t at = slice.offset() / 4;
        if (!RowIsTyped(word)) {
            const std::uint32_t length = getEncodingLength(GetInstructionEncoding(word));
            result.untyped.emplace_back(names[line], std::vector<std::uint32_t>(words.begin() + at,
                                                                                words.begin() + at + length / 4));
            for (std::uint32_t i = 0; i < length / 4; ++i)
                slice.readu32();
        } else {
            const GcnInst inst = context.decodeInstruction(slice);
            EXPECT_EQ(NameOf(inst.opcode), names[line]) << name << " line " << line << " word " << std::hex << word;
            result.decoded.insert(names[line]);
        }
        ++line;
    }
    EXPECT_EQ(line, names.size()) << name;
    return result;
}

}  // namespace

TEST(OpcodeSweep, EveryNamedOperationDecodesToItsName) {
    const SweepResult assembled = Sweep("opcode_sweep");
    const SweepResult additions = Sweep("console_additions");
    std::set<std::string> seen = assembled.decoded;
    seen.insert(additions.decoded.begin(), additions.decoded.end());
    for (const auto& [name, words] : assembled.untyped)
        seen.insert(name);
    for (const auto& [name, words] : additions.untyped)
        seen.insert(name);
    std::size_t named = 0;
    for (std::uint32_t value = 0; value < OpcodeLimit; ++value) {
        const std::string_view name = NameOf(static_cast<Opcode>(value));
        if (name.empty())
            continue;
        ++named;
        EXPECT_TRUE(seen.contains(std::string(name))) << name << " is in neither fixture";
    }
    EXPECT_EQ(named, 906u);
}

// What LLVM rejects for this generation is exactly the console's additions to it, plus four operations of the
// generation that LLVM does not know and two it spells only for the previous generation.
TEST(OpcodeSweep, LlvmRejectsOnlyTheConsoleAdditions) {
    const auto names = gcn_test::ExpectedNames(std::string(GCN_SOURCE_DIR) + "/console_additions.s");
    const std::set<std::string> not_in_llvm = {"S_GETREG_REGRD_B32", "S_MOV_REGRD_B32", "S_MOV_FED_B32",
                                               "V_MOV_FED_B32", "DS_CONDXCHG32_RTN_B128", "BUFFER_WBINVL1_SC"};
    for (const std::string& name : names) {
        if (not_in_llvm.contains(name))
            continue;
        const bool sixteen_bit = name.ends_with("16") || name.starts_with("V_PK_") || name.starts_with("V_MAD_MIX");
        const auto opcode = [&] {
            for (std::uint32_t v = 0; v < OpcodeLimit; ++v)
                if (NameOf(static_cast<Opcode>(v)) == name)
                    return v;
            return 0u;
        }();
        const bool vop3_extension = opcode >= 559 + 512 && opcode < 1583;  // VOP3 raw 512 and above
        EXPECT_TRUE(sixteen_bit || vop3_extension) << name << " is rejected by LLVM but is no console addition";
    }
}

TEST(OpcodeSweep, UntypedRowsStopNamingTheOperation) {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> untyped = Sweep("opcode_sweep").untyped;
    const auto more = Sweep("console_additions").untyped;
    untyped.insert(untyped.end(), more.begin(), more.end());
    ASSERT_GE(untyped.size(), 30u);
    for (const auto& [name, words] : untyped) {
        EXPECT_EXIT(gcn_test::DecodeOne(words), testing::ExitedWithCode(23),
                    "Instruction format table incomplete for opcode " + name + " \\(")
            << name;
    }
}
