/*
 * Runs the per-frame cycle that lets draws compare their vertex positions with those of the frame
 * before. OnFrameStart moves the history and the record ring on by one frame and waits until the
 * GPU has left the slot about to be rewritten. PrepareDraw then turns the history's answer into a
 * record in mapped memory, Attach gives passes the motion image, and PrepareRead hands that image
 * to compute work. The flag for "written this frame" and the tracked image layout link the last
 * two: they decide whether a pass clears the image, needs a barrier, or simply adds to it.
 */
#include "video_core/renderer_vulkan/upscaling/vk_object_motion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include <xxhash.h>

#include "common/guest_memory.h"
#include "common/stats.h"
#include "gpu/shim/zeltor_settings.h"
#include "shader_recompiler/motion_vectors.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

namespace {

// While this bit is set in the disabled-optimizations mask, PrepareDraw answers 0 before it
// touches the history, so neither records nor statistics grow.
constexpr uint64_t kNoObjectMotionBit = 1ull << 29;
// Counted in frames, and used twice: as the interval of the statistics line and of cache eviction,
// and as the age beyond which an unused index range is dropped.
constexpr uint64_t kStatisticsPeriod = 600;

// Flushed at once, so the status line is not held back in the stdout buffer.
void Say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// Widens low and high to the smallest and largest index found. The restart value is the type's
// maximum, 0xFFFF for 16-bit indices, and counts as a normal index unless restart is on. The
// caller starts with low at the 64-bit maximum, so the two mean something only when `any` comes
// back true.
template <typename T>
void MinMax(std::span<const std::byte> data, uint32_t count, bool restart, uint64_t& low, uint64_t& high,
            bool& any) {
    constexpr T kRestart = std::numeric_limits<T>::max();
    for (uint32_t i = 0; i < count; ++i) {
        T value;
        // Copied bytewise because the span of bytes promises no alignment for T.
        std::memcpy(&value, data.data() + size_t{i} * sizeof(T), sizeof(T));
        if (restart && value == kRestart)
            continue;
        low = std::min<uint64_t>(low, value);
        high = std::max<uint64_t>(high, value);
        any = true;
    }
}

}  // namespace

namespace Motion {

// Covers every field that Key's equality compares; a field added to Key belongs here too, or keys
// differing only in it will collide.
size_t IndexRangeCache::KeyHash::operator()(const Key& k) const {
    FieldHash h;
    for (const uint64_t f : {k.address, uint64_t{k.count}, uint64_t{k.index_size}, uint64_t{k.vertex_offset},
                             uint64_t{k.restart}})
        h.Add(f);
    return h.Finish();
}

// Worked example: 16-bit indices 5, 3, 0xFFFF, 7 with restart on and a vertex offset of -2 give
// low 3 and high 7, hence first_vertex 1 and span 5.
IndexRangeCache::Result IndexRangeCache::Scan(std::span<const std::byte> data, const Key& key) {
    // The hash is taken over all the data before any early return, so Find notices a changed list
    // even when neither version has a usable range.
    Result result{0, 0, XXH3_64bits(data.data(), data.size())};
    if (key.index_size != 2 && key.index_size != 4)
        return result;
    // The reader may deliver fewer bytes than the key asks for; the count is cut to the whole
    // indices present, which keeps the loop inside the span.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(key.count, data.size() / key.index_size));
    uint64_t low = std::numeric_limits<uint64_t>::max(), high = 0;
    bool any = false;
    if (key.index_size == 2)
        MinMax<uint16_t>(data, count, key.restart, low, high, any);
    else
        MinMax<uint32_t>(data, count, key.restart, low, high, any);
    if (!any)
        return result;
    // The key holds the base vertex as unsigned bits; the cast brings back its sign, and the
    // 64-bit sums below cannot wrap.
    const int64_t offset = static_cast<int32_t>(key.vertex_offset);
    const int64_t first = offset + static_cast<int64_t>(low);
    const int64_t last = offset + static_cast<int64_t>(high);
    if (first < 0 || last > 0x7FFFFFFF)
        return result;
    result.first_vertex = static_cast<uint32_t>(first);
    // Cannot overflow: both ends lie in 0 to 0x7FFFFFFF here, so the span is at most 0x80000000.
    result.span = static_cast<uint32_t>(high - low + 1);
    return result;
}

// The reader runs only on the scan path. A list scanned at frame 100 is answered from the cache
// through frame 131 and read again at its first use from 132 on, so an edit to the indices in
// between goes unnoticed until then.
IndexRangeCache::Result IndexRangeCache::Find(const Key& key, const Reader& read, uint64_t frame) {
    Entry& entry = entries[key];
    entry.last_use = frame;
    if (entry.valid && frame - entry.last_scan <= 31) {
        ++reused;
        return entry.result;
    }
    ++scanned;
    const Result result = Scan(read(), key);
    // The comparison includes the hash, so edited indices count as a change even if the range
    // stays the same.
    if (entry.valid && !(entry.result == result))
        ++changed;
    entry.result = result;
    entry.last_scan = frame;
    entry.valid = true;
    return result;
}

// An entry used at frame 600 is exactly 600 frames old at the eviction of frame 1200 and stays; if
// still unused, it goes at 1800.
void IndexRangeCache::Evict(uint64_t frame) {
    std::erase_if(entries, [frame](const auto& item) { return frame - item.second.last_use > kStatisticsPeriod; });
}

}  // namespace Motion

