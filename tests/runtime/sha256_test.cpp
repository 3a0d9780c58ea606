/*
 * Checks SHA-256 both ways it can be called: in one call over a whole message, against fixed
 * digests, and through an object fed by repeated updates and then finished, against the sha256sum
 * program run on a temporary file with the same bytes. Digests are compared as lowercase
 * hexadecimal text, the form sha256sum prints.
 */
#include "runtime/sha256.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string hex(const Runtime::Sha256Digest& digest) {
    std::string text;
    char two[3];
    for (uint8_t byte : digest) {
        std::snprintf(two, sizeof(two), "%02x", byte);
        text += two;
    }
    return text;
}

TEST(Sha256, StandardVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(Runtime::sha256(c.message.data(), c.message.size())), c.digest);
}

// Random lengths around the block and padding boundaries, fed in random pieces, against the system's sha256sum.
TEST(Sha256, MatchesSha256sumInAnyPieces) {
    std::mt19937 random(7);
    // Padding adds one byte and an 8-byte length, so 55 bytes still fit one 64-byte block and 56
    // need a second; 119 and 120 are the same edge one block later.
    for (size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 4097u}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = uint8_t(random());
        char path[] = "/tmp/zeltor_sha256_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, data.data(), size), static_cast<ssize_t>(size));
        close(fd);
        FILE* pipe = popen((std::string("sha256sum ") + path).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // Only the 64 digest characters are read, not the file name after them; the 65th byte
        // stays zero and ends the string.
        char expected[65] = {};
        ASSERT_EQ(std::fread(expected, 1, 64, pipe), 64u);
        pclose(pipe);
        unlink(path);

        Runtime::Sha256 hash;
        for (size_t at = 0; at < size;) {
            // Pieces run from 0 to 69 bytes, so some updates may be empty and others longer than a
            // block.
            const size_t piece = std::min<size_t>(size - at, random() % 70);
            hash.Update(data.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(hex(hash.Finish()), expected) << size;
    }
}

}  // namespace
