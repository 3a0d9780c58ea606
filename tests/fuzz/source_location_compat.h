// Included first in every source of the recompiler and command-processor fuzz targets: clang 14 lacks the builtin
// that the standard library's std::source_location is built on, so the library leaves the type out. This supplies
// it from the older builtins, for the fuzz build only.
#pragma once

#include <source_location>

#if !__has_builtin(__builtin_source_location)
namespace std {
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE(),
                                             unsigned column = __builtin_COLUMN()) noexcept {
        source_location location;
        location.file = file;
        location.function = function;
        location.line_number = line;
        location.column_number = column;
        return location;
    }
    constexpr const char* file_name() const noexcept { return file; }
    constexpr const char* function_name() const noexcept { return function; }
    constexpr unsigned line() const noexcept { return line_number; }
    constexpr unsigned column() const noexcept { return column_number; }

    const char* file = "";
    const char* function = "";
    unsigned line_number = 0;
    unsigned column_number = 0;
};
}  // namespace std
#endif
