// The command-line rule is ours, not the host's, so it is the same on every host.
#include "platform/process.h"

namespace platform {

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> arguments;
    std::string current;
    bool in_argument = false;  // true once a character or a quote has been seen: `""` is an argument
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_argument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_argument) arguments.push_back(std::move(current));
            current.clear();
            in_argument = false;
        } else {
            current.push_back(c);
            in_argument = true;
        }
    }
    if (in_argument) arguments.push_back(std::move(current));
    return arguments;
}

long spawn_command_line(std::string_view line, const spawn_options& options) {
    return spawn(split_command_line(line), options);
}

}  // namespace platform
