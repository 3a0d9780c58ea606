/*
 * Turns priority steps into Linux nice values and moves threads into or out of the idle class, one
 * kernel thread id at a time. The process's own nice value, read through getpid, is the reference:
 * set_thread_priority adds an offset to it and lift_background_threads brings slower threads back
 * to it. Nothing is stored between calls, so both read that reference anew.
 */
#include "platform/thread_priority.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace platform {

bool set_thread_priority(thread_priority priority) {
    int offset = 0;
    switch (priority) {
    case thread_priority::below_normal:
        offset = 5;
        break;
    case thread_priority::normal:
        offset = 0;
        break;
    case thread_priority::above_normal:
        offset = -5;
        break;
    case thread_priority::highest:
        offset = -10;
        break;
    case thread_priority::time_critical:
        offset = -15;
        break;
    }
    // -1 is also a legal nice value; only a cleared errno tells it from a failure.
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (normal == -1 && errno != 0)
        return false;
    // At process nice 10, time_critical gives 10 - 15 = -5; at -10 the sum -25 is clamped to -20.
    const int wanted = std::clamp(normal + offset, -20, 19);
    // A thread's own nice value is set through its thread id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), wanted) == 0;
}

bool set_thread_idle() {
    const bool nice = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) == 0;
    sched_param param{};
    return sched_setscheduler(0, SCHED_IDLE, &param) == 0 && nice;
}

bool lift_background_threads() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    errno = 0;
    int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (normal == -1 && errno != 0) normal = 0;
    bool all = true;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (tid <= 0 || *end != '\0') continue;
        const int policy = sched_getscheduler(static_cast<pid_t>(tid));
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        // A thread that ended since readdir fails both queries (policy -1, errno set), so it is
        // skipped and not counted as a failure.
        const bool background = policy == SCHED_IDLE || policy == SCHED_BATCH || (errno == 0 && nice > normal);
        if (!background) continue;
        const sched_param param{};
        const bool lifted = (policy != SCHED_IDLE && policy != SCHED_BATCH) ||
                            sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &param) == 0;
        // setpriority comes first in the chain so that an earlier failure cannot short-circuit it.
        all = setpriority(PRIO_PROCESS, static_cast<id_t>(tid), normal) == 0 && lifted && all;
    }
    closedir(tasks);
    return all;
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace platform
