// How guest memory and the cache's images stay in step: processor, GPU-side and host writes mark images stale,
// unmapping frees them, and GPU-written images are read back into guest memory (at once or when first touched).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/assert.h"
#include "common/lock_rank.h"
#include "common/stats.h"
#include "common/zeltor_copy.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_gpu_side_thread.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

// Must stay a power of two, because the range tests round with the mask kPage - 1.
constexpr uint64_t kPage = 4096;
// Downloads of kSplitBytes or more are copied to guest memory in pieces of this size, so one of
// exactly 2 MiB makes four pieces.
constexpr uint64_t kPieceBytes = 512ull << 10;
constexpr uint64_t kSplitBytes = 2ull << 20;
// Largest readback that a nearby processor access may pass without waiting; see ResolveReadbacks.
constexpr uint64_t kReleaseMaxBytes = 64ull << 10;
// The largest single download: staging ranges and the copy regions are sized in 32 bits.
constexpr uint64_t kMaxDownloadBytes = 0xFFFFFFFFull;

// A value outside the range gives the fallback, not the nearest bound: ZELTOR_READBACK_MB=8 yields
// 64, not 16. Text after the digits is ignored, so "128x" counts as 128, while text without
// leading digits gives the fallback.
uint64_t ParseClamped(const char* name, uint64_t lowest, uint64_t highest, uint64_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return fallback;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(value, &end, 10);
    return end != value && parsed >= lowest && parsed <= highest ? parsed : fallback;
}

// Only the entry is widened to whole pages; the other range is taken to the byte. An entry at
// 0x1800 of 0x100 bytes counts as 0x1000 to 0x2000, so an access at 0x1010 overlaps it although
// they share no byte. A range of size 0 overlaps nothing.
bool PageOverlap(uint64_t entry_address, uint64_t entry_size, uint64_t address, uint64_t size) {
    return size != 0 && (entry_address & ~(kPage - 1)) < address + size &&
           address < ((entry_address + entry_size + kPage - 1) & ~(kPage - 1));
}
// Ranges are half open: 0x1000+0x100 and 0x1100+0x100 touch but do not overlap.
bool ByteOverlap(uint64_t entry_address, uint64_t entry_size, uint64_t address, uint64_t size) {
    return size != 0 && entry_address < address + size && address < entry_address + entry_size;
}

}  // namespace

template <typename Staging>
size_t ReadbackQueue<Staging>::MaxCopies() {
    // The environment is read on the first call only; later changes to the variable have no
    // effect.
    static const size_t copies = ParseClamped("ZELTOR_READBACK_COPIES", 16, 65536, 64);
    return copies;
}

template <typename Staging>
uint64_t ReadbackQueue<Staging>::MaxBytes() {
    // The variable is in MiB and the shift turns it into bytes: the default 64 becomes 67108864.
    static const uint64_t bytes = ParseClamped("ZELTOR_READBACK_MB", 16, 4096, 64) << 20;
    return bytes;
}

// The template's members are defined in this source file, so they are instantiated here for the
// staging type the cache uses.
template struct ReadbackQueue<Vulkan::StagingBufferRef>;

// ---- Invalidation ----------------------------------------------------------------------------------------------

void TextureCache::MarkAsMaybeDirty(Common::SlotId id, Image& image) {
    // Zero stands for "no hash yet"; a hash that exists is kept. It has to be taken before
    // UntrackImage, so that it describes the bytes from before any write that goes unnoticed
    // afterwards.
    if (image.hash == 0)
        image.hash = HashBytes(reinterpret_cast<const void*>(image.info.guest_address), image.info.guest_size);
    image.flags |= CpuMaybeWritten;
    UntrackImage(id);
}

// Sorts images on the written pages into four cases. For a write at 0x2010 of 0x10 bytes the pages
// are 0x2000 to 0x3000: an image holding 0x2010 is marked written, one at 0x2800 to 0x6000 loses
// the tracking of its head, one at 0x2800 to 0x2C00 becomes maybe dirty, and one at 0x0 to 0x2008
// loses the tracking of its tail.
void TextureCache::InvalidateMemory(uint64_t address, uint64_t size) {
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    const uint64_t pages_start = address & ~(kPage - 1);
    const uint64_t pages_end = (address + size + kPage - 1) & ~(kPage - 1);
    ForEachImageInRegion(address, size, [&](Common::SlotId id, Image& image) {
        const uint64_t begin = image.info.guest_address;
        const uint64_t end = begin + image.info.guest_size;
        // An image the region walk hands over without sharing a 4 KiB page with the write is left
        // alone.
        if (!(begin < pages_end && pages_start < end))
            return;
        // Bytes of the image itself changed, so its alias group must also forget which member was
        // newest; otherwise SynchronizeAlias could copy older GPU contents over the new data.
        if (begin < address + size && address < end) {
            InvalidateAlias(image);
            TraceImage("CPU write", image);
            image.flags |= CpuWritten;
            UntrackImage(id);
        } else if (pages_end < end) {
            // The image shares only its first page with the write and none of its bytes changed,
            // so it is not marked written and the rest of it stays tracked.
            UntrackImageHead(id);
        } else if (begin >= pages_start) {
            // The image lies wholly inside the written pages, so no page of it stays tracked. The
            // stored hash is what can later tell whether its bytes really changed.
            MarkAsMaybeDirty(id, image);
        } else {
            UntrackImageTail(id);
        }
    });
}

