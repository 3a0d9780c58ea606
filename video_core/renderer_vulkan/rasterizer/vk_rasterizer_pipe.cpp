// The rasterizer's optional companions and its side of the draw pipe: stage A packs draws from the command
// processor's live state (with constant-ring snapshots of small constant buffers), stage B records the replayed
// packets with the same recording functions the synchronous path uses.
#include <algorithm>
#include <vector>

#include "common/guest_memory.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/diagnostics/vk_checked_walk.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/device/vk_settings.h"

namespace Vulkan {

namespace {

// Lets draws be posted on one thread and recorded later, with their small constants preserved in
// between. StartCompanions creates the ring and the pipe only on request; otherwise both stay null
// and the ring methods do nothing. Post hands a draw to the pipe, and CollectRingBindings copies
// its constants while guest memory still holds them. RecordPacket later installs the packet's
// registers, extents and ring stages as current state and calls the recording function for its
// kind, during which RingSnapshot finds the copies.
bool EnvStartsWith1(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

// Bits of the disabled-optimisation mask tested here.
constexpr uint64_t kNoConstantRing = uint64_t{1} << 36;
constexpr uint64_t kNoDrawPipe = uint64_t{1} << 37;

// Largest buffer the ring snapshots; larger ones are bound from the buffer cache at record time.
constexpr uint64_t kMaxRingSnapshot = 16384;

// Clears the packet's stage state on stage B also when recording throws.
struct PacketScope {
    Rasterizer::Gpu& gpu;
    ~PacketScope() {
        Rasterizer::stage_cs = nullptr;
        gpu.ring_stages = {};
    }
};

}  // namespace

// The owner gets plain pointers while this object keeps ownership, so they are valid only as long
// as the companions live.
void Rasterizer::Gpu::StartCompanions() {
    preparation = std::make_unique<DrawPreparation>(*pipeline_cache);
    owner.draw_preparation = preparation.get();
    if (!EnvStartsWith1("ZELTOR_DRAW_PIPE"))
        return;
    constant_ring = std::make_unique<ConstantRing>(instance, scheduler);
    pipe = std::make_unique<DrawPipeStages>(*this, owner, VerifyInterval());
    owner.draw_pipe = &pipe->Pipe();
}

// An existing pipe is not enough: host markers or the disable bit send draws down the synchronous
// path, and this is tested on each call.
bool Rasterizer::Gpu::UsePipe() const {
    return pipe != nullptr && !EmulatorSettingsImpl::IsVkHostMarkersEnabled() &&
           (Common::GuestMemory::DisabledOptimizations() & kNoDrawPipe) == 0;
}

void Rasterizer::Gpu::Post(const Pipeline* pipeline, const PreparedDraw* prepared, bool indexed, uint32_t index_offset,
                           const std::array<uint32_t, AmdGpu::ComputeBlockDwords>* compute,
                           const IndirectDrawArgs* indirect) {
    // Absent stages are squeezed out, so the first count entries are valid, and a null pipeline
    // gives an empty span. The span points at this local array and is valid only during the
    // PostDraw call.
    std::array<const Shader::Info*, 6> present{};
    size_t count = 0;
    if (pipeline != nullptr)
        for (const Shader::Info* info : pipeline->GetStages())
            if (info != nullptr)
                present[count++] = info;
    pipe->PostDraw({pipeline, std::span<const Shader::Info* const>{present.data(), count}, prepared, indexed,
                    index_offset, compute, indirect});
}

// ---- Stage A ---------------------------------------------------------------------------------------------------

bool Rasterizer::Gpu::OnCommandThread() const {
    return liverpool != nullptr && liverpool->IsCommandThread();
}

// Needs liverpool to be set, unlike OnCommandThread, which answers false without it.
const AmdGpu::Regs& Rasterizer::Gpu::LiveRegs() const {
    return liverpool->regs;
}

AmdGpu::RegDirty& Rasterizer::Gpu::LiveDirty() {
    return liverpool->regs_dirty;
}

// The colour hints fill the array from slot 0, and the depth hint has slot 8.
std::array<uint32_t, 9> Rasterizer::Gpu::LiveExtents() const {
    std::array<uint32_t, 9> extents{};
    std::copy(liverpool->cb_hints.begin(), liverpool->cb_hints.end(), extents.begin());
    extents[8] = liverpool->db_hint;
    return extents;
}

uint64_t Rasterizer::Gpu::ConstantRingHead() const {
    return constant_ring != nullptr ? constant_ring->Head() : 0;
}

// Adds one entry per buffer that was copied, keyed by its index in info.buffers. A buffer that is
// skipped or does not fit in the ring gets no entry, and RingSnapshot then returns null for it.
void Rasterizer::Gpu::CollectRingBindings(const Shader::Info& info, const PreparedDraw* /*prepared*/,
                                          RingBindingList& out) {
    // The V#s are read from the stage's own user data, which the pipeline lookup of this draw has just set; a
    // prepared stage holds the same words whenever it was used.
    if (constant_ring == nullptr || (Common::GuestMemory::DisabledOptimizations() & kNoConstantRing) != 0)
        return;
    // Vulkan offset alignments are powers of two, so the larger one satisfies both uniform and
    // storage bindings.
    const uint64_t alignment =
        std::max(instance.GetMinUniformBufferOffsetAlignment(), instance.GetMinStorageBufferOffsetAlignment());
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    std::vector<uint8_t>& copy = ring_copy;
    for (uint32_t i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        // Flattened user data already lives in host memory, so it needs no range or GPU-write
        // checks, and its binding carries address 0.
        if (resource.buffer_type == Shader::BufferType::Flatbuf) {
            if (info.flat_user_data.empty())
                continue;
            const uint64_t bytes = info.flat_user_data.size() * 4;
            if (const auto offset = constant_ring->Push(info.flat_user_data.data(), bytes, alignment))
                out.push_back({i, static_cast<uint32_t>(bytes), *offset, 0});
            continue;
        }
        if (resource.buffer_type != Shader::BufferType::Guest)
            continue;
        const AmdGpu::Buffer sharp{resource.GetSharpWords(info)};
        const uint64_t address = sharp.BaseAddress();
        // The stride is a 14-bit field, and a stride of 0 counts as 1, making the record count a
        // byte count. Stride 16 with 64 records gives 1024 bytes; the 64-bit product cannot
        // overflow.
        const uint64_t size = uint64_t{std::max((sharp.words[1] >> 16) & 0x3FFFu, 1u)} * sharp.words[2];
        if (address == 0 || size == 0)
            continue;
        const uint64_t clamped = memory.ClampRangeSize(address, size);
        // The write is noted when the draw is posted, before it is recorded. Later snapshots
        // overlapping the range are then refused, since guest memory would not yet hold the
        // result.
        if (resource.is_written) {
            owner.NotePendingGpuWrite(address, clamped);
            continue;
        }
        // If the GPU has changed the range or is about to, the guest copy may be stale, so no
        // snapshot is taken.
        if (clamped == 0 || clamped > kMaxRingSnapshot || buffer_cache.IsRegionGpuModified(address, clamped) ||
            owner.PendingWriteOverlaps(address, clamped))
            continue;
        copy.resize(clamped);
        memory.CopySparseMemory(address, copy.data(), clamped);
        if (const auto offset = constant_ring->Push(copy.data(), clamped, alignment))
            out.push_back({i, static_cast<uint32_t>(clamped), *offset, address});
    }
}

std::shared_ptr<const void> Rasterizer::Gpu::CurrentSubmission() {
    return preparation != nullptr ? preparation->CurrentSubmission() : nullptr;
}

// ---- Stage B ---------------------------------------------------------------------------------------------------

void Rasterizer::Gpu::RecordPacket(const DrawPacketView& packet) {
    // The recording functions read registers, extents and ring stages from members, so all three
    // must be in place before RunCommand.
    stage_regs = const_cast<AmdGpu::Regs*>(packet.regs);
    std::copy(packet.extents.begin(), packet.extents.end(), packet_extents.begin());
    ring_stages = packet.ring_stages;
    // Declared outside the command, so the stage state is cleared after recording has ended,
    // whichever way it ends.
    const PacketScope scope{*this};
    owner.RunCommand([&] {
        switch (packet.kind) {
        // No pipeline is used for this kind; the capture poll, the pending operations and the
        // filter still run in draw order.
        case DrawPacketView::FilteredDraw:
            FrameCapture::Poll();
            scheduler.PopPendingOperations();
            FilterDraw();
            break;
        case DrawPacketView::Dispatch:
        case DrawPacketView::IndirectDispatch: {
            stage_cs = packet.compute;
            // A direct dispatch passes null here, and the group counts come from the compute block
            // instead.
            const uint64_t* indirect = packet.indirect != nullptr ? &packet.indirect->address : nullptr;
            DispatchRecord(*static_cast<const ComputePipeline*>(packet.pipeline), indirect);
            break;
        }
        case DrawPacketView::IndirectDraw: {
            // Packets of this kind must carry indirect arguments, as the pointer is used without a
            // test.
            const IndirectDrawArgs& args = *packet.indirect;
            DrawIndirectRecord(*static_cast<const GraphicsPipeline*>(packet.pipeline), packet.indexed, args.address,
                               args.stride, args.max_count, args.count_address);
            break;
        }
        default:
            DrawRecord(*static_cast<const GraphicsPipeline*>(packet.pipeline), packet.indexed, packet.index_offset,
                       packet.prepared);
            break;
        }
    });
}

void Rasterizer::Gpu::OnCommandFailed(const char* what) {
    owner.OnCommandFailed(what);
}

// The ring space up to this head is given back, so no packet still to be recorded may depend on
// it.
void Rasterizer::Gpu::RetireRing(uint64_t head) {
    if (constant_ring != nullptr)
        constant_ring->MarkRetired(head);
}

bool Rasterizer::Gpu::RewalkFlatUserData(const Shader::Info& info, const uint32_t* user_data, uint32_t* flat) {
    return CheckedFlatWalk(info.srt_info.walker_func, user_data, flat);
}

// Stages are matched by the address of their Info, not by hash, so the caller must pass the same
// object that was posted. Buffers without a copy leave gaps, hence the search by index. Null tells
// the caller to read the buffer another way, as MotionConstantsHash does; outside RecordPacket the
// stages are cleared and the result is null.
const RingBinding* Rasterizer::Gpu::RingSnapshot(const Shader::Info& info, uint32_t index) const {
    for (const RingStage& stage : ring_stages) {
        if (stage.info != &info)
            continue;
        for (uint32_t i = 0; i < stage.count; ++i)
            if (stage.bindings[i].index == index)
                return &stage.bindings[i];
        return nullptr;
    }
    return nullptr;
}

}  // namespace Vulkan
