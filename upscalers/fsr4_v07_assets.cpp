/*
 * Turns a preset index and an output or render size into shader file names, a scratch size and
 * compute dispatch grids. Output sizes pass through one tier lookup, which the tier name, the
 * asset set and the scratch size share, so these three agree on range and tier. The dot4 schedule
 * repeats the same range check but depends on the exact size rather than the tier. No state is
 * kept, so the functions can be called in any order, and bad input comes back as null, zero or
 * false.
 */
#include "upscalers/fsr4_v07_assets.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// The order is a contract: the preset selector returns these positions as bare numbers, and the
// names become part of the asset file names.
constexpr std::array<const char*, 6> kPresetNames{"native", "quality", "balanced", "performance", "ultraperf", "drs"};

struct Tier {
    const char* name;
    uint32_t scratch;
};
constexpr Tier kTier1080{"1080", 20880256};
constexpr Tier kTier2160{"2160", 83232256};
constexpr Tier kTier4320{"4320", 332352256};

// One side over a limit is enough to move up a tier, so a portrait 1080x1920 output gets 2160
// because its height exceeds 1080.
const Tier* SelectTier(uint32_t w, uint32_t h) {
    if (w < 1 || w > kFsr4MaxOutputWidth || h < 1 || h > kFsr4MaxOutputHeight)
        return nullptr;
    if (w > 3840 || h > 2160)
        return &kTier4320;
    if (w > 1920 || h > 1080)
        return &kTier2160;
    return &kTier1080;
}

// ceil(a / 2^n) as a shift: the aligned sizes make every division exact or a shift plus one.
constexpr uint32_t CeilShift(uint32_t a, uint32_t n) {
    return (a >> n) + ((a & ((1u << n) - 1)) != 0 ? 1 : 0);
}

template <typename... Args>
bool PutName(char (&name)[kFsr4AssetNameBytes], const char* pattern, Args... args) {
    const int n = std::snprintf(name, sizeof(name), pattern, args...);
    // snprintf returns the length it wanted to write, so a result of the buffer size or more means
    // the name was cut off.
    return n > 0 && static_cast<size_t>(n) < sizeof(name);
}

}  // namespace

const char* ffxFsr4ModelPresetName(uint32_t index) {
    return index < kPresetNames.size() ? kPresetNames[index] : "unknown";
}

uint32_t ffxFsr4SelectModelPreset(uint32_t render_extent, uint32_t output_extent, bool dynamic_resolution) {
    if (dynamic_resolution)
        return 5;
    if (render_extent == 0)
        return 0;
    const float r = static_cast<float>(output_extent) / static_cast<float>(render_extent);
    // Ratios are tested from largest to smallest. The upper three limits sit just under 3, 2 and
    // 1.7 to admit rounded render sizes: 3840 / 1281 is about 2.998 and still gives 4.
    if (r >= 2.99f)
        return 4;
    if (r >= 1.99f)
        return 3;
    if (r >= 1.69f)
        return 2;
    if (r >= 1.5f)
        return 1;
    return 0;
}

const char* ffxFsr4V07SelectAssetTier(uint32_t w, uint32_t h) {
    const Tier* tier = SelectTier(w, h);
    return tier ? tier->name : nullptr;
}

