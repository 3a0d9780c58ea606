/*
 * Turns the guest's register words into the data that identifies and describes a pipeline: the
 * graphics key, the runtime info of a shader stage and the device profile. BuildRegisterKey zeroes
 * and fills the key from register state, and FinishColorKey then trims its colour part to the
 * targets that are written. ApplyMotionTarget has to come after that, since target 7 has no bound
 * buffer and would be cleared again. BuildRuntimeInfo copies colour formats out of the key for the
 * fragment stage, so the key must be filled before it. A rejected register state leaves its reason
 * in a per-thread slot.
 */
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <xxhash.h>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "shader_recompiler/motion_vectors.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_state.h"

namespace Vulkan {

namespace {

// Per thread, so that threads building keys at the same time do not overwrite one another's
// reason. Success does not reset it here, so the value means something just after a failure.
thread_local uint32_t g_zeltor_fail_line = 0;

// The field of `count` bits starting at bit `first`, which must be below 32. A count of 32 has its
// own case because shifting a 32-bit one by 32 is undefined. Example: Bits(0xAD, 3, 2) shifts to
// 0x15 and masks with 3, giving 1.
constexpr uint32_t Bits(uint32_t word, unsigned first, unsigned count) {
    return (word >> first) & ((count >= 32) ? ~0u : ((1u << count) - 1));
}

namespace Reg {
// Indices of 32-bit words in the register array, not byte addresses. SpiPsInputCntl0 and
// CbBlend0Control start runs that are indexed by input and by colour target.
constexpr uint32_t DbRenderControl = 0xA000;
constexpr uint32_t DbRenderOverride = 0xA003;
constexpr uint32_t DbZInfo = 0xA010;
constexpr uint32_t DbStencilInfo = 0xA011;
constexpr uint32_t DbZReadBase = 0xA012;
constexpr uint32_t DbStencilReadBase = 0xA013;
constexpr uint32_t CbTargetMask = 0xA08E;
constexpr uint32_t CbShaderMask = 0xA08F;
constexpr uint32_t DbStencilControl = 0xA10B;
constexpr uint32_t DbStencilRefMask = 0xA10C;
constexpr uint32_t DbStencilRefMaskBf = 0xA10D;
constexpr uint32_t SpiPsInputCntl0 = 0xA191;
constexpr uint32_t SpiPsInputEna = 0xA1B3;
constexpr uint32_t SpiPsInputAddr = 0xA1B4;
constexpr uint32_t SpiPsInControl = 0xA1B6;
constexpr uint32_t SpiBarycCntl = 0xA1B8;
constexpr uint32_t SpiShaderZFormat = 0xA1C4;
constexpr uint32_t SpiShaderColFormat = 0xA1C5;
constexpr uint32_t CbBlend0Control = 0xA1E0;
constexpr uint32_t DbDepthControl = 0xA200;
constexpr uint32_t CbColorControl = 0xA202;
constexpr uint32_t DbShaderControl = 0xA203;
constexpr uint32_t PaClClipCntl = 0xA204;
constexpr uint32_t PaSuScModeCntl = 0xA205;
constexpr uint32_t PaClVsOutCntl = 0xA207;
constexpr uint32_t VgtGsMode = 0xA290;
constexpr uint32_t VgtGsOutPrimType = 0xA29B;
constexpr uint32_t VgtInstanceStepRate0 = 0xA2A8;
constexpr uint32_t VgtInstanceStepRate1 = 0xA2A9;
constexpr uint32_t VgtEsgsRingItemSize = 0xA2AB;
constexpr uint32_t VgtGsMaxVertOut = 0xA2CE;
constexpr uint32_t VgtShaderStagesEn = 0xA2D5;
constexpr uint32_t VgtLsHsConfig = 0xA2D6;
constexpr uint32_t VgtGsVertItemSize = 0xA2D7;
constexpr uint32_t VgtTfParam = 0xA2DB;
constexpr uint32_t VgtGsInstanceCnt = 0xA2E4;
constexpr uint32_t PaScAaConfig = 0xA2F8;
constexpr uint32_t VgtPrimitiveType = 0xC242;
}  // namespace Reg

// Bound means a non-zero base, a non-zero data format and at least one channel in the target mask.
// BuildRegisterKey, FinishColorKey and MotionCandidate share this test, so they agree on which
// targets exist. Example: target 2 looks at mask bits 8 to 11.
bool ColorBufferBound(const AmdGpu::Regs& regs, uint32_t n) {
    const uint32_t base = AmdGpu::Reg::ColorBufferFirst + AmdGpu::Reg::ColorBufferStride * n;
    return regs[base] != 0 && Bits(regs[base + 4], 2, 5) != 0 && Bits(regs[Reg::CbTargetMask], 4 * n, 4) != 0;
}

}  // namespace

uint32_t PipelineFailLine() {
    return g_zeltor_fail_line;
}
void SetPipelineFailLine(uint32_t reason) {
    g_zeltor_fail_line = reason;
}

// Hashes the raw bytes, padding included, so a key must be zeroed as a whole before its fields are
// set; BuildRegisterKey does this.
uint64_t GraphicsPipelineKey::Hash() const {
    return XXH3_64bits(this, sizeof(*this));
}
// Compares the same bytes that Hash covers, so equal keys have equal hashes. A new field needs no
// change here as long as it holds plain data and no pointer to it.
bool GraphicsPipelineKey::operator==(const GraphicsPipelineKey& other) const {
    return std::memcmp(this, &other, sizeof(*this)) == 0;
}

// Tries the position the program's first two words point at, then scans word by word for the
// signature. Gives nothing when no complete block lies within `readable_words`; nothing beyond
// that count is read.
std::optional<BinaryInfo> SearchBinaryInfo(const uint32_t* code, uint64_t readable_words) {
    constexpr uint64_t kMaxWords = 0x4000;
    constexpr char kSignature[7] = {'O', 'r', 'b', 'S', 'h', 'd', 'r'};
    constexpr uint64_t kBlockWords = 6;  // signature, length word, reserved, 64-bit hash
    // The extra block length lets a block that starts at the last scanned word still be read
    // whole.
    const uint64_t limit = std::min(readable_words, kMaxWords + kBlockWords);
    const auto at = [&](uint64_t offset) -> std::optional<BinaryInfo> {
        // The range test comes first, so the signature and hash reads stay inside the readable
        // words. The signature has seven bytes and no terminator, which leaves the eighth byte of
        // its two words unchecked.
        if (offset + kBlockWords > limit || std::memcmp(code + offset, kSignature, sizeof(kSignature)) != 0)
            return std::nullopt;
        uint64_t hash;
        // Copied bytewise because the code pointer guarantees 4-byte alignment, not the 8 bytes a
        // direct 64-bit read would need.
        std::memcpy(&hash, code + offset + 4, sizeof(hash));
        // The low 10 bits of the length word are dropped: 0x12C00 gives 75.
        return BinaryInfo{code[offset + 2] >> 10, hash};
    };
    // With this first word, the second gives the block's distance: a value of 10 points at word
    // 22. The 64-bit product cannot wrap for a huge value, which then fails the range test. A miss
    // falls through to the scan.
    if (limit >= 2 && code[0] == 0xBEEB03FF)
        if (auto found = at(2 + 2 * uint64_t{code[1]}))
            return found;
    for (uint64_t offset = 0; offset < kMaxWords && offset + kBlockWords <= limit; ++offset)
        if (auto found = at(offset))
            return found;
    return std::nullopt;
}

// The two registers hold the address in units of 256 bytes, low word first, and the mask keeps 48
// bits. Example: low 0x00123400 and high 0x1 give 0x10012340000. The stages' register groups are
// 0x40 words apart.
uint64_t StageProgramAddress(const AmdGpu::Regs& regs, uint32_t hw_stage) {
    const uint32_t reg = 0x2C08 + 0x40 * hw_stage;
    const uint64_t value = uint64_t{regs[reg + 1]} << 32 | regs[reg];
    return (value << 8) & 0xFFFFFFFFFF00ull;
}

// Stages 0 and 1 have no enable field here and count as present; the others depend on their bits
// of the stage-enable register. Example: 0xAD has a non-zero field for stages 2, 3, 4 and 5, so
// all six are enabled. An unknown number is disabled.
bool IsStageEnabled(uint32_t stages_en, uint32_t hw_stage) {
    switch (hw_stage) {
    case 0:
    case 1:
        return true;
    case 2:
        return Bits(stages_en, 5, 1) != 0;
    case 3:
        return Bits(stages_en, 3, 2) != 0;
    case 4:
        return Bits(stages_en, 2, 1) != 0;
    case 5:
        return Bits(stages_en, 0, 2) != 0;
    default:
        return false;
    }
}

// With bit 27 clear, one type in bits 0 to 5 serves every stream and `stream` is ignored. With it
// set, a stream has its own 6 bits, stream 2 using bits 12 to 17. Masking the stream with 3 keeps
// the shift in range.
uint32_t GsOutPrimitiveType(uint32_t reg, uint32_t stream) {
    if (Bits(reg, 27, 1) == 0)
        return Bits(reg, 0, 6);
    return Bits(reg, 6 * (stream & 3), 6);
}

// Packs the enabled output vectors into consecutive rows and returns how many were filled. A
// disabled vector leaves no gap: with bit 23 alone enabling one, its channels land in row 0. Rows
// past the count are not touched, so the caller passes a cleared array.
uint32_t MapOutputs(std::array<std::array<Shader::Output, 4>, 3>& outputs, uint32_t cntl) {
    const auto bit = [&](unsigned n) { return Bits(cntl, n, 1) != 0; };
    const auto out = [](uint32_t code) { return static_cast<Shader::Output>(code); };
    uint32_t count = 0;
    if (bit(21)) {
        // Where two bits compete for a channel, the first tested wins: bit 17 over 25, and bit 20
        // over 18. A channel with no bit set gets code 0.
        outputs[count++] = {out(bit(16) ? 1 : 0), out(bit(17) ? 2 : (bit(25) ? 4 : 0)),
                            out(bit(20) ? 3 : (bit(18) ? 5 : 0)), out(bit(19) ? 6 : 0)};
    }
    for (uint32_t group = 0; group < 2; ++group) {
        if (!bit(22 + group))
            continue;
        auto& vector = outputs[count++];
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t d = 4 * group + j;
            // Bits 0 to 7 take precedence over bits 8 to 15 for the same channel. Example: in the
            // second group, j = 1 gives d = 5, so bit 5 yields code 20 and otherwise bit 13 yields
            // code 12.
            vector[j] = out(bit(d) ? 15 + d : (bit(8 + d) ? 7 + d : 0));
        }
    }
    return count;
}

