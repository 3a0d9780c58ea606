// The font library against what fontTools reads from the embedded primary face, and the outline records.
#include "runtime/font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Box corners and advance are in the face's own font units, unscaled, so each test multiplies them
// by pixels over units before comparing. The vertical axis points up: y1 is the top edge and
// serves as the expected bearing.
struct reference_glyph {
    int advance, x0, y0, x1, y1, contours;
};

// A zero in units means the script gave nothing usable. MetricsFollowTheFaceAtEveryScale asserts
// on it before dividing by it.
struct reference {
    int units = 0;
    std::map<uint32_t, reference_glyph> glyphs;
};

// Yields 95 printable ASCII codes plus 8 others, 103 in all. The metrics test asks for at least
// 100 parsed glyphs, so shrinking this list by more than three breaks that assertion.
std::vector<uint32_t> codes() {
    std::vector<uint32_t> list;
    for (uint32_t c = 32; c < 127; ++c) list.push_back(c);
    for (uint32_t c : {0xA9u, 0xC5u, 0xE9u, 0xDFu, 0x20ACu, 0x2014u, 0x0416u, 0x03A9u}) list.push_back(c);
    return list;
}

// The static local runs the Python script once per process, on first use, and later callers share
// the same result by reference.
const reference& fonttools() {
    static const reference ref = [] {
        std::string command = std::string(ZELTOR_FONTTOOLS_PYTHON) + " " + ZELTOR_SOURCE_DIR +
                              "/tests/runtime/font_reference.py " + ZELTOR_PRIMARY_FONT;
        for (uint32_t c : codes()) command += " " + std::to_string(c);
        std::string out;
        // If the pipe can't be opened, out stays empty, the parse below reads nothing and units
        // keeps its 0.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        // The expected text is one label word, the units value, then rows of seven integers
        // starting with the decimal code. Reading ends at the first row that doesn't parse whole,
        // and such a row isn't stored.
        reference r;
        std::istringstream in(out);
        std::string word;
        in >> word >> r.units;
        uint32_t code;
        reference_glyph g;
        while (in >> code >> g.advance >> g.x0 >> g.y0 >> g.x1 >> g.y1 >> g.contours) r.glyphs[code] = g;
        return r;
    }();
    return ref;
}

// Gives each test its own library and an open font. The asserts in SetUp keep a test body from
// running on handles that were never made. Both suite names below are aliases of this one type.
struct font_fixture : testing::Test {
    void* library = nullptr;
    font_handle* font = nullptr;
    uint64_t memory[4] = {};
    void SetUp() override {
        ASSERT_EQ(guest_font_memory_init(memory), 0);
        ASSERT_EQ(guest_font_create_library_with_edition(memory, guest_font_select_library_ft(0), 0, &library), 0);
        ASSERT_EQ(guest_font_open_font_set(library, 0x18070043, 0, nullptr, &font), 0);
    }
    // The font goes first because it was opened from the library. Both results are checked, so a
    // test must leave font and library valid when it ends.
    void TearDown() override {
        EXPECT_EQ(guest_font_close_font(font), 0);
        EXPECT_EQ(guest_font_destroy_library(&library), 0);
    }
};

using FontTools = font_fixture;

TEST_F(FontTools, MetricsFollowTheFaceAtEveryScale) {
    const reference& ref = fonttools();
    ASSERT_GT(ref.units, 0);
    ASSERT_GE(ref.glyphs.size(), 100u);
    // The 16 × 16 entry must stay first, since later rounds set a scale and nothing resets it. The
    // other two use different widths and heights, so swapped axes would show.
    const float scales[][2] = {{16, 16}, {24.5f, 30}, {100, 7.25f}};
    for (const auto& scale : scales) {
        // The first round measures a font that was never scaled: 16 × 16 pixels.
        if (scale[0] != 16) {
            ASSERT_EQ(guest_font_set_scale_pixel(font, scale[0], scale[1]), 0);
        }
        // For example, with 1000 units and a width of 24.5, an advance of 600 units must come out
        // as 14.7 pixels.
        const float sx = scale[0] / float(ref.units), sy = scale[1] / float(ref.units);
        for (const auto& [code, g] : ref.glyphs) {
            SCOPED_TRACE(code);
            font_metrics m{};
            ASSERT_EQ(guest_font_get_char_glyph_metrics(font, code, &m), 0);
            EXPECT_FLOAT_EQ(m.width, float(g.x1 - g.x0) * sx);
            EXPECT_FLOAT_EQ(m.height, float(g.y1 - g.y0) * sy);
            EXPECT_FLOAT_EQ(m.horizontal_bearing_x, float(g.x0) * sx);
            EXPECT_FLOAT_EQ(m.horizontal_bearing_y, float(g.y1) * sy);
            EXPECT_FLOAT_EQ(m.horizontal_advance, float(g.advance) * sx);
            EXPECT_EQ(m.vertical_advance, 0);
        }
    }
}

