// A minimal SPIR-V reader for the bridge's compute modules: descriptor bindings with their names and classes, and
// the compute entry point. Only what a pipeline and its descriptor sets need is read; anything else is skipped.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "upscalers/fsr31_bridge.h"

namespace {

// Reads a SPIR-V module in two steps. One walk over the instructions records names, decorations
// and types in tables indexed by id; a pass over those ids then turns each one with a binding
// number into a classified record. The split is needed because names and decorations come before
// the types and variables they describe. The entry point is found by a separate walk with the same
// bounds checks. Nothing is written to the module, and errors are reported as negative codes.
constexpr uint32_t kMagic = 0x07230203;
// Marks a table entry as unset. It is above any accepted id bound, so a plain range check against
// the bound also catches missing entries.
constexpr uint32_t kNone = 0xffffffffu;
// The bound comes from the module's header and sizes every table, so this cap of 1,048,576 ids
// limits how much memory a module can demand.
constexpr uint32_t kMaxIdBound = 1u << 20;
constexpr uint32_t kMaxBinding = 1023;

constexpr uint32_t kOpName = 5;
constexpr uint32_t kOpEntryPoint = 15;
constexpr uint32_t kOpTypeImage = 25;
constexpr uint32_t kOpTypeSampler = 26;
constexpr uint32_t kOpTypeSampledImage = 27;
constexpr uint32_t kOpTypeStruct = 30;
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpDecorate = 71;

constexpr uint32_t kDecorationBufferBlock = 3;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kDecorationDescriptorSet = 34;

constexpr uint32_t kStorageUniformConstant = 0;
constexpr uint32_t kStorageUniform = 2;
constexpr uint32_t kStorageStorageBuffer = 12;

constexpr uint32_t kExecutionModelGLCompute = 5;

// Ids of other types, such as arrays, stay None. DescriptorClass accepts neither None nor
// SampledImage, so arrays of textures and combined image samplers are refused.
enum class Kind : uint8_t { None, Image, Sampler, SampledImage, Struct };

// What the reader keeps per id.
struct IdTables {
    // Points at the name inside the caller's words, which must stay alive while the tables are
    // used.
    std::vector<const uint32_t*> name;
    // Each table is indexed by a different sort of id: binding, set and type by variable, storage
    // and pointee by pointer type, sampled by image type. Classification follows variable to
    // pointer type to pointee.
    std::vector<uint32_t> binding, set, type, storage, pointee, sampled;
    std::vector<Kind> kind;
    std::vector<uint8_t> buffer_block;

