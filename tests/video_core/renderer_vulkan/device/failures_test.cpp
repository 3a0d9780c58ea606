// Submission and wait results are checked: a driver error stops the process with the result's name instead of
// leaving later waits blocked for a tick that never comes, or returning as if the GPU were done.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using VkTest::DeviceTest;

// Each of these three functions has the signature of the Vulkan call it replaces, does no work and
// returns a failure. A test writes one into the dispatcher's table, so the scheduler sees a driver
// error at exactly that call.
VKAPI_ATTR VkResult VKAPI_CALL OutOfMemorySubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL LostSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_DEVICE_LOST;
}
VKAPI_ATTR VkResult VKAPI_CALL LostWait(VkDevice, const VkSemaphoreWaitInfo*, uint64_t) {
    return VK_ERROR_DEVICE_LOST;
}

class FailureTest : public DeviceTest {
protected:
    // The threadsafe style starts the test binary again for each death test, so SetUp runs again
    // in the child and makes its own device. A plain fork would carry over the device without the
    // threads a driver may have started.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        DeviceTest::SetUp();
    }
};

TEST_F(FailureTest, FailedSubmissionStopsWithTheResultName) {
    struct Case {
        PFN_vkQueueSubmit submit;
        const char* message;
    };
    const Case cases[] = {
        {OutOfMemorySubmit, "vk::Result=ErrorOutOfDeviceMemory"},
        {LostSubmit, "Device lost during submit"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so the replaced dispatcher entry needs no
        // restoring. The scheduler is built first, while the real vkQueueSubmit is still in place.
        EXPECT_EXIT(
            {
                Vulkan::Scheduler scheduler(*instance, true);
                VULKAN_HPP_DEFAULT_DISPATCHER.vkQueueSubmit = c.submit;
                scheduler.Flush();
            },
            ::testing::ExitedWithCode(23), c.message);
    }
}

TEST_F(FailureTest, SubmissionsBeyondTheWaitAndSignalLimitsStop) {
    struct Case {
        uint32_t waits;
        uint32_t signals;
    };
    // One case exceeds the wait limit and the other the signal limit. Only the counts are set,
    // with no semaphore added, so the stop has to come from the counts.
    for (const Case c : {Case{3, 0}, Case{0, 4}}) {
        EXPECT_EXIT(
            {
                Vulkan::Scheduler scheduler(*instance, false);
                Vulkan::SubmitInfo info{};
                info.num_wait_semas = c.waits;
                info.num_signal_semas = c.signals;
                scheduler.Flush(info);
            },
            ::testing::ExitedWithCode(23), "Submission with");
    }
}

// The submission waits for the gate's value 1, which this statement does not signal, so tick 1 is
// still pending and Wait has to reach vkWaitSemaphores. The replacement goes in after Flush, which
// leaves the submission itself to the real driver.
TEST_F(FailureTest, FailedSemaphoreWaitStopsInsteadOfReturning) {
    EXPECT_EXIT(
        {
            Vulkan::Scheduler scheduler(*instance, false);
            VkTest::HostGate gate(instance->GetDevice());
            Vulkan::SubmitInfo held{};
            held.AddWait(gate.Handle(), 1);
            scheduler.Flush(held);
            VULKAN_HPP_DEFAULT_DISPATCHER.vkWaitSemaphores = LostWait;
            scheduler.Wait(1);
        },
        ::testing::ExitedWithCode(23), "ErrorDeviceLost");
}

}  // namespace
