// Replaces the global allocation functions of a test program to count the calls made on the counting thread.
// Include from exactly one source file of the program.
#pragma once

#include <cstdlib>
#include <new>

namespace {
// Both variables are thread-local: switching counting on in one thread leaves the allocations of
// others uncounted, and the counter needs no atomic operations.
thread_local bool counting = false;
thread_local uint64_t allocations = 0;

// Counts the call before trying it, so a request that ends in bad_alloc is counted too.
void* Allocate(std::size_t size, std::size_t alignment) {
    if (counting)
        ++allocations;
    // The plain forms pass alignment 0 and take malloc. aligned_alloc gets the size rounded up to
    // a multiple of the alignment: 100 bytes at 64 become 128. A zero-size malloc asks for one
    // byte, as new must not return null.
    void* pointer = alignment > alignof(std::max_align_t)
                        ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                        : std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return Allocate(size, static_cast<std::size_t>(alignment));
}
// free accepts pointers from both malloc and aligned_alloc, so the delete forms can ignore size
// and alignment.
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
