// Test media made at test time by the command-line encoders, kept in the build tree between runs.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/thread.h"
#include "tests/support/run_process.h"

namespace test_media {

// The file `name` in the media directory, made by the shell command `make` (with $OUT as its path) when missing;
// empty when the command fails.
inline std::string file(const std::string& name, const std::string& make) {
    const std::string path = std::string(ZELTOR_MEDIA_DIR) + "/" + name;
    if (platform::file_exists(path.c_str())) return path;
    platform::make_directories(ZELTOR_MEDIA_DIR);
    const std::string partial = path + ".partial." + std::to_string(platform::thread_id());
    const test_support::process_result r = test_support::run_process(
        {"sh", "-c", "OUT='" + partial + "'; " + make}, ZELTOR_MEDIA_DIR);
    if (r.status != 0 || !platform::rename_replace(partial.c_str(), path.c_str())) return {};
    return path;
}

// The standard output of a shell command.
inline std::string output_of(const std::string& command) {
    test_support::scratch_directory scratch{"media-command"};
    return test_support::run_process({"sh", "-c", command}, scratch.path()).out;
}

}  // namespace test_media
