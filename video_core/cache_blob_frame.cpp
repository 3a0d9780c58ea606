// The trailer every blob file of the pipeline cache carries; kept apart from the store so the fuzz target reads
// files with exactly this code.
#include <cstring>

#include <xxhash.h>

#include "video_core/cache_storage.h"

namespace Storage {

namespace {

// Storing the lowest byte first by shifts makes the file independent of the host's byte order:
// 0x0102 is stored as 02 01 and six zeros.
void PutU64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetU64(const uint8_t* in) {
    uint64_t value = 0;
    // The byte is widened before the shift; as a promoted int it could not be shifted by 32 or
    // more.
    for (int i = 0; i < 8; ++i)
        value |= uint64_t{in[i]} << (8 * i);
    return value;
}

}  // namespace

std::vector<uint8_t> FrameBlob(std::span<const uint8_t> record) {
    std::vector<uint8_t> file(record.size() + kBlobTrailerSize);
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!record.empty())
        std::memcpy(file.data(), record.data(), record.size());
    PutU64(file.data() + record.size(), record.size());
    PutU64(file.data() + record.size() + 8, XXH3_64bits(record.data(), record.size()));
    return file;
}

UnframedBlob UnframeBlob(std::vector<uint8_t> file) {
    UnframedBlob result;
    // Must come before the subtraction below, which would wrap for a shorter file. A file of
    // exactly 16 bytes passes and holds an empty record.
    if (file.size() < kBlobTrailerSize) {
        result.refusal = "shorter than its trailer";
        return result;
    }
    const size_t length = file.size() - kBlobTrailerSize;
    if (GetU64(file.data() + length) != length) {
        result.refusal = "length does not match";
        return result;
    }
    if (GetU64(file.data() + length + 8) != XXH3_64bits(file.data(), length)) {
        result.refusal = "checksum does not match";
        return result;
    }
    file.resize(length);
    result.record = std::move(file);
    return result;
}

}  // namespace Storage
