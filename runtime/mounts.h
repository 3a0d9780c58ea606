// The mount table inside the file module: what the file calls and save data resolve their host paths through.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

// The longest host directory a mount takes.
constexpr size_t max_host_directory = 511;

// A mount's host directory, opened once; every host file operation under the mount is made relative to it.
struct mount_root {
    int fd = -1;
    explicit mount_root(int descriptor) : fd(descriptor) {}
    mount_root(const mount_root&) = delete;
    mount_root& operator=(const mount_root&) = delete;
    ~mount_root();
};

struct translated_path {
    std::shared_ptr<mount_root> root;
    std::string relative;  // beneath the root: empty or beginning with "/"
    std::string host;      // the same as one host path text
};

// 0 or a host errno number, as runtime_file_translate, without the check of links.
int translate(const char* guest, translated_path* out);

// True for relative paths and paths under /app0 or /hostapp, which the game may not change.
bool guest_path_read_only(const char* guest);

// As runtime_file_mount, with the directory already opened (the mount owns `root_fd`): for directories found beneath
// another root, which must not be opened again by their path text. 0 or -1 (the descriptor is then closed).
int mount_opened(const char* guest, const char* host, int root_fd);

// The user directory opened as a root, or null when it cannot be opened.
std::shared_ptr<mount_root> runtime_file_user_root();

// Guards the mount table and the descriptor table.
std::mutex& file_module_mutex();
