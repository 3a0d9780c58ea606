// The GPU-side hub of the renderer. The command processor hands it every draw, dispatch, fill, copy and submission
// event; the memory manager reports guest mappings, unmappings and processor invalidations; the page manager routes
// processor faults on watched pages here. Built over a device it owns the page manager, the buffer and texture
// caches and, with a command processor, the pipeline cache, and records draws and dispatches through the draw
// scheduler. Built bare (tests of the memory and fault paths) it owns nothing and keeps only the GPU-mapped ranges.
// Virtual, so that tests can observe the calls.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <new>
#include <mutex>
#include <shared_mutex>
#include <source_location>

#include <boost/icl/interval_set.hpp>
#include <fmt/format.h>

#include "core/memory.h"
#include "video_core/buffer_cache/guest_memory_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/device/vk_gpu_side_thread.h"
#include "video_core/texture_cache/guest_image_cache.h"

namespace AmdGpu {
struct Regs;
class Liverpool;
}

namespace VideoCore {
// What a rasterizer built over a device owns: the page manager and the caches (vk_rasterizer_caches.h).
class RasterizerCaches {
public:
    virtual ~RasterizerCaches() = default;
    virtual void OnGpuMap(uint64_t address, uint64_t size) = 0;
};
}  // namespace VideoCore

namespace Vulkan {

class Instance;
class PipelineCache;
class Runtime;
class Scheduler;
class Rasterizer;
struct PreparedDraw;
enum class MarkerKind;  // vk_rasterizer_diagnostics.h

// What the command processor waits on of the draw scheduler. Bare, there is nothing to wait for: the waits return
// at once and a signal after host copies runs at once; over a device they reach the draw scheduler.
class SchedulerWaits {
public:
    virtual ~SchedulerWaits() = default;

    template <typename Func>
    void SignalAfterHostCopies(Func&& func) {
        WaitHostCopies();
        std::forward<Func>(func)();
    }
    virtual void WaitDeferredSignals() {}
    virtual void WaitHostCopies() {}
};

class Rasterizer : public Core::MemoryObserver {
public:
    // A packet copy's action, run in draw order.
    using InOrderCallback = void (*)(Rasterizer& rasterizer, const uint8_t* data);

    // Owns nothing: faults and memory events reach whatever caches are set.
    Rasterizer();
    // Builds the page manager, then the buffer cache and the texture cache, on the draw scheduler and its copy
    // engine; with a command processor also the pipeline cache, and then registers with the command processor
    // (unless ZELTOR_NULL_GPU is on) and the memory manager. The destructor undoes the registrations first.
    Rasterizer(const Instance& instance, Scheduler& draw_scheduler, Runtime& runtime, AmdGpu::Liverpool* liverpool);
    virtual ~Rasterizer();
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;
    // Null unless built over a device.
    VideoCore::RasterizerCaches* Caches() const { return caches_.get(); }

    // Guest memory. Registering tells the page manager of a new GPU-visible mapping; mapping and unmapping keep the
    // set of GPU-mapped guest ranges.
    virtual void RegisterMemory(uint64_t address, uint64_t size) {
        if (caches_ != nullptr) caches_->OnGpuMap(address, size);
    }
    virtual void MapMemory(uint64_t address, uint64_t size) {
        std::unique_lock lock(mapped_mutex);
        mapped_ranges.insert(Interval::right_open(address, address + size));
    }
    virtual void UnmapMemory(uint64_t address, uint64_t size) {
        DrainDrawPipe(kDrainRasterizer);
        if (buffer_cache != nullptr) buffer_cache->InvalidateMemory(address, size, false);
        if (texture_cache != nullptr) texture_cache->UnmapMemory(address, size);
        std::unique_lock lock(mapped_mutex);
        mapped_ranges.erase(Interval::right_open(address, address + size));
    }
    // Whether [address, address + size) lies inside the GPU-mapped ranges; false for size 0.
    bool IsMapped(uint64_t address, uint64_t size) const {
        if (size == 0) return false;
        const Interval range = Interval::right_open(address, address + size);
        std::shared_lock lock(mapped_mutex);
        const auto it = mapped_ranges.find(address);
        return it != mapped_ranges.end() && boost::icl::contains(*it, range);
    }
    // Callers need no result: a range outside the GPU-mapped ones is left alone.
    virtual void InvalidateMemory(uint64_t address, uint64_t size, bool /*from_gpu*/) {
        DrainDrawPipe(kDrainRasterizer);
        if (!IsMapped(address, size)) return;
        if (texture_cache != nullptr) {
            texture_cache->ResolveReadbacks(address, size, IsGpuSideThread(), VideoCore::ReadbackSource::CpuWrite);
            texture_cache->InvalidateMemory(address, size);
        }
        if (buffer_cache != nullptr) buffer_cache->InvalidateMemory(address, size, IsGpuSideThread());
    }
    // The host wrote guest memory directly (more than 8 bytes): images over it may be stale.
    virtual void NoteBackingWrite(uint64_t address, uint64_t size) {
        if (texture_cache != nullptr) texture_cache->NoteBackingWrite(address, size);
    }
    // A value a queued packet will write at `address`; counted until that packet has run. Without a draw pipe
    // every packet runs before the call returns, so nothing stays pending.
    virtual void NotePendingGpuWrite(uint64_t address, uint64_t bytes);
    // Whether a GPU write noted and not yet run overlaps the range.
    bool PendingWriteOverlaps(uint64_t address, uint64_t size) const;
    // The draw scheduler's pre-submit step: a submission on the command-processor thread drains the draw pipe.
    void DrainBeforeSubmit();

