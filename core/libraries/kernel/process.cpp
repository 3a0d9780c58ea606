#include "core/libraries/kernel/process.h"

#include "common/upcalls.h"
#include "platform/thread.h"

std::atomic<uint32_t> g_sdk_version{0};

namespace Libraries::Kernel {

uint64_t sceKernelGetTscFrequency() {
    return Upcall::TscFrequency();
}

uint64_t sceKernelReadTsc() {
    return Upcall::ReadTsc();
}

uint64_t sceKernelGetProcessTime() {
    return Upcall::ProcessTimeUs();
}

uint64_t sceKernelGetProcessTimeCounter() {
    return Upcall::ProcessTimeCounter();
}

// The rate of sceKernelGetProcessTimeCounter: the runtime's counter, calibrated or not, so that tick differences
// convert to time correctly either way.
uint64_t sceKernelGetProcessTimeCounterFrequency() {
    return Upcall::TscFrequency();
}

// The GPU layer always behaves as the base console model.
bool sceKernelIsNeoMode() {
    return false;
}

int32_t sceKernelGetCompiledSdkVersion(int32_t* version) {
    if (!version) return static_cast<int32_t>(0x80020016);
    *version = static_cast<int32_t>(g_sdk_version.load());
    return 0;
}

int32_t sceKernelUsleep(uint32_t microseconds) {
    if (microseconds) platform::sleep_ns(uint64_t(microseconds) * 1000);
    return 0;
}

int32_t* __Error() {
    return Upcall::ErrorNumber();
}

}  // namespace Libraries::Kernel
