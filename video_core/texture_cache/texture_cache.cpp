// The texture cache object: construction, the address index, registration and write-watching of images, and the
// one road by which an image leaves the cache (FreeImage, then the deferred deletion).
#include "video_core/texture_cache/texture_cache.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/printf.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/assert.h"
#include "common/env.h"
#include "common/lock_rank.h"
#include "common/stats.h"
#include "common/switches.h"
#include "gpu/shim/zeltor_settings.h"
#include "video_core/buffer_cache/image_upload_source.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_gpu_side_thread.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace VideoCore {

namespace {

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kMiB = 1ull << 20;

}  // namespace

uint64_t HashBytes(const void* data, uint64_t size) {
    return XXH3_64bits(data, size);
}

// The table is indexed by the enum's value, so its order must follow ReadbackSource and a new
// source needs a name at its own position. With eleven names, index 10 gives "image-free" and 11
// or more falls back to "unknown".
const char* ReadbackSourceName(ReadbackSource source) {
    static constexpr const char* names[] = {"unknown",        "buffer-obtain",  "buffer-for-image", "buffer-upload",
                                            "cpu-write",      "cpu-read",       "image-download",   "gpu-partial-write",
                                            "image-refresh",  "cache-cleanup",  "image-free"};
    const auto index = static_cast<size_t>(source);
    return index < std::size(names) ? names[index] : names[0];
}

GcThresholds ImageGcThresholds(uint64_t usable) {
    // With no budget known, trigger 0 makes each pass look for old images, while pressure and
    // critical take 1.5 GiB and 3 GiB, the same floors the formula below uses.
    if (usable == 0)
        return {0, 0x60000000ull, 0xC0000000ull};
    const uint64_t v = usable;
    // The reserve is taken from at most 8 GiB, so it stops growing on larger devices. For 24 GiB,
    // m is 8 GiB: trigger is 8 GiB, pressure 24 - 4.8 = 19.2 GiB and critical 24 - 1.6 = 22.4 GiB.
    const uint64_t m = std::min(v, 8 * kGiB);
    // Up to 8 GiB, m equals v and the trigger is 0, so collection is not held back by usage there.
    const uint64_t trigger = (v - m) / 2;
    // The subtractions saturate: a device below 1 GiB would otherwise wrap.
    const auto minus = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
    // The floors of 1.5 GiB here and 3 GiB below win on small devices. For 2 GiB, the smaller
    // difference is 0.8 GiB, so pressure becomes 1.5 GiB and critical 3 GiB, which is more than
    // the device has.
    const uint64_t pressure = std::max(std::min(minus(v, kGiB), minus(v, 6 * m / 10)), 3 * kGiB / 2);
    const uint64_t critical = std::max(std::min(minus(v, 512 * kMiB), minus(v, m / 5)), 3 * kGiB);
    return {trigger, pressure, critical};
}

// Dividing before multiplying keeps the products within 64 bits at the cost of a little rounding.
// A budget of 1000 gives 700, 850 and 950.
GcThresholds BudgetGcThresholds(uint64_t budget) {
    return {(budget / 10) * 7, (budget / 100) * 85, (budget / 100) * 95};
}

GcThresholds SamplerGcThresholds(uint32_t driver_id, uint64_t max_sampler_allocations) {
    // Driver id 28 gets a fixed limit of 1024 whatever the device reports, hence thresholds of
    // 768, 896 and 960 samplers.
    const uint64_t limit = driver_id == 28 ? 1024 : max_sampler_allocations;
    return {3 * limit / 4, 7 * limit / 8, 15 * limit / 16};
}

// Each step can be undone (a shift-xor or a multiplication by an odd number), so different inputs
// keep different results, and 0 stays 0. The mixing lets the low bits, which FindMemoSlot keeps,
// depend on the high ones.
uint64_t Fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