ObjectMotion::ObjectMotion(const Instance& instance_, Scheduler& scheduler_)
    : ObjectMotion(instance_, scheduler_, instance_.GetFeatures().vertexPipelineStoresAndAtomics == vk::True) {}

ObjectMotion::ObjectMotion(const Instance& instance_, Scheduler& scheduler_, bool vertex_stores)
    : history{kVertexCapacity}, instance{instance_}, scheduler{scheduler_} {
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    if (!settings.object_motion.load() || settings.upscaler.load() == 0) {
        Say("Object motion: off (enable in menu or ZELTOR_OBJECT_MOTION=1)\n");
        return;
    }
    if (!vertex_stores) {
        Say("Object motion: vertexPipelineStoresAndAtomics unsupported, off\n");
        return;
    }
    void* mapped = nullptr;
    if (!CreateBuffer(params, kParamsSize, true, &mapped) || !CreateBuffer(positions, kPositionsSize, false, nullptr)) {
        Say("Object motion: buffer creation failed, off\n");
        return;
    }
    records = static_cast<Record*>(mapped);
    records[0] = Record{};
    // Published only once both buffers exist, so the shader generator never sees one address
    // without the other.
    Shader::MotionVectors::params_address = params.address;
    Shader::MotionVectors::positions_address = positions.address;
    enabled = true;
    std::printf("Object motion: on (%u vertices per frame)\n", kVertexCapacity);
    std::fflush(stdout);
}

ObjectMotion::~ObjectMotion() {
    // Recorded or running GPU work may still use the buffers and the image, so everything must
    // complete before they are destroyed.
    scheduler.Finish();
    if (enabled) {
        Shader::MotionVectors::params_address = 0;
        Shader::MotionVectors::positions_address = 0;
    }
    DestroyImage();
    for (OwnedBuffer* b : {&params, &positions})
        if (b->buffer)
            vmaDestroyBuffer(instance.GetAllocator(), static_cast<VkBuffer>(b->buffer), b->allocation);
}

// On success with `mapped`, the memory is host-coherent, so PrepareDraw can write records without
// a flush. If only the address or the mapping is missing, the buffer is already stored in
// `target`, and the destructor frees it.
bool ObjectMotion::CreateBuffer(OwnedBuffer& target, uint64_t size, bool mapped, void** data) {
    const VkBufferCreateInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
                                  .size = size,
                                  .usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                           VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT};
    VmaAllocationCreateInfo alloc{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    if (mapped) {
        alloc.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
        alloc.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }
    VkBuffer raw{};
    VmaAllocationInfo allocation_info{};
    if (vmaCreateBuffer(instance.GetAllocator(), &info, &alloc, &raw, &target.allocation, &allocation_info) !=
        VK_SUCCESS)
        return false;
    target.buffer = raw;
    target.address = instance.GetDevice().getBufferAddress(vk::BufferDeviceAddressInfo{target.buffer});
    if (data != nullptr)
        *data = allocation_info.pMappedData;
    return target.address != 0 && (data == nullptr || *data != nullptr);
}

