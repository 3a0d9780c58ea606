// The console kernel's event queues (kqueue style): the queue object, the registry of queues by handle, timers on
// the kernel service thread, small high-resolution timers polled by the waiting thread, and the 17 guest calls.
//
// The GPU-side parts (video out, the GPU driver library) keep a queue's handle and trigger their events through
// GetEqueue(handle)->TriggerEvent(...). A queue is shared: a thread that waits on it, or a timer completion that
// runs on it, keeps it alive when the game deletes it meanwhile.
#pragma once

// Boost 1.74's asio needs <utility> before it under C++20.
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

// The console's event record, as the game passes it in and receives it.
struct OrbisKernelEvent {
    enum class Filter : int16_t {
        None = 0,
        Read = -1,
        Write = -2,
        Aio = -3,
        Vnode = -4,
        Proc = -5,
        Signal = -6,
        Timer = -7,
        Fs = -9,
        Lio = -10,
        User = -11,
        Polling = -12,
        VideoOut = -13,
        GraphicsCore = -14,
        HrTimer = -15,
    };

    // Flags of a change and of a registered event.
    static constexpr uint16_t EV_ADD = 0x0001;
    static constexpr uint16_t EV_DELETE = 0x0002;
    static constexpr uint16_t EV_ONESHOT = 0x0010;
    static constexpr uint16_t EV_CLEAR = 0x0020;
    // fflags of a user-event change that triggers the event.
    static constexpr uint32_t NOTE_TRIGGER = 0x01000000;

    uint64_t ident = 0;
    Filter filter = Filter::None;
    uint16_t flags = 0;
    uint32_t fflags = 0;
    uint64_t data = 0;
    void* udata = nullptr;
};
static_assert(sizeof(OrbisKernelEvent) == 32);
static_assert(offsetof(OrbisKernelEvent, filter) == 8);
static_assert(offsetof(OrbisKernelEvent, flags) == 10);
static_assert(offsetof(OrbisKernelEvent, fflags) == 12);
static_assert(offsetof(OrbisKernelEvent, data) == 16);
static_assert(offsetof(OrbisKernelEvent, udata) == 24);

// The filter's name as log lines write it; empty for a value that has none.
std::string_view FilterName(OrbisKernelEvent::Filter filter);
// HrTimer, GraphicsCore, VideoOut, User and Timer.
bool SupportedEqueueFilter(OrbisKernelEvent::Filter filter);

struct OrbisKernelTimespec {
    int64_t tv_sec;
    int64_t tv_nsec;
};

// The fixed-point time an HR-timer event's data points at: seconds and a fraction of a second in units of 2^-64.
struct OrbisKernelBintime {
    int64_t sec;
    uint64_t frac;
};

// Nanoseconds of a fixed-point time: the fraction is taken with 32 bits of precision.
uint64_t BintimeToNs(const OrbisKernelBintime& time);

// The host's steady clock in nanoseconds.
int64_t EqueueNowNs();

// One registered event.
struct EqueueEvent {
    OrbisKernelEvent event;
    void* host_data = nullptr;  // for the host side: video-out events carry their port
    int64_t added_at = 0;       // steady clock, ns
    uint64_t period_ns = 0;     // timer period
    std::unique_ptr<boost::asio::steady_timer> timer;  // on the kernel service thread's io_context
    bool triggered = false;

    bool IsTriggered() const { return triggered; }
};

class EqueueInternal {
public:
    struct SmallTimer {
        OrbisKernelEvent event;
        int64_t added_at = 0;
        uint64_t period_ns = 0;
    };

    using TimerCallback = std::function<void(int64_t handle, OrbisKernelEvent event)>;

