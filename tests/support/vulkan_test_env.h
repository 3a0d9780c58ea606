// The one validated device of a test binary. Every test that touches the device uses this instance: the
// validation layer is on and writes its messages to a log file that the environment checks when the binary ends.
#pragma once

#include <string>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace vulkan_test {

// Created on first use, with validation; destroyed by the environment before the validation log is read.
Vulkan::Instance& TestInstance();

// The validation layer's messages (errors and warnings) logged so far, each with its text.
std::vector<std::string> ValidationErrors();

// Output of a command (standard output only).
std::string RunCommand(const std::string& command);

}  // namespace vulkan_test
