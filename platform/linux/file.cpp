#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

int open_flags(file_mode mode) {
    switch (mode) {
    case file_mode::read: return O_RDONLY;
    case file_mode::write_truncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case file_mode::read_write: return O_RDWR;
    case file_mode::create_read_write: return O_RDWR | O_CREAT;
    case file_mode::append: return O_WRONLY | O_CREAT | O_APPEND;
    }
    return -1;
}

// Keeps the first failure of a walk that goes on after failures.
struct walk_result {
    int first_error = 0;
    void fail() {
        if (first_error == 0) first_error = errno != 0 ? errno : EIO;
    }
};

constexpr mode_t owner_all = S_IRWXU;

void remove_entry(int parent_fd, const char* name, walk_result& result);

void remove_directory_contents(int dir_fd, walk_result& result) {
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
        result.fail();
        close(dir_fd);
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) result.fail();
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Removing entries while reading is safe: POSIX leaves unspecified only whether removed entries still show up.
        remove_entry(dirfd(dir), entry->d_name, result);
    }
    closedir(dir);
}

int open_directory(int parent_fd, const char* name) {
    return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void remove_directory(int parent_fd, const char* name, const struct stat& info, walk_result& result) {
    // Emptying a directory needs read, search and write access. A failed mode change is not a failure by itself
    // (group or other bits, or privilege, may still allow the removal); the removals decide.
    const mode_t opened_up = (info.st_mode & 07777) | owner_all;
    const bool needs_mode = (info.st_mode & owner_all) != owner_all;
    int dir_fd = open_directory(parent_fd, name);
    if (dir_fd < 0 && errno == EACCES) {
        // Not readable: change the mode by name, which must not follow a link; the kernel refuses it for one.
        fchmodat(parent_fd, name, opened_up, AT_SYMLINK_NOFOLLOW);
        dir_fd = open_directory(parent_fd, name);
    } else if (dir_fd >= 0 && needs_mode) {
        fchmod(dir_fd, opened_up);
    }
    if (dir_fd < 0) {
        result.fail();
    } else {
        remove_directory_contents(dir_fd, result);
    }
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) result.fail();
}

void remove_entry(int parent_fd, const char* name, walk_result& result) {
    struct stat info;
    if (fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) result.fail();
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        remove_directory(parent_fd, name, info, result);
        return;
    }
    // A read-only file needs no change: unlinking asks only for write access to the directory.
    if (unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) result.fail();
}

}  // namespace

int file_open(const char* path, file_mode mode) {
    const int flags = open_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        const int fd = open(path, flags | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int file_close(int fd) {
    // Never retried: Linux has released the descriptor even when close reports EINTR.
    return close(fd);
}

int64_t file_read(int fd, void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, out + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t file_write(int fd, const void* buffer, size_t size) {
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, in + done, size - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (put == 0) {
            errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t file_pread(int fd, void* buffer, size_t size, int64_t offset) {
    for (;;) {
        const ssize_t got = pread(fd, buffer, size, offset);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int64_t file_pwrite(int fd, const void* buffer, size_t size, int64_t offset) {
    for (;;) {
        const ssize_t put = pwrite(fd, buffer, size, offset);
        if (put >= 0 || errno != EINTR) return put;
    }
}

int64_t file_seek(int fd, int64_t offset, int whence) {
    return lseek(fd, offset, whence);
}

int64_t file_size(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return -1;
    return info.st_size;
}

bool file_exists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

bool is_directory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int remove_tree(const char* path) {
    // "link/" would name the link's target; the link itself is what we were asked to remove.
    std::string name(path);
    while (name.size() > 1 && name.back() == '/') name.pop_back();

    walk_result result;
    remove_entry(AT_FDCWD, name.c_str(), result);
    if (result.first_error == 0) return 0;
    errno = result.first_error;
    return -1;
}

bool rename_replace(const char* from, const char* to) {
    return rename(from, to) == 0;
}

int make_directories(const char* path) {
    std::string partial(path);
    if (partial.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Each prefix that ends before a '/' is a parent; the whole path is the last one.
    for (size_t i = 1; i <= partial.size(); ++i) {
        if (i < partial.size() && partial[i] != '/') continue;
        const char saved = partial[i];
        partial[i] = '\0';
        if (mkdir(partial.c_str(), 0777) != 0 && !(errno == EEXIST && is_directory(partial.c_str()))) {
            if (errno == EEXIST) errno = ENOTDIR;
            return -1;
        }
        partial[i] = saved;
    }
    return 0;
}

std::string temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

}  // namespace platform