// Writes the profile by byte offset instead of by field name: six words in bytes 0 to 23, thirty
// flags in 24 to 53, then single bytes. Reordering the structure's fields would silently change
// their meaning, as the assertion checks just the size.
Shader::Profile BuildProfile(const Instance& instance, uint32_t buffer_page_bits) {
    Shader::Profile profile{};
    static_assert(sizeof(profile) == 64);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&profile);
    // Byte 55 gets no value below and relies on this zero.
    std::memset(bytes, 0, sizeof(profile));
    const auto& limits = instance.GetLimits();
    const auto& features = instance.GetFeatures();
    const auto& vk12 = instance.GetVk12Properties();
    const auto& vk12f = instance.GetVk12Features();
    const uint32_t words[6] = {limits.maxViewportDimensions[0], limits.maxViewportDimensions[1],
                               limits.maxComputeSharedMemorySize, 0x10600, instance.GetSubgroupSize(),
                               buffer_page_bits};
    std::memcpy(bytes, words, sizeof(words));
    const uint32_t driver = instance.GetDriverID();
    const bool barycentric = instance.IsFragmentShaderBarycentricSupported();
    const bool float2 = instance.IsShaderAtomicFloat2Supported();
    // The order of this list is the byte layout, so inserting an entry in the middle moves all
    // later flags. Feature structures of optional extensions are consulted after the matching
    // support check.
    const bool flags[] = {
        vk12f.shaderInt8 != 0, features.shaderInt16 != 0, features.shaderInt64 != 0, vk12f.shaderFloat16 != 0,
        features.shaderFloat64 != 0,
        vk12.denormBehaviorIndependence != vk::ShaderFloatControlsIndependence::eNone,
        vk12.roundingModeIndependence != vk::ShaderFloatControlsIndependence::eNone,
        vk12.shaderDenormPreserveFloat16 != 0, vk12.shaderDenormFlushToZeroFloat16 != 0,
        vk12.shaderRoundingModeRTZFloat16 != 0, vk12.shaderDenormPreserveFloat32 != 0,
        vk12.shaderDenormFlushToZeroFloat32 != 0, vk12.shaderRoundingModeRTZFloat32 != 0,
        vk12.shaderDenormPreserveFloat64 != 0, vk12.shaderDenormFlushToZeroFloat64 != 0,
        vk12.shaderRoundingModeRTZFloat64 != 0, vk12.shaderSignedZeroInfNanPreserveFloat16 != 0,
        vk12.shaderSignedZeroInfNanPreserveFloat32 != 0, vk12.shaderSignedZeroInfNanPreserveFloat64 != 0,
        instance.IsAmdShaderImageLoadStoreLodSupported(), instance.IsAmdGcnShaderSupported(),
        instance.IsAmdShaderTrinaryMinMaxSupported(),
        float2 && instance.GetShaderAtomicFloat2Features().shaderBufferFloat32AtomicMinMax != 0,
        float2 && instance.GetShaderAtomicFloat2Features().shaderImageFloat32AtomicMinMax != 0,
        vk12f.shaderBufferInt64Atomics != 0, vk12f.shaderSharedInt64Atomics != 0,
        instance.IsWorkgroupMemoryExplicitLayoutSupported() &&
            instance.GetWorkgroupMemoryExplicitLayoutFeatures().workgroupMemoryExplicitLayout16BitAccess != 0,
        instance.IsAmdShaderExplicitVertexParameterSupported(), barycentric,
        instance.IsShaderClockSupported() && instance.GetShaderClockFeatures().shaderSubgroupClock != 0,
    };
    static_assert(sizeof(flags) == 30);
    for (size_t i = 0; i < sizeof(flags); ++i)
        bytes[24 + i] = flags[i] ? 1 : 0;
    bytes[54] = instance.IsComputeShaderDerivativesSupported() &&
                instance.GetComputeShaderDerivativesFeatures().computeDerivativeGroupLinear != 0;
    bytes[56] = barycentric && driver == 4;
    // A set variable overrides the device-based choice in both directions: a value starting with 1
    // turns the flag on, and a different or empty value turns it off.
    if (const char* fix = std::getenv("ZELTOR_INTERP_INT_FIX"))
        bytes[57] = fix[0] == '1';
    else
        bytes[57] = !barycentric && driver == 4;
    bytes[58] = driver == 4 || driver == 28;
    bytes[59] = limits.minStorageBufferOffsetAlignment > 4;
    bytes[60] = driver == 28;
    // ClipDistanceDiscard reads this byte back by its number, so the two places must change
    // together.
    bytes[61] = driver == 4;
    bytes[62] = instance.IsShaderStencilExportSupported();
    bytes[63] = (LightingTest::Current() & LightingTest::kDref) != 0;
    return profile;
}

