#include "shader_recompiler/frontend/fetch_shader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/env.h"
#include "common/guest_memory.h"
#include "common/io_file.h"
#include "common/path_util.h"
#include "common/switches.h"
#include "common/upcalls.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/reg.h"

namespace AmdGpu {

namespace {
constexpr uint64_t kAddressMask = (uint64_t{1} << 40) - 1;
}

uint64_t Buffer::BaseAddress() const {
    return (uint64_t{words[1]} << 32 | words[0]) & kAddressMask;
}

void Buffer::SetBaseAddress(uint64_t address) {
    address &= kAddressMask;
    words[0] = static_cast<uint32_t>(address);
    words[1] = (words[1] & ~0xFFu) | static_cast<uint32_t>(address >> 32);
}

uint32_t Buffer::DstSelect(uint32_t component) const {
    return (words[3] >> (3 * component)) & 7;
}

uint32_t Buffer::NumberFormat() const {
    return (words[3] >> 12) & 7;
}

uint32_t Buffer::DataFormat() const {
    return (words[3] >> 15) & 0xF;
}

void Buffer::SetFormats(uint32_t number_format, uint32_t data_format) {
    words[3] = (words[3] & ~(0x7Fu << 12)) | (number_format & 7) << 12 | (data_format & 0xF) << 15;
}

}  // namespace AmdGpu

namespace Shader::Gcn {

namespace {

// Format-table families the parser acts on: every scalar memory load, and the formatted buffer accesses.
constexpr uint32_t kScalarLoadGroup = 50;
constexpr uint32_t kFormattedBufferGroup = 53;

// The hardware loads sixteen user-data registers; nothing else of the user data exists to read.
constexpr uint32_t kUserDataRegs = 16;

// Bit of the runtime's disabled-optimisation mask that switches the parse cache off.
using Common::OptimizationBits::kNoFetchParseCache;
// The cache is dropped whole when it reaches this many entries.
constexpr std::size_t kMaxCachedParses = 4096;

constexpr uint64_t kTableAddressMask = (uint64_t{1} << 48) - 1;

thread_local const FetchShaderSnapshot* current_snapshot = nullptr;

// The calling thread's live miss scopes, and the misses counted in them.
thread_local uint32_t miss_scopes = 0;
thread_local uint64_t misses = 0;

// A failed check inside a miss scope counts a miss and lets the caller give up; outside one it stops the process.
bool MissInstead() {
    if (miss_scopes == 0)
        return false;
    ++misses;
    return true;
}

// ASSERT_MSG, or inside a miss scope a miss that returns `fallback` from the enclosing function.
#define CHECK_OR_MISS(cond, fallback, ...)                                                                      \
    do {                                                                                                        \
        if (!(cond)) [[unlikely]] {                                                                             \
            if (MissInstead())                                                                                  \
                return fallback;                                                                                \
            ASSERT_MSG(false, __VA_ARGS__);                                                                     \
        }                                                                                                       \
    } while (0)

struct GuestCopy {
    void* destination;
    const void* source;
    std::size_t size;
};

void CopyGuest(void* argument) {
    const GuestCopy& copy = *static_cast<const GuestCopy*>(argument);
    std::memcpy(copy.destination, copy.source, copy.size);
}

// Copies guest bytes behind the runtime's recovery point: false when the read faulted. Only the copy runs between
// the recovery point and a fault, so returning through it skips no destructor.
bool CheckedRead(void* destination, const void* source, std::size_t size) {
    GuestCopy copy{destination, source, size};
    return Upcall::RunRecoverable(CopyGuest, &copy) == 0;
}

const FetchShaderSnapshot* SnapshotFor(const Info& info) {
    return current_snapshot != nullptr && current_snapshot->info == &info ? current_snapshot : nullptr;
}

// `count` user-data dwords from register `reg`, through the thread's override for the Info when there is one.
template <std::size_t Count>
std::array<uint32_t, Count> ReadUserData(const Info& info, uint32_t reg, const char* what) {
    CHECK_OR_MISS(reg + Count <= kUserDataRegs, (std::array<uint32_t, Count>{}),
                  "{} in s[{}:{}] lies outside the {} user-data registers", what, reg, reg + Count - 1,
                  kUserDataRegs);
    std::array<uint32_t, Count> words;
    std::copy_n(info.CurrentUserData() + reg, Count, words.begin());
    return words;
}

uint64_t ReadUserData64(const Info& info, uint32_t reg, const char* what) {
    const auto words = ReadUserData<2>(info, reg, what);
    return uint64_t{words[1]} << 32 | words[0];
}

// The code from `address` that the parser may read: kMaxFetchShaderBytes, or less where guest memory ends first.
std::optional<std::span<const uint32_t>> CodeWindow(uint64_t address) {
    CHECK_OR_MISS(address != 0, std::nullopt, "fetch shader address is null");
    uint64_t size = kMaxFetchShaderBytes;
    if (const auto query = Common::GuestMemory::GetRegionQuery()) {
        uint64_t covered = 0;
        while (covered < size) {
            uint64_t start = 0;
            uint64_t end = 0;
            int backed = 0;
            if (query(address + covered, &start, &end, &backed) != 1 || backed == 0 || end <= address + covered)
                break;
            covered = end - address;
        }
        CHECK_OR_MISS(covered >= 4, std::nullopt, "fetch shader at {:#x} has no memory behind it", address);
        size = std::min(size, covered);
    }
    return std::span<const uint32_t>{reinterpret_cast<const uint32_t*>(address), static_cast<std::size_t>(size / 4)};
}

// The code words as the parser reaches them. In place, or inside a miss scope copied word by word behind the
// recovery point, so that no word past the ones the parse needs is read and a page that faults ends the code there.
class CodeWords {
public:
    CodeWords(std::span<const uint32_t> window_, bool checked_) : window{window_}, checked{checked_} {
        if (!checked)
            return;
        copy().clear();
        copy().reserve(kMaxFetchShaderBytes / 4);  // never reallocated, so that spans of it stay valid
    }

