// Resource patching: the descriptors found by discovery become entries of the shader's resource lists, and every
// access is rewritten to name its list index and to carry an address the back end uses directly. The code is
// specialised on the descriptors current at compile time (stride, swizzle, image type, formats, sampler bits).
#include <algorithm>
#include <optional>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/ir/passes/resource_helpers.h"
#include "shader_recompiler/ir/passes/resource_passes.h"

namespace AmdGpu {
// Set by the Vulkan device layer when multisampled images are bound as single-sampled ones. The device layer's
// definition takes precedence; this weak one lets the recompiler link (and stay off) without it.
[[gnu::weak]] bool no_msaa = false;
}  // namespace AmdGpu

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;
using IR::Value;
using namespace ResourceHelpers;

namespace {

// The IR types act as bit flags, so the widths of several accesses can be ORed into one used_types
// mask.
uint32_t TypeBits(IR::Type type) {
    return static_cast<uint32_t>(type);
}

// The access widths a buffer opcode adds to its record.
uint32_t BufferUsedTypes(Opcode op, const Profile& profile) {
    switch (op) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return TypeBits(IR::Type::U8);
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return TypeBits(IR::Type::U16);
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        return TypeBits(IR::Type::U64);
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32:
        // A typed access is later lowered to raw ones whose width depends on the format, so all
        // the widths it might need are recorded now.
        return TypeBits(IR::Type::U8 | IR::Type::U16 | IR::Type::U32 | IR::Type::F32);
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        // Without host support for float min and max atomics, the buffer is recorded with the
        // integer type instead.
        return TypeBits(profile.supports_buffer_fp32_atomic_min_max ? IR::Type::F32 : IR::Type::U32);
    default:
        return TypeBits(IR::Type::U32);
    }
}

// Entries of a reference: instruction-produced words get a flat location, constants an inline word.
template <size_t N>
void FillWords(const SharpReference& sharp, std::array<uint32_t, N>& inline_words,
               std::array<uint16_t, N>& word_locations, uint8_t& location_mask) {
    // Bit i of the mask tells which array holds word i. If words 0 and 1 come from user data and
    // words 2 and 3 are constants, the mask becomes 0b0011, with locations filled for 0 and 1 and
    // inline words for 2 and 3. The loop is bounded by both the reference's count and the record's
    // size.
    for (uint32_t i = 0; i < std::min<uint32_t>(sharp.count, N); ++i) {
        const Value& value = sharp.values[i];
        if (value.IsImmediate()) {
            inline_words[i] = value.U32();
        } else {
            word_locations[i] = SharpLocationFromSource(*value.InstRef());
            location_mask |= static_cast<uint8_t>(1u << i);
        }
    }
}

// The shader record's resource lists as the pass fills them.
class Descriptors {
public:
    explicit Descriptors(Info& info_) : info{info_} {}

    // Two accesses share an entry when their descriptor words come from the same places and are
    // addressed in the same way. What the accesses do with the buffer is not part of the
    // comparison but is merged into the entry, so a load and a store of one descriptor give a
    // single record marked as written.
    uint32_t Add(const BufferResource& record) {
        const auto found = std::ranges::find_if(info.buffers, [&](const BufferResource& existing) {
            return existing.inline_words == record.inline_words &&
                   existing.word_locations == record.word_locations &&
                   existing.location_mask == record.location_mask && existing.buffer_type == record.buffer_type &&
                   existing.address_mode == record.address_mode &&
                   existing.extra_word1_bits == record.extra_word1_bits;
        });
        BufferResource& entry = found != info.buffers.end() ? *found : info.buffers.push_back(record);
        entry.used_types |= record.used_types;
        entry.is_written |= record.is_written;
        entry.is_formatted |= record.is_formatted;
        // The index is the entry's distance from the start of the list. Entries are only appended
        // here, never moved or removed, so an index already stored in an instruction stays right.
        return static_cast<uint32_t>(&entry - info.buffers.begin());
    }

