// The texture cache's pure rules: collection thresholds, the lookup memo's slot function, the sampler key, the
// download size, the readback limits and the allocator's lines of the VRAM report.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {

using namespace VideoCore;
constexpr uint64_t kGiB = 1ull << 30;

// The expected figures match usable memory minus a share truncated to whole bytes, which leaves
// them rounded up. For 8 GiB, 60% truncates to 5'153'960'755, and taking that from 8'589'934'592
// gives the pressure mark of 3'435'973'837.
TEST(TextureCacheRules, ImageThresholdsFromUsableMemory) {
    struct Row {
        uint64_t usable;
        GcThresholds want;
    };
    // The rows for 0 and 2 GiB rest on the floors of 1.5 and 3 GiB. At 8 GiB the marks are 40% and
    // 80% of memory with a trigger of 0, and at 16 GiB they are 70% and 90% with a trigger of 4
    // GiB.
    const Row rows[] = {
        {0, {0, 0x60000000ull, 0xC0000000ull}},
        {2 * kGiB, {0, 3 * kGiB / 2, 3 * kGiB}},
        {8 * kGiB, {0, 3'435'973'837ull, 6'871'947'674ull}},
        {16 * kGiB, {4 * kGiB, 12'025'908'429ull, 15'461'882'266ull}},
    };
    for (const Row& row : rows) {
        const GcThresholds got = ImageGcThresholds(row.usable);
        EXPECT_EQ(got.trigger, row.want.trigger) << row.usable;
        EXPECT_EQ(got.pressure, row.want.pressure) << row.usable;
        EXPECT_EQ(got.critical, row.want.critical) << row.usable;
    }
    // Below a gibibyte the subtractions would wrap; the floors hold instead.
    EXPECT_EQ(ImageGcThresholds(512ull << 20).pressure, 3 * kGiB / 2);
}

