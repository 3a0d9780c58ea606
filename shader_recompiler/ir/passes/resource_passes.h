// The passes that find the descriptors a shader computes, bind them as entries of the shader's resource lists,
// rewrite every resource access to name a list index, and lower typed buffer accesses to raw ones.
#pragma once

#include <array>
#include <cstdint>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/frontend/translate/number_conversion.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"

namespace Shader::Optimization {

// The producers of one descriptor's words, in word order.
struct SharpReference {
    std::array<IR::Value, 8> values{};
    uint32_t count = 0;
    SharpPatchKind patch = SharpPatchKind::None;
    // StridePatch: the U32 constant ORed into word 1; DisableAnisoLod0: the word whose bits 12..19 are tested.
    IR::Value extra{};
};

// One resource access: the instruction, its buffer or image descriptor, and the sampler of ImageSampleRaw.
struct ResourceDiscovery {
    IR::Inst* inst = nullptr;
    SharpReference sharp{};
    SharpReference sampler{};
};

using ResourceDiscoveryList = boost::container::small_vector<ResourceDiscovery, 32>;

// What a descriptor pattern test gives back: the replacement values, the extra datum and whether it matched.
struct PatternMatch {
    IR::Value value{};
    IR::Value value2{};
    IR::Value extra{};
    bool matched = false;
};

bool IsBufferInstruction(const IR::Inst& inst);
bool IsDataRingInstruction(const IR::Inst& inst);
bool IsImageInstruction(const IR::Inst& inst);

// Records every resource access of the program in block and instruction order.
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile& profile);
void DiscoverBufferSharp(IR::Block& block, IR::Inst& inst, ResourceDiscoveryList& list);
void DiscoverImageSharp(IR::Block& block, IR::Inst& inst, ResourceDiscoveryList& list);
// Checks that every instruction-produced word comes from a descriptor source and marks the constant-buffer loads.
void MarkReadConstBufferSharpSources(const SharpReference& sharp);
// The instruction itself when it is GetUserData, ReadConst or ReadConstBuffer; anything else stops.
IR::Inst* FindSharpSource(IR::Inst* inst);

PatternMatch CheckStridePatchPattern(const IR::Value& word1);
PatternMatch CheckInlineCbufPattern(const IR::Value& word0);
PatternMatch CheckCubeTo2DArrayPattern(const IR::Value& word3, const IR::Value& word4);
PatternMatch CheckDisableAnisoLod0Pattern(const IR::Value& word0);
PatternMatch CheckForceClampToWrapPattern(const IR::Value& word0);
PatternMatch CheckForceClampToLastTexelPattern(const IR::Value& word0);
PatternMatch CheckClearAnisoRatioAndThresholdPattern(const IR::Value& word0);

// Binds the discovered descriptors into `info` and rewrites every access (two sweeps over `discoveries`).
void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& discoveries, const Profile& profile);
// The flat user-data dword of a descriptor word's source; an unflattened constant read gives 0xFFFF.
uint16_t SharpLocationFromSource(const IR::Inst& inst);
void PatchBufferArgs(IR::Inst& inst, Info& info);
IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const std::array<uint32_t, 4>& vsharp, uint32_t stride);
void PatchImageArgs(IR::Inst& inst, Info& info);
void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& image,
                          const std::array<uint32_t, 8>& tsharp);
IR::Value FixCubeCoords(IR::IREmitter& ir, const std::array<uint32_t, 8>& tsharp, const IR::Value& x,
                        const IR::Value& y, const IR::Value& face);

// Replaces every typed buffer load and store by raw accesses, packing and number conversions.
void LowerBufferFormatToRaw(IR::Program& program);

}  // namespace Shader::Optimization

namespace Shader::IR {

// Component `index` of a buffer instruction's (index, offset, scalar offset) address composite.
U32 GetBufferAddressComponent(const Inst& inst, size_t index);

Value ApplyWriteNumberConversionVec4(IREmitter& ir, const Value& value, AmdGpu::NumberConversion conversion);
Value ApplyForceDegamma(IREmitter& ir, const Value& value);

}  // namespace Shader::IR
