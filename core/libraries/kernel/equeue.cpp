/*
 * Implements the guest's event queues. A registry maps handles to shared queue objects, and each
 * queue holds events, keyed by ident and filter, that triggers mark and waits collect. Callers
 * reach a queue through GetEqueue, whose shared pointer keeps it alive while they use it, even if
 * it is deleted meanwhile. Longer timers run on an io_context and come back through TriggerEvent,
 * while very short HR timers sit in a separate map that the waiting thread polls. A queue's
 * events, small timers and closed flag are guarded by its own mutex, and Close wakes its waiters.
 */
#include "core/libraries/kernel/equeue.h"

#include <x86intrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <shared_mutex>
#include <thread>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Kernel {

namespace {

// The sceKernel calls return these codes directly. Each is 0x80020000 plus the errno number, so
// EBADF, 9, becomes 0x80020009. The POSIX call returns -1 instead and passes the bare number below
// to SetErrno.
constexpr int32_t ORBIS_KERNEL_ERROR_ENOENT = static_cast<int32_t>(0x80020002);
constexpr int32_t ORBIS_KERNEL_ERROR_EBADF = static_cast<int32_t>(0x80020009);
constexpr int32_t ORBIS_KERNEL_ERROR_ENOMEM = static_cast<int32_t>(0x8002000C);
constexpr int32_t ORBIS_KERNEL_ERROR_EFAULT = static_cast<int32_t>(0x8002000E);
constexpr int32_t ORBIS_KERNEL_ERROR_EINVAL = static_cast<int32_t>(0x80020016);
constexpr int32_t ORBIS_KERNEL_ERROR_ETIMEDOUT = static_cast<int32_t>(0x8002003C);
constexpr int32_t ORBIS_KERNEL_ERROR_ENAMETOOLONG = static_cast<int32_t>(0x8002003F);

constexpr int32_t POSIX_ENOENT = 2;
constexpr int32_t POSIX_EBADF = 9;
constexpr int32_t POSIX_ENOMEM = 12;
constexpr int32_t POSIX_EFAULT = 14;

// HR timers of this length or less are polled by the waiting thread instead of armed on the service thread.
constexpr uint64_t SmallTimerLimitNs = 1'199'999;

using Filter = OrbisKernelEvent::Filter;

// The registry. Leaked on purpose: timer completions and GPU threads may still look queues up while static
// objects are destroyed at exit.
struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<int32_t, std::shared_ptr<EqueueInternal>> queues;
};

Registry& Queues() {
    static Registry* registry = new Registry;
    return *registry;
}

void Register(std::shared_ptr<EqueueInternal> queue) {
    auto& reg = Queues();
    std::unique_lock lock(reg.mutex);
    reg.queues[static_cast<int32_t>(queue->Handle())] = std::move(queue);
}

// Hands the registry's reference to the caller, so that closing and perhaps destroying the queue
// happens outside the registry mutex.
std::shared_ptr<EqueueInternal> Unregister(int64_t handle) {
    auto& reg = Queues();
    std::unique_lock lock(reg.mutex);
    auto it = reg.queues.find(static_cast<int32_t>(handle));
    if (it == reg.queues.end())
        return nullptr;
    auto queue = std::move(it->second);
    reg.queues.erase(it);
    return queue;
}

thread_local int32_t own_errno = 0;
int32_t* OwnErrno() {
    return &own_errno;
}
std::atomic<ErrnoSource> errno_source{&OwnErrno};

void SetErrno(int32_t value) {
    *errno_source.load()() = value;
}

bool IsTimer(Filter filter) {
    return filter == Filter::Timer || filter == Filter::HrTimer;
}

}  // namespace

// Both creation calls draw from this counter and register in the same map, so a handle made by
// posix_kqueue also works with the sceKernel calls.
std::atomic<int64_t> NextEqueueHandle{FirstEqueueHandle};

