// The host forms of the stream copy and the copy-list shader, picked by forged shader hashes: the stream copy moves
// guest bytes like memmove, copy lists give the same bytes through plain buffer copies and through the multi-copy
// dispatch on the device, and each unsafe or unsupported shape declines so that the game's shader runs.
#include <array>
#include <cstring>
#include <vector>

#include "runtime_fixture.h"
#include "shader_recompiler/info.h"
#include "tests/support/low_memory.h"
#include "video_core/renderer_vulkan/device/stream_buffer.h"
#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"

namespace RuntimeTest {
namespace {

using Vulkan::HleDispatch;
using Vulkan::ShaderHleContext;

constexpr uint64_t kGuestBytes = 1 << 20;

uint8_t* Guest() {
    static uint8_t* base = static_cast<uint8_t*>(test_support::MapBelow40Bits(kGuestBytes));
    return base;
}

std::array<uint32_t, 4> Sharp(uint64_t base, uint32_t stride, uint32_t records) {
    return {static_cast<uint32_t>(base), static_cast<uint32_t>(base >> 32 & 0xFF) | stride << 16, records,
            4 | 5 << 3 | 6 << 6 | 7 << 9 | 4 << 12 | 4 << 15};
}

// A compute Info with the given hash and buffer descriptors.
Shader::Info MakeInfo(uint64_t hash, const std::vector<std::array<uint32_t, 4>>& sharps) {
    static const std::array<uint32_t, 16> user_data{};
    Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, {user_data, {}, hash}};
    for (const auto& words : sharps) {
        Shader::BufferResource buffer;
        buffer.inline_words = words;
        buffer.word_locations = {0, 1, 2, 3};  // inline: no word comes from the flat user data
        info.buffers.push_back(buffer);
    }
    return info;
}

class ShaderHleTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_NE(Guest(), nullptr);
        stream = std::make_unique<VideoCore::StreamBuffer>(Instance(), *scheduler, VideoCore::MemoryType::Stream,
                                                           1 << 20);
        // One device buffer stands for the guest range the buffer cache would give out.
        device = MakeBuffer(kGuestBytes, VideoCore::MemoryType::HostCached);
        context = std::make_unique<ShaderHleContext>(ShaderHleContext{
            Instance(), *runtime, *stream,
            [this](uint64_t address, uint32_t, bool written) {
                obtained_written += written;
                return ShaderHleContext::BufferRef{device, address - reinterpret_cast<uint64_t>(Guest())};
            },
            [this](uint64_t address, uint64_t size) {
                return address < gpu_written_end && address + size > gpu_written_begin;
            },
            [](uint64_t address, uint64_t size) -> uint64_t {
                const auto start = reinterpret_cast<uint64_t>(Guest());
                if (address < start || address >= start + kGuestBytes)
                    return 0;
                return std::min(size, start + kGuestBytes - address);
            },
            [this](uint64_t address, uint64_t size) { invalidated.emplace_back(address, size); }});
    }
    void TearDown() override {
        scheduler->Finish();
        stream.reset();
        Vulkan::ReleaseShaderHle();
        RuntimeTest::TearDown();
    }
    uint64_t At(uint64_t offset) { return reinterpret_cast<uint64_t>(Guest()) + offset; }

    std::unique_ptr<VideoCore::StreamBuffer> stream;
    VideoCore::Buffer* device = nullptr;
    std::unique_ptr<ShaderHleContext> context;
    uint64_t gpu_written_begin = 0, gpu_written_end = 0;
    std::vector<std::pair<uint64_t, uint64_t>> invalidated;
    int obtained_written = 0;
};

HleDispatch Shape(uint32_t groups_x, uint32_t threads_x = 64) {
    return {{groups_x, 1, 1}, {threads_x, 1, 1}};
}

