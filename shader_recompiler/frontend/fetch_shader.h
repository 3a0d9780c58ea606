// Fetch shaders: the subroutine a vertex shader calls to load its vertex attributes. It is never translated; its
// typed buffer loads are parsed into attribute records that the translator turns into input reads, and that the
// pipeline cache turns into the Vulkan vertex input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Shader {
struct Info;
}

namespace AmdGpu {

// The console's 16-byte buffer descriptor (V#), with the fields the fetch path reads.
struct Buffer {
    std::array<uint32_t, 4> words{};

    // Bits 0..39 of the first 64-bit word.
    uint64_t BaseAddress() const;
    // Replaces bits 0..39 of the first 64-bit word with `address` modulo 2^40; the upper bits stay.
    void SetBaseAddress(uint64_t address);
    // Destination select of component 0..3: 0 zero, 1 one, 4..7 the components X..W.
    uint32_t DstSelect(uint32_t component) const;
    uint32_t NumberFormat() const;  // dword 3, bits 12..14
    uint32_t DataFormat() const;    // dword 3, bits 15..18
    void SetFormats(uint32_t number_format, uint32_t data_format);
};
static_assert(sizeof(Buffer) == 16);

}  // namespace AmdGpu

namespace Shader::Gcn {

// The `table_sgpr` value (one past the scalar registers) that marks a descriptor lying in the user data itself.
inline constexpr uint8_t kDirectUserData = 104;

// One typed buffer load of a fetch shader.
struct VertexAttribute {
    uint8_t attribute_index = 0;  // the input is Param0 + this number
    uint8_t first_vgpr = 0;
    uint8_t component_count = 0;
    uint8_t table_sgpr = 0;        // user-data pair holding the descriptor table's address, or kDirectUserData
    uint8_t descriptor_dword = 0;  // dword offset of the V# in the table (or in the user data)
    uint8_t index_vgpr = 0;        // 0 vertex index, 1 and 2 instance index over step rate 0 or 1, 3 instance index
    uint8_t address_offset = 0;    // added to the descriptor's base address
    uint8_t data_format_override = 0;  // typed loads: the instruction's formats; 0 means none
    uint8_t num_format_override = 0;

    // Two records name the same attribute when everything up to the index register agrees.
    bool IsSame(const VertexAttribute& other) const;

    // The attribute's V#: from the thread's current snapshot for `info`, else read through the user data, with the
    // address offset and the format overrides applied.
    AmdGpu::Buffer GetSharp(const Info& info) const;
};
static_assert(sizeof(VertexAttribute) == 9);

struct FetchShaderData {
    uint32_t code_size = 0;  // bytes up to and including the S_SETPC_B64
    std::vector<VertexAttribute> attributes;
    int8_t base_vertex_sgpr = -1;    // the user-data register added to the vertex index, -1 for none
    int8_t base_instance_sgpr = -1;  // the one added to the instance index
};

// The longest fetch shader the parser reads before it gives up looking for the return.
inline constexpr uint32_t kMaxFetchShaderBytes = 16 * 1024;

// The fetch shader's code address held in user-data registers `sgpr` and `sgpr` + 1.
uint64_t GetFetchShaderCode(const Info& info, uint32_t sgpr);

// Parses code words up to the S_SETPC_B64; code that ends before it stops the process (inside a miss scope it gives
// empty data instead).
FetchShaderData ParseFetchShaderCode(std::span<const uint32_t> code);

// The fetch shader that `info` calls, from the thread's current snapshot for it, the thread's parse cache or a
// fresh parse; empty when the shader calls none.
std::optional<FetchShaderData> ParseFetchShader(const Info& info);

// Entries in the calling thread's parse cache.
std::size_t FetchShaderCacheSize();

// What the translator does for the S_SWAPPC_B64 that calls a fetch shader through `sgpr`, before it emits the
// attribute reads: marks `info` as calling a fetch shader, parses it (a shader without one stops) and writes the
// code dump when shader dumps are on.
FetchShaderData PrepareFetchShaderCall(Info& info, uint32_t sgpr);

// The shuffle indices that place a fetched attribute into its four registers: indices into (0, 1, 0, 0) followed by
// the loaded (X, Y, Z, W), taken from the V#'s destination selects as its data format reorders them.
std::array<uint32_t, 4> AttributeSelects(const AmdGpu::Buffer& sharp);

// The fetch data and attribute V#s of one Info, taken on the thread that knows the draw's user data so that a
// compile on another thread sees the same.
struct FetchShaderSnapshot {
    const Info* info = nullptr;
    std::optional<FetchShaderData> data;
    std::vector<AmdGpu::Buffer> sharps;  // one per attribute, in order

    void Capture(const Info& info);
};

// For a thread that works ahead of the GPU thread, where the game may not have mapped or written the memory yet:
// while a scope lives on the calling thread, the fetch path reads guest code and vertex-buffer tables through checked
// copies, and what would stop the process (code or a table that cannot be read, code that does not parse, a
// descriptor outside the user data) is a miss instead, with an empty result (no fetch data, a zero V#). Scopes nest;
// a miss inside an inner scope is one of the outer scope too.
class ScopedFetchMiss {
public:
    ScopedFetchMiss();
    ~ScopedFetchMiss();
    ScopedFetchMiss(const ScopedFetchMiss&) = delete;
    ScopedFetchMiss& operator=(const ScopedFetchMiss&) = delete;

    // Whether the fetch path gave up on this thread since the scope began.
    bool Missed() const;

private:
    uint64_t misses_at_start;
};

// Makes a snapshot the calling thread's current one for its lifetime; scopes nest.
class ScopedFetchShaderSnapshot {
public:
    explicit ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot);
    ~ScopedFetchShaderSnapshot();
    ScopedFetchShaderSnapshot(const ScopedFetchShaderSnapshot&) = delete;
    ScopedFetchShaderSnapshot& operator=(const ScopedFetchShaderSnapshot&) = delete;

private:
    const FetchShaderSnapshot* previous;
};

}  // namespace Shader::Gcn
