// The page manager's fault handler: processor accesses to watched guest pages, sent to the rasterizer's write and
// read paths, with statistics and an optional profile of the code sites that fault most.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/signal_context.h"
#include "common/stats.h"
#include "common/switches.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "platform/signals.h"
#include "video_core/page_manager_impl.h"

namespace VideoCore {

namespace {

// Code and data of the game lie within this many bytes above its load address.
constexpr uint64_t kImageWindow = 0x20000000;
// The report's heading spells this length out as "5 s"; change both together.
constexpr uint64_t kProfileWindowNs = 5'000'000'000;
constexpr size_t kProfileTop = 10;

uint64_t NowNs() {
    return PageManager::Impl::SteadyNs();
}

// Zero as long as no base is set, so the users of this value test for it before they subtract.
uint64_t ImageBase() {
    return reinterpret_cast<uint64_t>(ZeltorGuestImage::base.load(std::memory_order_acquire));
}

// A code address as an offset into the game's image when it lies there.
uint64_t AsImageOffset(uint64_t address, uint64_t base) {
    // The unsigned subtraction checks both ends at once: with base 0x400000, 0x401234 gives
    // 0x1234, while 0x3FFFFF wraps to a huge value, fails the comparison and is returned
    // unchanged.
    return base != 0 && address - base < kImageWindow ? address - base : address;
}

uint64_t StackPointer(void* exception_pointers) {
    const auto* fault = static_cast<const Common::FaultContext*>(exception_pointers);
    return static_cast<uint64_t>(fault->context->uc_mcontext.gregs[REG_RSP]);
}

// Adds the time since t0 to a counter when statistics are on, also when the timed call ends by an exception.
class FaultTimer {
public:
    // Statistics are looked up once, here. A null counter means off, and the destructor goes by
    // that, so a switch changed during the call cannot make it subtract a t0 that was never taken.
    explicit FaultTimer(std::atomic<uint64_t>& counter_)
        : counter(ZeltorStats::enabled ? &counter_ : nullptr), t0(counter ? NowNs() : 0) {}
    ~FaultTimer() {
        if (counter) counter->fetch_add(NowNs() - t0, std::memory_order_relaxed);
    }
    FaultTimer(const FaultTimer&) = delete;
    FaultTimer& operator=(const FaultTimer&) = delete;

private:
    // Must stay declared before t0, whose initializer reads it; members are initialized in
    // declaration order.
    std::atomic<uint64_t>* counter;
    uint64_t t0;
};

}  // namespace

uint64_t PageManager::Impl::SteadyNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Reads hexadecimal offsets, with or without 0x, separated by one character of any kind and
// optional blanks: "0x12A0,34B0" gives 0x12A0 and 0x34B0. A null text gives an empty list.
std::vector<uint64_t> PageManager::Impl::ParseNoWaitSites(const char* text) {
    std::vector<uint64_t> sites;
    if (!text) return sites;
    const char* p = text;
    while (*p) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
        uint64_t value = 0;
        const char* digits = p;
        while (std::isxdigit(static_cast<unsigned char>(*p))) {
            const char c = char(std::tolower(static_cast<unsigned char>(*p)));
            value = value * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
            ++p;
        }
        // Ends the parse at the first place without a digit and keeps what came before: "1,,2"
        // gives just 1. Trailing blanks end here as well.
        if (p == digits) break;
        sites.push_back(value);
        // Skips the separator, but must not step over the terminating zero, or the loop would read
        // past the text.
        if (*p) ++p;
    }
    return sites;
}

bool PageManager::Impl::WatchedFor(uint64_t address, bool is_write) const {
    const uint64_t page = address >> kPageBits;
    // Tested before the page state is read, since an address beyond the tracked range has no entry
    // there.
    if (page >= kPageCount) return false;
    const PageState state = ReadPageState(page);
    // A read watcher claims both kinds of access, a write watcher just writes: on a page with
    // write watchers alone, a read fault is not claimed.
    return state.read_watchers != 0 || (is_write && state.write_watchers != 0);
}

bool PageManager::Impl::GuestFaultSignalHandler(void* exception_pointers, void* fault_address) {
    const uint64_t t0 = NowNs();
    const bool result = HandleGuestFault(exception_pointers, fault_address);
    // The elapsed time is computed as an argument, before ProfileFault runs, so the profile's own
    // stack reads and printing do not count towards the site.
    ProfileFault(exception_pointers, reinterpret_cast<uint64_t>(fault_address), Common::IsWriteError(exception_pointers),
                 NowNs() - t0);
    return result;
}

