// Image sampling, gathers, queries, fetches, reads and writes. Resource patching has turned operand 0 into an
// immediate handle (texture index in the low half, sampler index in the high half) and split out every optional
// operand, which arrives as id 0 when absent.
#include <array>
#include <optional>
#include <span>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/ir_emitter.h"

namespace Shader::Backend::SPIRV {

// The image operands of one instruction: the mask and at most four ids, kept in ascending mask-bit order by
// adding them in that order.
struct ImageOperands {
    void Add(spv::ImageOperandsMask bit, Id value) {
        ASSERT(count < operands.size());
        mask |= static_cast<uint32_t>(bit);
        operands[count++] = value;
    }
    void Add(spv::ImageOperandsMask bit, Id first, Id second) {
        Add(bit, first);
        ASSERT(count < operands.size());
        operands[count++] = second;
    }
    // Adds a texel offset: immediates become ConstOffset, anything else Offset where runtime offsets are allowed.
    void AddOffset(EmitContext& ctx, const IR::Value& offset, bool runtime_allowed);

    std::optional<spv::ImageOperandsMask> Mask() const {
        if (mask == 0) {
            return std::nullopt;
        }
        return static_cast<spv::ImageOperandsMask>(mask);
    }
    std::span<const Id> Ids() const {
        return {operands.data(), count};
    }

    uint32_t mask = 0;
    std::array<Id, 4> operands{};
    size_t count = 0;
};

void ImageOperands::AddOffset(EmitContext& ctx, const IR::Value& offset, bool runtime_allowed) {
    if (offset.IsEmpty()) {
        return;
    }
    const Id s32 = ctx.s32_types[1];
    if (offset.IsImmediate()) {
        Add(spv::ImageOperandsMask::ConstOffset, ctx.Constant(s32, static_cast<int32_t>(offset.U32())));
        return;
    }
    IR::Inst* const inst = offset.InstRef();
    const IR::Opcode opcode = inst->GetOpcode();
    if (opcode == IR::Opcode::CompositeConstructU32x2 || opcode == IR::Opcode::CompositeConstructU32x3) {
        bool all_immediate = true;
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            all_immediate &= inst->Arg(i).IsImmediate();
        }
        if (all_immediate) {
            std::array<Id, 3> components{};
            for (size_t i = 0; i < inst->NumArgs(); ++i) {
                components[i] = ctx.Constant(s32, static_cast<int32_t>(inst->Arg(i).U32()));
            }
            const size_t n = inst->NumArgs();
            Add(spv::ImageOperandsMask::ConstOffset,
                ctx.ConstantComposite(ctx.s32_types[n], std::span<const Id>(components.data(), n)));
            return;
        }
    }
    if (!runtime_allowed) {
        LOG_WARNING("Render.Vulkan", "Runtime offset provided to unsupported image sample instruction");
        return;
    }
    Add(spv::ImageOperandsMask::Offset, ctx.Def(offset));
}

namespace {

const EmitContext::TextureDefinition& Texture(EmitContext& ctx, uint32_t handle) {
    const uint32_t index = handle & 0xFFFF;
    ASSERT_MSG(index < ctx.textures.size(), "Image handle {} out of range", index);
    return ctx.textures[index];
}

bool Present(Id id) {
    return id.value != 0;
}

}  // namespace

Id TexturePointer(EmitContext& ctx, uint32_t handle, Id mip) {
    const auto& texture = Texture(ctx, handle);
    if (texture.mip_binding != 1) {
        return texture.id;
    }
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::UniformConstant, texture.image_type);
    return ctx.OpAccessChain(pointer_type, texture.id, Present(mip) ? mip : ctx.const_u32_zero);
}

