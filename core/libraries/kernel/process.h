// Host-side kernel helpers of the GPU layer: plain forwarding to the runtime's counter, process time, SDK version
// and errno. None of them is a guest symbol.
#pragma once

#include <atomic>
#include <cstdint>

// The SDK version the game was compiled with, as start-up gave it to zeltorgpu_init.
extern std::atomic<uint32_t> g_sdk_version;

namespace Libraries::Kernel {

uint64_t sceKernelGetTscFrequency();
uint64_t sceKernelReadTsc();
uint64_t sceKernelGetProcessTime();  // microseconds
uint64_t sceKernelGetProcessTimeCounter();
uint64_t sceKernelGetProcessTimeCounterFrequency();
bool sceKernelIsNeoMode();
int32_t sceKernelGetCompiledSdkVersion(int32_t* version);
int32_t sceKernelUsleep(uint32_t microseconds);
int32_t* __Error();

}  // namespace Libraries::Kernel
