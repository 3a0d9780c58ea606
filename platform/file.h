// Files and directories. Descriptors are the host's; every file is opened binary and not inherited by children.
// Failures return -1 (or false) with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class file_mode {
    read,               // existing file, read only
    write_truncate,     // created or emptied, write only
    read_write,         // existing file
    create_read_write,  // created if missing, contents kept
    append,             // created if missing, every write at the end
};

int file_open(const char* path, file_mode mode);
int file_close(int fd);

// Reads until `size` bytes or the end of the file: the count is short only at the end of the file. A failure gives -1
// even when part was read.
int64_t file_read(int fd, void* buffer, size_t size);

// Writes everything: `size`, or -1 (part may have been written).
int64_t file_write(int fd, const void* buffer, size_t size);

// One positioned transfer, which may be short; the file position does not move.
int64_t file_pread(int fd, void* buffer, size_t size, int64_t offset);
int64_t file_pwrite(int fd, const void* buffer, size_t size, int64_t offset);

// `whence` is SEEK_SET, SEEK_CUR or SEEK_END (0, 1, 2).
int64_t file_seek(int fd, int64_t offset, int whence);
int64_t file_size(int fd);

// Both follow symbolic links.
bool file_exists(const char* path);
bool is_directory(const char* path);

// Removes a file, a symbolic link or a directory tree. Symbolic links are removed as links and never followed, also
// when the path itself is one (with or without a trailing slash). Directories we may not write or search are opened
// up first. A path that does not exist gives 0; any failure gives -1 but the rest of the tree is still removed.
int remove_tree(const char* path);

// Renames, replacing `to` if it exists.
bool rename_replace(const char* from, const char* to);

// Creates the directory and any missing parents: 0 also when it already exists.
int make_directories(const char* path);

// TMPDIR when set, otherwise /tmp.
std::string temp_directory();

}  // namespace platform
