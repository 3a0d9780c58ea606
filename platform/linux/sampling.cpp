#include "platform/sampling.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// The signal is the application's own: glibc keeps the first real-time signals for itself.
int sampling_signal_number() {
    return SIGRTMIN + 4;
}

sample_handler installed = nullptr;

void on_sample(int, siginfo_t*, void* context) {
    installed(static_cast<ucontext_t*>(context));
}

// The C library's mapped range, found once.
struct address_range {
    uintptr_t start = 0, end = 0;
};

// The executable segment of the module loaded at `base`.
address_range code_of(uintptr_t base) {
    struct search {
        uintptr_t base;
        address_range found;
    } wanted{base, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<search*>(data);
            if (info->dlpi_addr != s->base) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& h = info->dlpi_phdr[i];
                if (h.p_type != PT_LOAD || !(h.p_flags & PF_X)) continue;
                s->found = {info->dlpi_addr + h.p_vaddr, info->dlpi_addr + h.p_vaddr + h.p_memsz};
            }
            return 1;
        },
        &wanted);
    return wanted.found;
}

// Found before the first sample: the handler only reads it.
address_range libc_range() {
    static const address_range range = [] {
        Dl_info info;
        if (!dladdr(reinterpret_cast<void*>(&::getpid), &info) || !info.dli_fbase) return address_range{};
        return code_of(reinterpret_cast<uintptr_t>(info.dli_fbase));
    }();
    return range;
}

}  // namespace

std::vector<uint64_t> process_thread_ids() {
    std::vector<uint64_t> ids;
    DIR* directory = opendir("/proc/self/task");
    if (!directory) return ids;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        ids.push_back(std::strtoull(entry->d_name, nullptr, 10));
    }
    closedir(directory);
    return ids;
}

bool thread_cpu_ns(uint64_t tid, uint64_t* ns) {
    // The kernel's clock id of one thread's scheduler CPU time.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec now;
    if (clock_gettime(clock, &now) != 0) return false;
    *ns = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
    return true;
}

bool sampling_install(sample_handler handler) {
    installed = handler;
    libc_range();
    struct sigaction action = {};
    action.sa_sigaction = on_sample;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(sampling_signal_number(), &action, nullptr) == 0;
}

bool sampling_signal(uint64_t tid) {
    return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), sampling_signal_number()) == 0;
}

bool sampling_refused(uint64_t tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%llu/status", static_cast<unsigned long long>(tid));
    FILE* file = std::fopen(path, "r");
    if (!file) return true;
    bool refused = false;
    char line[256];
    while (std::fgets(line, sizeof(line), file)) {
        char state = 0;
        unsigned long long blocked = 0;
        if (std::sscanf(line, "State: %c", &state) == 1) {
            if (state == 'T' || state == 't' || state == 'Z' || state == 'X') refused = true;
        } else if (std::sscanf(line, "SigBlk: %llx", &blocked) == 1) {
            if (blocked >> (sampling_signal_number() - 1) & 1) refused = true;
        }
    }
    std::fclose(file);
    return refused;
}

bool in_system_call(uint64_t pc) {
    const address_range range = libc_range();
    if (pc < range.start + 2 || pc + 2 > range.end) return false;
    // Interrupted in a call, the thread stands just after the syscall instruction (0F 05), or on it when the call
    // is to be restarted.
    const auto* code = reinterpret_cast<const unsigned char*>(pc);
    return (code[-2] == 0x0F && code[-1] == 0x05) || (code[0] == 0x0F && code[1] == 0x05);
}

}  // namespace platform