uint32_t FindMemoSlot(uint64_t guest_address, uint64_t guest_size, uint32_t format, uint32_t width, uint32_t height,
                      bool exact_format, uint32_t binding, bool allow_partial_view) {
    // The fields overlap once shifted and are only xored together, so different requests can share
    // a slot. The slot is a place to look and not an identity; FindMemoEntry::Key holds the fields
    // in full for that.
    const uint64_t k = guest_address ^ uint64_t(uint32_t(guest_size << 17)) ^ (uint64_t(format) << 40) ^
                       (uint64_t(width) << 24) ^ (uint64_t(exact_format) << 63) ^ (uint64_t(binding) << 58) ^
                       uint64_t(height) ^ (uint64_t(allow_partial_view) << 62);
    // The mask must match the 1024 entries of find_memo.
    return static_cast<uint32_t>(Fmix64(k) & 1023);
}

uint64_t SamplerKey(const AmdGpu::Sampler& sharp, bool compare_enable, float extra_lod_bias) {
    const uint64_t h = XXH3_64bits(sharp.words.data(), sizeof(sharp.words));
    // The flag and the bias are folded in one after the other, each round mixing the result of the
    // one before, so the same descriptor with another flag or bias gets another key except for a
    // chance collision.
    const uint64_t h1 = h ^ ((h << 12) + (h >> 4) + 0x9E3779B9ull + (compare_enable ? 1 : 0));
    // The bias goes in as its bit pattern, not its value: 0.0 and -0.0 give different keys, and so
    // two samplers.
    return h1 ^ ((h1 << 12) + (h1 >> 4) + 0x9E3779B9ull + std::bit_cast<uint32_t>(extra_lod_bias));
}

std::string AllocatorMemoryReport(const VmaTotalStatistics& stats,
                                  const vk::PhysicalDeviceMemoryProperties& properties) {
    std::string text;
    // The second bound keeps the index inside the statistics arrays, which have a fixed size.
    for (uint32_t i = 0; i < properties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        const VmaStatistics& heap = stats.memoryHeap[i].statistics;
        if (heap.blockBytes == 0)
            continue;
        const bool device = static_cast<bool>(properties.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal);
        // Block bytes are what the allocator has taken from the driver and allocation bytes the
        // part handed out, so the gap between the two figures is memory held but unused.
        text += fmt::sprintf("VRAM:   VMA heap %u (%s): %u blocks %llu MiB, %u allocations %llu MiB\n", i,
                             device ? "device" : "system", heap.blockCount,
                             static_cast<unsigned long long>(heap.blockBytes / kMiB), heap.allocationCount,
                             static_cast<unsigned long long>(heap.allocationBytes / kMiB));
    }
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
        const VmaStatistics& type = stats.memoryType[i].statistics;
        if (type.blockBytes < 64 * kMiB)
            continue;
        text += fmt::sprintf("VRAM:     type %u (flags 0x%x): %llu MiB in %u blocks, %llu MiB used\n", i,
                             static_cast<uint32_t>(properties.memoryTypes[i].propertyFlags),
                             static_cast<unsigned long long>(type.blockBytes / kMiB), type.blockCount,
                             static_cast<unsigned long long>(type.allocationBytes / kMiB));
    }
    return text;
}

uint64_t DownloadSize(const ImageInfo& info) {
    // The first factor is widened so that the whole product is computed in 64 bits. A pitch of
    // 1920, height 1080, one slice, one layer and 32 bits per block give 1920 * 1080 * 4 = 8294400
    // bytes.
    return uint64_t{info.pitch} * info.height * info.depth * info.layers * (info.bits_per_block / 8);
}

