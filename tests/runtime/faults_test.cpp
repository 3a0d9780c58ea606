// The fault handler in process: recovery points, the GPU layer's fault dispatch, faults in a host library that
// handles its own, and how addresses are described.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <sys/mman.h>

#include "common/signal_dispatch.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/loader.h"

extern "C" void fault_library_install(void);
extern "C" int fault_library_touch(int value);

namespace {

// The library's handler goes in first, as a library loaded before start-up would; then the runtime's.
void install_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        fault_library_install();
        runtime_faults_install();
    });
}

struct no_access_page {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ~no_access_page() { munmap(page, 4096); }
    volatile int* word() const { return static_cast<volatile int*>(page); }
};

bool blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal);
}

TEST(Faults, RecoveryPointResumesWithOneAndIsCleared) {
    install_once();
    no_access_page guard;
    for (int round = 0; round < 2; ++round) {
        zeltor_jmp_buf buffer;
        volatile int resumed = 0, read = -1;
        runtime_fault_recover = &buffer;
        const int value = zeltor_setjmp(&buffer);
        if (value == 0)
            read = *guard.word();
        else
            resumed = value;
        EXPECT_EQ(resumed, 1) << round;
        EXPECT_EQ(read, -1);
        EXPECT_EQ(runtime_fault_recover, nullptr);
        EXPECT_FALSE(blocked(SIGSEGV)) << "the interrupted mask comes back with the context";
    }
}

// Stands in for the page manager: opens the page it watches and takes the fault.
std::atomic<void*> watched{nullptr};
std::atomic<int> gpu_calls{0};
bool open_watched(void* context, void* address) {
    EXPECT_NE(context, nullptr);
    if (address != watched.load()) return false;
    gpu_calls.fetch_add(1);
    return mprotect(address, 4096, PROT_READ | PROT_WRITE) == 0;
}

TEST(Faults, WatchedPageFaultGoesToTheGpuDispatchSilently) {
    install_once();
    ASSERT_TRUE(Core::SignalDispatch::Instance().AddHandler(open_watched, 40));
    no_access_page page;
    watched = page.page;
    gpu_enabled = 1;
    testing::internal::CaptureStderr();
    *page.word() = 5;
    const std::string err = testing::internal::GetCapturedStderr();
    gpu_enabled = 0;
    EXPECT_EQ(*page.word(), 5);
    EXPECT_EQ(gpu_calls.load(), 1);
    EXPECT_EQ(err, "");
}

TEST(Faults, FaultInAnotherLibraryReachesItsOwnHandler) {
    install_once();
    EXPECT_EQ(fault_library_touch(3), 1);
    EXPECT_EQ(fault_library_touch(4), 1) << "the page stays open";
}

// The report is written without stdio: another thread holding standard error's lock does not hold it up.
TEST(FaultsDeathTest, ReportNeedsNoStdioLock) {
    install_once();
    EXPECT_EXIT(
        {
            std::atomic<bool> held{false};
            std::thread holder([&] {
                flockfile(stderr);
                held = true;
                for (;;) pause();
            });
            holder.detach();
            while (!held) std::this_thread::yield();
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        },
        testing::ExitedWithCode(3), "Fault: write access to \\(nil\\) at faults_tests\\+0x");
}

TEST(Faults, AddressesAreDescribed) {
    const uintptr_t saved = runtime_image_start;
    runtime_image_start = 0x800000000;
    struct Case {
        uint64_t address;
        std::string want;
    };
    const Case cases[] = {
        {0x800000000, "guest offset 0x0"},
        {0x800000000 + 0x1fffffff, "guest offset 0x1fffffff"},
        {0x800000000 + 0x20000000, "0x820000000"},
        {0x7ff, "0x7ff"},
        {0, "(nil)"},
    };
    for (const Case& c : cases) {
        char text[324];
        const size_t n = describe_address(text, sizeof(text), c.address);
        EXPECT_EQ(std::string(text, n), c.want);
    }
    char text[324];
    describe_address(text, sizeof(text), reinterpret_cast<uintptr_t>(&std::strlen) + 1);
    EXPECT_EQ(std::string(text).rfind("libc.so.6+0x", 0), 0u) << text;
    // A short buffer cuts the text and keeps it terminated.
    EXPECT_EQ(describe_address(text, 8, 0x800000010), 7u);
    EXPECT_STREQ(text, "guest o");
    runtime_image_start = saved;
}

}  // namespace
