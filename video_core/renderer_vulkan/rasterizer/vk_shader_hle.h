// Two compute shaders of the game carried out on the host, picked by shader hash: a stream copy that becomes a
// processor copy in guest memory, and a copy-list shader that becomes merged buffer copies or one dispatch of a
// built-in multi-copy shader. A dispatch they decline runs on the GPU as usual.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <span>

#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Shader {
struct Info;
}
namespace VideoCore {
class Buffer;
class StreamBuffer;
}  // namespace VideoCore

namespace Vulkan {

class Instance;
class Runtime;

inline constexpr uint64_t kStreamCopyShaderHash = 0xD1C4FFA0877DBEF0ull;
inline constexpr uint64_t kCopyListShaderHash = 0x00000000FEFEBF9Full;

// What the replacements use of the rasterizer and its caches.
struct ShaderHleContext {
    struct BufferRef {
        const VideoCore::Buffer* buffer = nullptr;
        uint64_t offset = 0;
    };
    const Instance& instance;
    Runtime& runtime;  // the copy engine, with its scheduler
    VideoCore::StreamBuffer& stream;
    // The buffer cache's buffer over a guest range.
    std::function<BufferRef(uint64_t address, uint32_t size, bool written)> obtain;
    // GPU-written data in a range: the buffer cache's pages or a texture cache image.
    std::function<bool(uint64_t address, uint64_t size)> gpu_modified;
    // Mapped guest bytes from an address, at most the size asked (the memory manager's clamp).
    std::function<uint64_t(uint64_t address, uint64_t size)> clamp;
    // Invalidates a range the processor is about to write in the caches.
    std::function<void(uint64_t address, uint64_t size)> invalidate;
};

// The dispatch's workgroup counts and workgroup size, from a compute queue's register block.
struct HleDispatch {
    std::array<uint32_t, 3> groups{};
    std::array<uint32_t, 3> threads{};
};
HleDispatch DispatchShape(std::span<const uint32_t, AmdGpu::ComputeBlockDwords> block);

// True when the dispatch was carried out here.
bool ExecuteShaderHLE(const Shader::Info& info, const HleDispatch& dispatch, ShaderHleContext& context);
bool ExecuteStreamCopyHLE(const Shader::Info& info, const HleDispatch& dispatch, ShaderHleContext& context);
bool ExecuteCopyShaderHLE(const Shader::Info& info, const HleDispatch& dispatch, ShaderHleContext& context);
// One dispatch of the multi-copy shader over copies between two buffers (at least 8, offsets and sizes dword
// multiples).
void MultiCopy(ShaderHleContext& context, const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
               std::span<const vk::BufferCopy> copies);

// Merge groups of a copy list: [begin, end) index ranges in list order, each spanning at most `max_distance`
// bytes on both sides.
std::vector<std::pair<size_t, size_t>> MergeCopies(std::span<const vk::BufferCopy> copies, uint64_t max_distance);

// Destroys the multi-copy pipeline; the owner of the device calls it before the device goes (the next multi-copy
// creates it again).
void ReleaseShaderHle();

// Statistics of the stream copy: declines for GPU-written data, bytes copied.
uint32_t StreamCopiesDeclined();
// Multi-copy dispatches recorded so far.
uint32_t MultiCopyDispatches();
uint64_t StreamCopyBytes();

}  // namespace Vulkan
