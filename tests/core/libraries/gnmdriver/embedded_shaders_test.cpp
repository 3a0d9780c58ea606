// The embedded shaders' code against the GCN assembly in embedded_*.s, assembled at test time by llvm-mc.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/gnm_embedded_shaders.h"

namespace {

using namespace Libraries::GnmDriver;

std::vector<std::uint8_t> Assemble(const std::string& name) {
    const std::string src = std::string(ZELTOR_GNM_SHADER_SOURCES) + "/" + name + ".s";
    const std::string obj = std::string(ZELTOR_GNM_SHADER_WORK) + "/" + name + ".o";
    const std::string bin = std::string(ZELTOR_GNM_SHADER_WORK) + "/" + name + ".bin";
    const std::string cmd = std::string(ZELTOR_LLVM_MC) + " -arch=amdgcn -mcpu=bonaire -filetype=obj -o " + obj + " " +
                            src + " && " + ZELTOR_LLVM_OBJCOPY + " -O binary --only-section=.text " + obj + " " + bin;
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream in(bin, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Dword(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Case {
    const char* source;
    std::span<const std::uint8_t> blob;
    std::uint32_t vcc_hi;  // the blob's leading s_mov_b32 vcc_hi literal
    int export_at;         // byte offset of an export whose disabled source fields the blob fills (-1: none)
};

// The blobs open with s_mov_b32 vcc_hi of a 0xFF literal dword, which llvm-mc encodes as an inline constant; an
// export's disabled source fields are ignored by the hardware, and llvm-mc writes them as 0.
TEST(EmbeddedShaders, CodeMatchesAssembly) {
    const Case cases[] = {
        {"embedded_vs", EmbeddedVsShaderCode(), 7, -1},
        {"embedded_ps0", EmbeddedPsShaderCode(0), 3, -1},
        {"embedded_ps1", EmbeddedPsShaderCode(1), 3, 0x0C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<std::uint8_t> ref = Assemble(c.source);
        ASSERT_GE(ref.size(), 8u);
        const std::uint8_t* blob = c.blob.data();
        // The literal form in the blob, the inline-constant form from llvm-mc (integers 0 to 64 are 0x80 + n).
        EXPECT_EQ(Dword(blob), 0xBEEB03FFu);
        EXPECT_EQ(Dword(blob + 4), c.vcc_hi);
        EXPECT_EQ(Dword(ref.data()), 0xBEEB0300u | (0x80 + c.vcc_hi));
        const std::size_t code_end = ref.size() + 4;
        ASSERT_LE(code_end + 7, c.blob.size());
        for (std::size_t i = 4; i < ref.size(); ++i) {
            const std::size_t at = i + 4;
            if (c.export_at >= 0 && at >= static_cast<std::size_t>(c.export_at) + 4 &&
                at < static_cast<std::size_t>(c.export_at) + 8) {
                const unsigned source = static_cast<unsigned>(at - c.export_at - 4);
                if ((Dword(blob + c.export_at) & (1u << source)) == 0)
                    continue;  // disabled source
            }
            EXPECT_EQ(blob[at], ref[i]) << "byte 0x" << std::hex << at;
        }
        EXPECT_EQ(Dword(blob + code_end - 4), 0xBF810000u);  // s_endpgm
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob + code_end), 7), "OrbShdr");
    }
}

TEST(EmbeddedShaders, AlignedAndAddressedByTheirRegisterBlocks) {
    const struct {
        std::span<const std::uint8_t> code;
        const std::uint32_t* regs;
        std::size_t size;
        std::size_t words;
    } cases[] = {
        {EmbeddedVsShaderCode(), EmbeddedVsRegs(), 128, kEmbeddedVsRegsWords},
        {EmbeddedPsShaderCode(0), EmbeddedPsRegs(0), 120, kEmbeddedPsRegsWords},
        {EmbeddedPsShaderCode(1), EmbeddedPsRegs(1), 108, kEmbeddedPsRegsWords},
    };
    for (const auto& c : cases) {
        const auto address = reinterpret_cast<std::uintptr_t>(c.code.data());
        EXPECT_EQ(address % 256, 0u);
        EXPECT_EQ(c.code.size(), c.size);
        EXPECT_EQ(c.regs[0], static_cast<std::uint32_t>(address >> 8));
        EXPECT_EQ(c.regs[1], static_cast<std::uint32_t>(static_cast<std::uint64_t>(address >> 8) >> 32));
        // After the shader header the blob holds the stage's register values, words [2] onward of its block.
        const std::size_t tail = c.words - 2;
        bool found = false;
        for (std::size_t at = 0; !found && at + 4 * tail <= c.size; at += 4) {
            found = true;
            for (std::size_t i = 0; found && i < tail; ++i)
                found = Dword(c.code.data() + at + 4 * i) == c.regs[2 + i];
        }
        EXPECT_TRUE(found) << "register values not in the blob";
    }
    EXPECT_EQ(EmbeddedPsRegs(2), nullptr);
    EXPECT_TRUE(EmbeddedPsShaderCode(2).empty());
}

}  // namespace
