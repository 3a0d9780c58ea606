// The start-up sequence: command line, environment and side files, up to the game's entry.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int max_mounts_on_command_line = 8;

struct startup_options {
    const char* boot_file = nullptr;
    bool help = false;  // --help or -h: print the usage and exit 0
    bool cpu_only = false;
    bool strict_imports = false;
    bool check_imports = false;
    const char* content_profile = nullptr;
    const char* app0 = nullptr;
    const char* user = nullptr;
    const char* patches = nullptr;
    const char* isa_rewrite = nullptr;
    const char* mounts[max_mounts_on_command_line] = {};
    int mount_count = 0;
    double timeout = 0;
};

// Copies BRANNIK_* environment entries to the ZELTOR_* names that are unset (the older prefix).
void alias_old_environment();

// Parses the command line from argv[1] on: the boot file (the first argument that is no option) and the options,
// in any order. 0, or the exit code after the error was printed.
int parse_options(int argc, char** argv, startup_options& options);

// One value of a param.sfo file: with `integer` and an integer entry the value is stored there, otherwise the text
// is copied into the buffer. 1 when found, 0 when not.
int sfo_value(const char* path, const char* key, char* text, size_t text_size, uint32_t* integer);

// ZELTOR_WINDOW_SIZE when it is "%ux%u" within 640x360 to 7680x4320, else 1920x1080.
void window_size(uint32_t* width, uint32_t* height);

// The whole start-up; returns only on failure before the entry (the exit code).
int runtime_main(int argc, char** argv);
