// Whether the calling thread is GPU-side: the command-processor thread or a thread that flagged itself so. Read by
// the fault handler, so the flag is initial-exec TLS: no lazy allocation of the thread's block inside a signal
// handler. The rasterizer's IsGpuSideThread reads it; parts that cannot include the rasterizer read it here.
#pragma once

namespace Vulkan::GpuSideThread {

inline thread_local bool flag __attribute__((tls_model("initial-exec"))) = false;

inline bool Is() {
    return flag;
}
inline void Set(bool gpu_side) {
    flag = gpu_side;
}

}  // namespace Vulkan::GpuSideThread
