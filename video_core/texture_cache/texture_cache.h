// The cache of host images standing for guest surfaces: render targets, depth targets, textures and display
// buffers, found again by guest address. It fills images from guest memory through the buffer cache and the
// tiling engine, resolves overlapping requests, marks or frees images when the processor, the GPU or the host
// writes their memory, reads GPU-written images back into guest memory, keeps aliases of one address in step and
// collects unused images and samplers under a memory budget.
//
// Images and views are named by slot ids; a reference to an image is valid only until the next call that may
// create one (the image slot vector then grows and moves every image).
//
// Locks, outermost first: `mutex` (the cache), then the readback, download and backing-write mutexes, then the
// buffer cache's and the page manager's own locks. `sampler_mutex` stands alone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/lru_cache.h"
#include "common/slot_vector.h"
#include "video_core/multi_level_page_table.h"
#include "video_core/renderer_vulkan/device/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/guest_image_cache.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/sampler.h"
#include "video_core/texture_cache/tile_manager.h"

namespace AmdGpu {
class Liverpool;
}

namespace VideoCore {

class ImageUploadSource;
class PageManager;

// The name of a readback source as the statistics print it.
const char* ReadbackSourceName(ReadbackSource source);

// XXH3-64 of host bytes.
uint64_t HashBytes(const void* data, uint64_t size);

// The thresholds of image collection for a usable device memory of `usable` bytes (0: the device reports no
// budgets).
struct GcThresholds {
    uint64_t trigger;
    uint64_t pressure;
    uint64_t critical;
};
GcThresholds ImageGcThresholds(uint64_t usable);
// The same from a budget figure (ZELTOR_GC_BUDGET_MB or the device's budget now).
GcThresholds BudgetGcThresholds(uint64_t budget);
// The sampler-count thresholds for a device's driver and sampler limit.
GcThresholds SamplerGcThresholds(uint32_t driver_id, uint64_t max_sampler_allocations);

// The slot of the lookup memo for a request's key fields, 0..1023.
uint32_t FindMemoSlot(uint64_t guest_address, uint64_t guest_size, uint32_t format, uint32_t width, uint32_t height,
                      bool exact_format, uint32_t binding, bool allow_partial_view);
// MurmurHash3's 64-bit finaliser.
uint64_t Fmix64(uint64_t k);
// The key of a sampler: its descriptor's hash folded with the compare flag and the extra LOD bias.
uint64_t SamplerKey(const AmdGpu::Sampler& sharp, bool compare_enable, float extra_lod_bias);

// The memory allocator's lines of the VRAM report: every heap that holds blocks, then every memory type with at
// least 64 MiB of blocks.
std::string AllocatorMemoryReport(const VmaTotalStatistics& stats,
                                  const vk::PhysicalDeviceMemoryProperties& properties);

// The bytes read back from an image: level 0 of every layer, in 64 bits.
uint64_t DownloadSize(const ImageInfo& info);

// A queue of staged image readbacks in submission order.
template <typename Staging>
struct ReadbackQueue {
    struct Entry {
        uint64_t address;
        uint64_t size;
        uint64_t tick;
        Staging staging;
        bool valid;
        bool watched;
    };
    // ZELTOR_READBACK_COPIES within 16..65536, else 64.
    static size_t MaxCopies();
    // ZELTOR_READBACK_MB within 16..4096, else 64; in bytes.
    static uint64_t MaxBytes();
    bool CanFit(uint64_t bytes) const {
        return entries.size() < MaxCopies() && bytes <= MaxBytes() && queued_bytes <= MaxBytes() - bytes;
    }
    std::deque<Entry> entries;
    uint64_t queued_bytes = 0;
};

struct ReadbackSourceStats {
    struct Record {
        std::atomic<uint64_t> hits{0};
        std::atomic<uint64_t> waits{0};
        std::atomic<uint64_t> wait_ns{0};
        std::atomic<uint64_t> max_wait_ns{0};
        std::atomic<uint64_t> bytes{0};
    };
    // Prints the sources that had hits and clears every record.
    void Report(FILE* out);
    std::array<Record, size_t(ReadbackSource::Count)> records;
};

class TextureCache final : public GuestImageCache {
public:
    enum class BindingType : uint32_t { Texture = 0, Storage = 1, RenderTarget = 2, DepthTarget = 3, VideoOut = 4 };
    enum class MetaType : uint32_t { CMask = 0, FMask = 1, HTile = 2 };

