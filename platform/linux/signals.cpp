#include "platform/signals.h"

#include <atomic>
#include <cerrno>

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

fault_filter installed_filter = nullptr;
fault_filter installed_unhandled = nullptr;
struct sigaction previous[NSIG];

void pass_on(int signal, siginfo_t* info, ucontext_t* context) {
    const struct sigaction& before = previous[signal];
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
        return;
    }
    if (before.sa_handler == SIG_IGN) return;
    if (before.sa_handler != SIG_DFL) {
        before.sa_handler(signal);
        return;
    }
    if (installed_unhandled && installed_unhandled(signal, info, context)) return;
    // Nobody wants it: the default action, once the thread resumes (a fault raises itself again anyway).
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void on_fault(int signal, siginfo_t* info, void* raw) {
    const int saved_errno = errno;
    auto* context = static_cast<ucontext_t*>(raw);
    if (!installed_filter(signal, info, context)) pass_on(signal, info, context);
    errno = saved_errno;
}

// The calling thread's stack, unmapped at thread exit after the kernel has been told to stop using it.
struct alternate_stack {
    void* mapping = nullptr;
    size_t size = 0;
    ~alternate_stack() {
        if (!mapping) return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, size);
    }
};
thread_local alternate_stack thread_stack;

constexpr int end_signals[] = {SIGHUP, SIGINT, SIGTERM};
std::atomic<int> end_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");

void on_end_request(int signal) {
    // The first request names the end; later ones find it under way.
    int none = 0;
    end_requested.compare_exchange_strong(none, signal);
}

}  // namespace

bool fault_handlers_install(fault_filter filter, fault_filter unhandled) {
    installed_filter = filter;
    installed_unhandled = unhandled;
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : fault_signals) {
        struct sigaction before = {};
        if (sigaction(signal, &action, &before) != 0) return false;
        // A second install keeps the chain to what was there before the first.
        if (!(before.sa_flags & SA_SIGINFO) || before.sa_sigaction != on_fault) previous[signal] = before;
    }
    return true;
}

bool fault_stack_attach() {
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = guard + fault_stack_size;
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    mprotect(mapping, guard, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = fault_stack_size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, size);
        return false;
    }
    thread_stack.mapping = mapping;
    thread_stack.size = size;
    return true;
}

bool fault_read(uintptr_t address, void* out, size_t size) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

void fault_write(int fd, const char* text, size_t size) {
    while (size) {
        const ssize_t written = write(fd, text, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

bool end_requests_install() {
    struct sigaction action = {};
    action.sa_handler = on_end_request;
    // Interrupted host calls of the game's threads go on: the run ends in order, not at the interrupted call.
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : end_signals) {
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) != 0) return false;
        // One the process was started with ignored (nohup) stays ignored.
        if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;
        if (sigaction(signal, &action, nullptr) != 0) return false;
    }
    return true;
}

int end_request_signal() {
    return end_requested.load();
}

const char* end_request_name(int signal) {
    switch (signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal";
    }
}

}  // namespace platform