TextureCache::TextureCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           Vulkan::Runtime& runtime_, AmdGpu::Liverpool* liverpool_, ImageUploadSource& buffer_cache_,
                           PageManager& page_manager_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, liverpool{liverpool_},
      buffer_cache{buffer_cache_}, page_manager{page_manager_}, blit_helper{instance_, scheduler_},
      tile_manager{instance_, scheduler_, runtime_, buffer_cache_.GetStreamBuffer()} {
    // Reserving room up front puts off the growth that moves the images and invalidates references
    // to them.
    slot_images.Reserve(2048);
    slot_image_views.Reserve(2048);
    samplers.max_load_factor(0.5f);
    aliases.max_load_factor(0.5f);
    surface_metas.max_load_factor(0.5f);
    readback_linear = EmulatorSettingsImpl::ParseFlag(Common::Switch("ZELTOR_READBACK_LINEAR"), false);
    // The settings as the run started (the file, then ZELTOR_DEFERRED_READBACK and ZELTOR_STALE_READBACK); a change
    // in the menu takes effect at the next start.
    const ZeltorSettings::Values& settings = ZeltorSettings::Get();
    deferred_readback = settings.deferred_readback_at_start.load();
    // Stale reads are served from copies that deferred readback makes, so the setting has no
    // effect without it.
    stale_readback = deferred_readback && settings.stale_readback_at_start.load();
    const auto now = std::chrono::steady_clock::now();
    // These two reports start counting from now. last_vram_report stays at the clock's epoch
    // instead, which makes the first collection pass print at once.
    last_create_report = now;
    last_readback_profile = now;
    std::printf("GPU: deferred image readback %s (%zu copies, %llu MiB pending limit)%s; linear images %s\n",
                deferred_readback ? "enabled" : "disabled", ReadbackQueue<Vulkan::StagingBufferRef>::MaxCopies(),
                static_cast<unsigned long long>(ReadbackQueue<Vulkan::StagingBufferRef>::MaxBytes() / kMiB),
                stale_readback ? "; CPU reads use the previous frame's copy" : "",
                readback_linear ? "read back" : "not read back");
    const GcThresholds samplers_at = SamplerGcThresholds(
        instance.GetDriverID(), instance.GetLimits().maxSamplerAllocationCount);
    trigger_sampler_count = samplers_at.trigger;
    pressure_sampler_count = samplers_at.pressure;
    critical_sampler_count = samplers_at.critical;
    // These figures stand for the whole run on a discrete device with no forced budget; otherwise
    // GarbageCollectImages replaces them as the budget moves.
    const GcThresholds images_at =
        ImageGcThresholds(instance.IsMemoryBudgetSupported() ? instance.GetTotalMemoryBudget() : 0);
    trigger_gc_memory = images_at.trigger;
    pressure_gc_memory = images_at.pressure;
    critical_gc_memory = images_at.critical;
}

TextureCache::~TextureCache() {
    *alive = false;
    // The flag is already cleared here, so deferred releases that run during Finish leave the
    // slots alone.
    if (deferred_readback) {
        scheduler.Finish();
        std::scoped_lock lock{readback_mutex};
        RetireReadbacks();
    }
    // Deferred deletions still queued on the scheduler release nothing once `alive` is cleared; the slot vectors
    // destroy what is left.
}

// ---- Storage and registration ------------------------------------------------------------------------------

Common::SlotId TextureCache::InsertImage(const ImageInfo& info) {
    Common::SlotId id;
    {
        // The lock covers the insertion alone, because ReleaseSlots may free slots from another
        // thread. Registration touches the page table and the LRU list, which slot_mutex does not
        // guard.
        const Common::LockRank::Scope rank{Common::LockRank::TextureSlots};
        std::scoped_lock lock{slot_mutex};
        id = slot_images.Insert(instance, &runtime, slot_image_views, info);
    }
    RegisterImage(id);
    return id;
}

