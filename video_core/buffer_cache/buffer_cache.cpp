/*
 * Covers guest address space with sparse buffers, gives their blocks memory on demand and keeps a
 * GPU table of block device addresses. A caller takes a buffer from GetArena and passes it to
 * EnsureResident for the same blocks; both may queue sparse binds in pending_binds and record
 * table writes through WriteBdaEntries. The binds reach the device only in
 * SubmitPendingArenaBinds, which adds a wait for them to the submission it is given. The backings
 * list records which blocks have memory, whichever buffer serves them, so GetArena can replace a
 * buffer and bind the same memory again.
 */
#include "video_core/buffer_cache/buffer_cache.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/stats.h"
#include "core/memory.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_staging_buffer_pool.h"

namespace VideoCore {

namespace {

constexpr uint64_t kMiB = 1ull << 20;

}  // namespace

std::optional<uint32_t> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                       vk::MemoryPropertyFlags wanted, uint32_t type_bits) {
    // Vulkan has at most 32 memory types, and the second bound also keeps the shift below within
    // the 32 bits of the mask.
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
        // A type may carry more flags than asked for, so a device-local match can be host-visible
        // as well.
        if ((type_bits & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    }
    return std::nullopt;
}

std::optional<ArenaMemoryTypes> ChooseArenaMemoryTypes(const vk::PhysicalDeviceMemoryProperties& properties,
                                                       uint32_t type_bits) {
    const auto device = FindMemoryType(properties, vk::MemoryPropertyFlagBits::eDeviceLocal, type_bits);
    if (!device)
        return std::nullopt;
    // The chosen device type is cleared from the mask, so the fallback is a different index: with
    // type_bits 0b0111 and device type 1, only types 0 and 2 are searched. With no match, system
    // stays empty.
    return ArenaMemoryTypes{
        *device, FindMemoryType(properties, vk::MemoryPropertyFlagBits::eHostVisible, type_bits & ~(1u << *device))};
}

uint32_t ArenaPageBits(uint64_t max_buffer_size, uint64_t sparse_address_space) {
    uint32_t bits = 32;
    // The left side is the size of two pages. With a 4 GiB buffer limit, 32 bits would need 8 GiB,
    // so the loop stops at 31 (2 GiB pages); one byte less in the limit gives 30.
    while ((uint64_t{2} << bits) > max_buffer_size && bits > 30)
        --bits;
    // Two live arenas of two pages each, and a migration's new two-page buffer beside them, must fit the sparse
    // address space with room to spare: at most an eighth of it per page.
    while (bits > 16 && (uint64_t{1} << bits) > sparse_address_space / 8)
        --bits;
    return bits;
}

uint32_t ArenaBlockSize(uint64_t alignment, uint64_t max_storage_buffer_range) {
    // This is the table size for one-byte blocks, 2^43 bytes; dividing it by the block size gives
    // the real table size.
    const uint64_t total_entry_bytes = (uint64_t{1} << BufferCache::kGuestBits) * 8;
    // The smallest power-of-two block whose table fits one binding.
    uint64_t table_fit = 1;
    // Rounding the quotient up before bit_ceil keeps the table within the range when the division
    // is inexact. A range of 128 MiB gives 2^43 / 2^27 = 65536, so 64 KiB blocks. A range of 4 GiB
    // - 1 gives 2049, rounded to 4096, and the 16 KiB minimum decides instead.
    if (max_storage_buffer_range != 0)
        table_fit = std::bit_ceil((total_entry_bytes + max_storage_buffer_range - 1) / max_storage_buffer_range);
    uint64_t size = std::max<uint64_t>({alignment, 16384, table_fit});
    if (alignment != 0 && size % alignment != 0)
        size += alignment - size % alignment;
    // Block indices are turned into addresses and back by shifts of block_bits, which holds only
    // for a power of two.
    ASSERT_MSG(std::has_single_bit(size), "Sparse block size {} is not a power of 2", size);
    return static_cast<uint32_t>(size);
}

BufferCache::BufferCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_, Vulkan::Runtime& runtime_,
                         AmdGpu::Liverpool* liverpool_, TextureCache& texture_cache_, PageManager& page_manager_)
    : instance(instance_), scheduler(scheduler_), runtime(runtime_), staging_pool(runtime_.GetStaging()),
      liverpool(liverpool_), memory_manager(&Core::MemoryManager::Instance()), texture_cache(texture_cache_),
      memory_tracker(&page_manager_),
      stream_buffer(instance_, scheduler_, MemoryType::Stream, kStreamBufferSize),
      gds_buffer(instance_, 0, kGdsBufferSize, MemoryType::Stream, "GDS Buffer"), bind_semaphore(instance_) {
    const vk::Device device = instance.GetDevice();
    allocate_memory = [device](uint64_t size, uint32_t type) {
        return device.allocateMemory(vk::MemoryAllocateInfo{size, type});
    };

    // Adapted to the device: pages also limited by the sparse address space, blocks large enough for the BDA
    // table to be bound whole (64 KiB blocks and a 128 MiB table where storage bindings reach 128 MiB).
    sparse_address_space = instance.GetLimits().sparseAddressSpaceSize;
    const uint64_t max_buffer = instance.GetVk13Properties().maxBufferSize;
    arena_page_bits = ArenaPageBits(max_buffer, sparse_address_space);
    arena_page_size = uint64_t{1} << arena_page_bits;
    // Pages of 4 GiB give 2^(40 - 32) = 256 of them, pages of 1 GiB give 1024.
    arena_page_count = uint64_t{1} << (kGuestBits - arena_page_bits);
    if (arena_page_bits < 32) {
        LOG_INFO("Render.Vulkan", "Buffer arenas of {} MiB (driver buffer limit {} MiB)", arena_page_size / kMiB,
                 max_buffer / kMiB);
    }
    arena_pages.Reset(arena_page_count);

    // No buffer is created from this description; it only asks for memory requirements. The sparse
    // flags and usage have to match those of real arenas, or the alignment and memory types could
    // differ.
    const vk::BufferCreateInfo probe{vk::BufferCreateFlagBits::eSparseBinding |
                                         vk::BufferCreateFlagBits::eSparseResidency,
                                     arena_page_size, kBufferUsage, vk::SharingMode::eExclusive};
    const vk::MemoryRequirements2 requirements =
        device.getBufferMemoryRequirements(vk::DeviceBufferMemoryRequirements{&probe});
    block_size = ArenaBlockSize(requirements.memoryRequirements.alignment,
                                instance.GetLimits().maxStorageBufferRange);
    // With 64 KiB blocks and 4 GiB pages: block_bits is 16, a page has 65536 blocks and
    // page_block_shift is 16, so block 70000 lies in page 1.
    block_bits = static_cast<uint32_t>(std::countr_zero(block_size));
    blocks_per_page = static_cast<uint32_t>(arena_page_size / block_size);
    page_block_shift = static_cast<uint32_t>(arena_page_bits) - block_bits;

    const auto types =
        ChooseArenaMemoryTypes(instance.GetMemoryProperties(), requirements.memoryRequirements.memoryTypeBits);
    ASSERT_MSG(types.has_value(), "No device-local memory type for buffer arenas");
    device_memory_type = types->device;
    has_system_fallback = types->system.has_value();
    system_memory_type = types->system.value_or(0);

    std::printf("GPU: buffer arena blocks of %u KiB, %s\n", block_size / 1024,
                has_system_fallback ? "system memory fallback available" : "no system memory fallback");

    // TotalBlocks() depends on block_bits, so the fault manager and the table can be made only
    // after the block size is settled.
    fault_manager = std::make_unique<FaultManager>(instance, scheduler, runtime, *this, block_bits, TotalBlocks());
    bda_pagetable_buffer =
        std::make_unique<Buffer>(instance, 0, TotalBlocks() * 8, MemoryType::DeviceLocal, "BDA Page Table Buffer");
    // Entries start at zero and are filled as blocks become resident. When the host cannot clear
    // the buffer directly, a GPU fill is recorded instead.
    if (!bda_pagetable_buffer->ZeroFromHost())
        runtime.FillBuffer(bda_pagetable_buffer.get(), 0, TotalBlocks() * 8, 0);
}

