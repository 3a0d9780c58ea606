/*
 * Reports dump problems on standard output and flushes each message at once, using the error_code
 * forms of the file system calls so that a failed query does not throw.
 */
#include "video_core/renderer_vulkan/diagnostics/vk_dump_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace Vulkan {

bool DumpDirectoryReady(const std::string& directory, const char* what) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(directory, error);
    if (status.type() == std::filesystem::file_type::directory)
        return true;
    // A missing path is tested first because the status call may set the error code for it too.
    const std::string why = status.type() == std::filesystem::file_type::not_found ? "does not exist"
                            : error                                              ? error.message()
                                                                                 : "is not a directory";
    std::printf("Dump: %s not dumped: the dump directory %s %s\n", what, directory.c_str(), why.c_str());
    std::fflush(stdout);
    return false;
}

bool WriteDumpFile(const std::string& path, const void* data, size_t size) {
    const int reason = WriteWholeFile(path, data, size);
    if (reason == 0)
        return true;
    std::printf("Dump: cannot write %s (%s)\n", path.c_str(), std::strerror(reason));
    std::fflush(stdout);
    return false;
}

// The done flag is set from the member path, which works because path is declared, and so
// initialised, before it.
TriggerWait::TriggerWait(std::string path_, std::string line_, uint32_t patience_)
    : path{std::move(path_)}, line{std::move(line_)}, patience{patience_}, done{path.empty()} {}

void TriggerWait::OnFlip(bool served) {
    if (done)
        return;
    if (served) {
        done = true;
        return;
    }
    std::error_code error;
    // Only flips that find the file are counted, and a gap does not reset the count: with a
    // patience of 60 the line appears on the 60th such flip.
    if (!std::filesystem::exists(path, error) || ++waited < patience)
        return;
    done = true;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace Vulkan
