// Key caps and mouse pictures painted into icon cells, with labels in a built-in 5x7 font scaled to the cell.
#include <algorithm>
#include <cstring>

#include "runtime/prompt_hooks.h"

// "A" to "Z", then "0" to "9"; seven rows each, bit 4 the leftmost column.
const uint8_t zeltor_prompt_letters[36][7] = {
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1F}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11},
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E},
    {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E},
};

namespace {

// The top byte is the alpha, as opaque black 0xFF000000 shows. The painters store these values
// outright and never blend them with what the cell held, so rim and face stay translucent in the
// texture.
constexpr uint32_t white = 0xFFFFFFFF, black = 0xFF000000, rim = 0xE0FFFFFF, face = 0x70000000,
                   mouse_body = 0x70383838;

// Font row `row` of character c; blank for characters the font does not have.
uint8_t glyph_row(char c, int row) {
    // Letters take table rows 0 to 25 and digits follow, so '7' reads row 26 + 7 = 33. Lower-case
    // letters match no case and come out blank.
    if (c >= 'A' && c <= 'Z') return zeltor_prompt_letters[c - 'A'][row];
    if (c >= '0' && c <= '9') return zeltor_prompt_letters[26 + (c - '0')][row];
    if (c == '.') return row == 6 ? 0x04 : 0;
    if (c == '-') return row == 3 ? 0x0E : 0;
    return 0;
}

// Relies on the 20x20 minimum checked by zeltor_prompt_art. In a 40x40 cell mw = min(24, 32) = 24,
// left = x0 + 8, corner = 8, split = 13 and half = 12; rows 0 to 33 land on y0 + 3 to y0 + 36.
void paint_mouse(uint32_t* pixels, uint32_t pitch, const prompt_rect& r, uint32_t kind) {
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const int mw = std::min(3 * h / 5, w - 8);
    const int left = r.x0 + (w - mw) / 2, corner = mw / 3, split = (2 * h - 12) / 5, half = mw / 2;
    for (int i = 0; i <= h - 7; ++i) {
        int inset = 0;
        // Rounds the body by narrowing the rows near both ends: in a 40x40 cell the inset falls
        // from 4 at row 0 to 0 at row 7, then grows from 0 at row 26 to 3 at row 33.
        if (i < corner) inset = (corner - i) / 2;
        else if (i >= h - 6 - corner) inset = (i - (h - 6 - corner)) / 2;
        uint32_t* row = pixels + static_cast<size_t>(r.y0 + 3 + i) * pitch + left;
        for (int j = inset; j <= mw - inset - 1; ++j) {
            uint32_t colour;
            // The order of the tests settles overlaps: outline, then dividing lines, then the
            // button to press. Kind 2 fills the left half above split, kind 3 the right half.
            if (i < 2 || i >= h - 8 || j < inset + 2 || j >= mw - inset - 2) colour = white;
            else if (i == split || i == split + 1) colour = black;
            else if (i < split && (j == half - 1 || j == half)) colour = black;
            else if (i < split && (kind == 2 ? j < half : j >= half)) colour = white;
            else colour = mouse_body;
            row[j] = colour;
        }
    }
}

void paint_key(uint32_t* pixels, uint32_t pitch, const prompt_rect& r, const char* label, int n) {
    const int top_row = r.y0 + 3, bottom_row = r.y1 - 4, left_col = r.x0 + 2, right_col = r.x1 - 3;
    for (int y = top_row; y <= bottom_row; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * pitch;
        const bool edge_row = y < top_row + 2 || y > bottom_row - 2;
        for (int x = left_col; x <= right_col; ++x) {
            if ((y == top_row || y == bottom_row) && (x == left_col || x == right_col)) continue;  // round corners
            const bool edge = edge_row || x < left_col + 2 || x > right_col - 2;
            row[x] = edge ? rim : face;
        }
    }
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    // The font is doubled when it fits: one character is 10 pixels wide, three are 34. A longer
    // label is squeezed into the cell width less 10, and a cell under 26 rows gets h - 12 label
    // rows, 8 at the smallest.
    const int lw = std::min(12 * n - 2, w - 10), lh = h < 26 ? h - 12 : 14;
    const int top = r.y0 + (h - lh) / 2, left = r.x0 + (w - lw) / 2;
    for (int i = 0; i < lh; ++i) {
        uint32_t* row = pixels + static_cast<size_t>(top + i) * pitch + left;
        const int font_row = i * 7 / lh;
        for (int j = 0; j < lw; ++j) {
            // g is a column of the whole label at six per character, the sixth being the gap. As j
            // < lw, g stays below 6 * n - 1 and the label index in range: for n = 3, g is at most
            // 16 and g / 6 at most 2.
            const int g = j * (6 * n - 1) / lw, col = g % 6;
            if (col <= 4 && (glyph_row(label[g / 6], font_row) >> (4 - col) & 1)) row[j] = white;
        }
    }
}

}  // namespace

// Returns 1 once the cell is painted; a refusal returns 0 before any pixel is written. pitch
// counts pixels, not bytes, and x1 and y1 lie just outside the cell.
int zeltor_prompt_art(uint32_t* pixels, uint32_t pitch, uint32_t rows, prompt_rect rect, uint32_t kind,
                      const char* label) {
    // The signs are settled here first, so the unsigned casts in the next test cannot turn a
    // negative edge into a huge one.
    if (!pixels || rect.x0 < 0 || rect.y0 < 0 || rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return 0;
    // Kind 0 (an unbound button) has no picture.
    if (static_cast<uint32_t>(rect.x1) > pitch || static_cast<uint32_t>(rect.y1) > rows || kind == 0 || kind > 3) return 0;
    if (rect.x1 - rect.x0 < 20 || rect.y1 - rect.y0 < 20) return 0;
    if (kind == 2 || kind == 3) {
        paint_mouse(pixels, pitch, rect, kind);
        return 1;
    }
    const size_t n = label ? std::strlen(label) : 0;
    if (n == 0 || n > 8) return 0;
    paint_key(pixels, pitch, rect, label, static_cast<int>(n));
    return 1;
}
