// The state of one SPIR-V module under construction: the module itself plus the types, constants, interface
// variables, resources and helper functions that the per-opcode emitters use ready-made.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <boost/container/small_vector.hpp>
#include <sirit/sirit.h>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/pixel_format.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

using Sirit::Id;

// A scalar type and its 2-, 3- and 4-component vectors, addressed by component count 1 to 4.
class TypeFamily {
public:
    Id& operator[](size_t count) {
        return ids[count - 1];
    }
    const Id& operator[](size_t count) const {
        return ids[count - 1];
    }

private:
    std::array<Id, 4> ids{};
};

// What the attribute emitters need to reach one attribute.
struct AttributeRecord {
    std::array<Id, 3> ids{};
    Id pointer_type;
    Id component_type;
    uint32_t num_components = 0;
    bool is_integer = false;
    bool values_loaded = false;
    bool is_array = false;
};

class EmitContext final : public Sirit::Module {
public:
    explicit EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, Info& info, Bindings& binding);
    ~EmitContext();

    EmitContext(const EmitContext&) = delete;
    EmitContext& operator=(const EmitContext&) = delete;

    // The id of an IR value: an instruction's definition or a constant for an immediate.
    Id Def(const IR::Value& value);

    Id DefineVariable(Id type, std::optional<spv::BuiltIn> builtin, spv::StorageClass storage,
                      std::optional<Id> initializer = std::nullopt);

    // Prologue work: instructions of the entry function, so not made by the constructor.
    void DefineAmdPerVertexAttribs();
    void DefineWorkgroupIndex();
    void DefineBufferProperties();

    // One u32 of the flat user-data buffer.
    Id EmitFlatbufferLoad(Id dword_index);
    // The byte size of the buffer whose V# starts at dword `sharp_dword` of the flat user-data buffer.
    Id GetBufferSize(uint32_t sharp_dword);

    // A hardware vertex shader that records its positions in the object-motion history.
    bool UsesObjectMotion() const;

    // A compute shader with implicit-LOD image instructions that declares derivatives over groups of four
    // consecutive invocations, as the console's waves form their quads: the device offers them and the workgroup
    // holds a multiple of four invocations.
    bool UsesComputeDerivatives() const;
    // Implicit-LOD image instructions are valid here: fragment shaders, and compute shaders with derivatives.
    // Elsewhere a sample takes level 0 (plus its bias) and a level query gives 0; SampleAtLevelZero says so once.
    bool ImplicitLodAllowed() const;
    void SampleAtLevelZero();

    AttributeRecord GetAttributeInfo(AmdGpu::NumberFormat format, Id id, uint32_t num_components, bool output,
                                     bool loaded, bool array);

    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    Bindings& binding;
    HwStage stage;
    SwStage l_stage;
    Id current_label;
    // The object-motion buffer addresses as they were when this module was started.
    uint64_t motion_positions_address;
    uint64_t motion_params_address;
    bool level_zero_reported = false;

    Id void_type;
    Id u8_type;
    Id s8_type;
    Id u16_type;
    Id s16_type;
    Id u64_type;
    TypeFamily f16_types;
    TypeFamily f32_types;
    TypeFamily f64_types;
    TypeFamily s32_types;
    TypeFamily u32_types;
    TypeFamily bool_types;

    Id full_result_i32x2;
    Id full_result_u32x2;
    Id frexp_result_f32;
    Id frexp_result_f64;

    Id input_f32;
    Id input_u32;
    Id input_s32;
    Id output_f32;
    Id output_u32;
    Id output_s32;
    Id physical_u32_ptr;

    Id const_true;
    Id const_false;
    Id const_u8_one;
    Id const_u8_zero;
    Id const_u16_zero;
    Id const_u32_one;
    Id const_u32_zero;
    Id const_f32_zero;
    Id const_u64_one;
    Id const_u64_zero;
    Id const_two_pi;

    boost::container::small_vector<Id, 16> interfaces;

    Id output_position;
    Id output_point_size;
    Id clip_distances;
    Id cull_distances;
    Id layer;
    Id output_viewport_index;
    Id vertex_index;
    Id instance_index;
    Id base_vertex;
    Id base_instance;
    Id workgroup_id;
    Id num_workgroups;
    Id local_invocation_id;
    Id local_invocation_index;
    Id workgroup_index;
    Id subgroup_local_invocation_id;
    Id subgroup_mask_lt;
    Id primitive_id;
    Id invocation_id;
    Id patch_vertices;
    Id tess_coord;
    Id tess_level_outer;
    Id tess_level_inner;
    Id frag_coord;
    Id front_facing;
    Id helper_invocation;
    Id sample_index;
    Id sample_mask_in;
    Id sample_mask_out;
    Id frag_depth;
    Id frag_stencil_ref;
    Id bary_coord;
    Id bary_smooth_amd;
    Id bary_smooth_centroid_amd;
    Id bary_smooth_sample_amd;
    Id bary_pull_model_amd;
    Id bary_no_persp;
    Id bary_no_persp_sample;
    Id gl_in;
    Id in_attrs;
    Id out_attrs;
    std::array<Id, 30> patch_vars{};
    Id motion_cur_out;
    Id motion_prev_out;
    Id motion_vector;
    Id motion_cur_in;
    Id motion_prev_in;

    std::array<AttributeRecord, 32> input_attribs{};
    std::array<AttributeRecord, 32> output_attribs{};
    std::array<AttributeRecord, 8> color_outputs{};

    Id push_data_block;

    Id f32_to_uf11;
    Id f32_to_uf10;
    Id uf11_to_f32;
    Id uf10_to_f32;
    Id get_bda_pointer;
    Id read_const;
    Id read_const_dynamic;
    bool warned_unflattened_read = false;

    struct BufferView {
        Id id;
        Id pointer_type;
    };
    struct BufferDefinition {
        uint32_t slot = 0;
        BufferType buffer_type = BufferType::Guest;
        Id offset;
        Id offset_words;
        Id offset_dwords;
        Id offset_qwords;
        BufferView u8_view;
        BufferView u16_view;
        BufferView u32_view;
        BufferView f32_view;
        BufferView u64_view;
    };
    boost::container::small_vector<BufferDefinition, 16> buffers;
    struct TextureDefinition {
        const TypeFamily* data_types;
        Id id;
        Id sampled_type;
        Id image_type;
        AmdGpu::ImageType view_type;
        bool is_integer;
        bool is_storage;
        uint16_t mip_binding;
    };
    boost::container::small_vector<TextureDefinition, 8> textures;
    boost::container::small_vector<Id, 4> samplers;
    Id sampler_type;
    Id sampler_ptr;
    Id image_u32_ptr;
    Id image_f32_ptr;

    struct SharedMemory {
        Id variable;
        Id element_pointer;
        Id block_pointer;
    };
    SharedMemory shared_u16;
    SharedMemory shared_u32;
    SharedMemory shared_u64;

    int32_t flatbuf_index = -1;
    int32_t bda_pagetable_index = -1;
    int32_t fault_buffer_index = -1;

    std::unordered_map<uint32_t, uint32_t> block_exit_labels;

