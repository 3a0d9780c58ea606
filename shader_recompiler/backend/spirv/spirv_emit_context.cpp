/*
 * Constructing the context builds the module's global part in one pass: arithmetic types and
 * constants first, then the push-constant block, stage inputs and outputs, shared memory, buffers,
 * images and helper functions. The later steps take their ids from members that the earlier ones
 * filled, so the order of the constructor's calls matters. Shader info, runtime info and profile
 * decide what gets declared, and a member whose declaration was skipped keeps its default id.
 * Three further methods emit real instructions and so have to wait until the entry function is
 * open; they turn declared variables into loaded values. During translation, Def maps IR values to
 * ids, and the flat-buffer helpers read descriptor words.
 */
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/motion_vectors.h"

namespace Shader::Backend::SPIRV {

namespace {

// The IR type enumerators double as bits here: DefineBuffers and DefineBufferProperties test them
// against a buffer's used_types mask, which can hold several at once.
constexpr uint32_t kTypeU8 = static_cast<uint32_t>(IR::Type::U8);
constexpr uint32_t kTypeU16 = static_cast<uint32_t>(IR::Type::U16);
constexpr uint32_t kTypeU32 = static_cast<uint32_t>(IR::Type::U32);
constexpr uint32_t kTypeU64 = static_cast<uint32_t>(IR::Type::U64);
constexpr uint32_t kTypeF32 = static_cast<uint32_t>(IR::Type::F32);

// `counter` is the buffer-slot counter after the buffer took its slot.
std::string BufferName(BufferType type, uint32_t counter) {
    switch (type) {
    case BufferType::Guest:
        // Counting starts at 1 in these names when the binding counter starts at 0, because
        // DefineBuffers has already advanced it: slot 0 becomes ssbo_1. The offset names made in
        // DefineBufferProperties use the slot itself, so ssbo_1 pairs with buf0_off.
        return fmt::format("ssbo_{}", counter);
    case BufferType::Flatbuf:
        return "srt_flatbuf";
    case BufferType::BdaPagetable:
        return "bda_pagetable";
    case BufferType::FaultBuffer:
        return "fault_buffer";
    case BufferType::GdsBuffer:
        return "gds_buffer";
    case BufferType::SharedMemory:
        return "ssbo_shmem";
    case BufferType::ClipPlanes:
        return "clip_planes";
    }
    UNREACHABLE_MSG("Buffer type {}", static_cast<uint32_t>(type));
}

}  // namespace

// The context keeps references to all four arguments, so they must outlive it. The binding
// counters are advanced in place, which lets numbering continue across modules that share one
// Bindings object. The motion addresses are copied in the initializer list because
// UsesObjectMotion already needs them in the body's first statement.
EmitContext::EmitContext(const Profile& profile_, const RuntimeInfo& runtime_info_, Info& info_, Bindings& binding_)
    : Sirit::Module(profile_.spirv_version), info{info_}, runtime_info{runtime_info_}, profile{profile_},
      binding{binding_}, stage{info_.hw_stage}, l_stage{info_.sw_stage},
      motion_positions_address{MotionVectors::positions_address}, motion_params_address{MotionVectors::params_address} {
    // Either feature works with raw 64-bit buffer addresses, which SPIR-V permits only under the
    // physical storage buffer addressing model. Other shaders stay with logical addressing.
    const bool physical = info.uses_dma || UsesObjectMotion();
    SetMemoryModel(physical ? spv::AddressingModel::PhysicalStorageBuffer64 : spv::AddressingModel::Logical,
                   spv::MemoryModel::GLSL450);
    // Stores the shader hash as a debug string, so a dumped module can be matched with the hash
    // printed in log messages.
    String(fmt::format("{:#x}", info.shader_hash));
    AddCapability(spv::Capability::Shader);
    DefineArithmeticTypes();
    DefinePushDataBlock();
    DefineInputs();
    DefineOutputs();
    DefineSharedMemory();
    DefineBuffers();
    DefineImagesAndSamplers();
    DefineFunctions();
}

EmitContext::~EmitContext() = default;

// SPIR-V requires the workgroup size to be a multiple of four for linear derivative groups. A size
// of 8x8x1 gives 64 and passes; 3x3x1 gives 9, leaves a remainder of 1 and fails. The product is
// taken in 64 bits so that large sizes cannot wrap to a false multiple. The sizes are read only
// after the stage has tested as compute.
bool EmitContext::UsesComputeDerivatives() const {
    const auto& size = runtime_info.cs_info.workgroup_size;
    return l_stage == SwStage::Compute && info.uses_implicit_lod && profile.supports_compute_derivative_group_linear &&
           (uint64_t{size[0]} * size[1] * size[2]) % 4 == 0;
}

bool EmitContext::ImplicitLodAllowed() const {
    return l_stage == SwStage::Fragment || UsesComputeDerivatives();
}

// Only reports; no instruction is emitted here, so the caller has to pick level 0 itself. The flag
// limits the warning to one per module, however many samples are affected.
void EmitContext::SampleAtLevelZero() {
    if (level_zero_reported)
        return;
    level_zero_reported = true;
    LOG_WARNING("Render.Recompiler",
                "Shader {:#x}: implicit-LOD image sampling without derivatives in this stage; sampled at level 0",
                info.shader_hash);
}

// Testing the stages first means the hardware vertex info is looked at only for a shader that runs
// as one. Because the address is the copy taken at construction, the answer stays the same for the
// memory model and for the outputs; a change in between would otherwise leave the two in
// disagreement.
bool EmitContext::UsesObjectMotion() const {
    return l_stage == SwStage::Vertex && stage == HwStage::Vertex && runtime_info.hw_vs_info.object_motion == 1 &&
           motion_positions_address != 0;
}

void EmitContext::DefineArithmeticTypes() {
    void_type = Name(TypeVoid(), "void_id");
    bool_types[1] = Name(TypeBool(), "bool_id");
    u8_type = Name(TypeUInt(8), "u8_id");
    s8_type = Name(TypeSInt(8), "i8_id");
    u16_type = Name(TypeUInt(16), "u16_id");
    s16_type = Name(TypeSInt(16), "i16_id");
    // The 16-bit and 64-bit float families are filled only on demand, since declaring such a type
    // obliges the module to declare the matching capability. Without the flag their ids stay null
    // and must not be used.
    if (info.uses_fp16) {
        f16_types[1] = Name(TypeFloat(16), "f16_id");
    }
    if (info.uses_fp64) {
        f64_types[1] = Name(TypeFloat(64), "f64_id");
    }
    f32_types[1] = Name(TypeFloat(32), "f32_id");
    s32_types[1] = Name(TypeSInt(32), "i32_id");
    u32_types[1] = Name(TypeUInt(32), "u32_id");
    u64_type = Name(TypeUInt(64), "u64_id");

    for (uint32_t count = 2; count <= 4; ++count) {
        // Builds on the scalar in entry 1, so the scalars above have to exist before the loop
        // runs. With count 3, the f32 family gets a vector named f32vec3_id.
        const auto vector = [&](TypeFamily& family, std::string_view prefix) {
            family[count] = Name(TypeVector(family[1], count), fmt::format("{}{}_id", prefix, count));
        };
        if (info.uses_fp16) {
            vector(f16_types, "f16vec");
        }
        if (info.uses_fp64) {
            vector(f64_types, "f64vec");
        }
        vector(f32_types, "f32vec");
        vector(s32_types, "i32vec");
        vector(u32_types, "u32vec");
        vector(bool_types, "bvec");
    }

    const Id u32 = u32_types[1];
    const Id f32 = f32_types[1];
    const Id s32 = s32_types[1];
    const_true = ConstantTrue(bool_types[1]);
    const_false = ConstantFalse(bool_types[1]);
    const_u8_one = Constant(u8_type, 1u);
    const_u8_zero = Constant(u8_type, 0u);
    const_u16_zero = Constant(u16_type, 0u);
    const_u32_one = Constant(u32, 1u);
    const_u32_zero = Constant(u32, 0u);
    const_f32_zero = Constant(f32, 0.0f);
    const_u64_one = Constant(u64_type, uint64_t{1});
    const_u64_zero = Constant(u64_type, uint64_t{0});
    // Given as a bit pattern so that the constant is exactly this float and does not depend on how
    // a decimal literal rounds.
    const_two_pi = Constant(f32, std::bit_cast<float>(0x40C90FDBu));

    input_f32 = Name(TypePointer(spv::StorageClass::Input, f32), "input_f32");
    input_u32 = Name(TypePointer(spv::StorageClass::Input, u32), "input_u32");
    input_s32 = Name(TypePointer(spv::StorageClass::Input, s32), "input_s32");
    output_f32 = Name(TypePointer(spv::StorageClass::Output, f32), "output_f32");
    output_u32 = Name(TypePointer(spv::StorageClass::Output, u32), "output_u32");
    output_s32 = Name(TypePointer(spv::StorageClass::Output, s32), "output_s32");

    // SPIR-V's extended multiply and carry instructions return a struct of two members of the same
    // type, hence these pairs. The frexp structs below hold the significand first and the integer
    // exponent second.
    full_result_i32x2 = Name(TypeStruct(s32, s32), "full_result_i32x2");
    full_result_u32x2 = Name(TypeStruct(u32, u32), "full_result_u32x2");
    frexp_result_f32 = Name(TypeStruct(f32, s32), "frexp_result_f32");
    if (info.uses_fp64) {
        frexp_result_f64 = Name(TypeStruct(f64_types[1], s32), "frexp_result_f64");
    }
    // Depends on DMA alone, although object motion also switches the module to physical
    // addressing. A shader that uses just object motion leaves this pointer type unset.
    if (info.uses_dma) {
        physical_u32_ptr = TypePointer(spv::StorageClass::PhysicalStorageBuffer, u32);
    }
}

// The type passed in is the pointee; the pointer type is made here. The variable also joins the
// interface list, since from SPIR-V 1.4 on an entry point must list all global variables it uses,
// not just inputs and outputs.
Id EmitContext::DefineVariable(Id type, std::optional<spv::BuiltIn> builtin, spv::StorageClass storage,
                               std::optional<Id> initializer) {
    const Id variable = AddGlobalVariable(TypePointer(storage, type), storage, initializer);
    if (builtin) {
        Decorate(variable, spv::Decoration::BuiltIn, *builtin);
    }
    interfaces.push_back(variable);
    return variable;
}

void EmitContext::DefinePushDataBlock() {
    const Id f32 = f32_types[1];
    const Id u32 = u32_types[1];
    const Id u32x4 = u32_types[4];
    // The member types, names and offsets are three parallel lists, so a change to one has to be
    // made in all of them, and in the data written on the CPU side. The last member starts at byte
    // 124 and ends at 128, the push-constant size that Vulkan guarantees; another member would
    // exceed it.
    const std::array<Id, 13> members{f32, f32, f32, f32, u32x4, u32x4, u32x4, u32x4,
                                     u32x4, u32x4, u32_types[2], u32, u32};
    static constexpr std::array<std::string_view, 13> kNames{
        "xoffset",  "yoffset",      "xscale",       "yscale",       "ud_regs0",     "ud_regs1",   "ud_regs2",
        "ud_regs3", "buf_offsets0", "buf_offsets1", "buf_offsets2", "motion_param", "scene_size"};
    static constexpr std::array<uint32_t, 13> kOffsets{0, 4, 8, 12, 16, 32, 48, 64, 80, 96, 112, 120, 124};
    const Id block = Name(TypeStruct(members), "AuxData");
    Decorate(block, spv::Decoration::Block);
    for (uint32_t member = 0; member < members.size(); ++member) {
        MemberName(block, member, kNames[member]);
        MemberDecorate(block, member, spv::Decoration::Offset, kOffsets[member]);
    }
    push_data_block = DefineVariable(block, std::nullopt, spv::StorageClass::PushConstant);
    Name(push_data_block, "push_data");
}

// The load and store tables hold one bit mask per attribute, with bit n standing for component n.
// A mask of 0b0010 makes IsRead true while IsComponentRead is true for component 1 and false for
// component 0.
bool EmitContext::IsRead(IR::Attribute attribute) const {
    return info.attribute_loads[static_cast<size_t>(attribute)] != 0;
}

bool EmitContext::IsComponentRead(IR::Attribute attribute, uint32_t component) const {
    return (info.attribute_loads[static_cast<size_t>(attribute)] >> component & 1) != 0;
}

bool EmitContext::IsStored(IR::Attribute attribute) const {
    return info.attribute_stores[static_cast<size_t>(attribute)] != 0;
}

bool EmitContext::IsComponentStored(IR::Attribute attribute, uint32_t component) const {
    return (info.attribute_stores[static_cast<size_t>(attribute)] >> component & 1) != 0;
}

void EmitContext::DefineInputs() {
    constexpr auto kInput = spv::StorageClass::Input;
    const Id u32 = u32_types[1];
    if (info.uses_lane_id) {
        subgroup_local_invocation_id = DefineVariable(u32, spv::BuiltIn::SubgroupLocalInvocationId, kInput);
        // Vulkan wants integer inputs of a fragment shader decorated Flat. This variable is shared
        // by all stages, so the decoration is applied without looking at the stage.
        Decorate(subgroup_local_invocation_id, spv::Decoration::Flat);
    }
    // The masked lane count of the high half reads only component 1.
    if (IsRead(IR::Attribute::SubgroupLtMask)) {
        subgroup_mask_lt = DefineVariable(u32_types[4], spv::BuiltIn::SubgroupLtMask, kInput);
        Decorate(subgroup_mask_lt, spv::Decoration::Flat);
    }
    switch (l_stage) {
    case SwStage::Vertex:
        vertex_index = DefineVariable(u32, spv::BuiltIn::VertexIndex, kInput);
        instance_index = DefineVariable(u32, spv::BuiltIn::InstanceIndex, kInput);
        if (IsComponentRead(IR::Attribute::BaseVertex, 0)) {
            base_vertex = DefineVariable(u32, spv::BuiltIn::BaseVertex, kInput);
        }
        if (IsComponentRead(IR::Attribute::BaseInstance, 0)) {
            base_instance = DefineVariable(u32, spv::BuiltIn::BaseInstance, kInput);
        }
        DefineGraphicsInputs();
        break;
    case SwStage::Compute:
        // The flat workgroup index is computed from both the id and the counts, so reading it
        // pulls in the two variables even if the shader never reads the id directly.
        // DefineWorkgroupIndex relies on this.
        if (IsRead(IR::Attribute::WorkgroupIndex) || IsRead(IR::Attribute::WorkgroupId)) {
            workgroup_id = DefineVariable(u32_types[3], spv::BuiltIn::WorkgroupId, kInput);
        }
        if (IsRead(IR::Attribute::WorkgroupIndex)) {
            num_workgroups = DefineVariable(u32_types[3], spv::BuiltIn::NumWorkgroups, kInput);
        }
        if (IsRead(IR::Attribute::LocalInvocationId)) {
            local_invocation_id = DefineVariable(u32_types[3], spv::BuiltIn::LocalInvocationId, kInput);
        }
        if (IsComponentRead(IR::Attribute::LocalInvocationIndex, 0)) {
            local_invocation_index = DefineVariable(u32, spv::BuiltIn::LocalInvocationIndex, kInput);
        }
        break;
    default:
        DefineGraphicsInputs();
        break;
    }
}

void EmitContext::DefineVertexBlock() {
    constexpr auto kOutput = spv::StorageClass::Output;
    const Id f32 = f32_types[1];
    output_position = DefineVariable(f32_types[4], spv::BuiltIn::Position, kOutput);
    // With emulation on, a shader that runs directly as the hardware vertex stage gets no
    // ClipDistance built-in. DefineOutputs then fills clip_distances with an ordinary vec4 output
    // instead, so code that writes the member has to know which of the two shapes it holds.
    const bool emulated_clip = l_stage == SwStage::Vertex && stage == HwStage::Vertex && profile.emulates_clip_distance;
    const auto distances = [&](spv::BuiltIn builtin) {
        const Id type = TypeArray(f32, Constant(u32_types[1], 8u));
        // The zero initializer gives a defined value to elements the shader never writes. Zero is
        // harmless because clipping and culling act on negative distances.
        const std::array<Id, 8> zeros{const_f32_zero, const_f32_zero, const_f32_zero, const_f32_zero,
                                      const_f32_zero, const_f32_zero, const_f32_zero, const_f32_zero};
        return DefineVariable(type, builtin, kOutput, ConstantComposite(type, zeros));
    };
    if (IsStored(IR::Attribute::ClipDistance) && !emulated_clip) {
        clip_distances = distances(spv::BuiltIn::ClipDistance);
    }
    if (IsStored(IR::Attribute::CullDistance)) {
        cull_distances = distances(spv::BuiltIn::CullDistance);
    }
    if (IsStored(IR::Attribute::PointSize)) {
        output_point_size = DefineVariable(f32, spv::BuiltIn::PointSize, kOutput);
    }
    if (IsStored(IR::Attribute::RenderTargetIndex)) {
        layer = DefineVariable(u32_types[1], spv::BuiltIn::Layer, kOutput);
    }
    if (IsStored(IR::Attribute::ViewportIndex)) {
        output_viewport_index = DefineVariable(u32_types[1], spv::BuiltIn::ViewportIndex, kOutput);
    }
}

void EmitContext::DefineOutputs() {
    switch (l_stage) {
    case SwStage::Vertex:
    case SwStage::TessellationEval:
    case SwStage::Geometry: {
        DefineVertexBlock();
        if (l_stage == SwStage::Vertex && stage == HwStage::Local) {
            // A vertex shader feeding tessellation writes its outputs to one array.
            const uint32_t vectors = (runtime_info.ls_output_stride + 15) / 16;
            if (vectors > 0) {
                out_attrs = DefineVariable(TypeArray(f32_types[4], Constant(u32_types[1], vectors)), std::nullopt,
                                           spv::StorageClass::Output);
                Decorate(out_attrs, spv::Decoration::Location, 0u);
                Name(out_attrs, "out_attrs");
            }
            break;
        }
        const bool clip_attribute = l_stage == SwStage::Vertex && stage == HwStage::Vertex &&
                                    profile.emulates_clip_distance && IsStored(IR::Attribute::ClipDistance);
        // Emulated clip distances occupy location 0, which moves the parameters up by one:
        // parameter 0 goes to location 1 and parameter 3 to location 4. The names and the
        // output_attribs index keep the unshifted number.
        const uint32_t shift = clip_attribute ? 1 : 0;
        for (uint32_t param = 0; param < output_attribs.size(); ++param) {
            // A geometry shader declares a contiguous run whose length comes from its copy shader.
            // The other stages declare just the parameters they store and keep the gaps: storing 0
            // and 2 yields nothing for 1.
            const bool declared = l_stage == SwStage::Geometry ? param < info.copy_shader_data.num_attrs
                                                               : IsStored(IR::ParamAttribute(param));
            if (!declared) {
                continue;
            }
            const Id variable = DefineVariable(f32_types[4], std::nullopt, spv::StorageClass::Output);
            Decorate(variable, spv::Decoration::Location, param + shift);
            Name(variable, fmt::format("out_attr{}", param));
            // Only the first id is used for an output: the vec4 variable itself. The pointer and
            // component types are scalar, so emitters can address one component at a time.
            output_attribs[param] = {{variable}, output_f32, f32_types[1], 4, false, false, false};
        }
        if (UsesObjectMotion()) {
            // These locations are fixed and do not take the shift applied to the parameters.
            motion_cur_out = DefineLocation(f32_types[4], spv::StorageClass::Output, 30, "motion_cur");
            motion_prev_out = DefineLocation(f32_types[4], spv::StorageClass::Output, 31, "motion_prev");
        }
        if (clip_attribute) {
            // The emulated clip distances travel in their own member, never in a parameter's record, so that
            // writes to a parameter cannot reach them.
            clip_distances = DefineVariable(f32_types[4], std::nullopt, spv::StorageClass::Output);
            Decorate(clip_distances, spv::Decoration::Location, 0u);
            Name(clip_distances, "cldist_attr0");
        }
        break;
    }
    case SwStage::Fragment:
        DefineFragmentOutputs();
        break;
    case SwStage::TessellationControl:
        DefineTessControlOutputs();
        break;
    case SwStage::Compute:
        break;
    default:
        UNREACHABLE();
    }
}

EmitContext::BufferView EmitContext::DefineBuffer(bool is_written, bool coherent, uint32_t shift, BufferType type,
                                                  Id element) {
    // Identical type declarations yield the same id within a module, so two buffers with the same
    // element type share array and block. Decorating them again would put duplicate decorations on
    // one id, which is why the array is remembered after its first use.
    const Id array = TypeRuntimeArray(element);
    const Id block = TypeStruct(array);
    if (std::find(decorated_arrays.begin(), decorated_arrays.end(), array) == decorated_arrays.end()) {
        Decorate(array, spv::Decoration::ArrayStride, 1u << shift);
        Decorate(block, spv::Decoration::Block);
        MemberName(block, 0, "data");
        MemberDecorate(block, 0, spv::Decoration::Offset, 0u);
        decorated_arrays.push_back(array);
    }
    const Id block_pointer = TypePointer(spv::StorageClass::StorageBuffer, block);
    const Id element_pointer = TypePointer(spv::StorageClass::StorageBuffer, element);
    const Id variable = AddGlobalVariable(block_pointer, spv::StorageClass::StorageBuffer);
    // Views of one buffer with different element types are separate variables on the same binding.
    // The caller advances the counter only after the last view.
    Decorate(variable, spv::Decoration::Binding, binding.binding);
    Decorate(variable, spv::Decoration::DescriptorSet, 0u);
    // Coherence matters only for buffers the shader writes, so a read-only buffer is marked
    // NonWritable and its coherent flag is ignored.
    if (!is_written) {
        Decorate(variable, spv::Decoration::NonWritable);
    } else if (coherent) {
        Decorate(variable, spv::Decoration::Coherent);
    }
    Name(variable, BufferName(type, binding.buffer_slot));
    interfaces.push_back(variable);
    return {variable, element_pointer};
}

void EmitContext::DefineBuffers() {
    for (size_t index = 0; index < info.buffers.size(); ++index) {
        const BufferResource& buffer = info.buffers[index];
        const std::array<uint32_t, 4> sharp = buffer.GetSharpWords(info);
        // Remembers where the special buffers land, so that helpers can reach them by index; if a
        // type occurred twice, the last one would win. The index is valid for the buffers list
        // too, since the loop adds one definition per resource in the same order.
        switch (buffer.buffer_type) {
        case BufferType::FaultBuffer:
            fault_buffer_index = static_cast<int32_t>(index);
            break;
        case BufferType::BdaPagetable:
            bda_pagetable_index = static_cast<int32_t>(index);
            break;
        case BufferType::Flatbuf:
            flatbuf_index = static_cast<int32_t>(index);
            break;
        default:
            break;
        }
        BufferDefinition& definition = buffers.emplace_back();
        // Special buffers consume a slot as well, so the slot numbers of guest buffers can have
        // gaps.
        definition.slot = binding.buffer_slot++;
        definition.buffer_type = buffer.buffer_type;
        // Shared memory backed by a buffer counts as coherent in any case. Other buffers do when
        // bits 27 to 29 of their fourth descriptor word hold the value 3.
        const bool coherent = buffer.buffer_type == BufferType::SharedMemory || ((sharp[3] >> 27) & 7) == 3;
        struct ViewKind {
            uint32_t type_bit;
            uint32_t shift;
            Id element;
            BufferView BufferDefinition::*view;
        };
        const std::array<ViewKind, 5> kinds{{
            {kTypeU64, 3, u64_type, &BufferDefinition::u64_view},
            {kTypeU32, 2, u32_types[1], &BufferDefinition::u32_view},
            {kTypeF32, 2, f32_types[1], &BufferDefinition::f32_view},
            {kTypeU16, 1, u16_type, &BufferDefinition::u16_view},
            {kTypeU8, 0, u8_type, &BufferDefinition::u8_view},
        }};
        for (const ViewKind& kind : kinds) {
            // One view is made per access type in the mask. The rest keep null ids, so an emitter
            // may use only a view whose bit was recorded for this buffer.
            if ((buffer.used_types & kind.type_bit) != 0) {
                definition.*kind.view =
                    DefineBuffer(buffer.is_written, coherent, kind.shift, buffer.buffer_type, kind.element);
            }
        }
        // Advances even when no view was declared, so binding numbers follow the resource list and
        // not the variables that were emitted.
        ++binding.binding;
    }
}

// Emits loads into the entry function, so it has to run once that function is open and before any
// buffer access that uses the offsets. The resulting ids are reused throughout the shader, which
// works because the entry block dominates the others. If the profile needs no offsets, the ids
// stay unset and accesses must do without them.
void EmitContext::DefineBufferProperties() {
    if (!profile.buffer_offsets_needed) {
        return;
    }
    const Id u32 = u32_types[1];
    const Id push_u32 = TypePointer(spv::StorageClass::PushConstant, u32);
    for (size_t index = 0; index < buffers.size(); ++index) {
        BufferDefinition& definition = buffers[index];
        if (definition.buffer_type != BufferType::Guest) {
            continue;
        }
        const uint32_t slot = definition.slot;
        if (slot >= PushData::kNumBufferSlots) {
            // The push data holds offset bytes for 40 slots only; such a buffer must be bound aligned.
            LOG_WARNING("Render.Recompiler", "Buffer slot {} has no offset byte in the push data", slot);
            continue;
        }
        // Offsets are packed one byte per slot, so a word covers four slots and a full vec4
        // sixteen. Slot 22 is found in the second offset member (22 / 16 = 1), component (22 / 4)
        // % 4 = 1, at bit (8 * 22) % 32 = 16.
        const Id member = Constant(u32, PushData::kBufferOffsetMember + slot / 16);
        const Id component = Constant(u32, (slot / 4) % 4);
        const Id word = OpLoad(u32, OpAccessChain(push_u32, push_data_block, member, component));
        const Id bit = Constant(u32, (8 * slot) % 32);
        const Id byte = OpBitFieldUExtract(u32, word, bit, Constant(u32, 8u));
        definition.offset = Name(byte, fmt::format("buf{}_off", slot));
        const uint32_t used = info.buffers[index].used_types;
        // Converts the byte offset into elements of the view's size, dropping any remainder: 24
        // bytes become 12 words, 6 dwords or 3 qwords. The result is exact only if the offset is a
        // multiple of the element size.
        const auto scaled = [&](uint32_t shift, std::string_view name) {
            return Name(OpShiftRightLogical(u32, byte, Constant(u32, shift)), fmt::format("buf{}_{}", slot, name));
        };
        if ((used & kTypeU16) != 0) {
            definition.offset_words = scaled(1, "word_off");
        }
        // Float views index in dwords too, so a buffer used only through them still needs the dword offset.
        if ((used & (kTypeU32 | kTypeF32)) != 0) {
            definition.offset_dwords = scaled(2, "dword_off");
        }
        if ((used & kTypeU64) != 0) {
            definition.offset_qwords = scaled(3, "qword_off");
        }
    }
}

// Replaces the variable in each per-vertex record by the three values that the AMD interpolation
// instruction reads from it. After this the ids are values and no longer pointers, and
// values_loaded tells the emitters so. The flag also makes a second call leave converted records
// alone.
void EmitContext::DefineAmdPerVertexAttribs() {
    const auto& fs = runtime_info.fs_info;
    if (!profile.supports_explicit_vertex_parameter || fs.num_inputs == 0) {
        return;
    }
    const uint32_t count = std::min<uint32_t>(fs.num_inputs, static_cast<uint32_t>(input_attribs.size()));
    for (uint32_t i = 0; i < count; ++i) {
        AttributeRecord& record = input_attribs[i];
        const auto& input = fs.inputs[i];
        // Only the per-vertex vectors that the inputs declared; the clip-distance record is never one.
        if (input.IsDefault() || info.input_interpolation[i].primary != InterpQualifier::PerVertex ||
            !record.is_array || record.values_loaded) {
            continue;
        }
        // Saved before the loop, because its first round overwrites ids[0], the place the variable
        // is kept.
        const Id variable = record.ids[0];
        const Id type = f32_types[record.num_components];
        for (uint32_t vertex = 0; vertex < 3; ++vertex) {
            record.ids[vertex] = OpInterpolateAtVertexAMD(type, variable, Constant(u32_types[1], vertex));
        }
        record.values_loaded = true;
    }
}

// Flattens the workgroup id with x varying fastest: x + y * nx + z * nx * ny. For counts 4x3xN and
// id (1, 2, 1) that is 1 + 8 + 12 = 21. Call it only if the shader reads the workgroup index,
// since DefineInputs declares the counts variable for that case alone.
void EmitContext::DefineWorkgroupIndex() {
    const Id u32 = u32_types[1];
    const Id ids = OpLoad(u32_types[3], workgroup_id);
    const Id counts = OpLoad(u32_types[3], num_workgroups);
    const Id x = OpCompositeExtract(u32, ids, 0u);
    const Id y = OpCompositeExtract(u32, ids, 1u);
    const Id z = OpCompositeExtract(u32, ids, 2u);
    const Id nx = OpCompositeExtract(u32, counts, 0u);
    const Id ny = OpCompositeExtract(u32, counts, 1u);
    const Id plane = OpIMul(u32, nx, ny);
    const Id row = OpIAdd(u32, x, OpIMul(u32, y, nx));
    const Id index = OpIAdd(u32, row, OpIMul(u32, z, plane));
    workgroup_index = Name(index, "workgroup_index");
}

// Needs a flat buffer that was declared with a u32 view; the assertion checks the buffer but not
// the view. The index counts dwords, and the leading zero in the access chain selects the block's
// single member, the array.
Id EmitContext::EmitFlatbufferLoad(Id dword_index) {
    ASSERT(flatbuf_index >= 0 && buffers[flatbuf_index].buffer_type == BufferType::Flatbuf);
    const BufferView& view = buffers[flatbuf_index].u32_view;
    return OpLoad(u32_types[1], OpAccessChain(view.pointer_type, view.id, const_u32_zero, dword_index));
}

Id EmitContext::GetBufferSize(uint32_t sharp_dword) {
    const Id u32 = u32_types[1];
    const Id word1 = EmitFlatbufferLoad(Constant(u32, sharp_dword + 1));
    const Id records = EmitFlatbufferLoad(Constant(u32, sharp_dword + 2));
    const Id offset = Constant(u32, 16u);
    // The stride sits in bits 16 to 29 of the second descriptor word. With stride 16 and 100
    // records the size is 1600 bytes; with stride 0 and 256 records it is 256.
    const Id stride = OpBitFieldUExtract(u32, word1, offset, Constant(u32, 14u));
    // A stride of 0 counts the records in bytes.
    const Id is_bytes = OpIEqual(bool_types[1], stride, const_u32_zero);
    const Id bytes = OpIMul(u32, records, stride);
    return OpSelect(u32, is_bytes, records, bytes);
}

Id EmitContext::Def(const IR::Value& value) {
    // An instruction has a usable id only after its own emitter has stored one, so operands must
    // be emitted before their users.
    if (!value.IsImmediate()) {
        return Id{value.InstRef()->Definition()};
    }
    switch (value.RawType()) {
    case IR::Type::Void:
        // A null id stands for "no value"; it must not be passed on as an operand.
        return Id{};
    case IR::Type::U1:
        return value.U1() ? const_true : const_false;
    case IR::Type::U32:
        return Constant(u32_types[1], value.U32());
    case IR::Type::U64:
        return Constant(u64_type, value.U64());
    case IR::Type::F32:
        return Constant(f32_types[1], value.F32());
    case IR::Type::F64:
        // Relies on the 64-bit float type, which exists only if the shader info reports fp64 use.
        return Constant(f64_types[1], value.F64());
    case IR::Type::StringLiteral:
        // This gives the id of a debug string, which is not a constant and fits only instructions
        // that take a string.
        return String(value.StringLiteral());
    default:
        UNREACHABLE_MSG("Immediate type {}", value.RawType());
    }
}

}  // namespace Shader::Backend::SPIRV