// Must run on the GPU-side thread, since readbacks are resolved directly on the caller's thread.
// With any_overlap false, only images that start exactly at address are affected; with true, each
// image sharing a byte is.
void TextureCache::InvalidateMemoryFromGPU(uint64_t address, uint64_t size, bool any_overlap) {
    // Comes before the cache lock is taken, because resolving can wait for the GPU.
    ResolveReadbacks(address, size, true, ReadbackSource::GpuPartialWrite);
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    ForEachImageInRegion(address, size, [&](Common::SlotId, Image& image) {
        const uint64_t begin = image.info.guest_address;
        if (!ByteOverlap(begin, image.info.guest_size, address, size))
            return;
        if (!any_overlap && begin != address)
            return;
        InvalidateAlias(image);
        // Unlike a processor write, this leaves the image's page tracking in place.
        image.flags |= Unfilled;
    });
}

void TextureCache::UnmapMemory(uint64_t address, uint64_t size) {
    // Goes first, so that queued readbacks touching the range are not written into memory that is
    // going away.
    CancelReadbacks(address, size);
    // The cache lock is dropped between collecting and freeing, so address and size are copied
    // here, and the uid is kept to recognise the image again.
    struct Doomed {
        Common::SlotId id;
        uint64_t uid;
        uint64_t address;
        uint64_t size;
    };
    boost::container::small_vector<Doomed, 16> doomed;
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
        std::scoped_lock lock{mutex};
        ForEachImageInRegion(address, size, [&](Common::SlotId id, Image& image) {
            if (ByteOverlap(image.info.guest_address, image.info.guest_size, address, size))
                doomed.push_back({id, image.uid, image.info.guest_address, image.info.guest_size});
        });
    }
    // Readbacks of the images' parts outside the unmapped range are completed before the cache lock is taken
    // again, so that a wait posted to the command-processor thread never holds it.
    const bool gpu_side = Vulkan::GpuSideThread::Is();
    for (const Doomed& image : doomed)
        ResolveReadbacks(image.address, image.size, gpu_side, ReadbackSource::ImageFree);
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    for (const Doomed& image : doomed) {
        // While the lock was free, the image may have been freed and its slot given to another
        // one. The uid check keeps that newcomer from being freed in its place.
        if (IsLive(image.id, image.uid) && (slot_images[image.id].flags & Registered))
            FreeImage(image.id);
    }
}

// Only queues the range under a small lock of its own, so a writer need not take the cache lock.
// The images are marked later, when ApplyBackingWrites runs.
void TextureCache::NoteBackingWrite(uint64_t address, uint64_t size) {
    const Common::LockRank::Scope rank{Common::LockRank::TextureBackingWrites};
    std::scoped_lock lock{backing_writes_mutex};
    backing_writes.emplace_back(address, size);
    has_backing_writes.store(true, std::memory_order_release);
}

// Walks and changes images without taking the cache lock itself, so the caller has to hold it.
void TextureCache::ApplyBackingWrites() {
    // Cheap exit for the usual case of no queued write. The acquire pairs with the release store
    // in NoteBackingWrite.
    if (!has_backing_writes.load(std::memory_order_acquire))
        return;
    std::vector<std::pair<uint64_t, uint64_t>> taken;
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureBackingWrites};
        std::scoped_lock lock{backing_writes_mutex};
        // List and flag are reset under the same lock that NoteBackingWrite holds, so a range
        // added afterwards sets the flag again and is picked up by the next call. The ranges are
        // then handled with that lock released.
        taken.swap(backing_writes);
        has_backing_writes.store(false, std::memory_order_relaxed);
    }
    for (const auto& [address, size] : taken) {
        ForEachImageInRegion(address, size, [&](Common::SlotId id, Image& image) {
            if (!ByteOverlap(image.info.guest_address, image.info.guest_size, address, size))
                return;
            if (image.flags & (GpuWritten | AliasMember))
                return;  // newer than guest memory (readback copies land here too), or kept by its alias group
            image.flags |= CpuWritten;
            UntrackImage(id);
        });
    }
}

// ---- Readbacks -------------------------------------------------------------------------------------------------

bool TextureCache::ReadbackSizeAllowed(const Image& image) {
    // Read once. Zero means no limit, which is also the result for an unset, negative or
    // non-numeric value.
    static const uint64_t limit = [] {
        const char* value = std::getenv("ZELTOR_READBACK_MAX_KB");
        const long long kb = value == nullptr ? 0 : std::strtoll(value, nullptr, 10);
        return kb > 0 ? uint64_t(kb) * 1024 : 0;
    }();
    const uint64_t size = DownloadSize(image.info);
    if (limit == 0 || size <= limit)
        return true;
    static std::mutex logged_mutex;
    static std::vector<uint64_t> logged;
    std::scoped_lock lock{logged_mutex};
    // Each address is reported once, and at most 32 addresses in all, so the log stays short when
    // this is asked repeatedly.
    if (logged.size() < 32 && std::find(logged.begin(), logged.end(), image.info.guest_address) == logged.end()) {
        logged.push_back(image.info.guest_address);
        std::printf("GPU: linear image 0x%llx %ux%u (%llu KiB) stays on the GPU (ZELTOR_READBACK_MAX_KB)\n",
                    static_cast<unsigned long long>(image.info.guest_address), image.info.width, image.info.height,
                    static_cast<unsigned long long>(size / 1024));
    }
    return false;
}

