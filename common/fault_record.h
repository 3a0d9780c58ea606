// What a fault's exception_pointers point to: the signal's information and the interrupted thread's registers. The
// runtime's fault handler fills it; the bridge hands it to the GPU layer's handlers.
#pragma once

#include <csignal>

#include <ucontext.h>

struct ZeltorFaultRecord {
    siginfo_t* info;
    ucontext_t* context;
};
