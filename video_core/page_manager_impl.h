// The page manager's implementation: the page-state table, the region locks, the protection call and the guest
// fault routing. Visible so that tests can observe the protection calls through an implementation of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/bit_array.h"
#include "common/spin_lock.h"
#include "core/memory.h"
#include "video_core/page_manager.h"

namespace Vulkan {
class Rasterizer;
}

namespace VideoCore {

inline constexpr uint64_t kPageBits = 12;
inline constexpr uint64_t kPageSize = uint64_t(1) << kPageBits;
inline constexpr uint64_t kRegionBits = 22;
inline constexpr uint64_t kRegionSize = uint64_t(1) << kRegionBits;
inline constexpr uint64_t kPagesPerRegion = kRegionSize / kPageSize;
inline constexpr uint64_t kGuestAddressBits = 40;
inline constexpr uint64_t kPageCount = uint64_t(1) << (kGuestAddressBits - kPageBits);
inline constexpr uint64_t kRegionCount = uint64_t(1) << (kGuestAddressBits - kRegionBits);

struct PageState {
    uint8_t write_watchers;
    uint8_t read_watchers;

    // Adds delta to the chosen count and returns the new count. A count never wraps: removing a watcher that is
    // not there, or adding a 256th, stops the process.
    template <int delta, bool is_read>
    uint8_t AddDelta();

    // The protection the two counts call for: none with a read watcher, read-only with only write watchers.
    Core::MemoryPermission Perms() const;
};
static_assert(sizeof(PageState) == 2);

class PageManager::Impl {
public:
    Impl();
    virtual ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    virtual void OnMap(uint64_t /*addr*/, uint64_t /*size*/) {}
    virtual void OnUnmap(uint64_t /*addr*/, uint64_t /*size*/) {}
    // The one place where the page manager changes host protection.
    virtual void Protect(uint64_t addr, uint64_t size, Core::MemoryPermission perms) = 0;

    template <bool track, bool is_read>
    void UpdatePageWatchers(uint64_t addr, uint64_t size);
    template <bool track, bool is_read>
    void UpdatePageWatchersForRegion(uint64_t region_addr, const Common::BitArray& mask);

    // The counts of a page as they stand, read without its region's lock.
    PageState ReadPageState(uint64_t page) const;

    // Guest fault routing.
    static bool GuestFaultSignalHandler(void* exception_pointers, void* fault_address);
    static bool HandleGuestFault(void* exception_pointers, void* fault_address);
    static bool IsNoWaitWriteSite(void* exception_pointers);
    static void ProfileFault(void* exception_pointers, uint64_t fault_address, bool is_write, uint64_t elapsed_ns);

    // The entries of a no-wait site list: hexadecimal numbers separated by single characters, up to the first
    // entry without digits.
    static std::vector<uint64_t> ParseNoWaitSites(const char* text);
    // The steady clock of the fault profile in nanoseconds; replaceable so that its windows can be tested.
    static uint64_t SteadyNs();
    static inline uint64_t (*profile_clock)() = &SteadyNs;

    struct FaultSite {
        uint64_t count;
        uint64_t total_ns;
        uint64_t caller;
        uint64_t stack[4];
        uint64_t last_address;
        bool is_write;
    };

    // Set by the page manager's constructor, cleared by its destructor: a fault that arrives without a page
    // manager is not the GPU layer's.
    static inline std::atomic<Vulkan::Rasterizer*> rasterizer{nullptr};
    static inline std::atomic<Impl*> active{nullptr};
    // Fault handlers running now; destruction waits for them.
    static inline std::atomic<uint32_t> handlers_running{0};

protected:
    PageState* page_states = nullptr;
    Common::SpinLock* region_locks = nullptr;

private:
    // Whether the page holding `address` has a watcher that makes an access of this kind fault.
    bool WatchedFor(uint64_t address, bool is_write) const;
};

class SignalImpl : public PageManager::Impl {
public:
    ~SignalImpl() override = default;
    void Protect(uint64_t addr, uint64_t size, Core::MemoryPermission perms) override;
};

}  // namespace VideoCore
