// Obtaining buffers: the stream path for small read-only ranges that only guest memory holds, the arena path with
// its upload of the pages the processor wrote, and the source of image uploads.
#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/guest_memory.h"
#include "common/logging/log.h"
#include "common/stats.h"
#include "core/memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/buffer_stats.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

constexpr uint64_t kLargeUpload = 1ull << 20;
constexpr uint64_t kParallelUpload = 2ull << 20;
// The test against this limit is a strict greater-than, so a batch that reaches exactly 1 MiB is
// closed.
constexpr uint64_t kBatchBytes = 0xFFFFF;

// One host copy out of guest memory into staging.
struct HostCopy {
    uint64_t guest_address;
    uint8_t* destination;
    uint64_t size;
};
using HostCopies = boost::container::small_vector<HostCopy, 8>;

}  // namespace

// Works on whole pages: a range counts as modified when a page it touches is, even if the GPU
// wrote elsewhere on that page.
bool BufferCache::IsRegionGpuModified(uint64_t addr, uint64_t size) {
    return memory_tracker.IteratePages<false>(addr, size, [](RegionManager* region, uint64_t chunk, uint64_t length) {
        uint64_t first = 0, end = 0;
        return region->PageRange(chunk, length, first, end) && region->gpu_modified.AnyInRange(first, end);
    });
}

// Small read-only ranges are copied into the stream buffer; the rest is served from the arena
// after SynchronizeMemory has updated it. A stream answer can come back before its bytes are
// copied, since SmallGuestCopy records or queues the work.
BufferCache::BufferRef BufferCache::ObtainBuffer(uint64_t addr, uint32_t size, bool is_written, bool is_texel_buffer) {
    if (is_written)
        NoteWrittenBinding(addr, size);
    texture_cache.ResolveReadbacks(addr, size, true, ReadbackSource::BufferObtain);
    const bool stats = BufferStatsEnabled();
    if (stats)
        BufferStatsFeed(addr, size);

    // A stream buffer in memory the processor cannot map (ZELTOR_STREAM_MEMORY=device) cannot take guest bytes:
    // such ranges are served from the arena.
    const bool stream_mapped = !stream_buffer.MappedSpan().empty();
    // A stream copy reads guest memory, so it is right only if the GPU holds nothing newer: no
    // modified pages and, for texel buffers, no image or HTile metadata. Size 0 skips these
    // lookups. The image lookup comes last, after the cheaper tests.
    if (!is_written && size <= kStreamPathMaxSize && stream_mapped &&
        (size == 0 || (!IsRegionGpuModified(addr, size) && !(is_texel_buffer && TexelRangeOnGpu(addr, size))))) {
        const uint64_t alignment = instance.GetMinUniformBufferOffsetAlignment();
        BufferRef answer{&stream_buffer, 0};
        // A reservation fixes the offset now and leaves copy and flush to RunGuestCopy; without
        // one, the fallback copies on this thread.
        const auto reserved = !(Common::GuestMemory::DisabledOptimizations() & kNoStreamReserveBit)
                                  ? stream_buffer.Reserve(size, alignment, true)
                                  : std::nullopt;
        if (reserved) {
            answer.offset = *reserved;
            SmallGuestCopy(ZeltorCopy::Item{RunGuestCopy, this, addr, stream_buffer.MappedSpan().data() + *reserved,
                                            size, &stream_buffer});
        } else {
            const auto [pointer, offset] = stream_buffer.Map(size, alignment, true);
            memory_manager->CopySparseMemory(addr, pointer, size);
            stream_buffer.Commit();
            answer.offset = offset;
        }
        if (stats)
            BufferStatsStream(addr, size);
        return answer;
    }

    const uint64_t uploaded_before = ZeltorStats::buffer_upload_bytes.load(std::memory_order_relaxed);
    const uint64_t first = addr >> block_bits;
    // The last block is inclusive. Counting size 0 as one byte keeps last from falling below first
    // when addr lies on a block boundary.
    const uint64_t last = (addr + std::max<uint64_t>(size, 1) - 1) >> block_bits;
    const Buffer* const arena = GetArena(first, last);
    EnsureResident(arena, first, last);
    SynchronizeMemory(arena, addr, size, is_written, is_texel_buffer);
    // Must follow SynchronizeMemory: once a no-wait write was seen, that call skips bytes in
    // written_ranges, so adding the range first would keep its own guest bytes from being
    // uploaded. DownloadMemory reads back only bytes listed here.
    if (is_written)
        written_ranges.Add(addr, addr + size);
    if (stats) {
        BufferStatsArena(addr, size,
                         ZeltorStats::buffer_upload_bytes.load(std::memory_order_relaxed) - uploaded_before);
    }
    return {arena, addr - arena->GuestAddress()};
}

