// The mount table: guest path prefixes bound to host directories, and the translation of guest paths through it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "runtime/files.h"
#include "runtime/mounts.h"

namespace {

// Turns guest paths into an open root handle, a path relative to it and a host path text. A fixed
// table guarded by file_module_mutex() binds guest prefixes to host directories;
// runtime_file_configure enters the standard ones, and other mounts add to or replace them.
// translate does the lookup, and runtime_file_translate adds a link check for callers that take
// only the text. Root handles are shared, so a translated path keeps its descriptor open even
// after its mount is replaced or removed.
constexpr int max_mounts = 16;
constexpr size_t max_guest_prefix = 63, max_working_path = 1023;
constexpr size_t max_host_path = 4095;

struct mount_record {
    std::string guest, host;
    std::shared_ptr<mount_root> root;  // null until the directory could be opened
};

mount_record mounts[max_mounts];
int mount_count = 0;
std::string user_root = "user";
std::shared_ptr<mount_root> user_root_handle;

// A failed open gives null instead of refusing the mount, so a prefix can be bound before its
// directory exists.
std::shared_ptr<mount_root> open_root(const std::string& directory) {
    const int fd = platform::root_open(directory.c_str());
    return fd < 0 ? nullptr : std::make_shared<mount_root>(fd);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A ".." component anywhere, with "\" counted as a separator as well as "/".
bool has_parent_reference(const std::string& path) {
    // Only a whole component counts: "/app0/../x" is caught at offset 6, while "/app0/a..b" passes
    // because the dots touch other characters.
    for (size_t at = path.find(".."); at != std::string::npos; at = path.find("..", at + 1)) {
        const bool starts = at == 0 || is_separator(path[at - 1]);
        const bool ends = at + 2 == path.size() || is_separator(path[at + 2]);
        if (starts && ends) return true;
    }
    return false;
}

bool has_prefix(const std::string& path, const char* prefix) {
    const size_t n = std::strlen(prefix);
    // The match must end at a component boundary: "/app0" covers "/app0" and "/app0/x" but not
    // "/app01". A prefix stored with a trailing slash would therefore not match the files below
    // it.
    return path.compare(0, n, prefix) == 0 && (path.size() == n || path[n] == '/');
}

}  // namespace

mount_root::~mount_root() {
    if (fd >= 0) platform::file_close(fd);
}

// Not recursive: code holding it must not call the mount, unmount or translate functions, which
// lock it themselves. That is why runtime_file_configure locks only in short scopes.
std::mutex& file_module_mutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// Binds the prefix to the directory; `root` null opens it by its text.
int mount_root_of(const char* guest, const char* host, std::shared_ptr<mount_root> root) {
    if (!guest || !host) return -1;
    std::lock_guard lock(file_module_mutex());
    // An exact match is rebound in place, so remounting works even when the table is full.
    for (int i = 0; i < mount_count; ++i) {
        if (mounts[i].guest != guest) continue;
        mounts[i].host = std::string(host).substr(0, max_host_directory);
        mounts[i].root = root ? std::move(root) : open_root(mounts[i].host);
        return 0;
    }
    if (mount_count >= max_mounts || std::strlen(guest) > max_guest_prefix || std::strlen(host) > max_host_directory)
        return -1;
    mounts[mount_count++] = {guest, host, root ? std::move(root) : open_root(host)};
    return 0;
}

}  // namespace

int runtime_file_mount(const char* guest, const char* host) { return mount_root_of(guest, host, nullptr); }

int mount_opened(const char* guest, const char* host, int root_fd) {
    if (root_fd < 0) return -1;
    // Owned from here on, so a refused mount closes it.
    return mount_root_of(guest, host, std::make_shared<mount_root>(root_fd));
}

void runtime_file_unmount(const char* guest) {
    if (!guest) return;
    std::lock_guard lock(file_module_mutex());
    for (int i = 0; i < mount_count; ++i) {
        if (mounts[i].guest != guest) continue;
        // The last record fills the gap, which changes the table's order; that is harmless because
        // translate picks by prefix length, not position.
        mounts[i] = std::move(mounts[mount_count - 1]);
        mounts[--mount_count] = {};
        return;
    }
}