// Enters the image in the totals, the LRU list, its alias group and the page table. guest_address
// and guest_size must stay as they are until UnregisterImage, which computes the same amounts and
// pages again from them.
void TextureCache::RegisterImage(Common::SlotId id) {
    ZeltorStats::images_registered.fetch_add(1, std::memory_order_relaxed);
    Image& image = slot_images[id];
    ASSERT_MSG(!(image.flags & Registered), "Trying to register an already registered image");
    image.flags |= Registered;
    TraceImage("registered", image);
    // Lookup results remembered under the old epoch were found without this image, so they must be
    // distinguishable from new ones.
    memo_epoch.fetch_add(1);
    const ImageInfo& info = image.info;
    // Rounded up to whole KiB: 1500 bytes count as 2048. Where the device reports budgets, each
    // collection pass overwrites this sum with the measured usage.
    total_used_memory += (uint64_t{info.guest_size} + 1023) & ~uint64_t{1023};
    registered_bytes += info.guest_size;
    registered_count += 1;
    image.lru_id = lru_cache.Insert(id, gc_tick);
    image.last_access_tick = gc_tick;
    FormAliasGroup(id);
    // An empty image at the start of a 1 MiB page is listed in no page. An empty one elsewhere is
    // treated as one byte long and is listed in the page that holds its address.
    if (info.guest_size == 0 && (info.guest_address & ((1ull << kPageBits) - 1)) == 0)
        return;
    const uint64_t first = info.guest_address >> kPageBits;
    // The last byte decides the last page, so an image ending on a boundary is not listed in the
    // next one. Address 0x1FFF00 with size 0x200 ends at byte 0x2000FF and is listed in pages 1
    // and 2.
    const uint64_t last = (info.guest_address + std::max<uint64_t>(info.guest_size, 1) - 1) >> kPageBits;
    for (uint64_t page = first; page <= last; ++page)
        page_table[page].push_back(id);
}

// Reverses RegisterImage except for the alias group, which DeleteImage leaves. The slot itself
// stays allocated, so the image can still be read by its id afterwards.
void TextureCache::UnregisterImage(Common::SlotId id) {
    Image& image = slot_images[id];
    ASSERT_MSG(image.flags & Registered, "Trying to unregister an already unregistered image");
    image.flags &= ~Registered;
    memo_epoch.fetch_add(1);
    lru_cache.Free(image.lru_id);
    const ImageInfo& info = image.info;
    total_used_memory -= (uint64_t{info.guest_size} + 1023) & ~uint64_t{1023};
    registered_bytes -= info.guest_size;
    registered_count -= 1;
    // Must be the same test as in RegisterImage, or the loop would look for an image in a page
    // that never listed it.
    if (info.guest_size == 0 && (info.guest_address & ((1ull << kPageBits) - 1)) == 0)
        return;
    const uint64_t first = info.guest_address >> kPageBits;
    const uint64_t last = (info.guest_address + std::max<uint64_t>(info.guest_size, 1) - 1) >> kPageBits;
    for (uint64_t page = first; page <= last; ++page) {
        Traits::Entry* list = page_table.Find(page);
        if (list == nullptr)
            UNREACHABLE_MSG("Unregistering unregistered page=0x{:x}", page << 12);
        const auto it = std::find(list->begin(), list->end(), id);
        ASSERT_MSG(it != list->end(), "Unregistering unregistered image in page=0x{:x}", page << 12);
        // This shifts the entries behind it, so nobody may be iterating over this page's list.
        // ForEachImageInRegion collects its ids first for that reason.
        list->erase(it);
    }
}

// Brings the watch up to the full guest range. The watched part is the half-open range from
// watched_begin to watched_end, and a zero in either bound means nothing is watched.
void TextureCache::TrackImage(Common::SlotId id) {
    Image& image = slot_images[id];
    if (!(image.flags & Registered))
        return;
    const uint64_t begin = image.info.guest_address;
    const uint64_t end = begin + image.info.guest_size;
    if (image.watched_begin == begin && image.watched_end == end)
        return;
    if (image.watched_begin == 0 || image.watched_end == 0) {
        image.watched_begin = begin;
        image.watched_end = end;
        page_manager.UpdatePageWatchers<true, false>(begin, end - begin);
        return;
    }
    // Part of the image is still watched, so only the missing ends are added and the middle is not
    // watched a second time.
    if (begin < image.watched_begin)
        TrackImageHead(id);
    if (image.watched_end < end)
        TrackImageTail(id);
}

void TextureCache::TrackImageHead(Common::SlotId id) {
    Image& image = slot_images[id];
    if (!(image.flags & Registered))
        return;
    const uint64_t begin = image.info.guest_address;
    if (image.watched_begin == begin)
        return;
    ASSERT(begin < image.watched_begin);
    // Only the gap is added. For an image at 0x10800 whose watch begins at 0x11000, this covers
    // 0x800 bytes from 0x10800.
    page_manager.UpdatePageWatchers<true, false>(begin, image.watched_begin - begin);
    image.watched_begin = begin;
}

