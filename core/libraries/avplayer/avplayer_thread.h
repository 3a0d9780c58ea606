// The host thread object of the video player's controller and of the media source's workers: a stoppable thread
// attached to the runtime before its body runs, with a done flag shared between the object and the running body.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace Libraries::Kernel {

class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    // Starts `body` on a new thread; a previous thread of this object is asked to stop and joined first.
    void Run(std::function<void(std::stop_token)> body);
    // Waits for the thread to end. Called by the thread itself, it detaches the thread instead.
    void Join();
    bool Joinable() const { return thread.joinable(); }
    void RequestStop() { thread.request_stop(); }
    // Whether the last body has returned (true when none ever ran).
    bool Done() const { return !done || done->load(std::memory_order_acquire); }
    // Whether the calling thread is this object's thread.
    bool IsCurrent() const { return thread.get_id() == std::this_thread::get_id(); }

private:
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace Libraries::Kernel
