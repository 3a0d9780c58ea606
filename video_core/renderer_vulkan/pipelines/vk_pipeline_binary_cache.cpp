/*
 * Turns a pipeline's driver binaries into one checksummed block of bytes and accepts such a block
 * back only when its checksum, version, tag and both keys agree. Encode appends the fields to a
 * byte vector and seals them with a hash. Decode verifies the hash first, then walks the same
 * fields in the same order with a bounds-checked cursor. Save and Load move those bytes to and
 * from disk, and Load hands what it read to Decode. Nothing is shared between calls, and refused
 * input comes back as an empty vector, false or nullopt.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_cache.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>
#include <xxhash.h>

#include "common/io_file.h"

namespace Vulkan::PipelineBinaryCache {

namespace {

// Shifts the low byte out first, so the bytes do not depend on the host: kMagic 0x31425047 is
// written as 47 50 42 31.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The cast loses nothing, because Encode holds keys to 32 bytes and data to 64 MiB before they get
// here.
void PutCounted(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    PutU32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A cursor over the body that fails, rather than reads past the end.
struct Cursor {
    std::span<const uint8_t> body;
    size_t at = 0;

    bool Take(size_t n, std::span<const uint8_t>& out) {
        // `at` never passes the end, so the subtraction cannot wrap, while `at + n` could for a
        // huge n. With 10 bytes and `at` at 8, taking 4 fails since 4 > 2, and the cursor stays
        // put.
        if (n > body.size() - at)
            return false;
        out = body.subspan(at, n);
        at += n;
        return true;
    }
    bool U32(uint32_t& value) {
        std::span<const uint8_t> bytes;
        if (!Take(4, bytes))
            return false;
        std::memcpy(&value, bytes.data(), 4);
        return true;
    }
    bool U64(uint64_t& value) {
        std::span<const uint8_t> bytes;
        if (!Take(8, bytes))
            return false;
        std::memcpy(&value, bytes.data(), 8);
        return true;
    }
    // Reads a length and then that many bytes; `out` is a view into the body, not a copy. A
    // refused length has already been consumed, so a caller must give up after a failure.
    bool Counted(uint64_t max, std::span<const uint8_t>& out) {
        uint32_t length = 0;
        return U32(length) && length != 0 && length <= max && Take(length, out);
    }
};

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool ValidKey(std::span<const uint8_t> key) {
    return !key.empty() && key.size() <= kMaxKeySize;
}

std::vector<uint8_t> Encode(std::span<const uint8_t> global_key, std::span<const uint8_t> pipeline_key, uint64_t tag,
                            std::span<const Binary> binaries) {
    if (!ValidKey(global_key) || !ValidKey(pipeline_key) || binaries.empty() || binaries.size() > kMaxBinaries)
        return {};
    std::vector<uint8_t> out;
    PutU32(out, kMagic);
    PutU32(out, kVersion);
    PutU64(out, tag);
    PutCounted(out, global_key);
    PutCounted(out, pipeline_key);
    PutU32(out, static_cast<uint32_t>(binaries.size()));
    for (const Binary& binary : binaries) {
        // The 16 is this entry's two 4-byte lengths plus the 8-byte checksum still to come, so a
        // file that passes here also fits the limit once sealed.
        if (!ValidKey(binary.key) || binary.data.empty() || binary.data.size() > kMaxFileSize ||
            out.size() + binary.key.size() + binary.data.size() + 16 > kMaxFileSize)
            return {};
        PutCounted(out, binary.key);
        PutCounted(out, binary.data);
    }
    // Must stay the last append, as the hash covers all bytes written before it.
    PutU64(out, XXH3_64bits(out.data(), out.size()));
    return out;
}

std::optional<std::vector<Binary>> Decode(std::span<const uint8_t> file, std::span<const uint8_t> global_key,
                                          std::span<const uint8_t> pipeline_key, uint64_t tag) {
    // The trailing checksum alone takes 8 bytes; anything shorter would make the subtraction below
    // wrap.
    if (file.size() < 8 || file.size() > kMaxFileSize || !ValidKey(global_key) || !ValidKey(pipeline_key))
        return std::nullopt;
    const std::span<const uint8_t> body = file.first(file.size() - 8);
    uint64_t checksum = 0;
    std::memcpy(&checksum, file.data() + body.size(), 8);
    if (checksum != XXH3_64bits(body.data(), body.size()))
        return std::nullopt;
    Cursor c{body};
    uint32_t magic = 0, version = 0, count = 0;
    uint64_t stored_tag = 0;
    std::span<const uint8_t> key;
    if (!c.U32(magic) || magic != kMagic || !c.U32(version) || version != kVersion || !c.U64(stored_tag) ||
        stored_tag != tag)
        return std::nullopt;
    // `key` is a scratch view, reused for both header keys and then for each entry's key.
    if (!c.Counted(kMaxKeySize, key) || !SameBytes(key, global_key))
        return std::nullopt;
    if (!c.Counted(kMaxKeySize, key) || !SameBytes(key, pipeline_key))
        return std::nullopt;
    if (!c.U32(count) || count == 0 || count > kMaxBinaries)
        return std::nullopt;
    std::vector<Binary> binaries;
    for (uint32_t i = 0; i < count; ++i) {
        std::span<const uint8_t> data;
        if (!c.Counted(kMaxKeySize, key) || !c.Counted(kMaxFileSize, data))
            return std::nullopt;
        // Copied out, because the views point into the caller's buffer, which Load frees when it
        // returns.
        binaries.push_back({{key.begin(), key.end()}, {data.begin(), data.end()}});
    }
    // Bytes left over after the last entry mean the count does not describe the whole body, so the
    // file is refused despite a matching checksum.
    if (c.at != body.size())
        return std::nullopt;
    return binaries;
}

bool Save(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // Encode answers a refusal with an empty vector, which would otherwise replace a good file
    // with an empty one.
    if (bytes.empty() || bytes.size() > kMaxFileSize)
        return false;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return false;
    return Common::FS::WriteFileAtomically(path, bytes) && Common::FS::SyncDirectory(path.parent_path());
}

std::optional<std::vector<Binary>> Load(const std::filesystem::path& path, std::span<const uint8_t> global_key,
                                        std::span<const uint8_t> pipeline_key, uint64_t tag) {
    std::error_code ec;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxFileSize)
        return std::nullopt;
    Common::FS::IOFile in{path, Common::FS::FileAccessMode::Read};
    if (!in.IsOpen())
        return std::nullopt;
    std::vector<uint8_t> bytes(size);
    // A short read, for instance of a file that shrank after its size was taken, counts as no
    // file.
    if (in.ReadRaw(bytes.data(), bytes.size()) != bytes.size())
        return std::nullopt;
    return Decode(bytes, global_key, pipeline_key, tag);
}

std::string FileName(std::span<const uint8_t> pipeline_key) {
    std::string name;
    for (uint8_t byte : pipeline_key)
        name += fmt::format("{:02x}", byte);
    return name + ".bin";
}

std::optional<LegacyName> ParseLegacyName(const std::filesystem::path& file) {
    if (file.extension() != ".bin")
        return std::nullopt;
    const std::string stem = file.stem().string();
    // 18 is 16 tag digits, the underscore and at least one character of key text.
    if (stem.size() < 18 || stem[16] != '_')
        return std::nullopt;
    uint64_t tag = 0;
    const auto [end, error] = std::from_chars(stem.data(), stem.data() + 16, tag, 16);
    // from_chars stops at the first character that is not a hex digit, so the end pointer shows
    // whether all 16 were used. The key text after the underscore is returned unchecked.
    if (error != std::errc{} || end != stem.data() + 16)
        return std::nullopt;
    return LegacyName{tag, stem.substr(17)};
}

}  // namespace Vulkan::PipelineBinaryCache
