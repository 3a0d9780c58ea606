// The sampling profiler. Linux offers no call that suspends another thread and reads its registers, so a sample is
// a signal to the thread, whose handler walks its own stack from the interrupted context while the profiler waits;
// a sample counts as waiting when the thread was interrupted in a system call. Threads and their CPU times come
// from the host's list of the process's threads.
#include "runtime/profiler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "gpu/shim/zeltorgpu.h"
#include "platform/sampling.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "runtime/faults.h"

namespace {

constexpr size_t max_threads = 96, max_frames = 24, signature_frames = 8, max_signatures = 256;
// New functions are refused after 768 of the 1024 slots, so a quarter stays empty and a probe soon
// meets a free slot.
constexpr size_t function_slots = 1024, function_keys_per_window = 768;
constexpr uint64_t refresh_ns = 1000000000;
// Counted in sampling rounds: at the default 5 ms interval, 200 rounds are at least a second.
constexpr uint32_t skip_after_miss = 200;

// A distinct stack, cut to its innermost frames, and how often it was seen in the window. Stacks
// that differ only beyond the eighth frame share one signature.
struct signature {
    uint64_t frames[signature_frames];
    uint32_t count;
    uint32_t hits;
};

// A slot of the per-thread hash table; key 0 marks it free. self counts samples with the function
// innermost, total those with it anywhere on the stack.
struct function_entry {
    uint64_t key;
    uint32_t self, total;
};

// Everything gathered about one thread. The counts and tables cover the current window and are
// reset by report; tid, name, alive, skip_rounds and the CPU reading carry over.
struct tracked_thread {
    uint64_t tid = 0;
    char name[64] = {};
    bool alive = true;
    uint64_t cpu_at_report = 0;
    uint32_t samples = 0, waiting = 0;
    uint64_t last[max_frames] = {};
    uint32_t last_count = 0;
    signature signatures[max_signatures];
    uint32_t signature_count = 0, overflow = 0;
    function_entry functions[function_slots];
    uint32_t function_keys = 0;
    uint32_t skip_rounds = 0;  // after a sample it did not answer
};

// One sample at a time: the profiler asks a thread, the thread's signal handler walks its own stack into here.
enum request_state : int { idle, requested, in_progress, done };
// The state says who may touch the plain fields: the handler from in_progress until it stores
// done, the profiler from done until it stores idle. The release store of done paired with the
// acquire load in sample makes the handler's writes visible.
struct sample_request {
    std::atomic<int> state{idle};
    std::atomic<uint64_t> tid{0};
    uint64_t frames[max_frames];
    uint64_t keys[max_frames];
    int count;
    bool waiting;
};
sample_request request;

// Runs on the sampled thread inside a signal handler. It returns at once unless a request is open
// and names this very thread.
void on_sample(ucontext_t* context) {
    if (request.state.load(std::memory_order_acquire) != requested || request.tid.load() != platform::thread_id())
        return;
    int expected = requested;
    // A late signal of an abandoned request finds the state moved on and leaves the buffer alone.
    if (!request.state.compare_exchange_strong(expected, in_progress)) return;
    request.count = runtime_unwind(context, false, request.frames, request.keys, int(max_frames));
    request.waiting = platform::in_system_call(static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]));
    // Must be the last step, since the profiler reads the buffer as soon as it sees done.
    request.state.store(done, std::memory_order_release);
}

// The descending orders of the report's lists.
bool by_count(const signature* a, const signature* b) { return a->hits > b->hits; }
bool by_total(const function_entry* a, const function_entry* b) { return a->total > b->total; }
bool by_self(const function_entry* a, const function_entry* b) { return a->self > b->self; }

