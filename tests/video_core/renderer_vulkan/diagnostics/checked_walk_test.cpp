// The checked table walk: a walker that reads memory with nothing behind it returns false through the runtime's
// recovery point, and the thread goes on walking.
#include <mutex>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "runtime/faults.h"
#include "runtime/gpu_calls.h"
#include "video_core/renderer_vulkan/diagnostics/vk_checked_walk.h"

namespace {

// Reads the dword at the address held in the first two user-data words into the flat buffer's slot 2.
void ReadThroughUserData(const uint32_t* user_data, uint32_t* flat) {
    const uint64_t address = uint64_t{user_data[1]} << 32 | user_data[0];
    flat[2] = *reinterpret_cast<const volatile uint32_t*>(address);
}

TEST(CheckedFlatWalk, FaultReturnsFalse) {
    static std::once_flag once;
    std::call_once(once, [] {
        runtime_faults_install();
        runtime_connect_gpu();
    });
    void* const no_access = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(no_access, MAP_FAILED);
    const uint32_t table = 0xCAFE;
    const auto walker = reinterpret_cast<uint64_t>(&ReadThroughUserData);
    for (int round = 0; round < 3; ++round) {
        const uint64_t bad = reinterpret_cast<uint64_t>(no_access);
        const uint32_t bad_user[2] = {static_cast<uint32_t>(bad), static_cast<uint32_t>(bad >> 32)};
        uint32_t flat[4] = {};
        EXPECT_FALSE(Vulkan::CheckedFlatWalk(walker, bad_user, flat));
        EXPECT_EQ(runtime_fault_recover, nullptr);
        const uint64_t good = reinterpret_cast<uint64_t>(&table);
        const uint32_t good_user[2] = {static_cast<uint32_t>(good), static_cast<uint32_t>(good >> 32)};
        EXPECT_TRUE(Vulkan::CheckedFlatWalk(walker, good_user, flat));
        EXPECT_EQ(flat[2], 0xCAFEu);
    }
    munmap(no_access, 4096);
}

}  // namespace
