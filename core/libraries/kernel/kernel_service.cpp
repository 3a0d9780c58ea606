#include "core/libraries/kernel/kernel_service.h"

#include "common/thread.h"

namespace Libraries::Kernel {

boost::asio::io_context io_context;
std::mutex m_asio_req;
std::condition_variable_any cv_asio_req;
std::atomic<uint32_t> asio_requests{0};
std::jthread service_thread;

namespace {
std::atomic<uint64_t> run_count{0};
std::function<void()> run_hook;  // set only while no service thread runs
// A stop came while the context ran, so the run may have been cut short with work left in the context.
std::atomic<bool> run_cut_short{false};

// Stops the thread at exit before the objects it uses go; destroyed first, having been constructed last.
struct ServiceStopper {
    ~ServiceStopper() { StopKernelService(); }
} service_stopper;
}  // namespace

void KernelServiceThread(std::stop_token stop) {
    Common::SetCurrentThreadName("zeltor:kernel_service");
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_asio_req);
            cv_asio_req.wait(lock, stop, [] { return asio_requests.load() != 0; });
            if (stop.stop_requested())
                return;
            // The requests are claimed before the run, not after it: one that arrives once the run has ended
            // leaves the counter non-zero, and the loop runs the context again instead of losing it.
            asio_requests.store(0);
        }
        io_context.run();
        if (stop.stop_requested())
            run_cut_short.store(true);
        io_context.restart();
        run_count.fetch_add(1);
        if (run_hook)
            run_hook();
    }
}

namespace {

void StopService() {
    if (!service_thread.joinable())
        return;
    service_thread.request_stop();
    // A run in progress would otherwise last until the last armed timer fires, however far away.
    io_context.stop();
    // A timer handler that ends the process cannot wait for its own thread.
    if (service_thread.get_id() == std::this_thread::get_id())
        service_thread.detach();
    else
        service_thread.join();
    service_thread = std::jthread();
}

}  // namespace

void StartKernelService() {
    // A stop may have cut a run short: the context is left stopped, with work in it whose request was already
    // claimed. Make it ready to run and have the new thread run it once.
    StopService();
    io_context.restart();
    if (run_cut_short.exchange(false)) {
        std::lock_guard lock(m_asio_req);
        asio_requests.fetch_add(1);
    }
    service_thread = std::jthread(KernelServiceThread);
}

void StopKernelService() {
    StopService();
}

void KernelSignalRequest() {
    {
        std::lock_guard lock(m_asio_req);
        asio_requests.fetch_add(1);
    }
    cv_asio_req.notify_one();
}

uint64_t KernelServiceRunCount() {
    return run_count.load();
}

void SetKernelServiceRunHook(std::function<void()> hook) {
    run_hook = std::move(hook);
}

}  // namespace Libraries::Kernel
