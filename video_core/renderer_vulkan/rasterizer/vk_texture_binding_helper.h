// The texture-binding helper, thread "zeltor:TexBind" (with ZELTOR_TEXTURE_HELPER): the recording thread forks one
// task per draw to it and joins before it needs the results; the copy engine joins it too. One task at a time,
// handed over by generations and an atomic wait word, no locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>

namespace Vulkan {

// ZELTOR_TEXTURE_HELPER starts with "1"; read once.
bool TextureHelperEnabled();

class alignas(64) BindHelper {
public:
    using Task = void (*)(void* argument);

    // Starts the thread only with `start`.
    explicit BindHelper(bool start);
    ~BindHelper();
    BindHelper(const BindHelper&) = delete;
    BindHelper& operator=(const BindHelper&) = delete;

    // Recording thread: hands `task` to the helper. The previous task must have been joined.
    void Fork(Task task, void* argument);
    // Waits for the forked task; returns at once on the helper itself or with nothing forked.
    void Join();
    // The copy engine's hook form of Join, with the helper as its argument.
    static void JoinHook(void* helper) { static_cast<BindHelper*>(helper)->Join(); }

    bool Enabled() const { return enabled; }
    bool ForkBusy() const { return fork_busy.load(std::memory_order_acquire); }
    // Cycles the recording thread spent joining; the helper's task cycles (the binding statistics take them with
    // an exchange).
    uint64_t wait_cycles = 0;
    std::atomic<uint64_t> helper_cycles{0};

    static inline thread_local bool on_helper = false;

private:
    void Run(std::stop_token stop);

    bool enabled = false;
    Task task = nullptr;
    void* argument = nullptr;
    std::atomic<bool> fork_busy{false};
    alignas(64) std::atomic<uint64_t> fork_generation{0};
    alignas(64) std::atomic<uint64_t> done_generation{0};
    alignas(64) std::atomic<uint8_t> sleeping{0};
    std::jthread thread;
};

}  // namespace Vulkan