TEST_F(FontTools, OutlinesHaveTheFacesContoursInsideItsBoxes) {
    const reference& ref = fonttools();
    ASSERT_EQ(guest_font_set_scale_pixel(font, 40, 52), 0);
    const float sx = 40.0f / float(ref.units), sy = 52.0f / float(ref.units);
    // The value fills all 64 bits with differing halves, so a copy cut to 32 bits would fail the
    // comparison below.
    const font_glyph_params params{16, 0x10, 1, 1, 0x1234567890ABCDEFull};
    for (const auto& [code, g] : ref.glyphs) {
        SCOPED_TRACE(code);
        font_glyph* glyph = nullptr;
        ASSERT_EQ(guest_font_generate_char_glyph(font, code, &params, &glyph), 0);
        ASSERT_NE(glyph, nullptr);
        EXPECT_EQ(glyph->tag, font_glyph_tag);
        EXPECT_EQ(glyph->value, params.value);
        EXPECT_EQ(glyph->scale_y_rounded, 52);
        EXPECT_EQ(glyph->height_rounded, font_round16(float(g.y1 - g.y0) * sy));
        font_outline* outline = guest_font_glyph_refers_outline(glyph);
        // The outline is a member of the glyph, not a separate allocation, so it must not be used
        // after the glyph is deleted.
        ASSERT_EQ(outline, &glyph->outline);
        EXPECT_EQ(outline->flags, 0x10u);
        ASSERT_EQ(outline->contour_count, g.contours);
        // Contour ends are inclusive point indices: each contour starts one past the previous end,
        // and after the last one first must equal the point count. A glyph without contours passes
        // with both at 0.
        int first = 0;
        for (int c = 0; c < outline->contour_count; ++c) {
            const int last = outline->contour_ends[c];
            ASSERT_GT(last, first);  // at least two points
            ASSERT_LT(last, outline->point_count);
            // No contour repeats its first point as its last.
            EXPECT_FALSE(outline->points[last][0] == outline->points[first][0] &&
                         outline->points[last][1] == outline->points[first][1]);
            // Tag 1 marks a point on the curve and 0 a quadratic control point, so every contour
            // has to start on the curve.
            EXPECT_EQ(outline->tags[first], 1);
            first = last + 1;
        }
        EXPECT_EQ(first, outline->point_count);
        // Control points are held to the box as well, not just points on the curve. The 1e-3
        // margin absorbs float rounding.
        for (int p = 0; p < outline->point_count; ++p) {
            EXPECT_TRUE(outline->tags[p] == 0 || outline->tags[p] == 1);  // quadratic faces only
            EXPECT_GE(outline->points[p][0], float(g.x0) * sx - 1e-3f);
            EXPECT_LE(outline->points[p][0], float(g.x1) * sx + 1e-3f);
            EXPECT_GE(outline->points[p][1], float(g.y0) * sy - 1e-3f);
            EXPECT_LE(outline->points[p][1], float(g.y1) * sy + 1e-3f);
        }
        EXPECT_EQ(guest_font_delete_glyph(memory, &glyph), 0);
        EXPECT_EQ(glyph, nullptr);
    }
}

using FontCalls = font_fixture;

