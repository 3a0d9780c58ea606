// The v07 asset set, tiers, presets and dispatch schedules against the worked figures.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upscalers/fsr4_v07_assets.h"

namespace {

// Tier limits are inclusive and both dimensions must fit. One column more (1921x1080) or one row
// more (1920x1081) moves up a tier, and a zero or a size beyond 7680x4320 has no tier and a
// scratch size of 0.
TEST(Fsr4V07Assets, TiersAndScratchSizes) {
    const struct {
        uint32_t w, h;
        const char* tier;
        uint32_t scratch;
    } cases[] = {
        {1, 1, "1080", 20880256},          {1920, 1080, "1080", 20880256},    {1921, 1080, "2160", 83232256},
        {1920, 1081, "2160", 83232256},    {3840, 2160, "2160", 83232256},    {3841, 2160, "4320", 332352256},
        {3840, 2161, "4320", 332352256},   {7680, 4320, "4320", 332352256},   {7681, 100, nullptr, 0},
        {100, 4321, nullptr, 0},           {0, 100, nullptr, 0},              {100, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const char* tier = ffxFsr4V07SelectAssetTier(c.w, c.h);
        if (c.tier)
            EXPECT_STREQ(tier, c.tier);
        else
            EXPECT_EQ(tier, nullptr);
        EXPECT_EQ(ffxFsr4GetDot4ScratchSize(c.w, c.h), c.scratch);
        // Preset 1 is a valid one, so success here depends on the size alone.
        Fsr4V07AssetSet set;
        EXPECT_EQ(ffxFsr4V07BuildAssetSet(1, c.w, c.h, &set), c.tier != nullptr);
    }
}

// Names exist for presets 0 to 5. Larger values give the string "unknown" rather than a null
// pointer, up to the largest uint32_t.
TEST(Fsr4V07Assets, PresetNamesAndSelection) {
    const char* names[] = {"native", "quality", "balanced", "performance", "ultraperf", "drs", "unknown", "unknown"};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_STREQ(ffxFsr4ModelPresetName(i), names[i]);
    EXPECT_STREQ(ffxFsr4ModelPresetName(0xFFFFFFFFu), "unknown");

    // The preset follows output / render: 3.0 gives 4, 2.0 gives 3, 1.69 gives 2 and 1.5 gives 1.
    // The neighbours 1689 and 1499 fall one preset lower, which pins the thresholds as inclusive.
    // A zero render size gives 0, and the drs flag wins over any ratio, even 0 / 0.
    const struct {
        uint32_t render, output;
        bool drs;
        uint32_t preset;
    } cases[] = {
        {1280, 3840, false, 4}, {1280, 2560, false, 3}, {1000, 1690, false, 2}, {1000, 1689, false, 1},
        {1280, 1920, false, 1}, {1000, 1499, false, 0}, {0, 1920, false, 0},    {1920, 1920, false, 0},
        {1280, 3840, true, 5},  {0, 0, true, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffxFsr4SelectModelPreset(c.render, c.output, c.drs), c.preset) << c.render << " -> " << c.output;
}

TEST(Fsr4V07Assets, AssetSetNames) {
    Fsr4V07AssetSet set;
    // 2560x1440 is too large for the 1080 tier, so the names carry 2160. Slot 0 is the pre pass
    // and slots 1 to 12 are the numbered passes.
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(2, 2560, 1440, &set));
    EXPECT_EQ(set.preset, 2u);
    EXPECT_STREQ(set.tier, "2160");
    EXPECT_STREQ(set.names[0], "fsr4_model_v07_i8_balanced_2160_pre.spv");
    EXPECT_STREQ(set.names[7], "fsr4_model_v07_i8_balanced_2160_pass7.spv");
    EXPECT_STREQ(set.names[12], "fsr4_model_v07_i8_balanced_2160_pass12.spv");
    EXPECT_STREQ(set.names[kFsr4AssetPost], "fsr4_model_v07_i8_balanced_2160_post.spv");
    // Initializers and weights depend on the preset but not on the tier; the sharpening and
    // exposure shaders below depend on neither.
    EXPECT_STREQ(set.names[kFsr4AssetInitializers], "fsr4_model_v07_i8_balanced_initializers.bin");
    EXPECT_STREQ(set.names[kFsr4AssetPreWeights], "fsr4_model_v07_i8_balanced_pre_weights.bin");
    EXPECT_STREQ(set.names[kFsr4AssetRcas], "rcas.spv");
    EXPECT_STREQ(set.names[kFsr4AssetSpd], "spd_auto_exposure.spv");

    // Preset 5 is the last valid one, so 6 is refused at the same size. The null set is tried with
    // a valid preset and size, leaving the pointer as the sole reason to refuse.
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(5, 640, 360, &set));
    EXPECT_STREQ(set.names[0], "fsr4_model_v07_i8_drs_1080_pre.spv");
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(6, 640, 360, &set));
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(0, 640, 360, nullptr));
}