// Works out whether the depth-stencil buffer can affect this draw or be changed by it, rather than
// just whether tests are switched on. BuildRegisterKey and FinishColorKey both call it, which
// keeps the key's depth format and its sample counts consistent.
DepthStencilUse GetEffectiveDepthStencilState(const AmdGpu::Regs& regs) {
    const uint32_t dc = regs[Reg::DbDepthControl];
    const uint32_t override_word = regs[Reg::DbRenderOverride];
    const bool has_depth = regs[Reg::DbZReadBase] != 0 && Bits(regs[Reg::DbZInfo], 0, 2) != 0;
    const bool has_stencil = regs[Reg::DbStencilReadBase] != 0 && Bits(regs[Reg::DbStencilInfo], 0, 1) != 0;
    DepthStencilUse use{};
    const bool depth_test = has_depth && Bits(dc, 1, 1) != 0;
    // A write counts only while the depth test is on, as in Vulkan.
    use.depth_write = depth_test && Bits(dc, 2, 1) != 0;
    use.depth_bounds = has_depth && Bits(dc, 3, 1) != 0;
    const uint32_t zfunc = Bits(dc, 4, 3);
    // Function 7 without a write does not by itself need the buffer. Example: test on, function 7,
    // bits 2 and 31 clear leaves this false, and depth_test ends up false too unless stencil or
    // depth bounds need the attachment.
    bool depth_needed =
        depth_test && ((zfunc != 7 && Bits(dc, 30, 1) == 0) || (Bits(dc, 31, 1) != 0 && zfunc != 0) || use.depth_write);
    bool stencil_matters = false;
    if (has_stencil && Bits(dc, 0, 1) != 0) {
        const bool back = Bits(dc, 7, 1) != 0;
        const uint32_t ops = regs[Reg::DbStencilControl];
        // Stencil matters if a comparison differs from 7, or if a non-zero write mask meets a
        // non-zero operation. The back-face fields count only when bit 7 enables them; its
        // operations are the upper 12 of 24 bits.
        stencil_matters = Bits(dc, 8, 3) != 7 || (back && Bits(dc, 20, 3) != 7) ||
                          (Bits(regs[Reg::DbStencilRefMask], 16, 8) != 0 && Bits(ops, 0, 12) != 0) ||
                          (back && Bits(regs[Reg::DbStencilRefMaskBf], 16, 8) != 0 && Bits(ops, 12, 12) != 0);
    }
    bool stencil_needed = stencil_matters;
    // These override bits can make an otherwise idle buffer needed, but they never invent one: the
    // matching buffer must be present.
    if (has_depth && Bits(override_word, 29, 1) != 0)
        depth_needed = depth_needed || Bits(override_word, 27, 1) != 0 ||
                       Bits(regs[Reg::DbRenderControl], 4, 1) != 0 || Bits(override_word, 19, 2) != 0;
    if (has_stencil && Bits(override_word, 30, 1) != 0)
        stencil_needed = stencil_needed || Bits(override_word, 28, 1) != 0;
    use.attachment_needed = depth_needed || stencil_needed || use.depth_bounds;
    // Tests are reported off when nothing needs the attachment, so none is enabled without a
    // buffer. depth_write needs no such mask, because it already makes the attachment needed.
    use.depth_test = depth_test && use.attachment_needed;
    use.stencil_test = stencil_matters && use.attachment_needed;
    return use;
}