void TextureCache::TrackImageTail(Common::SlotId id) {
    Image& image = slot_images[id];
    if (!(image.flags & Registered))
        return;
    const uint64_t end = image.info.guest_address + image.info.guest_size;
    if (image.watched_end == end)
        return;
    // A zero end means no watch at all, a case TrackImage handles itself; extending from it would
    // cover everything from address 0 up.
    ASSERT(image.watched_end != 0 && image.watched_end < end);
    page_manager.UpdatePageWatchers<true, false>(image.watched_end, end - image.watched_end);
    image.watched_end = end;
}

// An image whose last watched page went is no longer watched at all: its bytes may change unseen, so it keeps a
// hash of them to compare at its next use.
void TextureCache::Unwatch(Image& image) {
    // A hash taken earlier is kept, since 0 stands for none. Both callers get here before they
    // remove the page's watcher, so the bytes are read while writes to them are still noticed.
    if (image.hash == 0)
        image.hash = HashBytes(reinterpret_cast<const void*>(image.info.guest_address), image.info.guest_size);
    image.flags |= CpuMaybeWritten;
    image.watched_begin = 0;
    image.watched_end = 0;
}

// Stops watching the image's first 4 KiB page, leaving the rest watched. Does nothing if that page
// is no longer watched.
void TextureCache::UntrackImageHead(Common::SlotId id) {
    Image& image = slot_images[id];
    const uint64_t begin = image.info.guest_address;
    if (image.watched_begin == 0 || image.watched_end == 0 || begin < image.watched_begin)
        return;
    // The distance to the next page boundary. An image at 0x10800 gives 0x800, so the watch now
    // begins at 0x11000; one that starts on a boundary gives a whole page, 4096.
    const uint64_t d = 4096 - (begin % 4096);
    image.watched_begin = begin + d;
    // An image that ends inside its first page has nothing watched left either: the bounds pass each other there
    // instead of meeting.
    if (image.watched_begin >= image.watched_end)
        Unwatch(image);
    page_manager.UpdatePageWatchers<false, false>(begin, d);
}

void TextureCache::UntrackImageTail(Common::SlotId id) {
    Image& image = slot_images[id];
    const uint64_t end = image.info.guest_address + image.info.guest_size;
    if (image.watched_begin == 0 || image.watched_end == 0 || image.watched_end < end)
        return;
    // The start of the page that the image ends in. An end of 0x14800 gives 0x14000, and the 0x800
    // bytes from there lose their watcher.
    const uint64_t t = end & ~uint64_t{4095};
    image.watched_end = t;
    // Likewise for an image that starts inside its last page.
    if (image.watched_begin >= t)
        Unwatch(image);
    if (end > t)
        page_manager.UpdatePageWatchers<false, false>(t, end - t);
}

// Drops whatever part is still watched. Unlike Unwatch, it takes no hash and sets no
// CpuMaybeWritten, so the image carries no sign that its bytes may change unseen from now on.
void TextureCache::UntrackImage(Common::SlotId id) {
    Image& image = slot_images[id];
    if (image.watched_begin == 0 || image.watched_end == 0)
        return;
    // The bounds are copied first because they are cleared before the watchers go.
    const uint64_t begin = image.watched_begin;
    const uint64_t end = image.watched_end;
    image.watched_begin = 0;
    image.watched_end = 0;
    if (end > begin)
        page_manager.UpdatePageWatchers<false, false>(begin, end - begin);
}

// The order matters. Readbacks are resolved while the image is intact, because DeleteImage cancels
// those still queued for its range, and DeleteImage asserts that the image is neither watched nor
// registered.
void TextureCache::FreeImage(Common::SlotId id) {
    Image& image = slot_images[id];
    TraceImage("freed", image);
    // The real thread flag: off the GPU side a wait is posted to the command-processor thread.
    ResolveReadbacks(image.info.guest_address, image.info.guest_size, Vulkan::GpuSideThread::Is(),
                     ReadbackSource::ImageFree);
    UntrackImage(id);
    UnregisterImage(id);
    DeleteImage(id);
}

