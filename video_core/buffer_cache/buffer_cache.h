// The buffer cache: guest memory as the GPU sees it. The whole 40-bit guest space is mirrored address for address
// into sparse arena buffers; a guest range gets device memory, block by block, the first time the GPU uses it, and
// keeps its place (and its device address) for the life of the cache. A parallel table, the BDA page table, gives
// shaders that address guest memory directly the device address of every resident block.
//
// Arena state is owned by the thread that records on the draw scheduler (the GPU command-processor thread); other
// threads reach it by posting work to that thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/slot_vector.h"
#include "common/switches.h"
#include "common/zeroed_array.h"
#include "common/zeltor_copy.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/buffer_cache/guest_memory_cache.h"
#include "video_core/buffer_cache/image_upload_source.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/renderer_vulkan/device/stream_buffer.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_master_semaphore.h"

namespace AmdGpu {
class Liverpool;
}
namespace Core {
class MemoryManager;
}
namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
class StagingBufferPool;
struct SubmitInfo;
}  // namespace Vulkan

namespace VideoCore {

class FaultManager;
class TextureCache;

// Bits of the runtime's disabled-optimisation mask that the buffer cache tests.
using Common::OptimizationBits::kNoDeferredRecordingBit;
using Common::OptimizationBits::kInlineUploadCopyBit;
using Common::OptimizationBits::kNoImageMemosBit;
using Common::OptimizationBits::kNoStreamReserveBit;
using Common::OptimizationBits::kNoFaultWindowBit;
using Common::OptimizationBits::kNoRecorderGuestCopyBit;

// ZELTOR_FAULT_WINDOW as KiB (null when unset): 256 KiB unset, 1 MiB above 1024, else the power of two at or above
// max(value, 4) KiB. In bytes.
uint64_t ParseFaultWindow(const char* text);
// The process's window, read once.
uint64_t FaultWindow();

// What the calling thread obtains buffers for; residency is counted per label.
inline thread_local const char* residency_tag = "other";

// Sets the calling thread's residency label for a scope, restoring the previous one on every way out.
class ResidencyTag {
public:
    explicit ResidencyTag(const char* tag) : saved(residency_tag) { residency_tag = tag; }
    ~ResidencyTag() { residency_tag = saved; }
    ResidencyTag(const ResidencyTag&) = delete;
    ResidencyTag& operator=(const ResidencyTag&) = delete;

private:
    const char* saved;
};

// The binding the calling thread obtains a written buffer for; read by the written-bindings report.
struct WrittenBindingSource {
    const char* kind = "";
    uint64_t shader_hash = 0;
};
inline thread_local WrittenBindingSource written_binding_source{};

// The lowest memory type index allowed by `type_bits` whose flags include all of `wanted`.
std::optional<uint32_t> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                       vk::MemoryPropertyFlags wanted, uint32_t type_bits);

// The memory types arena blocks come from: device-local memory, and host-visible memory of another type once that
// runs out (none when the device has no such type). No device-local type at all: nullopt.
struct ArenaMemoryTypes {
    uint32_t device;
    std::optional<uint32_t> system;
};
std::optional<ArenaMemoryTypes> ChooseArenaMemoryTypes(const vk::PhysicalDeviceMemoryProperties& properties,
                                                       uint32_t type_bits);

// log2 of the arena page: 4 GiB while two pages fit the largest buffer, down to 1 GiB at the least; then smaller
// still until eight pages fit the sparse address space, so that migrations between live arenas stay within it.
uint32_t ArenaPageBits(uint64_t max_buffer_size, uint64_t sparse_address_space);

// The sparse block: at least 16 KiB, a multiple of the sparse alignment, and large enough that the BDA page table
// (8 bytes per block of the guest space) fits one storage-buffer binding. Stops the process unless a power of two.
uint32_t ArenaBlockSize(uint64_t alignment, uint64_t max_storage_buffer_range);

class BufferCache final : public GuestMemoryCache, public ImageUploadSource {
public:
    static constexpr uint64_t kGuestBits = 40;
    static constexpr uint64_t kStreamBufferSize = 128ull << 20;
    static constexpr uint64_t kGdsBufferSize = 64ull << 10;
    static constexpr uint64_t kArenaReportStep = 256ull << 20;
    static constexpr uint32_t kStreamPathMaxSize = 16384;

    // One run of resident blocks.
    struct Backing {
        uint64_t begin;  // first block
        uint64_t end;    // one past the last block
        vk::DeviceMemory memory;
        uint64_t memory_offset;  // byte offset of block `begin` within `memory`
    };
    // The sparse binds queued for one arena buffer.
    struct ArenaBinds {
        const Buffer* buffer;
        boost::container::small_vector<vk::SparseMemoryBind, 32> binds;
    };
    // The answer of ObtainBuffer: the buffer and the byte offset of the range's first byte in it.
    using BufferRef = VideoCore::BufferRef;
    // Allocates arena memory: (size, memory type) -> result and memory. Replaceable so that tests can make the
    // device run out.
    using MemoryAllocator = std::function<vk::ResultValue<vk::DeviceMemory>(uint64_t size, uint32_t type)>;

    BufferCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, Vulkan::Runtime& runtime,
                AmdGpu::Liverpool* liverpool, TextureCache& texture_cache, PageManager& page_manager);
    ~BufferCache();
    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    // ---- Arenas and residency --------------------------------------------------------------------------------

    // The arena buffer covering blocks first_block..last_block (inclusive), created or migrated as needed. The
    // blocks must lie within two arena pages.
    const Buffer* GetArena(uint64_t first_block, uint64_t last_block);
    // Makes blocks first_block..last_block of `arena` resident: one allocation for all missing blocks, their
    // binds queued for the next submission and their BDA entries written by one GPU copy.
    void EnsureResident(const Buffer* arena, uint64_t first_block, uint64_t last_block);
    // The scheduler's before-submit hook calls this (after the copy engine's barriers): the queued binds go to the
    // sparse queue in one operation, and the submission waits for it.
    void SubmitPendingArenaBinds(Vulkan::SubmitInfo& info);

    // ---- Obtaining buffers -----------------------------------------------------------------------------------

    // Where [addr, addr + size) is current on the GPU. Small read-only ranges without GPU-written pages are copied
    // into the stream buffer; everything else is served from its arena place, uploading the pages the processor
    // wrote. A written range becomes GPU-modified.
    BufferRef ObtainBuffer(uint64_t addr, uint32_t size, bool is_written, bool is_texel_buffer);
    // The source of an image upload of [addr, addr + size).
    BufferRef ObtainBufferForImage(uint64_t addr, uint32_t size) override;
    // Whether any 4 KiB page of the range is GPU-modified; no lock taken.
    bool IsRegionGpuModified(uint64_t addr, uint64_t size) override;
    bool IsRegionCpuModified(uint64_t addr, uint64_t size) { return memory_tracker.IsRegionCpuModified(addr, size); }

    // ---- Processor writes and readbacks ----------------------------------------------------------------------

    // The processor is about to write the range (or it is being unmapped): GPU data is read back first unless
    // readbacks are off, then the pages become CPU-modified.
    void InvalidateMemory(uint64_t addr, uint64_t size, bool is_gpu_side_thread) override;
    // Brings the GPU's data of the range (a 512 KiB window around it) into guest memory; off the GPU side the
    // download is posted to the command processor's thread and waited for.
    void ReadMemory(uint64_t addr, uint64_t size, bool mark_cpu_modified, bool is_gpu_side_thread) override;
    // Copies the written ranges of the GPU-modified pages of [addr, addr + size) of `arena` into guest memory and
    // waits for it; true when anything was copied.
    bool DownloadMemory(const Buffer* arena, uint64_t addr, uint64_t size);
    // After a handled write fault: the window around it gives up write protection.
    void ExtendWriteFault(uint64_t fault_addr) override;
    // A write fault at a no-wait site: the page becomes CPU-modified at once, dropping the GPU's data of it.
    bool NoWaitWrite(uint64_t fault_addr) override;
    // Re-synchronises every resident block run.
    void SynchronizeDmaBuffers();

    // ---- Guest copies ----------------------------------------------------------------------------------------

    // Copies one item now, then flushes its destination in its buffer.
    static void RunGuestCopy(const ZeltorCopy::Item& item);
    // Has the item copied before the GPU executes commands recorded after this call.
    void SmallGuestCopy(const ZeltorCopy::Item& item);

    // ---- Fault buffer ----------------------------------------------------------------------------------------

    // Records a pass turning the fault bitmap into a list of blocks; once it has run, they are made resident.
    void ProcessFaultBuffer();

    // ---- Reports ---------------------------------------------------------------------------------------------

    // "VRAM:   arena by guest region: ..." on standard output.
    void ReportResidency() const override;

    // ---- Accessors -------------------------------------------------------------------------------------------

    StreamBuffer& GetStreamBuffer() override { return stream_buffer; }
    MemoryTracker& GetMemoryTracker() { return memory_tracker; }
    const RangeSet& WrittenRanges() const { return written_ranges; }
    Buffer& GetGdsBuffer() { return gds_buffer; }
    const Buffer& GetBdaPageTable() const { return *bda_pagetable_buffer; }
    FaultManager& GetFaultManager() { return *fault_manager; }
    uint32_t BlockSize() const { return block_size; }
    uint32_t BlockBits() const { return block_bits; }
    uint64_t ArenaPageSize() const { return arena_page_size; }
    uint64_t ArenaPageCount() const { return arena_page_count; }
    uint64_t TotalBlocks() const { return uint64_t{1} << (kGuestBits - block_bits); }
    bool HasSystemFallback() const { return has_system_fallback; }
    uint64_t DeviceArenaBytes() const override { return device_arena_bytes; }
    uint64_t SystemArenaBytes() const override { return system_arena_bytes; }
    // Bytes of the sparse address space taken by arena buffers that are alive.
    uint64_t LiveArenaBytes() const { return live_arena_bytes; }
    const IntervalList<Backing>& Backings() const { return backings; }
    const std::map<uint64_t, uint64_t>& ResidentByRegion() const { return resident_by_region; }
    const std::map<std::string, uint64_t>& ResidentByUse() const { return resident_by_use; }
    // The arena buffer of an arena page (null when it has none).
    const Buffer* ArenaOfPage(uint64_t page) const { return arena_pages[page]; }
    void SetMemoryAllocator(MemoryAllocator allocator) { allocate_memory = std::move(allocator); }