namespace {

// RSRC1/RSRC2 fields common to every stage. The VGPR field counts granules of 4 less one on every stage.
void FillCommon(Shader::RuntimeInfo& info, uint32_t rsrc1, uint32_t rsrc2, bool graphics) {
    info.fp_denorm_mode32 = Bits(rsrc1, 16, 2);
    info.fp_denorm_mode16_64 = Bits(rsrc1, 18, 2);
    info.fp_round_mode32 = Bits(rsrc1, 12, 2);
    info.fp_round_mode16_64 = Bits(rsrc1, 14, 2);
    info.num_user_data = Bits(rsrc2, 1, 5);
    // Compute leaves this at zero, as the field is read for graphics stages alone.
    info.num_input_vgprs = graphics ? Bits(rsrc1, 24, 2) : 0;
    // Example: a field of 3 means 16 registers, and the largest, 63, means 256.
    info.num_allocated_vgprs = (Bits(rsrc1, 0, 6) + 1) * 4;
}

// Gives the number of fragment inputs taken by clip distances, 0 or 1, which VaryingsBelow uses as
// a location offset. The answer is 0 without clip planes and distances; otherwise it is the
// profile's flag, unless the active stages named in the matching case rule it out.
uint8_t ClipDistanceDiscard(const AmdGpu::Regs& regs, const Shader::Profile& profile) {
    const uint8_t enabled = reinterpret_cast<const uint8_t*>(&profile)[61];
    const bool planes = Bits(regs[Reg::PaClClipCntl], 0, 6) != 0;
    const bool distances = Bits(regs[Reg::PaClVsOutCntl], 0, 8) != 0;
    const uint32_t stages = regs[Reg::VgtShaderStagesEn];
    const bool gs = Bits(stages, 5, 1) != 0;
    const bool ls = Bits(stages, 0, 2) != 0;
    if (!planes && !distances)
        return 0;
    if (!planes)
        return ls ? 0 : enabled;
    if (!distances)
        return gs ? 0 : enabled;
    return (gs && ls) ? 0 : enabled;
}

}  // namespace

// Tells whether `location` lies above every parameter the vertex shader stores and every
// non-default one the fragment shader reads, so that it is free for another varying. A null
// `vertex` limits the check to the fragment side.
bool VaryingsBelow(const Shader::Info* vertex, const Shader::HwFragmentRuntimeInfo& fs, bool emulates_clip_distance,
                   uint32_t location) {
    if (vertex != nullptr) {
        const auto stored = [vertex](Shader::IR::Attribute attribute) {
            return vertex->attribute_stores[static_cast<size_t>(attribute)] != 0;
        };
        // Emulated clip distances take location 0 and move the parameters up by one.
        const uint32_t shift = emulates_clip_distance && stored(Shader::IR::Attribute::ClipDistance) ? 1 : 0;
        // Example: parameter 14 with emulated clip distances occupies location 15, so a `location`
        // of 15 is refused.
        for (uint32_t param = 0; param < 32; ++param)
            if (stored(Shader::IR::ParamAttribute(param)) && param + shift >= location)
                return false;
    }
    const uint32_t clip_inputs = fs.clip_distance_inputs;
    // The comparison prevents the unsigned subtraction from wrapping when there are fewer inputs
    // than clip inputs, and the cap keeps the index within 32 entries.
    const uint32_t count = std::min<uint32_t>(fs.num_inputs >= clip_inputs ? fs.num_inputs - clip_inputs : 0, 32);
    for (uint32_t i = 0; i < count; ++i)
        if (!fs.inputs[i].IsDefault() && fs.inputs[i].param_index + clip_inputs >= location)
            return false;
    return true;
}

