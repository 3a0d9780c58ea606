#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace platform {
namespace {

constexpr size_t host_name_limit = 15;

struct name_table {
    std::mutex lock;
    std::unordered_map<uint64_t, std::string> names;
};

// Never destroyed: threads may still exit, and forget their names, while static objects are torn down.
name_table& names() {
    static name_table* table = new name_table;
    return *table;
}

// Thread ids are reused, so a thread's name must not outlive it.
struct name_forgetter {
    uint64_t tid = 0;
    ~name_forgetter() {
        if (tid == 0) return;
        name_table& table = names();
        std::lock_guard lock(table.lock);
        table.names.erase(tid);
    }
};
thread_local name_forgetter forgetter;

bool is_utf8_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
size_t utf8_prefix_length(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t length = limit;
    while (length > 0 && is_utf8_continuation(text[length])) --length;
    return length;
}

uint64_t microseconds(const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
}

}  // namespace

void set_thread_name(const char* utf8) {
    if (!utf8) return;
    const std::string_view name(utf8);
    const std::string host_name(name.substr(0, utf8_prefix_length(name, host_name_limit)));
    pthread_setname_np(pthread_self(), host_name.c_str());

    const uint64_t tid = thread_id();
    forgetter.tid = tid;
    name_table& table = names();
    std::lock_guard lock(table.lock);
    table.names[tid] = name;
}

std::string thread_name(uint64_t tid) {
    name_table& table = names();
    std::lock_guard lock(table.lock);
    auto it = table.names.find(tid);
    return it == table.names.end() ? std::string() : it->second;
}

std::string current_thread_name() {
    return thread_name(thread_id());
}

uint64_t thread_id() {
    return static_cast<uint64_t>(gettid());
}

void sleep_ns(uint64_t ns) {
    if (ns == 0) {
        sched_yield();
        return;
    }
    timespec remaining{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
}

bool set_thread_priority_above_normal() {
    // "Normal" is the nice value the process runs at; a thread's own nice value is set by its id.
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (normal == -1 && errno != 0) return false;
    const id_t tid = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return false;
    const int wanted = normal - 1;
    if (current <= wanted) return true;
    return setpriority(PRIO_PROCESS, tid, wanted) == 0;
}

int cpu_times(bool this_thread, uint64_t* user_us, uint64_t* kernel_us) {
    rusage usage;
    if (getrusage(this_thread ? RUSAGE_THREAD : RUSAGE_SELF, &usage) != 0) return -1;
    if (user_us) *user_us = microseconds(usage.ru_utime);
    if (kernel_us) *kernel_us = microseconds(usage.ru_stime);
    return 0;
}

}  // namespace platform
