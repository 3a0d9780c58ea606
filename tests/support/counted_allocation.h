// Replaces the global allocation functions of a test program with ones that call NoteAllocation() first, so a test
// can count heap allocations on a path. Include it in exactly one source of the program, which defines
// NoteAllocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

void NoteAllocation();

namespace CountedAllocation {
// What a program's NoteAllocation may feed: allocations counted while switched on, from any thread or, when
// `only` is set, from that thread alone (the driver's own threads allocate as they like).
struct Counter {
    std::atomic<bool> on{false};
    std::atomic<uint64_t> count{0};
    std::atomic<std::thread::id> only{};
    void Note() {
        if (!on.load(std::memory_order_relaxed))
            return;
        const std::thread::id thread = only.load(std::memory_order_relaxed);
        if (thread == std::thread::id{} || thread == std::this_thread::get_id())
            count.fetch_add(1, std::memory_order_relaxed);
    }
};

inline void* Allocate(std::size_t size, std::size_t alignment) {
    NoteAllocation();
    void* pointer = alignment > alignof(std::max_align_t)
                        ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                        : std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}
}  // namespace CountedAllocation

void* operator new(std::size_t size) { return CountedAllocation::Allocate(size, 0); }
void* operator new[](std::size_t size) { return CountedAllocation::Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return CountedAllocation::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return CountedAllocation::Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
