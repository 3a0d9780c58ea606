// Helpers shared by the GCN front-end tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/decode.h"

namespace gcn_test {

// Little-endian code words of a raw binary.
inline std::vector<std::uint32_t> ReadWords(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (unsigned b = 0; b < 4; ++b)
            words[i] |= std::uint32_t{static_cast<unsigned char>(bytes[4 * i + b])} << (8 * b);
    return words;
}

// The operation names written as "// NAME" comments at the ends of the lines of an assembly source.
inline std::vector<std::string> ExpectedNames(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);) {
        const auto comment = line.rfind("// ");
        if (comment != std::string::npos && comment > 0)
            names.push_back(line.substr(comment + 3));
    }
    return names;
}

inline Shader::Gcn::GcnInst DecodeOne(std::vector<std::uint32_t> words) {
    Shader::Gcn::GcnCodeSlice slice(words);
    Shader::Gcn::GcnDecodeContext context;
    return context.decodeInstruction(slice);
}

}  // namespace gcn_test