// Derived from device limits alone, so the vertex and fragment stages get the same location
// without knowing of each other.
uint32_t ObjectMotionLocation(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    return Shader::MotionVectors::VaryingLocation(limits.maxVertexOutputComponents, limits.maxFragmentInputComponents);
}

// The hardware stage chooses the registers to read, and the logical stage chooses the slot to fill
// and the fields added at the end. The result refers to that slot inside `selection`: it lives as
// long as the selection, and another call for the same logical stage overwrites it.
Shader::RuntimeInfo& BuildRuntimeInfo(PipelineSelection& selection, const Shader::Profile& profile,
                                      const Instance& instance, Shader::HwStage hw_stage, Shader::SwStage sw_stage) {
    const AmdGpu::Regs& regs = *selection.regs;
    Shader::RuntimeInfo& info = selection.runtime_infos[static_cast<uint32_t>(sw_stage)];
    // Clears what an earlier draw left in the slot; fields that the switches skip rely on it.
    info = Shader::RuntimeInfo{};
    info.stage = sw_stage;
    info.hw_stage = hw_stage;
    const uint32_t hw = static_cast<uint32_t>(hw_stage);
    // These two words directly follow the pair that StageProgramAddress reads for the same stage.
    const uint32_t rsrc1 = regs[0x2C0A + 0x40 * hw];
    const uint32_t rsrc2 = regs[0x2C0B + 0x40 * hw];
    FillCommon(info, rsrc1, rsrc2, true);
    const uint32_t clip_cntl = regs[Reg::PaClClipCntl];
    const uint32_t primitive = regs[Reg::VgtPrimitiveType];
    const uint32_t tf_param = regs[Reg::VgtTfParam];
    const uint32_t ls_hs = regs[Reg::VgtLsHsConfig];
    switch (hw_stage) {
    case Shader::HwStage::Fragment: {
        auto& fs = info.fs_info;
        fs.en_flags = regs[Reg::SpiPsInputEna];
        fs.input_addr = regs[Reg::SpiPsInputAddr];
        // The 6-bit field can hold up to 63, while there are 32 input control registers.
        fs.num_inputs = std::min<uint32_t>(Bits(regs[Reg::SpiPsInControl], 0, 6), 32);
        for (uint32_t i = 0; i < fs.num_inputs; ++i) {
            const uint32_t cntl = regs[Reg::SpiPsInputCntl0 + i];
            fs.inputs[i] = {static_cast<uint8_t>(Bits(cntl, 0, 5)), static_cast<uint8_t>(Bits(cntl, 5, 1)),
                            static_cast<uint8_t>(Bits(cntl, 10, 1)), static_cast<uint8_t>(Bits(cntl, 8, 2))};
        }
        // Taken from the key and not from the registers, so the shader's exports match the formats
        // the pipeline is looked up with. An unused target has zeros here.
        for (uint32_t n = 0; n < 8; ++n)
            fs.color_exports[n] = {selection.key.color_targets[n].format_word, selection.key.color_targets[n].swizzle};
        // The recompiler reads the Z export format and, in bits 8..11, what DB_SHADER_CONTROL exports. Stored
        // records keep this layout, so the byte flags after the word sit one byte earlier than a separate export
        // byte would put them.
        const uint32_t db = regs[Reg::DbShaderControl];
        // Example: bits 0 and 8 of the register set give 5, which adds 0x500 to the format word.
        const uint32_t exports = Bits(db, 0, 1) | (Bits(db, 1, 2) != 0 ? 2u : 0u) | Bits(db, 8, 1) << 2 |
                                 Bits(db, 7, 1) << 3;
        fs.depth_export_word = regs[Reg::SpiShaderZFormat] | exports << 8;
        // Bit 14 must be set in both the enable and address words for the sample count to matter;
        // otherwise it stays 1, which avoids needless shader variants. A field of 2 gives 4
        // samples.
        const bool coverage = Bits(fs.en_flags, 14, 1) != 0 && Bits(fs.input_addr, 14, 1) != 0;
        fs.num_samples = coverage && !AmdGpu::no_msaa ? 1u << Bits(regs[Reg::PaScAaConfig], 0, 3) : 1;
        fs.front_face_all_bits = static_cast<uint8_t>(Bits(regs[Reg::SpiBarycCntl], 24, 1));
        const uint32_t blend0 = regs[Reg::CbBlend0Control];
        using LiverpoolToVK::IsDualSourceBlendFactor;
        // Looks at target 0's blend word. The second pair of factors counts only if bit 29 is set,
        // as stale values there would otherwise switch on dual-source output.
        const bool dual = Bits(blend0, 30, 1) != 0 &&
                          (IsDualSourceBlendFactor(Bits(blend0, 0, 5)) || IsDualSourceBlendFactor(Bits(blend0, 8, 5)) ||
                           (Bits(blend0, 29, 1) != 0 && (IsDualSourceBlendFactor(Bits(blend0, 16, 5)) ||
                                                         IsDualSourceBlendFactor(Bits(blend0, 24, 5)))));
        fs.dual_source_blending = dual;
        fs.clip_distance_inputs = ClipDistanceDiscard(regs, profile);
        fs.object_motion = selection.motion_selected;
        fs.motion_location = selection.motion_selected ? static_cast<uint8_t>(ObjectMotionLocation(instance)) : 0;
        break;
    }
    case Shader::HwStage::Vertex: {
        auto& vs = info.hw_vs_info;
        vs.export_count = MapOutputs(vs.export_semantics, regs[Reg::PaClVsOutCntl]);
        // Vulkan's depth range in clip space is 0 to w unless depth clip control selects -w to w.
        // Without that extension the shader has to convert the depth itself.
        vs.remap_depth = !instance.IsDepthClipControlSupported() && Bits(clip_cntl, 19, 1) == 0;
        vs.screen_space_position = Bits(clip_cntl, 16, 1) != 0 || primitive == 0x11;
        vs.clip_plane_enable = Bits(clip_cntl, 0, 6);
        vs.object_motion = selection.motion_selected;
        vs.motion_location = selection.motion_selected ? static_cast<uint8_t>(ObjectMotionLocation(instance)) : 0;
        break;
    }
    case Shader::HwStage::Geometry: {
        auto& gs = info.gs_info;
        gs.export_count = MapOutputs(gs.export_semantics, regs[Reg::PaClVsOutCntl]);
        const uint32_t instances = regs[Reg::VgtGsInstanceCnt];
        // Falls back to one invocation when instancing is off or its count is zero.
        gs.num_invocations = (Bits(instances, 0, 1) != 0 && Bits(instances, 2, 6) != 0) ? Bits(instances, 2, 6) : 1;
        gs.output_vertices = Bits(regs[Reg::VgtGsMaxVertOut], 0, 11);
        gs.max_output_vertices = regs[Reg::VgtEsgsRingItemSize];
        gs.vertex_item_size = regs[Reg::VgtGsVertItemSize];
        // With this stage combination the geometry shader receives the tessellator's output, so
        // its input type follows the tessellation topology instead of the draw's primitive.
        // Example: a topology field of 2 gives 4. The index mask keeps the lookup inside the
        // table.
        if (regs[Reg::VgtShaderStagesEn] == 0xAD) {
            constexpr uint32_t kTopology[4] = {1, 2, 4, 4};
            gs.input_primitive = kTopology[Bits(tf_param, 5, 3) & 3];
        } else {
            gs.input_primitive = primitive;
        }
        for (uint32_t stream = 0; stream < 4; ++stream)
            gs.out_primitive[stream] = GsOutPrimitiveType(regs[Reg::VgtGsOutPrimType], stream);
        gs.input_vertex_dwords = Bits(regs[Reg::VgtGsMode], 0, 3);
        break;
    }
    case Shader::HwStage::Export:
        info.es_vertex_dwords = regs[Reg::VgtEsgsRingItemSize];
        break;
    default:
        break;
    }
    // A second switch is needed because these fields belong to the logical stage, which can run on
    // different hardware stages.
    switch (sw_stage) {
    case Shader::SwStage::TessellationControl:
        info.hs_info.input_cp_count = Bits(ls_hs, 8, 6);
        info.hs_info.output_cp_count = Bits(ls_hs, 14, 6);
        info.hs_info.tess_domain = Bits(tf_param, 0, 2);
        info.hs_info.offchip_lds_enable = static_cast<uint8_t>(Bits(regs[0x2C0B + 0x40 * 4], 7, 1));
        break;
    case Shader::SwStage::TessellationEval:
        info.ds_info.tess_type = Bits(tf_param, 0, 2);
        info.ds_info.tess_topology = Bits(tf_param, 5, 3);
        info.ds_info.tess_partitioning = Bits(tf_param, 2, 3);
        break;
    case Shader::SwStage::Vertex:
        info.vs_info.step_rate_0 = regs[Reg::VgtInstanceStepRate0];
        info.vs_info.step_rate_1 = regs[Reg::VgtInstanceStepRate1];
        info.vs_info.base_vertex_sh_offset = selection.draw_params.vertex_sgpr;
        info.vs_info.base_instance_sh_offset = selection.draw_params.instance_sgpr;
        info.vs_info.tess_emulated_primitive = primitive == 0x11 || primitive == 0x13;
        break;
    default:
        break;
    }
    return info;
}