bool BufferCache::SynchronizeMemory(const Buffer* arena, uint64_t addr, uint32_t size, bool is_written,
                                    bool is_texel_buffer) {
    boost::container::small_vector<vk::BufferCopy, 4> copies;
    uint64_t total = 0;
    const Buffer* staging = nullptr;
    // Acquire pairs with the release store in NoWaitWrite.
    const bool skip_written = nowait_writes_seen.load(std::memory_order_acquire);
    const auto piece = [&](uint64_t begin, uint64_t end) {
        if (begin >= end)
            return;
        // srcOffset is packed from zero within the staging allocation, while dstOffset is still a
        // guest address; UploadCopies turns both into buffer offsets.
        copies.push_back(vk::BufferCopy{total, begin, end - begin});
        total += end - begin;
    };
    memory_tracker.ForEachUploadRange(
        addr, size, is_written,
        [&](uint64_t start, uint64_t length) {
            if (!skip_written) {
                piece(start, start + length);
                return;
            }
            // After a no-wait write, bytes the GPU was given for writing are newer on the GPU than in guest memory.
            uint64_t position = start;
            // Uploads the gaps between written intervals. For 0x1000 to 0x2000 with 0x1400 to
            // 0x1800 written, the pieces are 0x1000 to 0x1400 and, after the loop, 0x1800 to
            // 0x2000. An interval that starts before position yields an empty piece, which is
            // dropped.
            written_ranges.ForEachInRange(start, start + length, [&](uint64_t lo, uint64_t hi) {
                piece(position, std::max(position, lo));
                position = std::max(position, hi);
            });
            piece(position, start + length);
        },
        [&] { staging = UploadCopies(arena, {copies.data(), copies.size()}, total); });
    if (staging != nullptr)
        runtime.CopyBuffer(staging, arena, {copies.data(), copies.size()});
    // Comes after the guest upload so that the image's data lands over the guest bytes.
    if (is_texel_buffer && !is_written)
        return SynchronizeMemoryFromImage(arena, addr, size);
    return false;
}

