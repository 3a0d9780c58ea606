// The signature search, site validation and hook pages.
#include "runtime/code_hooks.h"

#include <string>
#include <vector>

#include "runtime/game_hooks.h"
#include "tests/runtime/hook_image.h"

namespace {

// Puts one space between tokens and none at the ends, so a pattern prefix joined to the result has
// to bring its own trailing space.
std::string tokens(int count, const char* token) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::string(i ? " " : "") + token;
    return s;
}

TEST(signature_search, finds_the_one_match_and_refuses_everything_else) {
    std::vector<unsigned char> img(4096, 0);
    const unsigned char code[] = {0x48, 0x8b, 0x05, 0x11, 0x22, 0x33, 0x44, 0xc3, 0x90, 0xcc};
    std::memcpy(img.data() + 1000, code, sizeof code);
    // Because of this copy "48 8b 05" occurs at 1000 and at 3000, so that short pattern is
    // ambiguous and gives -1. Patterns that go on to 11 or c3 still match only at 1000.
    std::memcpy(img.data() + 3000, code, 3);  // a partial copy: 48 8b 05 then zeros
    img[2000] = 0x5a, img[2001] = 0x5b, img[2002] = 0x5c;
    img[2500] = 0x5a, img[2501] = 0x5b, img[2502] = 0x5c;
    // The image's last two bytes: the match starts at 4094 and anchor 1 gives 4095, so a search
    // that stops one start too early fails here.
    img[4094] = 0x71, img[4095] = 0x72;

    // A second image for a pattern with two fixed runs of equal length around a wildcard. The
    // match starts at 64 and anchor 3 gives 67; a search that led with the right-hand run and
    // forgot its offset of 3 would answer 70.
    std::vector<unsigned char> runs(4096, 0);
    const unsigned char equal_runs[] = {0xaa, 0xbb, 0x01, 0xcc, 0xdd};
    std::memcpy(runs.data() + 64, equal_runs, sizeof equal_runs);

    // Ten code bytes and 54 zeros, which is what the image holds from 1000 on. The byte after them
    // is zero too, so with " 00" added the pattern would still match; the -1 for 65 tokens
    // therefore comes from the length limit, not from a differing byte.
    const std::string sixty_four = "48 8b 05 11 22 33 44 c3 90 cc " + tokens(54, "00");
    struct search_case {
        const char* what;
        std::string pattern;
        uint32_t anchor;
        int64_t expected;
        // Null selects img; only the last case brings its own image.
        const std::vector<unsigned char>* data = nullptr;
    } cases[] = {
        {"unique match plus anchor", "48 8b 05 ?? ?? ?? ?? c3", 7, 1007},
        {"blanks around and between", "  48  8b 05 ", 0, -1},  // also matches the partial copy at 3000
        {"two matches", "5a 5b 5c", 0, -1},
        {"upper-case digits", "48 8B 05", 0, -1},
        {"odd digits", "48 8b 0", 0, -1},
        {"a single ? with a digit", "48 ?b 05", 0, -1},
        {"other characters", "48,8b", 0, -1},
        {"wildcards only", "?? ?? ??", 0, -1},
        {"empty", "", 0, -1},
        {"anchor at the length", "48 8b 05 11", 4, -1},
        {"anchor beyond the end", "48 8b 05 11", 9, -1},
        {"64 tokens", "48 8b 05 11 22 33 44 c3 90 cc " + tokens(54, "??"), 0, 1000},
        {"65 tokens", sixty_four + " 00", 0, -1},
        {"match ending at the image's end", "71 72", 1, 4095},
        {"no match", "de ad be ef", 0, -1},
        {"equal runs: the left one leads", "aa bb ?? cc dd", 3, 67, &runs},
    };
    for (const search_case& c : cases) {
        const std::vector<unsigned char>& data = c.data ? *c.data : img;
        EXPECT_EQ(zeltor_signature_find(data.data(), data.size(), {c.pattern.c_str(), c.anchor}), c.expected) << c.what;
    }
    // Only the size passed is 2, so the three-byte pattern has no possible start and the search
    // has to give up before comparing.
    EXPECT_EQ(zeltor_signature_find(img.data(), 2, {"48 8b 05", 0}), -1) << "longer than the image";
}