namespace {

Id LoadImage(EmitContext& ctx, uint32_t handle, Id mip) {
    const Id pointer = TexturePointer(ctx, handle, mip);
    return ctx.OpLoad(Texture(ctx, handle).image_type, pointer);
}

// The image combined with the sampler of the handle's upper half, made anew in the current block.
Id SampledImage(EmitContext& ctx, uint32_t handle) {
    const auto& texture = Texture(ctx, handle);
    const uint32_t sampler_index = handle >> 16;
    // An image query or sample with no sampler declared has nothing to combine with.
    ASSERT_MSG(sampler_index < ctx.samplers.size(), "Sampler {} of an image sample is not declared", sampler_index);
    // An image the program also writes is declared as a storage image, which cannot be sampled.
    ASSERT_MSG(!texture.is_storage, "Image {} is both sampled and written by the program", handle & 0xffff);
    const Id image = LoadImage(ctx, handle, Id{});
    const Id sampler = ctx.OpLoad(ctx.sampler_type, ctx.samplers[sampler_index]);
    return ctx.OpSampledImage(texture.sampled_type, image, sampler);
}

Id ResultType(EmitContext& ctx, uint32_t handle) {
    return (*Texture(ctx, handle).data_types)[4];
}

Id ToF32x4(EmitContext& ctx, uint32_t handle, Id value) {
    return Texture(ctx, handle).is_integer ? ctx.OpBitcast(ctx.f32_types[4], value) : value;
}

Id DepthResult(EmitContext& ctx, uint32_t handle, Id sample) {
    const Id r = Texture(ctx, handle).is_integer ? ctx.OpBitcast(ctx.f32_types[1], sample) : sample;
    const Id x = ctx.profile.replicate_depth_compare ? r : ctx.const_f32_zero;
    return ctx.OpCompositeConstruct(ctx.f32_types[4], r, x, x, x);
}

// The bias or lod of a sample, when present, and its constant offset.
ImageOperands LevelAndOffset(EmitContext& ctx, spv::ImageOperandsMask bit, Id level, const IR::Value& offset) {
    ImageOperands operands;
    if (Present(level)) {
        operands.Add(bit, level);
    }
    operands.AddOffset(ctx, offset, false);
    return operands;
}

// The level a sample takes where the stage has no derivatives: 0, plus the bias when there is one.
Id LevelZero(EmitContext& ctx, Id bias) {
    return Present(bias) ? bias : ctx.const_f32_zero;
}

// A depth-compare sample with a bias (implicit lod) or a lod (explicit).
Id DepthCompare(EmitContext& ctx, uint32_t handle, Id coords, Id dref, Id level, const IR::Value& offset,
                bool explicit_lod) {
    const ImageOperands operands = LevelAndOffset(
        ctx, explicit_lod ? spv::ImageOperandsMask::Lod : spv::ImageOperandsMask::Bias, level, offset);
    const Id sampled = SampledImage(ctx, handle);
    const Id scalar = (*Texture(ctx, handle).data_types)[1];
    const Id sample =
        explicit_lod ? ctx.OpImageSampleDrefExplicitLod(scalar, sampled, coords, dref, operands.Mask(), operands.Ids())
                     : ctx.OpImageSampleDrefImplicitLod(scalar, sampled, coords, dref, operands.Mask(), operands.Ids());
    return DepthResult(ctx, handle, sample);
}

}  // namespace

