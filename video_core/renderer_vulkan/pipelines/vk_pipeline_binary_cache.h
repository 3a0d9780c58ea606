// Driver pipeline binaries kept on disk, one file per pipeline ("GPB1"), all integers little-endian:
//   0 "GPB1", 4 u32 version 1, 8 u64 tag (0 now; older file names carried one), 16 u32 global key length G and
//   G bytes, u32 pipeline key length P and P bytes, u32 entry count N (1..32), N times {u32 key length K (1..32),
//   K bytes, u32 data length D (1 B..64 MiB), D bytes}, then u64 XXH3-64 of every byte before it.
// Keys are 1 to 32 bytes; the whole file is at most 64 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Vulkan::PipelineBinaryCache {

inline constexpr uint32_t kMagic = 0x31425047;  // "GPB1"
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kMaxKeySize = 32;
inline constexpr uint32_t kMaxBinaries = 32;
inline constexpr uint64_t kMaxFileSize = 64ull << 20;

struct Binary {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
};

bool ValidKey(std::span<const uint8_t> key);

// The file bytes, or empty when a key, the entry count or the size limit is broken.
std::vector<uint8_t> Encode(std::span<const uint8_t> global_key, std::span<const uint8_t> pipeline_key, uint64_t tag,
                            std::span<const Binary> binaries);
// The binaries of a whole, matching file; nothing for a damaged, truncated or foreign one.
std::optional<std::vector<Binary>> Decode(std::span<const uint8_t> file, std::span<const uint8_t> global_key,
                                          std::span<const uint8_t> pipeline_key, uint64_t tag);

// Writes through a temporary file forced to disk and renamed over the target, then syncs the directory, so a
// crash leaves the old file or the new one. False for empty or oversized data or any failure.
bool Save(const std::filesystem::path& path, std::span<const uint8_t> bytes);
std::optional<std::vector<Binary>> Load(const std::filesystem::path& path, std::span<const uint8_t> global_key,
                                        std::span<const uint8_t> pipeline_key, uint64_t tag);

// "<hex of the pipeline key>.bin".
std::string FileName(std::span<const uint8_t> pipeline_key);
// For a file name of the older scheme, "<16 hex digits>_<key hex>.bin": the tag and the key text.
struct LegacyName {
    uint64_t tag;
    std::string key_hex;
};
std::optional<LegacyName> ParseLegacyName(const std::filesystem::path& file);

}  // namespace Vulkan::PipelineBinaryCache
