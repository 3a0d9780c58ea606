// Reading assembled shader code in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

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

// Writes the code at `at` followed by the binary-info block the pipeline cache looks for after a shader: the
// "OrbShdr" magic, the code length in bytes shifted left by 8 at offset 8, and the shader hash at offset 16.
inline void WriteShaderWithInfo(std::uint8_t* at, const std::vector<std::uint32_t>& code, std::uint64_t hash) {
    std::memcpy(at, code.data(), code.size() * 4);
    std::uint8_t* block = at + code.size() * 4;
    std::memcpy(block, "OrbShdr", 7);
    const auto length = static_cast<std::uint32_t>(code.size() * 4) << 8;
    std::memcpy(block + 8, &length, 4);
    std::memcpy(block + 16, &hash, 8);
}

}  // namespace test_support
