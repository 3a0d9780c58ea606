// Reads an upscaler asset file whole.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// The file's bytes (an empty file reads as none); false when it cannot be opened or read whole.
inline bool ReadAssetFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0)
        in.read(reinterpret_cast<char*>(bytes.data()), size);
    return !in.fail();
}
