// Guest address space and memory manager.
#pragma once

#include <cstddef>

// Reserves the console's guest address ranges; a second call does nothing.
void runtime_memory_reserve();

// Committed host memory in the low guest area (flags: 1 read, 2 write, 4 execute), or nullptr.
void* runtime_low_map(size_t size, unsigned flags);