// The flag is cleared first, so a deferred arena release that runs from here on returns without
// touching arena_buffers or the byte count.
BufferCache::~BufferCache() {
    *alive = false;
    // Arena buffers and the tables may still be in use by submitted work.
    scheduler.Finish();
    // Blocks stay resident while the cache lives; with it their memory goes, after the buffers bound to it.
    arena_buffers.clear();
    std::vector<vk::DeviceMemory> memories;
    // Runs made resident by one EnsureResident call share one allocation, so handles are collected
    // without duplicates and each is freed once.
    for (const Backing& backing : backings) {
        if (std::find(memories.begin(), memories.end(), backing.memory) == memories.end())
            memories.push_back(backing.memory);
    }
    for (const vk::DeviceMemory memory : memories)
        instance.GetDevice().freeMemory(memory);
}

void BufferCache::ProcessFaultBuffer() {
    fault_manager->ProcessFaultBuffer();
}

Buffer* BufferCache::CreateArena(uint64_t base, uint64_t size) {
    // The device's sparse address space bounds the arena buffers alive at once; it is not checked by every
    // validation layer, so the cache keeps the count and stops with the figures before it would be exceeded.
    ASSERT_MSG(live_arena_bytes + size <= sparse_address_space,
               "Buffer arenas exceed the device's sparse address space (sparseAddressSpaceSize {} MiB): {} MiB "
               "live, {} MiB more asked at guest address {:#x}",
               sparse_address_space / kMiB, live_arena_bytes / kMiB, size / kMiB, base);
    // The bytes stay counted until the buffer is really destroyed, so during a migration the old
    // and the new buffer both count.
    live_arena_bytes += size;
    // The slot starts with no pages; AssignPage counts them. The returned pointer stays valid as
    // the deque grows, because the slot owns the buffer through a unique_ptr.
    ArenaSlot& slot = arena_buffers.emplace_back();
    slot.buffer = std::make_unique<Buffer>(instance, base, size, MemoryType::Sparse);
    return slot.buffer.get();
}

