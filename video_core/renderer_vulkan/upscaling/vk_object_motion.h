// Object motion: vertex shaders of selected draws store every vertex's clip position into a large GPU buffer, each
// draw finds where its twin of the last frame stored them, and the fragment stage writes the per-pixel motion into
// an extra colour attachment that the camera-motion pass merges. This object owns the two buffers (their layout is
// the contract with the generated shaders), the per-draw records in a ring of four frames, the motion image and the
// cache of index ranges that tells which vertices an indexed draw uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/upscaling/vk_object_motion_history.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

class Instance;
class Scheduler;
struct RenderState;

namespace Motion {

// Which vertices an indexed draw uses, cached per index list and rescanned at most every 32 frames.
class IndexRangeCache {
public:
    struct Key {
        uint64_t address = 0;
        uint32_t count = 0;
        uint32_t index_size = 0;     // 2 or 4 bytes
        uint32_t vertex_offset = 0;  // the base vertex, a signed number
        bool restart = false;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    // first = span = 0: no usable range.
    struct Result {
        uint32_t first_vertex = 0;
        uint32_t span = 0;
        uint64_t index_hash = 0;
        bool operator==(const Result&) const = default;
    };

    // Reads the `count` x `index_size` bytes of index data only when the entry must be (re)scanned.
    using Reader = std::function<std::span<const std::byte>()>;
    Result Find(const Key& key, const Reader& read, uint64_t frame);
    // Drops the entries last used more than 600 frames before `frame`.
    void Evict(uint64_t frame);
    size_t Size() const { return entries.size(); }

    // The range of one index list: restart indices skipped when `restart`, {0, 0} when nothing is left or the
    // range leaves 0 to 0x7FFFFFFF.
    static Result Scan(std::span<const std::byte> data, const Key& key);

    uint64_t reused = 0, scanned = 0, changed = 0;

private:
    struct Entry {
        Result result;
        uint64_t last_scan = 0, last_use = 0;
        bool valid = false;
    };
    std::unordered_map<Key, Entry, KeyHash> entries;
};

}  // namespace Motion

class ObjectMotion {
public:
    static constexpr uint32_t kVertexCapacity = 4194304;
    static constexpr uint32_t kRecordsPerSlot = 8192;
    static constexpr uint32_t kRingSlots = 4;
    static constexpr uint64_t kParamsSize = 32ull * (1 + kRingSlots * kRecordsPerSlot);
    static constexpr uint64_t kPositionsSize = 16ull * (1 + 2ull * kVertexCapacity);
    static constexpr vk::Format kImageFormat = vk::Format::eR32G32B32A32Sfloat;

    // One per-draw record as the generated shaders read it.
    struct Record {
        uint32_t current_base = 0;
        uint32_t previous_base = 0;
        uint32_t span = 0;
        uint32_t flags = 0;  // bit 0 current base valid, bit 1 previous base valid
        uint32_t first_vertex = 0;
        uint32_t first_instance = 0;
        uint32_t instances = 0;
        uint32_t zero = 0;
    };
    static_assert(sizeof(Record) == 32);

    // Off (one status line, addresses left 0) unless the object_motion setting is on, the upscaler setting is not
    // off and the device can store from vertex shaders; `vertex_stores` stands in for the device's answer in tests.
    ObjectMotion(const Instance& instance, Scheduler& scheduler);
    ObjectMotion(const Instance& instance, Scheduler& scheduler, bool vertex_stores);
    ~ObjectMotion();
    ObjectMotion(const ObjectMotion&) = delete;
    ObjectMotion& operator=(const ObjectMotion&) = delete;

    bool Enabled() const { return enabled; }

    // The frame boundary, after the camera-motion and upscaler frame hooks.
    void OnFrameStart();
    // The record index for the draw's push data; 0 when it does no motion work.
    uint32_t PrepareDraw(const Motion::Draw& draw);
    Motion::IndexRangeCache::Result IndexRange(const Motion::IndexRangeCache::Key& key,
                                               const Motion::IndexRangeCache::Reader& read);
    // Adds the motion image as colour attachment 7 of a pass of this render-area size.
    void Attach(RenderState& state, uint32_t width, uint32_t height);
    void EnsureImage(uint32_t width, uint32_t height);
    // The motion image made readable by compute shaders, recorded into `cmdbuf`; `valid` says whether a pass of
    // this frame wrote it at this size.
    vk::ImageView PrepareRead(vk::CommandBuffer cmdbuf, uint32_t width, uint32_t height, bool& valid);

    const Record& RecordAt(uint32_t index) const { return records[index]; }
    vk::Image Image() const { return image; }
    vk::ImageView View() const { return image_view; }
    bool Written() const { return written; }
    uint32_t ImageWidth() const { return image_width; }
    uint32_t ImageHeight() const { return image_height; }
    vk::Buffer PositionsBuffer() const { return positions.buffer; }
    uint64_t Frame() const { return frame; }

    Motion::History history;
    Motion::IndexRangeCache index_ranges;

private:
    struct OwnedBuffer {
        vk::Buffer buffer;
        VmaAllocation allocation = VK_NULL_HANDLE;
        uint64_t address = 0;
    };
    bool CreateBuffer(OwnedBuffer& target, uint64_t size, bool mapped, void** data);
    void DestroyImage();
    void PrintStatistics();
    // The motion image from its tracked layout to `layout`, after all earlier work, before `stage`.
    vk::ImageMemoryBarrier2 ImageBarrier(vk::PipelineStageFlags2 stage, vk::AccessFlags2 access,
                                         vk::ImageLayout layout) const;

    const Instance& instance;
    Scheduler& scheduler;
    bool enabled = false;
    std::array<uint64_t, kRingSlots> fences{};
    OwnedBuffer params, positions;
    Record* records = nullptr;
    uint64_t frame = 0;
    uint32_t draws_this_frame = 0;
    VideoCore::UniqueImage image;
    vk::ImageView image_view;
    uint32_t image_width = 0, image_height = 0;
    bool written = false;
    vk::ImageLayout image_layout = vk::ImageLayout::eUndefined;
};

}  // namespace Vulkan