// Rejected arguments leave the output untouched, but a name that does not fit returns false with
// the set partly filled.
bool ffxFsr4V07BuildAssetSet(uint32_t preset, uint32_t w, uint32_t h, Fsr4V07AssetSet* out) {
    const Tier* tier = SelectTier(w, h);
    if (preset >= kPresetNames.size() || !out || !tier)
        return false;
    std::memset(out, 0, sizeof(*out));
    out->preset = preset;
    std::memcpy(out->tier, tier->name, std::strlen(tier->name) + 1);
    const char* p = kPresetNames[preset];
    bool ok = PutName(out->names[0], "fsr4_model_v07_i8_%s_%s_pre.spv", p, tier->name);
    for (uint32_t k = 1; k <= kFsr4ModelPasses; ++k)
        ok = ok && PutName(out->names[k], "fsr4_model_v07_i8_%s_%s_pass%u.spv", p, tier->name, k);
    ok = ok && PutName(out->names[kFsr4AssetPost], "fsr4_model_v07_i8_%s_%s_post.spv", p, tier->name);
    // The two data files vary by preset only, and the last two shaders by neither preset nor tier.
    ok = ok && PutName(out->names[kFsr4AssetInitializers], "fsr4_model_v07_i8_%s_initializers.bin", p);
    ok = ok && PutName(out->names[kFsr4AssetPreWeights], "fsr4_model_v07_i8_%s_pre_weights.bin", p);
    ok = ok && PutName(out->names[kFsr4AssetRcas], "%s", "rcas.spv");
    ok = ok && PutName(out->names[kFsr4AssetSpd], "%s", "spd_auto_exposure.spv");
    return ok;
}

uint32_t ffxFsr4GetDot4ScratchSize(uint32_t w, uint32_t h) {
    const Tier* tier = SelectTier(w, h);
    return tier ? tier->scratch : 0;
}

bool ffxFsr4BuildDot4Schedule(uint32_t w, uint32_t h, Fsr4Dot4Schedule* out) {
    if (!out || w < 1 || w > kFsr4MaxOutputWidth || h < 1 || h > kFsr4MaxOutputHeight)
        return false;
    const uint32_t a = (w + 7) & ~7u;
    const uint32_t b = (h + 7) & ~7u;
    // Per pass: the shift of the width's division, and the height's as a shift (rounded up) or an exact divisor.
    struct Row {
        uint32_t x_shift;
        uint32_t y_shift;
        bool y_ceil;
    };
    // Heights are multiples of 8 by now, so shifts of 1 to 3 lose nothing. For 1920x1080, pass 6
    // gets 4 by 135 groups and pass 9 gets 30 by 17.
    constexpr Row rows[15] = {
        {4, 4, true},                                    // pre
        {7, 1, false}, {7, 1, false},                    // 1, 2
        {8, 2, false}, {8, 2, false}, {8, 2, false},     // 3 to 5
        {9, 3, false}, {9, 3, false}, {9, 3, false},     // 6 to 8
        {6, 6, true},                                    // 9
        {8, 2, false}, {8, 2, false},                    // 10, 11
        {7, 1, false},                                   // 12
        {4, 4, true},                                    // post
        {4, 4, true},                                    // sharpening
    };
    out->aligned_width = a;
    out->aligned_height = b;
    for (size_t i = 0; i < 15; ++i) {
        out->groups[i][0] = CeilShift(a, rows[i].x_shift);
        out->groups[i][1] = rows[i].y_ceil ? CeilShift(b, rows[i].y_shift) : b >> rows[i].y_shift;
        out->groups[i][2] = 1;
    }
    return true;
}

bool ffxFsr4BuildSpdSchedule(uint32_t rw, uint32_t rh, Fsr4SpdSchedule* out) {
    if (rw == 0 || rh == 0 || !out)
        return false;
    // Widening first keeps the +63 from wrapping for extents near the 32-bit limit.
    const uint64_t x = (uint64_t{rw} + 63) / 64;
    const uint64_t y = (uint64_t{rh} + 63) / 64;
    if (x * y > UINT32_MAX)
        return false;
    const uint32_t m = rw > rh ? rw : rh;
    uint32_t mips = 0;
    if (m >= 2) {
        // This is floor(log2(m)), so 1920 gives 10; the cap of 12 takes effect from 8192 up.
        mips = 31 - static_cast<uint32_t>(__builtin_clz(m));
        mips = mips > 12 ? 12 : mips;
    }
    *out = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1, static_cast<uint32_t>(x * y), mips};
    return true;
}