// Keeps each slot's page count equal to the table entries pointing at it. Assigning the same
// buffer again changes nothing, which lets GetArena assign p and q even when they are the same
// page without counting it twice.
void BufferCache::AssignPage(uint64_t page, Buffer* buffer) {
    Buffer* const previous = arena_pages[page];
    if (previous == buffer)
        return;
    arena_pages[page] = buffer;
    for (ArenaSlot& slot : arena_buffers) {
        if (slot.buffer.get() == buffer)
            ++slot.pages;
    }
    if (previous == nullptr)
        return;
    for (size_t i = 0; i < arena_buffers.size(); ++i) {
        ArenaSlot& slot = arena_buffers[i];
        // The decrement runs only for the slot of the previous buffer. If that buffer serves pages
        // 4 and 5 and page 5 moves away, its count drops from 2 to 1 and it lives on for page 4.
        if (slot.buffer.get() != previous || --slot.pages != 0)
            continue;
        // No page serves from it any more: it goes once the GPU has passed the work recorded against it so far.
        scheduler.DeferOperation([this, i, token = alive] {
            // The token is a shared copy of the flag, so it can be read even after the cache is
            // gone.
            if (!*token)
                return;
            ArenaSlot& done = arena_buffers[i];
            live_arena_bytes -= done.buffer->SizeBytes();
            // Only the buffer goes; the empty slot stays in the deque so that indices captured by
            // other pending releases still name the right slots.
            done.buffer.reset();
        });
    }
}