// Only records the copy into a staging range. The caller must let the GPU finish it before
// WriteStaged reads that range. A result whose valid is false means nothing was recorded: the
// image was not written by the GPU, has no backing, or its size was refused.
TextureCache::PendingDownload TextureCache::RecordImageDownload(Common::SlotId id, bool hold) {
    Image& image = slot_images[id];
    if (!(image.flags & GpuWritten) || !image.HasBacking())
        return {};
    const ImageInfo& info = image.info;
    const bool tiled = info.IsTiled();
    // A tiled image goes back in its guest layout: level 0 as the tiling engine lays it out.
    const uint64_t size = tiled ? info.mips[0].size : DownloadSize(info);
    ASSERT_MSG(size <= info.guest_size || tiled, "download of {} bytes over an image of {}", size, info.guest_size);
    // Checked for both layouts, so a copy can neither be empty nor reach past the image's guest
    // memory. A download of exactly 4 GiB is already one byte too large.
    if (size == 0 || size > kMaxDownloadBytes || size > info.guest_size) {
        LOG_ERROR("Render.Vulkan", "Image {:#x} not read back: {} bytes to download, {} of guest memory",
                  info.guest_address, size, info.guest_size);
        return {};
    }
    // Guest memory is about to hold what the GPU wrote into level 0, so the hash it was last uploaded with no longer
    // tells whether the processor changed it since: a later write that restores those old bytes must upload.
    if (!image.mip_hashes.empty())
        image.mip_hashes[0] = 0;
    image.hash = 0;
    const vk::ImageAspectFlags aspect =
        info.IsDepth() ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
    const Vulkan::StagingBufferRef staging =
        runtime.GetStaging().Request(size, MemoryType::HostCached, 16, hold);
    // Covers mip level 0 of all layers. The row length is the guest pitch, so padding at the end
    // of each row is kept in the buffer.
    vk::BufferImageCopy copy{0, info.pitch, info.height, vk::ImageSubresourceLayers{aspect, 0, 0, info.layers},
                             vk::Offset3D{0, 0, 0}, vk::Extent3D{info.width, info.height, info.depth}};
    if (tiled) {
        // The staging offset is an argument of its own here, so the region's buffer offset stays
        // 0; the linear path puts it into the region instead.
        tile_manager.TileImage(image, {&copy, 1}, staging.buffer, staging.offset);
    } else {
        copy.bufferOffset = staging.offset;
        runtime.DownloadImage(&image, staging.buffer, {&copy, 1});
    }
    // GpuWritten stays set on the image, which is why ApplyBackingWrites passes over it when the
    // data lands in guest memory.
    return {info.guest_address, size, staging, true};
}

// The GPU must have finished the copy before this is called. With free false the staging range
// still belongs to the caller, who releases it or leaves it alone.
void TextureCache::WriteStaged(uint64_t address, const Vulkan::StagingBufferRef& staging, uint64_t size,
                               bool free) {
    // The staging memory is host cached, so stale cache lines have to be dropped before the
    // processor reads what the GPU wrote.
    staging.buffer->Invalidate(staging.offset, size);
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    if (size >= kSplitBytes && ZeltorCopy::Enabled()) {
        // Rounded up so that a remainder gets its own piece: 2 MiB plus one byte makes five
        // pieces, the last of one byte. Pieces never overlap, so they may be copied in any order.
        const uint64_t pieces = (size + kPieceBytes - 1) / kPieceBytes;
        auto piece = [&](uint64_t i) {
            const uint64_t offset = i * kPieceBytes;
            memory.TryWriteBacking(reinterpret_cast<void*>(address + offset), staging.mapped + offset,
                                   std::min(kPieceBytes, size - offset));
        };
        ZeltorCopy::ParallelFor(pieces, piece);
    } else {
        memory.TryWriteBacking(reinterpret_cast<void*>(address), staging.mapped, size);
    }
    if (free)
        runtime.GetStaging().FreeDeferred(staging);
}