// The caller holds `mutex`. The tick moves once per collector run, so repeated uses between two
// runs cost one comparison and leave the LRU list alone.
void TextureCache::TouchImageLocked(Image& image) {
    if (image.last_access_tick == gc_tick)
        return;
    image.last_access_tick = gc_tick;
    lru_cache.Touch(image.lru_id, gc_tick);
}

// For callers that do not hold `mutex`; it is not recursive, so code inside the cache's lock must
// use TouchImageLocked. The cast lets a const image have its access tick updated.
void TextureCache::TouchImage(const Image& image) {
    std::scoped_lock lock{mutex};
    TouchImageLocked(const_cast<Image&>(image));
}

// ---- Deletion and collection ---------------------------------------------------------------------------------

void TextureCache::DeleteImage(Common::SlotId id) {
    Image& image = slot_images[id];
    // FreeImage has already resolved this range; what is still queued is dropped, so that no late
    // copy is written for an image that is gone.
    CancelReadbacks(image.info.guest_address, image.info.guest_size);
    ASSERT_MSG(image.watched_begin == 0 || image.watched_end == 0, "Image was not untracked");
    ASSERT_MSG(!(image.flags & Registered), "Image was not unregistered");
    if (image.flags & AliasMember)
        LeaveAliasGroup(id);
    // The metadata records are keyed by address alone and would outlive the image. Address 0 means
    // the image has no such surface.
    for (const uint64_t address : {image.info.cmask_address, image.info.fmask_address, image.info.htile_address}) {
        if (address != 0)
            surface_metas.erase(address);
    }
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureDownload};
        std::scoped_lock lock{download_mutex};
        // The set holds bare slot indices, so an entry left behind could name a later image placed
        // in the same slot.
        download_images.erase(id.index);
    }
    // Command buffers already recorded may still use the image: it goes when the GPU has passed this tick.
    scheduler.DeferOperation([this, id, alive = alive] {
        // The captured pointer keeps the flag itself alive after the cache is destroyed, so it can
        // be read before anything is reached through `this`.
        if (*alive)
            ReleaseSlots(id);
    });
}

// Takes slot_mutex and not `mutex`, since it can run inside an operation that already holds the
// latter. The views are freed first because their ids are stored in the image.
void TextureCache::ReleaseSlots(Common::SlotId id) {
    const Common::LockRank::Scope rank{Common::LockRank::TextureSlots};
    std::scoped_lock lock{slot_mutex};
    Image& image = slot_images[id];
    for (Image::BackingImage& backing : image.backing_images) {
        for (const Common::SlotId view : backing.view_ids)
            slot_image_views.Free(view);
    }
    if (image.null_view)
        slot_image_views.Free(image.null_view);
    slot_images.Free(id);
}

void TextureCache::RunGarbageCollector() {
    // The destructor advances the tick on leaving the function, after images and samplers have
    // both been aged against the same value.
    struct Advance {
        uint64_t& tick;
        ~Advance() { ++tick; }
    } advance{gc_tick};
    {
        // Pending backing writes are applied first, so that the flags the eviction test reads are
        // up to date. The scope ends before GarbageCollectImages, which locks `mutex` itself.
        const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
        std::scoped_lock lock{mutex};
        ApplyBackingWrites();
    }
    GarbageCollectImages();
    GarbageCollectSamplers();
}

uint64_t TextureCache::ForcedGcBudget() {
    static const uint64_t forced_budget = [] {
        const char* value = Common::Switch("ZELTOR_GC_BUDGET_MB");
        // Text without a leading number converts to 0 and so counts as unset. "512" gives
        // 536870912 bytes.
        return value == nullptr ? 0 : std::strtoull(value, nullptr, 10) * kMiB;
    }();
    return forced_budget;
}