private:
    struct ArenaSlot {
        std::unique_ptr<Buffer> buffer;
        uint64_t pages = 0;  // arena pages whose table entry points at it
    };
    // One BDA table copy: the staging offset of a run's first entry and the run.
    struct BdaRun {
        uint64_t begin;
        uint64_t end;
    };

    // One entry of the memo of texel-buffer ranges known to hold no image.
    struct ImageSyncMiss {
        uint64_t address = 0;
        uint32_t size = 0;
        uint64_t epoch = ~0ull;
    };
    static constexpr size_t kImageSyncMisses = 256;

    bool SynchronizeMemory(const Buffer* arena, uint64_t addr, uint32_t size, bool is_written, bool is_texel_buffer);
    // Fills a staging range from guest memory for the copies (srcOffset: staging offset, dstOffset: guest
    // address), which it rewrites into staging and arena offsets; the staging buffer, or null for no copies.
    const Buffer* UploadCopies(const Buffer* arena, std::span<vk::BufferCopy> copies, uint64_t total);
    bool SynchronizeMemoryFromImage(const Buffer* arena, uint64_t addr, uint32_t size);
    // The GPU-written image that starts at a read-only texel range, through the memo of ranges that hold none.
    Common::SlotId TexelImage(uint64_t addr, uint32_t size);
    // Whether the GPU side holds newer bytes of a read-only texel range than guest memory: HTILE metadata or a
    // GPU-written image there, which only the arena path brings in.
    bool TexelRangeOnGpu(uint64_t addr, uint32_t size);
    // The download on the GPU thread: the 512 KiB window around the range within its arena.
    void ReadMemoryOnGpu(uint64_t addr, uint64_t size, bool mark_cpu_modified);

    Buffer* CreateArena(uint64_t base, uint64_t size);
    // Points arena page `page` at `buffer`, releasing the buffer it pointed at when no page uses that any more.
    void AssignPage(uint64_t page, Buffer* buffer);
    ArenaBinds& BindsOf(const Buffer* arena);
    // Writes the BDA entries of the runs (block indices of `arena`) through one staging range and one GPU copy.
    void WriteBdaEntries(const Buffer* arena, const std::vector<BdaRun>& runs);
    [[noreturn]] void AllocationFailed(uint64_t size, vk::Result result);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    std::array<ImageSyncMiss, kImageSyncMisses> image_sync_misses{};
    Vulkan::Runtime& runtime;
    Vulkan::StagingBufferPool& staging_pool;
    AmdGpu::Liverpool* liverpool;
    Core::MemoryManager* memory_manager;
    TextureCache& texture_cache;
    MemoryTracker memory_tracker;
    StreamBuffer stream_buffer;
    Buffer gds_buffer;
    RangeSet written_ranges;
    std::atomic<bool> nowait_writes_seen{false};
    std::unique_ptr<FaultManager> fault_manager;
    std::unique_ptr<Buffer> bda_pagetable_buffer;
    Common::ZeroedArray<Buffer*> arena_pages;
    uint64_t arena_page_bits = 32;
    uint64_t arena_page_size = 4ull << 30;
    uint64_t arena_page_count = 256;
    std::deque<ArenaSlot> arena_buffers;
    std::vector<ArenaBinds> pending_binds;
    Vulkan::Semaphore bind_semaphore;
    IntervalList<Backing> backings;
    uint32_t device_memory_type = 0;
    uint32_t system_memory_type = 0;
    bool has_system_fallback = false;
    uint64_t device_arena_bytes = 0;
    uint64_t system_arena_bytes = 0;
    uint64_t next_arena_report = 0;
    uint64_t live_arena_bytes = 0;
    uint64_t sparse_address_space = 0;
    std::map<uint64_t, uint64_t> resident_by_region;
    std::map<std::string, uint64_t> resident_by_use;
    uint32_t block_size = 0;
    uint32_t block_bits = 0;
    uint32_t blocks_per_page = 0;
    uint32_t page_block_shift = 0;
    MemoryAllocator allocate_memory;
    // Cleared by the destructor: deferred work queued on the scheduler checks it before touching the cache.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace VideoCore