    // Commands of the command processor. Without a device (or without a command processor) they do nothing.
    virtual void Draw(bool indexed, uint32_t index_offset, const PreparedDraw* prepared);
    virtual void DrawIndirect(bool indexed, uint64_t base, uint32_t offset, uint32_t stride, uint32_t max_count,
                              uint64_t count_address, uint16_t base_vertex_reg, uint16_t start_instance_reg);
    virtual void DispatchDirect();
    virtual void DispatchIndirect(uint64_t address, uint32_t offset, uint32_t size);
    // Fills `bytes` at `address` (or at GDS offset `address`) with `value`.
    virtual void FillBuffer(uint64_t address, uint32_t bytes, uint32_t value, bool in_gds);
    // Copies `bytes` between guest memory and GDS in the directions the flags give.
    virtual void CopyBuffer(uint64_t dst, uint64_t src, uint32_t bytes, bool dst_gds, bool src_gds);
    // The GDS dword at byte offset `gds_offset`, once the GPU writes queued before have run; 0 out of range.
    virtual uint32_t ReadDataFromGds(uint32_t gds_offset);
    virtual void ProcessDownloadImages() {
        DrainDrawPipe(kDrainRasterizer);
        if (texture_cache != nullptr) texture_cache->ProcessDownloadImages();
    }
    // Whether draws count the samples that pass the depth test (built over a device with a command processor).
    virtual bool CountsOcclusion() const;
    // The samples that passed in every draw recorded so far; waits until the GPU has run them.
    virtual uint64_t OcclusionSamples();
    // A draw or dispatch that raised an error: logged, its partial binding state dropped.
    virtual void OnCommandFailed(const char* reason);

    // Ordering and submission.
    // Waits until the draw pipe has recorded every posted packet; nothing without a pipe or off the
    // command-processor thread. The wait statistics count the wait under the file and line of `where`, the
    // caller's.
    virtual void DrainDrawPipe(uint32_t reason, std::source_location where = std::source_location::current());
    // Submits the recorded work and waits until the GPU has run it.
    virtual void Finish();
    // Submits the recorded work; returns the tick that submission signals (0 bare).
    virtual uint64_t Flush();
    // After each submission: the fault buffer, GPU-written images back to guest memory, unused images collected,
    // the staging pool's frame tick.
    virtual void OnSubmit();
    // After each graphics submission: keeps draw preparation's submission alive until the pipe has passed it.
    virtual void RetireSubmission();
    // True on the command-processor thread and on threads that flagged themselves GPU-side.
    static bool IsGpuSideThread() { return GpuSideThread::Is() || DrawPipe::on_stage_b; }
    // Whether `thread_id` is the thread that records GPU work: the draw pipe's when it exists, else the command
    // processor's.
    bool IsGpuSideThreadId(uint64_t thread_id) const;
    static void SetGpuSideThread(bool gpu_side) { GpuSideThread::Set(gpu_side); }

    // A processor write to a watched page: GPU data of it is read back (unless the write is at a no-wait site) and
    // the page and the window around it become CPU-modified. Handled when the 8 bytes are GPU-mapped.
    virtual bool OnWriteFault(uint64_t address, bool is_gpu_side_thread, bool no_wait) {
        const bool fast = !is_gpu_side_thread && no_wait && IsMapped(address, 8) && buffer_cache != nullptr &&
                          buffer_cache->NoWaitWrite(address);
        if (!fast) {
            DrainDrawPipe(kDrainRasterizer);
            DrainDrawPipe(kDrainRasterizer);
            if (!IsMapped(address, 8)) return false;
            if (texture_cache != nullptr)
                texture_cache->ResolveReadbacks(address, 8, is_gpu_side_thread, VideoCore::ReadbackSource::CpuWrite);
            if (buffer_cache != nullptr) buffer_cache->InvalidateMemory(address, 8, is_gpu_side_thread);
        }
        if (texture_cache != nullptr) texture_cache->InvalidateMemory(address, 8);
        if (buffer_cache != nullptr) buffer_cache->ExtendWriteFault(address);
        return true;
    }
    // Makes GPU-written data of the range visible to the processor. Only GPU-modified pages have data to read
    // back.
    virtual bool ReadMemory(uint64_t address, uint64_t size, bool is_gpu_side_thread) {
        DrainDrawPipe(kDrainRasterizer);
        if (!IsMapped(address, size)) return false;
        if (texture_cache != nullptr)
            texture_cache->ResolveReadbacks(address, size, is_gpu_side_thread, VideoCore::ReadbackSource::CpuRead);
        if (buffer_cache != nullptr && buffer_cache->IsRegionGpuModified(address, size))
            buffer_cache->ReadMemory(address, size, false, is_gpu_side_thread);
        return true;
    }
    // Runs `callback` on a copy of `data` after every earlier draw: queued on the draw pipe (true) or, with no pipe,
    // with markers on, or with the mask's bits switched off, at once after draining (false).
    virtual bool RunInOrder(InOrderCallback callback, const void* data, uint32_t bytes, uint64_t mask);

