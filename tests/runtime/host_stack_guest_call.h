// A stand-in for game code making a call: tests/runtime/host_stack_switch_test.cpp defines the harness.
#pragma once

#include <cstddef>
#include <cstdint>

// What the harness loads before its call, and what it saw afterwards.
struct guest_call_frame {
    uint64_t target;
    uint64_t regs[6];    // rdi, rsi, rdx, rcx, r8, r9
    uint64_t stack[17];  // the stack-passed arguments, first at the lowest address
    double xmm[8];
    uint64_t al;
    uint64_t rax, rdx;  // the call's result registers
    double xmm0;
    uint64_t callee_saved_intact;  // rbp and r12-r15 as they were before the call (rbx holds the frame)
    uint64_t saved_rbp;
};
static_assert(offsetof(guest_call_frame, regs) == 8 && offsetof(guest_call_frame, stack) == 56 &&
              offsetof(guest_call_frame, xmm) == 192 && offsetof(guest_call_frame, al) == 256 &&
              offsetof(guest_call_frame, rax) == 264 && offsetof(guest_call_frame, xmm0) == 280 &&
              offsetof(guest_call_frame, callee_saved_intact) == 288 &&
              offsetof(guest_call_frame, saved_rbp) == 296);

// Calls frame->target with the stack pointer at stack_top (16-byte aligned) minus the 17 slots and one padding
// slot, every argument register, al and xmm0-7 loaded from the frame.
extern "C" void guest_call(void* stack_top, guest_call_frame* frame);
