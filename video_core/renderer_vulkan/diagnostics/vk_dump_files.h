// The raw dump files that the presenter and the upscaler write on request: the directory they go to is never
// created, so a missing one is said once per request, and a file that cannot be written is said with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/io_file.h"

namespace Vulkan {

// True when `directory` is a directory; otherwise prints "Dump: <what> not dumped: the dump directory <directory>
// <why>" and gives false.
bool DumpDirectoryReady(const std::string& directory, const char* what);

using Common::FS::WriteWholeFile;

// Writes the bytes as the whole file; false after printing "Dump: cannot write <path> (<reason>)", and then no
// file of a failed write is left at the path.
bool WriteDumpFile(const std::string& path, const void* data, size_t size);

// A trigger file that only flips of one kind take (drawn through the upscaler, say), a kind a run may never show.
// Once the file has waited through `patience` flips while no flip of that kind has been seen, `line` is printed,
// once; after a flip of the kind the trigger fires by itself and nothing is said.
class TriggerWait {
public:
    static constexpr uint32_t kPatience = 60;  // one second at 60 flips a second

    // An empty path: never looks at the file system.
    TriggerWait(std::string path, std::string line, uint32_t patience = kPatience);
    // One flip; `served`: the run has now shown what the trigger needs.
    void OnFlip(bool served);

private:
    std::string path;
    std::string line;
    uint32_t patience;
    uint32_t waited = 0;
    bool done = false;
};

}  // namespace Vulkan