std::string_view FilterName(Filter filter) {
    switch (filter) {
    case Filter::None: return "None";
    case Filter::Read: return "Read";
    case Filter::Write: return "Write";
    case Filter::Aio: return "Aio";
    case Filter::Vnode: return "Vnode";
    case Filter::Proc: return "Proc";
    case Filter::Signal: return "Signal";
    case Filter::Timer: return "Timer";
    case Filter::Fs: return "Fs";
    case Filter::Lio: return "Lio";
    case Filter::User: return "User";
    case Filter::Polling: return "Polling";
    case Filter::VideoOut: return "VideoOut";
    case Filter::GraphicsCore: return "GraphicsCore";
    case Filter::HrTimer: return "HrTimer";
    }
    return "";
}

bool SupportedEqueueFilter(Filter filter) {
    // Shifted by 15, the accepted filter numbers -15, -14, -13, -11 and -7 become 0, 1, 2, 4 and
    // 8. A filter of -1 becomes 14 and is refused.
    const int value = static_cast<int>(filter) + 15;
    return value == 0 || value == 1 || value == 2 || value == 4 || value == 8;
}

uint64_t BintimeToNs(const OrbisKernelBintime& time) {
    // The fraction counts in units of 2^-64 second. Its upper 32 bits are precise enough for
    // nanoseconds and keep the product within 64 bits; the result is rounded down. A frac of 2^63
    // gives 2^31 * 1,000,000,000 >> 32 = 500,000,000 ns.
    const uint64_t frac32 = static_cast<uint32_t>(time.frac >> 32);
    return static_cast<uint64_t>(time.sec) * 1'000'000'000ULL + ((frac32 * 1'000'000'000ULL) >> 32);
}

int64_t EqueueNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Negative parts count as 0 and fractions of a microsecond are dropped: 1 s and 2,500 ns give
// 1,000,002, while 999 ns give 0, which WaitForEvents treats as a poll. From 4,295 s on the result
// is UINT32_MAX, a wait of about 71 minutes and not an endless one.
uint32_t KeventTimeoutUs(const OrbisKernelTimespec& ts) {
    const int64_t sec = std::max<int64_t>(ts.tv_sec, 0);
    const int64_t nsec = std::max<int64_t>(ts.tv_nsec, 0);
    // Seconds beyond the 32-bit µs range would overflow the multiplication below; they clamp anyway.
    constexpr int64_t max_us = UINT32_MAX;
    if (sec > max_us / 1'000'000)
        return UINT32_MAX;
    const int64_t us = sec * 1'000'000 + nsec / 1000;
    return static_cast<uint32_t>(std::min(us, max_us));
}

std::shared_ptr<EqueueInternal> GetEqueue(int64_t handle) {
    auto& reg = Queues();
    std::shared_lock lock(reg.mutex);
    auto it = reg.queues.find(static_cast<int32_t>(handle));
    return it == reg.queues.end() ? nullptr : it->second;
}

// A null source restores the per-thread default, so SetErrno can call the stored pointer without
// testing it.
void SetEqueueErrnoSource(ErrnoSource source) {
    errno_source.store(source ? source : &OwnErrno);
}

// ---- The queue ----

namespace {

void TimerExpired(int64_t handle, OrbisKernelEvent copy);

// Completions carry the handle and not a pointer, so one that arrives after the queue was deleted
// finds nothing and ends. Nothing is re-armed here: an HR timer expires once.
void HrTimerExpired(int64_t handle, OrbisKernelEvent copy) {
    auto queue = GetEqueue(handle);
    if (!queue)
        return;
    queue->TriggerEvent(copy.ident, Filter::HrTimer, nullptr);
}

void TimerExpired(int64_t handle, OrbisKernelEvent copy) {
    auto queue = GetEqueue(handle);
    if (!queue)
        return;
    // TriggerEvent adds 1 to data of every Timer event of the ident; it is false when the event is gone.
    if (!queue->TriggerEvent(copy.ident, Filter::Timer, nullptr))
        return;
    // ScheduleEvent looks the event up again, so one removed since the trigger is not re-armed,
    // and a period changed by a repeated add takes effect here.
    if (!(copy.flags & OrbisKernelEvent::EV_ONESHOT))
        queue->ScheduleEvent(copy.ident, Filter::Timer, &TimerExpired);
}

}  // namespace

EqueueInternal::~EqueueInternal() {
    Close();
}