TEST_F(FontCalls, RefusalsAndMisses) {
    font_metrics m;
    // The 0x55 fill makes the zero checks meaningful: they pass only if the failing call itself
    // cleared the struct.
    std::memset(&m, 0x55, sizeof m);
    EXPECT_EQ(guest_font_get_char_glyph_metrics(font, 0x10FFFF, &m), int32_t(0x80460042));
    EXPECT_EQ(m.width, 0);
    EXPECT_EQ(m.horizontal_advance, 0);
    std::memset(&m, 0x55, sizeof m);
    EXPECT_EQ(guest_font_get_char_glyph_metrics(font, 0, &m), int32_t(0x80460041));
    EXPECT_EQ(m.height, 0);
    EXPECT_EQ(guest_font_get_char_glyph_metrics(font, 'A', nullptr), int32_t(0x80460002));
    font_handle bogus{0, 0, 16, 16};
    std::memset(&m, 0x55, sizeof m);
    EXPECT_EQ(guest_font_get_char_glyph_metrics(&bogus, 'A', &m), int32_t(0x80460005));
    EXPECT_EQ(m.width, 0);
    // The miss message stops after the first eight of the process.
    for (int i = 0; i < 8; ++i) guest_font_get_char_glyph_metrics(font, 0x10FFF0 + i, &m);
    // The loop above adds eight misses to the one at the top of this test, so the limit is used up
    // before capture starts, whichever tests ran earlier.
    testing::internal::CaptureStdout();
    EXPECT_EQ(guest_font_get_char_glyph_metrics(font, 0x10FFFE, &m), int32_t(0x80460042));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    struct params_case {
        uint16_t flags;
        uint8_t glyph_form, metrics_form;
        int32_t result;
    };
    // One form zero and the other not is refused, while the last row has both zero and succeeds.
    // Metrics form 4 is accepted and 5 refused; flag 0x02 is refused, but 0x11 passes.
    const params_case table[] = {
        {0, 1, 0, int32_t(0x80460002)}, {0, 0, 1, int32_t(0x80460002)}, {0x02, 1, 1, int32_t(0x80460002)},
        {0, 2, 1, int32_t(0x80460002)}, {0, 1, 5, int32_t(0x80460002)}, {0x11, 1, 4, 0},
        {0x01, 0, 0, 0},
    };
    for (const params_case& c : table) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << int(c.glyph_form) << " " << int(c.metrics_form));
        const font_glyph_params p{16, c.flags, c.glyph_form, c.metrics_form, 7};
        // Starts as a non-null address that is never read through, so a null afterwards proves
        // that the refused call wrote its output.
        font_glyph* glyph = reinterpret_cast<font_glyph*>(&bogus);
        EXPECT_EQ(guest_font_generate_char_glyph(font, 'g', &p, &glyph), c.result);
        if (c.result != 0) {
            EXPECT_EQ(glyph, nullptr);
            continue;
        }
        // Only glyph form 1 carries an outline; the accepted row with form 0 must give null.
        EXPECT_EQ(guest_font_glyph_refers_outline(glyph) != nullptr, c.glyph_form == 1);
        EXPECT_EQ(guest_font_delete_glyph(memory, &glyph), 0);
        // The first delete nulled the pointer, so the second one is refused for having no glyph.
        EXPECT_EQ(guest_font_delete_glyph(memory, &glyph), int32_t(0x80460006));
    }
    font_glyph* glyph = nullptr;
    EXPECT_EQ(guest_font_generate_char_glyph(font, 0, nullptr, &glyph), int32_t(0x80460041));
    EXPECT_EQ(guest_font_generate_char_glyph(&bogus, 'A', nullptr, &glyph), int32_t(0x80460005));
    EXPECT_EQ(guest_font_generate_char_glyph(font, 'A', nullptr, nullptr), int32_t(0x80460002));

    // Pixel values kept in 16 bits.
    ASSERT_EQ(guest_font_set_scale_pixel(font, 70000, 70000), 0);
    ASSERT_EQ(guest_font_generate_char_glyph(font, 'A', nullptr, &glyph), 0);
    // 70000 saturates at 65535; plain truncation to 16 bits would give 4464.
    EXPECT_EQ(glyph->scale_y_rounded, 0xFFFF);
    EXPECT_EQ(guest_font_glyph_refers_outline(glyph), nullptr);
    EXPECT_EQ(guest_font_delete_glyph(memory, &glyph), 0);
    // Negatives become 0, halves round up, and anything from 65535 upward stays at 0xFFFF.
    const std::pair<float, uint16_t> rounding[] = {{-3, 0}, {0, 0}, {0.4f, 0}, {0.5f, 1}, {2.6f, 3},
                                                   {65534.4f, 65534}, {65535, 0xFFFF}, {1e9f, 0xFFFF}};
    for (const auto& [value, stored] : rounding) EXPECT_EQ(font_round16(value), stored) << value;

    EXPECT_EQ(guest_font_support_system_fonts(library), 0);
    EXPECT_EQ(guest_font_support_system_fonts(memory), int32_t(0x80460004));
    void* other = memory;
    EXPECT_EQ(guest_font_destroy_library(&other), int32_t(0x80460004));
    EXPECT_EQ(guest_font_select_library_ft(1), nullptr);
    EXPECT_EQ(guest_font_memory_init(nullptr), int32_t(0x80460002));
    // This passes the fixture's own font pointer, so the refused call must leave it untouched or
    // TearDown could not close it.
    EXPECT_EQ(guest_font_open_font_set(memory, 0, 0, nullptr, &font), int32_t(0x80460004));
    EXPECT_EQ(guest_font_close_font(&bogus), int32_t(0x80460005));
}

