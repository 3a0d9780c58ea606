// Text helpers: case, splitting and UTF-8 / UTF-16 conversion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Common {

// Byte by byte, by the C library's character classes.
std::string ToLower(std::string_view text);
void ToLowerInPlace(std::string& text);

// The pieces that successive line reads with `delimiter` give: "a,,b" -> {"a", "", "b"}, "a," -> {"a"},
// "" -> {}.
std::vector<std::string> SplitString(std::string_view text, char delimiter);

// Strict conversions: text that is not well-formed (a lone surrogate, a bad or overlong UTF-8 sequence) converts to
// an empty result. The host's wchar_t is 32-bit, so UTF-16 travels in char16_t.
std::string UTF16ToUTF8(std::u16string_view text);
std::u16string UTF8ToUTF16W(std::string_view text);

// The number of UTF-16 units `text` converts to, or SIZE_MAX when it is not well-formed UTF-8.
size_t UTF16Length(std::string_view text);

// The same bytes as an ordinary string.
std::string U8stringToString(std::u8string_view text);

}  // namespace Common
