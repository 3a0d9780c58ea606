// The GPU driver library's command-buffer submission, submit-and-flip and submit-done, and the submission lock that
// a busy submit-done sets until the GPU-idle interrupt clears it.
//
//   sceGnmSubmitCommandBuffers(1, dcbs, dcb_sizes, nullptr, nullptr);        // default state first, once a frame
//   sceGnmSubmitAndFlipCommandBuffers(1, dcbs, dcb_sizes, nullptr, nullptr, handle, index, mode, arg);
//   sceGnmSubmitDone();                                                      // GPU busy: hold back what follows
//
// `m_submit_lock` makes each submission, submit-done and compute doorbell one step, so the default-state stream and
// the buffers of one call reach the graphics queue together. `submission_lock` is only read and written under
// `m_wait_idle` (and is atomic for the lock-free query), so the interrupt handler can always clear it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "core/libraries/gnmdriver/gnm_flip_placeholder.h"
#include "core/platform/irq_controller.h"

namespace Libraries::GnmDriver {

inline constexpr std::int32_t ErrorBadSubmission = static_cast<std::int32_t>(0x80D11000u);
inline constexpr std::int32_t ErrorFlipQueueFull = static_cast<std::int32_t>(0x80D11081u);

// Largest command buffer accepted, in bytes: (2^20) - 1 dwords.
inline constexpr std::uint32_t MaxCommandBufferBytes = 0x3FFFFC;

// Library state shared with the compute doorbells and the registration.
extern std::uint32_t sdk_version;  // written once by RegisterLib, read without a lock afterwards
extern std::mutex m_submit_lock;
extern std::uint64_t frames_submitted;  // guarded by m_submit_lock

// Waits while submissions are held back; call with m_submit_lock held.
void WaitSubmissionLock();
// The handler of interrupt 9 (GPU idle): clears the submission lock and wakes the waiters.
void ResetSubmissionLock(Platform::InterruptId irq);

std::int32_t sceGnmSubmitCommandBuffersForWorkload(std::uint32_t workload, std::uint32_t count,
                                                   const std::uint32_t** dcb_gpu_addrs,
                                                   std::uint32_t* dcb_sizes_in_bytes,
                                                   const std::uint32_t** ccb_gpu_addrs,
                                                   std::uint32_t* ccb_sizes_in_bytes);
std::int32_t sceGnmSubmitCommandBuffers(std::uint32_t count, const std::uint32_t** dcb_gpu_addrs,
                                        std::uint32_t* dcb_sizes_in_bytes, const std::uint32_t** ccb_gpu_addrs,
                                        std::uint32_t* ccb_sizes_in_bytes);
// A count of 0 leaves no DCB to carry the flip and is refused with ErrorBadSubmission.
std::int32_t sceGnmSubmitAndFlipCommandBuffersForWorkload(std::uint32_t workload, std::uint32_t count,
                                                          std::uint32_t** dcb_gpu_addrs,
                                                          std::uint32_t* dcb_sizes_in_bytes,
                                                          std::uint32_t** ccb_gpu_addrs,
                                                          std::uint32_t* ccb_sizes_in_bytes,
                                                          std::uint32_t video_out_handle,
                                                          std::uint32_t display_buffer_index, std::uint32_t flip_mode,
                                                          std::int64_t flip_arg);
std::int32_t sceGnmSubmitAndFlipCommandBuffers(std::uint32_t count, std::uint32_t** dcb_gpu_addrs,
                                               std::uint32_t* dcb_sizes_in_bytes, std::uint32_t** ccb_gpu_addrs,
                                               std::uint32_t* ccb_sizes_in_bytes, std::uint32_t video_out_handle,
                                               std::uint32_t display_buffer_index, std::uint32_t flip_mode,
                                               std::int64_t flip_arg);
std::int32_t sceGnmSubmitDone();
// 1 while submissions are allowed, 0 while submit-done holds them back.
std::int32_t sceGnmAreSubmitsAllowed();

}  // namespace Libraries::GnmDriver
