// Resource discovery and patching: which IR values make up each descriptor a shader hands to its buffer and image
// instructions, which descriptor patches the shader applies in its own code, and the rewrite of every access to a
// list index of Shader::Info with an address the back end uses as it stands.
#include <algorithm>
#include <array>
#include <cmath>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/ir/passes/resource_helpers.h"
#include "shader_recompiler/ir/passes/resource_passes.h"

namespace Shader::Optimization {

using IR::Inst;
using IR::Opcode;
using IR::Value;
using namespace ResourceHelpers;

namespace {

// The instruction producing `value` when it has opcode `op`.
Inst* ProducedBy(const Value& value, Opcode op) {
    // Immediates are ruled out first because they have no instruction to return. Callers see null
    // both for a constant and for a different opcode, so one null test rejects either.
    if (value.IsImmediate())
        return nullptr;
    Inst* inst = value.InstRef();
    return inst->GetOpcode() == op ? inst : nullptr;
}

// The type test precedes U32(), so an immediate of another type never matches, even if it holds
// the same number.
bool IsImm(const Value& value, uint32_t constant) {
    return value.IsImmediate() && value.Type() == IR::Type::U32 && value.U32() == constant;
}

// Depends on the declaration order of Opcode: whatever is declared between the two named ends
// counts as an image atomic.
constexpr bool IsImageAtomic(Opcode op) {
    return InRange(op, Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

// The operands of the composite (or phi) that produces a descriptor, in word order.
void ReadComposite(const Value& composite, SharpReference& sharp, uint32_t first) {
    ASSERT_MSG(!composite.IsImmediate(), "Descriptor is not produced by an instruction");
    const Inst* inst = composite.InstRef();
    // Caps the copy at word 7: with `first` = 4, at most four operands are taken, however many the
    // composite or phi has.
    const size_t count = std::min<size_t>(inst->NumArgs(), 8 - first);
    for (size_t i = 0; i < count; ++i)
        sharp.values[first + i] = inst->Arg(i);
    // The count is set, not added to, and includes the words below `first`. A call with `first` =
    // 4 therefore relies on an earlier call having filled words 0 to 3.
    sharp.count = first + static_cast<uint32_t>(count);
}

}  // namespace

namespace {

// SharedOrRing exists only inside the table, for opcodes whose kind depends on the instruction's
// flags. ResourceKindOf turns it into DataRing or None, so its callers need not handle it.
enum class ResourceKind : uint8_t { None, Buffer, Image, SharedOrRing, DataRing };

constexpr ResourceKind KindOf(Opcode op) {
    if (op == Opcode::ReadConstBuffer || InRange(op, Opcode::LoadBufferU8, Opcode::LoadBufferFormatF32) ||
        InRange(op, Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32))
        return ResourceKind::Buffer;
    switch (op) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
    case Opcode::ImageRead:
    case Opcode::ImageWrite:
        return ResourceKind::Image;
    case Opcode::DataAppend:
    case Opcode::DataConsume:
        return ResourceKind::DataRing;
    default:
        break;
    }
    if (IsImageAtomic(op))
        return ResourceKind::Image;
    // A shared-memory access that goes to the data ring when its flag says so.
    if (InRange(op, Opcode::LoadSharedU16, Opcode::SharedAtomicCmpSwap64))
        return ResourceKind::SharedOrRing;
    return ResourceKind::None;
}

// Discovery asks for every instruction of the program: one lookup instead of the range tests.
constexpr std::array<ResourceKind, IR::Detail::kNumOpcodes> kResourceKind = [] {
    std::array<ResourceKind, IR::Detail::kNumOpcodes> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = KindOf(static_cast<Opcode>(i));
    return table;
}();

// The opcode alone settles the kind except for shared-memory accesses, where bit 0 of the flags
// decides: set means data ring, clear means an access that needs no resource.
ResourceKind ResourceKindOf(const IR::Inst& inst) {
    const ResourceKind kind = kResourceKind[static_cast<size_t>(inst.GetOpcode())];
    if (kind == ResourceKind::SharedOrRing)
        return (inst.Flags() & 1) != 0 ? ResourceKind::DataRing : ResourceKind::None;
    return kind;
}

}  // namespace

bool IsBufferInstruction(const IR::Inst& inst) {
    return ResourceKindOf(inst) == ResourceKind::Buffer;
}

bool IsDataRingInstruction(const IR::Inst& inst) {
    return ResourceKindOf(inst) == ResourceKind::DataRing;
}

bool IsImageInstruction(const IR::Inst& inst) {
    return ResourceKindOf(inst) == ResourceKind::Image;
}

// No search takes place: the instruction itself must be one of the three accepted sources and is
// returned unchanged. Patches and lane reads have to be stripped from a descriptor word before it
// gets here, or the assertion fires.
IR::Inst* FindSharpSource(IR::Inst* inst) {
    const Opcode op = inst->GetOpcode();
    ASSERT_MSG(op == Opcode::GetUserData || op == Opcode::ReadConst || op == Opcode::ReadConstBuffer,
               "Descriptor word produced by {}", op);
    return inst;
}

// Run this only after pattern matching has replaced the patched words, since FindSharpSource
// rejects the arithmetic that a patch leaves in a word.
void MarkReadConstBufferSharpSources(const SharpReference& sharp) {
    for (uint32_t i = 0; i < sharp.count; ++i) {
        // Constant words have no source to mark, such as the two that the inline constant buffer
        // pattern puts in words 0 and 1.
        if (sharp.values[i].IsImmediate())
            continue;
        Inst* source = FindSharpSource(sharp.values[i].InstRef());
        if (source->GetOpcode() == Opcode::ReadConstBuffer) {
            // The flags are read, changed and written back whole, so the other fields of the
            // buffer access survive.
            auto flags = source->Flags<IR::BufferInstInfo>();
            flags.sharp_source = 1;
            source->SetFlags(flags);
        }
    }
}

// Matches a program counter plus a constant and folds both into one immediate. A GetPcLo argument
// of 0x100 and a constant of 0x40 give 0x140 in `value`, with zero in `value2` as the high word.
PatternMatch CheckInlineCbufPattern(const IR::Value& word0) {
    PatternMatch match{.value = word0};
    const Inst* add = ProducedBy(word0, Opcode::IAdd32);
    if (add == nullptr)
        return match;
    const Value a = add->Arg(0);
    const Value b = add->Arg(1);
    // Exactly one operand must be constant, in either position. Two constants or two computed
    // values are no match.
    if (a.IsImmediate() == b.IsImmediate())
        return match;
    const Value computed = a.IsImmediate() ? b : a;
    const Value constant = a.IsImmediate() ? a : b;
    const Inst* pc = ProducedBy(computed, Opcode::GetPcLo);
    if (pc == nullptr || !pc->Arg(0).IsImmediate() || constant.Type() != IR::Type::U32)
        return match;
    match.value = Value{pc->Arg(0).U32() + constant.U32()};
    match.value2 = Value{0u};
    match.matched = true;
    return match;
}

// Splits word 1 into the value before the patch and the constant bits ORed into it, which are kept
// in `extra`. The constant is recognised only as the second operand.
PatternMatch CheckStridePatchPattern(const IR::Value& word1) {
    PatternMatch match{.value = word1};
    const Inst* orr = ProducedBy(word1, Opcode::BitwiseOr32);
    if (orr == nullptr || !orr->Arg(1).IsImmediate() || orr->Arg(1).Type() != IR::Type::U32)
        return match;
    match.value = orr->Arg(0);
    match.extra = orr->Arg(1);
    match.matched = true;
    return match;
}

// Recognises a pair of edits: the top four bits of word 3 become 0xD, and the low 13 bits of word
// 4 are replaced by a computed value. Word 3 of 0xB1234567 would become 0xD1234567. The match
// yields both words as they were before masking, and unless both edits are found neither word
// changes.
PatternMatch CheckCubeTo2DArrayPattern(const IR::Value& word3, const IR::Value& word4) {
    PatternMatch match{.value = word3, .value2 = word4};
    const Inst* or3 = ProducedBy(word3, Opcode::BitwiseOr32);
    const Inst* or4 = ProducedBy(word4, Opcode::BitwiseOr32);
    if (or3 == nullptr || or4 == nullptr || !IsImm(or3->Arg(0), 0xD0000000u) || or4->Arg(0).IsImmediate())
        return match;
    const Inst* and3 = ProducedBy(or3->Arg(1), Opcode::BitwiseAnd32);
    const Inst* and4 = ProducedBy(or4->Arg(1), Opcode::BitwiseAnd32);
    if (and3 == nullptr || and4 == nullptr || !IsImm(and3->Arg(1), 0x0FFFFFFFu) ||
        !IsImm(and4->Arg(1), 0xFFFFE000u))
        return match;
    match.value = and3->Arg(0);
    match.value2 = and4->Arg(0);
    match.matched = true;
    return match;
}

// Looks for a select that clears bits 9 to 11 of word 0 when an extracted bit field is zero, and
// otherwise passes the word on. `value` is the unpatched word, taken from the false operand, and
// `extra` is the word the field was extracted from.
PatternMatch CheckDisableAnisoLod0Pattern(const IR::Value& word0) {
    PatternMatch match{.value = word0};
    const Inst* select = ProducedBy(word0, Opcode::SelectU32);
    if (select == nullptr || select->Arg(2).IsImmediate())
        return match;
    const Inst* equal = ProducedBy(select->Arg(0), Opcode::IEqual32);
    const Inst* cleared = ProducedBy(select->Arg(1), Opcode::BitwiseAnd32);
    if (equal == nullptr || cleared == nullptr || !IsImm(equal->Arg(1), 0) || !IsImm(cleared->Arg(1), 0xFFFFF1FFu))
        return match;
    // A phi as the tested value would fail the extract test below and pass for an unpatched
    // sampler; the assertion reports it instead.
    ASSERT_MSG(!equal->Arg(0).IsPhi() && !select->Arg(2).IsPhi(), "Phi inside the anisotropy pattern");
    const Inst* extract = ProducedBy(equal->Arg(0), Opcode::BitFieldUExtract);
    // Bits 12 to 19 must be the ones tested. A source word of 0x5000 extracts to 5 and keeps the
    // original word, while 0x0FFF extracts to 0 and selects the cleared one.
    if (extract == nullptr || !IsImm(extract->Arg(1), 12) || !IsImm(extract->Arg(2), 8))
        return match;
    match.value = select->Arg(2);
    match.extra = extract->Arg(0);
    match.matched = true;
    return match;
}

// The mask clears the low nine bits and must be the first operand, unlike in the anisotropy
// patterns, which expect their mask second.
PatternMatch CheckForceClampToWrapPattern(const IR::Value& word0) {
    PatternMatch match{.value = word0};
    const Inst* cleared = ProducedBy(word0, Opcode::BitwiseAnd32);
    if (cleared == nullptr || !IsImm(cleared->Arg(0), 0xFFFFFE00u))
        return match;
    match.value = cleared->Arg(1);
    match.matched = true;
    return match;
}

// Same mask as the wrap pattern, followed by an OR with 0x12: 0xE49 becomes 0xE00, then 0xE12.
// Because the outermost operation is an OR, the two patterns can't both match one word.
PatternMatch CheckForceClampToLastTexelPattern(const IR::Value& word0) {
    PatternMatch match{.value = word0};
    const Inst* orr = ProducedBy(word0, Opcode::BitwiseOr32);
    if (orr == nullptr || !IsImm(orr->Arg(0), 0x12))
        return match;
    const Inst* cleared = ProducedBy(orr->Arg(1), Opcode::BitwiseAnd32);
    if (cleared == nullptr || !IsImm(cleared->Arg(0), 0xFFFFFE00u))
        return match;
    match.value = cleared->Arg(1);
    match.matched = true;
    return match;
}

// An unconditional mask that clears bits 9 to 11 and 16 to 18. `value` is the word before the
// mask.
PatternMatch CheckClearAnisoRatioAndThresholdPattern(const IR::Value& word0) {
    PatternMatch match{.value = word0};
    const Inst* cleared = ProducedBy(word0, Opcode::BitwiseAnd32);
    if (cleared == nullptr || !IsImm(cleared->Arg(1), 0xFFF8F1FFu))
        return match;
    match.value = cleared->Arg(0);
    match.matched = true;
    return match;
}

void DiscoverBufferSharp(IR::Block& /*block*/, IR::Inst& inst, ResourceDiscoveryList& list) {
    ResourceDiscovery& record = list.emplace_back(ResourceDiscovery{.inst = &inst});
    SharpReference& sharp = record.sharp;
    const Value composite = inst.Arg(0);
    ReadComposite(composite, sharp, 0);
    // Looks through a single ReadFirstLane per word, so that the tests below and the source
    // marking see the value that was read.
    for (uint32_t i = 0; i < sharp.count; ++i) {
        if (const Inst* lane = ProducedBy(sharp.values[i], Opcode::ReadFirstLane))
            sharp.values[i] = lane->Arg(0);
    }
    // The two buffer patches exclude each other: once word 0 matches as an inline constant buffer,
    // word 1 is overwritten with zero and no stride patch is sought.
    if (const PatternMatch inline_cbuf = CheckInlineCbufPattern(sharp.values[0]); inline_cbuf.matched) {
        sharp.values[0] = inline_cbuf.value;
        sharp.values[1] = inline_cbuf.value2;
        sharp.patch = SharpPatchKind::InlineCbuf;
    } else if (sharp.count > 1) {
        // The stride patch is looked for before the first-lane look-through.
        const PatternMatch stride = CheckStridePatchPattern(composite.InstRef()->Arg(1));
        if (stride.matched) {
            sharp.values[1] = stride.value;
            sharp.extra = stride.extra;
            sharp.patch = SharpPatchKind::StridePatch;
        }
    }
    // Comes last so that the words being marked are the ones left after both patches are stripped.
    MarkReadConstBufferSharpSources(sharp);
}

void DiscoverImageSharp(IR::Block& /*block*/, IR::Inst& inst, ResourceDiscoveryList& list) {
    ResourceDiscovery& record = list.emplace_back(ResourceDiscovery{.inst = &inst});
    SharpReference& sharp = record.sharp;
    const Inst* handle = ProducedBy(inst.Arg(0), Opcode::ImageHandle);
    ASSERT_MSG(handle != nullptr, "Image descriptor of {} is not an image handle", inst.GetOpcode());
    ReadComposite(handle->Arg(0), sharp, 0);
    // An immediate second operand means the descriptor has no upper half, and the count stays at
    // what the first composite gave.
    if (!handle->Arg(1).IsImmediate())
        ReadComposite(handle->Arg(1), sharp, 4);
    // The cube pattern spans words 3 and 4, so both halves must be present.
    if (sharp.count == 8) {
        const PatternMatch cube = CheckCubeTo2DArrayPattern(sharp.values[3], sharp.values[4]);
        if (cube.matched) {
            sharp.values[3] = cube.value;
            sharp.values[4] = cube.value2;
            sharp.patch = SharpPatchKind::CubeTo2DArray;
        }
    }
    MarkReadConstBufferSharpSources(sharp);
    // Only ImageSampleRaw has its sampler read from operand 1; for other image instructions the
    // sampler record keeps its initial state.
    if (inst.GetOpcode() != Opcode::ImageSampleRaw)
        return;

    SharpReference& sampler = record.sampler;
    ReadComposite(inst.Arg(1), sampler, 0);
    using Check = PatternMatch (*)(const Value&);
    // Tried in order, and the first match wins, so a sampler carries at most one patch. Each check
    // inspects word 0 only.
    static constexpr std::pair<Check, SharpPatchKind> kSamplerPatterns[] = {
        {CheckDisableAnisoLod0Pattern, SharpPatchKind::DisableAnisoLod0},
        {CheckForceClampToWrapPattern, SharpPatchKind::ForceClampToWrap},
        {CheckForceClampToLastTexelPattern, SharpPatchKind::ForceClampToLastTexel},
        {CheckClearAnisoRatioAndThresholdPattern, SharpPatchKind::ClearAnisoRatioAndThreshold},
    };
    for (const auto& [check, kind] : kSamplerPatterns) {
        const PatternMatch match = check(sampler.values[0]);
        if (!match.matched)
            continue;
        sampler.values[0] = match.value;
        // Only the DisableAnisoLod0 check fills `extra`; the other three leave it at its default.
        sampler.extra = match.extra;
        sampler.patch = kind;
        break;
    }
    MarkReadConstBufferSharpSources(sampler);
}

// Adds one record per access in block and instruction order, with no merging of accesses that
// share a descriptor. The records point into the program, so the instructions must outlive the
// list.
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile& /*profile*/) {
    ResourceDiscoveryList list;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            switch (ResourceKindOf(inst)) {
            case ResourceKind::Buffer:
                DiscoverBufferSharp(*block, inst, list);
                break;
            case ResourceKind::Image:
                DiscoverImageSharp(*block, inst, list);
                break;
            case ResourceKind::DataRing:
                // Data ring accesses carry no descriptor operands to trace, so the record names
                // just the instruction.
                list.push_back(ResourceDiscovery{.inst = &inst});
                break;
            default:
                break;
            }
        }
    }
    return list;
}

}  // namespace Shader::Optimization