TEST(FontOutline, CubicCurvesTakeThreePointsEach) {
    // One cubic contour of 50 curves back to its start, then a quadratic one left open.
    std::vector<stbtt_vertex> v;
    auto vertex = [&](uint8_t type, short x, short y, short cx = 0, short cy = 0, short cx1 = 0, short cy1 = 0) {
        stbtt_vertex s{};
        s.type = type, s.x = x, s.y = y, s.cx = cx, s.cy = cy, s.cx1 = cx1, s.cy1 = cy1;
        v.push_back(s);
    };
    vertex(STBTT_vmove, 0, 0);
    // Curve i ends at (10i, 5), except the 50th, which returns to the start at (0, 0) so that its
    // end point repeats the first.
    for (short i = 1; i <= 50; ++i) vertex(STBTT_vcubic, i == 50 ? 0 : i * 10, i == 50 ? 0 : 5, i, 1, i, 2);
    vertex(STBTT_vmove, 100, 100);
    vertex(STBTT_vcurve, 110, 100, 105, 110);
    vertex(STBTT_vline, 110, 90);
    font_outline outline;
    ASSERT_TRUE(font_build_outline(v.data(), int(v.size()), 0.5f, 2.0f, 0x01, &outline));
    ASSERT_EQ(outline.contour_count, 2);
    EXPECT_EQ(outline.contour_ends[0], 149);  // 1 + 50 × 3, less the repeated start
    // The second contour holds points 150 to 153: start, control, curve end, line end. Its last
    // point differs from its start, so nothing is dropped.
    EXPECT_EQ(outline.contour_ends[1], 153);
    ASSERT_EQ(outline.point_count, 154);
    EXPECT_EQ(outline.tags[0], 1);
    EXPECT_EQ(outline.tags[1], 2);
    EXPECT_EQ(outline.tags[2], 2);
    EXPECT_EQ(outline.tags[3], 1);
    // Point 3 ends the first curve at (10, 5), which scales by 0.5 and 2 to (5, 10).
    EXPECT_EQ(outline.points[3][0], 5.0f);
    EXPECT_EQ(outline.points[3][1], 10.0f);
    // The last curve's controls sit at 148 and 149, so the contour ends on a control point once
    // the repeated start is gone.
    EXPECT_EQ(outline.tags[148], 2);
    EXPECT_EQ(outline.tags[151], 0);
    EXPECT_EQ(outline.points[153][0], 55.0f);
    EXPECT_EQ(outline.points[153][1], 180.0f);
    // The caller owns the three arrays and releases them with free.
    std::free(outline.points);
    std::free(outline.tags);
    std::free(outline.contour_ends);
}

TEST(FontFaces, TheFallbackStandsInForAnUnreadablePrimary) {
    stbtt_fontinfo info;
    const unsigned char junk[64] = {};
    // The result tells which face was opened: 1 for the first, 2 for the second, 0 for neither.
    EXPECT_EQ(font_open_face(&info, zeltor_system_font_ttf, zeltor_font_ttf), 1);
    EXPECT_EQ(font_open_face(&info, junk, zeltor_font_ttf), 2);
    EXPECT_EQ(font_open_face(&info, junk, junk), 0);
    EXPECT_GT(zeltor_system_font_ttf_size, 100000u);
    EXPECT_GT(zeltor_font_ttf_size, 100000u);
}

// The face in use is named when it loads and at every font set opened.
TEST(FontFaces, StartAndOpenLinesNameTheFaceInUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose face is not loaded yet
    // The child points stdout at stderr because an exit test matches its pattern against stderr
    // only. It flushes before exiting so the buffered lines arrive, and the pattern needs the two
    // lines back to back.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            uint64_t memory[4] = {};
            void* library = nullptr;
            font_handle* font = nullptr;
            guest_font_create_library_with_edition(memory, guest_font_select_library_ft(0), 0, &library);
            guest_font_open_font_set(library, 0x18070043, 0, nullptr, &font);
            std::fflush(stdout);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "Runtime: system fonts: embedded Noto Sans stands in for the PS4 font sets\n"
        "Runtime: font set 0x18070043 opened \\(Noto Sans\\)\n");
}

}  // namespace
