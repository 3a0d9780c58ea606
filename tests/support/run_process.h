// Runs a program to completion for a test and collects its exit status and output.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace test_support {

struct process_result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_whole_file(const std::string& path) {
    std::string text;
    const int fd = platform::file_open(path.c_str(), platform::file_mode::read);
    if (fd < 0) return text;
    char chunk[4096];
    for (int64_t n; (n = platform::file_read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    platform::file_close(fd);
    return text;
}

// Runs argv with standard output and error captured through files in `scratch`.
inline process_result run_process(const std::vector<std::string>& argv, const std::string& scratch) {
    process_result result;
    const std::string out_path = scratch + "/stdout.txt", err_path = scratch + "/stderr.txt";
    const int out = platform::file_open(out_path.c_str(), platform::file_mode::write_truncate);
    const int err = platform::file_open(err_path.c_str(), platform::file_mode::write_truncate);
    platform::spawn_options options;
    options.stdout_fd = out;
    options.stderr_fd = err;
    const long pid = platform::spawn(argv, options);
    platform::file_close(out);
    platform::file_close(err);
    if (pid < 0) return result;
    result.status = platform::wait_process(pid);
    result.out = read_whole_file(out_path);
    result.err = read_whole_file(err_path);
    return result;
}

// argv run through env(1): the test's environment (or none, with `start_empty`) without the variables named in
// `unset`, then the "NAME=value" entries of `set` in their order, so a child's environment is fixed whatever the
// test's own holds.
inline std::vector<std::string> with_environment(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& unset,
                                                 const std::vector<std::string>& set = {}, bool start_empty = false) {
    std::vector<std::string> full = {"env"};
    if (start_empty) full.push_back("-i");
    for (const std::string& name : unset) full.insert(full.end(), {"-u", name});
    full.insert(full.end(), set.begin(), set.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// A fresh directory for one test, removed with its contents at the end.
class scratch_directory {
public:
    explicit scratch_directory(const std::string& name)
        : path_(platform::temp_directory() + "/zeltor-test-" + name + "-" + std::to_string(platform::thread_id())) {
        platform::remove_tree(path_.c_str());
        platform::make_directories(path_.c_str());
    }
    ~scratch_directory() { platform::remove_tree(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test_support
