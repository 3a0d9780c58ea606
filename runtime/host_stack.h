// Host call stacks. Game code often runs on small stacks that the game allocated itself; host procedures may need
// far more. Every bound function import is entered through a 64-byte wrapper that, when the caller is on a stack
// other than the thread's recorded one, switches to a per-thread host stack, records it as the thread's stack in the
// per-thread block (stack base 0x08, stack limit 0x10, deallocation stack 0x1478), calls the procedure and switches
// back. Calls made on the thread's own stack, including nested calls already on the host stack, go straight through:
// the wrapper itself tests the stack pointer and jumps to the procedure.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of every host call stack for a ZELTOR_HOST_STACK_KB value (null: unset): the number read with automatic
// base (decimal, 0x hexadecimal, 0 octal) in KiB, at least 64; 1024 KiB when unset; 0, the feature off, for "0".
size_t runtime_hoststack_size_for(const char* value);

// Once, before the imports are bound: reads ZELTOR_HOST_STACK_KB, takes a thread-local slot and gives the calling
// (main) thread its per-thread block, which the wrappers read. Registers the counters report.
void runtime_hoststack_init();

// Gives the calling thread a host call stack when the feature is on and it has none (a stack of an ended thread
// when one is free). Without memory the thread goes on without one: its calls stay on the caller's stack.
void runtime_hoststack_attach();

// Hands the calling thread's stack to the next thread that attaches; also done when an attached thread exits.
void runtime_hoststack_detach();

// The wrapper through which the game calls `procedure` (the import `nid`), or the procedure itself: when it is null,
// when the feature is off, for the fiber calls and thread exit (which switch or leave the stack themselves), and when
// no executable memory can be had.
uintptr_t runtime_hoststack_wrap(uintptr_t procedure, const char* nid);

// "Runtime: host call stacks=%u (%zu KiB each), wrapped imports=%u", only while the feature is on.
void runtime_hoststack_report();

// Bytes per host call stack, 0 while the feature is off.
size_t runtime_hoststack_stack_size();

using runtime_hoststack_function = uint64_t (*)(void* argument);

extern "C" {

// Offset of the slot in the per-thread block that holds the thread's stack record; 0 while the feature is off.
extern uint64_t runtime_hoststack_slot;

// A bound import's call through the switch, straight through when the caller is on its recorded stack. Not a
// procedure of any calling convention: r11 holds the procedure, the game's arguments are in their System V
// registers and on the stack. Scratch: r10, r11, xmm8, xmm9 and ymm16; every argument register and al are passed on
// untouched and the 16 stack slots above the return address are copied to the host stack.
void runtime_hoststack_common();
// The same past the test of the stack pointer: the wrappers' target, once they found the caller off its stack.
void runtime_hoststack_switch();
// runtime_hoststack_switch for processors with AVX-512VL, which copies the slots through ymm16; the wrappers' target
// on those.
void runtime_hoststack_switch_evex();

// Runs function(argument) on the thread's host stack when the caller is on a guest stack, on the caller's stack
// otherwise; the host stack's top 64 bytes hold the switch's own record. Host calling convention.
uint64_t runtime_hoststack_run(runtime_hoststack_function function, void* argument);

}  // extern "C"
