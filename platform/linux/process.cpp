/*
 * Starts child processes, waits for them, ends this process and finds the path of its executable.
 * spawn gathers signal resets, descriptor redirections and the working directory in a spawn_setup,
 * and the child applies them before the new program runs. The posix_spawn family returns error
 * numbers instead of setting errno, so spawn copies them there before it returns -1.
 */
#include "platform/process.h"
#include "platform/thread_priority.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// A descriptor we opened for the child only, closed again once it has started.
class temporary_fd {
public:
    temporary_fd() = default;
    temporary_fd(const temporary_fd&) = delete;
    temporary_fd& operator=(const temporary_fd&) = delete;
    ~temporary_fd() {
        if (fd_ >= 0) close(fd_);
    }
    void reset(int fd) { fd_ = fd; }

private:
    int fd_ = -1;
};

// Owns both posix_spawn objects so that each early return in spawn destroys them; a copy would
// destroy them twice.
class spawn_setup {
public:
    spawn_setup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
    ~spawn_setup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Our signal handlers, ignored signals and blocked signals are ours alone; the child starts from the defaults.
int reset_signals(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they stay out of the set to
    // reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (int error = posix_spawnattr_setsigmask(attributes, &none)) return error;
    if (int error = posix_spawnattr_setsigdefault(attributes, &all)) return error;
    // Without these flags the mask and the default set stored above would be ignored.
    return posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void (*exit_observer)() = nullptr;

}  // namespace

long spawn(const std::vector<std::string>& argv, const spawn_options& options) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    spawn_setup setup;
    if (int error = reset_signals(setup.attributes())) {
        errno = error;
        return -1;
    }

    const int sources[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
    temporary_fd copies[3];
    for (int target = 0; target < 3; ++target) {
        int source = sources[target];
        // A negative source leaves the child with the descriptor it inherits.
        if (source < 0 || source == target) continue;
        // With stdout_fd 2 and stderr_fd 1, the child's dup2(2, 1) would replace 1 before stderr
        // is taken from it.
        if (source < 3) {
            // An earlier redirection in the child may overwrite a standard descriptor used as a source: give the
            // child a copy above them.
            source = fcntl(source, F_DUPFD_CLOEXEC, 3);
            if (source < 0) return -1;
            copies[target].reset(source);
        }
        if (int error = posix_spawn_file_actions_adddup2(setup.actions(), source, target)) {
            errno = error;
            return -1;
        }
    }
    if (options.working_directory) {
        if (int error = posix_spawn_file_actions_addchdir_np(setup.actions(), options.working_directory)) {
            errno = error;
            return -1;
        }
    }

    // The pointers refer to the strings in argv, which must stay unchanged until the spawn
    // returns; the list has to end with a null.
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t pid = -1;
    if (int error = posix_spawnp(&pid, arguments[0], setup.actions(), setup.attributes(), arguments.data(), environ)) {
        errno = error;
        return -1;
    }
    return pid;
}

// Returns the exit code, or 128 plus the signal number for a killed child: SIGKILL (9) gives 137.
// The wait reaps the child, so a pid can be waited for only once.
int wait_process(long pid) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    errno = ECHILD;
    return -1;
}

// _exit skips atexit handlers and static destructors, so stdio is flushed by hand. The observer
// runs after that flush, and whatever it leaves in stdio buffers is lost.
void exit_process(int status) {
    std::fflush(nullptr);
    lift_background_threads();
    if (exit_observer) exit_observer();
    _exit(status);
}

void set_exit_observer(void (*observer)()) { exit_observer = observer; }

std::string executable_path() {
    std::string path(PATH_MAX, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return std::string();
        // readlink cuts long paths silently and adds no terminator, so a result that fills the
        // buffer may be incomplete and is read again into one twice the size.
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace platform
