// The raw dump files that the presenter and the upscaler write on request: the directory they go to is never
// created, so a missing one is said once per request, and a file that cannot be written is said with the reason.
#pragma once

#include <cstddef>
#include <string>

namespace Vulkan {

// True when `directory` is a directory; otherwise prints "Dump: <what> not dumped: the dump directory <directory>
// <why>" and gives false.
bool DumpDirectoryReady(const std::string& directory, const char* what);

// Writes the bytes as the whole file; false after printing "Dump: cannot write <path> (<reason>)", and then no
// file of a failed write is left at the path.
bool WriteDumpFile(const std::string& path, const void* data, size_t size);

}  // namespace Vulkan