    // At least the first `count` words where the code has them: in place the whole window, else what was copied.
    std::span<const uint32_t> First(std::size_t count) {
        if (!checked)
            return window;
        std::vector<uint32_t>& words = copy();
        while (!faulted && words.size() < std::min(count, window.size())) {
            uint32_t word = 0;
            faulted = !CheckedRead(&word, &window[words.size()], sizeof(word));
            if (!faulted)
                words.push_back(word);
        }
        return words;
    }

private:
    static std::vector<uint32_t>& copy() {
        thread_local std::vector<uint32_t> words;
        return words;
    }

    std::span<const uint32_t> window;
    bool checked;
    bool faulted = false;
};

// What the scalar loads seen so far put in each scalar register: a table dword read through a base register pair.
struct ScalarLoad {
    bool loaded = false;
    uint8_t dword_offset = 0;
    uint8_t base_reg = 0;
};
using ScalarLoads = std::array<ScalarLoad, IR::kNumScalarRegs>;

bool IsTypedLoad(Opcode opcode) {
    return opcode >= Opcode::TBUFFER_LOAD_FORMAT_X && opcode <= Opcode::TBUFFER_LOAD_FORMAT_XYZW;
}

// Where the descriptor in s[reg:reg+3] comes from: the scalar load that filled it, or the user data itself.
std::optional<std::pair<uint8_t, uint8_t>> DescriptorSource(const ScalarLoads& loads, uint32_t reg,
                                                            uint32_t attribute) {
    CHECK_OR_MISS(reg < loads.size(), std::nullopt,
                  "fetch shader attribute {} takes its descriptor from s[{}:{}], past the scalar registers", attribute,
                  reg, reg + 3);
    if (loads[reg].loaded)
        return std::pair{loads[reg].base_reg, loads[reg].dword_offset};
    CHECK_OR_MISS(reg + 4 <= kUserDataRegs, std::nullopt,
                  "fetch shader attribute {} reads its descriptor from s[{}:{}], which no scalar load of the fetch "
                  "shader filled and which lie outside the user data",
                  attribute, reg, reg + 3);
    return std::pair{kDirectUserData, static_cast<uint8_t>(reg)};
}

// The instruction at word `offset`. An instruction refused at the end of the words read so far is decoded again
// with one more word, until the code has no more: only then is the refusal the code's.
std::optional<GcnInst> DecodeAt(CodeWords& code, GcnDecodeContext& context, std::size_t offset) {
    for (std::size_t want = offset + 1;; ++want) {
        const std::span<const uint32_t> words = code.First(want);
        GcnCodeSlice slice(words);
        slice.skip(offset);
        std::string refusal;
        if (std::optional<GcnInst> inst = context.tryDecodeInstruction(slice, refusal))
            return inst;
        if (slice.atEnd() && code.First(want + 1).size() > words.size())
            continue;
        if (MissInstead())
            return std::nullopt;
        GcnCodeSlice again(words);
        again.skip(offset);
        (void)context.decodeInstruction(again);  // stops with the decoder's own reason
        UNREACHABLE();
    }
}

std::optional<FetchShaderData> ParseWords(CodeWords& code) {
    FetchShaderData data;
    ScalarLoads loads{};
    uint8_t next_attribute = 0;
    GcnDecodeContext context;
    std::size_t offset = 0;  // in words
    while (true) {
        CHECK_OR_MISS(code.First(offset + 1).size() > offset, std::nullopt,
                      "fetch shader has no s_setpc_b64 within its first {} bytes", data.code_size);
        const std::optional<GcnInst> decoded = DecodeAt(code, context, offset);
        if (!decoded)
            return std::nullopt;
        const GcnInst& inst = *decoded;
        offset += inst.length / 4;
        data.code_size += inst.length;
        if (inst.opcode == Opcode::S_SETPC_B64)
            break;
        if (inst.group == kScalarLoadGroup) {
            // Every register the load fills is recorded, so a descriptor in the middle of a wide load is found too.
            const uint32_t first = inst.dst[0].code;
            const uint32_t load_offset = inst.control.smrd.offset;
            const auto base = static_cast<uint8_t>(2 * inst.src[0].code);
            for (uint32_t i = 0; i < inst.control.smrd.count && first + i < loads.size(); ++i)
                loads[first + i] = {true, static_cast<uint8_t>(load_offset + i), base};
            continue;
        }
        if (inst.opcode == Opcode::V_ADD_I32) {
            const auto sgpr = static_cast<int8_t>(inst.src[0].code);
            if (inst.dst[0].code == 3) {
                data.base_instance_sgpr = sgpr;
            } else if (inst.dst[0].code == 0) {
                data.base_vertex_sgpr = sgpr;
            } else {
                if (MissInstead())
                    return std::nullopt;
                UNREACHABLE();
            }
        }
        if (inst.group == kFormattedBufferGroup) {
            VertexAttribute attribute;
            attribute.attribute_index = next_attribute++;
            attribute.first_vgpr = static_cast<uint8_t>(inst.src[1].code);
            attribute.component_count = static_cast<uint8_t>(inst.control.buffer.count);
            const auto source = DescriptorSource(loads, 4 * inst.src[2].code, attribute.attribute_index);
            if (!source)
                return std::nullopt;
            attribute.table_sgpr = source->first;
            attribute.descriptor_dword = source->second;
            attribute.index_vgpr = static_cast<uint8_t>(inst.src[0].code);
            attribute.address_offset = static_cast<uint8_t>(inst.control.buffer.offset);
            if (IsTypedLoad(inst.opcode)) {
                attribute.data_format_override = static_cast<uint8_t>(inst.control.mtbuf.dfmt);
                attribute.num_format_override = static_cast<uint8_t>(inst.control.mtbuf.nfmt);
            }
            data.attributes.push_back(attribute);
        }
    }
    return data;
}

void DumpFetchShader(const Info& info, uint32_t sgpr, const FetchShaderData& data) {
    const std::filesystem::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path path = dir / fmt::format("vs_{:#018x}.fetch.bin", info.shader_hash);
    const int reason = Common::FS::WriteWholeFile(
        path, reinterpret_cast<const void*>(GetFetchShaderCode(info, sgpr)), data.code_size);
    if (reason != 0)
        LOG_ERROR("Render.Recompiler", "fetch shader dump {} cannot be written ({}); skipped",
                  Common::FS::PathToUTF8String(path), std::strerror(reason));
}

struct CachedParse {
    std::vector<uint8_t> code;
    FetchShaderData data;
};

struct CodeCompare {
    const std::vector<uint8_t>* cached;
    const uint8_t* guest;
    bool same;
};

void CompareCode(void* argument) {
    CodeCompare& compare = *static_cast<CodeCompare*>(argument);
    compare.same = std::equal(compare.cached->begin(), compare.cached->end(), compare.guest);
}

// Whether the guest code still holds the cached bytes. The cached code may reach a page that was unmapped or made
// unreadable since it was parsed, and a draw-preparation worker compares with no other recovery point armed: a
// fault during the compare makes it a miss.
bool SameCode(const std::vector<uint8_t>& cached, const uint8_t* guest) {
    CodeCompare compare{&cached, guest, false};
    return Upcall::RunRecoverable(CompareCode, &compare) == 0 && compare.same;
}

std::unordered_map<uint64_t, CachedParse>& ParseCache() {
    thread_local std::unordered_map<uint64_t, CachedParse> cache = [] {
        std::unordered_map<uint64_t, CachedParse> map;
        map.max_load_factor(1.0f);
        return map;
    }();
    return cache;
}

}  // namespace

bool VertexAttribute::IsSame(const VertexAttribute& other) const {
    return attribute_index == other.attribute_index && first_vgpr == other.first_vgpr &&
           component_count == other.component_count && table_sgpr == other.table_sgpr &&
           descriptor_dword == other.descriptor_dword && index_vgpr == other.index_vgpr;
}

AmdGpu::Buffer VertexAttribute::GetSharp(const Info& info) const {
    if (const FetchShaderSnapshot* snapshot = SnapshotFor(info); snapshot != nullptr && snapshot->data) {
        const auto& attributes = snapshot->data->attributes;
        for (std::size_t i = 0; i < attributes.size() && i < snapshot->sharps.size(); ++i)
            if (attributes[i].IsSame(*this))
                return snapshot->sharps[i];
        UNREACHABLE_MSG("Fetch attribute missing from compiler snapshot");
    }
    AmdGpu::Buffer sharp;
    if (table_sgpr == kDirectUserData) {
        sharp.words = ReadUserData<4>(info, descriptor_dword, "vertex buffer descriptor");
    } else {
        const uint64_t table = ReadUserData64(info, table_sgpr, "vertex buffer table address") & kTableAddressMask;
        CHECK_OR_MISS(table != 0, AmdGpu::Buffer{}, "vertex buffer table of attribute {} (s[{}:{}]) is null",
                      attribute_index, table_sgpr, table_sgpr + 1);
        const auto* source = reinterpret_cast<const void*>(table + 4 * uint64_t{descriptor_dword});
        if (miss_scopes == 0) {
            std::memcpy(sharp.words.data(), source, sizeof(sharp.words));
        } else if (!CheckedRead(sharp.words.data(), source, sizeof(sharp.words))) {
            MissInstead();
            return {};
        }
    }
    sharp.SetBaseAddress(sharp.BaseAddress() + address_offset);
    if (data_format_override != 0)
        sharp.SetFormats(num_format_override, data_format_override);
    return sharp;
}

uint64_t GetFetchShaderCode(const Info& info, uint32_t sgpr) {
    return ReadUserData64(info, sgpr, "fetch shader address");
}

FetchShaderData ParseFetchShaderCode(std::span<const uint32_t> code) {
    CodeWords words(code, miss_scopes != 0);
    return ParseWords(words).value_or(FetchShaderData{});
}

std::optional<FetchShaderData> ParseFetchShader(const Info& info) {
    if (const FetchShaderSnapshot* snapshot = SnapshotFor(info))
        return snapshot->data;
    if (!info.has_fetch_shader)
        return std::nullopt;
    const uint64_t address = GetFetchShaderCode(info, info.fetch_shader_sgpr_base);
    const auto* bytes = reinterpret_cast<const uint8_t*>(address);
    auto& cache = ParseCache();
    if ((Common::GuestMemory::DisabledOptimizations() & kNoFetchParseCache) == 0) {
        const auto it = cache.find(address);
        if (it != cache.end() && SameCode(it->second.code, bytes))
            return it->second.data;
    }
    const std::optional<std::span<const uint32_t>> window = CodeWindow(address);
    if (!window)
        return std::nullopt;
    CodeWords code(*window, miss_scopes != 0);
    std::optional<FetchShaderData> data = ParseWords(code);
    if (!data)
        return std::nullopt;
    if (cache.size() >= kMaxCachedParses)
        cache.clear();
    CachedParse& entry = cache[address];
    // The words the parse read, so that a checked parse reads no guest byte twice.
    const std::span<const uint32_t> parsed = code.First(data->code_size / 4);
    const auto* parsed_bytes = reinterpret_cast<const uint8_t*>(parsed.data());
    entry.code.assign(parsed_bytes, parsed_bytes + data->code_size);
    entry.data = *data;
    return data;
}

std::size_t FetchShaderCacheSize() {
    return ParseCache().size();
}

FetchShaderData PrepareFetchShaderCall(Info& info, uint32_t sgpr) {
    info.has_fetch_shader = true;
    info.fetch_shader_sgpr_base = sgpr;
    std::optional<FetchShaderData> data = ParseFetchShader(info);
    ASSERT(data.has_value());
    if (EmulatorSettingsImpl::IsDumpShaders())
        DumpFetchShader(info, sgpr, *data);
    return std::move(*data);
}

std::array<uint32_t, 4> AttributeSelects(const AmdGpu::Buffer& sharp) {
    std::array<uint32_t, 4> selects{};
    for (uint32_t i = 0; i < 4; ++i)
        selects[i] = sharp.DstSelect(i);
    switch (sharp.DataFormat()) {
    case 1:  // the single-component formats have no W to select
    case 2:
    case 4:
        for (uint32_t& select : selects)
            if (select == 7)
                select = 4;
        break;
    case 7:  // 11_11_10 holds X and Z the other way round
        std::swap(selects[0], selects[2]);
        break;
    case 8:  // 10_10_10_2 reversed
        std::reverse(selects.begin(), selects.end());
        break;
    default: break;
    }
    return selects;
}

void FetchShaderSnapshot::Capture(const Info& captured) {
    info = &captured;
    data = ParseFetchShader(captured);
    std::vector<AmdGpu::Buffer> captured_sharps;
    if (data)
        for (const VertexAttribute& attribute : data->attributes)
            captured_sharps.push_back(attribute.GetSharp(captured));
    sharps = std::move(captured_sharps);
}

ScopedFetchMiss::ScopedFetchMiss() : misses_at_start{misses} {
    ++miss_scopes;
}

ScopedFetchMiss::~ScopedFetchMiss() {
    --miss_scopes;
}

bool ScopedFetchMiss::Missed() const {
    return misses != misses_at_start;
}

ScopedFetchShaderSnapshot::ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot)
    : previous(current_snapshot) {
    current_snapshot = &snapshot;
}

ScopedFetchShaderSnapshot::~ScopedFetchShaderSnapshot() {
    current_snapshot = previous;
}

}  // namespace Shader::Gcn
