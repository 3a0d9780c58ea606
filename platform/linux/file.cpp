/*
 * Wraps Linux file calls so that failures come back as -1 or false with errno set, and most
 * transfers and opens restart after a signal. Calls on a path beneath a root go through
 * openat_beneath, where the kernel confines the lookup; those that act on a name first open its
 * parent with parent_beneath and then use the bare last component there. Tree removal is a
 * recursive walk by directory descriptor that goes on after failures and reports the first one.
 */
#include "platform/file.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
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
    // No valid combination of open flags is negative, so file_open can tell this from a real mode.
    return -1;
}

// Keeps the first failure of a walk that goes on after failures.
struct walk_result {
    int first_error = 0;
    void fail() {
        // Reads errno, so it must run straight after the failing call. EIO stands in for an errno
        // of 0, since a stored 0 would read as success.
        if (first_error == 0) first_error = errno != 0 ? errno : EIO;
    }
};

constexpr mode_t owner_all = S_IRWXU;

// Declared ahead because the walk is recursive: remove_entry calls remove_directory, which calls
// remove_directory_contents, which calls remove_entry for each entry.
void remove_entry(int parent_fd, const char* name, walk_result& result);

// Takes ownership of `dir_fd`: closedir closes it after the walk, and the early return closes it
// when no stream could be made.
void remove_directory_contents(int dir_fd, walk_result& result) {
    DIR* dir = fdopendir(dir_fd);
    if (!dir) {
        result.fail();
        close(dir_fd);
        return;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on every round because removing the previous entry may have left it set.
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

int open_subdirectory(int parent_fd, const char* name) {
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since it was examined,
    // so the walk cannot wander into a link's target.
    return openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void remove_directory(int parent_fd, const char* name, const struct stat& info, walk_result& result) {
    // Emptying a directory needs read, search and write access. A failed mode change is not a failure by itself
    // (group or other bits, or privilege, may still allow the removal); the removals decide.
    const mode_t opened_up = (info.st_mode & 07777) | owner_all;
    // Mode 0555 lacks owner write, so it needs the change and becomes 0755; mode 0700 is left
    // alone.
    const bool needs_mode = (info.st_mode & owner_all) != owner_all;
    int dir_fd = open_subdirectory(parent_fd, name);
    if (dir_fd < 0 && errno == EACCES) {
        // Not readable: change the mode by name, which must not follow a link; the kernel refuses it for one.
        fchmodat(parent_fd, name, opened_up, AT_SYMLINK_NOFOLLOW);
        dir_fd = open_subdirectory(parent_fd, name);
    } else if (dir_fd >= 0 && needs_mode) {
        // The directory is already open, so the change goes through the descriptor and cannot hit
        // another file that has taken the name.
        fchmod(dir_fd, opened_up);
    }
    if (dir_fd < 0) {
        result.fail();
    } else {
        remove_directory_contents(dir_fd, result);
    }
    // Tried even when the directory could not be opened, since an empty one can go without being
    // read. If entries remain this fails too, but the result keeps the earlier cause.
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) result.fail();
}

void remove_entry(int parent_fd, const char* name, walk_result& result) {
    struct stat info;
    if (fstatat(parent_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed, which is also why remove_tree gives 0
        // for a missing path.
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

int host_open_flags(unsigned flags) {
    // The low two bits are a value, not separate flags: 0 reads, 1 writes, anything else does
    // both. For example, open_write | open_create | open_truncate becomes O_WRONLY | O_CREAT |
    // O_TRUNC.
    int host = (flags & 3) == open_write ? O_WRONLY : (flags & 3) == open_read ? O_RDONLY : O_RDWR;
    if (flags & open_append) host |= O_APPEND;
    if (flags & open_create) host |= O_CREAT;
    if (flags & open_truncate) host |= O_TRUNC;
    if (flags & open_exclusive) host |= O_EXCL;
    if (flags & open_directory) host |= O_DIRECTORY;
    // Assigned rather than added: openat2 rejects O_PATH combined with access or creation flags,
    // so whatever was gathered above is dropped except the directory requirement.
    if (flags & open_path_only) host = O_PATH | (flags & open_directory ? O_DIRECTORY : 0);
    return host | O_CLOEXEC;
}

// openat2 confined to the root. A path that would leave it gives EXDEV from the kernel, reported as EACCES.
int openat_beneath(int root, const char* path, int host_flags, mode_t mode) {
    while (*path == '/') ++path;
    // The kernel refuses an empty path, so "" and "/" become ".", the root itself.
    if (*path == '\0') path = ".";
    open_how how{};
    how.flags = uint64_t(host_flags);
    // openat2 fails with EINVAL when a mode is given without O_CREAT.
    how.mode = (host_flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = syscall(SYS_openat2, root, path, &how, sizeof how);
        if (fd >= 0) return int(fd);
        // EAGAIN means that a rename or mount elsewhere kept the kernel from proving that a ".."
        // stayed beneath the root; the lookup is simply repeated.
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EXDEV) errno = EACCES;
        return -1;
    }
}

// Times keep whole seconds only; the nanosecond part is dropped.
void fill_status(const struct stat& info, file_status* out) {
    out->device = info.st_dev;
    out->inode = info.st_ino;
    out->size = uint64_t(info.st_size);
    out->links = uint32_t(info.st_nlink);
    out->directory = S_ISDIR(info.st_mode);
    out->regular = S_ISREG(info.st_mode);
    out->access_time = info.st_atim.tv_sec;
    out->modify_time = info.st_mtim.tv_sec;
    out->change_time = info.st_ctim.tv_sec;
}

}  // namespace

int file_open(const char* path, file_mode mode) {
    const int flags = open_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        // The permission bits matter only when the call creates the file, and the process's umask
        // reduces them.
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
    // A read may return less than asked: after 4 of 10 bytes the next call asks for 6 at offset 4.
    // Only a return of 0 means the end of the file.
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
        // Without this, a write that accepts nothing would keep the loop running forever.
        if (put == 0) {
            errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t file_read_some(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int64_t file_write_some(int fd, const void* buffer, size_t size) {
    for (;;) {
        const ssize_t put = write(fd, buffer, size);
        if (put >= 0 || errno != EINTR) return put;
    }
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

// Asks for the status instead of seeking to the end, so the file position stays where it was.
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
    // Later steps of the walk may have changed errno, so the first failure is put back.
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
        // At the last step this is the string's own terminator, and writing a null over it is
        // allowed.
        const char saved = partial[i];
        partial[i] = '\0';
        if (mkdir(partial.c_str(), 0777) != 0 && !(errno == EEXIST && is_directory(partial.c_str()))) {
            // The name exists but is no directory, which EEXIST would not make clear to a caller
            // for whom an existing directory is a success.
            if (errno == EEXIST) errno = ENOTDIR;
            return -1;
        }
        partial[i] = saved;
    }
    return 0;
}

std::string current_directory() {
    char path[4096];
    return getcwd(path, sizeof path) ? std::string(path) : std::string();
}

std::string temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

}  // namespace platform

namespace platform {

// `name` must be a bare file name, because the dot goes in front of the whole text: "slot" gives
// ".slot.tmp".
std::string replace_temporary_name(const char* name) {
    return "." + std::string(name) + ".tmp";
}

bool write_file_replace_at(int directory_fd, const char* name, const void* data, size_t size) {
    const std::string temporary = replace_temporary_name(name);
    const int fd = openat(directory_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The flush comes before the rename, so the final name does not come to point at data that has
    // yet to reach the disk.
    const bool written = file_write(fd, data, size) == int64_t(size) && fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    if (written && renameat(directory_fd, temporary.c_str(), directory_fd, name) == 0) return true;
    // When the write succeeded, the rename is what failed and errno is still its own; otherwise
    // the value saved before close applies. Either must be taken before unlinkat can overwrite it.
    const int failure = written ? errno : saved;
    unlinkat(directory_fd, temporary.c_str(), 0);
    errno = failure;
    return false;
}

int root_open(const char* directory) {
    for (;;) {
        // O_PATH is enough for a starting point of lookups and needs no read permission on the
        // directory.
        const int fd = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int open_beneath(int root, const char* path, unsigned flags) {
    return openat_beneath(root, path, host_open_flags(flags), 0600);
}

int status_of(int fd, file_status* out) {
    struct stat info;
    if (fstat(fd, &info) != 0) return -1;
    fill_status(info, out);
    return 0;
}

int status_beneath(int root, const char* path, file_status* out) {
    // O_PATH lets files without read permission be queried too, and the status is taken from the
    // descriptor, so it describes exactly the file that the confined lookup found.
    unique_fd fd(openat_beneath(root, path, O_PATH | O_CLOEXEC, 0));
    return fd.fd < 0 ? -1 : status_of(fd.fd, out);
}

int access_beneath(int root, const char* path, int mode) {
    unique_fd fd(openat_beneath(root, path, O_PATH | O_CLOEXEC, 0));
    if (fd.fd < 0) return -1;
    // With an empty path and AT_EMPTY_PATH the check applies to the opened file itself; AT_EACCESS
    // uses the effective user and group, as a real open would.
    return mode == 0 ? 0 : faccessat(fd.fd, "", mode, AT_EMPTY_PATH | AT_EACCESS);
}

int parent_beneath(int root, const char* path, std::string* name) {
    std::string text(path);
    while (!text.empty() && text.back() == '/') text.pop_back();
    // "a/b/c/" gives the name "c" and the parent "a/b"; "c" alone gives an empty parent, which
    // opens the root.
    const size_t slash = text.rfind('/');
    *name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name->empty()) *name = ".";
    // Callers hand the name to calls that are not confined to the root, where ".." could step
    // above it. It is therefore refused even where it would stay inside, as in "a/b/..".
    if (*name == "..") {
        errno = EACCES;
        return -1;
    }
    const std::string parent = slash == std::string::npos ? std::string() : text.substr(0, slash);
    return openat_beneath(root, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

int make_directory_beneath(int root, const char* path) {
    std::string name;
    unique_fd parent(parent_beneath(root, path, &name));
    // When the parent cannot be opened, unique_fd has nothing to close and the lookup's errno
    // reaches the caller.
    return parent.fd < 0 ? -1 : mkdirat(parent.fd, name.c_str(), 0777);
}

int make_directories_beneath(int root, const char* path) {
    const std::string text(path);
    // Each prefix that ends before a '/' is a parent, whose failures only the whole path's creation judges.
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/') continue;
        const std::string prefix = text.substr(0, i);
        if (make_directory_beneath(root, prefix.c_str()) == 0) continue;
        if (errno == EEXIST) {
            file_status status;
            // mkdirat also reports EEXIST for a symbolic link; it passes here only if it leads to
            // a directory beneath the root.
            if (status_beneath(root, prefix.c_str(), &status) == 0 && status.directory) continue;
            errno = ENOTDIR;
        }
        // In "a/../b" the prefix "a/.." is refused by parent_beneath, yet the whole path can still
        // be created, so only the last step's failure counts.
        if (i == text.size()) return -1;
    }
    return 0;
}

int remove_directory_beneath(int root, const char* path) {
    std::string name;
    unique_fd parent(parent_beneath(root, path, &name));
    return parent.fd < 0 ? -1 : unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR);
}

int unlink_beneath(int root, const char* path) {
    std::string name;
    unique_fd parent(parent_beneath(root, path, &name));
    return parent.fd < 0 ? -1 : unlinkat(parent.fd, name.c_str(), 0);
}

int rename_beneath(int from_root, const char* from, int to_root, const char* to) {
    std::string from_name, to_name;
    unique_fd from_parent(parent_beneath(from_root, from, &from_name));
    if (from_parent.fd < 0) return -1;
    unique_fd to_parent(parent_beneath(to_root, to, &to_name));
    if (to_parent.fd < 0) return -1;
    return renameat(from_parent.fd, from_name.c_str(), to_parent.fd, to_name.c_str());
}

int remove_tree_beneath(int root, const char* path) {
    std::string name;
    unique_fd parent(parent_beneath(root, path, &name));
    // A missing parent means that the tree does not exist either, which counts as removed.
    if (parent.fd < 0) return errno == ENOENT ? 0 : -1;
    walk_result result;
    remove_entry(parent.fd, name.c_str(), result);
    if (result.first_error == 0) return 0;
    errno = result.first_error;
    return -1;
}

int list_directory_beneath(int root, const char* path, std::vector<directory_entry>* entries) {
    // Reading entries needs a real open for reading; an O_PATH descriptor would not do.
    const int fd = openat_beneath(root, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    std::string base(path);
    // Joins to names relative to the root: "saves" and "slot" give "saves/slot", while an empty
    // path adds no slash.
    if (!base.empty() && base.back() != '/') base += '/';
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            failure = errno;
            break;
        }
        entry_kind kind = entry_kind::other;
        if (entry->d_type == DT_DIR) {
            kind = entry_kind::directory;
        } else if (entry->d_type == DT_REG) {
            kind = entry_kind::regular;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // A link counts as its target only where the target lies beneath the root.
            file_status status;
            // Some file systems report no type, so those entries are looked up as well. A broken
            // link, or one that leaves the root, fails here and stays `other`.
            if (status_beneath(root, (base + entry->d_name).c_str(), &status) == 0)
                kind = status.directory ? entry_kind::directory
                                        : status.regular ? entry_kind::regular : entry_kind::other;
        }
        // Appended without clearing the vector; entries read before a failure stay in it.
        entries->push_back({entry->d_name, kind});
    }
    closedir(dir);
    // The error was copied before closedir, which may change errno.
    if (failure == 0) return 0;
    errno = failure;
    return -1;
}

int truncate_file(int fd, int64_t length) {
    return ftruncate(fd, length);
}

int sync_file(int fd) {
    return fsync(fd);
}

int drop_cached_pages(int fd) {
    if (fsync(fd) != 0) return -1;
    // Dirty pages are never dropped: the flush above makes them clean first.
    const int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    // posix_fadvise returns its error number and does not set errno, so it is stored by hand.
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

}  // namespace platform
