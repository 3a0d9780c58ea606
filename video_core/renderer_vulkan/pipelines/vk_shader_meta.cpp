/*
 * Turns a shader permutation's Info and specialization into one flat byte record and reads such a
 * record back. The record has no field tags, so EncodeShaderMeta and the readers under
 * LoadShaderMeta must go through the fields in the same order. Two version numbers come first and
 * refuse a record before anything that depends on layout is read. The readers check each value
 * against a bound and throw through Require, which LoadShaderMeta turns into a false return with a
 * reason. BindStoredMotion then prepares the stored SPIR-V of a loaded stage for the running
 * process.
 */
#include "video_core/renderer_vulkan/pipelines/vk_shader_meta.h"

#include <exception>
#include <span>

#include <fmt/format.h>

#include "shader_recompiler/srt_walker.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_lighting_test.h"
#include "video_core/renderer_vulkan/pipelines/vk_motion_relocation.h"
#include "video_core/renderer_vulkan/pipelines/vk_record_check.h"

namespace Vulkan {

namespace {

using Serialization::Archive;
using Serialization::Reader;
using Serialization::Writer;

// Byte 88 of a vertex stage's runtime info: the draw's object-motion selection.
constexpr size_t kObjectMotionByte = 88;
// The limits from here on apply to values read from a record. They are tested before a value is
// used as a size or a register number.
constexpr uint32_t kMaxUserData = 16;
constexpr uint32_t kMaxVgprs = 256;
constexpr uint32_t kDirectUserData = Shader::Gcn::kDirectUserData;
constexpr uint64_t kMaxFetchAttributes = 32;
// 65536 dwords, so a record can ask for 256 KiB of flat user data at most.
constexpr uint64_t kMaxFlatDwords = 1u << 16;

// Reads a u64 count and checks it against the bound before any element is read.
uint64_t ReadCount(Reader& r, uint64_t bound, std::string_view what) {
    const uint64_t count = r.ReadScalar<uint64_t>();
    Require(count <= bound, what);
    return count;
}

// Appends to the vector, so callers pass an empty one or clear it first. A count of 33 against a
// bound of 32 throws before the first element is read.
template <typename T, typename Vec>
void ReadBounded(Reader& r, Vec& vec, uint64_t bound, std::string_view what) {
    const uint64_t count = ReadCount(r, bound, what);
    for (uint64_t i = 0; i < count; ++i) {
        T element{};
        r.ReadBlock(element);
        vec.push_back(element);
    }
}

// Accepts -1 as well as 0 to kDirectUserData - 1.
bool IsSgpr(int8_t sgpr) {
    return sgpr >= -1 && sgpr < static_cast<int8_t>(kDirectUserData);
}

// Each of the four selects must fit in three bits, 0 to 7.
bool AreSelects(const std::array<uint8_t, 4>& select) {
    for (uint8_t s : select)
        if (s > 7)
            return false;
    return true;
}

// The struct was filled from raw bytes, so its enums may hold any value. The unsigned casts make a
// negative value large, and one comparison then covers both ends.
void CheckRuntimeInfo(const Shader::RuntimeInfo& ri) {
    Require(static_cast<uint32_t>(ri.stage) <= static_cast<uint32_t>(Shader::SwStage::Compute) &&
                static_cast<uint32_t>(ri.hw_stage) <= static_cast<uint32_t>(Shader::HwStage::Compute),
            "runtime info stage");
    Require(ri.num_user_data <= kMaxUserData && ri.num_input_vgprs <= kMaxVgprs &&
                ri.num_allocated_vgprs <= kMaxVgprs,
            "runtime info register count");
}

// Reads the fields in the order EncodeShaderMeta writes them: code size, the two offset registers,
// then the attributes.
Shader::Gcn::FetchShaderData ReadFetchShader(Reader& r) {
    Shader::Gcn::FetchShaderData data;
    data.code_size = r.ReadScalar<uint32_t>();
    data.base_vertex_sgpr = r.ReadScalar<int8_t>();
    data.base_instance_sgpr = r.ReadScalar<int8_t>();
    Require(data.code_size <= Shader::Gcn::kMaxFetchShaderBytes, "fetch shader size");
    Require(IsSgpr(data.base_vertex_sgpr) && IsSgpr(data.base_instance_sgpr), "fetch shader offset register");
    ReadBounded<Shader::Gcn::VertexAttribute>(r, data.attributes, kMaxFetchAttributes, "fetch attribute count");
    // An attribute's last register must also be in range: first_vgpr 253 with 3 components ends at
    // 256 and passes, 254 with 3 gives 257 and is refused.
    for (const auto& a : data.attributes)
        Require(a.table_sgpr <= kDirectUserData && a.component_count >= 1 && a.component_count <= 4 &&
                    a.index_vgpr <= 3 && a.first_vgpr + a.component_count <= kMaxVgprs,
                "fetch attribute");
    return data;
}

void ReadSpecialization(Reader& r, Shader::StageSpecialization& spec) {
    r.ReadBlock(spec.start);
    r.ReadBlock(spec.runtime_info);
    CheckRuntimeInfo(spec.runtime_info);
    std::string text;
    r.ReadString(text);
    // The length and the characters are checked first because std::bitset would take a shorter
    // string and leave the high bits zero, ignore what follows the 128th character, and throw its
    // own exception on anything but 0 and 1.
    Require(text.size() == 128, "specialisation bit set length");
    for (char c : text)
        Require(c == '0' || c == '1', "specialisation bit set");
    spec.bitset = std::bitset<128>(text);
    const uint64_t presence = r.ReadScalar<uint64_t>();
    // Only two values are valid. Any other means that the bytes are not what the writer put at
    // this position, and the rest could not be read correctly.
    Require(presence == 0 || presence == Serialization::kOptionalPresent, "fetch shader presence");
    if (presence != 0)
        spec.fetch_shader_data = ReadFetchShader(r);
    else
        spec.fetch_shader_data.reset();
    // ReadBounded appends, so anything already in the lists would be kept in front of the stored
    // elements. The five lists follow in the order they were written.
    spec.vs_attribs.clear();
    spec.buffers.clear();
    spec.images.clear();
    spec.fmasks.clear();
    spec.samplers.clear();
    ReadBounded<Shader::VsAttribSpecialization>(r, spec.vs_attribs, kMaxFetchAttributes, "vertex attribute count");
    for (const auto& a : spec.vs_attribs)
        Require(a.num_class <= 2 && AreSelects(a.dst_select), "vertex attribute specialisation");
    ReadBounded<Shader::BufferSpecialization>(r, spec.buffers, 40, "buffer count");
    for (const auto& b : spec.buffers)
        Require(AreSelects(b.dst_select), "buffer specialisation");
    ReadBounded<Shader::ImageSpecialization>(r, spec.images, 64, "image count");
    // An integer format of 1 is a record of an older build that did not tell Uint from Sint: it is kept as read
    // and matches no draw, whose images are 2 or 3, so such a permutation's module is never bound again.
    for (const auto& i : spec.images)
        Require(i.integer_format <= Shader::ImageIntegerFormat::Sint && i.is_storage <= 1 && i.is_cube <= 1 &&
                    i.is_srgb <= 1,
                "image specialisation");
    ReadBounded<Shader::FMaskSpecialization>(r, spec.fmasks, 8, "fmask count");
    ReadBounded<Shader::SamplerSpecialization>(r, spec.samplers, 16, "sampler count");
    for (const auto& s : spec.samplers)
        Require(s.bits <= 3, "sampler specialisation");
}

// Reads the rest of the record: the persistent block, the flat user data and the SRT info. The
// caller's Info is assigned only at the end, after the last check that can refuse the record.
void ReadInfo(Archive& ar, Reader& r, Shader::Info& info) {
    // The block is plain bytes, read raw (its move assignment makes it not trivially copyable to the archive).
    Shader::InfoPersistent block;
    r.Read(&block, sizeof(block));
    // The counts come straight from the stored bytes. One above its array's capacity would make
    // later loops over the resources run past the end.
    Require(block.buffers.count <= block.buffers.capacity() && block.images.count <= block.images.capacity() &&
                block.samplers.count <= block.samplers.capacity() &&
                block.fmasks.count <= block.fmasks.capacity(),
            "resource count");
    Require(static_cast<uint32_t>(block.hw_stage) <= static_cast<uint32_t>(Shader::HwStage::Compute) &&
                static_cast<uint32_t>(block.sw_stage) <= static_cast<uint32_t>(Shader::SwStage::Compute),
            "shader stage");
    std::vector<uint32_t> flat;
    ReadBounded<uint32_t>(r, flat, kMaxFlatDwords, "flat user-data size");
    // This part is parsed directly from the archive's bytes and not through the reader. The call
    // returns how many it used, so the offset is advanced by hand; zero is a refusal.
    Shader::PersistentSrtInfo srt;
    const size_t consumed =
        Shader::DeserializeSrtInfo(std::span<const uint8_t>(ar.container).subspan(ar.offset), srt);
    Require(consumed != 0, "srt info or walker code");
    ar.Advance(consumed);
    // Assigns the base part alone. The flat user data and the SRT info are stored apart from that
    // block and are set separately below.
    static_cast<Shader::InfoPersistent&>(info) = block;
    info.flat_user_data = std::move(flat);
    info.srt_info = srt;
}

}  // namespace

// The base 7 fills the three low bits and the options add 16 and 32, so the four combinations stay
// distinct: 7, 23, 39 and 55. A new base must stay below 16 to keep them apart.
uint32_t ShaderBinaryVersion(uint32_t lighting_test_flags, bool shader_ext_off) {
    return 7 + ((lighting_test_flags & LightingTest::kDref) != 0 ? 16 : 0) + (shader_ext_off ? 32 : 0);
}

// Used for both writing and loading, so a record made under other settings is refused and not
// bound.
uint32_t CurrentShaderBinaryVersion() {
    return ShaderBinaryVersion(LightingTest::Current(), AmdPathsOff::Current().ShaderExtOff());
}

// The order of the writes is the format. Several structs go in as raw memory, so a change to their
// layout changes the record too and needs a new kShaderMetaVersion; otherwise older records would
// be read with the wrong layout.
std::vector<uint8_t> EncodeShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                      uint64_t stage_hash, uint64_t permutation) {
    Archive ar;
    Writer w{ar};
    w.WriteBlock<uint32_t>(kShaderMetaVersion);
    w.WriteBlock<uint32_t>(CurrentShaderBinaryVersion());
    w.WriteBlock(stage_hash);
    w.WriteBlock(permutation);
    w.WriteBlock(spec.start);
    w.WriteBlock(spec.runtime_info);
    w.WriteBitset(spec.bitset);
    w.WriteBlock<uint64_t>(spec.fetch_shader_data ? Serialization::kOptionalPresent : 0);
    if (spec.fetch_shader_data) {
        w.WriteBlock(spec.fetch_shader_data->code_size);
        w.WriteBlock(spec.fetch_shader_data->base_vertex_sgpr);
        w.WriteBlock(spec.fetch_shader_data->base_instance_sgpr);
        w.WriteSequence(spec.fetch_shader_data->attributes);
    }
    w.WriteSequence(spec.vs_attribs);
    w.WriteSequence(spec.buffers);
    w.WriteSequence(spec.images);
    w.WriteSequence(spec.fmasks);
    w.WriteSequence(spec.samplers);
    // The cast selects the persistent base of Info, and the size is that of the base alone, so the
    // vectors and pointers of the derived part are not written.
    w.WriteBytes(static_cast<const Shader::InfoPersistent*>(&info), sizeof(Shader::InfoPersistent));
    w.WriteSequence(info.flat_user_data);
    const std::vector<uint8_t> srt = Shader::SerializeSrtInfo(info.srt_info);
    w.WriteBytes(srt.data(), srt.size());
    // Stored records with fetch data have always ended in one zero byte (the encoder once sized its container
    // ahead); readers ignore it, and it is kept so records stay byte for byte what they were.
    if (spec.fetch_shader_data)
        w.WriteBlock<uint8_t>(0);
    return std::move(ar.container);
}

