// Module names by pass, the lookups the effect code calls for its shader blobs, and its message hooks.
#include <cstring>
#include <cwchar>

#include "upscalers/fsr31_bridge_modules.h"

namespace {

// Pipeline names of the upscaler passes, in pass order.
constexpr const wchar_t* kPasses[] = {
    L"FSR3-PREPARE-INPUTS", L"FSR3-LUMA-PYRAMID",       L"FSR3-SHADING-CHANGE-PYRAMID", L"FSR3-SHADING-CHANGE",
    L"FSR3-PREPARE-REACTIVITY", L"FSR3-LUMA-INSTABILITY", L"FSR3-ACCUMULATE",           L"FSR3-ACCUM_SHARP",
    L"FSR3-RCAS",           L"FSR3-DEBUG-VIEW",         L"FSR3-GEN_REACTIVE",
};

// The index is the pass number, in the same order as kPasses, so a name's position there picks the
// module here: index 7 is FSR3-ACCUM_SHARP above and the accumulate_sharpen module here. Reorder
// or extend both tables together, or a pipeline is built from another pass's shader.
constexpr const char* kUpscalerModules[] = {
    "fsr3_3_1_5_prepare_inputs.spv",      "fsr3_3_1_5_luma_pyramid.spv",
    "fsr3_3_1_5_shading_change_pyramid.spv", "fsr3_3_1_5_shading_change.spv",
    "fsr3_3_1_5_prepare_reactivity.spv",  "fsr3_3_1_5_luma_instability.spv",
    "fsr3_3_1_5_accumulate.spv",          "fsr3_3_1_5_accumulate_sharpen.spv",
    "fsr3_3_1_5_rcas.spv",                "fsr3_3_1_5_debug_view.spv",
    "fsr3_3_1_5_autogen_reactive.spv",
};

// Indexed by the pass number the frame interpolation lookup receives. These names and those in
// kOpticalFlowModules are searched in the same embedded table, so each must match an entry there
// exactly.
constexpr const char* kInterpolationModules[] = {
    "fsr3_3_1_6_fi_ffx_frameinterpolation_reconstruct_and_dilate.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_setup.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_reconstruct_previous_depth.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_game_motion_vector_field.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_optical_flow_vector_field.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_disocclusion_mask.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_compute_inpainting_pyramid.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_inpainting.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_compute_game_vector_field_inpainting_pyramid.spv",
    "fsr3_3_1_6_fi_ffx_frameinterpolation_debug_view.spv",
};

constexpr const char* kOpticalFlowModules[] = {
    "fsr3_3_1_6_of_ffx_opticalflow_prepare_luma.spv",
    "fsr3_3_1_6_of_ffx_opticalflow_compute_luminance_pyramid.spv",
    "fsr3_3_1_6_of_ffx_opticalflow_generate_scd_histogram.spv",
    "fsr3_3_1_6_of_ffx_opticalflow_compute_scd_divergence.spv",
    "fsr3_3_1_6_of_ffx_opticalflow_compute_optical_flow_advanced_pass_v5.spv",
    "fsr3_3_1_6_of_ffx_opticalflow_filter_optical_flow_pass_v5.spv",
    "fsr3_3_1_6_of_ffx_opticalflow_scale_optical_flow_advanced_pass_v5.spv",
};

// Each upscaler module exists for one permutation only.
constexpr uint32_t UpscalerPermutation(uint32_t pass) {
    // Pass 7 is the sharpening variant of accumulate. The pipeline callback in
    // fsr31_bridge_pipeline.cpp repeats this same choice of 39 or 7, so a change here must be made
    // there too, or its module lookup fails.
    return pass == 7 ? 39 : 7;
}

// Scans linearly for an exact, case-sensitive match and skips entries without a name. The result
// points into the table itself, and is null when nothing matches.
const BridgeEmbeddedModule* Find(std::span<const BridgeEmbeddedModule> table, const char* name) {
    for (const BridgeEmbeddedModule& module : table)
        if (module.name && std::strcmp(module.name, name) == 0)
            return &module;
    return nullptr;
}

// Leaves the blob untouched on failure; a module that is listed but has no words counts as
// missing.
int32_t FillBlob(std::span<const BridgeEmbeddedModule> table, const char* name, FfxShaderBlob* out) {
    const BridgeEmbeddedModule* module = Find(table, name);
    if (!module || !module->words || module->word_count == 0)
        return FFX_ERROR_INVALID_ARGUMENT;
    *out = FfxShaderBlob{};
    // The blob borrows the embedded words rather than copying them, so nobody may free them
    // through it.
    out->data = reinterpret_cast<const uint8_t*>(module->words);
    // The table counts 32-bit words while the blob wants bytes: 100 words give a size of 400.
    out->size = static_cast<uint32_t>(module->word_count * 4);
    out->entry = "CS";
    return FFX_OK;
}

}  // namespace

