// Processor exceptions: one handler sorts every one. Breakpoint sites of the rewrite table are emulated, accesses to
// guest pages the GPU layer watches go to its fault handlers, a thread with a recovery point resumes there, and any
// other fault in the game's code or the program's own ends in a fault report and exit code 3. Faults in other host
// libraries go on to the handlers those libraries installed.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include <ucontext.h>

#include "runtime/compat.h"

// Host code that reads guest memory which may fault points this at a zeltor_setjmp buffer around the access; a fault
// that nobody else takes then resumes there with the value 1, and the pointer is cleared.
extern thread_local zeltor_jmp_buf* runtime_fault_recover;

// Start-up: installs the handler for the exception signals (ahead of any installed later) and gives the calling
// thread its alternate signal stack. Exits with 21 when the handler cannot be installed.
void runtime_faults_install();

// Gives the calling thread the alternate signal stack its faults are handled on (stack overflows included).
void runtime_fault_thread_attach();

// How reports write an address: "guest offset 0x..." inside the image (with the site for a rewrite stub),
// "module+0x..." inside a loaded host module, else the bare address. Characters written, at most size - 1.
size_t describe_address(char* buffer, size_t size, uint64_t address);

// The call stack of an interrupted thread, innermost first: host frames by their unwind data, then the frame-pointer
// chain (the game's code has no unwind data); an execute fault first pops the caller's return address. With `keys`,
// each frame's function: its start where unwind data knows it, else the address itself. A read that faults ends the
// walk. Frames written, at most `max`. Safe in a signal handler on the interrupted thread.
int runtime_unwind(const ucontext_t* context, bool execute, uint64_t* frames, uint64_t* keys, int max);

// The handler's decisions, for the platform layer.
bool vectored_fault(int signal, siginfo_t* info, ucontext_t* context);
bool unhandled_fault(int signal, siginfo_t* info, ucontext_t* context);

// Writes the fault report on standard error and ends the process with code 3. The first thread to get here reports;
// any other one waits for the end.
[[noreturn]] void fatal_exception(int signal, siginfo_t* info, ucontext_t* context);