// Reads back the images collected in download_images. Without deferred readback it records all
// copies, waits once and writes guest memory before returning. With it, the copies are queued with
// their tick and their pages are watched; RetireReadbacks writes them once the GPU is done, or
// sooner when ResolveReadbacks has to wait for one.
void TextureCache::ProcessDownloadImages() {
    static const char* const dump_trigger = std::getenv("ZELTOR_DUMP_TRIGGER");
    static const uint64_t dump_addr = [] {
        const char* value = std::getenv("ZELTOR_TRACE_ADDR");
        return value == nullptr ? 0 : std::strtoull(value, nullptr, 16);
    }();
    // Deleting the trigger file is also the test for its existence, so each file created causes
    // one dump.
    if (dump_trigger != nullptr && dump_addr != 0 && std::remove(dump_trigger) == 0) {
        // The ids are gathered under the cache lock and dumped after it is released.
        IdList dumped;
        {
            std::scoped_lock lock{mutex};
            slot_images.ForEachOccupied([&](uint32_t index) {
                const Image& image = slot_images[Common::SlotId{index}];
                if ((image.flags & Registered) && image.info.guest_address == dump_addr)
                    dumped.push_back(Common::SlotId{index});
            });
        }
        for (const Common::SlotId id : dumped)
            DiagDumpImage(id, "dump");
    }
    if (Vulkan::WaitDiagnostics::Enabled())
        ReportImageCreates();

    if (!deferred_readback) {
        const Common::LockRank::Scope rank{Common::LockRank::TextureDownload};
        std::scoped_lock lock{download_mutex};
        boost::container::small_vector<PendingDownload, 16> records;
        for (const uint32_t index : download_images) {
            const PendingDownload record = RecordImageDownload(Common::SlotId{index}, true);
            if (record.valid)
                records.push_back(record);
        }
        download_images.clear();
        if (records.empty())
            return;
        // One wait serves all the copies recorded above; waiting inside the loop would stall once
        // per image.
        scheduler.Finish();
        for (const PendingDownload& record : records)
            WriteStaged(record.address, record.staging, record.size, true);
        return;
    }

    // Done before the readback lock is taken, so that other threads are not held up by this wait.
    scheduler.WaitHostCopies();
    const Common::LockRank::Scope readback_rank{Common::LockRank::TextureReadback};
    std::scoped_lock readback_lock{readback_mutex};
    // Finished copies leave the queue first, which frees budget for the new ones.
    RetireReadbacks();
    const Common::LockRank::Scope download_rank{Common::LockRank::TextureDownload};
    std::scoped_lock download_lock{download_mutex};
    for (const uint32_t index : download_images) {
        const Common::SlotId id{index};
        Image& image = slot_images[id];
        if (!(image.flags & GpuWritten))
            continue;
        // Makes room before recording: after Finish all queued ticks have passed, so
        // RetireReadbacks can empty the queue. The size is only an estimate, since a tiled image
        // downloads its level 0 as mips[0].size, hence the second check below.
        if (!readbacks.CanFit(DownloadSize(image.info))) {
            ++readback_waits;
            scheduler.Finish();
            RetireReadbacks();
        }
        const PendingDownload record = RecordImageDownload(id, true);
        if (!record.valid)
            continue;
        // Still too large for the queue, so this image is read back at once. It gets neither an
        // entry nor a page watch.
        if (!readbacks.CanFit(record.size)) {
            scheduler.Finish();
            WriteStaged(record.address, record.staging, record.size, true);
            continue;
        }
        // The template arguments must mirror those in RemoveReadbackWatch, and stale_readback must
        // not change while an entry is watched; otherwise the watch taken off would not be the one
        // put on.
        if (stale_readback)
            page_manager.UpdatePageWatchers<true, false>(record.address, record.size);
        else
            page_manager.UpdatePageWatchers<true, true>(record.address, record.size);
        if (Vulkan::WaitDiagnostics::Enabled()) {
            ReadbackImageStat* stat = nullptr;
            // An image keeps its row by guest address. If it has none, the next loop takes the
            // first unused row, and if the table is full, the image is not counted.
            for (ReadbackImageStat& s : readback_image_stats) {
                if (s.address == image.info.guest_address) {
                    stat = &s;
                    break;
                }
            }
            for (ReadbackImageStat& s : readback_image_stats) {
                if (stat == nullptr && s.address == 0)
                    stat = &s;
            }
            if (stat != nullptr) {
                stat->address = image.info.guest_address;
                stat->width = image.info.width;
                stat->height = image.info.height;
                stat->bits = image.info.bits_per_block;
                stat->format = image.info.format;
                ++stat->copies;
            }
        }
        // Entries are appended in recording order, so their ticks never decrease from front to
        // back. RetireReadbacks and NewestOverlap rely on this.
        readbacks.entries.push_back({record.address, record.size, scheduler.CurrentTick(), record.staging, true, true});
        readbacks.queued_bytes += record.size;
        // Lets ResolveReadbacks skip the lock when nothing is queued; it is set only after the
        // entry and its byte count are in place.
        readbacks_pending.store(true, std::memory_order_release);
        ++readbacks_queued;
        readback_peak = std::max(readback_peak, readbacks.queued_bytes);
    }
    download_images.clear();
    const auto now = std::chrono::steady_clock::now();
    if (Vulkan::WaitDiagnostics::Enabled() && now - last_readback_profile >= std::chrono::seconds(5)) {
        std::printf("Readback profile: queued %llu, completed %llu, demand/budget waits %llu, canceled %llu, pending "
                    "%.2f MiB, peak %.2f MiB\n",
                    static_cast<unsigned long long>(readbacks_queued),
                    static_cast<unsigned long long>(readbacks_completed),
                    static_cast<unsigned long long>(readback_waits),
                    static_cast<unsigned long long>(readbacks_cancelled), readbacks.queued_bytes / 1048576.0,
                    readback_peak / 1048576.0);
        readbacks_queued = readbacks_completed = readback_waits = readbacks_cancelled = 0;
        // The new peak starts from what is still queued, not from zero, because those bytes carry
        // over into the next interval.
        readback_peak = readbacks.queued_bytes;
        readback_source_stats.Report(stdout);
        if (byte_rule_count != 0) {
            std::printf("Readback byte rule: %llu CPU accesses went on without waiting\n",
                        static_cast<unsigned long long>(byte_rule_count));
            byte_rule_count = 0;
        }
        // Brings the most copied images to the front. Unused rows have zero copies and sink to the
        // end, where they stop the loop below. The order does not matter afterwards, because the
        // table is cleared.
        std::sort(readback_image_stats.begin(), readback_image_stats.end(),
                  [](const ReadbackImageStat& a, const ReadbackImageStat& b) { return a.copies > b.copies; });
        for (size_t i = 0; i < 4 && readback_image_stats[i].copies != 0; ++i) {
            const ReadbackImageStat& s = readback_image_stats[i];
            std::printf("Readback image %#llx: %ux%u, %u bits, %s, %u copies, %u CPU accesses while pending\n",
                        static_cast<unsigned long long>(s.address), s.width, s.height, s.bits,
                        vk::to_string(s.format).c_str(), s.copies, s.cpu_accesses);
        }
        readback_image_stats = {};
        last_readback_profile = now;
    }
}

