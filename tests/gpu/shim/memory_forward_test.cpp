// The GPU layer's face of guest memory and of the kernel's counters, over the runtime's real address space.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/stats.h"
#include "core/libraries/kernel/process.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "runtime/tsc.h"

namespace {

namespace gm = guest_memory;
namespace km = kernel_memory;

// A mapping here is 16 KiB, while the protect counters checked further down count 4 KiB pages, so
// one mapping spans four of those.
constexpr uint64_t page = 0x4000;
constexpr int32_t rw = 0x33;

// Logs the hook calls in order as text. The address is dropped from `calls`, so expectations there
// rest on the order and the size only; backing writes go to a list of their own that keeps the
// address.
struct recording_rasterizer : Vulkan::Rasterizer {
    std::vector<std::string> calls;
    std::vector<std::pair<uint64_t, uint64_t>> backing_writes;
    void RegisterMemory(uint64_t, uint64_t size) override { calls.push_back("register " + std::to_string(size)); }
    void MapMemory(uint64_t, uint64_t size) override { calls.push_back("map " + std::to_string(size)); }
    void UnmapMemory(uint64_t, uint64_t size) override { calls.push_back("unmap " + std::to_string(size)); }
    void InvalidateMemory(uint64_t, uint64_t size, bool from_gpu) override {
        calls.push_back("invalidate " + std::to_string(size) + (from_gpu ? " gpu" : ""));
    }
    void NoteBackingWrite(uint64_t address, uint64_t size) override { backing_writes.emplace_back(address, size); }
};

// The address goes in as the fixed place wanted and is read back from the same variable. A failed
// mapping is reported but does not stop the test.
uint64_t map_flexible(uint64_t length, uint64_t at) {
    void* address = reinterpret_cast<void*>(at);
    EXPECT_EQ(km::map_flexible(&address, length, rw, gm::map_fixed), 0);
    return reinterpret_cast<uint64_t>(address);
}

class GuestMemoryForwarding : public ::testing::Test {
protected:
    // Clearing comes last, so that each test starts without mappings and can place its own at
    // fixed addresses.
    void SetUp() override {
        runtime_memory_reserve();
        runtime_connect_gpu();
        gm::clear();
    }
    // The recorder is a local of the test body and is already destroyed here, so it is detached
    // first: no notice raised by the clearing may reach it.
    void TearDown() override {
        Core::MemoryManager::Instance().SetRasterizer(nullptr);
        gm::clear();
    }
};

// A copy from a gap, across a mapping and past the last one: zeros, the mapping's bytes, zeros.
TEST_F(GuestMemoryForwarding, SparseCopiesZeroWhatIsNotMapped) {
    // Mapping one page above the start leaves a gap before it. For the 0xC000-byte copy, bytes 0
    // to 0x3FFF must be zero, 0x4000 to 0x7FFF must be 0x5A and the rest zero.
    const uint64_t mapped = map_flexible(page, gm::user_start + page);
    std::memset(reinterpret_cast<void*>(mapped), 0x5A, page);
    for (const uint64_t size : {3 * page, uint64_t(0x200000) + page}) {
        // The filler differs from both expected values, so a byte that the copy skips fails the
        // check.
        std::vector<unsigned char> out(size, 0xEE);
        Core::MemoryManager::Instance().CopySparseMemory(mapped - page, out.data(), size);
        for (uint64_t i = 0; i < size; ++i) {
            const unsigned char want = i >= page && i < 2 * page ? 0x5A : 0;
            ASSERT_EQ(out[i], want) << "byte " << i << " of " << size;
        }
    }
}

TEST_F(GuestMemoryForwarding, BackingWritesReachProtectedPagesAndTheTextureCache) {
    recording_rasterizer rasterizer;
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    // Mapped before the rasterizer is set, so the register and map calls expected below can only
    // come from installing it.
    const uint64_t mapped = map_flexible(page, gm::user_start);
    memory.SetRasterizer(&rasterizer);
    // With the page read-only, a plain store through the guest address would fault; the writes
    // below must succeed all the same.
    Core::AddressSpace::Protect(mapped, page, Core::MemoryPermission_Read);
    const unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(memory.TryWriteBacking(reinterpret_cast<void*>(mapped), data, 16));
    EXPECT_TRUE(memory.TryWriteBacking(reinterpret_cast<void*>(mapped + 32), data, 8));
    // Only 8 bytes remain before the end of the mapping, so a 16-byte write is refused, and it
    // must not be noted to the rasterizer either.
    EXPECT_FALSE(memory.TryWriteBacking(reinterpret_cast<void*>(mapped + page - 8), data, 16)) << "past the mapping";
    Core::AddressSpace::Protect(mapped, page, Core::MemoryPermission_ReadWrite);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(mapped), data, 16), 0);
    // Only the successful write of more than 8 bytes concerns the texture cache.
    ASSERT_EQ(rasterizer.backing_writes.size(), 1u);
    EXPECT_EQ(rasterizer.backing_writes[0], std::make_pair(mapped, uint64_t(16)));
    // Installing the hooks announced the existing mapping.
    ASSERT_GE(rasterizer.calls.size(), 2u);
    EXPECT_EQ(rasterizer.calls[0], "register " + std::to_string(page));
    EXPECT_EQ(rasterizer.calls[1], "map " + std::to_string(page));
    memory.InvalidateMemory(mapped, 64);
    EXPECT_EQ(rasterizer.calls.back(), "invalidate 64");
    EXPECT_EQ(memory.ClampRangeSize(mapped + page - 8, 64), 8u);
}

