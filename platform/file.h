// Files and directories. Descriptors are the host's; every file is opened binary and not inherited by children.
// Failures return -1 (or false) with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Closes its descriptor when it leaves scope.
struct unique_fd {
    int fd;
    explicit unique_fd(int descriptor) : fd(descriptor) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() {
        if (fd >= 0) file_close(fd);
    }
};

// Reads until `size` bytes or the end of the file: the count is short only at the end of the file. A failure gives -1
// even when part was read.
int64_t file_read(int fd, void* buffer, size_t size);

// Writes everything: `size`, or -1 (part may have been written).
int64_t file_write(int fd, const void* buffer, size_t size);

// One read or write call, which may be short.
int64_t file_read_some(int fd, void* buffer, size_t size);
int64_t file_write_some(int fd, const void* buffer, size_t size);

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

// The working directory; empty when it cannot be read.
std::string current_directory();

// TMPDIR when set, otherwise /tmp.
std::string temp_directory();

// Writes `size` bytes to `name` in the directory `directory_fd` so that the file is never seen half-written: into a
// dot-named temporary beside it, flushed, then renamed over it. False with errno set (the temporary is removed).
bool write_file_replace_at(int directory_fd, const char* name, const void* data, size_t size);

// The dot-named temporary that write_file_replace_at uses for `name`; leftovers of a killed writer bear this name.
std::string replace_temporary_name(const char* name);

// ---- Paths beneath a root -----------------------------------------------------------------------------------------
//
// A root is a directory opened once; every later path is taken relative to it and must resolve beneath it. A ".."
// that climbs out, an absolute path or a symbolic link that points outside the root fails with EACCES; links that
// stay inside work. The final component is never followed by the calls that act on a name (mkdir, rmdir, unlink,
// rename, remove_tree). Leading slashes of a path are ignored, and an empty path names the root itself.

int root_open(const char* directory);

enum open_flag : unsigned {
    open_read = 0,
    open_write = 1,
    open_read_write = 2,
    open_append = 0x10,
    open_create = 0x20,
    open_truncate = 0x40,
    open_exclusive = 0x80,
    open_directory = 0x100,
    open_path_only = 0x200,  // a descriptor that names the file, for status queries only
};

// A created file gets owner read and write permission.
int open_beneath(int root, const char* path, unsigned flags);

struct file_status {
    uint64_t device, inode, size;
    uint32_t links;
    bool directory, regular;
    int64_t access_time, modify_time, change_time;  // seconds
};

int status_of(int fd, file_status* out);
// Follows links that stay beneath the root.
int status_beneath(int root, const char* path, file_status* out);
// `mode` as for access(2): 0 existence, else 4 read | 2 write | 1 execute.
int access_beneath(int root, const char* path, int mode);

int make_directory_beneath(int root, const char* path);
// Creates every missing directory of the path: 0 also when it already exists.
int make_directories_beneath(int root, const char* path);
int remove_directory_beneath(int root, const char* path);
int unlink_beneath(int root, const char* path);
// Replaces `to` when it exists.
int rename_beneath(int from_root, const char* from, int to_root, const char* to);
// As remove_tree, for a path beneath the root.
int remove_tree_beneath(int root, const char* path);

// The directory that holds the path's last component, opened beneath the root, and that component; -1 with errno.
int parent_beneath(int root, const char* path, std::string* name);

enum class entry_kind : uint8_t { other, directory, regular };
struct directory_entry {
    std::string name;
    entry_kind kind;
};
// Every entry of the directory in the host's order, "." and ".." included; a link's kind is that of its target when
// the target lies beneath the root, else other.
int list_directory_beneath(int root, const char* path, std::vector<directory_entry>* entries);

// Sets a descriptor's size; flushes it to disk.
int truncate_file(int fd, int64_t length);
int sync_file(int fd);
// Flushes the file to disk and asks the host to drop its cached pages, so that the next read comes from the disk.
// 0, or -1 with errno set.
int drop_cached_pages(int fd);

}  // namespace platform
