// The thread-pointer slot is real; the rest is a temporary form until guest threads are built: the main thread gets
// no guest records, so guests cannot use TLS yet.
#include "runtime/threads.h"

#include <cstdio>

#include "platform/thread_block.h"
#include "runtime/runtime_core.h"

namespace {
int tls_slot = -1;
}

uint64_t runtime_thread_tcb_offset() {
    if (tls_slot < 0) {
        tls_slot = platform::tls_slot_alloc();
        if (tls_slot < 0 || tls_slot >= platform::thread_block_tls_slot_count) {
            std::printf("STOP: no TEB TLS slot below 64 (got %lu)\n", static_cast<unsigned long>(tls_slot));
            runtime_terminate(21);
        }
    }
    return platform::thread_block_tls_slot_offset(tls_slot);
}

void runtime_set_main_tls(uint64_t, uint64_t, uint64_t, uint64_t) {}

void runtime_thread_attach_main() {}

void runtime_set_guest_fpu() {}

#include "runtime/module_resolvers.h"

const void* runtime_thread_resolve(const char*) {
    return nullptr;
}
