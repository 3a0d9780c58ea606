// What the recompiler learns about one guest shader: its resources and where their descriptors come from, its
// stages, the user data it reads and the usage flags that shape the SPIR-V module. The leading block
// (InfoPersistent) is stored raw by the pipeline cache, so its layout is fixed by static checks below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

// A list of fixed capacity kept in place: the items, then the count. Resource indices are list positions, so
// entries are only appended; appending to a full list throws std::bad_alloc.
template <typename T, size_t Capacity>
struct FixedList {
    std::array<T, Capacity> items{};
    uint64_t count = 0;

    size_t size() const noexcept {
        return static_cast<size_t>(count);
    }
    bool empty() const noexcept {
        return count == 0;
    }
    static constexpr size_t capacity() noexcept {
        return Capacity;
    }
    T& push_back(const T& item) {
        if (count >= Capacity)
            throw std::bad_alloc();
        items[count] = item;
        return items[count++];
    }
    T& operator[](size_t index) noexcept {
        return items[index];
    }
    const T& operator[](size_t index) const noexcept {
        return items[index];
    }
    T* begin() noexcept {
        return items.data();
    }
    T* end() noexcept {
        return items.data() + count;
    }
    const T* begin() const noexcept {
        return items.data();
    }
    const T* end() const noexcept {
        return items.data() + count;
    }
};

// The descriptor patch a shader applies to a descriptor in its own code, applied at fetch time instead.
enum class SharpPatchKind : uint8_t {
    None = 0,
    StridePatch = 1,
    InlineCbuf = 2,
    CubeTo2DArray = 3,
    DisableAnisoLod0 = 4,
    ForceClampToWrap = 5,
    ForceClampToLastTexel = 6,
    ClearAnisoRatioAndThreshold = 7,
};

// The kind of a buffer binding.
enum class BufferType : uint8_t {
    Guest = 0,
    Flatbuf = 1,
    BdaPagetable = 2,
    FaultBuffer = 3,
    GdsBuffer = 4,
    SharedMemory = 5,
    ClipPlanes = 6,
};

// How a buffer's base address is formed at fetch time.
enum class BufferAddressMode : uint8_t {
    AsFetched = 0,
    OrWord1 = 1,           // word 1 |= extra_word1_bits
    CodeRelative = 2,      // program_base is added to the base address
};

inline constexpr uint16_t kUnknownWordLocation = 0xFFFF;

struct Info;

// Every record is value-initialised, padding included, so that stored records hold no stray memory.
struct BufferResource {
    std::array<uint32_t, 4> inline_words{};
    std::array<uint16_t, 4> word_locations{kUnknownWordLocation, kUnknownWordLocation, kUnknownWordLocation,
                                            kUnknownWordLocation};
    uint8_t location_mask = 0;
    uint8_t padding0[3]{};
    uint32_t used_types = 0;  // IR::Type mask of the access widths
    BufferType buffer_type = BufferType::Guest;
    bool is_written = false;
    bool is_formatted = false;
    BufferAddressMode address_mode = BufferAddressMode::AsFetched;
    uint32_t extra_word1_bits = 0;

    // The current V# words: flat-buffer words where located, else the inline words; an absent or non-buffer
    // descriptor gives (1, 0, 0, 0).
    std::array<uint32_t, 4> GetSharpWords(const Info& info) const;
};

struct ImageResource {
    std::array<uint32_t, 8> inline_words{};
    std::array<uint16_t, 8> word_locations{kUnknownWordLocation, kUnknownWordLocation, kUnknownWordLocation,
                                            kUnknownWordLocation, kUnknownWordLocation, kUnknownWordLocation,
                                            kUnknownWordLocation, kUnknownWordLocation};
    uint8_t location_mask = 0;
    uint8_t padding0[3]{};
    bool is_depth = false;
    bool is_atomic = false;
    bool is_array = false;
    bool is_written = false;
    bool is_r128 = false;
    bool direct_texel_access = false;
    uint8_t constant_mip = 0;
    uint8_t padding1 = 0;
    uint16_t mip_binding = 0;  // 0 normal, 1 one binding per mip, 2 fixed to constant_mip
    SharpPatchKind patch = SharpPatchKind::None;
    uint8_t padding2 = 0;

