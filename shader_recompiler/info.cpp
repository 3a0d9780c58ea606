/*
 * Turns the resource records of a shader into the descriptor words in force for the current draw,
 * and compares runtime states stage by stage. RefreshFlatBuf fills the flat buffer from the user
 * data and the walker code, so it has to run before any descriptor is resolved from the record's
 * own data. The GetSharpWords methods then gather words from that buffer or from the record, check
 * them and apply the stored patch. The accessors for user data, flat buffer and code base consult
 * the calling thread's snapshots first, so a thread can resolve the same record against different
 * data.
 */
#include "shader_recompiler/info.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/guest_memory.h"

namespace Shader {

namespace {

// `count` must stay below 32, as the shift would be undefined otherwise. Bits(0x90D00FAC, 28, 4)
// gives 9.
constexpr uint32_t Bits(uint32_t word, uint32_t first, uint32_t count) {
    return (word >> first) & ((1u << count) - 1);
}

// Surplus high bits of `value` are cut off, so neighbouring fields survive: SetBits(0, 0, 8,
// 0x1FF) gives 0xFF.
constexpr uint32_t SetBits(uint32_t word, uint32_t first, uint32_t count, uint32_t value) {
    const uint32_t mask = ((1u << count) - 1) << first;
    return (word & ~mask) | ((value << first) & mask);
}

// Reads `count` descriptor words: located words from the flat buffer, the rest inline. False when some location
// is unknown (the resource is absent).
template <size_t N>
bool ReadWords(const Info& info, const std::array<uint32_t, N>& inline_words,
               const std::array<uint16_t, N>& locations, uint8_t location_mask, size_t count,
               std::array<uint32_t, N>& words) {
    const uint32_t* flat = info.CurrentFlatUserData();
    for (size_t i = 0; i < count; ++i) {
        // This test precedes the mask test, so an inline word also needs a location other than
        // 0xFFFF. A default-constructed record therefore reads as absent. Words before the failing
        // one have already been written, so callers must discard `words` on false.
        if (locations[i] == kUnknownWordLocation)
            return false;
        // Bit i of the mask picks the source of word i: with mask 0b0011, words 0 and 1 come from
        // the flat buffer and the rest from the record.
        words[i] = (location_mask >> i) & 1 ? flat[locations[i]] : inline_words[i];
    }
    return true;
}

// A 1 x 1 image of identity swizzle: unorm data format 10, or for depth the 32-bit float depth format.
std::array<uint32_t, 8> PlaceholderImage(bool is_depth) {
    std::array<uint32_t, 8> words{};
    // Both values pass the checks in ImageResource::GetSharpWords: bits 20 to 25 hold 10 for
    // colour and 4 for depth, and the top four bits of word 3 hold 9, which is not below 8.
    words[1] = is_depth ? 0x1C400000u : 0x00A00000u;
    words[3] = 0x90D00FACu;
    return words;
}

// True when every byte of [address, address + size) has guest memory behind it; without an installed region
// query nothing can be checked and the range is taken as readable.
bool IsBacked(uint64_t address, uint64_t size) {
    const Common::GuestMemory::RegionQuery query = Common::GuestMemory::GetRegionQuery();
    if (query == nullptr)
        return true;
    const uint64_t end = address + size;
    while (address < end) {
        uint64_t start = 0;
        uint64_t region_end = 0;
        int backed = 0;
        // A region that ends at or before `address` would make no progress and loop forever, so it
        // counts as unbacked.
        if (query(address, &start, &region_end, &backed) != 1 || backed == 0 || region_end <= address)
            return false;
        // Continuing at the region's end lets a range span several adjacent regions, provided each
        // one is backed.
        address = region_end;
    }
    return true;
}

// Guest addresses are used directly as host pointers. On false the destination is left untouched,
// so callers must initialise it beforehand.
bool ReadGuest(uint64_t address, void* destination, size_t size) {
    if (address == 0 || !IsBacked(address, size))
        return false;
    std::memcpy(destination, reinterpret_cast<const void*>(address), size);
    return true;
}

}  // namespace

// Entries are matched by the address of their Info and hold plain pointers, so the data they point
// to must outlive their use here.
thread_local std::vector<UserDataSnapshot> Info::ud_snapshots;

InfoPersistent& InfoPersistent::operator=(InfoPersistent&& other) noexcept {
    // Without this return, a self-move would reset the counts of its own lists to 0.
    if (this == &other)
        return *this;
    const auto move_list = [](auto& destination, auto& source) {
        // Only live items are copied. Slots past the new count keep what the destination held
        // before, so readers must go by the count.
        std::copy(source.begin(), source.end(), destination.items.begin());
        destination.count = source.count;
        source.count = 0;
    };
    move_list(buffers, other.buffers);
    move_list(images, other.images);
    move_list(samplers, other.samplers);
    move_list(fmasks, other.fmasks);
    // The copied block runs from offset 6320 to 6364, 44 bytes. A scalar field placed outside
    // ud_mask to padding1 would not be moved.
    constexpr size_t kScalarBegin = offsetof(InfoPersistent, ud_mask);
    constexpr size_t kScalarEnd = offsetof(InfoPersistent, padding1);
    std::memcpy(reinterpret_cast<std::byte*>(this) + kScalarBegin,
                reinterpret_cast<const std::byte*>(&other) + kScalarBegin, kScalarEnd - kScalarBegin);
    return *this;
}

// The user data is kept as a span, not copied, so the caller's registers must outlive this object
// or the span must be replaced. The flat buffer stays empty until RefreshFlatBuf runs.
Info::Info(HwStage hw_stage_, SwStage sw_stage_, const ShaderParams& params)
    : user_data{params.user_data}, program_base{reinterpret_cast<uint64_t>(params.code.data())} {
    hw_stage = hw_stage_;
    sw_stage = sw_stage_;
    shader_hash = params.hash;
}

// The first entry for this record wins if there are several.
const UserDataSnapshot* Info::FindSnapshot() const {
    for (const UserDataSnapshot& snapshot : ud_snapshots) {
        if (snapshot.info == this)
            return &snapshot;
    }
    return nullptr;
}

const uint32_t* Info::CurrentUserData() const {
    const UserDataSnapshot* snapshot = FindSnapshot();
    return snapshot != nullptr ? snapshot->user_data : user_data.data();
}

// The record's own pointer is invalidated when RefreshFlatBuf reallocates the vector, so it should
// not be held across that call.
const uint32_t* Info::CurrentFlatUserData() const {
    const UserDataSnapshot* snapshot = FindSnapshot();
    return snapshot != nullptr ? snapshot->flat_user_data : flat_user_data.data();
}

uint64_t Info::CurrentCodeBase() const {
    const UserDataSnapshot* snapshot = FindSnapshot();
    return snapshot != nullptr ? snapshot->code_base : program_base;
}

void Info::RefreshFlatBuf() {
    ASSERT(user_data.size() <= 16);
    // The flat size must be at least the number of user-data words, or the copy below would run
    // past the end; the default of 16 covers the asserted maximum.
    flat_user_data.resize(srt_info.flattened_bufsize_dw);
    std::copy(user_data.begin(), user_data.end(), flat_user_data.begin());
    if (srt_info.walker_func != 0) {
        using Walker = void (*)(const uint32_t* user_data, uint32_t* flat_user_data);
        // The walker runs last because the buffer must already have its final size and start with
        // the user data.
        reinterpret_cast<Walker>(srt_info.walker_func)(user_data.data(), flat_user_data.data());
    }
}

bool Info::ReadTessConstantBuffer(TessellationDataConstantBuffer& buffer) const {
    ASSERT(tess_constants_offset >= 0);
    // Clearing first means that both failure paths below leave zeros rather than old constants.
    buffer = {};
    const uint32_t* user = CurrentUserData();
    uint64_t sharp = 0;
    // 104 is the default of tess_constants_base_reg and selects direct lookup: with offset 8, the
    // descriptor's first two words are registers 8 and 9. Any other value names the register pair
    // holding a table address.
    if (tess_constants_base_reg == 104) {
        // The descriptor lies in the user-data registers themselves.
        sharp = uint64_t{user[tess_constants_offset + 1]} << 32 | user[tess_constants_offset];
    } else {
        const uint64_t table =
            (uint64_t{user[tess_constants_base_reg + 1]} << 32 | user[tess_constants_base_reg]) &
            ((uint64_t{1} << 48) - 1);
        // The offset counts dwords, so offset 6 reads the eight bytes at table + 24. The assertion
        // above makes the cast to unsigned harmless to the value.
        if (!ReadGuest(table + uint64_t{4} * static_cast<uint32_t>(tess_constants_offset), &sharp, sizeof(sharp)))
            return false;
    }
    // Only the low 40 bits are the base address; the upper bits of word 1 belong to other
    // descriptor fields.
    const uint64_t base = sharp & ((uint64_t{1} << 40) - 1);
    return ReadGuest(base, &buffer, sizeof(buffer));
}

std::array<uint32_t, 4> BufferResource::GetSharpWords(const Info& info) const {
    std::array<uint32_t, 4> words{};
    if (!ReadWords(info, inline_words, word_locations, location_mask, 4, words) || Bits(words[3], 30, 2) != 0)
        return {1, 0, 0, 0};
    if (address_mode == BufferAddressMode::OrWord1) {
        words[1] |= extra_word1_bits;
    } else if (address_mode == BufferAddressMode::CodeRelative) {
        // The sum also carries the upper fields of word 1, which the 40-bit mask below removes.
        const uint64_t address = (uint64_t{words[1]} << 32 | words[0]) + info.CurrentCodeBase();
        const uint64_t base = address & ((uint64_t{1} << 40) - 1);
        words[0] = static_cast<uint32_t>(base);
        // Only the low byte of word 1 is replaced. A base of 0x123456789A gives word 0 =
        // 0x3456789A and low byte 0x12, with bits 8 to 31 kept.
        words[1] = SetBits(words[1], 0, 8, static_cast<uint32_t>(base >> 32));
    }
    return words;
}

std::array<uint32_t, 8> ImageResource::GetSharpWords(const Info& info) const {
    std::array<uint32_t, 8> words{};
    if (is_r128) {
        if (!ReadWords(info, inline_words, word_locations, location_mask, 4, words))
            return PlaceholderImage(is_depth);
        // A short descriptor has four words, so word 4 is built here: the 14-bit width field of
        // word 2 becomes the pitch. A field of 255 gives 0x1FE000; words 5 to 7 stay zero.
        words[4] = SetBits(0, 13, 14, Bits(words[2], 0, 14));
    } else if (!ReadWords(info, inline_words, word_locations, location_mask, 8, words)) {
        return PlaceholderImage(is_depth);
    }
    if (patch == SharpPatchKind::CubeTo2DArray) {
        words[3] = SetBits(words[3], 28, 4, 13);
        // The field holds the count minus one, in cubes before and in faces after: 0 (one cube)
        // becomes 5, and 1 becomes 11.
        words[4] = SetBits(words[4], 0, 13, Bits(words[4], 0, 13) * 6 + 5);
    } else if (Bits(words[3], 28, 4) < 8) {
        // Image type codes start at 8, so a smaller one, such as the 0 of an all-zero descriptor,
        // does not describe an image.
        return PlaceholderImage(is_depth);
    }
    if (is_depth) {
        const uint32_t data_format = Bits(words[1], 20, 6);
        if (data_format != 2 && data_format != 4)
            return PlaceholderImage(true);
    }
    return words;
}

std::array<uint32_t, 4> SamplerResource::GetSharpWords(const Info& info) const {
    std::array<uint32_t, 4> words{};
    if (!ReadWords(info, inline_words, word_locations, location_mask, 4, words))
        return {};
    switch (patch) {
    case SharpPatchKind::DisableAnisoLod0:
        // Anisotropy is cleared only if bits 12 to 19 of the located word are all zero. That word
        // is always read from the flat buffer, whatever location_mask says; with no location the
        // sampler stays as fetched.
        if (lod_word_location != kUnknownWordLocation &&
            Bits(info.CurrentFlatUserData()[lod_word_location], 12, 8) == 0)
            words[0] = SetBits(words[0], 9, 3, 0);
        break;
    case SharpPatchKind::ForceClampToWrap:
        words[0] = SetBits(words[0], 0, 9, 0);
        break;
    case SharpPatchKind::ForceClampToLastTexel:
        // 0x12 puts 2 in the first two 3-bit clamp fields and 0 in the third.
        words[0] = SetBits(words[0], 0, 9, 0x12);
        break;
    case SharpPatchKind::ClearAnisoRatioAndThreshold:
        words[0] = SetBits(words[0], 9, 3, 0);
        words[0] = SetBits(words[0], 16, 3, 0);
        break;
    default:
        break;
    }
    return words;
}

}  // namespace Shader