const Buffer* BufferCache::GetArena(uint64_t first_block, uint64_t last_block) {
    const uint64_t p = first_block >> page_block_shift;
    const uint64_t q = last_block >> page_block_shift;
    // The subtraction is unsigned, so a last block in an earlier page than the first wraps to a
    // huge value and fails here too.
    ASSERT_MSG(q - p <= 1, "Buffer request cannot span more than two VA arena pages");
    // Equal entries mean either one buffer serves the whole request or neither page has one. In
    // the second case a new arena covers just the requested page or pages.
    if (arena_pages[p] == arena_pages[q]) {
        if (arena_pages[p] != nullptr)
            return arena_pages[p];
        const uint64_t base = (first_block / blocks_per_page * blocks_per_page) << block_bits;
        // The base is rounded down to the start of page p, and the size is one page when p equals
        // q, else two.
        Buffer* const arena = CreateArena(base, (q - p + 1) * arena_page_size);
        AssignPage(p, arena);
        AssignPage(q, arena);
        return arena;
    }

    // The two pages belong to different buffers, or one to none. The new buffer covers exactly these two pages
    // (buffers that reached further keep serving their other pages), so no buffer grows beyond two pages.
    LOG_WARNING("Render", "Migrating arena");
    const uint64_t base = p << arena_page_bits;
    Buffer* const arena = CreateArena(base, 2 * arena_page_size);
    const uint64_t range_begin = base >> block_bits;
    const uint64_t range_end = (base + 2 * arena_page_size) >> block_bits;
    // The reference points into pending_binds and must not be used after another BindsOf call that
    // adds an entry; nothing in this branch makes one.
    ArenaBinds& binds = BindsOf(arena);
    std::vector<BdaRun> runs;
    // Memory is rebound, not copied: every resident run that overlaps the two pages is clipped to
    // them and bound to the new buffer. With 64 KiB blocks, a run from block 65000 and a range
    // starting at 65536, the bind starts at buffer offset 0 and 536 blocks further into the run's
    // memory.
    for (auto it = backings.FirstEndingAbove(range_begin); it != backings.end() && it->begin < range_end; ++it) {
        const uint64_t begin = std::max(it->begin, range_begin);
        const uint64_t end = std::min(it->end, range_end);
        binds.binds.push_back(vk::SparseMemoryBind{(begin - range_begin) << block_bits, (end - begin) << block_bits,
                                                   it->memory, it->memory_offset + ((begin - it->begin) << block_bits),
                                                   {}});
        runs.push_back({begin, end});
    }
    AssignPage(p, arena);
    AssignPage(q, arena);
    // Resident blocks move to the new buffer's addresses, so that the old buffer can go.
    if (!runs.empty())
        WriteBdaEntries(arena, runs);
    return arena;
}

// Finds or adds the bind queue of an arena, giving one entry per buffer in the next sparse
// operation. Adding an entry can move the others, so earlier references do not survive it.
BufferCache::ArenaBinds& BufferCache::BindsOf(const Buffer* arena) {
    for (ArenaBinds& entry : pending_binds) {
        if (entry.buffer == arena)
            return entry;
    }
    return pending_binds.emplace_back(ArenaBinds{arena, {}});
}