// Both must have been rewritten by resource patching.
Id EmitImageHandle(EmitContext&, const IR::Value&, const IR::Value&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

Id EmitImageSampleRaw(EmitContext&, IR::Inst*, const IR::Value&, const IR::Value&, const IR::Value&, const IR::Value&,
                      const IR::Value&, const IR::Value&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, Id bias,
                              const IR::Value& offset) {
    if (!ctx.ImplicitLodAllowed()) {
        ctx.SampleAtLevelZero();
        return EmitImageSampleExplicitLod(ctx, inst, handle, coords, LevelZero(ctx, bias), offset);
    }
    const ImageOperands operands = LevelAndOffset(ctx, spv::ImageOperandsMask::Bias, bias, offset);
    const Id sampled = SampledImage(ctx, handle);
    return ToF32x4(ctx, handle, ctx.OpImageSampleImplicitLod(ResultType(ctx, handle), sampled, coords,
                                                             operands.Mask(), operands.Ids()));
}

Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id lod,
                              const IR::Value& offset) {
    const ImageOperands operands = LevelAndOffset(ctx, spv::ImageOperandsMask::Lod, lod, offset);
    const Id sampled = SampledImage(ctx, handle);
    return ToF32x4(ctx, handle, ctx.OpImageSampleExplicitLod(ResultType(ctx, handle), sampled, coords,
                                                             operands.Mask(), operands.Ids()));
}

Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id dref, Id bias,
                                  const IR::Value& offset) {
    if (!ctx.ImplicitLodAllowed()) {
        ctx.SampleAtLevelZero();
        return DepthCompare(ctx, handle, coords, dref, LevelZero(ctx, bias), offset, true);
    }
    return DepthCompare(ctx, handle, coords, dref, bias, offset, false);
}

Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id dref, Id lod,
                                  const IR::Value& offset) {
    return DepthCompare(ctx, handle, coords, dref, lod, offset, true);
}

Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, uint32_t handle, Id coords, const IR::Value& offset) {
    ImageOperands operands;
    operands.AddOffset(ctx, offset, true);
    const auto flags = inst->Flags<IR::TextureInstInfo>();
    const Id component = ctx.Constant(ctx.u32_types[1], static_cast<uint32_t>(flags.gather_comp));
    const Id sampled = SampledImage(ctx, handle);
    return ToF32x4(ctx, handle, ctx.OpImageGather(ResultType(ctx, handle), sampled, coords, component,
                                                  operands.Mask(), operands.Ids()));
}

Id EmitImageGatherDref(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, const IR::Value& offset, Id dref) {
    ImageOperands operands;
    operands.AddOffset(ctx, offset, true);
    const Id sampled = SampledImage(ctx, handle);
    return ToF32x4(ctx, handle, ctx.OpImageDrefGather(ResultType(ctx, handle), sampled, coords, dref,
                                                      operands.Mask(), operands.Ids()));
}

Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst*, uint32_t handle, Id lod, bool has_mips) {
    const auto& texture = Texture(ctx, handle);
    // An image bound once per mip level answers for the level through its element.
    const Id image = LoadImage(ctx, handle, lod);
    const Id zero = ctx.const_u32_zero;
    // Vulkan allows the level query only on sampled images; a storage view holds exactly one level.
    const Id levels = !has_mips           ? zero
                      : texture.is_storage ? ctx.const_u32_one
                                           : ctx.OpImageQueryLevels(ctx.u32_types[1], image);
    const auto size = [&](size_t components, bool always_plain) {
        const Id type = ctx.u32_types[components];
        return texture.is_storage || always_plain ? ctx.OpImageQuerySize(type, image)
                                                  : ctx.OpImageQuerySizeLod(type, image, lod);
    };
    const Id u32 = ctx.u32_types[1];
    const Id u32x4 = ctx.u32_types[4];
    switch (texture.view_type) {
    case AmdGpu::ImageType::Color1D:
        return ctx.OpCompositeConstruct(u32x4, size(1, false), zero, zero, levels);
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color1DArray:
    case AmdGpu::ImageType::Color2DMsaa: {
        const Id s = size(2, texture.view_type == AmdGpu::ImageType::Color2DMsaa);
        const Id x = ctx.OpCompositeExtract(u32, s, 0u);
        const Id y = ctx.OpCompositeExtract(u32, s, 1u);
        return ctx.OpCompositeConstruct(u32x4, x, y, zero, levels);
    }
    case AmdGpu::ImageType::Color3D:
    case AmdGpu::ImageType::Color2DArray: {
        const Id s = size(3, false);
        const Id x = ctx.OpCompositeExtract(u32, s, 0u);
        const Id y = ctx.OpCompositeExtract(u32, s, 1u);
        const Id z = ctx.OpCompositeExtract(u32, s, 2u);
        return ctx.OpCompositeConstruct(u32x4, x, y, z, levels);
    }
    default:
        UNREACHABLE_MSG("SPIR-V Instruction");
    }
}

Id EmitImageQueryLod(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords) {
    // The image is combined with its sampler either way, which must exist.
    const Id sampled = SampledImage(ctx, handle);
    if (!ctx.ImplicitLodAllowed()) {
        ctx.SampleAtLevelZero();
        return ctx.ConstantComposite(ctx.f32_types[2], ctx.const_f32_zero, ctx.const_f32_zero);
    }
    return ctx.OpImageQueryLod(ctx.f32_types[2], sampled, coords);
}