    // The mip fields belong to the key: writes to constant levels 0 and 1 of one image, when
    // levels are bound separately, give two entries. The atomic, written and texel access flags
    // are merged into whichever entry is found.
    uint32_t Add(const ImageResource& record) {
        const auto found = std::ranges::find_if(info.images, [&](const ImageResource& existing) {
            return existing.inline_words == record.inline_words &&
                   existing.word_locations == record.word_locations &&
                   existing.location_mask == record.location_mask && existing.is_array == record.is_array &&
                   existing.constant_mip == record.constant_mip && existing.mip_binding == record.mip_binding &&
                   existing.patch == record.patch;
        });
        ImageResource& entry = found != info.images.end() ? *found : info.images.push_back(record);
        entry.is_atomic |= record.is_atomic;
        entry.is_written |= record.is_written;
        entry.direct_texel_access |= record.direct_texel_access;
        return static_cast<uint32_t>(&entry - info.images.begin());
    }

    // All the fields compared here must match and nothing is merged afterwards, so the same
    // sampler words used with and without depth comparison give two entries.
    uint32_t Add(const SamplerResource& record) {
        const auto found = std::ranges::find_if(info.samplers, [&](const SamplerResource& existing) {
            return existing.inline_words == record.inline_words &&
                   existing.word_locations == record.word_locations &&
                   existing.location_mask == record.location_mask && existing.patch == record.patch &&
                   existing.lod_word_location == record.lod_word_location && existing.is_depth == record.is_depth;
        });
        const SamplerResource& entry = found != info.samplers.end() ? *found : info.samplers.push_back(record);
        return static_cast<uint32_t>(&entry - info.samplers.begin());
    }

    // Entries are told apart by the location of the first descriptor word only, so repeated
    // queries of one surface leave one entry.
    void AddFMask(uint16_t word_location) {
        if (std::ranges::none_of(info.fmasks, [&](const FMaskResource& f) { return f.word_location == word_location; }))
            info.fmasks.push_back(FMaskResource{word_location});
    }

private:
    Info& info;
};

// The record is identical on each call, so adding it again finds the existing entry. Its buffer
// type is part of the key and keeps it apart from the buffers the shader describes itself. The
// 32-bit type is the base; wider or narrower accesses add theirs to the entry later, which does
// not disturb the match because used_types is not compared.
BufferResource GdsRecord() {
    BufferResource record{};
    record.word_locations = {0, 0, 0, 0};
    record.used_types = TypeBits(IR::Type::U32);
    record.buffer_type = BufferType::GdsBuffer;
    record.is_written = true;
    return record;
}

void BindBuffer(Descriptors& descriptors, const ResourceDiscovery& found, const Profile& profile) {
    Inst& inst = *found.inst;
    const Opcode op = inst.GetOpcode();
    BufferResource record{};
    FillWords(found.sharp, record.inline_words, record.word_locations, record.location_mask);
    record.used_types = BufferUsedTypes(op, profile);
    // This relies on the order of the opcode enumeration: the stores and the atomics must stay
    // between these two opcodes, or a writing access would be recorded as read-only.
    record.is_written = InRange(op, Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32);
    record.is_formatted = op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32;
    // The address mode and the extra bits are set before the record is added, because both take
    // part in the search for an equal entry.
    if (found.sharp.patch == SharpPatchKind::StridePatch) {
        record.address_mode = BufferAddressMode::OrWord1;
        record.extra_word1_bits = found.sharp.extra.U32();
    } else if (found.sharp.patch == SharpPatchKind::InlineCbuf) {
        record.address_mode = BufferAddressMode::CodeRelative;
    }
    // From here on operand 0 is the list index rather than the descriptor, and PatchBufferArgs
    // reads it back to find the record.
    inst.SetArg(0, Value{descriptors.Add(record)});
}

// The resolved image type a storage access's mip level is looked up by, and its component in the coordinates.
std::optional<uint32_t> MipComponent(uint32_t type, bool is_array) {
    // The steps depend on each other: a multisampled array first becomes a 2D array, and only then
    // can a non-array access reduce it to plain 2D.
    if (AmdGpu::no_msaa && type == Color2DMsaa)
        type = Color2D;
    if (AmdGpu::no_msaa && type == Color2DMsaaArray)
        type = Color2DArray;
    if (!is_array && type == Color1DArray)
        type = Color1D;
    if (!is_array && type == Color2DArray)
        type = Color2D;
    // The level follows the coordinates, so its position equals their number, with an array layer
    // or cube face counted as one. A 2D access passes (x, y, mip) and gives 2; a 2D array access
    // passes (x, y, layer, mip) and gives 3. Types without a known position give nullopt, which
    // the caller treats as fatal.
    switch (type) {
    case Color1D:
        return 1;
    case Color2D:
    case Color1DArray:
        return 2;
    case Color3D:
    case Color2DArray:
    case Cube:
        return 3;
    default:
        return std::nullopt;
    }
}

