// The kernel service thread "zeltor:kernel_service": runs the asynchronous timers that the GPU-side kernel event
// queues arm on `io_context`, whenever they signal that they have armed work.
#pragma once

// Boost 1.74's asio needs <utility> before it under C++20.
#include <utility>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace Libraries::Kernel {

extern boost::asio::io_context io_context;
extern std::mutex m_asio_req;
extern std::condition_variable_any cv_asio_req;
extern std::atomic<uint32_t> asio_requests;
extern std::jthread service_thread;

// Starts the service thread (stopping and joining an earlier one).
void StartKernelService();
// Stops and joins the service thread, if any.
void StopKernelService();
// Tells the service thread that timer work was armed on io_context.
void KernelSignalRequest();

// The thread's body.
void KernelServiceThread(std::stop_token stop);

// For tests: the number of times the thread has run io_context, and a hook called on the service thread each time
// a run has ended, before the thread looks for new requests.
uint64_t KernelServiceRunCount();
void SetKernelServiceRunHook(std::function<void()> hook);

}  // namespace Libraries::Kernel
