// Validated device tests. The Khronos layer writes every error and warning it reports into a log file; the
// environment fails the run when that file holds any message at all.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/vulkan_test_env.h"

namespace vulkan_test {
namespace {

std::string LogPath() {
    return (std::filesystem::temp_directory_path() / ("zeltor-vk-validation-" + std::to_string(getpid()) + ".log"))
        .string();
}

std::unique_ptr<Vulkan::Instance>& InstanceSlot() {
    static std::unique_ptr<Vulkan::Instance> instance;
    return instance;
}

// Every message in the order logged; the same message logged twice counts twice.
std::vector<std::string>& SeenErrors() {
    static std::vector<std::string> seen;
    return seen;
}

// The messages of the log as last read. The layer truncates its log whenever an instance is created, so the log is
// read after every test; messages past the ones read before are new, and a log that no longer starts with them was
// started again and is new as a whole.
std::vector<std::string>& LogErrors() {
    static std::vector<std::string> errors;
    return errors;
}

// A message starts with its severity and id ("Validation Error: [ VUID-... ] | MessageID = ...") and runs, with
// its text and objects, to the next blank line.
void CollectLog() {
    std::ifstream in(LogPath());
    std::vector<std::string> errors;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.starts_with("Validation ")) {
            errors.push_back(line);
            inside = true;
        } else if (line.empty()) {
            inside = false;
        } else if (inside) {
            errors.back() += "\n" + line;
        }
    }
    std::vector<std::string>& before = LogErrors();
    const bool continued =
        errors.size() >= before.size() && std::equal(before.begin(), before.end(), errors.begin());
    SeenErrors().insert(SeenErrors().end(), errors.begin() + (continued ? before.size() : 0), errors.end());
    before = std::move(errors);
}

class LogCollector : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override { CollectLog(); }
};

class ValidationEnvironment : public testing::Environment {
public:
    void TearDown() override {
        InstanceSlot().reset();
        for (const std::string& error : ValidationErrors())
            ADD_FAILURE() << "validation layer: " << error;
        std::filesystem::remove(LogPath());
        std::filesystem::remove_all(LogPath() + ".settings");
    }
};

}  // namespace

Vulkan::Instance& TestInstance() {
    auto& slot = InstanceSlot();
    if (!slot)
        // The extensions of an X11 window, as the presenter's instance has them; no surface is made here.
        slot = std::make_unique<Vulkan::Instance>(
            Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, true, false);
    return *slot;
}

std::vector<std::string> ValidationErrors() {
    CollectLog();
    return SeenErrors();
}

std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

}  // namespace vulkan_test

int main(int argc, char** argv) {
    const std::string log_path = vulkan_test::LogPath();
    std::filesystem::remove(log_path);
    // The layer's own log, independent of the program's messenger, through its settings file.
    const std::string settings_path = log_path + ".settings";
    std::filesystem::create_directories(settings_path);
    {
        std::ofstream settings(settings_path + "/vk_layer_settings.txt", std::ios::trunc);
        settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                 << "khronos_validation.report_flags = error,warn\n"
                 << "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT\n"
                 << "khronos_validation.log_filename = " << log_path << "\n";
    }
    setenv("VK_LAYER_SETTINGS_PATH", settings_path.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new vulkan_test::LogCollector);
    testing::AddGlobalTestEnvironment(new vulkan_test::ValidationEnvironment);
    return RUN_ALL_TESTS();
}