bool PageManager::Impl::HandleGuestFault(void* exception_pointers, void* fault_address) {
    // Counted before `active` is loaded, both sequentially consistent: a thread that clears
    // `active` the same way and then reads a count of zero knows that no handler still uses the
    // old pointer.
    handlers_running.fetch_add(1, std::memory_order_seq_cst);
    // Lowers the count on every way out, the early returns and exceptions included. The release
    // order makes the handler's work visible to a thread that acquires the lowered count.
    struct Leave {
        ~Leave() { handlers_running.fetch_sub(1, std::memory_order_release); }
    } leave;
    const Impl* impl = active.load(std::memory_order_seq_cst);
    Vulkan::Rasterizer* const r = rasterizer.load(std::memory_order_acquire);
    if (!impl || !r) return false;

    const uint64_t address = reinterpret_cast<uint64_t>(fault_address);
    const bool is_write = Common::IsWriteError(exception_pointers);
    // Only a page that carries a watcher of the faulting kind is ours to handle. Without one the fault is the
    // guest's own (a protection the guest chose), unless another thread has just removed the last watcher and the
    // access is now allowed: then a retry goes through.
    if (!impl->WatchedFor(address, is_write)) return Core::MemoryManager::Instance().GuestAllows(address, is_write);

    const bool gpu_side = Vulkan::Rasterizer::IsGpuSideThread();
    if (gpu_side) ZeltorStats::gpu_signal_faults.fetch_add(1, std::memory_order_relaxed);
    if (is_write) {
        FaultTimer timer(ZeltorStats::t_write_faults);
        // The list of sites applies to threads outside the GPU side; for a GPU-side thread it is
        // not even consulted.
        const bool no_wait = !gpu_side && IsNoWaitWriteSite(exception_pointers);
        return r->OnWriteFault(address, gpu_side, no_wait);
    }
    ZeltorStats::read_faults.fetch_add(1, std::memory_order_relaxed);
    FaultTimer timer(ZeltorStats::t_read_faults);
    return r->ReadMemory(address, 8, gpu_side);
}

bool PageManager::Impl::IsNoWaitWriteSite(void* exception_pointers) {
    // Parsed on the first call and kept, so a later change of the switch has no effect.
    static const std::vector<uint64_t> sites = [] {
        std::vector<uint64_t> parsed = ParseNoWaitSites(Common::Switch("ZELTOR_NOWAIT_WRITES"));
        if (!parsed.empty()) std::printf("No-wait writes: %zu guest instruction(s)\n", parsed.size());
        return parsed;
    }();
    if (sites.empty()) return false;
    const uint64_t rip = Common::GetRip(exception_pointers);
    const uint64_t base = ImageBase();
    // The list holds offsets from the load address, so it stays valid wherever the image is
    // loaded: with base 0x900000000, an instruction at 0x900001234 matches the entry 0x1234. Code
    // outside the image window matches nothing.
    if (base == 0 || rip - base >= kImageWindow) return false;
    return std::find(sites.begin(), sites.end(), rip - base) != sites.end();
}

void PageManager::Impl::ProfileFault(void* exception_pointers, uint64_t fault_address, bool is_write,
                                     uint64_t elapsed_ns) {
    static const bool enabled = [] {
        const char* value = Common::Switch("ZELTOR_FAULT_PROFILE");
        return value && value[0] == '1';
    }();
    if (!enabled) return;
    static std::mutex mutex;
    static std::unordered_map<uint64_t, FaultSite> sites;
    static uint64_t window = 0;

    const uint64_t rip = Common::GetRip(exception_pointers);
    const uint64_t base = ImageBase();
    const uint64_t sp = StackPointer(exception_pointers);
    // The stack is read without trusting it: a guest stack may end within the 63 words.
    uint64_t words[64] = {};
    // The first word that cannot be read ends the copy; the rest stay zero, which the search below
    // skips.
    for (size_t j = 0; sp && j < 64; ++j)
        if (!platform::fault_read(sp + j * 8, &words[j], 8)) break;
    // The top word is the return address only if the faulting function has nothing of its own on
    // the stack at that point; otherwise it is some saved or local value.
    const uint64_t caller = words[0];
    uint64_t stack[4] = {};
    size_t found = 0;
    // Not a true unwind: the first four words that point into the image are kept. The window spans
    // data as well as code, so some may be data pointers.
    for (size_t j = 1; base && j < 64 && found < 4; ++j)
        if (words[j] && words[j] - base < kImageWindow) stack[found++] = words[j];

    // Taken after the stack has been read, so other faulting threads do not wait for those reads.
    std::lock_guard lock(mutex);
    if (window == 0) window = profile_clock();
    // One entry per faulting instruction. Count and time add up, while address, kind, caller and
    // stack are those of its latest fault.
    FaultSite& site = sites[rip];
    site.count += 1;
    site.total_ns += elapsed_ns;
    site.last_address = fault_address;
    site.is_write = is_write;
    site.caller = caller;
    std::memcpy(site.stack, stack, sizeof(stack));

    const uint64_t now = profile_clock();
    // No timer drives the report: the first fault after the window has run out prints it, so a
    // quiet stretch makes the period longer than five seconds.
    if (now - window < kProfileWindowNs) return;
    window = now;
    std::vector<std::pair<uint64_t, FaultSite>> sorted(sites.begin(), sites.end());
    // Ordered by total time, not by count: two faults of 3 ms each rank above a hundred of 0.01
    // ms.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.total_ns > b.second.total_ns; });
    std::printf("Fault profile (5 s; guest offsets):");
    for (size_t i = 0; i < std::min(sorted.size(), kProfileTop); ++i) {
        const auto& [at, s] = sorted[i];
        std::printf(" [%s %#llx<-%#llx x%llu %.1f ms @%#llx stack", s.is_write ? "W" : "R",
                    static_cast<unsigned long long>(AsImageOffset(at, base)),
                    static_cast<unsigned long long>(AsImageOffset(s.caller, base)),
                    static_cast<unsigned long long>(s.count), double(s.total_ns) / 1e6,
                    static_cast<unsigned long long>(s.last_address));
        for (uint64_t entry : s.stack)
            if (entry) std::printf(" %#llx", static_cast<unsigned long long>(AsImageOffset(entry, base)));
        std::printf("]");
    }
    std::printf("\n");
    std::fflush(stdout);
    // Starts the next window from nothing, so a report does not include times that were already
    // printed.
    sites.clear();
}

}  // namespace VideoCore