bool IsFMask(const std::array<uint32_t, 8>& tsharp) {
    // The data format sits in bits 20 to 25 of word 1, and a contiguous range of its values
    // denotes FMask surfaces.
    const uint32_t data_format = Bits(tsharp[1], 20, 6);
    return data_format >= 44 && data_format <= 56;
}

// FMask surfaces get no image record: their reads give the identity fragment mapping.
void ReplaceFMaskAccess(Descriptors& descriptors, Inst& inst, const ImageResource& record,
                        const std::array<uint32_t, 8>& tsharp) {
    const Opcode op = inst.GetOpcode();
    // Writes and atomics have no constant that could stand in for them, so they stop here instead
    // of being dropped silently.
    ASSERT_MSG(op != Opcode::ImageWrite && !InRange(op, Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32),
               "FMask storage instructions are not supported");
    IR::IREmitter ir{inst};
    switch (op) {
    case Opcode::ImageSampleRaw:
    // Four-bit field n of the two words holds n: taking field 3 of 0x76543210 gives 3, so fragment
    // 3 maps to sample 3. The words travel as float bit patterns because the replaced result is a
    // float vector.
    case Opcode::ImageRead:
        // Four components, so that the users' four-component extracts stay well typed.
        inst.ReplaceUsesWith(ir.CompositeConstruct(ir.Imm32(std::bit_cast<float>(0x76543210u)),
                                                   ir.Imm32(std::bit_cast<float>(0xFEDCBA98u)), ir.Imm32(0.0f),
                                                   ir.Imm32(0.0f)));
        return;
    case Opcode::ImageQueryDimensions:
        inst.ReplaceUsesWith(ir.CompositeConstruct(ir.Imm32(Bits(tsharp[2], 0, 14)), ir.Imm32(Bits(tsharp[2], 14, 14)),
                                                   ir.Imm32(1u), ir.Imm32(1u)));
        // This is the only replacement that depends on the descriptor's contents, since the size
        // is folded into the code. The other cases give fixed constants and record nothing.
        descriptors.AddFMask(record.word_locations[0]);
        return;
    case Opcode::ImageQueryLod:
        inst.ReplaceUsesWith(Value{1u});
        return;
    default:
        UNREACHABLE_MSG("Can't patch fmask instruction {}", op);
    }
}