// Call with queue_mutex_ held. The pair identifies an event, so a user event and a timer may share
// an ident.
std::list<EqueueEvent>::iterator EqueueInternal::Find(uint64_t ident, Filter filter) {
    return std::find_if(events_.begin(), events_.end(), [&](const EqueueEvent& e) {
        return e.event.ident == ident && e.event.filter == filter;
    });
}

// Returns false on a closed queue, and for timers also when the event was removed before it could
// be armed. The guest calls report either as ENOMEM.
bool EqueueInternal::AddEvent(EqueueEvent event) {
    const Filter filter = event.event.filter;
    const uint64_t ident = event.event.ident;
    {
        std::lock_guard lock(queue_mutex_);
        if (closed_.load())
            return false;
        event.added_at = EqueueNowNs();
        // Here data still holds the caller's input: milliseconds for Timer, so 16 becomes
        // 16,000,000 ns, and a pointer to a bintime for HrTimer. That pointer is followed only
        // during this call, so it may refer to a local of the caller.
        if (filter == Filter::Timer) {
            event.period_ns = event.event.data * 1'000'000ULL;
        } else if (filter == Filter::HrTimer) {
            const auto* time = reinterpret_cast<const OrbisKernelBintime*>(event.event.data);
            event.period_ns = time ? BintimeToNs(*time) : 0;
        }
        auto it = Find(ident, filter);
        // Adding an event again replaces only its period and user data. Flags, count and triggered
        // state stay, and a wait already running keeps its expiry.
        if (it != events_.end()) {
            it->period_ns = event.period_ns;
            it->event.udata = event.event.udata;
            return true;
        }
        // From here on data is what a wait reports, such as an expiry count, so the caller's input
        // must not remain in it.
        event.event.data = 0;
        event.event.flags &= ~OrbisKernelEvent::EV_ADD;
        // EV_CLEAR resets an event once it has been reported. User events have it only if the
        // caller asked for it; without it they stay triggered, and later waits return them again
        // until they are deleted.
        if (filter != Filter::User)
            event.event.flags |= OrbisKernelEvent::EV_CLEAR;
        event.triggered = false;
        events_.push_back(std::move(event));
    }
    if (filter == Filter::HrTimer)
        return ScheduleEvent(ident, filter, &HrTimerExpired);
    if (filter == Filter::Timer)
        return ScheduleEvent(ident, filter, &TimerExpired);
    return true;
}

bool EqueueInternal::RemoveEvent(uint64_t ident, Filter filter) {
    {
        std::lock_guard lock(queue_mutex_);
        auto it = Find(ident, filter);
        if (it == events_.end())
            return false;
        // Destroying the timer cancels its pending wait; its completion then runs as cancelled.
        events_.erase(it);
    }
    return true;
}

// Triggers are not queued: several of them before a wait collapse into one report, whose data
// holds a count or the latest value, depending on the filter. False means that no such event is
// registered.
bool EqueueInternal::TriggerEvent(uint64_t ident, Filter filter, void* trigger_data) {
    bool found = false;
    {
        std::lock_guard lock(queue_mutex_);
        const auto value = reinterpret_cast<uint64_t>(trigger_data);
        for (auto& e : events_) {
            if (e.event.ident != ident || e.event.filter != filter)
                continue;
            found = true;
            e.triggered = true;
            switch (filter) {
            case Filter::User:
                e.event.udata = trigger_data;
                break;
            case Filter::VideoOut:
                // The value's low byte has to match the ident. The new data keeps the value from
                // bit 16 up, puts a trigger count in bits 12 to 15 and low time-stamp bits in 0 to
                // 11: for ident 6, value 0x50006 gives 0x51xxx first and 0x52xxx next. The count
                // stops at 15. If the test fails, the event still becomes triggered, with its data
                // unchanged.
                if (value != 0 && (value & 0xFF) == ident && ident != 0xFE) {
                    const uint64_t count = std::min<uint64_t>(((e.event.data >> 12) & 0xF) + 1, 15);
                    e.event.data = (value & ~uint64_t{0xFFFF}) | (count << 12) | (__rdtsc() & 0xFFF);
                }
                break;
            case Filter::Timer:
            case Filter::HrTimer:
                e.event.data += 1;
                break;
            default:
                e.event.data = value;
                break;
            }
        }
    }
    if (found)
        queue_cv_.notify_one();
    return found;
}

