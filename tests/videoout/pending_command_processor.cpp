// TEMPORARY, tests only: the command processor's thread and host commands, and the driver library's two owning
// pointers, until those land on this branch. Host commands run in order on one thread, as the real one runs them.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/interim/presenter.h"
#include "video_core/amdgpu/liverpool.h"

namespace AmdGpu {

struct Liverpool::Impl {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<Common::UniqueFunction<void()>> commands;
    std::thread::id thread_id;
    std::jthread thread;
};

Liverpool::Liverpool() : impl(std::make_unique<Impl>()) {
    impl->thread = std::jthread([this](std::stop_token stop) {
        impl->thread_id = std::this_thread::get_id();
        for (;;) {
            Common::UniqueFunction<void()> command;
            {
                std::unique_lock lock{impl->mutex};
                if (!impl->cv.wait(lock, stop, [this] { return !impl->commands.empty(); }))
                    return;
                command = std::move(impl->commands.front());
                impl->commands.pop_front();
            }
            command();
        }
    });
}

Liverpool::~Liverpool() {
    impl->thread.request_stop();
    impl->thread.join();
}

void Liverpool::PostCommand(Common::UniqueFunction<void()> command, std::atomic<bool>* done) {
    {
        std::lock_guard lock{impl->mutex};
        if (done == nullptr) {
            impl->commands.push_back(std::move(command));
        } else {
            impl->commands.push_back([c = std::move(command), done] {
                c();
                done->store(true);
                done->notify_all();
            });
        }
    }
    impl->cv.notify_one();
}

bool Liverpool::IsCommandThread() const {
    return std::this_thread::get_id() == impl->thread_id;
}

}  // namespace AmdGpu

namespace Libraries::GnmDriver {
std::unique_ptr<AmdGpu::Liverpool> liverpool;
std::unique_ptr<Vulkan::Presenter> presenter;
}  // namespace Libraries::GnmDriver