// Builds the image record, reads the current descriptor through it, and only then decides on mip
// binding and FMask handling. The record is added last, because the fields set on the way are part
// of its key.
void BindImage(Descriptors& descriptors, const Info& info, const ResourceDiscovery& found, const Profile& profile) {
    Inst& inst = *found.inst;
    const Opcode op = inst.GetOpcode();
    const auto flags = inst.Flags<IR::TextureInstInfo>();
    const bool is_atomic = InRange(op, Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
    const bool is_storage = op == Opcode::ImageWrite || is_atomic;
    ImageResource record{};
    FillWords(found.sharp, record.inline_words, record.word_locations, record.location_mask);
    record.is_depth = flags.compare != 0;
    record.is_atomic = is_atomic;
    record.is_array = flags.array != 0;
    record.is_written = is_storage;
    record.is_r128 = flags.r128 != 0;
    // Set for accesses that address texels directly: size queries, reads, storage accesses, and
    // samples with an offset or unnormalized coordinates. One such access is enough to mark the
    // shared entry, since Add merges the flag.
    record.direct_texel_access = op == Opcode::ImageQueryDimensions || op == Opcode::ImageRead || is_storage ||
                                 flags.offset != 0 || flags.unnormalized != 0;
    record.patch = found.sharp.patch;
    // The words are resolved through the local record, so FillWords and the patch kind have to be
    // in place before this call.
    const std::array<uint32_t, 8> tsharp = record.GetSharpWords(info);
    const auto type = static_cast<uint32_t>(AmdGpu::Image::FromDwords(tsharp).GetType());
    ASSERT_MSG(type != Invalid, "Image descriptor of type Invalid");

    // Only needed when the host cannot take a level on storage accesses. The level must then be
    // expressed by what is bound, so its origin is recorded with the image.
    if (is_storage && flags.lod != 0 && !profile.supports_image_load_store_lod) {
        const std::optional<uint32_t> component = MipComponent(type, record.is_array);
        if (!component)
            UNREACHABLE_MSG("Invalid image type {}", ImageTypeName(type));
        const Value coords = inst.Arg(1);
        // A level not visible in the coordinates' construction counts as computed.
        const bool built = !coords.IsImmediate() &&
                           InRange(coords.InstRef()->GetOpcode(), Opcode::CompositeConstructU32x2,
                                   Opcode::CompositeConstructU32x4) &&
                           coords.InstRef()->NumArgs() > *component;
        const Value mip = built ? coords.InstRef()->Arg(*component) : Value{};
        // mip_binding 2 stands for one level known at compile time, kept in constant_mip; 1 stands
        // for a level known only at run time.
        if (built && mip.IsImmediate()) {
            record.mip_binding = 2;
            record.constant_mip = static_cast<uint8_t>(mip.U32());
        } else {
            record.mip_binding = 1;
        }
    }
    // Leaving before Add keeps the surface out of the image list, so operand 0 of the access gets
    // no index.
    if (IsFMask(tsharp)) {
        ReplaceFMaskAccess(descriptors, inst, record, tsharp);
        return;
    }
    const uint32_t image_index = descriptors.Add(record);
    if (op != Opcode::ImageSampleRaw) {
        inst.SetArg(0, Value{image_index});
        return;
    }
    SamplerResource sampler{};
    FillWords(found.sampler, sampler.inline_words, sampler.word_locations, sampler.location_mask);
    sampler.patch = found.sampler.patch;
    // The extra datum is the descriptor word that the anisotropy patch tests. Only a word produced
    // by an instruction has a location to store; an absent or constant one is marked unknown.
    sampler.lod_word_location = found.sampler.extra.IsEmpty() || found.sampler.extra.IsImmediate()
                                    ? kUnknownWordLocation
                                    : SharpLocationFromSource(*found.sampler.extra.InstRef());
    sampler.is_depth = flags.compare != 0;
    // One operand carries both indices, the image in the low 16 bits and the sampler above them.
    // Image 3 with sampler 2 becomes 0x20003.
    inst.SetArg(0, Value{image_index | (descriptors.Add(sampler) << 16)});
}

}  // namespace

uint16_t SharpLocationFromSource(const IR::Inst& inst) {
    uint32_t location = 0;
    switch (inst.GetOpcode()) {
    case Opcode::GetUserData:
        // User data returns at once because register 0 is a valid location. Below the switch, 0
        // has a different meaning: the read was never given a place in the flat buffer.
        return static_cast<uint16_t>(inst.Arg(0).ScalarReg());
    case Opcode::ReadConst:
        // The two kinds of constant read keep the location in different parts of their flags:
        // ReadConst in the lowest 16 bits, ReadConstBuffer in the highest 16. Flags of
        // 0x0012000000000000 on a ReadConstBuffer therefore give location 0x12.
        location = static_cast<uint32_t>(inst.Flags() & 0xFFFF);
        break;
    case Opcode::ReadConstBuffer:
        location = static_cast<uint32_t>(inst.Flags() >> 48);
        break;
    default:
        UNREACHABLE_MSG("Descriptor word produced by {}", inst.GetOpcode());
    }
    if (location == 0) {
        LOG_WARNING("Render.Recompiler", "Sharp source was not flatenned");
        return kUnknownWordLocation;
    }
    return static_cast<uint16_t>(location);
}

}  // namespace Shader::Optimization

namespace Shader::IR {

U32 GetBufferAddressComponent(const Inst& inst, size_t index) {
    // This works only while operand 1 is still the composite. PatchBufferArgs overwrites it with a
    // single address, after which the assertion below would fail.
    const Value address = inst.Arg(1);
    ASSERT_MSG(!address.IsImmediate() && address.InstRef()->GetOpcode() == Opcode::CompositeConstructU32x3,
               "Buffer address of {} is not an (index, offset, scalar offset) composite", inst.GetOpcode());
    return U32{address.InstRef()->Arg(index)};
}

}  // namespace Shader::IR

