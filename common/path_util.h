// The GPU layer's user directory tree: a base directory with 18 fixed subdirectories, built once: at the base
// start-up names (UseUserBase), or at the default base when a path is asked for first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace Common::FS {

enum class PathType : uint32_t {
    UserDir = 0,           // the base directory
    LogDir = 1,            // log
    ScreenshotsDir = 2,    // screenshots
    ShaderDir = 3,         // shader
    TempDataDir = 4,       // temp
    UserDataDir = 5,       // data
    SysModuleDir = 6,      // sys_modules
    DownloadDir = 7,       // download
    CapturesDir = 8,       // captures
    CheatsDir = 9,         // cheats
    PatchesDir = 10,       // patches
    GameDataDir = 11,      // game_data
    CustomTrophy = 12,     // custom_trophy
    CustomConfigs = 13,    // custom_configs
    CacheDir = 14,         // cache
    FontsDir = 15,         // fonts
    TrophyDir = 16,        // trophy
    HomeDir = 17,          // home
    CustomModulesDir = 18, // custom_modules
};
inline constexpr uint32_t kPathTypeCount = 19;

// The subdirectory name of a type ("" for the base directory).
const char* PathTypeDirectoryName(PathType type);

// The help text written to custom_trophy/Notice.txt.
extern const char kCustomTrophyNotice[];

using UserPathMap = std::map<PathType, std::filesystem::path>;

// Creates `base` (with missing parents) and every subdirectory that is missing, rewrites the notice file and
// returns the table. Existing files are kept; a notice that cannot be written is passed over. Throws
// std::filesystem::filesystem_error when a directory cannot be examined or created.
UserPathMap BuildUserTree(const std::filesystem::path& base);

// The base the process uses: ZELTOR_GPU_USER_DIR as it is now, else ./user.
std::filesystem::path DefaultUserBase();

// Builds the tree at `base` (made absolute) and makes it the table every later lookup reads: for a base that is
// known only once start-up has read its options; the default base is then never built. False, with the reason in
// `error` and the table unchanged, when a directory cannot be examined or created.
bool UseUserBase(const std::filesystem::path& base, std::string& error);

// The table entry for a type; a missing type stops the process. The first lookup before UseUserBase builds the
// tree at the default base (a failure to build it stops the process with the reason).
const std::filesystem::path& GetUserPath(PathType type);
std::string GetUserPathString(PathType type);
// Replaces an entry when `path` is an existing directory; otherwise logs an error and changes nothing.
void SetUserPath(PathType type, const std::filesystem::path& path);

std::string PathToUTF8String(const std::filesystem::path& path);

// False (with an error log) for an empty path or one of 260 or more UTF-16 units.
bool ValidatePath(const std::filesystem::path& path);

// The total size of the regular files under `path`, 0 when it does not exist.
uint64_t GetDirectorySize(const std::filesystem::path& path);

// The eboot.bin of the game directory for `game_id` found under `directory`, searching `max_depth` levels of
// subdirectories.
std::optional<std::filesystem::path> FindGameByID(const std::filesystem::path& directory, const std::string& game_id,
                                                  int max_depth);

}  // namespace Common::FS
