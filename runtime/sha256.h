// SHA-256 (FIPS 180-4), for digests of whole images and files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Runtime {

using Sha256Digest = std::array<uint8_t, 32>;

// The compression function: folds one 64-byte block into the eight state words.
void sha256_block(uint32_t state[8], const uint8_t block[64]);

// Incremental digest: any number of Update calls, then Finish once.
class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t size);
    Sha256Digest Finish();

private:
    uint32_t state[8];
    uint8_t pending[64];
    size_t pending_size = 0;
    uint64_t total = 0;
};

Sha256Digest sha256(const void* data, size_t size);

}  // namespace Runtime
