// The overlay tests' device and the offscreen target on it.
#pragma once

#include "tests/overlay/overlay_target.h"
#include <gtest/gtest.h>

#include "tests/support/vulkan_test_env.h"

namespace overlay_test {

// The overlay's one device, the validated test device, set up once per process with the offscreen image's format.
inline Vulkan::Instance& OverlayInstance() {
    Vulkan::Instance& instance = vulkan_test::TestInstance();
    ZeltorOverlay::Init(instance, vk::Format::eR8G8B8A8Unorm, 3);
    return instance;
}

}  // namespace overlay_test