    // The current T# words, with the record's patch applied; an absent image gives the placeholder words.
    std::array<uint32_t, 8> GetSharpWords(const Info& info) const;
};

struct SamplerResource {
    std::array<uint32_t, 4> inline_words{};
    std::array<uint16_t, 4> word_locations{kUnknownWordLocation, kUnknownWordLocation, kUnknownWordLocation,
                                            kUnknownWordLocation};
    uint8_t location_mask = 0;
    uint8_t padding0[3]{};
    SharpPatchKind patch = SharpPatchKind::None;
    uint8_t padding1 = 0;
    uint16_t lod_word_location = kUnknownWordLocation;
    bool is_depth = false;
    uint8_t padding2[3]{};

    // The current S# words with the record's patch applied; an absent sampler gives four zero words.
    std::array<uint32_t, 4> GetSharpWords(const Info& info) const;
};

struct FMaskResource {
    uint16_t word_location = 0;  // flat dword of the FMask descriptor's first word
};

static_assert(sizeof(BufferResource) == 40 && offsetof(BufferResource, used_types) == 28 &&
              offsetof(BufferResource, extra_word1_bits) == 36);
static_assert(sizeof(ImageResource) == 64 && offsetof(ImageResource, is_depth) == 52 &&
              offsetof(ImageResource, mip_binding) == 60 && offsetof(ImageResource, patch) == 62);
static_assert(sizeof(SamplerResource) == 36 && offsetof(SamplerResource, patch) == 28 &&
              offsetof(SamplerResource, lod_word_location) == 30 && offsetof(SamplerResource, is_depth) == 32);
static_assert(sizeof(FMaskResource) == 2);

struct InfoPersistent {
    FixedList<BufferResource, 40> buffers;
    FixedList<ImageResource, 64> images;
    FixedList<SamplerResource, 16> samplers;
    FixedList<FMaskResource, 8> fmasks;
    uint32_t ud_mask = 0;
    uint32_t fetch_shader_sgpr_base = 0;
    uint32_t extra_shared_memory = 0;
    uint32_t padding0 = 0;
    uint64_t shader_hash = 0;
    int32_t tess_constants_offset = -1;
    uint32_t tess_constants_base_reg = 104;
    HwStage hw_stage = HwStage::Fragment;
    SwStage sw_stage = SwStage::Fragment;
    uint8_t render_target_mask = 0;
    bool has_fetch_shader = false;
    bool uses_bitwise_xor = false;
    bool uses_dma = false;
    uint32_t padding1 = 0;

    InfoPersistent() = default;
    InfoPersistent(const InfoPersistent&) = default;
    InfoPersistent& operator=(const InfoPersistent&) = default;
    // Moves the lists (the source's counts become 0) and copies the scalar block.
    InfoPersistent& operator=(InfoPersistent&& other) noexcept;
};

static_assert(offsetof(InfoPersistent, buffers) == 0 && offsetof(InfoPersistent, images) == 1608 &&
              offsetof(InfoPersistent, samplers) == 5712 && offsetof(InfoPersistent, fmasks) == 6296 &&
              offsetof(InfoPersistent, ud_mask) == 6320 && offsetof(InfoPersistent, shader_hash) == 6336 &&
              offsetof(InfoPersistent, tess_constants_offset) == 6344 &&
              offsetof(InfoPersistent, hw_stage) == 6352 && offsetof(InfoPersistent, render_target_mask) == 6360 &&
              offsetof(InfoPersistent, uses_dma) == 6363 && sizeof(InfoPersistent) == 6368);

