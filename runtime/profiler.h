// The sampling profiler, started when ZELTOR_PROFILE names an output file: a thread of its own samples every other
// thread of the process at a fixed interval (ZELTOR_PROFILE_MS, default 5) and writes a report per window
// (ZELTOR_PROFILE_PERIOD seconds, default 5): each thread's CPU share, samples, time waiting in system calls, its
// most frequent stacks, its last stack and, for busy threads, its functions by total and by self samples.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes how an address is shown (the fault report's form) into the buffer; characters written.
using describe_function = size_t (*)(char* buffer, size_t size, uint64_t address);

void profiler_start(describe_function describe);