void TextureCache::RemoveReadbackWatch(uint64_t address, uint64_t size) {
    if (stale_readback)
        page_manager.UpdatePageWatchers<false, false>(address, size);
    else
        page_manager.UpdatePageWatchers<false, true>(address, size);
}

// Completes queued readbacks from the oldest on and stops at the first whose tick has not passed.
// The caller must hold readback_mutex. Returns whether entries remain.
bool TextureCache::RetireReadbacks() {
    while (!readbacks.entries.empty()) {
        auto& entry = readbacks.entries.front();
        // The known progress is tested first, and the semaphore is queried again only when that is
        // not enough.
        if (!scheduler.IsFree(entry.tick)) {
            scheduler.GetMasterSemaphore()->Refresh();
            if (!scheduler.IsFree(entry.tick))
                break;
        }
        if (entry.valid) {
            // The watch goes first: the copy writes through the backing view, but a processor access racing it
            // must not fault back into this queue.
            if (entry.watched)
                RemoveReadbackWatch(entry.address, entry.size);
            // The staging range is not freed here, because the line after this block frees it for
            // valid and cancelled entries alike.
            WriteStaged(entry.address, entry.staging, entry.size, false);
            ++readbacks_completed;
        }
        // A cancelled entry also waits in the queue until its tick has passed, since the GPU may
        // be writing to its staging range until then.
        runtime.GetStaging().FreeDeferred(entry.staging);
        readbacks.queued_bytes -= entry.size;
        readbacks.entries.pop_front();
    }
    // Empty downloads are refused in RecordImageDownload, so zero queued bytes means an empty
    // queue.
    readbacks_pending.store(readbacks.queued_bytes != 0, std::memory_order_release);
    return readbacks_pending.load(std::memory_order_relaxed);
}

// Searches from the back, because waiting for the newest overlapping tick also covers the older
// ones. The result points into the queue, so it is valid only while readback_mutex is held and the
// entry has not been retired.
const ReadbackQueue<Vulkan::StagingBufferRef>::Entry* TextureCache::NewestOverlap(uint64_t address, uint64_t size,
                                                                                  ReadbackSource source) const {
    static const bool page_rule = [] {
        const char* value = std::getenv("ZELTOR_READBACK_PAGE_WAIT");
        return value != nullptr && value[0] == '1';
    }();
    // Byte ranges decide only in stale mode and for GPU-side sources. Processor accesses and
    // unknown sources go by page. With a copy at 0x1800+0x100, a GPU-side use of 0x1000+0x100 need
    // not wait under the byte rule, but would under the page rule.
    const bool byte_exact = stale_readback && !page_rule && source != ReadbackSource::Unknown &&
                            source != ReadbackSource::CpuWrite && source != ReadbackSource::CpuRead;
    for (auto it = readbacks.entries.rbegin(); it != readbacks.entries.rend(); ++it) {
        // Cancelled entries will not be written, and unwatched ones were released to let a
        // processor access pass; neither is worth a wait.
        if (!it->valid || !it->watched)
            continue;
        if (byte_exact ? ByteOverlap(it->address, it->size, address, size)
                       : PageOverlap(it->address, it->size, address, size))
            return &*it;
    }
    return nullptr;
}

// Makes sure that pending readbacks overlapping the range have reached guest memory. Returns true
// if the resolver was run, or if watches were released outside stale mode and nothing else
// overlaps.
bool TextureCache::ResolveReadbacks(uint64_t address, uint64_t size, bool on_gpu_thread, ReadbackSource source) {
    if (!deferred_readback || !readbacks_pending.load(std::memory_order_acquire))
        return false;
    // On by default; only a value beginning with 0 turns it off.
    static const bool release_reads = [] {
        const char* value = std::getenv("ZELTOR_READBACK_RELEASE");
        return value == nullptr || value[0] != '0';
    }();
    uint64_t released = 0;
    {
        const Common::LockRank::Scope rank{Common::LockRank::TextureReadback};
        std::scoped_lock lock{readback_mutex};
        const bool cpu = source == ReadbackSource::CpuWrite || source == ReadbackSource::CpuRead;
        // Stale mode releases for writes only and compares exact bytes. Otherwise both reads and
        // writes can release, with a margin of 64 bytes on either side.
        if ((stale_readback && source == ReadbackSource::CpuWrite) || (cpu && !stale_readback && release_reads)) {
            // A processor access next to a small readback, not onto its bytes, goes on without waiting.
            const uint64_t widen = stale_readback ? 0 : 64;
            // For 8 bytes at 0x1000 with the margin, the range runs from 0xFC0 for 0x88 bytes, up
            // to 0x1048. Addresses of 64 or less start at 0, which avoids wrapping below zero.
            const uint64_t begin = address > widen ? address - widen : 0;
            const uint64_t length = size + 2 * widen;
            for (auto& entry : readbacks.entries) {
                if (!entry.valid || !entry.watched || entry.size > kReleaseMaxBytes)
                    continue;
                // Releases only entries that share a page with the access but no byte of the
                // widened range.
                if (!PageOverlap(entry.address, entry.size, address, size) ||
                    ByteOverlap(entry.address, entry.size, begin, length))
                    continue;
                RemoveReadbackWatch(entry.address, entry.size);
                // The entry stays valid and is still written back once its tick passes; it just no
                // longer makes anyone wait.
                entry.watched = false;
                ++released;
            }
            byte_rule_count += released;
        }
        // Releasing one entry may not be enough: another watched one can still overlap, and then
        // the wait below is needed.
        if (NewestOverlap(address, size, source) == nullptr)
            return released > 0 && !stale_readback;
    }
    // The readback lock is free again at this point, which matters because RunResolver takes it
    // itself, possibly on another thread.
    if (on_gpu_thread || liverpool == nullptr) {
        RunResolver(address, size, source);
    } else {
        liverpool->SendCommand<true>([this, address, size, source] { RunResolver(address, size, source); });
    }
    return true;
}