void TextureCache::GarbageCollectImages() {
    const ZeltorStats::ScopedTime time{ZeltorStats::t_gc};
    uint64_t device_usage = 0;
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
        std::scoped_lock lock{mutex};
        if (instance.IsMemoryBudgetSupported()) {
            device_usage = instance.GetDeviceMemoryUsage();
            // Measured usage replaces the running sum. Without budget support the sum kept by
            // RegisterImage and UnregisterImage is used instead.
            total_used_memory = device_usage;
            const bool integrated = instance.GetProperties().deviceType ==
                                    vk::PhysicalDeviceType::eIntegratedGpu;
            const uint64_t forced_budget = ForcedGcBudget();
            // An integrated GPU shares its memory with the system, so its budget moves and the
            // thresholds are worked out again on each pass. A forced budget takes precedence, and
            // a budget of 0 leaves the old thresholds.
            if (forced_budget != 0 || integrated) {
                const uint64_t budget = forced_budget != 0 ? forced_budget : instance.GetDeviceMemoryBudgetNow();
                if (budget != 0) {
                    const GcThresholds at = BudgetGcThresholds(budget);
                    trigger_gc_memory = at.trigger;
                    pressure_gc_memory = at.pressure;
                    critical_gc_memory = at.critical;
                }
            }
        }
    }
    const auto now = std::chrono::steady_clock::now();
    // Printed on the first pass and then at most every ten seconds, with `mutex` released because
    // gathering the allocator's statistics is slow.
    if (last_vram_report.time_since_epoch().count() == 0 || now - last_vram_report >= std::chrono::seconds(10)) {
        last_vram_report = now;
        std::printf("VRAM: device usage %llu MiB; %u images %llu MiB; buffer arena %llu MiB (+%llu MiB in system "
                    "memory)\n",
                    static_cast<unsigned long long>(device_usage / kMiB), registered_count,
                    static_cast<unsigned long long>(registered_bytes / kMiB),
                    static_cast<unsigned long long>(buffer_cache.DeviceArenaBytes() / kMiB),
                    static_cast<unsigned long long>(buffer_cache.SystemArenaBytes() / kMiB));
        ReportImageMemory();
        ReportBufferMemory();
        buffer_cache.ReportResidency();
        VmaTotalStatistics stats{};
        vmaCalculateStatistics(instance.GetAllocator(), &stats);
        const std::string allocator = AllocatorMemoryReport(stats, instance.GetMemoryProperties());
        std::fwrite(allocator.data(), 1, allocator.size(), stdout);
    }
    if (total_used_memory < trigger_gc_memory)
        return;

    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    bool pressured = total_used_memory >= pressure_gc_memory;
    bool critical_pass = false;
    // Bounds the work of one pass. Images that evict looks at and then keeps also use up the
    // budget.
    uint32_t budget = pressured ? 20 : 10;
    // Clamped so that it does not wrap early in the run: at tick 5 an age of 16 gives 0, at tick
    // 100 it gives 84.
    const auto limit_of = [&](uint64_t age) { return gc_tick < age ? 0 : gc_tick - age; };
    // Frees the entry being visited, so the LRU walk must tolerate its current item being removed.
    // Once the budget is spent, the remaining visits do nothing.
    const auto evict = [&](Common::SlotId id) {
        if (budget == 0)
            return;
        --budget;
        Image& image = slot_images[id];
        // True when the GPU wrote the image and no refresh is pending, so guest memory does not
        // hold these contents. With a refresh bit set the image is due to be refilled anyway and
        // can be dropped without a download.
        const bool only_gpu = (image.flags & (ImageRefreshBits | GpuWritten)) == GpuWritten;
        if (only_gpu && image.info.tile_mode != AmdGpu::TileMode::DisplayLinearAligned)
            return;  // tiled contents that exist only on the GPU are kept
        if (only_gpu && !pressured)
            return;
        // Copies of this range that are already queued are settled before the download below, so
        // an older one does not land on top of the newer contents.
        ResolveReadbacks(image.info.guest_address, image.info.guest_size, true, ReadbackSource::CacheCleanup);
        if (only_gpu) {
            // The image holds the sole copy, so it is written back to guest memory before
            // FreeImage.
            DownloadImageMemory(id, true);
            ++written_back_since_report;
        }
        ++evicted_since_report;
        FreeImage(id);
        // FreeImage has just lowered the total by the image's guest size, an estimate that holds
        // until the next measurement. Once usage drops below a threshold the remaining budget is
        // cut, once for each: with 36 left in the critical pass, 9 remain.
        if (total_used_memory < critical_gc_memory) {
            if (critical_pass) {
                budget /= 4;
                critical_pass = false;
            } else if (pressured && total_used_memory < pressure_gc_memory) {
                budget /= 2;
                pressured = false;
            }
        }
    };
    lru_cache.ForEachItemBelow(limit_of(pressured ? 80 : 16), evict);
    // The first walk was not enough, so a second starts with a fresh budget of 40. The pressure
    // state is read again because evict may have cleared it.
    if (total_used_memory >= critical_gc_memory) {
        pressured = total_used_memory >= pressure_gc_memory;
        critical_pass = true;
        budget = 40;
        lru_cache.ForEachItemBelow(limit_of(40), evict);
    }
    // evict may have cleared `pressured`, so images written back also call for a report. The
    // counters are reset only when it prints, and so cover the whole time since the last one.
    if ((pressured || written_back_since_report != 0) &&
        (last_pressure_report.time_since_epoch().count() == 0 ||
         now - last_pressure_report >= std::chrono::seconds(5))) {
        std::printf("Texture cache: memory pressure, %llu of %llu MiB (critical %llu): %llu images evicted, %llu "
                    "written back since the last report\n",
                    static_cast<unsigned long long>(total_used_memory / kMiB),
                    static_cast<unsigned long long>(pressure_gc_memory / kMiB),
                    static_cast<unsigned long long>(critical_gc_memory / kMiB),
                    static_cast<unsigned long long>(evicted_since_report),
                    static_cast<unsigned long long>(written_back_since_report));
        last_pressure_report = now;
        evicted_since_report = 0;
        written_back_since_report = 0;
    }
}

