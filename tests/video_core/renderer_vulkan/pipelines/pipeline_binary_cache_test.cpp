/*
 * Checks the pipeline binary file format by comparing Encode output with a byte layout written out
 * by hand, then passing damaged or mismatched files to Decode, which must refuse them. Damaged
 * copies are made from one good file, and some get a recomputed checksum so that the refusal has
 * to come from another check. The rest covers the size limit, Save and Load on disk, the trailer
 * against an external tool, and legacy file names.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_binary_cache.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

namespace Vulkan::PipelineBinaryCache {
namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kGlobal{1, 2, 3, 4};
const std::vector<uint8_t> kPipeline{0xAB, 0xCD};

std::vector<Binary> Sample() {
    return {{{9}, {1, 2, 3}}, {std::vector<uint8_t>(32, 7), std::vector<uint8_t>(100, 5)}};
}

// Replaces the trailer with the checksum of the bytes before it.
std::vector<uint8_t> Resealed(std::vector<uint8_t> file) {
    const uint64_t sum = XXH3_64bits(file.data(), file.size() - 8);
    std::memcpy(file.data() + file.size() - 8, &sum, 8);
    return file;
}

TEST(PipelineBinaryFile, RoundTripsWithTheStatedLayout) {
    const std::vector<Binary> binaries = Sample();
    const std::vector<uint8_t> file = Encode(kGlobal, kPipeline, 0, binaries);
    // Header, global key, pipeline key length, pipeline key, binary count, two entries of key
    // length, key, data length and data, then the checksum: 34 + 12 + 140 + 8 = 194 bytes.
    ASSERT_EQ(file.size(), 20 + 4 + 4 + 2 + 4 + (4 + 1 + 4 + 3) + (4 + 32 + 4 + 100) + 8);
    EXPECT_EQ(std::memcmp(file.data(), "GPB1", 4), 0);
    EXPECT_EQ(file[4], 1);
    EXPECT_EQ(file[16], 4);  // global key length
    const auto decoded = Decode(file, kGlobal, kPipeline, 0);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[1].key, binaries[1].key);
    EXPECT_EQ((*decoded)[1].data, binaries[1].data);
    EXPECT_EQ(FileName(kPipeline), "abcd.bin");
}

TEST(PipelineBinaryFile, RefusesDamagedForeignAndOversizedFiles) {
    const std::vector<uint8_t> good = Encode(kGlobal, kPipeline, 0, Sample());
    std::vector<uint8_t> last_byte = good;
    last_byte.back() ^= 1;
    std::vector<uint8_t> extra = good;
    // The zero goes in front of the 8 checksum bytes, so after resealing the checksum matches and
    // only the leftover byte after the last entry gives the file away.
    extra.insert(extra.end() - 8, 0);
    std::vector<uint8_t> count33 = good;
    // Offset 30 is the binary count: 24 bytes of header and global key, 4 of pipeline key length,
    // 2 of pipeline key.
    count33[24 + 4 + 2] = 33;
    std::vector<uint8_t> zero_key = good;
    // The length 4 fits in byte 16, so clearing that one byte makes the stored global key length
    // 0.
    zero_key[16] = 0;
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> global;
        uint64_t tag;
    } cases[] = {
        {"changed byte", last_byte, kGlobal, 0},
        {"trailing byte, checksum fixed", Resealed(extra), kGlobal, 0},
        {"other global key", good, {1, 2, 3, 5}, 0},
        {"other tag", good, kGlobal, 1},
        {"33 binaries", Resealed(count33), kGlobal, 0},
        {"empty key", Resealed(zero_key), kGlobal, 0},
        {"shorter than a checksum", {1, 2, 3}, kGlobal, 0},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Decode(c.file, c.global, kPipeline, c.tag)) << c.name;
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(Decode(std::span(good).first(n), kGlobal, kPipeline, 0)) << n;
    // {0xAB} is a prefix of the real key AB CD, so the length has to be compared too.
    EXPECT_FALSE(Decode(good, kGlobal, std::vector<uint8_t>{0xAB}, 0));

    // Just past the limits: 33 binaries, an empty global key and a 33-byte pipeline key each make
    // Encode return an empty vector.
    std::vector<Binary> too_many(33, {{1}, {1}});
    EXPECT_TRUE(Encode(kGlobal, kPipeline, 0, too_many).empty());
    EXPECT_TRUE(Encode(std::vector<uint8_t>{}, kPipeline, 0, Sample()).empty());
    EXPECT_TRUE(Encode(kGlobal, std::vector<uint8_t>(33, 1), 0, Sample()).empty());
}

TEST(PipelineBinaryFile, SixtyFourMebibytesIsTheLimit) {
    // 32 binaries of one-byte keys; the header, the entries' length words and keys and the checksum take the rest.
    const size_t overhead = 20 + 4 + 4 + 2 + 4 + 32 * (4 + 1 + 4) + 8;
    std::vector<Binary> binaries(32, {{1}, std::vector<uint8_t>(1, 0)});
    // The other 31 binaries carry one data byte each and overhead is 34 + 288 + 8 = 330, so this
    // last one fills the file to exactly kMaxFileSize.
    binaries.back().data.resize(kMaxFileSize - overhead - 31);
    const std::vector<uint8_t> file = Encode(kGlobal, kPipeline, 0, binaries);
    ASSERT_EQ(file.size(), kMaxFileSize);
    EXPECT_TRUE(Decode(file, kGlobal, kPipeline, 0));
    binaries.back().data.push_back(0);
    EXPECT_TRUE(Encode(kGlobal, kPipeline, 0, binaries).empty());
    std::vector<uint8_t> over = file;
    over.push_back(0);
    EXPECT_FALSE(Decode(over, kGlobal, kPipeline, 0));
}

TEST(PipelineBinaryFile, SavesAtomicallyAndLoadsWithAnIndependentChecksum) {
    const fs::path dir = fs::temp_directory_path() / ("zeltor_gpb_" + std::to_string(::getpid())) / "pipeline-binaries";
    fs::remove_all(dir.parent_path());
    const fs::path path = dir / FileName(kPipeline);
    const std::vector<uint8_t> file = Encode(kGlobal, kPipeline, 0, Sample());
    ASSERT_TRUE(Save(path, file));
    EXPECT_TRUE(Load(path, kGlobal, kPipeline, 0));
    EXPECT_FALSE(Save(path, std::vector<uint8_t>{}));
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // xxhsum (package xxhash) over the body gives the trailer.
    const fs::path body = dir.parent_path() / "body";
    // The temporary stream is closed at the end of this statement, so the body is written out
    // before xxhsum reads it.
    std::ofstream(body, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size() - 8));
    if (FILE* pipe = ::popen(("xxhsum -H3 " + body.string() + " 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        // popen succeeds even when the shell can't find xxhsum; then no line arrives and the
        // comparison is skipped.
        const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
        ::pclose(pipe);
        if (read) {
            uint64_t trailer = 0;
            std::memcpy(&trailer, file.data() + file.size() - 8, 8);
            char expected[17];
            std::snprintf(expected, sizeof(expected), "%016llx", static_cast<unsigned long long>(trailer));
            EXPECT_NE(std::string(line).find(expected), std::string::npos) << line;
        }
    }

    // A legacy name is 16 hex digits of tag, an underscore, the key in hex and .bin; the refused
    // rows each break this form somewhere.
    const struct {
        const char* name;
        bool legacy;
        uint64_t tag;
        const char* key;
    } names[] = {
        {"0123456789abcdef_abcd.bin", true, 0x0123456789abcdef, "abcd"},
        {"0123456789abcdef_.bin", false, 0, ""},  // no key text
        {"0123456789abcdeg_abcd.bin", false, 0, ""},
        {"0123456789abcdef-abcd.bin", false, 0, ""},
        {"0123456789abcdef_abcd.key", false, 0, ""},
        {"abcd.bin", false, 0, ""},
    };
    for (const auto& n : names) {
        const auto parsed = ParseLegacyName(n.name);
        EXPECT_EQ(parsed.has_value(), n.legacy) << n.name;
        if (parsed && n.legacy) {
            EXPECT_EQ(parsed->tag, n.tag) << n.name;
            EXPECT_EQ(parsed->key_hex, n.key) << n.name;
        }
    }
    fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace Vulkan::PipelineBinaryCache
