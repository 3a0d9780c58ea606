// A Vulkan device on lavapipe with the validation layer on, and a watch over the layer's reports: every test that
// touches the device fails when the layer reports an error or a warning.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace VkTest {

// Counts the validation layer's errors and warnings reported after the device was created and keeps their text;
// no message is left out. The messages of creating the instance and the device are counted by the device core's
// tests, which create them the same way (MakeInstance).
class ValidationWatch {
public:
    explicit ValidationWatch(vk::Instance instance_) : instance{instance_} {
        using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
        using Type = vk::DebugUtilsMessageTypeFlagBitsEXT;
        const vk::DebugUtilsMessengerCreateInfoEXT ci{
            {}, Severity::eError | Severity::eWarning, Type::eValidation | Type::eGeneral | Type::ePerformance,
            &Callback, this};
        if (instance.createDebugUtilsMessengerEXT(&ci, nullptr, &messenger) != vk::Result::eSuccess)
            messenger = nullptr;
    }
    ~ValidationWatch() {
        if (messenger)
            instance.destroyDebugUtilsMessengerEXT(messenger);
    }
    bool Active() const { return static_cast<bool>(messenger); }
    uint32_t Errors() const { return errors.load(); }
    std::string Text() {
        std::lock_guard lock{mutex};
        std::string text;
        for (const std::string& message : messages)
            text += message + "\n";
        return text;
    }

private:
    static VKAPI_ATTR vk::Bool32 VKAPI_CALL Callback(vk::DebugUtilsMessageSeverityFlagBitsEXT,
                                                      vk::DebugUtilsMessageTypeFlagsEXT,
                                                      const vk::DebugUtilsMessengerCallbackDataEXT* data,
                                                      void* user) {
        auto* watch = static_cast<ValidationWatch*>(user);
        std::lock_guard lock{watch->mutex};
        watch->errors.fetch_add(1);
        watch->messages.emplace_back(std::string(data->pMessageIdName != nullptr ? data->pMessageIdName : "<null>") +
                                     ": " + (data->pMessage != nullptr ? data->pMessage : ""));
        return vk::False;
    }

    vk::Instance instance;
    vk::DebugUtilsMessengerEXT messenger;
    std::atomic<uint32_t> errors{0};
    std::mutex mutex;  // the layer reports from whichever thread records or submits
    std::vector<std::string> messages;
};

std::unique_ptr<Vulkan::Instance> MakeInstance();

// A test with a validated device; it fails when the layer reported an error or a warning.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance = MakeInstance();
        watch = std::make_unique<ValidationWatch>(instance->GetInstance());
        ASSERT_TRUE(watch->Active()) << "the validation layer's messenger could not be created";
    }
    void TearDown() override {
        EXPECT_EQ(watch->Errors(), 0u) << watch->Text();
        watch.reset();
        instance.reset();
    }

    std::unique_ptr<Vulkan::Instance> instance;
    std::unique_ptr<ValidationWatch> watch;
};

}  // namespace VkTest

namespace VkTest {

// A host-visible buffer for reading back what the GPU wrote.
class HostBuffer {
public:
    HostBuffer(const Vulkan::Instance& instance, uint64_t size_) : allocator{instance.GetAllocator()}, size{size_} {
        const VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, nullptr, 0, size,
                                    VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                    VK_SHARING_MODE_EXCLUSIVE, 0, nullptr};
        VmaAllocationCreateInfo ai{};
        ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
        ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
        VmaAllocationInfo info{};
        VkBuffer raw{};
        if (vmaCreateBuffer(allocator, &ci, &ai, &raw, &allocation, &info) == VK_SUCCESS) {
            buffer = raw;
            mapped = static_cast<uint8_t*>(info.pMappedData);
        }
    }
    ~HostBuffer() {
        if (allocation != nullptr)
            vmaDestroyBuffer(allocator, static_cast<VkBuffer>(buffer), allocation);
    }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    vk::Buffer Handle() const { return buffer; }
    uint64_t Size() const { return size; }
    uint32_t Word(uint64_t index) const {
        uint32_t value;
        std::memcpy(&value, mapped + index * 4, 4);
        return value;
    }
    std::vector<uint8_t> Bytes() const { return {mapped, mapped + size}; }
    uint8_t* Data() { return mapped; }

private:
    VmaAllocator allocator;
    uint64_t size;
    VmaAllocation allocation = nullptr;
    vk::Buffer buffer;
    uint8_t* mapped = nullptr;
};

// A timeline semaphore that the host signals: a submission that waits on it stays incomplete until the test lets
// it go.
class HostGate {
public:
    explicit HostGate(vk::Device device_) : device{device_} {
        const vk::SemaphoreTypeCreateInfo type_ci{vk::SemaphoreType::eTimeline, 0};
        const vk::SemaphoreCreateInfo ci{{}, &type_ci};
        (void)device.createSemaphore(&ci, nullptr, &semaphore);
    }
    ~HostGate() {
        Open(1u << 30);
        (void)device.waitIdle();
        device.destroySemaphore(semaphore);
    }
    vk::Semaphore Handle() const { return semaphore; }
    void Open(uint64_t value) {
        uint64_t current = 0;
        (void)device.getSemaphoreCounterValue(semaphore, &current);
        if (value <= current)
            return;
        const vk::SemaphoreSignalInfo si{semaphore, value};
        (void)device.signalSemaphore(&si);
    }

private:
    vk::Device device;
    vk::Semaphore semaphore;
};

}  // namespace VkTest