// Must run before the history moves on, because the vertex count printed is that of the frame just
// ended. Counters are reset only when a line is printed.
void ObjectMotion::PrintStatistics() {
    if (!ZeltorStats::enabled || frame % kStatisticsPeriod != 0 || history.draws == 0)
        return;
    std::printf("Object motion: %llu draws, %llu stored, %llu with history, %llu unmatched, %llu capacity skips, "
                "%llu invalid, %llu still (600 frames); last frame %u/%u vertices; index ranges %llu reused, %llu "
                "scanned (%llu found changed), %zu cached\n",
                static_cast<unsigned long long>(history.draws), static_cast<unsigned long long>(history.stored),
                static_cast<unsigned long long>(history.with_history),
                static_cast<unsigned long long>(history.unmatched),
                static_cast<unsigned long long>(history.capacity_skips),
                static_cast<unsigned long long>(history.invalid), static_cast<unsigned long long>(history.still),
                history.used, kVertexCapacity, static_cast<unsigned long long>(index_ranges.reused),
                static_cast<unsigned long long>(index_ranges.scanned),
                static_cast<unsigned long long>(index_ranges.changed), index_ranges.Size());
    std::fflush(stdout);
    history.draws = history.stored = history.with_history = history.unmatched = 0;
    history.capacity_skips = history.invalid = history.still = 0;
    index_ranges.reused = index_ranges.scanned = index_ranges.changed = 0;
}

void ObjectMotion::OnFrameStart() {
    if (!enabled)
        return;
    PrintStatistics();
    history.NextFrame();
    ++frame;
    if (frame % kStatisticsPeriod == 0)
        index_ranges.Evict(frame);
    // The slot's records of four frames ago may still be read by the GPU.
    uint64_t& fence = fences[frame & (kRingSlots - 1)];
    // Zero means the slot got no records the last time round, so there is nothing to wait for.
    if (fence != 0) {
        scheduler.Wait(fence);
        fence = 0;
    }
    draws_this_frame = 0;
    written = false;
    // Last frame's position stores must be visible to this frame's vertex shaders.
    scheduler.EndRendering();
    // Recorded after rendering has ended, since a global barrier like this does not belong inside
    // a pass. Write access on the second side also orders this frame's stores after older reads
    // and stores at the same places.
    scheduler.Record([](vk::CommandBuffer cmdbuf) {
        using S = vk::PipelineStageFlagBits2;
        using A = vk::AccessFlagBits2;
        const vk::MemoryBarrier2 barrier{S::eVertexShader, A::eShaderRead | A::eShaderWrite, S::eVertexShader,
                                         A::eShaderRead | A::eShaderWrite};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &barrier});
    });
}

uint32_t ObjectMotion::PrepareDraw(const Motion::Draw& draw) {
    if (!enabled || (Common::GuestMemory::DisabledOptimizations() & kNoObjectMotionBit) ||
        draws_this_frame >= kRecordsPerSlot)
        return 0;
    // Both bases are 0 when the draw is invalid, or when it has no match last frame and no room
    // this frame. One nonzero base is enough for a record: a draw without room can still have a
    // previous base.
    const Motion::History::Result r = history.Prepare(draw);
    if (r.current_base == 0 && r.previous_base == 0)
        return 0;
    const uint32_t slot = static_cast<uint32_t>(frame & (kRingSlots - 1));
    // Records start at 1, which leaves 0 free to mean "no motion work". The third draw of frame 6
    // uses slot 2 and gets 2 * 8192 + 2 + 1 = 16387.
    const uint32_t index = slot * kRecordsPerSlot + draws_this_frame + 1;
    ++draws_this_frame;
    const uint32_t flags = (r.current_base != 0 ? 1u : 0u) | (r.previous_base != 0 ? 2u : 0u);
    records[index] = Record{r.current_base, r.previous_base, r.span,           flags,
                            r.first_vertex, r.first_instance, r.instances,     0};
    // Overwritten by each draw, so the slot ends up with the tick of its last use and one wait
    // covers all its records.
    fences[slot] = scheduler.CurrentTick();
    return index;
}

