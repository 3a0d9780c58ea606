/*
 * Keeps one process-wide table from path type to directory, creates those directories on disk, and
 * offers a few path checks and searches. Lookups go through UserPaths, which builds the table at
 * the default base if UseUserBase has not installed one already. A mutex covers building and
 * replacing the table, while callers get references into it that are used after the mutex is
 * released. The size and game searches work on the paths they are given and do not touch the
 * table.
 */
#include "common/path_util.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/string_util.h"
#include "common/switches.h"

namespace fs = std::filesystem;

namespace Common::FS {

namespace {

// Indexed by the numeric value of PathType, so the order must follow the enumeration; entry 0 is
// empty because it stands for the base itself.
constexpr const char* kDirectoryNames[kPathTypeCount] = {
    "",        "log",           "screenshots",    "shader", "temp",  "data",   "sys_modules",
    "download", "captures",     "cheats",         "patches", "game_data", "custom_trophy", "custom_configs",
    "cache",   "fonts",         "trophy",         "home",   "custom_modules",
};

// The table, built on first use at the default base unless start-up named the base before (UseUserBase), so that
// a run given its user directory creates nothing at the default one.
struct UserTree {
    std::mutex lock;
    std::optional<UserPathMap> paths;
};

UserTree& Tree() {
    // A function-local static is constructed on the first call, even when that comes from another
    // file's static initialiser.
    static UserTree tree;
    return tree;
}

UserPathMap& UserPaths() {
    UserTree& tree = Tree();
    std::lock_guard guard(tree.lock);
    if (!tree.paths) {
        const fs::path base = DefaultUserBase();
        try {
            tree.paths = BuildUserTree(base);
        } catch (const fs::filesystem_error& error) {
            // The table is what every user path comes from: without it nothing can go on.
            std::fprintf(stderr, "ERROR: cannot create the GPU user directory %s: %s\n", base.c_str(),
                         error.code().message().c_str());
            // _Exit runs no exit handlers or static destructors and need not flush streams, so the
            // message is flushed by hand.
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    return *tree.paths;
}

}  // namespace

// An array and not a pointer, so that sizeof gives its length; BuildUserTree writes one byte less
// to leave out the terminating null.
const char kCustomTrophyNotice[] =
    "++++++++++++++++++++++++++++++++\n"
    "+ Custom Trophy Images / Sound +\n"
    "++++++++++++++++++++++++++++++++\n"
    "\n"
    "You can add custom images to the trophies.\n"
    "*We recommend a square resolution image, for example 200x200, 500x500, the same size as the height and width.\n"
    "In this folder ('user\\custom_trophy'), add the files with the following names:\n"
    "\n"
    "bronze.png\n"
    "silver.png\n"
    "gold.png\n"
    "platinum.png\n"
    "\n"
    "You can add a custom sound for trophy notifications.\n"
    "*By default, no audio is played unless it is in this folder and you are using the QT version.\n"
    "In this folder ('user\\custom_trophy'), add the files with the following names:\n"
    "\n"
    "trophy.mp3";

const char* PathTypeDirectoryName(PathType type) {
    const auto index = static_cast<uint32_t>(type);
    return index < kPathTypeCount ? kDirectoryNames[index] : "";
}

fs::path DefaultUserBase() {
    if (const char* dir = Common::Switch("ZELTOR_GPU_USER_DIR"))
        return fs::path(dir);
    return fs::current_path() / "user";
}

UserPathMap BuildUserTree(const fs::path& base) {
    UserPathMap paths;
    fs::create_directories(base);
    paths[PathType::UserDir] = base;
    // Starts at 1 because entry 0 is the base, which must exist first: create_directory makes a
    // single level only. With base /u, type 3 becomes /u/shader.
    for (uint32_t i = 1; i < kPathTypeCount; ++i) {
        const fs::path dir = base / kDirectoryNames[i];
        fs::create_directory(dir);
        paths[static_cast<PathType>(i)] = dir;
    }
    // Passed over when it cannot be written (a full disk, a read-only tree), and then no empty or partial one stays.
    WriteWholeFile(paths[PathType::CustomTrophy] / "Notice.txt", kCustomTrophyNotice, sizeof(kCustomTrophyNotice) - 1);
    return paths;
}

bool UseUserBase(const fs::path& base, std::string& error) {
    try {
        // Built before the lock is taken and before the table is touched, so a failure leaves the
        // old table in place, though directories already created stay. The absolute path keeps the
        // entries valid if the working directory changes later.
        UserPathMap paths = BuildUserTree(fs::absolute(base));
        UserTree& tree = Tree();
        std::lock_guard guard(tree.lock);
        // This discards the old entries, so references obtained earlier from GetUserPath must not
        // be used afterwards.
        tree.paths = std::move(paths);
        return true;
    } catch (const fs::filesystem_error& failure) {
        error = failure.code().message();
        return false;
    }
}

// The reference points at the map entry itself, so a later SetUserPath for the same type shows
// through it.
const fs::path& GetUserPath(PathType type) {
    const UserPathMap& paths = UserPaths();
    const auto it = paths.find(type);
    ASSERT_MSG(it != paths.end(), "no user path of type {}", static_cast<uint32_t>(type));
    return it->second;
}

std::string GetUserPathString(PathType type) {
    return PathToUTF8String(GetUserPath(type));
}

void SetUserPath(PathType type, const fs::path& path) {
    std::error_code ec;
    // The error_code form turns a missing or unreadable path into false instead of an exception. A
    // refused path returns before UserPaths, so it does not cause the tree to be built.
    if (!fs::is_directory(path, ec)) {
        LOG_ERROR("Common.Filesystem", "Filesystem object at new_path={} is not a directory", PathToUTF8String(path));
        return;
    }
    UserPaths()[type] = path;
}

std::string PathToUTF8String(const fs::path& path) {
    return path.string();
}

bool ValidatePath(const fs::path& path) {
    const std::string text = PathToUTF8String(path);
    if (text.empty()) {
        LOG_ERROR("Common.Filesystem", "Input path is empty, path={}", text);
        return false;
    }
    // The limit counts UTF-16 units, as the console's tools do; bytes that are not UTF-8 count one each.
    size_t units = UTF16Length(text);
    if (units == SIZE_MAX)
        units = text.size();
    // 259 units pass and 260 fail. A character outside the basic plane counts two, so 258 plain
    // letters and one such character are refused.
    if (units >= 260) {
        LOG_ERROR("Common.Filesystem", "Input path is too long, path={}", text);
        return false;
    }
    return true;
}

// Sums what the walk can reach: unreadable directories are skipped, and an error in the walk
// itself ends it with the total so far.
uint64_t GetDirectorySize(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return 0;
    uint64_t total = 0;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so a file that vanishes during the walk is left out without ending
        // the loop.
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec)) {
            const uint64_t size = it->file_size(entry_ec);
            if (!entry_ec)
                total += size;
        }
    }
    return total;
}

namespace {

bool IsGameDirectory(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "sce_sys" / "param.sfo", ec) && fs::is_regular_file(dir / "eboot.bin", ec);
}

}  // namespace

// Depth-first search whose first match wins. With max_depth 0 it tests the directory itself and
// the two names directly inside it; with 1 it repeats those tests in each subdirectory.
std::optional<fs::path> FindGameByID(const fs::path& directory, const std::string& game_id, int max_depth) {
    if (max_depth < 0)
        return std::nullopt;
    if (directory.filename() == game_id && IsGameDirectory(directory))
        return directory / "eboot.bin";
    for (const fs::path& candidate : {directory / game_id, directory / (game_id + ".zar")}) {
        if (IsGameDirectory(candidate))
            return candidate / "eboot.bin";
    }
    if (max_depth == 0)
        return std::nullopt;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // Links to directories count as directories here, so max_depth is what ends a cycle of
        // links.
        if (!it->is_directory(entry_ec))
            continue;
        if (auto found = FindGameByID(it->path(), game_id, max_depth - 1))
            return found;
    }
    return std::nullopt;
}

}  // namespace Common::FS