void TextureCache::RunResolver(uint64_t address, uint64_t size, ReadbackSource source) {
    const ZeltorStats::ScopedTime time{ZeltorStats::t_readback_wait};
    const Common::LockRank::Scope rank{Common::LockRank::TextureReadback};
    std::scoped_lock lock{readback_mutex};
    const bool diag = Vulkan::WaitDiagnostics::Enabled();
    if (diag && (source == ReadbackSource::CpuWrite || source == ReadbackSource::CpuRead)) {
        for (ReadbackImageStat& stat : readback_image_stats) {
            // The image's size is worked out from its dimensions: 1920x1080 at 32 bits gives
            // 8294400 bytes. Widening the first factor keeps the product in 64 bits.
            if (stat.copies != 0 &&
                ByteOverlap(stat.address, uint64_t{stat.width} * stat.height * stat.bits / 8, address, size))
                ++stat.cpu_accesses;
        }
    }
    // Looked up again, because the queue may have changed since ResolveReadbacks released the
    // lock. If the entry has been retired meanwhile, there is nothing to wait for.
    const auto* entry = NewestOverlap(address, size, source);
    static std::atomic<uint32_t> shown{0};
    // At most 48 waits are described in the life of the process. The counter comes last in the
    // condition, so it advances only for calls that would print.
    if (diag && entry != nullptr && shown.fetch_add(1, std::memory_order_relaxed) < 48) {
        for (const auto& pending : readbacks.entries) {
            if (!pending.valid || !pending.watched || !PageOverlap(pending.address, pending.size, address, size))
                continue;
            const bool bytes = ByteOverlap(pending.address, pending.size, address, size);
            std::printf("Readback wait (%s): range 0x%llx+0x%llx, copy 0x%llx+0x%llx, %s\n",
                        ReadbackSourceName(source), static_cast<unsigned long long>(address),
                        static_cast<unsigned long long>(size), static_cast<unsigned long long>(pending.address),
                        static_cast<unsigned long long>(pending.size),
                        bytes && pending.address == address ? "same start"
                        : bytes                             ? "overlapping bytes"
                                                            : "same page only");
        }
    }
    bool waited = false;
    uint64_t wait_ns = 0;
    if (entry != nullptr) {
        const uint64_t tick = entry->tick;
        ++readback_waits;
        scheduler.GetMasterSemaphore()->Refresh();
        // Separates real waits from copies that had already finished, so only the former enter the
        // wait statistics.
        waited = !scheduler.IsFree(tick);
        const auto start = std::chrono::steady_clock::now();
        scheduler.Wait(tick);
        wait_ns = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        // All entries up to the awaited tick are now complete, so this writes the overlapping one
        // and everything queued before it. The entry pointer must not be used after this.
        RetireReadbacks();
    }
    if (diag) {
        // A source outside the known range is counted in the first record.
        const size_t index = static_cast<size_t>(source) < size_t(ReadbackSource::Count) ? size_t(source) : 0;
        auto& record = readback_source_stats.records[index];
        record.hits.fetch_add(1, std::memory_order_relaxed);
        record.bytes.fetch_add(size, std::memory_order_relaxed);
        if (waited) {
            record.waits.fetch_add(1, std::memory_order_relaxed);
            record.wait_ns.fetch_add(wait_ns, std::memory_order_relaxed);
            uint64_t longest = record.max_wait_ns.load(std::memory_order_relaxed);
            // Raises the maximum without a lock: a failed exchange reloads longest, and the loop
            // ends once the stored value is at least as large.
            while (longest < wait_ns && !record.max_wait_ns.compare_exchange_weak(longest, wait_ns)) {
            }
        }
    }
}

// Marks entries instead of removing them. Their staging ranges and queued bytes are given back by
// RetireReadbacks after the GPU has passed their ticks.
void TextureCache::CancelReadbacks(uint64_t address, uint64_t size) {
    if (!deferred_readback)
        return;
    const Common::LockRank::Scope rank{Common::LockRank::TextureReadback};
    std::scoped_lock lock{readback_mutex};
    for (auto& entry : readbacks.entries) {
        if (!entry.valid || !PageOverlap(entry.address, entry.size, address, size))
            continue;
        if (entry.watched)
            RemoveReadbackWatch(entry.address, entry.size);
        entry.watched = false;
        entry.valid = false;
        ++readbacks_cancelled;
    }
}