bool EqueueInternal::ScheduleEvent(uint64_t ident, Filter filter, TimerCallback callback) {
    {
        std::lock_guard lock(queue_mutex_);
        auto it = Find(ident, filter);
        if (it == events_.end())
            return false;
        ASSERT(IsTimer(it->event.filter));
        // Clamped so that converting a huge period to a signed count cannot make it negative.
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(
            std::min<uint64_t>(it->period_ns, static_cast<uint64_t>(INT64_MAX / 2))));
        // Re-arming starts from the previous expiry and not from now, so delays do not add up: a
        // 16 ms timer armed at 0 and handled at 17 ms is next due at 32 ms.
        if (it->timer) {
            it->timer->cancel();
            it->timer->expires_at(it->timer->expiry() + period);
        } else {
            it->timer = std::make_unique<boost::asio::steady_timer>(io_context);
            it->timer->expires_after(period);
        }
        // The completion owns copies of the handle and the event record and does not touch this
        // object, so it may outlive the queue. The callback reaches the queue through the registry
        // and takes queue_mutex_ itself.
        it->timer->async_wait([handle = handle_, copy = it->event,
                               cb = std::move(callback)](const boost::system::error_code& ec) {
            if (!ec) {
                cb(handle, copy);
            } else if (ec == boost::asio::error::operation_aborted) {
                LOG_DEBUG("Kernel.Event", "Timer cancelled");
            } else {
                LOG_ERROR("Kernel.Event", "Timer callback error: {}", ec.message());
            }
        });
    }
    KernelSignalRequest();
    return true;
}

// Call with queue_mutex_ held. Copies up to count triggered events in the order they were added;
// the others stay triggered for the next call. Each is copied before its data is reset, so the
// caller still sees the count.
int EqueueInternal::GetTriggeredEvents(OrbisKernelEvent* out, int count) {
    int written = 0;
    for (auto it = events_.begin(); it != events_.end() && written < count;) {
        if (!it->triggered) {
            ++it;
            continue;
        }
        out[written++] = it->event;
        if (it->event.flags & OrbisKernelEvent::EV_CLEAR) {
            it->triggered = false;
            it->event.fflags = 0;
            it->event.data = 0;
        }
        if (it->event.flags & OrbisKernelEvent::EV_ONESHOT)
            it = events_.erase(it);  // its timer destroyed with it
        else
            ++it;
    }
    return written;
}

// Without a timeout this waits until an event or Close; a timeout of 0 looks once without
// blocking. The result is the number of events written, 0 when time ran out or the queue was
// closed.
int EqueueInternal::WaitForEvents(OrbisKernelEvent* out, int count, std::optional<uint32_t> timeout_us) {
    if (timeout_us && *timeout_us == 0) {
        std::lock_guard lock(queue_mutex_);
        return GetTriggeredEvents(out, count);
    }
    // In the small-timer wait 0 stands for no deadline. An explicit timeout of 0 has already been
    // answered above, so the two cannot be confused.
    if (HasSmallTimer())
        return WaitForSmallTimer(out, count, timeout_us.value_or(0));

    std::unique_lock lock(queue_mutex_);
    // Looked at before sleeping, because a trigger that came earlier has already sent its
    // notification.
    int written = GetTriggeredEvents(out, count);
    if (!timeout_us) {
        while (written == 0 && !closed_.load()) {
            queue_cv_.wait(lock);
            written = GetTriggeredEvents(out, count);
        }
        return written;
    }
    // 64-bit: a timeout of hours in µs overflows 32 bits once in ns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(uint64_t{*timeout_us});
    // The deadline is fixed once, so wake-ups that bring no event do not extend the wait. On
    // timeout the list is read one last time, as an event may have been triggered just then.
    while (written == 0 && !closed_.load()) {
        if (queue_cv_.wait_until(lock, deadline) == std::cv_status::timeout)
            return GetTriggeredEvents(out, count);
        written = GetTriggeredEvents(out, count);
    }
    return written;
}

