// Guest threads, the thread control block and TLS.
#pragma once

#include <cstdint>

// Byte offset of the thread-pointer slot in the per-thread block: 0x1480 + 8 x slot; the first call takes the slot.
uint64_t runtime_thread_tcb_offset();

// The main module's TLS image; alignment 0 means 16.
void runtime_set_main_tls(uint64_t template_address, uint64_t init_size, uint64_t total_size, uint64_t alignment);

// Gives the main thread its guest records.
void runtime_thread_attach_main();

// Sets the guest floating-point state on the calling thread.
void runtime_set_guest_fpu();
