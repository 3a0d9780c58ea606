#pragma once
// While one lives, this process's writes past `bytes` of a file fail with EFBIG (SIGXFSZ is ignored): a disk that
// fills up in the middle of a write, without filling one. Process-wide, so only for tests that write alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

namespace test_support {

class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{bytes, before.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, SIG_DFL);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit before{};
};

}  // namespace test_support