private:
    void DefineArithmeticTypes();
    void DefinePushDataBlock();
    void DefineInputs();
    void DefineOutputs();
    void DefineVertexBlock();
    void DefineGraphicsInputs();
    void DefineFragmentInputs();
    void DefineVertexAttributes();
    void DefineFragmentOutputs();
    void DefineTessControlOutputs();
    Id DefineLocation(Id type, spv::StorageClass storage, uint32_t location, std::string_view name);
    void DefineBuffers();
    BufferView DefineBuffer(bool is_written, bool coherent, uint32_t shift, BufferType type, Id element);
    void DefineImagesAndSamplers();
    void DefineSharedMemory();
    void DefineFunctions();
    Id DefineFloat32ToUfloatM5(uint32_t mantissa_bits, std::string_view name);
    Id DefineUfloatM5ToFloat32(uint32_t mantissa_bits, std::string_view name);
    Id DefineGetBdaPointer();
    Id DefineReadConst(bool dynamic);

    bool IsRead(IR::Attribute attribute) const;
    bool IsComponentRead(IR::Attribute attribute, uint32_t component) const;
    bool IsStored(IR::Attribute attribute) const;
    bool IsComponentStored(IR::Attribute attribute, uint32_t component) const;

    boost::container::small_vector<Id, 8> decorated_arrays;
};

// The number format a shader sees for a descriptor of this raw number format and data format.
AmdGpu::NumberFormat EffectiveNumberFormat(AmdGpu::NumberFormat format, uint32_t data_format);

// The component family of a number format: s32 for Sint, u32 for Uint, f32 for the others.
const TypeFamily& GetAttributeType(EmitContext& ctx, AmdGpu::NumberFormat format);

// The SPIR-V image type of an image resource bound as `bound`, with `format` as its storage format.
Id ImageType(EmitContext& ctx, const ImageResource& image, Id sampled_type, AmdGpu::ImageType bound,
             spv::ImageFormat format);

}  // namespace Shader::Backend::SPIRV
