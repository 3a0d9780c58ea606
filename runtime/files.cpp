// Temporary form until the file module is built: the mounts are recorded and nothing reads them yet.
#include "runtime/files.h"

#include <cstring>
#include <string>

namespace {

constexpr int max_mounts = 16;
constexpr size_t max_host_path = 511;

struct mount {
    std::string guest, host;
};
mount mounts[max_mounts];
int mount_count = 0;
std::string app_root, user_root = "user";

}  // namespace

void runtime_file_configure(const char* app_directory, const char* user_directory) {
    app_root = app_directory ? app_directory : "";
    user_root = user_directory ? user_directory : "user";
}

bool runtime_file_mount(const char* guest, const char* host) {
    if (mount_count >= max_mounts || std::strlen(host) > max_host_path) return false;
    mounts[mount_count++] = {guest, host};
    return true;
}
