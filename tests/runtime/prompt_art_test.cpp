// Key caps and mouse pictures: placement of labels, the font against pictures of its glyphs, refusals, and a PNG of
// a sheet of caps for people to look at.
#include <png.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/prompt_hooks.h"

namespace {

// The top byte is alpha, so face is black at 112 of 255. Red, green and blue are equal in each of
// these colours, so comparing against them cannot show a swap of red and blue.
constexpr uint32_t white = 0xFFFFFFFF, face = 0x70000000, rim = 0xE0FFFFFF, grey = 0x70383838, black = 0xFF000000;

// A picture that starts as all zeros, so a pixel that was never painted reads as 0. The width
// doubles as the row pitch, and at() does not check its coordinates.
struct canvas {
    uint32_t width, height;
    std::vector<uint32_t> pixels;
    canvas(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h, 0) {}
    uint32_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    int paint(prompt_rect r, uint32_t kind, const char* label) {
        return zeltor_prompt_art(pixels.data(), width, height, r, kind, label);
    }
};

// The lit extent of the label inside the key face.
prompt_rect lit(canvas& c) {
    // Starts inside out, so the first white pixel sets all four sides; with none, x1 and y1 stay
    // -1. Here x1 and y1 are the last lit pixel, whereas in the cells given to paint they lie one
    // past the end.
    prompt_rect r{int(c.width), int(c.height), -1, -1};
    for (int y = 5; y < int(c.height) - 5; ++y)
        for (int x = 4; x < int(c.width) - 4; ++x)
            if (c.at(x, y) == white) r.x0 = std::min(r.x0, x), r.x1 = std::max(r.x1, x), r.y0 = std::min(r.y0, y), r.y1 = std::max(r.y1, y);
    return r;
}

TEST(prompt_art, a_label_is_centred_at_its_size) {
    canvas c(64, 40);
    ASSERT_EQ(c.paint({0, 0, 64, 40}, 1, "F1"), 1);
    // 22 x 14 from (21, 13): "F" fills its first row and column; "1" has no fifth column and ends in its bottom bar.
    const prompt_rect f1 = lit(c);
    // Two characters of 10 columns and a gap of 2 make 22, and (64 - 22) / 2 is 21. The "1" begins
    // at 33 and would reach 42, but without its fifth column it ends at 40.
    EXPECT_EQ(f1.x0, 21);
    EXPECT_EQ(f1.x1, 40);
    EXPECT_EQ(f1.y0, 13);
    EXPECT_EQ(f1.y1, 26);
    canvas full(64, 40);
    ASSERT_EQ(full.paint({0, 0, 64, 40}, 1, "HH"), 1);
    EXPECT_EQ(lit(full).x1, 42) << "the last of 22 columns";
    EXPECT_EQ(c.at(21, 13), white);
    EXPECT_EQ(c.at(30, 13), white);
    EXPECT_EQ(c.at(31, 13), face) << "the gap between the characters";
    // The frame: rim rows and columns, round corners, the face inside, nothing outside.
    EXPECT_EQ(c.at(2, 3), 0u) << "corner left untouched";
    EXPECT_EQ(c.at(3, 3), rim);
    EXPECT_EQ(c.at(2, 4), rim);
    EXPECT_EQ(c.at(4, 5), face);
    // The opposite corner: the frame ends at column 61 and row 36, and the rounding leaves its
    // last pixel out just as at (2, 3).
    EXPECT_EQ(c.at(61, 36), 0u);
    EXPECT_EQ(c.at(60, 36), rim);
    EXPECT_EQ(c.at(1, 10), 0u);
    EXPECT_EQ(c.at(10, 2), 0u);
}

// Each glyph drawn alone at twice its size, read back at one pixel per font cell.
TEST(prompt_art, glyphs_match_their_pictures) {
    // Seven rows of five cells, '#' for lit. The lower case "a" has no picture and is expected
    // blank, though painting it still succeeds.
    struct glyph_case {
        const char* label;
        const char* rows[7];
    } cases[] = {
        {"A", {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {"Q", {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
        {"J", {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
        {"4", {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
        {"9", {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
        {".", {".....", ".....", ".....", ".....", ".....", ".....", "..#.."}},
        {"-", {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
        {"a", {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    };
    for (const glyph_case& g : cases) {
        canvas c(20, 40);  // label 10 x 14 at (5, 13): two pixels per font cell
        ASSERT_EQ(c.paint({0, 0, 20, 40}, 1, g.label), 1);
        for (int row = 0; row < 7; ++row) {
            std::string got;
            // Reads the upper left pixel of each 2 x 2 block; the other three are not compared.
            for (int col = 0; col < 5; ++col) got += c.at(5 + 2 * col, 13 + 2 * row) == white ? '#' : '.';
            EXPECT_EQ(got, g.rows[row]) << g.label << " row " << row;
        }
    }
}

TEST(prompt_art, a_mouse_lights_the_chosen_button) {
    for (uint32_t kind : {2u, 3u}) {
        canvas c(64, 64);
        ASSERT_EQ(c.paint({0, 0, 64, 64}, kind, ""), 1);
        // mw = 38 from x 13, corner 12, split 23, half 19; rows from y 3.
        const uint32_t left = c.at(13 + 9, 3 + 12), right = c.at(13 + 28, 3 + 12);
        EXPECT_EQ(left, kind == 2 ? white : grey);
        EXPECT_EQ(right, kind == 3 ? white : grey);
        EXPECT_EQ(c.at(13 + 18, 3 + 12), black) << "the seam between the buttons";
        EXPECT_EQ(c.at(13 + 10, 3 + 23), black) << "the seam row";
        EXPECT_EQ(c.at(13 + 10, 3 + 40), grey) << "the body";
        EXPECT_EQ(c.at(13 + 1, 3 + 40), white) << "the rim";
        EXPECT_EQ(c.at(13, 3), 0u) << "the rounded corner";
        EXPECT_EQ(c.at(13 + 10, 62), 0u);
    }
}

// A refusal must return 0 and leave the canvas untouched, so each case gets a new one. The limits
// are tried one step outside: 19 against the smallest side of 20, 65 against a canvas of 64, and 9
// characters.
TEST(prompt_art, bad_cells_and_labels_paint_nothing) {
    struct refusal {
        const char* what;
        prompt_rect r;
        uint32_t kind;
        const char* label;
    } cases[] = {
        {"19 wide", {0, 0, 19, 30}, 1, "A"},    {"19 high", {0, 0, 30, 19}, 2, ""},
        {"9 characters", {0, 0, 64, 40}, 1, "ABCDEFGHI"}, {"empty label", {0, 0, 64, 40}, 1, ""},
        {"no label", {0, 0, 64, 40}, 1, nullptr}, {"kind 4", {0, 0, 64, 40}, 4, "A"},
        {"kind 0", {0, 0, 64, 40}, 0, "A"},       {"negative x0", {-1, 0, 30, 30}, 1, "A"},
        {"x1 beyond the pitch", {40, 0, 65, 30}, 1, "A"}, {"y1 beyond the rows", {0, 30, 30, 65}, 1, "A"},
        {"empty cell", {10, 10, 10, 40}, 1, "A"},
    };
    for (const refusal& r : cases) {
        canvas c(64, 64);
        EXPECT_EQ(c.paint(r.r, r.kind, r.label), 0) << r.what;
        for (uint32_t p : c.pixels) ASSERT_EQ(p, 0u) << r.what;
    }
    EXPECT_EQ(zeltor_prompt_art(nullptr, 64, 64, {0, 0, 30, 30}, 1, "A"), 0);
    canvas c(20, 20);
    EXPECT_EQ(c.paint({0, 0, 20, 20}, 1, "A"), 1) << "20 x 20 is enough";
    canvas lower(64, 40);
    ASSERT_EQ(lower.paint({0, 0, 64, 40}, 1, "f1"), 1);
    EXPECT_EQ(lower.at(21, 13), face) << "lower case is blank";
    // The "1" starts at 21 + 12 = 33, and its stem is the third font column, at 37.
    EXPECT_EQ(lower.at(37, 13), white) << "but still takes its width: the 1 stays where it was";
}

TEST(prompt_art, a_sheet_of_caps_to_look_at) {
    canvas c(384, 128);
    const char* labels[] = {"F1", "SPACE", "SHIFT", "ESC", "TAB", "Q", "1", "WHEEL.-"};
    // Four caps to a row, each 92 x 44 in a 96 x 48 grid, which leaves gaps of 4 pixels. The two
    // rows end at 96, where the mouse pictures begin.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.paint({(i % 4) * 96, (i / 4) * 48, (i % 4) * 96 + 92, (i / 4) * 48 + 44}, 1, labels[i]), 1);
    // Mouse pictures take no label, so a null one is accepted here though a key cap refuses it.
    EXPECT_EQ(c.paint({0, 96, 32, 128}, 2, nullptr), 1);
    EXPECT_EQ(c.paint({40, 96, 72, 128}, 3, nullptr), 1);
    // libpng's simplified writer needs the structure zeroed and the version set before use. The
    // zero stride in the call below means packed rows.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = c.width, png.height = c.height, png.format = PNG_FORMAT_RGBA;
    const std::string path = testing::TempDir() + "prompt_caps.png";
    EXPECT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, c.pixels.data(), 0, nullptr)) << path;
    std::printf("key caps written to %s\n", path.c_str());
}

}  // namespace
