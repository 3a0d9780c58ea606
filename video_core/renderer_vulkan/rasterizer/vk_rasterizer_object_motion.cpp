// Object motion on the draw path: which draws of a pipeline with the object-motion output move this frame (their
// small vertex-stage constants changed since last frame's twin), which vertices they store, and the record index
// their push data carries to the vertex shader.
#include <array>

#include <xxhash.h>

#include "core/memory.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/upscaling/vk_upscaler_set.h"

namespace Vulkan {

namespace {

// Decides for each draw whether a mesh moved since the previous frame and returns the record index
// for it, with 0 for a draw that gets none. PrepareObjectMotion is the entry: it takes the mesh
// identity from MotionDrawId, then lets MotionConstantsHash and the shared history rule out draws
// whose constants stayed the same. What remains is described by its vertex range and handed to the
// upscaler set's objects. The constant copies and the index copy share motion_scratch, so its
// contents last only until the next use.
constexpr uint32_t kMultiPrimResetEnable = 0xA2A5;
constexpr uint64_t kGuestAddressLimit = 1ull << 40;

}  // namespace

// Hashes the raw descriptor words in attribute order, so a change in any word gives another id. A
// result of 0 means no identity, and PrepareObjectMotion then skips the draw.
uint64_t Rasterizer::Gpu::MotionDrawId(const GraphicsPipeline& pipeline) const {
    // The identity of the mesh: the descriptors of the vertex buffers the fetch shader reads.
    const auto& fetch = pipeline.GetFetchShader();
    const Shader::Info* vs = pipeline.GetStages()[3];
    if (!fetch.has_value() || vs == nullptr || fetch->attributes.empty())
        return 0;
    boost::container::static_vector<std::array<uint32_t, 4>, 32> descriptors;
    for (const Shader::Gcn::VertexAttribute& attribute : fetch->attributes) {
        // The vector cannot grow past 32 entries, so attributes beyond that are left out of the
        // id.
        if (descriptors.size() == descriptors.capacity())
            break;
        descriptors.push_back(attribute.GetSharp(*vs).words);
    }
    return XXH3_64bits(descriptors.data(), descriptors.size() * sizeof(descriptors[0]));
}

// Each buffer's hash seeds the next, so both contents and order count. An empty result means the
// draw counts as moving without a comparison; 0 means no buffer was hashed, which is still a value
// to compare.
std::optional<uint64_t> Rasterizer::Gpu::MotionConstantsHash(const Shader::Info& vs) {
    uint64_t hash = 0;
    for (uint32_t i = 0; i < vs.buffers.size(); ++i) {
        const Shader::BufferResource& resource = vs.buffers[i];
        if (resource.buffer_type != Shader::BufferType::Guest || resource.is_written)
            continue;
        const std::array<uint32_t, 4> words = resource.GetSharpWords(vs);
        const MotionConstants kind = ClassifyMotionConstants(words);
        if (kind == MotionConstants::Moving)
            return std::nullopt;
        if (kind != MotionConstants::Compared)
            continue;
        const AmdGpu::Buffer sharp{words};
        const uint64_t address = sharp.BaseAddress();
        // The third word counts 16-byte records here: 4 records give 64 bytes.
        const uint32_t size = words[2] * 16;
        // The bytes the draw reads: the ring's copy when it was posted through the draw pipe.
        if (const RingBinding* snapshot = RingSnapshot(vs, i); snapshot != nullptr && snapshot->size == size) {
            const uint8_t* bytes = constant_ring->GetBuffer().MappedSpan().data() + snapshot->offset;
            hash = XXH3_64bits_withSeed(bytes, size, hash);
            continue;
        }
        // A range that is only partly mapped adds nothing to the hash, so a partial copy is never
        // compared.
        if (address == 0 || Core::MemoryManager::Instance().ClampRangeSize(address, size) != size)
            continue;
        motion_scratch.resize(size);
        Core::MemoryManager::Instance().CopySparseMemory(address, motion_scratch.data(), size);
        hash = XXH3_64bits_withSeed(motion_scratch.data(), size, hash);
    }
    return hash;
}

uint32_t Rasterizer::Gpu::PrepareObjectMotion(const GraphicsPipeline& pipeline, bool indexed, uint32_t index_offset,
                                              uint32_t vertex_offset, uint32_t instance_offset) {
    if (pipeline.GetKey().motion_target == 0 || upscaler_set == nullptr || !upscaler_set->objects.Enabled())
        return 0;
    const Shader::Info* vs = pipeline.GetStages()[3];
    const uint64_t draw_id = MotionDrawId(pipeline);
    if (vs == nullptr || draw_id == 0)
        return 0;
    ObjectMotion& objects = upscaler_set->objects;
    Motion::History& history = objects.history;
    const AmdGpu::Regs& regs = Regs();
    const uint32_t count = regs[AmdGpu::Reg::NumIndices];
    const uint32_t instances = std::max(regs[AmdGpu::Reg::NumInstances], 1u);
    const IndexRange indices = IndexAddress(index_offset);
    const uint32_t index_size = indices.index_size;
    // Address 0 keeps non-indexed draws apart from indexed ones in the history key.
    const uint64_t index_address = indexed ? indices.address : 0;

    // Only draws whose constants changed since the same draw last frame move.
    const std::optional<uint64_t> constants = MotionConstantsHash(*vs);
    // With no hash, or with motion forced for all draws, the history check is skipped and the draw
    // goes on as moving.
    if (constants.has_value() && !ObjectMotionForAll()) {
        const Motion::History::GateKey key{vs->shader_hash, draw_id, index_address, count, instances,
                                           instance_offset, 0};
        if (!history.ConstantsChanged(key, *constants))
            return 0;
    }

    // Without indices the vertices are consecutive: offset 100 and count 36 cover vertices 100 to
    // 135.
    Motion::Draw draw{vs->shader_hash, draw_id, index_address, 0, count, instances, instance_offset, vertex_offset,
                      count};
    if (indexed) {
        // An indexed draw's range comes from its indices. It stays empty if they cannot be read,
        // and the draw is still passed on.
        draw.first_vertex = draw.span = 0;
        const uint64_t bytes = uint64_t{count} * index_size;
        if (index_address != 0 && index_address < kGuestAddressLimit && bytes != 0 &&
            owner.IsMapped(index_address, bytes)) {
            // The same index bytes give another range under a different vertex offset or restart
            // setting, so both belong to the key.
            const Motion::IndexRangeCache::Key key{index_address, count, index_size, vertex_offset,
                                                   (regs[kMultiPrimResetEnable] & 1) != 0};
            // The callback copies the indices into motion_scratch, which is free again since the
            // constants are already hashed. The returned span points into that buffer and must be
            // used before its next resize.
            const Motion::IndexRangeCache::Result range = objects.IndexRange(key, [&] {
                motion_scratch.resize(bytes);
                Core::MemoryManager::Instance().CopySparseMemory(index_address, motion_scratch.data(), bytes);
                return std::span<const std::byte>(reinterpret_cast<const std::byte*>(motion_scratch.data()), bytes);
            });
            draw.first_vertex = range.first_vertex;
            draw.span = range.span;
            draw.index_hash = range.index_hash;
        }
    }
    return objects.PrepareDraw(draw);
}

}  // namespace Vulkan
