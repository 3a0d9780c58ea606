// Decode, print in LLVM syntax, reassemble with llvm-mc: the bytes must come back unchanged. And the printer tool's
// handling of its argument and of code the decoder refuses.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gcn_printer.h"
#include "gcn_test_util.h"

using namespace Shader::Gcn;

namespace {

struct TempDir {
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zeltor-gcn-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

struct CommandRun {
    int exit_code;
    std::string output;  // standard output and standard error
};

CommandRun RunCommand(const std::string& command) {
    CommandRun run{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void WriteWords(const std::filesystem::path& path, const std::vector<std::uint32_t>& words) {
    std::ofstream file(path, std::ios::binary);
    for (const std::uint32_t word : words)
        for (unsigned b = 0; b < 4; ++b)
            file.put(static_cast<char>(word >> (8 * b)));
}

// Reassembles text with llvm-mc into raw code.
std::vector<std::uint32_t> Assemble(const TempDir& dir, const std::string& text) {
    const auto source = dir.path / "printed.s";
    std::ofstream(source) << text;
    const CommandRun run = RunCommand(std::string(LLVM_MC) + " -arch=amdgcn -mcpu=bonaire -filetype=obj " +
                               source.string() + " -o " + (dir.path / "printed.o").string() + " && " + LLVM_OBJCOPY +
                               " -O binary --only-section=.text " + (dir.path / "printed.o").string() + " " +
                               (dir.path / "printed.bin").string());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return gcn_test::ReadWords((dir.path / "printed.bin").string());
}

}  // namespace

TEST(RoundTrip, PrintedCodeReassemblesToTheSameBytes) {
    // Everything in both fixtures is LLVM syntax, so each must be printed as an instruction, not as words.
    for (const char* fixture : {"roundtrip_sweep", "roundtrip_extra"}) {
        const auto words = gcn_test::ReadWords(std::string(GCN_FIXTURE_DIR) + "/" + fixture + ".bin");
        ASSERT_FALSE(words.empty()) << fixture;
        std::string text;
        GcnCodeSlice slice(words);
        GcnDecodeContext context;
        while (!slice.atEnd()) {
            const std::uint32_t at = slice.offset() / 4;
            const GcnInst inst = context.decodeInstruction(slice);
            const std::string line = PrintInstruction(inst, std::span(words).subspan(at, inst.length / 4));
            EXPECT_FALSE(line.starts_with(".long")) << fixture << ": " << line;
            text += line + "\n";
        }
        TempDir dir;
        EXPECT_EQ(Assemble(dir, text), words) << fixture << "\n" << text;
    }
}

TEST(PrintTool, ArgumentsAndRefusedCode) {
    TempDir dir;
    WriteWords(dir.path / "good.bin", {0xBEEB03FF, 0x12345678, 0xBF810000});
    WriteWords(dir.path / "cut.bin", {0xBF800000, 0xBEEB03FF});
    WriteWords(dir.path / "flat.bin", {0xDC000000, 0});
    std::ofstream(dir.path / "odd.bin") << "abcde";
    const std::string tool = GCN_PRINT;
    const struct {
        std::string arguments;
        int exit_code;
        const char* output;
    } cases[] = {
        {(dir.path / "good.bin").string(), 0, "s_mov_b32 vcc_hi, 0x12345678 // S_MOV_B32\ns_endpgm // S_ENDPGM\n"},
        {"", 1, "Usage: "},
        {"a b", 1, "Usage: "},
        {(dir.path / "missing.bin").string(), 1, "Usage: "},
        {dir.path.string(), 1, "Usage: "},
        {(dir.path / "odd.bin").string(), 1, "is not a whole number of dwords"},
        {(dir.path / "cut.bin").string(), 2,
         "s_nop 0x0 // S_NOP\n.long 0xbeeb03ff // refused: shader code ends inside an instruction at offset 0x8"},
        {(dir.path / "flat.bin").string(), 2, "offset 0: refused: illegal encoding: 0xdc000000"},
    };
    for (const auto& c : cases) {
        const CommandRun run = RunCommand(tool + " " + c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

TEST(PrintTool, ListingGoesOnPastRefusedInstructions) {
    // A refused op with a literal, an unnamed op, a FLAT word, a two-word refused op and a malformed DPP word, between
    // instructions that print: every word is listed once, and the listing reassembles to the same bytes.
    const std::vector<std::uint32_t> words = {
        0xBE8003FF, 0x11111111,  // s_mov_b32 s0, 0x11111111
        0x7E0082FF, 0x22222222,  // V_CLREXCP with a literal source: its row has no types
        0xC7400000,              // SMRD op 29, unnamed
        0xDC000000,              // FLAT: unknown encoding, one word
        0xD8500000, 0x00000000,  // DS_NOP
        0x7E0202FA, 0xFF013002,  // a DPP word with a malformed control
        0xBF810000,              // s_endpgm
    };
    TempDir dir;
    WriteWords(dir.path / "mixed.bin", words);
    const CommandRun run =
        RunCommand("(" + std::string(GCN_PRINT) + " " + (dir.path / "mixed.bin").string() + " 2>/dev/null)");
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_EQ(run.output,
              "s_mov_b32 s0, 0x11111111 // S_MOV_B32\n"
              ".long 0x7e0082ff, 0x22222222 // refused: Instruction format table incomplete for opcode V_CLREXCP "
              "(538, encoding = 0x7e000000)\n"
              ".long 0xc7400000 // refused: Instruction format table incomplete for opcode SMRD op 29 (1615, "
              "encoding = 0xc0000000)\n"
              ".long 0xdc000000 // refused: illegal encoding: 0xdc000000\n"
              ".long 0xd8500000, 0x00000000 // refused: Instruction format table incomplete for opcode DS_NOP "
              "(1638, encoding = 0xd8000000)\n"
              ".long 0x7e0202fa, 0xff013002 // refused: malformed dpp_ctrl\n"
              "s_endpgm // S_ENDPGM\n");
    TempDir out;
    EXPECT_EQ(Assemble(out, run.output), words);
}
