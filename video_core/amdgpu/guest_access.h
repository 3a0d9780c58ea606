// How the command processor reaches the guest memory that PM4 packets name (fences, labels, semaphores, indirect
// buffers). In the process the guest ranges are reserved, so a guest address is a host address; a translator can be
// installed instead (the fuzz target's bounded fake memory), which maps each range or refuses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/assert.h"

namespace AmdGpu::GuestAccess {

// Host memory behind [address, address + size), or null when the range is not guest memory.
using Translator = void* (*)(std::uint64_t address, std::uint64_t size);

inline std::atomic<Translator> translator{nullptr};

inline void* Pointer(std::uint64_t address, std::uint64_t size) {
    const Translator translate = translator.load(std::memory_order_relaxed);
    if (translate == nullptr) [[likely]] {
        return reinterpret_cast<void*>(address);
    }
    void* host = translate(address, size);
    ASSERT_MSG(host != nullptr, "PM4 packet names guest range {:#x} of {:#x} bytes outside guest memory", address,
               size);
    return host;
}

// A fresh read of a value that another thread may be writing (the stream re-reads it on every resume): one relaxed
// atomic load when the value is naturally aligned, as the packets' addresses are; bytewise otherwise.
template <typename T>
inline T Load(std::uint64_t address) {
    void* host = Pointer(address, sizeof(T));
    if (reinterpret_cast<std::uintptr_t>(host) % sizeof(T) == 0) [[likely]] {
        return __atomic_load_n(static_cast<T*>(host), __ATOMIC_RELAXED);
    }
    T value;
    const volatile unsigned char* source = static_cast<const volatile unsigned char*>(host);
    unsigned char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = source[i];
    }
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T>
inline void Store(std::uint64_t address, T value) {
    void* host = Pointer(address, sizeof(T));
    if (reinterpret_cast<std::uintptr_t>(host) % sizeof(T) == 0) [[likely]] {
        __atomic_store_n(static_cast<T*>(host), value, __ATOMIC_RELAXED);
        return;
    }
    std::memcpy(host, &value, sizeof(T));
}

// Writes into memory that the game may be polling (labels, fences): dword after dword in order, as the command
// processor writes, each with a relaxed atomic store when aligned so that it lands whole. A packet may write over its
// own body; each dword is then read after the ones before it landed, exactly as on the hardware.
inline void StoreBytes(void* host, const void* data, std::uint64_t bytes) {
    auto* to = static_cast<unsigned char*>(host);
    const auto* from = static_cast<const unsigned char*>(data);
    const bool aligned = reinterpret_cast<std::uintptr_t>(host) % 4 == 0;
    std::uint64_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        std::uint32_t dword;
        std::memcpy(&dword, from + i, 4);
        if (aligned) [[likely]] {
            __atomic_store_n(reinterpret_cast<std::uint32_t*>(to + i), dword, __ATOMIC_RELAXED);
        } else {
            std::memcpy(to + i, &dword, 4);
        }
    }
    for (; i < bytes; ++i) {
        to[i] = from[i];
    }
}

inline void Copy(std::uint64_t address, const void* data, std::uint64_t bytes) {
    if (bytes != 0) {
        StoreBytes(Pointer(address, bytes), data, bytes);
    }
}

}  // namespace AmdGpu::GuestAccess