// Packs the entries of all runs back to back in staging and scatters them with one copy region per
// run. Runs [10, 12) and [20, 21) need 24 bytes: 16 go to table offset 80 and 8 to offset 160.
// Callers pass at least one non-empty run.
void BufferCache::WriteBdaEntries(const Buffer* arena, const std::vector<BdaRun>& runs) {
    uint64_t entries = 0;
    for (const BdaRun& run : runs)
        entries += run.end - run.begin;
    const Vulkan::StagingBufferRef staging = staging_pool.Request(entries * 8, MemoryType::HostUncached);
    const uint64_t arena_address = arena->BufferDeviceAddress();
    const uint64_t arena_base = arena->GuestAddress();
    boost::container::small_vector<vk::BufferCopy, 8> copies;
    uint64_t written = 0;
    for (const BdaRun& run : runs) {
        const uint64_t first = staging.offset + written * 8;
        for (uint64_t block = run.begin; block < run.end; ++block) {
            // The block's guest address less the arena's base is its offset in the buffer, so
            // every block has to lie inside the arena.
            const uint64_t address = arena_address + ((block << block_bits) - arena_base);
            std::memcpy(staging.mapped + (written++) * 8, &address, 8);
        }
        copies.push_back(vk::BufferCopy{first, run.begin * 8, (run.end - run.begin) * 8});
    }
    staging.buffer->Flush(staging.offset, entries * 8);
    runtime.CopyBuffer(staging.buffer, bda_pagetable_buffer.get(), {copies.data(), copies.size()});
}

// Expects the arena that GetArena returned for these blocks: bind offsets are taken from its base,
// and blocks already in backings are assumed to be bound to it.
void BufferCache::EnsureResident(const Buffer* arena, uint64_t first_block, uint64_t last_block) {
    const uint64_t range_end = last_block + 1;
    IntervalList<Interval> missing;
    uint64_t position = first_block;
    // Walks the resident runs in order and collects the gaps between them. For blocks 10 to 19
    // with [12, 14) and [16, 30) resident, the gaps are [10, 12) and [14, 16); position ends at
    // 30, so no tail is added.
    for (auto it = backings.FirstEndingAbove(first_block); it != backings.end() && it->begin < range_end; ++it) {
        if (it->begin > position)
            missing.Add({position, it->begin});
        position = std::max(position, it->end);
    }
    if (position < range_end)
        missing.Add({position, range_end});
    if (missing.Empty())
        return;
    uint64_t n = 0;
    for (const Interval& run : missing)
        n += run.end - run.begin;

    const auto start = ZeltorStats::enabled ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const uint64_t bytes = n * block_size;
    auto [result, memory] = allocate_memory(bytes, device_memory_type);
    bool from_device = result == vk::Result::eSuccess;
    // Only running out of device memory leads to the fallback. Other errors, or a failed second
    // attempt, end in AllocationFailed, which does not return, so the totals count successful
    // allocations only.
    if (result == vk::Result::eErrorOutOfDeviceMemory && has_system_fallback) {
        // The total is still zero only before the first fallback block, so the notice is not
        // repeated for later ones.
        if (system_arena_bytes == 0) {
            std::printf("GPU: device memory exhausted (%llu MiB of buffer arena blocks): new blocks use system "
                        "memory\n",
                        static_cast<unsigned long long>(device_arena_bytes / kMiB));
        }
        std::tie(result, memory) = allocate_memory(bytes, system_memory_type);
    }
    if (result != vk::Result::eSuccess)
        AllocationFailed(bytes, result);
    (from_device ? device_arena_bytes : system_arena_bytes) += bytes;
    const uint64_t total = device_arena_bytes + system_arena_bytes;
    // The threshold starts at zero, so the first allocation reports; after that a line appears
    // once the total has grown by another kArenaReportStep.
    if (total >= next_arena_report) {
        next_arena_report = total + kArenaReportStep;
        std::printf("GPU: buffer arena blocks %llu MiB in device memory, %llu MiB in system memory (device usage "
                    "%llu MiB)\n",
                    static_cast<unsigned long long>(device_arena_bytes / kMiB),
                    static_cast<unsigned long long>(system_arena_bytes / kMiB),
                    static_cast<unsigned long long>(instance.GetDeviceMemoryUsage() / kMiB));
    }

    ArenaBinds& binds = BindsOf(arena);
    std::vector<BdaRun> runs;
    const uint64_t arena_base = arena->GuestAddress();
    // The gaps share the allocation one after another: with 64 KiB blocks, gaps [10, 12) and [14,
    // 16) sit at offsets 0 and 128 KiB.
    uint64_t offset = 0;
    for (const Interval& run : missing) {
        backings.Add(Backing{run.begin, run.end, memory, offset});
        // Counted block by block because a run may cross a 256 MiB region boundary; the key is the
        // guest address shifted right by 28.
        for (uint64_t block = run.begin; block < run.end; ++block)
            resident_by_region[(block << block_bits) >> 28] += block_size;
        resident_by_use[residency_tag] += (run.end - run.begin) << block_bits;
        LOG_INFO("Render", "Making range start={}, end={} resident", run.begin, run.end);
        // The bind is only queued here. The table copy recorded below writes addresses and does
        // not touch the new memory itself.
        binds.binds.push_back(vk::SparseMemoryBind{(run.begin << block_bits) - arena_base,
                                                   (run.end - run.begin) << block_bits, memory, offset, {}});
        runs.push_back({run.begin, run.end});
        offset += (run.end - run.begin) << block_bits;
    }
    WriteBdaEntries(arena, runs);
    if (ZeltorStats::enabled) {
        ZeltorStats::t_resident.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                    std::chrono::steady_clock::now() - start)
                                                                    .count()),
                                          std::memory_order_relaxed);
    }
}

