// Reading a program's output line by line in tests.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The lines of `text`, without their line feeds; a last line without one counts too.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The index of the first line equal to `line`, or -1.
inline long find_line(const std::vector<std::string>& lines, const std::string& line) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return long(i);
    return -1;
}

// The index of the first line that begins with `prefix`, or -1.
inline long find_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (starts_with(lines[i], prefix)) return long(i);
    return -1;
}

}  // namespace test_support