namespace Shader::Optimization {

namespace {

// log2 of the access size a buffer address counts in; nullopt for byte addressing.
std::optional<uint32_t> AccessSizeShift(const Inst& inst, const std::array<uint32_t, 4>& vsharp) {
    switch (inst.GetOpcode()) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return std::nullopt;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return 1;
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        return 3;
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32: {
        // A format given on the instruction wins; 0 there means that bits 15 to 18 of descriptor
        // word 3 decide.
        const auto flags = inst.Flags<IR::BufferInstInfo>();
        uint32_t data_format = flags.dfmt != 0 ? static_cast<uint32_t>(flags.dfmt) : Bits(vsharp[3], 15, 4);
        // Formats 7 and 8 are folded into 6 and 9 before the lookup. The listed formats are
        // addressed in dwords or halfwords, and the rest in bytes.
        data_format = data_format == 7 ? 6 : data_format == 8 ? 9 : data_format;
        switch (data_format) {
        case 4: case 5: case 6: case 9: case 10: case 11: case 12: case 13: case 14:
            return 2;
        case 2: case 3:
            return 1;
        default:
            return std::nullopt;
        }
    }
    default:
        return 2;
    }
}

}  // namespace

// Turns index, offsets and stride into one address counted in units of the access size. Descriptor
// properties are constants here, so the emitted code holds only the arithmetic that this layout
// needs.
IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const std::array<uint32_t, 4>& vsharp, uint32_t stride) {
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const bool swizzle = Bits(vsharp[1], 31, 1) != 0;
    // Both sizes are stored as powers of two: the element size field gives 2, 4, 8 or 16 bytes,
    // and the index stride field gives 8, 16, 32 or 64 indices.
    const uint32_t element_size = 2u << Bits(vsharp[3], 19, 2);
    const uint32_t index_stride = 8u << Bits(vsharp[3], 21, 2);
    const bool add_tid = Bits(vsharp[3], 23, 1) != 0;
    const std::optional<uint32_t> shift = AccessSizeShift(inst, vsharp);
    const uint32_t s = shift.value_or(0);
    // A dword access has s = 2 and mask 3. A byte access has mask 0, so the alignment tests below
    // pass for any stride and offset.
    const uint32_t unit_mask = (1u << s) - 1u;
    const IR::U32 soffset = IR::GetBufferAddressComponent(inst, 2);
    const uint32_t inst_offset = static_cast<uint32_t>(flags.imm_offset);

    // When stride and constant offset are both multiples of the unit, the division is done at
    // compile time and no shift is emitted. For a dword access with stride 16, instruction offset
    // 4 and scalar offset 8, the address is index * 4 + 3. A run-time offset, swizzling or an
    // added thread id rules this out.
    if (flags.idxen && !flags.offen && soffset.IsImmediate() && !swizzle && !add_tid && (stride & unit_mask) == 0 &&
        ((inst_offset + soffset.U32()) & unit_mask) == 0) {
        return ir.IAdd(ir.IMul(IR::GetBufferAddressComponent(inst, 0), ir.Imm32(stride >> s)),
                       ir.Imm32((inst_offset + soffset.U32()) >> s));
    }
    IR::U32 index = flags.idxen ? IR::GetBufferAddressComponent(inst, 0) : ir.Imm32(0u);
    // The descriptor asks for the lane number to be added to the index, so each lane addresses its
    // own record. The index starts from 0 when the instruction supplies none.
    if (add_tid) {
        ASSERT_MSG(info.sw_stage == SwStage::Compute, "Thread ID buffer addressing is not supported outside of compute.");
        index = ir.IAdd(index, ir.LaneId());
    }
    IR::U32 offset = ir.IAdd(ir.Imm32(inst_offset), soffset);
    if (flags.offen)
        offset = ir.IAdd(offset, IR::GetBufferAddressComponent(inst, 1));
    IR::U32 address;
    // Swizzling interleaves the elements of index_stride records. With stride 16, element size 4
    // and index stride 8, index 9 splits into 1 and 1, and offset 6 into 1 and 2. The block is 1 *
    // 16 + 1 * 4 = 20, so the address is 20 * 8 + 1 * 4 + 2 = 166.
    if (swizzle) {
        const IR::U32 index_msb = ir.IDiv(index, ir.Imm32(index_stride));
        const IR::U32 index_lsb = ir.IMod(index, ir.Imm32(index_stride));
        const IR::U32 offset_msb = ir.IDiv(offset, ir.Imm32(element_size));
        const IR::U32 offset_lsb = ir.IMod(offset, ir.Imm32(element_size));
        const IR::U32 block = ir.IAdd(ir.IMul(index_msb, ir.Imm32(stride)), ir.IMul(offset_msb, ir.Imm32(element_size)));
        address = ir.IAdd(ir.IAdd(ir.IMul(block, ir.Imm32(index_stride)), ir.IMul(index_lsb, ir.Imm32(element_size))),
                          offset_lsb);
    } else {
        address = ir.IAdd(ir.IMul(index, ir.Imm32(stride)), offset);
    }
    // The shift comes last because everything above is in bytes; shifting the parts separately
    // could lose a carry between their low bits. Byte addresses have no shift and pass unchanged.
    if (shift)
        address = ir.ShiftRightLogical(address, ir.Imm32(s));
    return address;
}