// Where the walker code of a shader's flattened resource tables lives, and the flat buffer's size.
struct PersistentSrtInfo {
    uint64_t walker_func = 0;  // address of the walker code; 0 for none
    uint64_t walker_func_size = 0;
    uint32_t flattened_bufsize_dw = 16;
    uint32_t padding = 0;
};
static_assert(sizeof(PersistentSrtInfo) == 24);

// The parameters a shader is looked up and compiled with.
struct ShaderParams {
    std::span<const uint32_t> user_data;  // the stage's 16 user-data registers
    std::span<const uint32_t> code;
    uint64_t hash = 0;
};

// Interpolation of one fragment input: the primary and the auxiliary qualifier.
enum class InterpQualifier : uint8_t {
    None = 0,
    Smooth = 1,
    NoPerspective = 2,
    PerVertex = 3,
    Flat = 4,
    Centroid = 5,
    Sample = 6,
};

struct InputInterpolation {
    InterpQualifier primary = InterpQualifier::None;
    InterpQualifier auxiliary = InterpQualifier::None;
};

// What a draw prepared on another thread uses in place of a record's own user data, flat buffer and code base.
struct UserDataSnapshot {
    const Info* info = nullptr;
    const uint32_t* user_data = nullptr;
    const uint32_t* flat_user_data = nullptr;
    uint64_t code_base = 0;
};

struct Info : InfoPersistent {
    Info(HwStage hw_stage_, SwStage sw_stage_, const ShaderParams& params);
    Info(const Info& other) = default;
    Info& operator=(const Info& other) = default;

    // The per-thread snapshot table; each entry overrides one Info's sources for descriptors.
    static thread_local std::vector<UserDataSnapshot> ud_snapshots;

    // Resizes the flat buffer, copies the user data to its start and runs the walker code, if any.
    void RefreshFlatBuf();

    // Reads the tessellation constants through the descriptor the shader's user data point to. Guest memory that
    // has nothing behind it is not read: the constants stay zero there and the call returns false.
    bool ReadTessConstantBuffer(TessellationDataConstantBuffer& buffer) const;

    // The sources of descriptor words, the calling thread's snapshot first.
    const uint32_t* CurrentUserData() const;
    const uint32_t* CurrentFlatUserData() const;
    uint64_t CurrentCodeBase() const;

    std::span<const uint32_t> user_data;
    std::vector<uint32_t> flat_user_data;
    PersistentSrtInfo srt_info;
    std::array<uint8_t, IR::kNumAttributes> attribute_loads{};
    std::array<uint8_t, IR::kNumAttributes> attribute_stores{};
    uint32_t read_const_kinds = 0;
    CopyShaderData copy_shader_data;
    uint32_t patch_mask = 0;
    uint64_t program_base = 0;

    bool writes_images = false;
    bool uses_discard = false;
    bool uses_image_gather = false;
    bool uses_image_query = false;
    bool uses_implicit_lod = false;  // samples or level queries whose level comes from derivatives
    bool uses_read_const = false;
    bool uses_buffer_float_min_max = false;
    bool uses_image_float_min_max = false;
    bool uses_lane_id = false;
    bool uses_shader_clock = false;
    bool uses_quad_broadcast = false;
    bool uses_shuffle = false;
    bool uses_group_ballot = false;
    uint32_t shared_types = 0;  // IR::Type mask of the shared-memory access widths
    bool uses_fp16 = false;
    bool uses_fp64 = false;
    bool uses_pack_10_11_11 = false;
    bool uses_unpack_10_11_11 = false;
    bool uses_buffer_int64_atomics = false;
    bool uses_shared_int64_atomics = false;
    bool stores_tess_level_outer = false;
    bool stores_tess_level_inner = false;
    bool translation_failed = false;

    std::array<InputInterpolation, 32> input_interpolation{};

private:
    const UserDataSnapshot* FindSnapshot() const;
};

}  // namespace Shader