void TextureCache::DownloadImageMemory(Common::SlotId id, bool sync) {
    Image& image = slot_images[id];
    // Older queued copies of the same range must land first, or they would later overwrite the
    // newer data from this download.
    ResolveReadbacks(image.info.guest_address, image.info.guest_size, true, ReadbackSource::ImageDownload);
    // The staging range is held exactly when it is freed explicitly later, which is the deferred
    // case below.
    const PendingDownload record = RecordImageDownload(id, !sync);
    if (!record.valid)
        return;
    if (sync) {
        scheduler.Finish();
        WriteStaged(record.address, record.staging, record.size, false);
        return;
    }
    // The operation can run after the cache is gone. It therefore carries its own copy of alive
    // and checks it before touching the cache; the download is dropped if the flag is false.
    scheduler.DeferPriorityOperation([this, record, alive = alive] {
        if (*alive)
            WriteStaged(record.address, record.staging, record.size, true);
    });
}

// Prints the sources that had hits, then resets all records, so each report covers the time since
// the last one. A record's index is the value of its ReadbackSource.
void ReadbackSourceStats::Report(FILE* out) {
    for (size_t i = 0; i < records.size(); ++i) {
        Record& record = records[i];
        if (record.hits.load() != 0) {
            std::fprintf(out, "Readback source %s: hits %llu, waits %llu, wait %.3f ms, max %.3f ms, %.2f MiB\n",
                         ReadbackSourceName(static_cast<ReadbackSource>(i)),
                         static_cast<unsigned long long>(record.hits.load()),
                         static_cast<unsigned long long>(record.waits.load()), record.wait_ns.load() / 1e6,
                         record.max_wait_ns.load() / 1e6, record.bytes.load() / 1048576.0);
        }
        record.hits = 0;
        record.waits = 0;
        record.wait_ns = 0;
        record.max_wait_ns = 0;
        record.bytes = 0;
    }
}

// ---- Aliases ---------------------------------------------------------------------------------------------------

bool TextureCache::IsLive(Common::SlotId id, uint64_t uid) const {
    // Slots are reused, so an id alone may name a different image by now; the uid settles it. The
    // allocation test has to come before the slot is read.
    return id && slot_images.IsAllocated(id) && slot_images[id].uid == uid;
}

// True if copying a into b would fill the whole of b. The relation has a direction: when a
// 1920x1080 image can fill a 1280x720 one, the reverse copy does not cover the larger.
bool TextureCache::Covers(const Image& a, const Image& b) const {
    const auto extent = GetAliasCopyExtent(a.info, b.info);
    return extent && extent->width == b.info.width && extent->height == b.info.height &&
           extent->depth == b.info.depth;
}

// Links the image with those that start at the same guest address and can be copied to or from it
// in at least one direction. Sharing the start address means sharing the first page, so one page
// list is enough to find them.
void TextureCache::FormAliasGroup(Common::SlotId id) {
    Image& image = slot_images[id];
    const Traits::Entry* list = page_table.Find(image.info.guest_address >> kPageBits);
    if (list == nullptr)
        return;
    AliasState* state = nullptr;
    bool created = false;
    uint32_t counted = 0;
    for (const Common::SlotId other_id : *list) {
        Image& other = slot_images[other_id];
        if (other_id == id || other.info.guest_address != image.info.guest_address)
            continue;
        if (!GetAliasCopyExtent(other.info, image.info) && !GetAliasCopyExtent(image.info, other.info))
            continue;
        if (state == nullptr) {
            auto [it, inserted] = aliases.try_emplace(image.info.guest_address);
            state = &it.value();
            created = inserted;
        }
        other.flags |= AliasMember;
        ++counted;
        // The member with the highest alias_version becomes the writer. A dead writer is tested
        // for first, so its slot is not read.
        if (!IsLive(state->writer, state->writer_uid) ||
            other.alias_version > slot_images[state->writer].alias_version) {
            state->writer = other_id;
            state->writer_uid = other.uid;
        }
    }
    if (state == nullptr)
        return;
    image.flags |= AliasMember;
    // A new group counts the members found plus this image, so two others make three. An existing
    // group already has its count and grows by one.
    state->member_count = (created ? counted : state->member_count) + 1;
}

void TextureCache::LeaveAliasGroup(Common::SlotId id) {
    Image& image = slot_images[id];
    const auto it = aliases.find(image.info.guest_address);
    if (it == aliases.end())
        return;
    AliasState& state = it.value();
    // When the writer or pending writer leaves, both references are dropped, so the group has no
    // known newest member until the next write. The count is kept.
    if ((state.writer == id && state.writer_uid == image.uid) ||
        (state.pending_writer == id && state.pending_uid == image.uid))
        state = AliasState{0, 0, {}, {}, state.member_count};
    // With three members, two remain and the group lives on. With two, a single image would
    // remain, so its flag is cleared and the group is erased.
    if (state.member_count > 2) {
        --state.member_count;
        return;
    }
    if (const Traits::Entry* list = page_table.Find(image.info.guest_address >> kPageBits)) {
        for (const Common::SlotId other_id : *list) {
            Image& other = slot_images[other_id];
            if (other_id != id && other.info.guest_address == image.info.guest_address &&
                (GetAliasCopyExtent(other.info, image.info) || GetAliasCopyExtent(image.info, other.info)))
                other.flags &= ~AliasMember;
        }
    }
    aliases.erase(it);
}