    struct Traits {
        using Entry = boost::container::small_vector<Common::SlotId, 16>;
        static constexpr uint64_t AddressBits = 40;
        static constexpr uint64_t PageBits = 20;
        static constexpr uint64_t EntriesPerBlock = 1024;
        static constexpr uint64_t BlocksPerChunk = 1024;
    };
    using PageTable = MultiLevelPageTable<Traits>;
    static constexpr uint64_t kPageBits = Traits::PageBits;

    // A lookup request.
    struct ImageDesc {
        ImageDesc() = default;
        ImageDesc(const ImageInfo& info_, const ImageViewInfo& view_info_, BindingType type_)
            : info{info_}, view_info{view_info_}, type{type_} {}
        ImageInfo info;
        ImageViewInfo view_info;
        BindingType type = BindingType::Texture;
        bool allow_partial_view = true;
    };
    // A binding slot's memory of the view it was last given.
    struct ViewMemo {
        Common::SlotId image_id;
        const Image::BackingImage* backing = nullptr;
        Common::SlotId view_id;
    };
    struct MetaDataInfo {
        MetaType type;
        uint32_t clear_mask = ~0u;
    };
    struct AliasState {
        uint64_t writer_uid = 0;
        uint64_t pending_uid = 0;
        Common::SlotId writer;
        Common::SlotId pending_writer;
        uint32_t member_count = 0;
    };
    struct FindMemoEntry {
        struct Key {
            uint64_t guest_address = 0;
            uint64_t guest_size = 0;
            uint32_t width = 0;
            uint32_t height = 0;
            uint32_t depth = 0;
            uint32_t format = 0;
            uint64_t type = 0;
            bool exact_format = false;
            uint32_t binding = 0;
            bool allow_partial_view = true;
            uint32_t levels = 0;
            uint32_t layers = 0;
            bool operator==(const Key&) const = default;
        } key;
        uint64_t epoch = ~0ull;
        Common::SlotId image_id;
        int32_t view_mip = -1;
        int32_t view_slice = -1;
    };
    struct PendingDownload {
        uint64_t address = 0;
        uint64_t size = 0;
        Vulkan::StagingBufferRef staging{};
        bool valid = false;
    };
    struct CreateStat {
        uint64_t address = 0;
        uint32_t width = 0, height = 0;
        uint32_t count = 0;
        vk::Format format = vk::Format::eUndefined;
        BindingType binding = BindingType::Texture;
        const char* reason = "";
        uint64_t cand_address = 0;
        uint32_t cand_width = 0, cand_height = 0;
        uint32_t cand_count = 0;
        vk::Format cand_format = vk::Format::eUndefined;
        uint32_t pitch = 0, tile_mode = 0, cand_pitch = 0, cand_tile_mode = 0;
        bool allow_partial_view = true;
    };
    struct PartialViewStat {
        uint64_t address = 0;
        vk::Format format = vk::Format::eUndefined;
        vk::Format cached_format = vk::Format::eUndefined;
        uint32_t cached_width = 0, cached_height = 0;
        uint32_t lowest = 0, highest = 0;
        uint32_t count = 0;
        BindingType binding = BindingType::Texture;
    };
    struct ReadbackImageStat {
        uint64_t address = 0;
        uint32_t width = 0, height = 0, bits = 0, copies = 0, cpu_accesses = 0;
        vk::Format format = vk::Format::eUndefined;
    };
    // What an overlap resolution decided: the image to use (none: not served) and the view's level and slice.
    struct OverlapResult {
        Common::SlotId image_id;
        int32_t mip = -1;
        int32_t slice = -1;
    };

    TextureCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime& runtime,
                 AmdGpu::Liverpool* liverpool, ImageUploadSource& buffer_cache, PageManager& page_manager);
    ~TextureCache() override;
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // ---- Lookup and binding ----------------------------------------------------------------------------------