Motion::IndexRangeCache::Result ObjectMotion::IndexRange(const Motion::IndexRangeCache::Key& key,
                                                         const Motion::IndexRangeCache::Reader& read) {
    return index_ranges.Find(key, read, frame);
}

// Takes the old layout from image_layout, so callers build the barrier first and update the
// tracked layout afterwards.
vk::ImageMemoryBarrier2 ObjectMotion::ImageBarrier(vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                                                   vk::ImageLayout layout) const {
    return {vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
            stage,
            access,
            image_layout,
            layout,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
}

void ObjectMotion::DestroyImage() {
    if (image_view)
        instance.GetDevice().destroyImageView(image_view);
    image_view = nullptr;
    image.Destroy();
}

// Replacing the image resets `written` and the layout: the new one holds nothing, so the next
// Attach must transition and clear it. A pass of another size within a frame therefore drops the
// motion gathered so far.
void ObjectMotion::EnsureImage(uint32_t width, uint32_t height) {
    if (image && image_width == width && image_height == height)
        return;
    if (image)
        scheduler.Finish();  // the GPU may still use the old image
    DestroyImage();
    image = VideoCore::UniqueImage(instance.GetDevice(), instance.GetAllocator());
    using U = vk::ImageUsageFlagBits;
    image.Create(vk::ImageCreateInfo{{}, vk::ImageType::e2D, kImageFormat, {width, height, 1}, 1, 1,
                                     vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
                                     U::eTransferSrc | U::eSampled | U::eColorAttachment});
    const auto [result, view] = instance.GetDevice().createImageView(
        {{}, image, vk::ImageViewType::e2D, kImageFormat, {}, {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
    Check(result);
    image_view = view;
    image_width = width;
    image_height = height;
    written = false;
    image_layout = vk::ImageLayout::eUndefined;
}

void ObjectMotion::Attach(RenderState& state, uint32_t width, uint32_t height) {
    EnsureImage(width, height);
    RenderState::ColorAttachment& attachment = state.color_attachments[7];
    attachment.image_view = image_view;
    attachment.layout = vk::ImageLayout::eColorAttachmentOptimal;
    attachment.clear_value = vk::ClearValue{vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f}};
    // Skipped only when an earlier pass of this frame left the image as an attachment. After
    // PrepareRead the layout is general, so a later pass needs the barrier again but keeps the
    // contents.
    if (!(written && image_layout == vk::ImageLayout::eColorAttachmentOptimal)) {
        scheduler.EndRendering();
        const vk::ImageMemoryBarrier2 barrier =
            ImageBarrier(vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                         vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite,
                         vk::ImageLayout::eColorAttachmentOptimal);
        scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
        });
        image_layout = vk::ImageLayout::eColorAttachmentOptimal;
        // The first pass of a frame clears the image; later passes add their objects to it.
        attachment.clear = written ? 0 : 1;
        written = true;
    } else {
        attachment.clear = 0;
    }
    // Attachment 7 needs a count of at least 8, even when the pass itself uses fewer.
    state.num_color_attachments = std::max<uint16_t>(state.num_color_attachments, 8);
}

vk::ImageView ObjectMotion::PrepareRead(vk::CommandBuffer cmdbuf, uint32_t width, uint32_t height, bool& valid) {
    // Keeps the current image, or makes a 1x1 one if none exists, so the caller gets a view to
    // bind even when `valid` is false.
    EnsureImage(std::max(image_width, 1u), std::max(image_height, 1u));
    valid = written && width == image_width && height == image_height;
    const vk::ImageMemoryBarrier2 barrier = ImageBarrier(vk::PipelineStageFlagBits2::eComputeShader,
                                                         vk::AccessFlagBits2::eShaderRead, vk::ImageLayout::eGeneral);
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
    image_layout = vk::ImageLayout::eGeneral;
    return image_view;
}

}  // namespace Vulkan