// Sizes are first aligned up to 8, then divided with rounding up. For 1366x768 the aligned width
// is 1368: pass 0 gets 1368 / 16 = 85.5, so 86 groups, and passes 1 and 2 get 1368 / 128, so 11,
// by 768 / 2 = 384.
TEST(Fsr4V07Assets, Dot4Schedules) {
    using Triple = std::array<uint32_t, 3>;
    // Per pass group: the passes it covers (0 pre, 13 post, 14 sharpening) and their grid.
    struct Group {
        uint32_t first, last;
        Triple grid;
    };
    // A case may list only some pass groups; passes it leaves out are not compared.
    const struct {
        uint32_t w, h, a, b;
        std::vector<Group> groups;
    } cases[] = {
        {1920, 1080, 1920, 1080,
         {{0, 0, {120, 68, 1}}, {1, 2, {15, 540, 1}}, {3, 5, {8, 270, 1}}, {6, 8, {4, 135, 1}}, {9, 9, {30, 17, 1}},
          {10, 11, {8, 270, 1}}, {12, 12, {15, 540, 1}}, {13, 14, {120, 68, 1}}}},
        {1366, 768, 1368, 768, {{0, 0, {86, 48, 1}}, {1, 2, {11, 384, 1}}, {6, 8, {3, 96, 1}}}},
        {1, 1, 8, 8,
         {{0, 0, {1, 1, 1}}, {1, 2, {1, 4, 1}}, {3, 5, {1, 2, 1}}, {6, 8, {1, 1, 1}}, {9, 9, {1, 1, 1}}}},
        {7680, 4320, 7680, 4320, {{0, 0, {480, 270, 1}}, {6, 8, {15, 540, 1}}, {9, 9, {120, 68, 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Fsr4Dot4Schedule s;
        ASSERT_TRUE(ffxFsr4BuildDot4Schedule(c.w, c.h, &s));
        EXPECT_EQ(s.aligned_width, c.a);
        EXPECT_EQ(s.aligned_height, c.b);
        for (const Group& g : c.groups)
            for (uint32_t p = g.first; p <= g.last; ++p)
                EXPECT_EQ((Triple{s.groups[p][0], s.groups[p][1], s.groups[p][2]}), g.grid) << "pass " << p;
    }
    // The fill pattern shows whether a refused call wrote to the result: `aligned_width` must
    // still hold it after each one. The sizes are zero or one past the limit in a single
    // dimension.
    Fsr4Dot4Schedule untouched;
    std::memset(&untouched, 0xAB, sizeof(untouched));
    for (const auto& [w, h] : {std::pair{0u, 10u}, {7681u, 10u}, {10u, 0u}, {10u, 4321u}}) {
        EXPECT_FALSE(ffxFsr4BuildDot4Schedule(w, h, &untouched));
        EXPECT_EQ(untouched.aligned_width, 0xABABABABu);
    }
    EXPECT_FALSE(ffxFsr4BuildDot4Schedule(64, 64, nullptr));
}

// Groups are the size over 64, rounded up, and mips the floor of log2 of the larger side, at most
// 12. For 1280x720 that is 20 x 12 = 240 groups and 10 mips; 8192 would give 13 and is held at 12.
TEST(Fsr4V07Assets, SpdSchedules) {
    const struct {
        uint32_t rw, rh;
        bool ok;
        Fsr4SpdSchedule s;
    } cases[] = {
        {1280, 720, true, {20, 12, 1, 240, 10}},  {1, 1, true, {1, 1, 1, 1, 0}},
        {2, 1, true, {1, 1, 1, 1, 1}},            {8192, 8192, true, {128, 128, 1, 16384, 12}},
        {4095, 1, true, {64, 1, 1, 64, 11}},      {0, 720, false, {}},
        {1280, 0, false, {}},                     {0xFFFFFFFFu, 0xFFFFFFFFu, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rw) + "x" + std::to_string(c.rh));
        Fsr4SpdSchedule s{};
        ASSERT_EQ(ffxFsr4BuildSpdSchedule(c.rw, c.rh, &s), c.ok);
        // A refused case has only an empty placeholder as its expected schedule, so there is
        // nothing to compare.
        if (!c.ok)
            continue;
        // Compares the whole struct at once, hence the printed fields: memcmp alone would not tell
        // which one differs.
        EXPECT_EQ(std::memcmp(&s, &c.s, sizeof(s)), 0)
            << s.x << " " << s.y << " " << s.z << " " << s.workgroups << " " << s.mips;
    }
    EXPECT_FALSE(ffxFsr4BuildSpdSchedule(64, 64, nullptr));
}

}  // namespace
