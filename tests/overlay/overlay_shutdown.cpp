// The overlay lets go of the device before the validated instance is destroyed at the end of the run, and the
// settings file the menu saves is one of this process's own.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/switches.h"
#include "overlay/zeltor_overlay.h"

namespace {

class OverlayShutdown : public testing::EmptyTestEventListener {
    void OnEnvironmentsTearDownStart(const testing::UnitTest&) override { ZeltorOverlay::Shutdown(); }
    void OnTestProgramEnd(const testing::UnitTest&) override { std::filesystem::remove(std::getenv("ZELTOR_CONFIG")); }
};

const bool registered = [] {
    const std::string config =
        (std::filesystem::temp_directory_path() / ("zeltor-overlay-" + std::to_string(getpid()) + ".ini")).string();
    setenv("ZELTOR_CONFIG", config.c_str(), 1);
    Common::RereadSwitches();
    testing::UnitTest::GetInstance()->listeners().Append(new OverlayShutdown);
    return true;
}();

}  // namespace