void EqueueInternal::AddSmallTimer(EqueueEvent event) {
    SmallTimer timer;
    timer.event = event.event;
    timer.event.flags &= ~OrbisKernelEvent::EV_ADD;
    timer.event.flags |= OrbisKernelEvent::EV_CLEAR;
    // The record's data pointed at the caller's fixed-point time; reported, it is the expiry count.
    timer.event.data = 0;
    timer.added_at = EqueueNowNs();
    timer.period_ns = event.period_ns;
    std::lock_guard lock(queue_mutex_);
    if (closed_.load())
        return;
    // A repeated ident replaces the earlier timer and starts its period afresh, unlike a repeated
    // AddEvent.
    small_timers_[timer.event.ident] = timer;
}

bool EqueueInternal::RemoveSmallTimer(uint64_t ident) {
    std::lock_guard lock(queue_mutex_);
    return small_timers_.erase(ident) != 0;
}

bool EqueueInternal::HasSmallTimer() {
    std::lock_guard lock(queue_mutex_);
    return !small_timers_.empty();
}

// Polls in a loop and yields between rounds. The mutex is held only for each scan, so other
// threads can add, remove or close in between. The deadline is tested after the scan, so at least
// one takes place.
int EqueueInternal::WaitForSmallTimer(OrbisKernelEvent* out, int count, uint32_t timeout_us) {
    ASSERT(count >= 1);
    const bool has_deadline = timeout_us != 0;
    const int64_t deadline = EqueueNowNs() + static_cast<int64_t>(timeout_us) * 1000;
    for (;;) {
        {
            std::lock_guard lock(queue_mutex_);
            if (closed_.load())
                return 0;
            const int64_t now = EqueueNowNs();
            int written = 0;
            for (auto it = small_timers_.begin(); it != small_timers_.end() && written < count;) {
                // Due once the elapsed time reaches the period: 999,999 ns added at 5,000,000 is
                // reported from 5,999,999 on. Erasing the timer makes it fire once, hence the
                // fixed count of 1.
                if (static_cast<uint64_t>(now - it->second.added_at) >= it->second.period_ns) {
                    out[written] = it->second.event;
                    out[written].data = 1;
                    ++written;
                    it = small_timers_.erase(it);
                } else {
                    ++it;
                }
            }
            if (written > 0)
                return written;
        }
        std::this_thread::yield();
        if (has_deadline && EqueueNowNs() >= deadline)
            return 0;
    }
}

void EqueueInternal::Close() {
    std::list<EqueueEvent> dropped;
    {
        std::lock_guard lock(queue_mutex_);
        // Set under the mutex so that a waiter cannot test the flag, go to sleep and miss the
        // notification below.
        closed_.store(true);
        dropped.swap(events_);
        small_timers_.clear();
        // The timers go under the lock, so that no completion re-arms one meanwhile.
        dropped.clear();
    }
    queue_cv_.notify_all();
}

size_t EqueueInternal::EventCount() {
    std::lock_guard lock(queue_mutex_);
    return events_.size();
}

std::optional<uint64_t> EqueueInternal::PeriodNs(uint64_t ident, Filter filter) {
    std::lock_guard lock(queue_mutex_);
    auto it = Find(ident, filter);
    if (it != events_.end())
        return it->period_ns;
    // Short HR timers are kept outside events_, so both places have to be searched.
    if (filter == Filter::HrTimer) {
        auto small = small_timers_.find(ident);
        if (small != small_timers_.end())
            return small->second.period_ns;
    }
    return std::nullopt;
}

// ---- Guest calls ----