TEST_F(GuestMemoryForwarding, ProtectCountsPagesAndRevocations) {
    const uint64_t mapped = map_flexible(page, gm::user_start);
    // The counters run on across tests in the same process, so only differences are compared.
    const uint64_t calls = ZeltorStats::protect_calls, pages = ZeltorStats::protect_pages,
                   revokes = ZeltorStats::protect_revoke_calls;
    // Only this call takes a right away; the next one gives it back, hence a single revocation out
    // of two calls.
    Core::AddressSpace::Protect(mapped, 1, Core::MemoryPermission_Read);
    Core::AddressSpace::Protect(mapped, 4097, Core::MemoryPermission_ReadWrite);
    EXPECT_EQ(ZeltorStats::protect_calls - calls, 2u);
    EXPECT_EQ(ZeltorStats::protect_pages - pages, 3u) << "1 byte is one page, 4097 bytes two";
    EXPECT_EQ(ZeltorStats::protect_revoke_calls - revokes, 1u);
    const auto regions = Core::AddressSpace::GetUsableRegions();
    // The lengths of the two separate ranges add up: 24 GiB + 944 GiB = 968 GiB.
    EXPECT_EQ(boost::icl::length(regions), (0x8'0000'0000ull - 0x2'0000'0000) + (0xFC'0000'0000ull - 0x10'0000'0000));
}

TEST(KernelForwarding, CountersAgreeWithTheRuntime) {
    namespace k = Libraries::Kernel;
    // This test does not use the fixture, so it has to connect the GPU layer itself.
    runtime_connect_gpu();
    // The process-time counter's frequency is the counter's own, calibrated or not.
    EXPECT_EQ(k::sceKernelGetProcessTimeCounterFrequency(), runtime_tsc_frequency());
    EXPECT_EQ(k::sceKernelGetTscFrequency(), runtime_tsc_frequency());
    // Read through the kernel face first and the runtime second: the order can only hold reliably
    // if both read the same counter.
    const uint64_t first = k::sceKernelReadTsc();
    const uint64_t second = runtime_read_tsc();
    EXPECT_LE(first, second);
    EXPECT_FALSE(k::sceKernelIsNeoMode());
    int32_t version = 7;
    // A null result pointer gives an error code, which is negative as a signed 32-bit value.
    EXPECT_EQ(k::sceKernelGetCompiledSdkVersion(nullptr), int32_t(0x80020016));
    EXPECT_EQ(k::sceKernelGetCompiledSdkVersion(&version), 0);
    EXPECT_EQ(k::sceKernelUsleep(0), 0);
    EXPECT_NE(k::__Error(), nullptr);
}

}  // namespace