void TextureCache::GarbageCollectSamplers() {
    std::scoped_lock lock{sampler_mutex};
    // Taken once on entry: the critical test at the end uses this count and not what the first
    // walk left.
    sampler_count = samplers.size();
    if (sampler_count < trigger_sampler_count)
        return;
    const bool pressured = sampler_count >= pressure_sampler_count;
    uint32_t budget = pressured ? 20 : 10;
    const auto limit_of = [&](uint64_t age) { return gc_tick < age ? 0 : gc_tick - age; };
    const auto evict = [&](uint64_t key) {
        if (budget == 0)
            return;
        --budget;
        const auto it = samplers.find(key);
        if (it == samplers.end())
            return;
        // Read before the sampler is moved out and its map entry erased, since neither can be
        // reached after that. The empty deferred operation exists only to own the sampler until it
        // is run.
        const uint64_t lru_id = it.value().sampler->lru_id;
        // Command buffers in flight may still use the sampler: it is destroyed once the GPU passed this tick.
        scheduler.DeferOperation([doomed = std::shared_ptr<VideoCore::Sampler>(std::move(it.value().sampler))] {});
        samplers.erase(it);
        sampler_lru.Free(lru_id);
    };
    sampler_lru.ForEachItemBelow(limit_of(pressured ? 80 : 16), evict);
    // The second walk gets its own budget of 40, even if the first one used up its share.
    if (sampler_count >= critical_sampler_count) {
        budget = 40;
        sampler_lru.ForEachItemBelow(limit_of(160), evict);
    }
}

// The current size of the map, whereas the sampler_count member is a snapshot from the last
// collection.
size_t TextureCache::SamplerCount() {
    std::scoped_lock lock{sampler_mutex};
    return samplers.size();
}

size_t TextureCache::DownloadSetSize() {
    std::scoped_lock lock{download_mutex};
    return download_images.size();
}

// Returns a copy, so the caller can go through the ranges without holding the lock while new
// writes are added.
std::vector<std::pair<uint64_t, uint64_t>> TextureCache::PendingBackingWrites() {
    std::scoped_lock lock{backing_writes_mutex};
    return backing_writes;
}

size_t TextureCache::QueuedReadbacks() {
    std::scoped_lock lock{readback_mutex};
    return readbacks.entries.size();
}

}  // namespace VideoCore