// Reads the dispatch's own register block, so it depends on neither the graphics registers nor a
// PipelineSelection.
Shader::RuntimeInfo BuildComputeRuntimeInfo(std::span<const uint32_t, AmdGpu::ComputeBlockDwords> block) {
    // Offsets into the dispatch block (register 0x2E00 on).
    constexpr uint32_t kNumThreadX = 0x07, kRsrc1 = 0x12, kRsrc2 = 0x13;
    Shader::RuntimeInfo info{};
    info.stage = Shader::SwStage::Compute;
    info.hw_stage = Shader::HwStage::Compute;
    const uint32_t rsrc2 = block[kRsrc2];
    FillCommon(info, block[kRsrc1], rsrc2, false);
    auto& cs = info.cs_info;
    // The size is counted in units of 512 bytes: a field of 3 gives 1536.
    cs.cs_shared_memory_size = Bits(rsrc2, 15, 9) * 512;
    for (uint32_t i = 0; i < 3; ++i) {
        cs.workgroup_size[i] = Bits(block[kNumThreadX + i], 0, 16);
        cs.tgid_enable[i] = static_cast<uint8_t>(Bits(rsrc2, 7 + i, 1));
    }
    return info;
}

// Fills the part of the key that registers alone decide. On false the reason is set, the key is
// incomplete and `color_off` may not have been assigned. On true with `color_off` set, the colour
// targets stay zero.
bool BuildRegisterKey(GraphicsPipelineKey& key, const AmdGpu::Regs& regs, bool& color_off) {
    // Clears padding as well, which the bytewise hash and comparison depend on.
    std::memset(&key, 0, sizeof(key));
    const DepthStencilUse depth = GetEffectiveDepthStencilState(regs);
    const uint32_t z_info = regs[Reg::DbZInfo];
    // An unneeded attachment leaves the format bits at zero, so draws that differ only in
    // irrelevant depth buffers share a key. Example: format 3 with stencil gives 7.
    if (depth.attachment_needed) {
        const uint32_t z_format = regs[Reg::DbZReadBase] != 0 ? Bits(z_info, 0, 2) : 0;
        const bool stencil = regs[Reg::DbStencilReadBase] != 0 && Bits(regs[Reg::DbStencilInfo], 0, 1) != 0;
        if (z_format == 2) {  // reserved: no depth format
            SetPipelineFailLine(FailReason::UnknownDepthFormat);
            return false;
        }
        key.depth_state = z_format | (stencil ? 4u : 0u);
    }
    if (Bits(regs[Reg::DbRenderOverride], 16, 1) == 0)
        key.depth_state |= 8;
    const uint32_t clip = regs[Reg::PaClClipCntl];
    const uint32_t mode = regs[Reg::PaSuScModeCntl];
    const uint32_t primitive = Bits(regs[Reg::VgtPrimitiveType], 0, 5);
    if (!LiverpoolToVK::TryPrimitiveType(primitive)) {
        SetPipelineFailLine(FailReason::UnknownPrimitive);
        return false;
    }
    const uint32_t polygon = Bits(mode, 3, 2) != 0 ? Bits(mode, 5, 2) : 2;
    // Packs the primitive in bits 0 to 4, the polygon mode in 5 and 6, and three flags in 7 to 9.
    // Example: primitive 4, polygon mode 2 and the last flag alone give 4 + 64 + 512 = 0x244.
    key.raster_state = primitive | polygon << 5 | Bits(clip, 19, 1) << 7 | Bits(mode, 19, 1) << 8 |
                       (Bits(clip, 26, 2) == 0 ? 1u : 0u) << 9;
    const uint32_t stages = regs[Reg::VgtShaderStagesEn];
    key.patch_points = Bits(stages, 2, 1) != 0 ? Bits(regs[Reg::VgtLsHsConfig], 8, 6) : 0;
    key.rop3 = Bits(regs[Reg::CbColorControl], 16, 8);
    key.depth_sample_count =
        static_cast<uint8_t>(depth.attachment_needed && !AmdGpu::no_msaa ? 1u << Bits(z_info, 2, 2) : 1u);
    // A starting value; FinishColorKey raises it to the largest colour sample count or resets it.
    key.sample_count = key.depth_sample_count;
    key.shader_mask = regs[Reg::CbShaderMask];
    color_off = Bits(regs[Reg::CbColorControl], 4, 3) == 0;
    if (color_off)
        return true;
    const uint32_t col_format = regs[Reg::SpiShaderColFormat];
    for (uint32_t n = 0; n < 8; ++n) {
        if (!ColorBufferBound(regs, n))
            continue;
        const auto buffer = AmdGpu::ColorBuffer::FromRegs(regs, n);
        const uint32_t info = buffer.words[4];
        uint32_t data = Bits(info, 2, 5);
        // Folds some data formats into one representative, so buffers that differ only in this way
        // get the same key. The format lookup below sees the folded value.
        data = data == 7 ? 6 : data == 18 ? 17 : data == 8 ? 9 : data;
        uint32_t type = Bits(info, 8, 3);
        type = type == 6 ? 9 : type;
        const uint32_t number = KeyNumberFormat(type, data);
        if (LiverpoolToVK::TrySurfaceFormat(static_cast<AmdGpu::DataFormat>(data),
                                            static_cast<AmdGpu::NumberFormat>(number)) == vk::Format::eUndefined) {
            SetPipelineFailLine(FailReason::UnknownColorFormat);
            return false;
        }
        const uint32_t conversion =
            static_cast<uint32_t>(AmdGpu::MapNumberConversion(static_cast<AmdGpu::NumberFormat>(type), data));
        auto& target = key.color_targets[n];
        // Data format in bits 0 to 5, number format in 6 to 9, conversion in 10 to 12, export
        // format in 13 to 16. Example: data format 10 and export format 4, with the rest zero,
        // give 0x800A. ApplyMotionTarget builds its word in the same layout.
        target.format_word = data | number << 6 | (conversion & 7) << 10 | Bits(col_format, 4 * n, 4) << 13;
        target.swizzle = buffer.Swizzle();
    }
    return true;
}

