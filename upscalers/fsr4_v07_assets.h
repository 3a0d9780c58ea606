// The v07 model's asset set (file names by preset and output tier) and the pure functions that turn output and
// render sizes into dispatch grids and scratch sizes. No state; nothing here touches files or the device.
#pragma once

#include <cstdint>

inline constexpr uint32_t kFsr4ModulePre = 0;
inline constexpr uint32_t kFsr4ModulePost = 13;
inline constexpr uint32_t kFsr4ModuleRcas = 14;
inline constexpr uint32_t kFsr4ModuleSpd = 15;
inline constexpr uint32_t kFsr4ModuleCount = 16;
inline constexpr uint32_t kFsr4ModelPasses = 12;

inline constexpr uint32_t kFsr4MaxOutputWidth = 7680;
inline constexpr uint32_t kFsr4MaxOutputHeight = 4320;
inline constexpr uint32_t kFsr4InitializerBytes = 89216;
inline constexpr uint32_t kFsr4PreWeightsBytes = 1024;
inline constexpr uint32_t kFsr4AssetNameBytes = 96;

// File order of the set's names: pre, passes 1 to 12, post, initializers, pre-pass weights, rcas, spd.
inline constexpr uint32_t kFsr4AssetPost = 13;
inline constexpr uint32_t kFsr4AssetInitializers = 14;
inline constexpr uint32_t kFsr4AssetPreWeights = 15;
inline constexpr uint32_t kFsr4AssetRcas = 16;
inline constexpr uint32_t kFsr4AssetSpd = 17;
inline constexpr uint32_t kFsr4AssetCount = 18;

struct Fsr4V07AssetSet {
    uint32_t preset;
    char tier[5];
    char names[kFsr4AssetCount][kFsr4AssetNameBytes];
};

// Aligned width and height, then (x, y, z) workgroup counts of pre, model passes 1 to 12, post and sharpening.
struct Fsr4Dot4Schedule {
    uint32_t aligned_width;
    uint32_t aligned_height;
    uint32_t groups[15][3];
};
static_assert(sizeof(Fsr4Dot4Schedule) == 47 * 4);

struct Fsr4SpdSchedule {
    uint32_t x, y, z;
    uint32_t workgroups;
    uint32_t mips;
};

const char* ffxFsr4ModelPresetName(uint32_t index);
uint32_t ffxFsr4SelectModelPreset(uint32_t render_extent, uint32_t output_extent, bool dynamic_resolution);
const char* ffxFsr4V07SelectAssetTier(uint32_t w, uint32_t h);
bool ffxFsr4V07BuildAssetSet(uint32_t preset, uint32_t w, uint32_t h, Fsr4V07AssetSet* out);
uint32_t ffxFsr4GetDot4ScratchSize(uint32_t w, uint32_t h);
bool ffxFsr4BuildDot4Schedule(uint32_t w, uint32_t h, Fsr4Dot4Schedule* out);
bool ffxFsr4BuildSpdSchedule(uint32_t rw, uint32_t rh, Fsr4SpdSchedule* out);
