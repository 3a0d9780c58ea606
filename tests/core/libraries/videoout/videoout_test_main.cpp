// The video-out tests' entry.
// The process ends directly, so that no static destructor runs while driver threads may still use the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/switches.h"
#include "platform/process.h"
#include "tests/core/libraries/videoout/videoout_fixture.h"

int main(int argc, char** argv) {
    // Frame capture reads its trigger file's name once: one per process, which no test creates until it means to.
    const std::string trigger = "/tmp/zeltor-vo-capture-trigger-" + std::to_string(getpid());
    setenv("ZELTOR_CAPTURE_TRIGGER", trigger.c_str(), 1);
    Common::RereadSwitches();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    platform::exit_process(status);
}