// Expects a key filled by BuildRegisterKey with `color_count` already set; bit n of `written`
// stands for target n. The two mixed flags tell which differences in sample count the device
// accepts.
void FinishColorKey(GraphicsPipelineKey& key, const AmdGpu::Regs& regs, uint32_t written, bool mixed_nv,
                    bool mixed_amd) {
    uint32_t last_count = 0;
    bool counted = false, uniform = true;
    for (uint32_t n = 0; n < 8; ++n) {
        if (n >= key.color_count || !ColorBufferBound(regs, n) || (written >> n & 1) == 0) {
            // Dropping an unwritten target keeps its format from splitting otherwise equal
            // pipelines.
            key.color_targets[n] = {};
            continue;
        }
        const uint32_t base = AmdGpu::Reg::ColorBufferFirst + AmdGpu::Reg::ColorBufferStride * n;
        const uint32_t blend = regs[Reg::CbBlend0Control + n];
        // A disabled blend is stored as zero, so leftover factors do not produce separate keys.
        key.blend[n] = (Bits(blend, 30, 1) != 0 && Bits(regs[base + 4], 16, 1) == 0) ? blend : 0;
        const uint32_t nibble = Bits(regs[Reg::CbTargetMask], 4 * n, 4);
        uint32_t mask = 0;
        for (uint32_t c = 0; c < 4; ++c) {
            if ((nibble >> c & 1) == 0)
                continue;
            const uint32_t selector = key.color_targets[n].swizzle[c];
            // Moves a write bit to the component the swizzle selects, with 4 to 7 standing for
            // components 0 to 3. Example: channel 0 with selector 6 sets bit 2. Other selectors
            // leave the bit where it was.
            mask |= selector >= 4 && selector <= 7 ? 1u << (selector - 4) : 1u << c;
        }
        key.color_write[n] = mask;
        const uint32_t count = AmdGpu::no_msaa ? 1 : 1u << Bits(regs[base + 5], 15, 2);
        key.color_sample_counts[n] = static_cast<uint8_t>(count);
        key.sample_count = std::max<uint8_t>(key.sample_count, static_cast<uint8_t>(count));
        if (counted && count != last_count)
            uniform = false;
        counted = true;
        last_count = count;
    }
    if (!counted)
        return;
    const bool depth_used = GetEffectiveDepthStencilState(regs).attachment_needed;
    // Without mixed-sample support the attachments must agree, so the colour counts give way to
    // the depth count. Either flag allows colour to differ from depth, but only `mixed_amd` allows
    // colour targets to differ among themselves. Example: depth 4 with colour 1 and neither flag
    // makes all counts 4.
    const bool force = (depth_used && uniform && last_count != key.depth_sample_count && !mixed_nv && !mixed_amd) ||
                       (!uniform && !mixed_amd);
    if (force) {
        key.color_sample_counts.fill(key.depth_sample_count);
        key.sample_count = key.depth_sample_count;
    }
}

