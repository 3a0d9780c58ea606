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

const FetchShaderSnapshot* SnapshotFor(const Info& info) {
    return current_snapshot != nullptr && current_snapshot->info == &info ? current_snapshot : nullptr;
}

// `count` user-data dwords from register `reg`, through the thread's override for the Info when there is one.
template <std::size_t Count>
std::array<uint32_t, Count> ReadUserData(const Info& info, uint32_t reg, const char* what) {
    ASSERT_MSG(reg + Count <= kUserDataRegs, "{} in s[{}:{}] lies outside the {} user-data registers", what, reg,
               reg + Count - 1, kUserDataRegs);
    std::array<uint32_t, Count> words;
    std::copy_n(info.CurrentUserData() + reg, Count, words.begin());
    return words;
}

uint64_t ReadUserData64(const Info& info, uint32_t reg, const char* what) {
    const auto words = ReadUserData<2>(info, reg, what);
    return uint64_t{words[1]} << 32 | words[0];
}

// The code from `address` that the parser may read: kMaxFetchShaderBytes, or less where guest memory ends first.
std::span<const uint32_t> CodeWindow(uint64_t address) {
    ASSERT_MSG(address != 0, "fetch shader address is null");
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
        ASSERT_MSG(covered >= 4, "fetch shader at {:#x} has no memory behind it", address);
        size = std::min(size, covered);
    }
    return {reinterpret_cast<const uint32_t*>(address), static_cast<std::size_t>(size / 4)};
}

// What the scalar loads seen so far put in each scalar register: a table dword read through a base register pair.
struct ScalarLoad {
    bool loaded = false;
    uint8_t dword_offset = 0;
    uint8_t base_reg = 0;
};
using ScalarLoads = std::array<ScalarLoad, IR::kNumScalarRegs>;

// Where the descriptor in s[reg:reg+3] comes from: the scalar load that filled it, or the user data itself.
std::pair<uint8_t, uint8_t> DescriptorSource(const ScalarLoads& loads, uint32_t reg, uint32_t attribute) {
    ASSERT_MSG(reg < loads.size(), "fetch shader attribute {} takes its descriptor from s[{}:{}], past the scalar "
               "registers", attribute, reg, reg + 3);
    if (loads[reg].loaded)
        return {loads[reg].base_reg, loads[reg].dword_offset};
    ASSERT_MSG(reg + 4 <= kUserDataRegs, "fetch shader attribute {} reads its descriptor from s[{}:{}], which no "
               "scalar load of the fetch shader filled and which lie outside the user data", attribute, reg,
               reg + 3);
    return {kDirectUserData, static_cast<uint8_t>(reg)};
}

bool IsTypedLoad(Opcode opcode) {
    return opcode >= Opcode::TBUFFER_LOAD_FORMAT_X && opcode <= Opcode::TBUFFER_LOAD_FORMAT_XYZW;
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
        ASSERT_MSG(table != 0, "vertex buffer table of attribute {} (s[{}:{}]) is null", attribute_index,
                   table_sgpr, table_sgpr + 1);
        std::memcpy(sharp.words.data(), reinterpret_cast<const void*>(table + 4 * uint64_t{descriptor_dword}),
                    sizeof(sharp.words));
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
    FetchShaderData data;
    ScalarLoads loads{};
    uint8_t next_attribute = 0;
    GcnCodeSlice slice(code);
    GcnDecodeContext context;
    while (true) {
        ASSERT_MSG(!slice.atEnd(), "fetch shader has no s_setpc_b64 within its first {} bytes", slice.offset());
        const GcnInst inst = context.decodeInstruction(slice);
        data.code_size += inst.length;
        if (inst.opcode == Opcode::S_SETPC_B64)
            break;
        if (inst.group == kScalarLoadGroup) {
            // Every register the load fills is recorded, so a descriptor in the middle of a wide load is found too.
            const uint32_t first = inst.dst[0].code;
            const uint32_t offset = inst.control.smrd.offset;
            const auto base = static_cast<uint8_t>(2 * inst.src[0].code);
            for (uint32_t i = 0; i < inst.control.smrd.count && first + i < loads.size(); ++i)
                loads[first + i] = {true, static_cast<uint8_t>(offset + i), base};
            continue;
        }
        if (inst.opcode == Opcode::V_ADD_I32) {
            const auto sgpr = static_cast<int8_t>(inst.src[0].code);
            if (inst.dst[0].code == 3)
                data.base_instance_sgpr = sgpr;
            else if (inst.dst[0].code == 0)
                data.base_vertex_sgpr = sgpr;
            else
                UNREACHABLE();
        }
        if (inst.group == kFormattedBufferGroup) {
            VertexAttribute attribute;
            attribute.attribute_index = next_attribute++;
            attribute.first_vgpr = static_cast<uint8_t>(inst.src[1].code);
            attribute.component_count = static_cast<uint8_t>(inst.control.buffer.count);
            const auto [table, dword] = DescriptorSource(loads, 4 * inst.src[2].code, attribute.attribute_index);
            attribute.table_sgpr = table;
            attribute.descriptor_dword = dword;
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
    FetchShaderData data = ParseFetchShaderCode(CodeWindow(address));
    if (cache.size() >= kMaxCachedParses)
        cache.clear();
    CachedParse& entry = cache[address];
    entry.code.assign(bytes, bytes + data.code_size);
    entry.data = data;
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

ScopedFetchShaderSnapshot::ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot)
    : previous(current_snapshot) {
    current_snapshot = &snapshot;
}

ScopedFetchShaderSnapshot::~ScopedFetchShaderSnapshot() {
    current_snapshot = previous;
}

}  // namespace Shader::Gcn