void runtime_file_configure(const char* app_directory, const char* user_directory) {
    {
        std::lock_guard lock(file_module_mutex());
        user_root = std::string(user_directory ? user_directory : "user").substr(0, max_host_directory);
    }
    const char* app = app_directory ? app_directory : ".";
    runtime_file_mount("/app0", app);
    runtime_file_mount("/hostapp", app);
    // The directory is made first so that opening its root below can succeed on a first run.
    platform::make_directories(user_root.c_str());
    {
        std::lock_guard lock(file_module_mutex());
        user_root_handle = open_root(user_root);
    }
    for (const char* name : {"temp0", "download0", "data"}) {
        const std::string host = user_root + "/" + name;
        platform::make_directories(host.c_str());
        runtime_file_mount(("/" + std::string(name)).c_str(), host.c_str());
    }
}

const char* runtime_file_user_dir() { return user_root.c_str(); }

std::shared_ptr<mount_root> runtime_file_user_root() {
    std::lock_guard lock(file_module_mutex());
    if (!user_root_handle) user_root_handle = open_root(user_root);
    return user_root_handle;
}

bool guest_path_read_only(const char* guest) {
    // Relative paths count as read-only because translate places them under /app0.
    if (!guest || guest[0] != '/') return true;
    const std::string path(guest);
    return has_prefix(path, "/app0") || has_prefix(path, "/hostapp");
}

int translate(const char* guest, translated_path* out) {
    if (!guest || !*guest) return ENOENT;
    // "data/a.bin" becomes "/app0/data/a.bin".
    const std::string working = guest[0] == '/' ? std::string(guest) : "/app0/" + std::string(guest);
    // A longer path would otherwise be cut and name another file.
    if (working.size() > max_working_path) return ENAMETOOLONG;
    if (has_parent_reference(working)) return EACCES;

    std::lock_guard lock(file_module_mutex());
    mount_record* best = nullptr;
    for (int i = 0; i < mount_count; ++i) {
        mount_record& m = mounts[i];
        // The longest prefix wins: with "/data" and "/data/save" mounted, "/data/save/x" goes to
        // the second.
        if (has_prefix(working, m.guest.c_str()) && (!best || m.guest.size() > best->guest.size())) best = &m;
    }
    if (!best) {
        std::fprintf(stderr, "Runtime: no mount for guest path %s\n", guest);
        return ENOENT;
    }
    // Retries an open that failed at mount time, and keeps the handle for later calls once it
    // succeeds.
    if (!best->root) best->root = open_root(best->host);
    if (!best->root) return errno ? errno : ENOENT;
    out->root = best->root;
    // Keeps its leading slash ("/app0/a.bin" gives "/a.bin"), so it can be appended to the host
    // directory directly; it is empty for the mount point itself.
    out->relative = working.substr(best->guest.size());
    out->host = best->host + out->relative;
    return out->host.size() > max_host_path ? ENAMETOOLONG : 0;
}

int runtime_file_translate(const char* guest, char* out, size_t size) {
    translated_path path;
    const int error = translate(guest, &path);
    if (error != 0) return error;
    // The text is opened later by someone else, so a link that leaves the mount is refused here, on the path and,
    // for a file still to be made, on its directory.
    platform::file_status status;
    if (platform::status_beneath(path.root->fd, path.relative.c_str(), &status) != 0) {
        if (errno == EACCES) return EACCES;
        std::string name;
        const int parent = platform::parent_beneath(path.root->fd, path.relative.c_str(), &name);
        if (parent < 0 && errno == EACCES) return EACCES;
        if (parent >= 0) platform::file_close(parent);
    }
    // With no room even for the terminator, `out` is left untouched.
    if (size == 0) return ENAMETOOLONG;
    std::snprintf(out, size, "%s", path.host.c_str());
    // The terminator needs a byte too: a 10-character path fits in 11 bytes, while a size of 10
    // leaves a cut text and returns the error.
    return path.host.size() + 1 > size ? ENAMETOOLONG : 0;
}