    // A registered image for the request, found or created; never none.
    Common::SlotId FindImage(ImageDesc& desc, bool exact_format = false);
    ImageView& FindTexture(Common::SlotId id, const ImageDesc& desc, ViewMemo* memo = nullptr, bool update = true);
    ImageView& FindRenderTarget(Common::SlotId id, const ImageDesc& desc);
    ImageView& FindDepthTarget(Common::SlotId id, const ImageDesc& desc);
    // The image starting at `address` (only one holding GPU-written data alone with gpu_written_only).
    Common::SlotId FindImageFromRange(uint64_t address, uint64_t size, bool gpu_written_only);
    bool HasGpuModifiedImage(uint64_t address, uint64_t size);
    void TouchImage(const Image& image);
    bool IsUpToDate(Common::SlotId id) const;
    void UpdateImage(Common::SlotId id);
    vk::Sampler GetSampler(const AmdGpu::Sampler& sharp, AmdGpu::BorderColorBuffer border_color_base,
                           bool compare_enable, float extra_lod_bias);

    Image& GetImage(Common::SlotId id) { return slot_images[id]; }
    const Image& GetImage(Common::SlotId id) const { return slot_images[id]; }
    ImageView& GetImageView(Common::SlotId id) { return slot_image_views[id]; }
    bool IsAllocated(Common::SlotId id) const { return slot_images.IsAllocated(id); }
    TileManager& GetTileManager() { return tile_manager; }
    BlitHelper& GetBlitHelper() { return blit_helper; }
    std::mutex& GetMutex() { return mutex; }

    // ---- Invalidation ----------------------------------------------------------------------------------------

    void InvalidateMemory(uint64_t address, uint64_t size) override;
    void InvalidateMemoryFromGPU(uint64_t address, uint64_t size, bool any_overlap);
    void UnmapMemory(uint64_t address, uint64_t size) override;
    void NoteBackingWrite(uint64_t address, uint64_t size) override;

    // ---- Readbacks -------------------------------------------------------------------------------------------

    void ProcessDownloadImages() override;
    bool ResolveReadbacks(uint64_t address, uint64_t size, bool on_gpu_thread, ReadbackSource source) override;
    void CancelReadbacks(uint64_t address, uint64_t size);
    void DownloadImageMemory(Common::SlotId id, bool sync);
    static bool ReadbackSizeAllowed(const Image& image);
    bool DeferredReadback() const { return deferred_readback; }

    // ---- Aliases ---------------------------------------------------------------------------------------------

    void PublishAliasWrite(Common::SlotId id);

    // ---- Collection ------------------------------------------------------------------------------------------

    void RunGarbageCollector() override;
    // ZELTOR_GC_BUDGET_MB in bytes (0 when unset), read once per process at the first use.
    static uint64_t ForcedGcBudget();

    // ---- Diagnostics -----------------------------------------------------------------------------------------

    void ReportImageCreates();
    void TraceImage(const char* reason, const Image& image);
    void DiagDumpImage(Common::SlotId id, const char* label);

    // Read by the buffer cache: every registration and unregistration starts a new epoch.
    std::atomic<uint64_t> memo_epoch{0};
    tsl::robin_map<uint64_t, MetaDataInfo> surface_metas;

    // Figures for tests and reports.
    uint64_t TotalUsedMemory() const { return total_used_memory; }
    uint64_t RegisteredBytes() const { return registered_bytes; }
    uint32_t RegisteredCount() const { return registered_count; }
    uint64_t GcTick() const { return gc_tick; }
    GcThresholds CurrentGcThresholds() const { return {trigger_gc_memory, pressure_gc_memory, critical_gc_memory}; }
    GcThresholds CurrentSamplerThresholds() const {
        return {trigger_sampler_count, pressure_sampler_count, critical_sampler_count};
    }
    size_t SamplerCount();
    size_t DownloadSetSize();
    size_t QueuedReadbacks();
    std::vector<std::pair<uint64_t, uint64_t>> PendingBackingWrites();
    uint64_t ByteRuleCount() const { return byte_rule_count; }
    uint64_t PageWalks() const { return page_walks; }
    const PageTable& GetPageTable() const { return page_table; }
    const std::array<CreateStat, 16>& CreateStats() const { return create_stats; }
    const tsl::robin_map<uint64_t, AliasState>& Aliases() const { return aliases; }

private:
    friend class TextureCacheTestAccess;
    using IdList = boost::container::small_vector<Common::SlotId, 16>;