    explicit IdTables(uint32_t bound)
        : name(bound, nullptr), binding(bound, kNone), set(bound, kNone), type(bound, kNone), storage(bound, kNone),
          pointee(bound, kNone), sampled(bound, kNone), kind(bound, Kind::None), buffer_block(bound, 0) {}
};

// Calls visit(opcode, instruction, word count) for each instruction after the header; false for a malformed stream.
template <typename Visit>
bool WalkInstructions(const uint32_t* words, size_t word_count, Visit&& visit) {
    // The SPIR-V header takes five words; instructions start after it.
    for (size_t at = 5; at < word_count;) {
        // The upper half of the first word is the instruction's length and the lower half its
        // opcode: 0x00040047 is four words of opcode 71, OpDecorate.
        const uint32_t count = words[at] >> 16;
        // A length of zero would loop forever, and one beyond the remaining words would let the
        // visitor read past the module.
        if (count == 0 || count > word_count - at)
            return false;
        if (!visit(words[at] & 0xffffu, words + at, count))
            return false;
        at += count;
    }
    return true;
}

// Classifies a binding's variable; false when the bridge cannot bind it. A struct in Uniform storage decorated
// BufferBlock is a storage buffer written the pre-1.3 way, not a constant buffer.
bool DescriptorClass(uint32_t variable, const char* name, const IdTables& t, uint32_t bound, uint32_t& out) {
    // An id that has a binding but no variable, or whose type is no recorded pointer, still holds
    // kNone and is refused here.
    const uint32_t type = t.type[variable];
    if (type >= bound || t.pointee[type] >= bound)
        return false;
    const uint32_t pointee = t.pointee[type];
    // For buffers only this name prefix decides read-only or writable; the module's own access
    // decorations are not read. A buffer without a name counts as read-only.
    const bool rw = std::strncmp(name, "rw_", 3) == 0;
    switch (t.storage[type]) {
    case kStorageUniformConstant:
        if (t.kind[pointee] == Kind::Sampler) {
            out = BRIDGE_BINDING_SAMPLER;
            return true;
        }
        // In SPIR-V, 1 means an image read through a sampler and 2 a storage image. The value 0,
        // known only at run time, is refused.
        if (t.kind[pointee] == Kind::Image && (t.sampled[pointee] == 1 || t.sampled[pointee] == 2)) {
            out = t.sampled[pointee] == 1 ? BRIDGE_BINDING_SRV_TEXTURE : BRIDGE_BINDING_UAV_TEXTURE;
            return true;
        }
        return false;
    case kStorageStorageBuffer:
        out = rw ? BRIDGE_BINDING_UAV_BUFFER : BRIDGE_BINDING_SRV_BUFFER;
        return true;
    case kStorageUniform:
        if (t.kind[pointee] != Kind::Struct)
            return false;
        out = t.buffer_block[pointee] ? (rw ? BRIDGE_BINDING_UAV_BUFFER : BRIDGE_BINDING_SRV_BUFFER)
                                      : BRIDGE_BINDING_CONSTANT_BUFFER;
        return true;
    default:
        return false;
    }
}

bool CompareBinding(const BridgeReflectedBinding& a, const BridgeReflectedBinding& b) {
    return a.binding < b.binding;
}

// Copies an OpName literal, at most 63 characters and never past the module's last word.
void CopyName(const uint32_t* literal, const uint32_t* end, char (&out)[64]) {
    // Clearing the whole array provides the terminator, since at most 63 bytes are copied.
    std::memset(out, 0, sizeof(out));
    if (!literal)
        return;
    const char* text = reinterpret_cast<const char*>(literal);
    const size_t room = std::min<size_t>(63, static_cast<size_t>(end - literal) * 4);
    for (size_t i = 0; i < room && text[i]; ++i)
        out[i] = text[i];
}

}  // namespace