// Rewrites copies in place for the caller's CopyBuffer, so a list may pass through here once: a
// second call would take buffer offsets for guest addresses.
const Buffer* BufferCache::UploadCopies(const Buffer* arena, std::span<vk::BufferCopy> copies, uint64_t total) {
    if (copies.empty())
        return nullptr;
    for (const vk::BufferCopy& copy : copies)
        texture_cache.ResolveReadbacks(copy.dstOffset, copy.size, true, ReadbackSource::BufferUpload);
    ZeltorStats::buffer_upload_bytes.fetch_add(total, std::memory_order_relaxed);
    const Vulkan::StagingBufferRef staging = staging_pool.Request(total, MemoryType::HostUncached);
    Buffer* const buffer = staging.buffer;
    const uint64_t disabled = Common::GuestMemory::DisabledOptimizations();

    if (disabled & kInlineUploadCopyBit) {
        const auto copy_one = [&](uint64_t i) {
            memory_manager->CopySparseMemory(copies[i].dstOffset, staging.mapped + copies[i].srcOffset,
                                             copies[i].size);
        };
        // The work is divided by copy, so a single copy gains nothing from ParallelFor, whatever
        // its size.
        if (total < kParallelUpload || copies.size() == 1) {
            for (uint64_t i = 0; i < copies.size(); ++i)
                copy_one(i);
        } else {
            ZeltorCopy::ParallelFor(copies.size(), copy_one);
        }
        buffer->Flush(staging.offset, total);
    } else if (total < kLargeUpload) {
        for (const vk::BufferCopy& copy : copies) {
            SmallGuestCopy(ZeltorCopy::Item{RunGuestCopy, this, copy.dstOffset, staging.mapped + copy.srcOffset,
                                            copy.size, buffer});
        }
    } else {
        // Batches of about 1 MiB, each one pool task that flushes the whole staging range after its copies.
        Core::MemoryManager* const memory = memory_manager;
        const uint64_t staging_offset = staging.offset;
        // The task may run after this function has returned, so it captures by value and takes the
        // batch over. The empty assignment then gives the moved-from vector a known state.
        const auto hand_over = [&](HostCopies& batch) {
            ZeltorCopy::Async([batch = std::move(batch), memory, buffer, staging_offset, total] {
                for (const HostCopy& copy : batch)
                    memory->CopySparseMemory(copy.guest_address, copy.destination, copy.size);
                buffer->Flush(staging_offset, total);
            });
            batch = {};
        };
        HostCopies batch;
        uint64_t batch_bytes = 0;
        for (const vk::BufferCopy& copy : copies) {
            batch.push_back({copy.dstOffset, staging.mapped + copy.srcOffset, copy.size});
            batch_bytes += copy.size;
            // Tested after the push, so a copy is not split and a batch can exceed 1 MiB. Copies
            // of 600, 500 and 300 KiB give batches of 1100 and 300 KiB, the second sent after the
            // loop.
            if (batch_bytes > kBatchBytes) {
                hand_over(batch);
                batch_bytes = 0;
            }
        }
        if (!batch.empty())
            hand_over(batch);
    }

    const uint64_t arena_base = arena->GuestAddress();
    // The host copies already hold absolute addresses, so this does not disturb them. With
    // staging.offset 0x4000 and arena_base 0x200000, source 0x400 and destination 0x201800 become
    // 0x4400 and 0x1800.
    for (vk::BufferCopy& copy : copies) {
        copy.srcOffset += staging.offset;
        copy.dstOffset -= arena_base;
    }
    return buffer;
}

// Returns false, leaving the arena bytes as they are, when addr has no HTile metadata and there is
// no image with a level that fits.
bool BufferCache::SynchronizeMemoryFromImage(const Buffer* arena, uint64_t addr, uint32_t size) {
    if (const auto meta = texture_cache.surface_metas.find(addr); meta != texture_cache.surface_metas.end()) {
        if (meta->second.type == TextureCache::MetaType::HTile) {
            runtime.FillBuffer(arena, addr - arena->GuestAddress(), size, 0xF);
            return true;
        }
        LOG_WARNING("Render.Vulkan", "Unhandled metadata type {}",
                    meta->second.type == TextureCache::MetaType::CMask ? "CMask" : "FMask");
    }
    const Common::SlotId image_id = TexelImage(addr, size);
    if (!image_id)
        return false;
    if (runtime.access_hook != nullptr)
        runtime.access_hook(runtime.access_hook_data);
    Image& image = texture_cache.GetImage(image_id);
    texture_cache.TouchImage(image);
    const ImageInfo& info = image.info;
    // Mip offsets count from the image's start and the arena offset from addr, so both must be the
    // same address.
    ASSERT_MSG(info.guest_address == addr, "Texel buffer aliases image subresources {:x} : {:x}", addr,
               info.guest_address);
    const uint64_t offset = addr - arena->GuestAddress();
    boost::container::small_vector<vk::BufferImageCopy, 8> copies;
    for (uint32_t i = 0; i < info.levels && i < info.mips.size(); ++i) {
        const MipInfo& mip = info.mips[i];
        // Stops at the first level that would run past the arena buffer; the levels before it are
        // still written.
        if (offset + mip.offset + mip.size > arena->SizeBytes())
            break;
        copies.push_back(vk::BufferImageCopy{
            mip.offset, mip.pitch, mip.height,
            vk::ImageSubresourceLayers{image.aspect & ~vk::ImageAspectFlags{vk::ImageAspectFlagBits::eStencil}, i, 0,
                                       info.layers},
            vk::Offset3D{0, 0, 0},
            vk::Extent3D{std::max(1u, info.width >> i), std::max(1u, info.height >> i),
                         std::max(1u, info.depth >> i)}});
    }
    if (copies.empty())
        return false;
    texture_cache.GetTileManager().TileImage(image, {copies.data(), copies.size()}, const_cast<Buffer*>(arena),
                                              offset);
    return true;
}