TEST(site_validation, needs_a_segment_holding_the_whole_span_and_the_expected_bytes) {
    std::vector<unsigned char> bytes(256, 0x90);
    // The validation reads the game's bytes through this global, so it is pointed at the local
    // vector and put back at the end; left as it is, it would dangle once the vector is gone.
    unsigned char* saved = image;
    image = bytes.data();
    // The segments cover offsets 0 to 99 and 120 to 219, with a gap from 100 to 119.
    const boot_segment segments[] = {{0, 100, 5}, {120, 100, 6}};
    const hook_context c{segments, 2, bytes.size()};
    const unsigned char nops[8] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    // 92 + 8 = 100 ends exactly at the first segment's end and passes; one byte further on, 93 + 8
    // = 101 does not.
    EXPECT_TRUE(hook_site_valid(c, 92, nops, 8));
    EXPECT_FALSE(hook_site_valid(c, 93, nops, 8)) << "crosses its segment's end";
    EXPECT_FALSE(hook_site_valid(c, 110, nops, 8)) << "between segments";
    EXPECT_TRUE(hook_site_valid(c, 120, nops, 8)) << "flags are not consulted";
    EXPECT_FALSE(hook_site_valid(c, -1, nops, 8));
    bytes[95] = 0xcc;
    EXPECT_FALSE(hook_site_valid(c, 92, nops, 8)) << "a byte differs";
    // 196 + 8 = 204 still lies in the second segment, which ends at 220, but passes the image size
    // of 200. Both limits have to hold.
    const hook_context short_image{segments, 2, 200};
    EXPECT_FALSE(hook_span_in_segment(short_image, 196, 8)) << "beyond the image";
    image = saved;
}

TEST(hook_pages, the_reserved_pages_come_first_then_low_memory) {
    hook_image img(1 << 20);
    const size_t page = platform::page_size();
    // The pages are handed out in order, directly behind the image, so each call moves one page
    // on.
    for (uint32_t i = 0; i < hook_page_count; ++i) EXPECT_EQ(hook_page(), img.base + img.size + i * page);
    unsigned char* more = hook_page();
    EXPECT_NE(more, nullptr);
    // With the reservation used up, a page may come from either side of the image, but not from
    // inside its reserved range.
    EXPECT_TRUE(more < img.base || more >= img.base + img.reserved);
    more[0] = 1;  // writable
    hook_pages = nullptr;
    EXPECT_NE(hook_page(), nullptr) << "without a reservation too";
}

// A page more than 2 GiB from the site: the range message, and the game's bytes stay as they were.
TEST(hook_pages, a_page_out_of_reach_leaves_the_site_untouched) {
    hook_image img(1 << 20);
    unsigned char* far = nullptr;
    // Tries addresses 3 GiB to 63 GiB above the site until one can be reserved. Starting at 3
    // keeps each candidate outside the 2 GiB that a signed 32-bit displacement can span.
    for (uint64_t step = 3; step < 64 && !far; ++step)
        far = static_cast<unsigned char*>(platform::reserve_fixed(img.at(0) + (step << 30), hook_page_count * 4096));
    ASSERT_NE(far, nullptr);
    ASSERT_TRUE(platform::commit(far, hook_page_count * 4096, platform::prot_read | platform::prot_write));
    hook_pages = far;
    {
        image_asm a(img, 0x100);
        emit_pattern(a, "49 8b 45 00 4c 89 ef ff 90 f8 00 00 00 85 c0 74 76");
    }
    // Taken after the pattern is written, so the comparison below covers the site as the installer
    // found it, and the rest of the image with it.
    std::vector<unsigned char> before(img.base, img.base + img.size);
    const std::string out = printed([&] { install_actor_watch(&img.segment, 1, img.size); });
    EXPECT_EQ(out, "Health display: unavailable (hook outside relative-jump range)\n");
    EXPECT_EQ(std::memcmp(before.data(), img.base, img.size), 0);
    platform::release(far, hook_page_count * 4096);
}

}  // namespace
