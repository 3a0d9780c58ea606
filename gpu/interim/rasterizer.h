// Temporary forms of the rasterizer, its scheduler, draw pipe and draw preparation, and the texture cache, until
// those subsystems are built: the interfaces that the memory manager, the command processor and the page manager's
// fault routing call, doing nothing beyond keeping the GPU-mapped guest ranges and the GPU-side thread flag, and
// handing faults, memory events and the end of each submission to the buffer and texture caches when they are set.
// Built over a device, it owns the page manager and both caches; built bare (the booted program), it owns none.
// Virtual, so that tests can observe the calls. The rasterizer has no draw pipe and no draw preparation here (both
// null), so everything it is asked to run in order runs at once on the caller.
#pragma once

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

#include <boost/icl/interval_set.hpp>
#include <fmt/format.h>

#include "gpu/interim/guest_memory_cache.h"
#include "gpu/interim/gpu_side_thread.h"
#include "gpu/interim/guest_image_cache.h"

namespace AmdGpu {
struct Regs;
class Liverpool;
}

namespace VideoCore {
// What a rasterizer built over a device owns: the page manager and the caches (gpu/interim/gpu_caches.h).
class RasterizerCaches {
public:
    virtual ~RasterizerCaches() = default;
    virtual void OnGpuMap(uint64_t address, uint64_t size) = 0;
};
}  // namespace VideoCore

namespace Vulkan {

class Instance;
class Runtime;
class Scheduler;
class Rasterizer;

// The ordered recorder and submitter of GPU work. Without a device there is nothing to wait for: the waits return
// at once and a signal after host copies runs at once.
class SchedulerSeam {
public:
    virtual ~SchedulerSeam() = default;
    // Times a thread had to synchronise with the recorder; read and reset by the frame statistics report.
    static inline std::atomic<uint64_t> direct_recordings{0};

    template <typename Func>
    void SignalAfterHostCopies(Func&& func) {
        WaitHostCopies();
        std::forward<Func>(func)();
    }
    virtual void WaitDeferredSignals() {}
    virtual void WaitHostCopies() {}
};

// The rasterizer's ring of draw packets: monotonic publish and consume positions; packets are outstanding while the
// consume position lags.
class DrawPipe {
public:
    std::atomic<uint64_t> publish_position{0};
    std::atomic<uint64_t> consume_position{0};
    // True on the pipe's own thread.
    static inline thread_local bool on_stage_b = false;

    bool HasPending() const {
        return consume_position.load(std::memory_order_acquire) < publish_position.load(std::memory_order_acquire);
    }
};

// A draw prepared ahead of the command processor.
struct PreparedDraw {};

// Prepares the draws of graphics submissions on worker threads.
class DrawPreparation {
public:
    struct Submission {
        uint64_t sequence = 0;
    };

    virtual ~DrawPreparation() = default;
    virtual void BeginSubmission(uint64_t /*sequence*/, const AmdGpu::Regs& /*regs*/, uint64_t /*state_hash*/) {}
    // Null when preparation is switched off.
    virtual std::shared_ptr<Submission> Build(std::span<const uint32_t> /*dcb*/) { return nullptr; }
    virtual void EndSubmission() {}
    virtual void Enqueue(uint64_t sequence, std::shared_ptr<Submission> submission) {
        if (submission) submission->sequence = sequence;
    }
    virtual const PreparedDraw* NextDraw() { return nullptr; }
};

class Rasterizer {
public:
    // A packet copy's action, run in draw order.
    using InOrderCallback = void (*)(Rasterizer& rasterizer, const uint8_t* data);