// Remembers only failed lookups, one per slot, and a later miss overwrites the slot. An entry
// counts for one memo_epoch, so a new epoch retires it without clearing the table.
Common::SlotId BufferCache::TexelImage(uint64_t addr, uint32_t size) {
    const uint64_t epoch = texture_cache.memo_epoch;
    ImageSyncMiss& miss =
        image_sync_misses[static_cast<uint32_t>((addr >> 6) ^ (uint64_t{size} * 177)) & (kImageSyncMisses - 1)];
    if (miss.address == addr && miss.size == size && miss.epoch == epoch &&
        !(Common::GuestMemory::DisabledOptimizations() & kNoImageSyncMemoBit)) {
        return {};
    }
    const Common::SlotId image_id = texture_cache.FindImageFromRange(addr, size, true);
    if (!image_id)
        miss = {addr, size, epoch};
    return image_id;
}

// Mirrors the sources SynchronizeMemoryFromImage can fill from, so that such ranges take the arena
// path; keep the two in step.
bool BufferCache::TexelRangeOnGpu(uint64_t addr, uint32_t size) {
    const auto meta = texture_cache.surface_metas.find(addr);
    if (meta != texture_cache.surface_metas.end() && meta->second.type == TextureCache::MetaType::HTile)
        return true;
    return static_cast<bool>(TexelImage(addr, size));
}

BufferCache::BufferRef BufferCache::ObtainBufferForImage(uint64_t addr, uint32_t size) {
    const ResidencyTag tag{"image-upload"};
    texture_cache.ResolveReadbacks(addr, size, true, ReadbackSource::BufferForImage);
    // ObtainBuffer's own GPU-modified test rules out the stream path here. Passing false for
    // is_texel_buffer keeps it from filling the range out of an image.
    if (size > 0 && IsRegionGpuModified(addr, size))
        return ObtainBuffer(addr, size, false, false);

    const Vulkan::StagingBufferRef staging =
        staging_pool.Request(size, MemoryType::HostUncached, instance.GetMinStorageBufferOffsetAlignment());
    if (Common::GuestMemory::DisabledOptimizations() & kInlineUploadCopyBit) {
        memory_manager->CopySparseMemory(addr, staging.mapped, size);
        staging.buffer->Flush(staging.offset, size);
    } else if (size < kLargeUpload) {
        SmallGuestCopy(ZeltorCopy::Item{RunGuestCopy, this, addr, staging.mapped, size, staging.buffer});
    } else {
        // A size of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB, each flushed by its own
        // RunGuestCopy.
        for (uint64_t offset = 0; offset < size; offset += kLargeUpload) {
            const ZeltorCopy::Item item{RunGuestCopy,          this, addr + offset, staging.mapped + offset,
                                        std::min<uint64_t>(kLargeUpload, size - offset), staging.buffer};
            ZeltorCopy::Async([item] { RunGuestCopy(item); });
        }
    }
    return {staging.buffer, staging.offset};
}

}  // namespace VideoCore