    // Debug labels in the recorded work (ZELTOR_VK_MARKERS, and only where the loader offers the label entry
    // points); no effect on results. Each first waits for the draw pipe, so that the draws posted before a marker
    // are recorded before its label. `from_guest`: the game's marker packets; otherwise the system's own passes.
    virtual void ScopeMarkerBegin(const std::string_view& label, bool from_guest);
    virtual void ScopeMarkerEnd(bool from_guest);
    virtual void ScopedMarkerInsert(const std::string_view& label, bool from_guest);
    // `color` is 0xAARRGGBB.
    virtual void ScopedMarkerInsertColor(const std::string_view& label, uint32_t color, bool from_guest);

    // Runs one draw or dispatch; an error it raises (a full fixed-capacity list among them: their bad_alloc is the
    // standard one with this Boost) is reported and the command skipped.
    template <typename Func>
    void RunCommand(Func&& func) {
        try {
            std::forward<Func>(func)();
        } catch (const std::exception& e) {
            OnCommandFailed(e.what());
        }
    }

    // The register file draw code on this thread reads (null: the command processor's live file), and the compute
    // block of the dispatch being recorded (null: the command processor's current one).
    static inline thread_local AmdGpu::Regs* stage_regs = nullptr;
    static inline thread_local const std::array<uint32_t, 80>* stage_cs = nullptr;

    // Counts of what the draw path did, for tests and statistics.
    struct Counters {
        std::atomic<uint64_t> draws{0};
        std::atomic<uint64_t> dispatches{0};
        std::atomic<uint64_t> recorded_draws{0};
        std::atomic<uint64_t> recorded_dispatches{0};
        std::atomic<uint64_t> skipped{0};  // left to the implementer: logged once and skipped
        std::atomic<uint64_t> failed{0};   // reported through OnCommandFailed
    };
    Counters counters;

    // The device-side state; null when built bare.
    struct Gpu;
    Gpu* GetGpu() const { return gpu_.get(); }
    // Null unless built over a device with a command processor.
    PipelineCache* GetPipelineCache() const;

    // Brackets `func` with a label when markers are on (the callable comes first so the arguments can be variadic).
    template <typename Func, typename... Args>
    void ScopeMarker(Func&& func, fmt::format_string<Args...> format, Args&&... args) {
        if (!markers) {
            std::forward<Func>(func)();
            return;
        }
        const std::string label = fmt::format(format, std::forward<Args>(args)...);
        ScopeMarkerBegin(label, false);
        std::forward<Func>(func)();
        ScopeMarkerEnd(false);
    }

    // Read by the command processor: the optional draw pipe and draw preparation, the scheduler, the markers switch.
    DrawPipe* draw_pipe = nullptr;
    // Set by whoever builds the buffer cache; null: nothing GPU-side holds guest memory.
    VideoCore::GuestMemoryCache* buffer_cache = nullptr;
    // Set by whoever builds the texture cache (after the buffer cache); null: no images.
    VideoCore::GuestImageCache* texture_cache = nullptr;
    DrawPreparation* draw_preparation = nullptr;
    SchedulerWaits* scheduler = &scheduler_;
    // The command processor it is registered with, when built over one.
    AmdGpu::Liverpool* liverpool = nullptr;
    bool markers = false;

private:
    using Interval = boost::icl::interval<uint64_t>::interval_type;

    void RecordMarker(MarkerKind kind, std::string_view label, uint32_t color, bool from_guest,
                      std::source_location where = std::source_location::current());

    SchedulerWaits scheduler_;
    bool registered_ = false;
    mutable std::shared_mutex mapped_mutex;
    boost::icl::interval_set<uint64_t> mapped_ranges;
    // After the scheduler shim, so that it goes first.
    std::unique_ptr<SchedulerWaits> device_scheduler_;
    // Last but one, so that it goes first but one: its page manager routes faults to the members above until it is
    // gone.
    std::unique_ptr<VideoCore::RasterizerCaches> caches_;
    // Last: the pipeline cache and the draw state, which use the caches.
    std::unique_ptr<Gpu> gpu_;
};

}  // namespace Vulkan