void BufferCache::AllocationFailed(uint64_t size, vk::Result result) {
    std::printf("GPU: buffer arena allocation of %llu KiB failed (%s; %llu MiB device, %llu MiB system so far)\n",
                static_cast<unsigned long long>(size / 1024), Vulkan::ResultName(result).c_str(),
                static_cast<unsigned long long>(device_arena_bytes / kMiB),
                static_cast<unsigned long long>(system_arena_bytes / kMiB));
    // Flushed so that the figures are not lost in the output buffer when the process stops.
    std::fflush(stdout);
    Vulkan::Check(result);
    // The function is declared noreturn; coming back would let EnsureResident bind memory that was
    // never allocated.
    UNREACHABLE();
}

void BufferCache::SubmitPendingArenaBinds(Vulkan::SubmitInfo& info) {
    if (pending_binds.empty())
        return;
    std::vector<vk::SparseBufferMemoryBindInfo> buffer_binds;
    buffer_binds.reserve(pending_binds.size());
    // The bind infos point at the arrays inside pending_binds, which therefore must stay unchanged
    // until bindSparse has returned.
    for (const ArenaBinds& entry : pending_binds) {
        buffer_binds.push_back(vk::SparseBufferMemoryBindInfo{entry.buffer->Handle(),
                                                              static_cast<uint32_t>(entry.binds.size()),
                                                              entry.binds.data()});
    }
    // One new timeline value links the two queues: the sparse operation signals it and the
    // submission waits for it. A timeline semaphore allows the wait to be set up before the signal
    // is submitted.
    const uint64_t tick = bind_semaphore.NextTick();
    info.AddWait(bind_semaphore.Handle(), tick);
    const vk::Semaphore signal = bind_semaphore.Handle();
    const vk::TimelineSemaphoreSubmitInfo timeline{0, nullptr, 1, &tick};
    const vk::BindSparseInfo bind{0, nullptr, static_cast<uint32_t>(buffer_binds.size()), buffer_binds.data(),
                                  0,     nullptr, 0,
                                  nullptr, 1,     &signal, &timeline};
    vk::Result result;
    {
        // The sparse queue may be the queue every scheduler submits to, from its own thread: queue operations
        // are serialised with their submissions.
        std::lock_guard lock{Vulkan::Scheduler::submit_mutex};
        result = instance.GetSparseBindingQueue().bindSparse(bind, {});
    }
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
    pending_binds.clear();
    pending_binds.shrink_to_fit();
}

}  // namespace VideoCore