    // Owns nothing: faults and memory events reach whatever caches are set.
    Rasterizer() = default;
    // Builds the page manager, then the buffer cache and the texture cache, on the draw scheduler and its copy
    // engine, and installs the before-submit hook; the destructor takes them down (gpu/interim/gpu_caches.cpp).
    Rasterizer(const Instance& instance, Scheduler& draw_scheduler, Runtime& runtime, AmdGpu::Liverpool* liverpool);
    virtual ~Rasterizer() = default;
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
        if (texture_cache != nullptr) texture_cache->UnmapMemory(address, size);
        if (buffer_cache != nullptr) buffer_cache->InvalidateMemory(address, size, false);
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
    virtual void InvalidateMemory(uint64_t address, uint64_t size, bool /*from_gpu*/) {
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
    virtual void NotePendingGpuWrite(uint64_t /*address*/, uint64_t /*bytes*/) {}

    // Commands of the command processor.
    virtual void Draw(bool /*indexed*/, uint32_t /*index_offset*/, const PreparedDraw* /*prepared*/) {}
    virtual void DrawIndirect(bool /*indexed*/, uint64_t /*base*/, uint32_t /*offset*/, uint32_t /*stride*/,
                              uint32_t /*max_count*/, uint64_t /*count_address*/, uint16_t /*base_vertex_reg*/,
                              uint16_t /*start_instance_reg*/) {}
    virtual void DispatchDirect() {}
    virtual void DispatchIndirect(uint64_t /*address*/, uint32_t /*offset*/, uint32_t /*size*/) {}
    virtual void FillBuffer(uint64_t /*address*/, uint32_t /*bytes*/, uint32_t /*value*/, bool /*in_gds*/) {}
    virtual void CopyBuffer(uint64_t /*dst*/, uint64_t /*src*/, uint32_t /*bytes*/, bool /*dst_gds*/,
                            bool /*src_gds*/) {}
    virtual uint32_t ReadDataFromGds(uint32_t /*gds_offset*/) { return 0; }
    virtual void ProcessDownloadImages() {
        if (texture_cache != nullptr) texture_cache->ProcessDownloadImages();
    }
    virtual void OnCommandFailed(const char* /*reason*/) {}

    // Ordering and submission.
    virtual void DrainDrawPipe(uint32_t /*reason*/, uint32_t /*line*/, const char* /*name*/) {}
    virtual void Finish() {}
    virtual void Flush() {}
    // After each submission: GPU-written images go back to guest memory and unused images are collected.
    virtual void OnSubmit() {
        if (texture_cache == nullptr) return;
        texture_cache->ProcessDownloadImages();
        texture_cache->RunGarbageCollector();
    }
    virtual void RetireSubmission() {}
    // True on the command-processor thread and on threads that flagged themselves GPU-side.
    static bool IsGpuSideThread() { return GpuSideThread::Is(); }
    static void SetGpuSideThread(bool gpu_side) { GpuSideThread::Set(gpu_side); }

    // A processor write to a watched page: GPU data of it is read back (unless the write is at a no-wait site) and
    // the page and the window around it become CPU-modified. Handled when the 8 bytes are GPU-mapped.
    virtual bool OnWriteFault(uint64_t address, bool is_gpu_side_thread, bool no_wait) {
        const bool fast = !is_gpu_side_thread && no_wait && IsMapped(address, 8) && buffer_cache != nullptr &&
                          buffer_cache->NoWaitWrite(address);
        if (!fast) {
            DrainDrawPipe(0, __LINE__, "OnWriteFault");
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
        DrainDrawPipe(0, __LINE__, "ReadMemory");
        if (!IsMapped(address, size)) return false;
        if (texture_cache != nullptr)
            texture_cache->ResolveReadbacks(address, size, is_gpu_side_thread, VideoCore::ReadbackSource::CpuRead);
        if (buffer_cache != nullptr && buffer_cache->IsRegionGpuModified(address, size))
            buffer_cache->ReadMemory(address, size, false, is_gpu_side_thread);
        return true;
    }
    // Runs `callback` on a copy of `data` after every earlier draw: queued on the draw pipe (true) or, with no pipe,
    // with markers on, or with the mask's bits switched off, at once after draining (false).
    virtual bool RunInOrder(InOrderCallback callback, const void* data, uint32_t /*bytes*/, uint64_t /*mask*/) {
        DrainDrawPipe(261, 0, "RunInOrder");
        callback(*this, static_cast<const uint8_t*>(data));
        return false;
    }

    // Debug labels in the recorded work; no effect on results.
    virtual void ScopeMarkerBegin(const std::string_view& /*label*/, bool /*from_guest*/) {}
    virtual void ScopeMarkerEnd(bool /*from_guest*/) {}
    virtual void ScopedMarkerInsertColor(const std::string_view& /*label*/, uint32_t /*color*/, bool /*from_guest*/) {}

    // Runs one draw or dispatch; an allocation failure of the rasterizer's containers (their bad_alloc is the
    // standard one with this Boost) is reported and skipped.
    template <typename Func>
    void RunCommand(Func&& func) {
        try {
            std::forward<Func>(func)();
        } catch (const std::bad_alloc& e) {
            OnCommandFailed(e.what());
        }
    }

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
    SchedulerSeam* scheduler = &scheduler_;
    bool markers = false;

private:
    using Interval = boost::icl::interval<uint64_t>::interval_type;

    SchedulerSeam scheduler_;
    mutable std::shared_mutex mapped_mutex;
    boost::icl::interval_set<uint64_t> mapped_ranges;
    // Last, so that it goes first: its page manager routes faults to the members above until it is gone.
    std::unique_ptr<VideoCore::RasterizerCaches> caches_;
};

}  // namespace Vulkan