// Needs the list index that the first sweep put in operand 0. ReadConstBuffer keeps its own
// operand 1, which is not the three-part composite the calculation expects.
void PatchBufferArgs(IR::Inst& inst, Info& info) {
    if (inst.GetOpcode() == Opcode::ReadConstBuffer)
        return;
    const BufferResource& record = info.buffers[inst.Arg(0).U32()];
    const std::array<uint32_t, 4> vsharp = record.GetSharpWords(info);
    IR::IREmitter ir{inst};
    // The stride is bits 16 to 29 of word 1. The emitter works at the instruction's position, so
    // the new arithmetic is available to the operand that uses it.
    inst.SetArg(1, CalculateBufferAddress(ir, inst, info, vsharp, Bits(vsharp[1], 16, 14)));
}

namespace {

// Shared-memory accesses of the global data share become accesses of the GDS buffer.
void PatchDataRingAccess(IR::Inst& inst, uint32_t gds_index, Info& info) {
    const Opcode op = inst.GetOpcode();
    const Value handle{gds_index};
    IR::IREmitter ir{inst};
    // Shared accesses come with a byte address, while the buffer operations count in units of the
    // access size. The shifts 1, 2 and 3 stand for 2, 4 and 8 bytes, so byte address 24 is dword 6
    // or qword 3. The conversion must happen here, because the new instructions are not in the
    // discovery list and PatchBufferArgs does not see them.
    const auto dword_address = [&](uint32_t shift) { return ir.ShiftRightLogical(IR::U32{inst.Arg(0)}, ir.Imm32(shift)); };
    const auto replace = [&](const Value& value) { inst.ReplaceUsesWith(value); };
    // A store has no result whose users could be redirected, so the old write is invalidated
    // explicitly. The emission comes first because it still reads the old instruction's operands.
    const auto store = [&](auto emit) {
        emit();
        inst.Invalidate();
    };
    // The reference is taken after the record was added, and nothing is appended while it is in
    // use. Cases that are not 32 bits wide add their type through it; 32 bits is already present
    // from GdsRecord.
    BufferResource& gds = info.buffers[gds_index];
    const IR::BufferInstInfo none{};
    switch (op) {
    case Opcode::LoadSharedU16:
        gds.used_types |= TypeBits(IR::Type::U16);
        return replace(ir.LoadBufferU16(handle, dword_address(1), none));
    case Opcode::LoadSharedU32:
        return replace(ir.LoadBufferU32(1, handle, dword_address(2), none));
    case Opcode::LoadSharedU64:
        gds.used_types |= TypeBits(IR::Type::U64);
        return replace(ir.LoadBufferU64(handle, dword_address(3), none));
    case Opcode::WriteSharedU16:
        gds.used_types |= TypeBits(IR::Type::U16);
        return store([&] { ir.StoreBufferU16(handle, dword_address(1), IR::U16{inst.Arg(1)}, none); });
    case Opcode::WriteSharedU32:
        return store([&] { ir.StoreBufferU32(1, handle, dword_address(2), inst.Arg(1), none); });
    case Opcode::WriteSharedU64:
        gds.used_types |= TypeBits(IR::Type::U64);
        return store([&] { ir.StoreBufferU64(handle, dword_address(3), IR::U64{inst.Arg(1)}, none); });
    case Opcode::SharedAtomicIAdd32:
        return replace(ir.BufferAtomicIAdd(handle, dword_address(2), inst.Arg(1), none));
    case Opcode::SharedAtomicIAdd64:
        gds.used_types |= TypeBits(IR::Type::U64);
        return replace(ir.BufferAtomicIAdd(handle, dword_address(3), inst.Arg(1), none));
    case Opcode::SharedAtomicISub32:
        return replace(ir.BufferAtomicISub(handle, dword_address(2), inst.Arg(1), none));
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
        // Signed and unsigned forms share one emitter call, and the comparison passes the
        // signedness; the maximum below does the same.
        return replace(ir.BufferAtomicIMin(handle, dword_address(2), inst.Arg(1), op == Opcode::SharedAtomicSMin32, none));
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
        return replace(ir.BufferAtomicIMax(handle, dword_address(2), inst.Arg(1), op == Opcode::SharedAtomicSMax32, none));
    case Opcode::SharedAtomicInc32:
        return replace(ir.BufferAtomicInc(handle, dword_address(2), none));
    case Opcode::SharedAtomicDec32:
        return replace(ir.BufferAtomicDec(handle, dword_address(2), none));
    case Opcode::SharedAtomicAnd32:
        return replace(ir.BufferAtomicAnd(handle, dword_address(2), inst.Arg(1), none));
    case Opcode::SharedAtomicOr32:
        return replace(ir.BufferAtomicOr(handle, dword_address(2), inst.Arg(1), none));
    case Opcode::SharedAtomicXor32:
        return replace(ir.BufferAtomicXor(handle, dword_address(2), inst.Arg(1), none));
    case Opcode::SharedAtomicCmpSwap32:
        return replace(ir.BufferAtomicCmpSwap(handle, dword_address(2), inst.Arg(1), inst.Arg(2), none));
    default:
        UNREACHABLE_MSG("Unexpected opcode {}", op);
    }
}

// The mask whose Ballot, unpacked, gives `value` as its word `word` (0 low, 1 high); empty for any other value.
Value BallotWordMask(const Value& value, uint32_t word) {
    // Matches the chain backwards from the value: extract of word `word`, from an unpacked pair,
    // from a ballot. Each step checks for an immediate before following the reference.
    if (value.IsImmediate() || value.InstRef()->GetOpcode() != Opcode::CompositeExtractU32x2 ||
        value.InstRef()->Arg(1) != Value{word})
        return {};
    const Value halves = value.InstRef()->Arg(0);
    if (halves.IsImmediate() || halves.InstRef()->GetOpcode() != Opcode::UnpackUint2x32)
        return {};
    const Value ballot = halves.InstRef()->Arg(0);
    if (ballot.IsImmediate() || ballot.InstRef()->GetOpcode() != Opcode::Ballot)
        return {};
    return ballot.InstRef()->Arg(0);
}

// MaskedBitCount32 of one word of an unpacked Ballot: of the high word of any ballot, or of the low word of the
// ballot of `exec`.
bool IsLaneCount(const Value& value, bool hi, const Value& exec) {
    if (value.IsImmediate() || value.InstRef()->GetOpcode() != Opcode::MaskedBitCount32)
        return false;
    const Inst& count = *value.InstRef();
    // Operand 2 tells the high-word count from the low-word one and has to agree with the word
    // that is looked for.
    if (count.Arg(2) != Value{hi})
        return false;
    const Value mask = BallotWordMask(count.Arg(0), hi ? 1 : 0);
    return hi ? !mask.IsEmpty() : mask == exec;
}

// The append or consume result plus each lane's count of lower active lanes: the host counter atomic already
// gives every lane its own slot, so the lane count is removed.
void RemoveLaneOffset(IR::Inst& counter) {
    const bool consume = counter.GetOpcode() == Opcode::DataConsume;
    const Value exec = counter.Arg(1);
    // The uses are copied first because the replacement at the end of the loop can attach new
    // users to the counter while its uses are being walked.
    const std::vector<IR::Use> uses{counter.Uses().begin(), counter.Uses().end()};
    for (const IR::Use& use : uses) {
        Inst* user = use.user;
        const Opcode op = user->GetOpcode();
        if (op == Opcode::IAdd32 || op == Opcode::ISub32) {
            Inst* adder = user;
            Value other = adder->Arg(1 - use.operand);
            // The shader may adjust the counter by a constant before adding the lane count, as in
            // (result - 1) + count after a consume. The search then moves on to the single user of
            // that sum and takes its other operand as the count. The constant itself stays in the
            // code.
            if (other.IsImmediate()) {
                const int32_t constant = static_cast<int32_t>(other.U32());
                ASSERT_MSG(constant == 1 || (consume && constant == -1),
                           "Unexpected constant offset {} to DataConsume result", constant);
                ASSERT_MSG(adder->UseCount() == 1, "Unexpected users of the counter offset");
                adder = adder->Uses().front().user;
                ASSERT_MSG(adder->GetOpcode() == Opcode::IAdd32 || adder->GetOpcode() == Opcode::ISub32,
                           "Unexpected users of the counter offset");
                other = adder->Arg(0) == Value{user} ? adder->Arg(1) : adder->Arg(0);
            }
            // The low-word count over the execution mask, added to the high-word count from 0.
            ASSERT_MSG(IsLaneCount(other, false, exec) && IsLaneCount(other.InstRef()->Arg(1), true, exec) &&
                           other.InstRef()->Arg(1).InstRef()->Arg(1) == Value{0u},
                       "Unexpected lane offset of the counter result");
            // The addition is kept and now adds 0, so (result - 1) + count becomes (result - 1) +
            // 0.
            other.InstRef()->ReplaceUsesWith(Value{0u});
        } else if (op == Opcode::MaskedBitCount32) {
            // In this form the counter is the start value of the bit count rather than a separate
            // addend: the high count begins at the result and the low count continues from it. The
            // whole chain equals result plus lane count, so users of the low count take the
            // counter directly.
            ASSERT_MSG(!consume && IsLaneCount(Value{user}, true, exec) && use.operand == 1,
                       "Unexpected lane offset of the counter result");
            ASSERT_MSG(user->UseCount() == 1, "Unexpected lane offset of the counter result");
            Inst* low = user->Uses().front().user;
            ASSERT_MSG(IsLaneCount(Value{low}, false, exec) && user->Uses().front().operand == 1,
                       "Unexpected lane offset of the counter result");
            low->ReplaceUsesWith(Value{&counter});
        }
    }
}

void PatchDataRingInstruction(IR::Inst& inst, uint32_t gds_index, Info& info) {
    const Opcode op = inst.GetOpcode();
    if (op != Opcode::DataAppend && op != Opcode::DataConsume) {
        PatchDataRingAccess(inst, gds_index, info);
        return;
    }
    // Must come before the replacement below, since it finds the lane arithmetic through the uses
    // of the original counter, and those move to the new atomic afterwards.
    RemoveLaneOffset(inst);
    IR::IREmitter ir{inst};
    const Value handle{gds_index};
    const IR::BufferInstInfo none{};
    // Append and consume become an atomic add and subtract of 1 on the GDS buffer, and users of
    // the counter take the atomic's result.
    const Value result = op == Opcode::DataAppend
                             ? ir.BufferAtomicIAdd(handle, inst.Arg(0), ir.Imm32(1u), none)
                             : ir.BufferAtomicISub(handle, inst.Arg(0), ir.Imm32(1u), none);
    inst.ReplaceUsesWith(result);
}

}  // namespace

void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& discoveries, const Profile& profile) {
    Descriptors descriptors{info};
    // The first sweep fills the lists and writes the indices into the instructions; the second
    // reads them back to build addresses. Data ring instructions are passed over here because they
    // have no descriptor of their own.
    for (const ResourceDiscovery& found : discoveries) {
        if (IsBufferInstruction(*found.inst))
            BindBuffer(descriptors, found, profile);
        else if (IsImageInstruction(*found.inst))
            BindImage(descriptors, info, found, profile);
    }
    // The GDS record joins while rewriting, so it follows every buffer the descriptors bound.
    for (const ResourceDiscovery& found : discoveries) {
        Inst& inst = *found.inst;
        if (IsBufferInstruction(inst))
            PatchBufferArgs(inst, info);
        else if (IsImageInstruction(inst))
            PatchImageArgs(inst, info);
        else if (IsDataRingInstruction(inst))
            PatchDataRingInstruction(inst, descriptors.Add(GdsRecord()), info);
    }
}

}  // namespace Shader::Optimization