namespace Shader {

bool HwFragmentRuntimeInfo::operator==(const HwFragmentRuntimeInfo& other) const {
    // Bits 18 and up of the format word are ignored, so states differing only there compare equal.
    constexpr uint32_t kColorFormatBits = (1u << 18) - 1;
    for (size_t i = 0; i < color_exports.size(); ++i) {
        if ((color_exports[i].format_word & kColorFormatBits) != (other.color_exports[i].format_word & kColorFormatBits) ||
            color_exports[i].swizzle != other.color_exports[i].swizzle)
            return false;
    }
    // The memcmp covers six bytes starting at num_samples, so it depends on the order and packing
    // of the fields that follow it.
    if ((en_flags & 0xFFFF) != (other.en_flags & 0xFFFF) || (input_addr & 0xFFFF) != (other.input_addr & 0xFFFF) ||
        num_inputs != other.num_inputs || depth_export_word != other.depth_export_word ||
        std::memcmp(&num_samples, &other.num_samples, 6) != 0)
        return false;
    // The count comes from a register; only the 32 records that exist are compared.
    const size_t count = std::min<size_t>(num_inputs, inputs.size());
    // Equal num_inputs was established above, so one count serves both sides. The records are
    // compared as raw bytes, padding included.
    return std::memcmp(inputs.data(), other.inputs.data(), count * sizeof(PsInput)) == 0;
}

// Both stages are compared before the helpers run, so each helper can switch on this object's
// stage alone.
bool RuntimeInfo::operator==(const RuntimeInfo& other) const {
    return hw_stage == other.hw_stage && stage == other.stage && fp_denorm_mode32 == other.fp_denorm_mode32 &&
           fp_denorm_mode16_64 == other.fp_denorm_mode16_64 && fp_round_mode32 == other.fp_round_mode32 &&
           fp_round_mode16_64 == other.fp_round_mode16_64 && num_user_data == other.num_user_data &&
           num_input_vgprs == other.num_input_vgprs && num_allocated_vgprs == other.num_allocated_vgprs &&
           HasSameSwInfo(other) && HasSameHwInfo(other);
}

// Only the record of the active stage counts. A field added to one of these records must be added
// here too, or states differing in it would compare equal.
bool RuntimeInfo::HasSameSwInfo(const RuntimeInfo& other) const {
    switch (stage) {
    case SwStage::TessellationControl: {
        const TessControl& a = hs_info;
        const TessControl& b = other.hs_info;
        return a.output_cp_stride == b.output_cp_stride && a.input_cp_count == b.input_cp_count &&
               a.output_cp_count == b.output_cp_count && a.tess_domain == b.tess_domain &&
               a.offchip_lds_enable == b.offchip_lds_enable && a.input_cp_stride == b.input_cp_stride &&
               a.output_region_base == b.output_region_base;
    }
    case SwStage::TessellationEval: {
        const TessEval& a = ds_info;
        const TessEval& b = other.ds_info;
        return a.output_cp_stride == b.output_cp_stride && a.tess_type == b.tess_type &&
               a.tess_topology == b.tess_topology && a.tess_partitioning == b.tess_partitioning;
    }
    case SwStage::Vertex: {
        const Vertex& a = vs_info;
        const Vertex& b = other.vs_info;
        return a.step_rate_0 == b.step_rate_0 && a.step_rate_1 == b.step_rate_1 &&
               a.base_vertex_sh_offset == b.base_vertex_sh_offset &&
               a.base_instance_sh_offset == b.base_instance_sh_offset &&
               a.tess_emulated_primitive == b.tess_emulated_primitive;
    }
    default:
        return true;
    }
}

// The hardware-stage counterpart of HasSameSwInfo, under the same rule: data of inactive stages
// may differ without making the states unequal.
bool RuntimeInfo::HasSameHwInfo(const RuntimeInfo& other) const {
    switch (hw_stage) {
    case HwStage::Fragment:
        return fs_info == other.fs_info;
    case HwStage::Vertex: {
        const HwVertexRuntimeInfo& a = hw_vs_info;
        const HwVertexRuntimeInfo& b = other.hw_vs_info;
        return a.export_count == b.export_count && a.export_semantics == b.export_semantics &&
               a.remap_depth == b.remap_depth && a.screen_space_position == b.screen_space_position &&
               a.clip_plane_enable == b.clip_plane_enable && a.object_motion == b.object_motion &&
               a.motion_location == b.motion_location;
    }
    case HwStage::Geometry: {
        const HwGeometryRuntimeInfo& a = gs_info;
        const HwGeometryRuntimeInfo& b = other.gs_info;
        return a.export_count == b.export_count && a.export_semantics == b.export_semantics &&
               a.num_invocations == b.num_invocations && a.output_vertices == b.output_vertices &&
               a.input_primitive == b.input_primitive && a.out_primitive == b.out_primitive &&
               a.copy_shader_code == b.copy_shader_code;
    }
    case HwStage::Export:
        return es_vertex_dwords == other.es_vertex_dwords;
    case HwStage::Local:
        return ls_output_stride == other.ls_output_stride;
    case HwStage::Compute:
        return cs_info.workgroup_size == other.cs_info.workgroup_size &&
               cs_info.tgid_enable == other.cs_info.tgid_enable;
    default:
        return true;
    }
}

}  // namespace Shader
