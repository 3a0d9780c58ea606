/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, and also lowercases and splits
 * strings. Both UTF-8 readers go through DecodeUTF8, so the conversion and the unit count reject
 * exactly the same input. A conversion gives up at the first malformed sequence and drops what it
 * had built, so an empty result can mean either empty or malformed input.
 */
#include "common/string_util.h"

#include <cctype>
#include <cstdint>

namespace Common {

namespace {

// Decodes one code point at text[i], advancing i; false on a malformed or overlong sequence or a surrogate.
bool DecodeUTF8(std::string_view text, size_t& i, char32_t& out) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    char32_t cp;
    // The smallest code point that needs this length; a lower result is an overlong form, as C0 80
    // is for 0.
    char32_t minimum;
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte (80 to BF) or F8 and above cannot start a sequence.
        return false;
    }
    if (i + length > text.size())
        return false;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    // Both outputs are set only here, after every check, so a failed multi-byte decode leaves i
    // where it was.
    out = cp;
    i += length;
    return true;
}

// Does no checking of its own: the caller must pass a code point up to 0x10FFFF that is not a
// surrogate.
void EncodeUTF8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string ToLower(std::string_view text) {
    std::string out(text);
    ToLowerInPlace(out);
    return out;
}

void ToLowerInPlace(std::string& text) {
    // The cast matters because std::tolower is undefined for negative values other than EOF, which
    // a signed char can hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::vector<std::string> SplitString(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find(delimiter, begin);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(begin));
            break;
        }
        pieces.emplace_back(text.substr(begin, end - begin));
        // After a trailing delimiter begin equals the size, so the loop ends without adding an
        // empty last piece.
        begin = end + 1;
    }
    return pieces;
}

std::string UTF16ToUTF8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        EncodeUTF8(cp, out);
    }
    return out;
}

std::u16string UTF8ToUTF16W(std::string_view text) {
    std::u16string out;
    // Enough for the whole result, since no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        if (!DecodeUTF8(text, i, cp))
            return {};
        if (cp >= 0x10000) {
            // The reverse split: 0x1F600 leaves 0xF600, whose halves 0x3D and 0x200 give D83D
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Unlike the conversion, this tells empty text (0) from malformed text (SIZE_MAX).
size_t UTF16Length(std::string_view text) {
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        if (!DecodeUTF8(text, i, cp))
            return SIZE_MAX;
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string U8stringToString(std::u8string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace Common