extern "C" {

// With a null out, only the number of bindings is reported. Otherwise count must hold the room in
// out on entry. Results are sorted by binding number.
int32_t ffxVkFsr3_3_1_5ReflectSpirv(const uint32_t* words, size_t word_count, BridgeReflectedBinding* out,
                                    uint32_t* count) {
    if (!words || !count)
        return -1;
    if (word_count <= 4 || words[0] != kMagic)
        return -4;
    const uint32_t bound = words[3];
    if (bound < 1 || bound > kMaxIdBound)
        return -4;
    try {
        IdTables t{bound};
        const bool well_formed = WalkInstructions(words, word_count, [&](uint32_t op, const uint32_t* in, uint32_t n) {
            // For the instructions that use it, the first operand is the id being described.
            // OpVariable starts with its type instead, so it reads its own operands.
            const uint32_t id = n > 1 ? in[1] : kNone;
            switch (op) {
            case kOpName:
                if (n >= 3 && id < bound)
                    t.name[id] = in + 2;
                break;
            case kOpDecorate:
                if (n >= 3 && id < bound && in[2] == kDecorationBufferBlock)
                    t.buffer_block[id] = 1;
                if (n >= 4 && id < bound && in[2] == kDecorationBinding)
                    t.binding[id] = in[3];
                if (n >= 4 && id < bound && in[2] == kDecorationDescriptorSet)
                    t.set[id] = in[3];
                break;
            case kOpTypeImage:
                if (n >= 9 && id < bound) {
                    t.kind[id] = Kind::Image;
                    t.sampled[id] = in[7];
                }
                break;
            case kOpTypeSampler:
                if (n >= 2 && id < bound)
                    t.kind[id] = Kind::Sampler;
                break;
            case kOpTypeSampledImage:
                if (n >= 3 && id < bound)
                    t.kind[id] = Kind::SampledImage;
                break;
            case kOpTypeStruct:
                if (n >= 2 && id < bound)
                    t.kind[id] = Kind::Struct;
                break;
            case kOpTypePointer:
                if (n >= 4 && id < bound && in[3] < bound) {
                    t.storage[id] = in[2];
                    t.pointee[id] = in[3];
                }
                break;
            case kOpVariable:
                // OpVariable: result type, result id, storage class.
                if (n >= 4 && in[1] < bound && in[2] < bound)
                    t.type[in[2]] = in[1];
                break;
            default:
                break;
            }
            return true;
        });
        if (!well_formed)
            return -4;

        std::vector<BridgeReflectedBinding> found;
        std::vector<bool> used(kMaxBinding + 1, false);
        const uint32_t* const end = words + word_count;
        for (uint32_t id = 0; id < bound; ++id) {
            // Variables without a binding, such as built-in inputs, are skipped rather than
            // refused.
            if (t.binding[id] == kNone)
                continue;
            // An id with no set decoration still holds kNone and is refused too, because the
            // pipeline layout has only set 0.
            if (t.binding[id] > kMaxBinding || t.set[id] != 0)
                return -6;
            BridgeReflectedBinding record{};
            record.binding = t.binding[id];
            CopyName(t.name[id], end, record.name);
            if (!DescriptorClass(id, record.name, t, bound, record.binding_class))
                return -6;
            // Two variables sharing a binding number are an error, which also makes the later sort
            // order unambiguous.
            if (used[record.binding])
                return -4;
            used[record.binding] = true;
            found.push_back(record);
        }
        const auto total = static_cast<uint32_t>(found.size());
        if (!out) {
            *count = total;
            return 0;
        }
        // Reports the needed size and writes no bindings, so the caller can retry with a larger
        // array.
        if (*count < total) {
            *count = total;
            return -4;
        }
        std::sort(found.begin(), found.end(), CompareBinding);
        std::copy(found.begin(), found.end(), out);
        *count = total;
        return 0;
    } catch (const std::bad_alloc&) {
        // Keeps an allocation failure from leaving this C interface as an exception.
        return -5;
    }
}

int32_t ffxVkFsr3_3_1_5ReflectComputeEntryPoint(const uint32_t* words, size_t word_count, char name[64]) {
    if (!words || !name)
        return -1;
    if (word_count <= 5 || words[0] != kMagic)
        return -4;
    bool found = false;
    int32_t failure = 0;
    const bool well_formed = WalkInstructions(words, word_count, [&](uint32_t op, const uint32_t* in, uint32_t n) {
        // Entry points of other shader stages are passed over without an error.
        if (op != kOpEntryPoint || n <= 3 || in[1] != kExecutionModelGLCompute)
            return true;
        const char* text = reinterpret_cast<const char*>(in + 3);
        const size_t room = static_cast<size_t>(n - 3) * 4;
        const size_t length = strnlen(text, room);
        // The name must end inside its own instruction. A long name is refused rather than cut,
        // because a shortened one would no longer match when the pipeline is created.
        if (length == room || length > 63) {
            failure = -4;
            return false;
        }
        // With two compute entry points the choice would be ambiguous.
        if (found) {
            failure = -6;
            return false;
        }
        std::memcpy(name, text, length + 1);
        found = true;
        return true;
    });
    // Must be tested before well_formed: a visitor that stops early also makes the walk return
    // false, and -6 would turn into -4.
    if (failure != 0)
        return failure;
    if (!well_formed)
        return -4;
    return found ? 0 : -4;
}

}  // extern "C"