// Returns false on any refusal and, if asked, gives the reason. The specialization, permutation
// and fetch data are then left as they were, since they are assigned only after the whole record
// has been read.
bool LoadShaderMeta(Archive& ar, Shader::Info& info, std::optional<Shader::Gcn::FetchShaderData>& fetch_data,
                    Shader::StageSpecialization& spec, uint64_t& permutation, std::string* refusal) {
    Reader r{ar};
    try {
        const uint32_t version = r.ReadScalar<uint32_t>();
        Require(version == kShaderMetaVersion, fmt::format("record version {}", version));
        const uint32_t binary_version = r.ReadScalar<uint32_t>();
        Require(binary_version == CurrentShaderBinaryVersion(),
                fmt::format("shader binary version {}", binary_version));
        r.ReadScalar<uint64_t>();  // stage hash: the record's name already says it
        const uint64_t stored_permutation = r.ReadScalar<uint64_t>();
        // Read into a local, so a record that fails halfway does not leave a half-filled
        // specialization with the caller.
        Shader::StageSpecialization read_spec;
        ReadSpecialization(r, read_spec);
        // The walker is registered only once everything before it has passed its checks.
        ReadInfo(ar, r, info);
        spec = std::move(read_spec);
        permutation = stored_permutation;
    } catch (const RecordRefusal& e) {
        if (refusal)
            *refusal = e.reason;
        return false;
    } catch (const std::exception& e) {
        if (refusal)
            *refusal = e.what();
        return false;
    }
    fetch_data = spec.fetch_shader_data;
    return true;
}

