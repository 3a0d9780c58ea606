// A fresh directory under the temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <string>
#include <string_view>

#include "platform/file.h"

class scratch_directory {
public:
    scratch_directory() {
        std::string pattern = platform::temp_directory() + "/zeltor-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer. The path is
        // kept only on success: an empty path marks a failed directory for valid() and the
        // destructor.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    // Not copyable, since two owners would each remove the same tree.
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    ~scratch_directory() {
        if (!path_.empty()) platform::remove_tree(path_.c_str());
    }

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

inline bool write_whole_file(const std::string& path, std::string_view contents) {
    const int fd = platform::file_open(path.c_str(), platform::file_mode::write_truncate);
    if (fd < 0) return false;
    // A short write counts as a failure.
    const bool written = platform::file_write(fd, contents.data(), contents.size()) ==
                         static_cast<int64_t>(contents.size());
    // The close comes first in the condition, so the descriptor is given back even when the write
    // fell short.
    return platform::file_close(fd) == 0 && written;
}

inline std::string read_whole_file(const std::string& path) {
    const int fd = platform::file_open(path.c_str(), platform::file_mode::read);
    // A text instead of an error, so that a comparison fails with a readable message.
    if (fd < 0) return "<missing>";
    std::string contents(static_cast<size_t>(platform::file_size(fd)), '\0');
    // Cuts the string to what was read, should that be less than the size.
    contents.resize(static_cast<size_t>(platform::file_read(fd, contents.data(), contents.size())));
    platform::file_close(fd);
    return contents;
}
