/*
 * Checks the game's lists of DCBs and CCBs and hands them, pair by pair, to the command processor,
 * preceded by the default-state stream when one is due. The submitting calls and submit-done take
 * m_submit_lock first and then wait on the submission lock, so a thread held back there keeps
 * later callers out as well. A flip submission also announces the flip to video out and patches
 * the placeholder at the end of its last DCB before the buffers are queued. Submit-done closes the
 * frame and, if the GPU is still busy, holds back what follows.
 */
#include "core/libraries/gnmdriver/gnm_submission.h"

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnm_init_sequences.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/videoout/video_out.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

std::uint32_t sdk_version = 0;
std::mutex m_submit_lock;
std::uint64_t frames_submitted = 0;

namespace {

// What video out answers when it can take no more flips. The flip submission translates it into
// ErrorFlipQueueFull; other failures go back to the game unchanged.
constexpr std::int32_t VideoOutFlipQueueFull = static_cast<std::int32_t>(0x80290012u);
constexpr std::int32_t LabelArraySlots = 16;

// True once the current frame has had its default-state stream. Submit-done clears it, so the next
// submission sends the stream again.
bool send_init_packet = false;  // guarded by m_submit_lock
std::atomic<bool> submission_lock{false};
// Pairs with cv_lock and is taken after m_submit_lock. The interrupt handler takes it alone and
// must not need m_submit_lock, which a waiting thread still holds.
std::mutex m_wait_idle;
std::condition_variable cv_lock;

// The checks both kinds of submission make after their own null checks of the DCB lists; logs and returns false
// on the first failing one.
bool CheckCcbsAndSizes(std::uint32_t count, bool has_ccb_addrs, const std::uint32_t* dcb_sizes,
                       const std::uint32_t* ccb_sizes) {
    // CCBs are treated more loosely than DCBs: addresses without sizes pass, and PerformSubmit
    // then gives each CCB a length of 0. A CCB size of 0 passes too, while a DCB size of 0 is
    // refused below.
    if (!has_ccb_addrs && ccb_sizes) {
        LOG_ERROR("Lib.GnmDriver", "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL");
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (dcb_sizes[i] == 0) {
            LOG_ERROR("Lib.GnmDriver", "Submitting a null DCB {}", i);
            return false;
        }
        if (dcb_sizes[i] > MaxCommandBufferBytes) {
            LOG_ERROR("Lib.GnmDriver", "dcbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i, dcb_sizes[i]);
            return false;
        }
        if (ccb_sizes && ccb_sizes[i] > MaxCommandBufferBytes) {
            LOG_ERROR("Lib.GnmDriver", "ccbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i, ccb_sizes[i]);
            return false;
        }
    }
    return true;
}

void SetSubmissionLock() {
    std::scoped_lock lock{m_wait_idle};
    submission_lock.store(true, std::memory_order_relaxed);
}

// Called with m_submit_lock held.
void PerformSubmit(std::uint32_t count, const std::uint32_t* const* dcb_gpu_addrs, const std::uint32_t* dcb_sizes,
                   const std::uint32_t* const* ccb_gpu_addrs, const std::uint32_t* ccb_sizes) {
    // Comes before the loop so that the default state reaches the queue ahead of the game's
    // buffers. With a count of 0 it is still sent if due, although no buffer follows.
    if (!send_init_packet) {
        liverpool->SubmitGfx(HardwareInitSequenceFor(sdk_version), {});
        send_init_packet = true;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // Sizes arrive in bytes and spans count dwords, so 1024 bytes become 256 dwords. The span
        // refers to the game's own memory; nothing is copied here.
        const std::span<const std::uint32_t> dcb{dcb_gpu_addrs[i], dcb_sizes[i] / 4};
        std::span<const std::uint32_t> ccb;
        if (ccb_gpu_addrs)
            ccb = {ccb_gpu_addrs[i], ccb_sizes ? ccb_sizes[i] / 4 : 0};
        liverpool->SubmitGfx(dcb, ccb);
    }
}

}  // namespace

void WaitSubmissionLock() {
    std::unique_lock lock{m_wait_idle};
    cv_lock.wait(lock, [] { return !submission_lock.load(std::memory_order_relaxed); });
}

void ResetSubmissionLock(Platform::InterruptId) {
    {
        // Clearing the flag under the mutex keeps the change from falling between a waiter's test
        // and its sleep, where the notification would be lost.
        std::scoped_lock lock{m_wait_idle};
        submission_lock.store(false, std::memory_order_relaxed);
    }
    cv_lock.notify_all();
}

std::int32_t sceGnmSubmitCommandBuffersForWorkload(std::uint32_t, std::uint32_t count,
                                                   const std::uint32_t** dcb_gpu_addrs,
                                                   std::uint32_t* dcb_sizes_in_bytes,
                                                   const std::uint32_t** ccb_gpu_addrs,
                                                   std::uint32_t* ccb_sizes_in_bytes) {
    LOG_DEBUG("Lib.GnmDriver", "called");
    if (!dcb_gpu_addrs || !dcb_sizes_in_bytes) {
        LOG_ERROR("Lib.GnmDriver", "dcbGpuAddrs and dcbSizesInBytes must not be NULL");
        return ErrorBadSubmission;
    }
    if (!CheckCcbsAndSizes(count, ccb_gpu_addrs != nullptr, dcb_sizes_in_bytes, ccb_sizes_in_bytes))
        return ErrorBadSubmission;

    // Taken after the checks, so a refused call does not wait for the GPU. It stays held through
    // PerformSubmit, which reads and sets send_init_packet.
    std::scoped_lock lock{m_submit_lock};
    WaitSubmissionLock();
    PerformSubmit(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

std::int32_t sceGnmSubmitCommandBuffers(std::uint32_t count, const std::uint32_t** dcb_gpu_addrs,
                                        std::uint32_t* dcb_sizes_in_bytes, const std::uint32_t** ccb_gpu_addrs,
                                        std::uint32_t* ccb_sizes_in_bytes) {
    return sceGnmSubmitCommandBuffersForWorkload(0, count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs,
                                                 ccb_sizes_in_bytes);
}

std::int32_t sceGnmSubmitAndFlipCommandBuffersForWorkload(std::uint32_t, std::uint32_t count,
                                                          std::uint32_t** dcb_gpu_addrs,
                                                          std::uint32_t* dcb_sizes_in_bytes,
                                                          std::uint32_t** ccb_gpu_addrs,
                                                          std::uint32_t* ccb_sizes_in_bytes,
                                                          std::uint32_t video_out_handle,
                                                          std::uint32_t display_buffer_index, std::uint32_t flip_mode,
                                                          std::int64_t flip_arg) {
    LOG_DEBUG("Lib.GnmDriver", "called [buf = {}]", display_buffer_index);
    if (count == 0) {
        LOG_ERROR("Lib.GnmDriver", "count must not be 0: the flip needs a DCB to carry it");
        return ErrorBadSubmission;
    }
    if (!dcb_gpu_addrs) {
        LOG_ERROR("Lib.GnmDriver", "dcbGpuAddrs must not be NULL");
        return ErrorBadSubmission;
    }
    if (!dcb_sizes_in_bytes) {
        LOG_ERROR("Lib.GnmDriver", "dcbSizesInBytes must not be NULL");
        return ErrorBadSubmission;
    }
    if (!CheckCcbsAndSizes(count, ccb_gpu_addrs != nullptr, dcb_sizes_in_bytes, ccb_sizes_in_bytes))
        return ErrorBadSubmission;

    std::scoped_lock lock{m_submit_lock};
    WaitSubmissionLock();

    // The placeholder is the last 64 dwords of the last DCB.
    const std::uint32_t last_dwords = dcb_sizes_in_bytes[count - 1] / 4;
    // With a last DCB of 1024 bytes, 256 dwords, the placeholder starts at dword 192. If the DCB
    // were shorter than the placeholder, the unsigned subtraction below would wrap around.
    ASSERT_MSG(last_dwords >= FlipPlaceholderDwords, "Can't find `prepareFlip` packet");
    const std::span<std::uint32_t, FlipPlaceholderDwords> placeholder{
        dcb_gpu_addrs[count - 1] + (last_dwords - FlipPlaceholderDwords), FlipPlaceholderDwords};
    const FlipPlaceholderError error = CheckFlipPlaceholder(placeholder);
    ASSERT_MSG(error != FlipPlaceholderError::NoPlaceholder, "Can't find `prepareFlip` packet");
    ASSERT_MSG(error != FlipPlaceholderError::MisalignedLabel, "Invalid flip packet");
    ASSERT_MSG(display_buffer_index != 0xFFFFFFFF, "Invalid VO buffer index");

    const auto handle = static_cast<std::int32_t>(video_out_handle);
    // The flip is requested before the DCB is touched: when video out refuses it, the call returns
    // with the game's buffers neither patched nor queued.
    const std::int32_t result =
        VideoOut::sceVideoOutSubmitEopFlip(handle, display_buffer_index, flip_mode, flip_arg, nullptr);
    if (result == VideoOutFlipQueueFull) {
        LOG_ERROR("Lib.GnmDriver", "Flip queue is full");
        return ErrorFlipQueueFull;
    }
    if (result != 0) {
        LOG_ERROR("Lib.GnmDriver", "Flip request failed");
        return result;
    }
    std::uintptr_t label_array = 0;
    ASSERT_MSG(VideoOut::sceVideoOutGetBufferLabelAddress(handle, &label_array) == LabelArraySlots,
               "sceVideoOutGetBufferLabelAddress call failed");
    // Patches the DCB in place, so it has to happen before PerformSubmit queues that DCB. After a
    // failed patch the buffers are submitted all the same; by then video out has already accepted
    // the flip.
    if (!PatchFlipPlaceholder(placeholder, label_array, display_buffer_index))
        LOG_ERROR("Lib.GnmDriver", "Unknown flip packet kind {:#x}; the flip placeholder is left as it was",
                  placeholder[1]);

    PerformSubmit(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

std::int32_t sceGnmSubmitAndFlipCommandBuffers(std::uint32_t count, std::uint32_t** dcb_gpu_addrs,
                                               std::uint32_t* dcb_sizes_in_bytes, std::uint32_t** ccb_gpu_addrs,
                                               std::uint32_t* ccb_sizes_in_bytes, std::uint32_t video_out_handle,
                                               std::uint32_t display_buffer_index, std::uint32_t flip_mode,
                                               std::int64_t flip_arg) {
    return sceGnmSubmitAndFlipCommandBuffersForWorkload(0, count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs,
                                                        ccb_sizes_in_bytes, video_out_handle, display_buffer_index,
                                                        flip_mode, flip_arg);
}

std::int32_t sceGnmSubmitDone() {
    LOG_DEBUG("Lib.GnmDriver", "called");
    std::scoped_lock lock{m_submit_lock};
    WaitSubmissionLock();
    // The lock is set before SubmitDone reaches the command processor, so an idle interrupt raised
    // by that call finds it set and clears it. In the other order the interrupt could come first,
    // clear nothing and leave later submissions waiting.
    if (!liverpool->IsGpuIdle())
        SetSubmissionLock();
    liverpool->SubmitDone();
    send_init_packet = false;
    ++frames_submitted;
    return 0;
}

// Takes no mutex, so it does not block behind a waiting submission. The answer may be out of date
// by the time the game acts on it.
std::int32_t sceGnmAreSubmitsAllowed() {
    LOG_TRACE("Lib.GnmDriver", "called");
    return submission_lock.load(std::memory_order_relaxed) ? 0 : 1;
}

}  // namespace Libraries::GnmDriver