// Falls back when the switch is unset, empty, not a number, zero or negative. Text after the
// number is ignored, so "5ms" reads as 5.
double setting(const char* name, double fallback) {
    const char* text = zeltorgpu_switch(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && value > 0 ? value : fallback;
}

class profiler {
public:
    profiler(FILE* out, describe_function describer) : out_(out), describe_(describer) {
        // The interval is given in milliseconds and the window in seconds; both defaults are 5,
        // giving 5,000,000 ns and 5,000,000,000 ns.
        interval_ns_ = uint64_t(setting("ZELTOR_PROFILE_MS", 5) * 1e6);
        window_ns_ = uint64_t(setting("ZELTOR_PROFILE_PERIOD", 5) * 1e9);
        if (interval_ns_ == 0) interval_ns_ = 1;
        threads_.reserve(max_threads);
    }

    // Must be called on the profiler's own thread, because the id and the priority it sets are the
    // caller's. The thread list is used by this thread alone and needs no lock.
    void run() {
        // Has to precede the first refresh, which uses it to leave the profiler out of its own
        // list.
        self_ = platform::thread_id();
        platform::set_thread_priority_above_normal();
        window_start_ = platform::monotonic_ns();
        uint64_t last_refresh = 0;
        bool refreshed = false;
        for (;;) {
            // The pause comes on top of the time the sampling takes, so a round lasts longer than
            // the interval.
            platform::sleep_ns(interval_ns_);
            const uint64_t now = platform::monotonic_ns();
            if (!refreshed || now - last_refresh >= refresh_ns) {
                refresh();
                last_refresh = now;
                refreshed = true;
            }
            for (auto& thread : threads_) {
                if (!thread->alive) continue;
                if (thread->skip_rounds) {
                    --thread->skip_rounds;
                    continue;
                }
                sample(*thread);
            }
            if (platform::monotonic_ns() - window_start_ >= window_ns_) report();
        }
    }

private:
    // Updates the known threads, then adds new ones up to max_threads. Entries of ended threads
    // are kept, so samples taken before the end still reach the next report.
    void refresh() {
        const std::vector<uint64_t> ids = platform::process_thread_ids();
        for (auto& thread : threads_) {
            // Also revives a thread that sample marked dead after a failed signal, if the host
            // still lists it.
            thread->alive = std::find(ids.begin(), ids.end(), thread->tid) != ids.end();
            // A thread names itself once it runs, which may be after it was first seen.
            if (thread->alive) set_name(*thread);
        }
        for (uint64_t tid : ids) {
            if (tid == self_ || threads_.size() >= max_threads) continue;
            if (std::any_of(threads_.begin(), threads_.end(), [&](const auto& t) { return t->tid == tid; })) continue;
            // make_unique value-initialises the entry, which zeroes the function table too;
            // find_function relies on that, as key 0 means a free slot.
            auto thread = std::make_unique<tracked_thread>();
            thread->tid = tid;
            set_name(*thread);
            // The starting point for the CPU share, so that time used before the thread was first
            // seen is not charged to a window.
            platform::thread_cpu_ns(tid, &thread->cpu_at_report);
            threads_.push_back(std::move(thread));
        }
    }

    static void set_name(tracked_thread& thread) {
        const std::string name = platform::thread_name(thread.tid);
        if (name.empty())
            std::snprintf(thread.name, sizeof(thread.name), "tid%lu", static_cast<unsigned long>(thread.tid));
        else
            std::snprintf(thread.name, sizeof(thread.name), "%s", name.c_str());
    }

    // Takes one sample by opening a request, signalling the thread and waiting for its handler.
    // Every way out leaves the state idle, ready for the next thread.
    void sample(tracked_thread& thread) {
        // Stored before the state, so a handler that sees requested also sees the right thread id.
        request.tid.store(thread.tid);
        request.state.store(requested, std::memory_order_release);
        if (!platform::sampling_signal(thread.tid)) {
            thread.alive = false;
            request.state.store(idle);
            return;
        }
        // A thread that does not take the signal soon either cannot (it blocks the signal, as threads some libraries
        // start block every signal, or it is stopped) and is left alone for a while, so that it does not hold up the
        // others every round; or it only waits for a processor (a busy thread on a loaded machine) and is asked
        // again next round.
        const uint64_t give_up = platform::monotonic_ns() + 20000000;
        while (request.state.load(std::memory_order_acquire) != done) {
            if (platform::monotonic_ns() > give_up) {
                int expected = requested;
                // Withdraws the request only if the handler has not claimed it. If the exchange
                // fails, the handler is writing or has finished, and the loop must go on until
                // done, or the buffer could be reused under it.
                if (request.state.compare_exchange_strong(expected, idle)) {
                    if (platform::sampling_refused(thread.tid)) thread.skip_rounds = skip_after_miss;
                    return;
                }
            }
            std::this_thread::yield();
        }
        // A walk that found no frames is dropped and does not count as a sample.
        if (request.count > 0) record(thread);
        request.state.store(idle);
    }

    // Finds or adds a function by linear probing. The low four bits of the key are dropped first:
    // 0x1230 gives 291, 291 * 433 = 126003, and modulo 1024 that is slot 51. Returns nullptr when
    // a new key no longer fits, and callers then leave that function uncounted; functions already
    // in the table go on counting.
    static function_entry* find_function(tracked_thread& thread, uint64_t key) {
        size_t slot = ((key >> 4) * 433) % function_slots;
        for (size_t probe = 0; probe < function_slots; ++probe, slot = (slot + 1) % function_slots) {
            function_entry& entry = thread.functions[slot];
            if (entry.key == key) return &entry;
            if (entry.key != 0) continue;
            if (thread.function_keys >= function_keys_per_window) return nullptr;
            ++thread.function_keys;
            entry = {key, 0, 0};
            return &entry;
        }
        return nullptr;
    }

    void record(tracked_thread& thread) {
        const uint32_t count = uint32_t(request.count);
        ++thread.samples;
        std::copy(request.frames, request.frames + count, thread.last);
        thread.last_count = count;
        if (request.waiting) ++thread.waiting;
        if (function_entry* innermost = find_function(thread, request.keys[0])) ++innermost->self;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t key = request.keys[i];
            // A recursive function counts once per sample: keys A, B, A add one to the total of A
            // and one to that of B. Without this a total could exceed 100%.
            if (std::find(request.keys, request.keys + i, key) != request.keys + i) continue;
            if (function_entry* entry = find_function(thread, key)) ++entry->total;
        }
        const uint32_t kept = std::min<uint32_t>(count, signature_frames);
        for (uint32_t s = 0; s < thread.signature_count; ++s) {
            signature& sig = thread.signatures[s];
            if (sig.count == kept && std::equal(sig.frames, sig.frames + kept, request.frames)) {
                ++sig.hits;
                return;
            }
        }
        // With the table full, a new stack is only tallied in overflow. The sample and its
        // function counts are already recorded, so the percentages still refer to all samples.
        if (thread.signature_count == max_signatures) {
            ++thread.overflow;
            return;
        }
        signature& sig = thread.signatures[thread.signature_count++];
        std::copy(request.frames, request.frames + kept, sig.frames);
        sig.count = kept;
        sig.hits = 1;
    }

    // The text lives in a shared buffer and lasts until the next call, so use at most one result
    // in each print.
    const char* describe(uint64_t address) {
        if (describe_) describe_(text_, sizeof(text_), address);
        else std::snprintf(text_, sizeof(text_), "%p", reinterpret_cast<void*>(address));
        return text_;
    }

    void report() {
        const uint64_t now = platform::monotonic_ns();
        ++window_;
        std::fprintf(out_, "==== window %u (%llu ms) ====\n", window_,
                     static_cast<unsigned long long>((now - window_start_) / 1000000));
        for (auto& owned : threads_) {
            tracked_thread& t = *owned;
            uint64_t cpu = t.cpu_at_report;
            const bool running = platform::thread_cpu_ns(t.tid, &cpu);
            // 100% is one processor kept busy for the whole window: 1.5 s of CPU time in a 5 s
            // window gives 30%. The first window and threads whose time cannot be read show 0.
            const double share =
                window_ == 1 || !running ? 0 : 100.0 * double(cpu - t.cpu_at_report) / double(now - window_start_);
            if (running) t.cpu_at_report = cpu;
            if (t.samples) write_thread(t, share, !running || !t.alive);
            t.samples = t.waiting = t.signature_count = t.overflow = t.function_keys = 0;
            // Free slots are recognised by key 0, so the table has to be cleared along with
            // function_keys. The signatures need no clearing, as signature_count bounds their use.
            std::memset(t.functions, 0, sizeof(t.functions));
        }
        std::fflush(out_);
        // Uses the time taken at the start, so writing the report counts toward the next window
        // and no time is lost between two.
        window_start_ = now;
    }

    // Needs at least one sample, since the percentages divide by t.samples; report checks this.
    void write_thread(tracked_thread& t, double share, bool exited) {
        const double samples = t.samples;
        std::fprintf(out_, "-- thread %lu '%s': cpu %.0f%%, samples %u, waiting %.0f%%%s\n",
                     static_cast<unsigned long>(t.tid), t.name, share, t.samples, 100.0 * t.waiting / samples,
                     exited ? " (exited)" : "");
        std::vector<const signature*> stacks;
        for (uint32_t i = 0; i < t.signature_count; ++i) stacks.push_back(&t.signatures[i]);
        std::stable_sort(stacks.begin(), stacks.end(), by_count);
        // Shows at most six stacks, each with at least 2% of the samples: of 200 samples, 4 hits
        // are enough. The list is sorted, so the first one below ends the loop.
        for (size_t i = 0; i < stacks.size() && i < 6 && stacks[i]->hits * 50 >= t.samples; ++i) {
            std::fprintf(out_, "   %4.1f%%\n", 100.0 * stacks[i]->hits / samples);
            for (uint32_t f = 0; f < stacks[i]->count; ++f)
                std::fprintf(out_, "        %s\n", describe(stacks[i]->frames[f]));
        }
        std::fprintf(out_, "   last:\n");
        for (uint32_t f = 0; f < t.last_count; ++f) std::fprintf(out_, "        %s\n", describe(t.last[f]));
        // The function lists are written only for threads that used at least 30% of a processor.
        if (share < 30) return;

        std::vector<const function_entry*> functions;
        for (const function_entry& entry : t.functions)
            if (entry.key) functions.push_back(&entry);
        std::stable_sort(functions.begin(), functions.end(), by_total);
        std::fprintf(out_, "   functions by total (in it or below):\n");
        // The limit here is 1% of the samples, and 0.5% in the list by self: of 1000 samples, 10
        // and 5.
        for (size_t i = 0; i < functions.size() && i < 30 && functions[i]->total * 100 >= t.samples; ++i)
            std::fprintf(out_, "     %5.1f%% total %5.1f%% self  %s\n", 100.0 * functions[i]->total / samples,
                         100.0 * functions[i]->self / samples, describe(functions[i]->key));
        // The sort is stable, so functions with equal self counts keep their order by total.
        std::stable_sort(functions.begin(), functions.end(), by_self);
        std::fprintf(out_, "   functions by self:\n");
        for (size_t i = 0; i < functions.size() && i < 30 && functions[i]->self * 200 >= t.samples; ++i)
            std::fprintf(out_, "     %5.1f%% self  %s\n", 100.0 * functions[i]->self / samples,
                         describe(functions[i]->key));
    }

    FILE* out_;
    describe_function describe_;
    uint64_t interval_ns_ = 0, window_ns_ = 0, window_start_ = 0, self_ = 0;
    unsigned window_ = 0;
    std::vector<std::unique_ptr<tracked_thread>> threads_;
    char text_[324];
};

}  // namespace

// Call it once: a second start would replace the instance that the first thread is still using.
// Without a path in the switch nothing is set up.
void profiler_start(describe_function describe) {
    const char* path = zeltorgpu_switch("ZELTOR_PROFILE");
    if (!path || !*path) return;
    FILE* out = std::fopen(path, "w");
    if (!out) {
        std::fprintf(stderr, "Profiler: cannot write %s\n", path);
        return;
    }
    // Comes before the thread is started, so no sampling signal is sent without a handler in
    // place.
    if (!platform::sampling_install(on_sample)) {
        std::fprintf(stderr, "Profiler: cannot install the sampling signal\n");
        std::fclose(out);
        return;
    }
    // Lives as long as the process; its thread never ends.
    static std::unique_ptr<profiler> instance;
    instance = std::make_unique<profiler>(out, describe);
    // The lambda captures nothing, because instance is static and already set when the thread
    // begins.
    std::thread([] {
        platform::set_thread_name("zeltor:Profiler");
        instance->run();
    }).detach();
    std::printf("Profiler: sampling all threads into %s\n", path);
}