TEST(TextureCacheRules, BudgetAndSamplerThresholds) {
    // These values pin the order of the integer arithmetic, which divides first and then
    // multiplies. 4'294'967'296 / 10 is 429'496'729, times 7 gives the trigger, while / 100 is
    // 42'949'672, times 85 and 95 gives the other two. Multiplying first would give 3'006'477'107
    // for the trigger.
    const GcThresholds budget = BudgetGcThresholds(4096ull << 20);
    EXPECT_EQ(budget.trigger, 3'006'477'103ull);
    EXPECT_EQ(budget.pressure, 3'650'722'120ull);
    EXPECT_EQ(budget.critical, 4'080'218'840ull);
    // All three marks are 3/4, 7/8 and 15/16 of a limit. With 28 as the first argument that limit
    // is 1024 although 32768 is passed; with 13 below, the 4000 passed is used as it is.
    const GcThresholds driver28 = SamplerGcThresholds(28, 32768);
    EXPECT_EQ(driver28.trigger, 768u);
    EXPECT_EQ(driver28.pressure, 896u);
    EXPECT_EQ(driver28.critical, 960u);
    const GcThresholds limit = SamplerGcThresholds(13, 4000);
    EXPECT_EQ(limit.trigger, 3000u);
    EXPECT_EQ(limit.pressure, 3500u);
    EXPECT_EQ(limit.critical, 3750u);
}

TEST(TextureCacheRules, MemoSlotMixesEveryKeyField) {
    // MurmurHash3's published finaliser value for 1.
    EXPECT_EQ(Fmix64(1), 0xB456BCFC34C2CB2Cull);
    // Zero stays zero through the finaliser's shifts, exclusive ors and multiplications.
    EXPECT_EQ(Fmix64(0), 0u);
    const uint32_t base = FindMemoSlot(0x1000'0000, 0x4000, 37, 64, 64, false, 0, true);
    EXPECT_LT(base, 1024u);
    // The size term is cut to 32 bits after its shift: 0x4000 << 17 is 0x80000000 and still fits,
    // but 0x8000 would already shift out to 0. Dropping the cast would move larger images to other
    // slots. The mask of 1023 keeps the result inside the 1024 slots.
    EXPECT_EQ(base, uint32_t(Fmix64(0x1000'0000ull ^ uint32_t(0x4000ull << 17) ^ (37ull << 40) ^ (64ull << 24) ^ 64 ^
                                    (1ull << 62)) &
                              1023));
}

TEST(TextureCacheRules, SamplerKeyFoldsCompareAndBias) {
    AmdGpu::Sampler sharp;
    sharp.words = {0x11, 0x22, 0x33, 0x44};
    const uint64_t plain = SamplerKey(sharp, false, 0.0f);
    EXPECT_EQ(plain, SamplerKey(sharp, false, 0.0f));
    EXPECT_NE(plain, SamplerKey(sharp, true, 0.0f));
    EXPECT_NE(plain, SamplerKey(sharp, false, 0.125f));
    // Only the lowest bit of the last word differs from 0x44, so a key that left that word out
    // would fail here.
    sharp.words[3] = 0x45;
    EXPECT_NE(plain, SamplerKey(sharp, false, 0.0f));
}

// A download size past 4 GiB does not wrap.
TEST(TextureCacheRules, DownloadSizeIsSixtyFourBit) {
    // 16384 x 16384 texels of 4 bytes are 1 GiB a layer, so eight layers make 2^33 bytes, which
    // 32-bit arithmetic would turn into 0. UpdateSize is not called, so the result has to come
    // from the fields set here.
    ImageInfo info;
    info.pitch = info.width = 16384;
    info.height = 16384;
    info.layers = 8;
    info.bits_per_block = 32;
    EXPECT_EQ(DownloadSize(info), 8ull << 30);
}

// The readback limits from their switches, each read once per process, so every row runs in a child of its own:
// the queue's copies and bytes fall back to 64 outside their ranges, and ZELTOR_READBACK_MAX_KB keeps a larger linear
// image on the GPU, naming each address once and at most 32 of them.
TEST(TextureCacheRules, ReadbackLimitsFromTheirSwitches) {
    struct Row {
        const char* copies;
        const char* mib;
        const char* max_kb;
        const char* want;  // the child's summary line
    };
    // Full HD at 4 bytes a texel is 8'294'400 bytes, or 8100 KiB, so the limits 8100 and 8099 show
    // that an image of exactly the limit is still read back. A limit of 0 keeps nothing on the
    // GPU, like an unset one.
    const Row rows[] = {
        {nullptr, nullptr, nullptr, "copies 64, MiB 64, full HD kept 0, small kept 0, lines 0"},
        {"8", "100", "1024", "copies 64, MiB 100, full HD kept 1, small kept 0, lines 32"},
        {"16", "5000", "0", "copies 16, MiB 64, full HD kept 0, small kept 0, lines 0"},
        {"65536", "4096", "8100", "copies 65536, MiB 4096, full HD kept 0, small kept 0, lines 0"},
        {"65537", "15", "8099", "copies 64, MiB 64, full HD kept 1, small kept 0, lines 32"},
    };
    using Queue = ReadbackQueue<Vulkan::StagingBufferRef>;
    for (const Row& row : rows) {
        // The body is a lambda outside EXPECT_EXIT because the preprocessor would split the commas
        // in its braces into macro arguments. It changes the environment of the child process
        // only.
        const auto child = [&] {
            const std::pair<const char*, const char*> set[] = {
                {"ZELTOR_READBACK_COPIES", row.copies}, {"ZELTOR_READBACK_MB", row.mib},
                {"ZELTOR_READBACK_MAX_KB", row.max_kb}};
            for (const auto& [name, value] : set)
                value != nullptr ? setenv(name, value, 1) : unsetenv(name);
            // This has to follow the environment changes and precede the first query of a limit,
            // which is then kept for the life of the process.
            Common::RereadSwitches();
            const auto kept = [](uint32_t width, uint32_t height, uint64_t address) {
                Image image;
                image.info.width = image.info.pitch = width;
                image.info.height = height;
                image.info.bits_per_block = 32;
                image.info.guest_address = address;
                return !TextureCache::ReadbackSizeAllowed(image);
            };
            testing::internal::CaptureStdout();
            const bool full_hd = kept(1920, 1080, 0x10000000);
            kept(1920, 1080, 0x10000000);  // the same address again
            const bool small = kept(512, 512, 0x20000000);  // 1 MiB
            // With the first address these make 41 distinct ones, enough to pass the cap of 32
            // lines. The step of 16 MiB exceeds the image size, so the images do not overlap.
            for (uint64_t i = 1; i <= 40; ++i)
                kept(1920, 1080, 0x10000000 + i * 0x1000000);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string first = "GPU: linear image 0x10000000 1920x1080 (8100 KiB) stays on the GPU "
                                      "(ZELTOR_READBACK_MAX_KB)\n";
            size_t lines = 0;
            for (size_t at = out.find("stays on the GPU"); at != std::string::npos;
                 at = out.find("stays on the GPU", at + 1))
                ++lines;
            // Rows that print nothing count as named too, so one expected ending serves every row.
            const bool named = lines == 0 || out.compare(0, first.size(), first) == 0;
            // The death test matches its pattern against the child's stderr, so the summary goes
            // there and not to stdout.
            std::fprintf(stderr, "copies %zu, MiB %llu, full HD kept %d, small kept %d, lines %zu, first named %d\n",
                         Queue::MaxCopies(), static_cast<unsigned long long>(Queue::MaxBytes() >> 20), full_hd,
                         small, lines, named);
            std::exit(0);
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), std::string(row.want) + ", first named 1\n")
            << (row.copies ? row.copies : "-") << " " << (row.mib ? row.mib : "-") << " "
            << (row.max_kb ? row.max_kb : "-");
    }
}

// Heaps without blocks and memory types under 64 MiB of blocks are left out.
TEST(TextureCacheRules, AllocatorLinesOfTheVramReport) {
    constexpr uint64_t kMiB = 1ull << 20;
    vk::PhysicalDeviceMemoryProperties properties{};
    properties.memoryHeapCount = 3;
    properties.memoryHeaps[0].flags = vk::MemoryHeapFlagBits::eDeviceLocal;
    properties.memoryTypeCount = 3;
    properties.memoryTypes[0].propertyFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    properties.memoryTypes[1].propertyFlags = vk::MemoryPropertyFlagBits::eHostVisible;
    properties.memoryTypes[2].propertyFlags =
        vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    // Each statistics list holds block count, allocation count, block bytes and allocation bytes,
    // in that order. Heap 1 keeps its zeros and so has no line in the report.
    VmaTotalStatistics stats{};
    stats.memoryHeap[0].statistics = {2, 3, 256 * kMiB, 100 * kMiB};
    stats.memoryHeap[2].statistics = {1, 1, 64 * kMiB, 1 * kMiB};
    stats.memoryType[0].statistics = {2, 3, 256 * kMiB, 100 * kMiB};
    // One byte short of 64 MiB drops type 1, while type 2 with exactly 64 MiB is listed.
    stats.memoryType[1].statistics = {1, 4, 64 * kMiB - 1, 2 * kMiB};
    stats.memoryType[2].statistics = {1, 1, 64 * kMiB, 1 * kMiB};
    // Heap 2 has no device-local flag and is therefore printed as system. The type flags are the
    // raw Vulkan bits: host visible 0x2 and host coherent 0x4 give 0x6.
    EXPECT_EQ(AllocatorMemoryReport(stats, properties),
              "VRAM:   VMA heap 0 (device): 2 blocks 256 MiB, 3 allocations 100 MiB\n"
              "VRAM:   VMA heap 2 (system): 1 blocks 64 MiB, 1 allocations 1 MiB\n"
              "VRAM:     type 0 (flags 0x1): 256 MiB in 2 blocks, 100 MiB used\n"
              "VRAM:     type 2 (flags 0x6): 64 MiB in 1 blocks, 1 MiB used\n");
}

}  // namespace
