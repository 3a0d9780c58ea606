// Memory below 2^40 for tests: descriptor and packet addresses have only 40 bits.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace test_support {

// A fresh private mapping of `bytes` at the first free 4 GiB step from 2^37 up to 2^40; nullptr when none is free.
inline void* MapBelow40Bits(std::size_t bytes) {
    for (std::uintptr_t at = 0x20'0000'0000; at < 0x100'0000'0000; at += 0x1'0000'0000) {
        void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == reinterpret_cast<void*>(at))
            return p;
        if (p != MAP_FAILED)
            munmap(p, bytes);
    }
    return nullptr;
}

}  // namespace test_support
