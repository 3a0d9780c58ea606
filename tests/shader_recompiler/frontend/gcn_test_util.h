// Helpers shared by the GCN front-end tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/decode.h"
#include "tests/support/code_words.h"

namespace gcn_test {

using test_support::ReadWords;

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