    // Storage and registration.
    Common::SlotId InsertImage(const ImageInfo& info);
    void RegisterImage(Common::SlotId id);
    void UnregisterImage(Common::SlotId id);
    void TrackImage(Common::SlotId id);
    void TrackImageHead(Common::SlotId id);
    void TrackImageTail(Common::SlotId id);
    void UntrackImageHead(Common::SlotId id);
    void UntrackImageTail(Common::SlotId id);
    void UntrackImage(Common::SlotId id);
    void FreeImage(Common::SlotId id);
    void DeleteImage(Common::SlotId id);
    void ReleaseSlots(Common::SlotId id);
    void Unwatch(Image& image);
    // Visits every image overlapping [address, address + size) once, marking and then unmarking them; `overlaps`
    // gets the image's guest range and decides whether it is visited.
    template <typename Fn>
    void ForEachImageInRegion(uint64_t address, uint64_t size, Fn&& fn);
    void TouchImageLocked(Image& image);

    // Lookup.
    void RefreshImage(Image& image);
    void UpdateImageLocked(Common::SlotId id);
    void RecordCreate(const ImageDesc& desc, const char* reason, const ImageInfo* considered, uint32_t cand_count);

    // Overlaps.
    OverlapResult ResolveOverlap(const ImageInfo& info, BindingType binding, Common::SlotId cache_image_id,
                                 Common::SlotId merged_image_id, bool allow_partial_view);
    Common::SlotId ResolveDepthOverlap(const ImageInfo& info, BindingType binding, Common::SlotId cache_image_id);
    Common::SlotId ExpandImage(const ImageInfo& info, Common::SlotId image_id);
    void NotePartialView(const ImageInfo& requested, const ImageInfo& cached, BindingType binding);
    bool SafeToDelete(const Image& image) const;
    void ReplaceUnresolvable(const ImageInfo& info, Common::SlotId cache_image_id, Common::SlotId merged_image_id,
                             BindingType binding);
    // The report of an overlap that neither case of the same address resolves, comparing both images.
    std::string UnresolvableOverlapReport(const ImageInfo& info, Common::SlotId cache_image_id,
                                          Common::SlotId merged_image_id, BindingType binding) const;

    // Invalidation.
    void MarkAsMaybeDirty(Common::SlotId id, Image& image);
    void ApplyBackingWrites();

    // Readbacks.
    PendingDownload RecordImageDownload(Common::SlotId id, bool hold);
    void WriteStaged(uint64_t address, const Vulkan::StagingBufferRef& staging, uint64_t size, bool free);
    bool RetireReadbacks();
    void RunResolver(uint64_t address, uint64_t size, ReadbackSource source);
    const ReadbackQueue<Vulkan::StagingBufferRef>::Entry* NewestOverlap(uint64_t address, uint64_t size,
                                                                         ReadbackSource source) const;
    void RemoveReadbackWatch(uint64_t address, uint64_t size);

    // Aliases.
    void FormAliasGroup(Common::SlotId id);
    void LeaveAliasGroup(Common::SlotId id);
    void SynchronizeAlias(Common::SlotId id);
    bool CommitAliasWriter(AliasState& state);
    void CopyAlias(Common::SlotId src, Common::SlotId dst, const vk::Extent3D& extent);
    void InvalidateAlias(Image& image);
    bool IsLive(Common::SlotId id, uint64_t uid) const;
    bool Covers(const Image& a, const Image& b) const;

