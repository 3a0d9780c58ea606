// Starting, waiting for and ending processes. Programs are started directly, never through a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits on blanks (spaces and tabs). A double quote starts or ends a group in which blanks are kept; the quotes
// themselves are dropped, so `""` is an empty argument and `a"b c"d` is one argument `ab cd`. No other escapes.
std::vector<std::string> split_command_line(std::string_view line);

struct spawn_options {
    int stdin_fd = -1;  // -1: inherit
    int stdout_fd = -1;
    int stderr_fd = -1;
    const char* working_directory = nullptr;  // nullptr: ours
};

// Starts argv[0] (searched in PATH when it has no '/') with our environment, default signal handling and no signals
// blocked. The child's pid, or -1 with errno (also when the program cannot be executed).
long spawn(const std::vector<std::string>& argv, const spawn_options& options = {});

// split_command_line + spawn; a line without arguments is an error (EINVAL).
long spawn_command_line(std::string_view line, const spawn_options& options = {});

// Waits for the child to end: its exit status 0..255, 128 + the signal number when a signal ended it, or -1.
int wait_process(long pid);

// Flushes the C streams and ends the process at once; no static destructors or exit handlers run.
[[noreturn]] void exit_process(int status);

// For tests: exit_process calls `observer` (null: nothing) once the process is ready to end, just before it ends.
void set_exit_observer(void (*observer)());

// The absolute path of the running executable, empty if it cannot be read.
std::string executable_path();

}  // namespace platform