// Looks at the runtime info as bytes, so the answer depends on the struct's layout: if fields
// before this byte move, the constant has to move with them. Other hardware stages always give
// false.
bool CarriesObjectMotion(const Shader::Info& info, const Shader::StageSpecialization& spec) {
    const auto* runtime_bytes = reinterpret_cast<const uint8_t*>(&spec.runtime_info);
    return info.hw_stage == Shader::HwStage::Vertex && runtime_bytes[kObjectMotionByte] != 0;
}

// Returns an empty string when the words can be used, otherwise the reason for refusing them. The
// words are changed in place, so the caller must create the module from them after this call.
std::string BindStoredMotion(const Shader::Info& info, const Shader::StageSpecialization& spec,
                             std::vector<uint32_t>& words) {
    // No value refuses the stage whatever it is. A count of 0 is fine for a stage without object
    // motion, such as a compute shader, but refuses a vertex stage whose motion byte is set.
    const std::optional<uint32_t> bound = BindMotionAddresses(words, LiveMotionAddresses());
    if (!bound)
        return "object motion is off";
    // Stores of older builds kept the addresses of the run that compiled the stage, which no later run has.
    if (*bound == 0 && CarriesObjectMotion(info, spec))
        return "object-motion stage without its address slots";
    return {};
}

}  // namespace Vulkan
