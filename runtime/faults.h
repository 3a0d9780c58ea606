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

// The handler's decisions, for the platform layer.
bool vectored_fault(int signal, siginfo_t* info, ucontext_t* context);
bool unhandled_fault(int signal, siginfo_t* info, ucontext_t* context);

// Writes the fault report on standard error and ends the process with code 3. The first thread to get here reports;
// any other one waits for the end.
[[noreturn]] void fatal_exception(int signal, siginfo_t* info, ucontext_t* context);