TEST_F(ShaderHleTest, OtherHashesRunOnTheGpu) {
    EXPECT_FALSE(Vulkan::ExecuteShaderHLE(MakeInfo(0x1234, {}), Shape(1), *context));
    EXPECT_FALSE(Vulkan::ExecuteShaderHLE(MakeInfo(0xFFFF'FFFF'FEFE'BF9Full, {}), Shape(1), *context))
        << "the full 64-bit hash is compared";
}

// An overlapping stream copy moves the bytes as memmove does, within the shortest of the three lengths.
TEST_F(ShaderHleTest, StreamCopyIsAMemmove) {
    std::vector<uint8_t> reference(kGuestBytes);
    for (size_t i = 0; i < 8192; ++i)
        Guest()[i] = reference[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto info = MakeInfo(Vulkan::kStreamCopyShaderHash, {Sharp(At(0), 16, 100), Sharp(At(256), 16, 50)});
    ASSERT_TRUE(Vulkan::ExecuteShaderHLE(info, Shape(2), *context));
    std::memmove(reference.data() + 256, reference.data(), 800);  // 50 x 16 < 2 x 1024
    EXPECT_EQ(std::memcmp(Guest(), reference.data(), 8192), 0);
    ASSERT_EQ(invalidated.size(), 1u);
    EXPECT_EQ(invalidated[0], (std::pair{At(256), uint64_t{800}}));
    // No destination records: done, nothing copied.
    EXPECT_TRUE(Vulkan::ExecuteShaderHLE(
        MakeInfo(Vulkan::kStreamCopyShaderHash, {Sharp(At(0), 16, 100), Sharp(At(256), 16, 0)}), Shape(2), *context));
    EXPECT_EQ(invalidated.size(), 1u);
}

TEST_F(ShaderHleTest, StreamCopyDeclines) {
    std::memset(Guest(), 0x11, 4096);
    const auto good_src = Sharp(At(0), 16, 16), good_dst = Sharp(At(2048), 16, 16);
    struct Case {
        const char* name;
        std::vector<std::array<uint32_t, 4>> sharps;
        HleDispatch shape;
    };
    const Case cases[] = {
        {"three buffers", {good_src, good_dst, good_dst}, Shape(1)},
        {"32 threads", {good_src, good_dst}, Shape(1, 32)},
        {"two rows of groups", {good_src, good_dst}, {{1, 2, 1}, {64, 1, 1}}},
        {"stride 12", {Sharp(At(0), 12, 16), good_dst}, Shape(1)},
        {"zero base", {Sharp(0, 16, 16), good_dst}, Shape(1)},
        {"unmapped destination", {good_src, Sharp(0x10'0000'0000ull, 16, 16)}, Shape(1)},
        {"destination running past the mapping", {good_src, Sharp(At(kGuestBytes - 64), 16, 16)}, Shape(1)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Vulkan::ExecuteShaderHLE(MakeInfo(Vulkan::kStreamCopyShaderHash, c.sharps), c.shape, *context))
            << c.name;
    gpu_written_begin = At(2048 + 100);
    gpu_written_end = gpu_written_begin + 4;
    const uint32_t declined = Vulkan::StreamCopiesDeclined();
    EXPECT_FALSE(
        Vulkan::ExecuteShaderHLE(MakeInfo(Vulkan::kStreamCopyShaderHash, {good_src, good_dst}), Shape(1), *context))
        << "GPU-written data in the destination";
    EXPECT_EQ(Vulkan::StreamCopiesDeclined(), declined + 1);
    EXPECT_TRUE(invalidated.empty());
    EXPECT_EQ(Guest()[2048], 0x11);
}

TEST(CopyMerging, DistanceRule) {
    // Two 4 KiB copies with sources 100 KiB apart and adjacent destinations: two groups within 64 KiB, one within
    // 200 KiB.
    const std::vector<vk::BufferCopy> copies{{0, 0, 4096}, {100 << 10, 4096, 4096}};
    EXPECT_EQ(Vulkan::MergeCopies(copies, 64 << 10).size(), 2u);
    EXPECT_EQ(Vulkan::MergeCopies(copies, 200 << 10).size(), 1u);
    EXPECT_TRUE(Vulkan::MergeCopies({}, 64 << 10).empty());
}

// Copy lists of 7 and of 8 aligned copies (plain copies and the multi-copy dispatch), and 8 with one odd size:
// the device bytes equal a processor reference.
TEST_F(ShaderHleTest, CopyListsMatchTheReference) {
    struct Case {
        const char* name;
        uint32_t count;
        uint32_t stride;
        uint64_t disabled;
        uint32_t dispatches;
    };
    const Case cases[] = {{"seven aligned copies", 7, 4, 0, 0},
                          {"eight aligned copies: one dispatch", 8, 4, 0, 1},
                          {"twelve copies, multi-copy switched off", 12, 4, 1ull << 43, 0},
                          {"eight copies of 6-byte elements", 8, 6, 0, 0},
                          {"sixteen copies", 16, 8, 0, 1}};
    // A multi-copy dispatch is labelled for the GPU profiler; plain copies are not.
    constexpr uint64_t kMultiCopyLabel = 0xC0B1;
    Vulkan::GpuProfiler profiler{Instance(), *scheduler};
    Vulkan::GpuProfiler::instance_ptr = &profiler;
    const std::unique_ptr<void, void (*)(void*)> uninstall{&profiler,
                                                            [](void*) { Vulkan::GpuProfiler::instance_ptr = nullptr; }};
    uint32_t labelled_dispatches = 0;
    for (const Case& c : cases) {
        disabled_mask = c.disabled;
        // Source elements at 16 KiB, destination at 64 KiB, the command list at 0.
        const uint64_t src = At(16 << 10), dst = At(64 << 10);
        auto bytes = device->MappedSpan();
        for (uint32_t i = 0; i < 32 << 10; ++i)
            bytes[(16 << 10) + i] = static_cast<uint8_t>(i * 31 + c.count);
        std::memset(bytes.data() + (64 << 10), 0, 32 << 10);
        device->Flush(0, kGuestBytes);
        std::vector<uint8_t> reference(bytes.begin(), bytes.end());
        auto* list = reinterpret_cast<uint32_t*>(Guest());
        for (uint32_t i = 0; i < c.count; ++i) {
            const uint32_t dst_element = i * 40 + 3, src_element = (c.count - i) * 37, elements = 5 + i % 3;
            list[3 * i] = dst_element;
            list[3 * i + 1] = src_element;
            list[3 * i + 2] = elements - 1;
            std::memcpy(reference.data() + (64 << 10) + dst_element * c.stride,
                        reference.data() + (16 << 10) + src_element * c.stride, elements * c.stride);
        }
        const auto info = MakeInfo(Vulkan::kCopyListShaderHash, {Sharp(At(0), 12, c.count), Sharp(src, c.stride, 0),
                                                                 Sharp(dst, c.stride, 0)});
        const uint32_t dispatches = Vulkan::MultiCopyDispatches();
        ASSERT_TRUE(Vulkan::ExecuteShaderHLE(info, Shape(c.count), *context)) << c.name;
        EXPECT_EQ(Vulkan::MultiCopyDispatches(), dispatches + c.dispatches) << c.name;
        labelled_dispatches += c.dispatches;
        const auto label = profiler.Names().find(kMultiCopyLabel);
        EXPECT_EQ(label != profiler.Names().end(), labelled_dispatches > 0) << c.name;
        if (label != profiler.Names().end()) {
            EXPECT_EQ(label->second, "copy shader HLE: barrier + dispatch");
        }
        const std::vector<uint8_t> got = ReadBack(*device);
        EXPECT_EQ(std::memcmp(got.data() + (64 << 10), reference.data() + (64 << 10), 32 << 10), 0) << c.name;
    }
    EXPECT_GT(obtained_written, 0);
}

// With the GPU profiler on the copy engine's scheduler, a multi-copy dispatch opens a section that is still the open
// one after it (its name is checked with the copy lists); a profiler of another scheduler gets no mark.
TEST_F(ShaderHleTest, MultiCopyIsAProfilerSection) {
    std::vector<vk::BufferCopy> copies;
    for (uint32_t i = 0; i < 8; ++i) copies.push_back({i * 64, 4096 + i * 64, 16});
    Vulkan::Scheduler other(Instance(), true);
    for (const bool profiled : {true, false}) {
        Vulkan::GpuProfiler profiler(Instance(), profiled ? *scheduler : other);
        Vulkan::GpuProfiler::instance_ptr = &profiler;
        Vulkan::MultiCopy(*context, device, device, copies);
        EXPECT_EQ(profiler.LastLabel(), profiled ? 0xC0B1u : 0u);
        EXPECT_EQ(profiler.Names().count(0xC0B1), profiled ? 1u : 0u);
        scheduler->Finish();
        Vulkan::GpuProfiler::instance_ptr = nullptr;
    }
}

TEST_F(ShaderHleTest, CopyListDeclines) {
    auto* list = reinterpret_cast<uint32_t*>(Guest());
    list[0] = list[1] = list[2] = 0;
    const auto src = Sharp(At(4096), 4, 0), dst = Sharp(At(8192), 4, 0);
    struct Case {
        const char* name;
        std::vector<std::array<uint32_t, 4>> sharps;
    };
    const Case cases[] = {
        {"command stride 16", {Sharp(At(0), 16, 1), src, dst}},
        {"mismatched strides", {Sharp(At(0), 12, 1), src, Sharp(At(8192), 8, 0)}},
        {"zero stride", {Sharp(At(0), 12, 1), Sharp(At(4096), 0, 0), Sharp(At(8192), 0, 0)}},
        {"unmapped list", {Sharp(0x10'0000'0000ull, 12, 1), src, dst}},
        {"unmapped destination", {Sharp(At(0), 12, 1), src, Sharp(0x10'0000'0000ull, 4, 0)}},
        {"two buffers", {Sharp(At(0), 12, 1), src}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Vulkan::ExecuteShaderHLE(MakeInfo(Vulkan::kCopyListShaderHash, c.sharps), Shape(1), *context))
            << c.name;
    // A list written by the GPU and not yet read back.
    gpu_written_begin = At(0);
    gpu_written_end = At(12);
    EXPECT_FALSE(Vulkan::ExecuteShaderHLE(MakeInfo(Vulkan::kCopyListShaderHash, {Sharp(At(0), 12, 1), src, dst}),
                                          Shape(1), *context));
    // No workgroups: done, nothing recorded.
    EXPECT_TRUE(Vulkan::ExecuteShaderHLE(MakeInfo(Vulkan::kCopyListShaderHash, {Sharp(At(0), 12, 1), src, dst}),
                                         Shape(0), *context));
    EXPECT_EQ(obtained_written, 0);
}

}  // namespace
}  // namespace RuntimeTest
