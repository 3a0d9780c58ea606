// zeltor-gcn-print CODE.bin: decodes raw GCN code (little-endian dwords from offset 0 to the end of the file) and
// prints one instruction per line in the syntax llvm-mc reassembles to the same bytes. An instruction the decoder
// refuses is listed as its words with the reason, also written to standard error, and the listing goes on; the
// exit code is then 2.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gcn_printer.h"
#include "shader_recompiler/frontend/decode.h"

namespace {

// The whole file, or nullopt when it cannot be read (missing, a directory, an I/O error).
std::optional<std::vector<unsigned char>> ReadFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return std::nullopt;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return bytes;
}

int Usage(const char* program) {
    std::fprintf(stderr, "Usage: %s CODE.bin\n", program);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-')
        return Usage(argv[0]);
    const auto bytes = ReadFile(argv[1]);
    if (!bytes)
        return Usage(argv[0]);
    if (bytes->size() % 4 != 0) {
        std::fprintf(stderr, "%s: %zu bytes is not a whole number of dwords\n", argv[1], bytes->size());
        return 1;
    }
    std::vector<std::uint32_t> words(bytes->size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (unsigned b = 0; b < 4; ++b)
            words[i] |= std::uint32_t{(*bytes)[4 * i + b]} << (8 * b);

    Shader::Gcn::GcnCodeSlice code(words);
    Shader::Gcn::GcnDecodeContext context;
    std::string refusal;
    bool refused = false;
    while (!code.atEnd()) {
        const std::uint32_t offset = code.offset();
        const auto inst = context.tryDecodeInstruction(code, refusal);
        const std::span<const std::uint32_t> own(words.data() + offset / 4, (code.offset() - offset) / 4);
        if (inst) {
            std::printf("%s\n", Shader::Gcn::PrintInstruction(*inst, own).c_str());
            continue;
        }
        refused = true;
        std::printf("%s\n", Shader::Gcn::PrintWords(own, "refused: " + refusal).c_str());
        std::fprintf(stderr, "%s: offset %#x: refused: %s\n", argv[1], offset, refusal.c_str());
    }
    std::fflush(stdout);
    return refused ? 2 : 0;
}