namespace Fsr31Bridge {

// Returns the index shared by kPasses and kUpscalerModules, or -1 for a null or unknown name.
// "FSR3-RCAS" gives 8.
int32_t PassFromName(const wchar_t* name) {
    if (!name)
        return -1;
    for (size_t i = 0; i < std::size(kPasses); ++i)
        if (std::wcscmp(kPasses[i], name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

}  // namespace Fsr31Bridge

extern "C" {

int32_t ffxVkFsr3_3_1_5GetModule(uint32_t pass, uint32_t permutation, BridgeModuleInfo* out) {
    if (!out)
        return -1;
    // The range test comes first, so the table is indexed only with a valid pass. Pass 7 with
    // permutation 7 is refused with -6, as is pass 6 with 39.
    if (pass >= std::size(kUpscalerModules) || permutation != UpscalerPermutation(pass))
        return -6;
    *out = {kUpscalerModules[pass], permutation};
    return 0;
}

int32_t ffxVkFsr3_3_1_5GetEmbeddedModule(uint32_t pass, uint32_t permutation, const uint32_t** words,
                                         size_t* word_count) {
    if (!words || !word_count)
        return -1;
    BridgeModuleInfo info{};
    // Checks the pass and permutation through the name lookup and passes its error on. The outputs
    // are written only on success; -7 means the name is valid but the linked table holds no such
    // module.
    if (const int32_t result = ffxVkFsr3_3_1_5GetModule(pass, permutation, &info); result != 0)
        return result;
    const BridgeEmbeddedModule* module = Find(Fsr31Bridge::kEmbeddedUpscalerModules, info.name);
    if (!module)
        return -7;
    *words = module->words;
    *word_count = module->word_count;
    return 0;
}

int32_t ffxVk316FrameInterpolationGetPermutationBlobByIndex(uint32_t pass, uint32_t options, FfxShaderBlob* out) {
    // Only options value 1 has modules here, whereas the optical flow lookup below accepts only 0.
    if (pass >= std::size(kInterpolationModules) || options != 1)
        return FFX_ERROR_INVALID_ARGUMENT;
    if (!out)
        return FFX_ERROR_INVALID_POINTER;
    return FillBlob(Fsr31Bridge::kEmbeddedFramegenModules, kInterpolationModules[pass], out);
}

int32_t ffxVk316OpticalflowGetPermutationBlobByIndex(uint32_t pass, uint32_t options, FfxShaderBlob* out) {
    if (pass >= std::size(kOpticalFlowModules) || options != 0)
        return FFX_ERROR_INVALID_ARGUMENT;
    if (!out)
        return FFX_ERROR_INVALID_POINTER;
    return FillBlob(Fsr31Bridge::kEmbeddedFramegenModules, kOpticalFlowModules[pass], out);
}

// Reads bit 3 of the options: 8 gives true and 7 gives false. For 1, the one value the blob lookup
// accepts, the answer is false. A null output is tolerated.
int32_t ffxVk316FrameInterpolationIsWave64(uint32_t options, bool* wave64) {
    if (wave64)
        *wave64 = (options >> 3) & 1;
    return FFX_OK;
}

// Here the flag is bit 0, not bit 3, so the accepted options value 0 reports false.
int32_t ffxVk316OpticalflowIsWave64(uint32_t options, bool* wave64) {
    if (wave64)
        *wave64 = options & 1;
    return FFX_OK;
}

// The effect library's messages are dropped.
void ffxVk315SetPrintMessageCallback(void*, uint32_t) {}
void ffxVk315PrintMessage(uint32_t, const wchar_t*) {}

}  // extern "C"
