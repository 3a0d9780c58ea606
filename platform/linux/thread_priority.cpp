#include "platform/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (normal == -1 && errno != 0)
        return false;
    const int wanted = std::clamp(normal + offset, -20, 19);
    // A thread's own nice value is set through its thread id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), wanted) == 0;
}

bool set_thread_idle() {
    const bool nice = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) == 0;
    sched_param param{};
    return sched_setscheduler(0, SCHED_IDLE, &param) == 0 && nice;
}

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace platform