int32_t sceKernelCreateEqueue(SceKernelEqueue* eq, const char* name) {
    if (!eq) {
        LOG_ERROR("Kernel.Event", "Event queue is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (!name) {
        LOG_ERROR("Kernel.Event", "Event queue name is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Reads at most 33 bytes, even from an unterminated name: 32 characters pass, 33 are refused.
    if (strnlen(name, 33) > 32) {
        LOG_ERROR("Kernel.Event", "Event queue name exceeds 32 bytes!");
        return ORBIS_KERNEL_ERROR_ENAMETOOLONG;
    }
    LOG_INFO("Kernel.Event", "name = {}", name);
    const int64_t handle = NextEqueueHandle.fetch_add(1);
    Register(std::make_shared<EqueueInternal>(handle, std::string(name)));
    *eq = handle;
    return 0;
}

int32_t sceKernelDeleteEqueue(SceKernelEqueue eq) {
    // Leaving the registry first stops new lookups. If two threads delete the same queue, one
    // receives it and the other gets EBADF.
    auto queue = Unregister(eq);
    if (!queue)
        return ORBIS_KERNEL_ERROR_EBADF;
    // A thread waiting on it holds it too: it wakes, finds it closed and returns; the memory goes with the last
    // holder.
    queue->Close();
    return 0;
}

int32_t sceKernelWaitEqueue(SceKernelEqueue eq, OrbisKernelEvent* ev, int32_t num, int32_t* out,
                            const uint32_t* timo) {
    auto queue = GetEqueue(eq);
    if (!queue)
        return ORBIS_KERNEL_ERROR_EBADF;
    LOG_TRACE("Kernel.Event", "equeue = {} num = {}", queue->Name(), num);
    if (!ev)
        return ORBIS_KERNEL_ERROR_EFAULT;
    if (num < 1) {
        if (out)
            *out = 0;
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    const int count = queue->WaitForEvents(ev, num, timo ? std::optional<uint32_t>(*timo) : std::nullopt);
    if (out)
        *out = count;
    // Nothing was collected: a queue closed meanwhile is reported as a bad handle, otherwise the
    // time ran out. A poll with a timeout of 0 that finds nothing also ends in ETIMEDOUT.
    if (count == 0)
        return queue->IsClosed() ? ORBIS_KERNEL_ERROR_EBADF : ORBIS_KERNEL_ERROR_ETIMEDOUT;
    return 0;
}

// Asserts on a null event, whereas the id, filter and data accessors return 0 for one.
void* sceKernelGetEventUserData(const OrbisKernelEvent* ev) {
    ASSERT(ev);
    return ev->udata;
}

namespace {

int32_t AddUser(SceKernelEqueue eq, int32_t id, uint16_t flags) {
    auto queue = GetEqueue(eq);
    if (!queue)
        return ORBIS_KERNEL_ERROR_EBADF;
    EqueueEvent event;
    event.event.ident = static_cast<uint64_t>(static_cast<int64_t>(id));
    event.event.filter = Filter::User;
    event.event.flags = flags;
    return queue->AddEvent(std::move(event)) ? 0 : ORBIS_KERNEL_ERROR_ENOMEM;
}

// Sign-extends, so -1 becomes 0xFFFFFFFFFFFFFFFF. AddUser converts the same way; the two must
// agree, or triggers and deletions would not find the event.
uint64_t Ident(int32_t id) {
    return static_cast<uint64_t>(static_cast<int64_t>(id));
}

int32_t Remove(SceKernelEqueue eq, int32_t id, Filter filter) {
    auto queue = GetEqueue(eq);
    if (!queue)
        return ORBIS_KERNEL_ERROR_EBADF;
    return queue->RemoveEvent(Ident(id), filter) ? 0 : ORBIS_KERNEL_ERROR_ENOENT;
}

}  // namespace

int32_t sceKernelAddUserEvent(SceKernelEqueue eq, int32_t id) {
    return AddUser(eq, id, OrbisKernelEvent::EV_ADD);
}

int32_t sceKernelAddUserEventEdge(SceKernelEqueue eq, int32_t id) {
    return AddUser(eq, id, OrbisKernelEvent::EV_ADD | OrbisKernelEvent::EV_CLEAR);
}

int32_t sceKernelAddHRTimerEvent(SceKernelEqueue eq, int32_t id, const OrbisKernelTimespec* ts, void* udata) {
    auto queue = GetEqueue(eq);
    if (!queue)
        return ORBIS_KERNEL_ERROR_EBADF;
    if (!ts || ts->tv_sec < 0 || ts->tv_nsec < 0)
        return ORBIS_KERNEL_ERROR_EINVAL;
    // 18446744073 is 2^64 / 1,000,000,000 rounded down and turns nanoseconds into the 2^-64 second
    // units of frac. Because of the rounding, 1,000,000 ns comes back from BintimeToNs as 999,999.
    const OrbisKernelBintime time{ts->tv_sec, static_cast<uint64_t>(ts->tv_nsec) * 18446744073ULL};
    EqueueEvent event;
    event.event.ident = Ident(id);
    event.event.filter = Filter::HrTimer;
    event.event.flags = OrbisKernelEvent::EV_ADD | OrbisKernelEvent::EV_ONESHOT;
    event.event.data = reinterpret_cast<uint64_t>(&time);
    event.event.udata = udata;
    // 128-bit product: a far-future timer must not wrap into a small one.
    const unsigned __int128 total_ns =
        static_cast<unsigned __int128>(ts->tv_sec) * 1'000'000'000U + static_cast<uint64_t>(ts->tv_nsec);
    // 1,199,999 ns still goes to the polled timers, 1,200,000 ns to AddEvent. AddSmallTimer takes
    // the period as given and does not read data, so it has to be filled in here.
    if (total_ns <= SmallTimerLimitNs) {
        event.period_ns = BintimeToNs(time);
        queue->AddSmallTimer(std::move(event));
        return 0;
    }
    return queue->AddEvent(std::move(event)) ? 0 : ORBIS_KERNEL_ERROR_ENOMEM;
}

int32_t sceKernelDeleteHRTimerEvent(SceKernelEqueue eq, int32_t id) {
    auto queue = GetEqueue(eq);
    if (!queue)
        return ORBIS_KERNEL_ERROR_EBADF;
    // The timer may be in either store, depending on the length it was added with.
    if (queue->RemoveSmallTimer(Ident(id)))
        return 0;
    return queue->RemoveEvent(Ident(id), Filter::HrTimer) ? 0 : ORBIS_KERNEL_ERROR_ENOENT;
}

int32_t sceKernelAddTimerEvent(SceKernelEqueue eq, int32_t id, uint32_t usec, void* udata) {
    auto queue = GetEqueue(eq);
    if (!queue)
        return ORBIS_KERNEL_ERROR_EBADF;
    EqueueEvent event;
    event.event.ident = Ident(id);
    event.event.filter = Filter::Timer;
    event.event.flags = OrbisKernelEvent::EV_ADD;
    // The Timer filter takes whole milliseconds, so 16,700 µs become 16.
    event.event.data = usec / 1000;
    event.event.udata = udata;
    return queue->AddEvent(std::move(event)) ? 0 : ORBIS_KERNEL_ERROR_ENOMEM;
}

int32_t sceKernelDeleteTimerEvent(SceKernelEqueue eq, int32_t id) {
    return Remove(eq, id, Filter::Timer);
}

int32_t sceKernelTriggerUserEvent(SceKernelEqueue eq, int32_t id, void* udata) {
    auto queue = GetEqueue(eq);
    if (!queue)
        return ORBIS_KERNEL_ERROR_EBADF;
    return queue->TriggerEvent(Ident(id), Filter::User, udata) ? 0 : ORBIS_KERNEL_ERROR_ENOENT;
}

int32_t sceKernelDeleteUserEvent(SceKernelEqueue eq, int32_t id) {
    return Remove(eq, id, Filter::User);
}

uint64_t sceKernelGetEventId(const OrbisKernelEvent* ev) {
    return ev ? ev->ident : 0;
}

int32_t sceKernelGetEventFilter(const OrbisKernelEvent* ev) {
    return ev ? static_cast<int32_t>(ev->filter) : 0;
}

uint64_t sceKernelGetEventData(const OrbisKernelEvent* ev) {
    return ev ? ev->data : 0;
}

int32_t posix_kqueue() {
    const int64_t handle = NextEqueueHandle.fetch_add(1);
    auto queue = std::make_shared<EqueueInternal>(handle, fmt::format("kqueue{}", static_cast<int32_t>(handle)));
    LOG_INFO("Kernel.Event", "kqueue created with name {}", queue->Name());
    Register(std::move(queue));
    return static_cast<int32_t>(handle);
}

// Applies the changes in order, then collects events. A failing change returns -1 with errno set
// and leaves the changes before it applied; an unsupported filter is only logged and skipped.
// Otherwise the result is the number of events, 0 when the time ran out.
int32_t posix_kevent(int32_t eq, const OrbisKernelEvent* changelist, uint64_t nchanges, OrbisKernelEvent* eventlist,
                     uint64_t nevents, const OrbisKernelTimespec* timeout) {
    LOG_INFO("Kernel.Event", "called, eq = {}, nchanges = {}, nevents = {}", eq, nchanges, nevents);
    auto queue = GetEqueue(eq);
    if (!queue) {
        SetErrno(POSIX_EBADF);
        return -1;
    }
    if (nchanges && !changelist) {
        SetErrno(POSIX_EFAULT);
        return -1;
    }
    for (uint64_t i = 0; i < nchanges; ++i) {
        const OrbisKernelEvent& change = changelist[i];
        if (!SupportedEqueueFilter(change.filter)) {
            LOG_ERROR("Kernel.Event", "Unsupported event filter {}", FilterName(change.filter));
            continue;
        }
        // Tested first, so EV_ADD wins over EV_DELETE and over a trigger in the same change.
        if (change.flags & OrbisKernelEvent::EV_ADD) {
            EqueueEvent event;
            event.event = change;
            if (!queue->AddEvent(std::move(event))) {
                SetErrno(POSIX_ENOMEM);
                return -1;
            }
        } else if (change.flags & OrbisKernelEvent::EV_DELETE) {
            if (!queue->RemoveEvent(change.ident, change.filter)) {
                SetErrno(POSIX_ENOENT);
                return -1;
            }
        } else if (change.filter == Filter::User && change.fflags == OrbisKernelEvent::NOTE_TRIGGER) {
            if (!queue->TriggerEvent(change.ident, Filter::User, change.udata)) {
                SetErrno(POSIX_ENOENT);
                return -1;
            }
        } else if (change.fflags != 0) {
            LOG_ERROR("Kernel.Event", "Unhandled fflags {:#x} for event filter {}", change.fflags,
                      FilterName(change.filter));
        }
    }
    if (nevents == 0)
        return 0;
    if (!eventlist) {
        SetErrno(POSIX_EFAULT);
        return -1;
    }
    // Capped so that the conversion to int cannot give a negative count.
    const int count = static_cast<int>(std::min<uint64_t>(nevents, INT_MAX));
    std::optional<uint32_t> timeout_us;
    // A null timeout leaves the optional empty, which makes the wait endless.
    if (timeout)
        timeout_us = KeventTimeoutUs(*timeout);
    return queue->WaitForEvents(eventlist, count, timeout_us);
}

// ---- Registration ----

void RegisterEventQueue(Core::Loader::SymbolsResolver* sym) {
    using Core::Loader::SymbolType;
    // The deduced pointer type accepts every signature, so one helper can register all the calls;
    // the address is passed on as a plain integer.
    auto add = [sym](const char* nid, const char* library, auto* function) {
        sym->AddSymbol(nid, library, "libkernel", SymbolType::Function, reinterpret_cast<uint64_t>(function));
    };
    add("nh2IFMgKTv8", "libScePosix", &posix_kqueue);
    add("RW-GEfpnsqg", "libScePosix", &posix_kevent);
    add("D0OdFMjp46I", "libkernel", &sceKernelCreateEqueue);
    add("jpFjmgAC5AE", "libkernel", &sceKernelDeleteEqueue);
    add("fzyMKs9kim0", "libkernel", &sceKernelWaitEqueue);
    add("vz+pg2zdopI", "libkernel", &sceKernelGetEventUserData);
    add("4R6-OvI2cEA", "libkernel", &sceKernelAddUserEvent);
    add("WDszmSbWuDk", "libkernel", &sceKernelAddUserEventEdge);
    add("R74tt43xP6k", "libkernel", &sceKernelAddHRTimerEvent);
    add("J+LF6LwObXU", "libkernel", &sceKernelDeleteHRTimerEvent);
    add("57ZK+ODEXWY", "libkernel", &sceKernelAddTimerEvent);
    add("YWQFUyXIVdU", "libkernel", &sceKernelDeleteTimerEvent);
    add("F6e0kwo4cnk", "libkernel", &sceKernelTriggerUserEvent);
    add("LJDwdSNTnDg", "libkernel", &sceKernelDeleteUserEvent);
    add("mJ7aghmgvfc", "libkernel", &sceKernelGetEventId);
    add("23CPPI1tyBY", "libkernel", &sceKernelGetEventFilter);
    add("kwGyyjohI50", "libkernel", &sceKernelGetEventData);
}

}  // namespace Libraries::Kernel