    EqueueInternal(int64_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
    ~EqueueInternal();
    EqueueInternal(const EqueueInternal&) = delete;
    EqueueInternal& operator=(const EqueueInternal&) = delete;

    int64_t Handle() const { return handle_; }
    const std::string& Name() const { return name_; }

    // Registers an event, or replaces the period and udata of the one with the same ident and filter. A new
    // Timer or HrTimer event is armed.
    bool AddEvent(EqueueEvent event);
    // Removes the first event with that ident and filter; its timer is destroyed.
    bool RemoveEvent(uint64_t ident, OrbisKernelEvent::Filter filter);
    // Triggers every event with that ident and filter; wakes one waiter.
    bool TriggerEvent(uint64_t ident, OrbisKernelEvent::Filter filter, void* trigger_data);
    // Arms (or re-arms, one period after the previous expiry) the timer of a Timer or HrTimer event.
    bool ScheduleEvent(uint64_t ident, OrbisKernelEvent::Filter filter, TimerCallback callback);

    // Waits for triggered events and copies up to `count` of them out. No timeout waits until one comes; a
    // timeout of 0 looks once. Returns the number written; 0 as well when the queue is deleted meanwhile.
    int WaitForEvents(OrbisKernelEvent* out, int count, std::optional<uint32_t> timeout_us);
    // Collects triggered events; the caller holds the queue lock.
    int GetTriggeredEvents(OrbisKernelEvent* out, int count);

    // HR timers shorter than 1.2 ms: kept apart and polled by the waiting thread.
    void AddSmallTimer(EqueueEvent event);
    bool RemoveSmallTimer(uint64_t ident);
    bool HasSmallTimer();
    // Polls the small timers; a timeout of 0 means none.
    int WaitForSmallTimer(OrbisKernelEvent* out, int count, uint32_t timeout_us);

    // Called when the queue leaves the registry: destroys the timers, drops the small timers and releases every
    // waiter.
    void Close();
    bool IsClosed() const { return closed_.load(); }

    // Number of registered (not small-timer) events, and the timer period of one, for tests and diagnostics.
    size_t EventCount();
    std::optional<uint64_t> PeriodNs(uint64_t ident, OrbisKernelEvent::Filter filter);

    std::mutex& Mutex() { return queue_mutex_; }

private:
    std::list<EqueueEvent>::iterator Find(uint64_t ident, OrbisKernelEvent::Filter filter);

    int64_t handle_;
    std::string name_;
    std::mutex queue_mutex_;
    std::list<EqueueEvent> events_;
    std::condition_variable queue_cv_;
    std::unordered_map<uint64_t, SmallTimer> small_timers_;
    std::atomic<bool> closed_{false};
};

using SceKernelEqueue = int64_t;

// The first handle a queue gets; each new queue takes the next one, and handles are never reused.
inline constexpr int64_t FirstEqueueHandle = 0x40000;
extern std::atomic<int64_t> NextEqueueHandle;

// The queue registered under the handle's low 32 bits, or null.
std::shared_ptr<EqueueInternal> GetEqueue(int64_t handle);

// Where the two posix calls store the guest errno. Without a source they use a per-thread cell of their own; the
// bridge points it at the runtime's guest errno.
using ErrnoSource = int32_t* (*)();
void SetEqueueErrnoSource(ErrnoSource source);

// Guest calls.
int32_t sceKernelCreateEqueue(SceKernelEqueue* eq, const char* name);
int32_t sceKernelDeleteEqueue(SceKernelEqueue eq);
int32_t sceKernelWaitEqueue(SceKernelEqueue eq, OrbisKernelEvent* ev, int32_t num, int32_t* out, const uint32_t* timo);
void* sceKernelGetEventUserData(const OrbisKernelEvent* ev);
int32_t sceKernelAddUserEvent(SceKernelEqueue eq, int32_t id);
int32_t sceKernelAddUserEventEdge(SceKernelEqueue eq, int32_t id);
int32_t sceKernelAddHRTimerEvent(SceKernelEqueue eq, int32_t id, const OrbisKernelTimespec* ts, void* udata);
int32_t sceKernelDeleteHRTimerEvent(SceKernelEqueue eq, int32_t id);
int32_t sceKernelAddTimerEvent(SceKernelEqueue eq, int32_t id, uint32_t usec, void* udata);
int32_t sceKernelDeleteTimerEvent(SceKernelEqueue eq, int32_t id);
int32_t sceKernelTriggerUserEvent(SceKernelEqueue eq, int32_t id, void* udata);
int32_t sceKernelDeleteUserEvent(SceKernelEqueue eq, int32_t id);
uint64_t sceKernelGetEventId(const OrbisKernelEvent* ev);
int32_t sceKernelGetEventFilter(const OrbisKernelEvent* ev);
uint64_t sceKernelGetEventData(const OrbisKernelEvent* ev);
int32_t posix_kqueue();
int32_t posix_kevent(int32_t eq, const OrbisKernelEvent* changelist, uint64_t nchanges, OrbisKernelEvent* eventlist,
                     uint64_t nevents, const OrbisKernelTimespec* timeout);

// The timeout posix_kevent waits for, in µs: 64-bit arithmetic, negative parts as 0, clamped to the 32-bit range.
uint32_t KeventTimeoutUs(const OrbisKernelTimespec& ts);

// Registers the 17 calls in the GPU-side symbol registry.
void RegisterEventQueue(Core::Loader::SymbolsResolver* sym);

}  // namespace Libraries::Kernel