// Version 0 ranks below any published write, so the image no longer counts as newer than another
// member. The group's writers are cleared too, which keeps SynchronizeAlias from copying until a
// member publishes again.
void TextureCache::InvalidateAlias(Image& image) {
    image.alias_version = 0;
    if (!(image.flags & AliasMember))
        return;
    const auto it = aliases.find(image.info.guest_address);
    if (it == aliases.end())
        return;
    AliasState& state = it.value();
    state = AliasState{0, 0, {}, {}, state.member_count};
}

void TextureCache::CopyAlias(Common::SlotId src, Common::SlotId dst, const vk::Extent3D& extent) {
    Image& destination = slot_images[dst];
    runtime.CopyAliasImage(&slot_images[src], &destination, extent);
    // The contents now come from the GPU, so pending refreshes are dropped, as an upload from
    // guest memory would overwrite them. The caller has to set alias_version.
    destination.flags = (destination.flags & ~(ImageRefreshBits | GpuWritten)) | GpuWritten;
}

// Gives the image a version newer than all earlier writes and records it in its group as writer or
// pending writer. Takes the cache lock itself, so the caller must not hold it.
void TextureCache::PublishAliasWrite(Common::SlotId id) {
    Image& image = slot_images[id];
    image.alias_version = alias_write_counter.fetch_add(1) + 1;
    if (!(image.flags & AliasMember))
        return;
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    AliasState& state = aliases[image.info.guest_address];
    if (IsLive(state.writer, state.writer_uid)) {
        const Image& writer = slot_images[state.writer];
        // The recorded writer cannot be copied to or from this image in either direction, so it is
        // of no use as a merge target and is dropped.
        if (!GetAliasCopyExtent(image.info, writer.info) && !GetAliasCopyExtent(writer.info, image.info))
            state = AliasState{0, 0, {}, {}, state.member_count};
    }
    state.member_count = std::max(state.member_count, 2u);
    // Already recorded as pending. The higher version set above is enough, since CommitAliasWriter
    // compares versions.
    if (state.pending_writer == id && state.pending_uid == image.uid)
        return;
    // An image that covers the writer replaces it. A smaller one, say 1280x720 against a 1920x1080
    // writer, becomes pending, because the rest of the writer's contents is still needed and must
    // be merged first.
    if (!IsLive(state.writer, state.writer_uid) || Covers(image, slot_images[state.writer])) {
        state.writer = id;
        state.writer_uid = image.uid;
    } else {
        state.pending_writer = id;
        state.pending_uid = image.uid;
    }
}

// Merges the pending write into the writer, so that one image holds the newest contents. Returns
// false if either image is gone or the copy is impossible; the caller then resets the group.
bool TextureCache::CommitAliasWriter(AliasState& state) {
    if (!state.pending_writer)
        return true;
    if (!IsLive(state.pending_writer, state.pending_uid) || !IsLive(state.writer, state.writer_uid))
        return false;
    Image& pending = slot_images[state.pending_writer];
    Image& writer = slot_images[state.writer];
    // A pending write older than the writer's contents has been superseded; it is cleared below
    // without a copy.
    if (state.pending_writer != state.writer && pending.alias_version > writer.alias_version) {
        const auto extent = GetAliasCopyExtent(pending.info, writer.info);
        if (!extent)
            return false;
        CopyAlias(state.pending_writer, state.writer, *extent);
        writer.alias_version = pending.alias_version;
    }
    state.pending_writer = {};
    state.pending_uid = 0;
    return true;
}

// Brings the image up to date with the newest write of its group. It reads and changes the group
// without taking the cache lock, so the caller has to hold it.
void TextureCache::SynchronizeAlias(Common::SlotId id) {
    Image& image = slot_images[id];
    if (!(image.flags & AliasMember))
        return;
    const auto it = aliases.find(image.info.guest_address);
    if (it == aliases.end())
        return;
    AliasState& state = it.value();
    const auto clear = [&] { state = AliasState{0, 0, {}, {}, state.member_count}; };
    if (IsLive(state.writer, state.writer_uid)) {
        // This image holds the newest write itself. Merging it into the writer is left until
        // another member is synchronized.
        if (state.pending_writer == id && state.pending_uid == image.uid)
            return;
    } else {
        if (!IsLive(state.pending_writer, state.pending_uid)) {
            clear();
            return;
        }
        // The writer is gone but the pending image is alive, so it takes over the role and no
        // merge is needed.
        state.writer = state.pending_writer;
        state.writer_uid = state.pending_uid;
        state.pending_writer = {};
        state.pending_uid = 0;
    }
    if (!CommitAliasWriter(state)) {
        clear();
        return;
    }
    Image& writer = slot_images[state.writer];
    const auto extent = GetAliasCopyExtent(writer.info, image.info);
    // Nothing to copy if the image is the writer, is at least as new, or cannot take a copy from
    // it.
    if (state.writer == id || writer.alias_version <= image.alias_version || !extent)
        return;
    CopyAlias(state.writer, id, *extent);
    image.alias_version = writer.alias_version;
    // The image now holds the writer's contents and is the larger of the two, so it becomes the
    // writer. With a 1280x720 writer at version 7 and a 1920x1080 image at version 5, the image
    // receives the copy, moves to version 7 and takes over.
    if (Covers(image, writer) && !Covers(writer, image)) {
        state.writer = id;
        state.writer_uid = image.uid;
    }
}

}  // namespace VideoCore
