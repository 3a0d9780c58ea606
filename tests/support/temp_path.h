#pragma once
// A path in GoogleTest's temporary directory that belongs to this process alone: ctest runs the tests of one binary
// in parallel processes, and several build trees may test at once, so a fixed name would be shared between them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace test_support {

inline std::string process_temp_path(const std::string& name) {
    return testing::TempDir() + name + "-" + std::to_string(getpid());
}

}  // namespace test_support