    // Collection.
    void GarbageCollectImages();
    void GarbageCollectSamplers();

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    ImageUploadSource& buffer_cache;
    PageManager& page_manager;
    BlitHelper blit_helper;
    TileManager tile_manager;
    Common::SlotVector<Image> slot_images;
    Common::SlotVector<ImageView> slot_image_views;
    // Serialises slot insertion with the deferred release of slots, which runs on whatever thread retires the
    // scheduler's deferred operations (possibly inside a cache operation that holds `mutex`).
    std::mutex slot_mutex;
    struct Sampler {
        std::unique_ptr<VideoCore::Sampler> sampler;
    };
    tsl::robin_map<uint64_t, Sampler> samplers;
    std::unordered_set<uint32_t> download_images;
    uint64_t total_used_memory = 0;
    uint64_t registered_bytes = 0;
    uint32_t registered_count = 0;
    std::chrono::steady_clock::time_point last_vram_report{};
    uint64_t evicted_since_report = 0;
    uint64_t written_back_since_report = 0;
    std::chrono::steady_clock::time_point last_pressure_report{};
    uint64_t trigger_gc_memory = 0;
    uint64_t pressure_gc_memory = 0;
    uint64_t critical_gc_memory = 0;
    uint64_t sampler_count = 0;
    uint64_t trigger_sampler_count = 0;
    uint64_t pressure_sampler_count = 0;
    uint64_t critical_sampler_count = 0;
    uint64_t gc_tick = 0;
    Common::LeastRecentlyUsedCache<Common::SlotId, uint64_t> lru_cache;
    Common::LeastRecentlyUsedCache<uint64_t, uint64_t> sampler_lru;
    bool readback_linear = false;
    bool deferred_readback = false;
    bool stale_readback = false;

    std::array<ReadbackImageStat, 16> readback_image_stats{};
    std::array<CreateStat, 16> create_stats{};
    uint64_t create_count = 0;
    std::chrono::steady_clock::time_point last_create_report;
    std::array<PartialViewStat, 16> partial_view_stats{};
    uint64_t partial_view_count = 0;
    uint64_t byte_rule_count = 0;
    ReadbackQueue<Vulkan::StagingBufferRef> readbacks;
    std::mutex readback_mutex;
    std::atomic<bool> readbacks_pending{false};
    uint64_t readbacks_queued = 0, readbacks_completed = 0, readback_waits = 0, readbacks_cancelled = 0;
    uint64_t readback_peak = 0;
    std::chrono::steady_clock::time_point last_readback_profile;
    ReadbackSourceStats readback_source_stats;

    PageTable page_table;
    std::mutex mutex;
    std::mutex backing_writes_mutex;
    std::vector<std::pair<uint64_t, uint64_t>> backing_writes;
    std::atomic<bool> has_backing_writes{false};
    tsl::robin_map<uint64_t, AliasState> aliases;
    std::atomic<uint64_t> alias_write_counter{0};
    std::array<FindMemoEntry, 1024> find_memo{};
    std::mutex sampler_mutex;
    std::mutex download_mutex;
    // Page-table walks made by FindImage (a memo hit makes none).
    uint64_t page_walks = 0;
    // Cleared by the destructor: deferred releases queued on the scheduler check it before touching the cache.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

template <typename Fn>
inline void TextureCache::ForEachImageInRegion(uint64_t address, uint64_t size, Fn&& fn) {
    if (size == 0)
        return;
    IdList visited;
    const uint64_t first = address >> kPageBits;
    const uint64_t last = (address + size - 1) >> kPageBits;
    for (uint64_t page = first; page <= last; ++page) {
        const Traits::Entry* list = page_table.Find(page);
        if (list == nullptr)
            continue;
        for (const Common::SlotId id : *list) {
            Image& image = slot_images[id];
            if (image.flags & Marked)
                continue;
            image.flags |= Marked;
            visited.push_back(id);
        }
    }
    for (const Common::SlotId id : visited)
        slot_images[id].flags &= ~Marked;
    // Visited after unmarking, so that the handlers may free images and walk the table themselves.
    for (const Common::SlotId id : visited) {
        if (!slot_images.IsAllocated(id) || !(slot_images[id].flags & Registered))
            continue;
        fn(id, slot_images[id]);
    }
}

}  // namespace VideoCore
