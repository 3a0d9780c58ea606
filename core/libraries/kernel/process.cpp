#include "core/libraries/kernel/process.h"

#include "gpu/shim/bridge.h"
#include "platform/thread.h"
#include "runtime/kernel.h"
#include "runtime/tsc.h"

namespace Libraries::Kernel {

uint64_t sceKernelGetTscFrequency() {
    return runtime_tsc_frequency();
}

uint64_t sceKernelReadTsc() {
    return runtime_read_tsc();
}

uint64_t sceKernelGetProcessTime() {
    return runtime_process_time_us();
}

uint64_t sceKernelGetProcessTimeCounter() {
    return runtime_process_time_counter();
}

// The rate of sceKernelGetProcessTimeCounter: the runtime's counter, calibrated or not, so that tick differences
// convert to time correctly either way.
uint64_t sceKernelGetProcessTimeCounterFrequency() {
    return runtime_tsc_frequency();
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
    return runtime_errno();
}

}  // namespace Libraries::Kernel
