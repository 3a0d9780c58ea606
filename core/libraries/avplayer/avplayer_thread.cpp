#include "core/libraries/avplayer/avplayer_thread.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/upcalls.h"

namespace Libraries::Kernel {

Thread::~Thread() {
    if (thread.joinable()) {
        thread.request_stop();
        Join();
    }
    done.reset();
}

void Thread::Run(std::function<void(std::stop_token)> body) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::jthread next;
    try {
        next = std::jthread([flag, body = std::move(body)](std::stop_token token) {
            Upcall::ThreadAttachHost("zeltor:hle");
            body(token);
            flag->store(true, std::memory_order_release);
        });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }
    done = flag;
    // Moving into a joinable jthread asks the old one to stop and joins it.
    thread = std::move(next);
}

void Thread::Join() {
    if (!thread.joinable()) return;
    if (IsCurrent()) {
        thread.detach();
        return;
    }
    try {
        thread.join();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "HLE thread: join failed (%s); waiting for it to finish\n", e.what());
        // The body may still use its owner, so the owner may not go before it: wait for the body however long it
        // takes, and let the thread go only once nothing of the owner is in use.
        while (!Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (thread.joinable()) thread.detach();
    }
}

}  // namespace Libraries::Kernel