// Sorts a constant buffer by its descriptor alone, without reading its contents. With the required
// stride of 16, 12 records are 192 bytes, a multiple of 48, and give Compared; 40 records are 640
// bytes and give Moving; 7 records are 112 bytes and give None.
MotionConstants ClassifyMotionConstants(const std::array<uint32_t, 4>& sharp) {
    constexpr uint32_t kCameraBlockBytes = 864;
    if (Bits(sharp[3], 30, 2) != 0 || Bits(sharp[1], 16, 14) != 16)
        return MotionConstants::None;
    // Widened to 64 bits first, so a large record count cannot wrap into an accepted size.
    const uint64_t size = uint64_t{sharp[2]} * 16;
    if (size > 16384 || size == kCameraBlockBytes)
        return MotionConstants::None;
    if (size >= 640)
        return MotionConstants::Moving;
    return size >= 96 && size % 48 == 0 ? MotionConstants::Compared : MotionConstants::None;
}

// Target 7 must be free because ApplyMotionTarget claims it, and depth must be single-sampled to
// match that target's count of 1. A zero stage-enable register rules out tessellation and
// geometry, so the vertex shader's outputs go straight to the fragment shader.
bool MotionCandidate(const AmdGpu::Regs& regs) {
    if (Shader::MotionVectors::positions_address == 0)
        return false;
    uint32_t bound = 0;
    for (uint32_t n = 0; n < 8; ++n)
        bound += ColorBufferBound(regs, n) ? 1 : 0;
    const uint32_t z_info = regs[Reg::DbZInfo];
    const uint32_t clip = regs[Reg::PaClClipCntl];
    return bound >= 5 && !ColorBufferBound(regs, 7) && Bits(z_info, 0, 2) != 0 && regs[Reg::DbZReadBase] != 0 &&
           (Bits(z_info, 2, 2) == 0 || AmdGpu::no_msaa) && Bits(clip, 16, 1) == 0 &&
           Bits(regs[Reg::VgtPrimitiveType], 0, 5) != 0x11 && regs[Reg::VgtShaderStagesEn] == 0;
}

bool ObjectMotionForAll() {
    // Read once per process, at the first call; later changes to the environment have no effect.
    static const bool all = [] {
        const char* value = std::getenv("ZELTOR_OBJECT_MOTION_ALL");
        return value != nullptr && value[0] == '1';
    }();
    return all;
}

// Adds a float target in slot 7 that no guest register describes. Raising the count to 8 can leave
// gaps below it, whose entries remain zero.
void ApplyMotionTarget(GraphicsPipelineKey& key) {
    constexpr uint32_t kFormat32x4 = 14, kNumberFloat = 7;
    key.motion_target = 1;
    key.written_targets |= 0x80;
    key.color_count = 8;
    key.color_targets[7] = {};
    // Gives 14 + 448 = 0x1CE, with conversion and export format left at zero.
    key.color_targets[7].format_word = kFormat32x4 | kNumberFloat << 6;
    key.color_targets[7].swizzle = {4, 5, 6, 7};
    key.blend[7] = 0;
    key.color_write[7] = 0xF;
    key.color_sample_counts[7] = 1;
}

}  // namespace Vulkan