Id EmitImageGradient(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id derivatives_dx, Id derivatives_dy,
                     const IR::Value& offset, Id) {
    ImageOperands operands;
    if (Present(derivatives_dx) && Present(derivatives_dy)) {
        operands.Add(spv::ImageOperandsMask::Grad, derivatives_dx, derivatives_dy);
    }
    operands.AddOffset(ctx, offset, false);
    const Id sampled = SampledImage(ctx, handle);
    return ToF32x4(ctx, handle, ctx.OpImageSampleExplicitLod(ResultType(ctx, handle), sampled, coords,
                                                             operands.Mask(), operands.Ids()));
}

Id EmitImageRead(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id lod, Id ms) {
    const auto& texture = Texture(ctx, handle);
    // An image bound once per mip level is read from the element of the lod, which then needs no Lod operand.
    const bool per_mip = texture.mip_binding == 1;
    const Id image = LoadImage(ctx, handle, lod);
    if (per_mip) {
        lod = Id{};
    }
    const Id result_type = ResultType(ctx, handle);
    ImageOperands operands;
    Id texel;
    if (texture.is_storage) {
        if (Present(lod)) {
            if (!ctx.profile.supports_image_load_store_lod) {
                UNREACHABLE_MSG("Unsupported ImageRead with Lod");
            }
            operands.Add(spv::ImageOperandsMask::Lod, lod);
        }
        texel = ctx.OpImageRead(result_type, image, coords, operands.Mask(), operands.Ids());
    } else if (texture.view_type == AmdGpu::ImageType::Color2DMsaa) {
        if (Present(ms)) {
            // The sample index wraps at the image's sample count.
            const Id u32 = ctx.u32_types[1];
            operands.Add(spv::ImageOperandsMask::Sample, ctx.OpUMod(u32, ms, ctx.OpImageQuerySamples(u32, image)));
        }
        texel = ctx.OpImageFetch(result_type, image, coords, operands.Mask(), operands.Ids());
    } else {
        if (Present(lod)) {
            operands.Add(spv::ImageOperandsMask::Lod, lod);
        }
        if (Present(ms)) {
            // A Sample operand is only valid on a multisampled image, so the index is dropped.
            LOG_ERROR("Render.Recompiler", "image is not MS but ms operand is provided");
        }
        texel = ctx.OpImageFetch(result_type, image, coords, operands.Mask(), operands.Ids());
    }
    return ToF32x4(ctx, handle, texel);
}

void EmitImageWrite(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id lod, Id ms, Id color) {
    const auto& texture = Texture(ctx, handle);
    ImageOperands operands;
    const bool per_mip = texture.mip_binding == 1;
    if (Present(lod) && !ctx.profile.supports_image_load_store_lod) {
        // Without image load/store with a lod, each mip level is bound as its own image.
        LOG_WARNING("Render", "Fallback for ImageWrite with LOD");
        ASSERT(per_mip);
    }
    if (Present(lod) && !per_mip) {
        operands.Add(spv::ImageOperandsMask::Lod, lod);
    }
    if (Present(ms)) {
        operands.Add(spv::ImageOperandsMask::Sample, ms);
    }
    const Id image = LoadImage(ctx, handle, lod);
    const Id texel = texture.is_integer ? ctx.OpBitcast((*texture.data_types)[4], color) : color;
    ctx.OpImageWrite(image, coords, texel, operands.Mask(), operands.Ids());
}

Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst*, Id cube_coords) {
    if (!ctx.profile.supports_gcn_shader) {
        UNREACHABLE_MSG("SPIR-V Instruction");
    }
    // CubeFaceIndexAMD of the SPV_AMD_gcn_shader set.
    constexpr uint32_t kCubeFaceIndexAMD = 1;
    return ctx.OpExtInst(ctx.f32_types[1], ctx.ImportExtInst("SPV_AMD_gcn_shader"), kCubeFaceIndexAMD, cube_coords);
}

}  // namespace Shader::Backend::SPIRV
